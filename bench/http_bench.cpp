// httpGet of a 4 MiB document from a server on 127.0.0.1, beside a bare loop of recv calls that
// takes the same response over the same kind of connection. The difference is what the client
// itself costs: URL parsing, polling, header parsing and copying the body out. Aim: within 1.5
// times the bare loop.
#include "file/HttpClient.h"
#include "support/HttpTestServer.h"

#include <benchmark/benchmark.h>

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using talven::test::HttpTestServer;

constexpr size_t kBodyBytes = size_t(4) << 20;

HttpTestServer& server() {
    static HttpTestServer instance(HttpTestServer::Reply{{{HttpTestServer::response("200 OK", std::string(kBodyBytes, 'd'))}}});
    return instance;
}

void BM_HttpGet4MiB(benchmark::State& state) {
    const std::string url = server().url("/big.txt");
    for (auto _ : state) {
        std::optional<std::string> body = talven::httpGet(url);
        if (!body || body->size() != kBodyBytes) {
            state.SkipWithError("httpGet failed");
            return;
        }
        benchmark::DoNotOptimize(body->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodyBytes));
}
BENCHMARK(BM_HttpGet4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: a blocking socket, the same request, recv into one reused buffer until the server
// closes; nothing parsed, nothing kept.
void BM_RawRecv4MiB(benchmark::State& state) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(server().port()));
    const std::string request = "GET /big.txt HTTP/1.1\r\nUser-Agent: Unknown\r\nAccept: */*\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\n\r\n";
    static char buffer[64 * 1024];
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
            ::close(fd);
            state.SkipWithError("connection failed");
            return;
        }
        size_t total = 0;
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) total += size_t(n);
        ::close(fd);
        if (total < kBodyBytes) {
            state.SkipWithError("short response");
            return;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodyBytes));
}
BENCHMARK(BM_RawRecv4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
