#pragma once
// A scripted HTTP server for tests and benchmarks: it listens on 127.0.0.1 at a port the system
// picks and serves one connection after another on its own thread. For each connection it reads
// the request up to its blank line, keeps it, and plays a reply: pieces of bytes with pauses
// between them, then closing, staying silent until the client or the server ends, or sending
// without end. The destructor ends the thread and closes every socket, so a test never leaves a
// server behind. The server thread never logs (the engine's log belongs to the main thread).

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talven::test {

class HttpTestServer {
public:
    struct Step {
        std::string bytes;
        int pauseMs = 0;  // after the bytes
    };
    enum class End { Close, Hang, Endless };
    struct Reply {
        std::vector<Step> steps;
        End end = End::Close;
        std::string endlessBytes = std::string(64 * 1024, 'x');  // sent again and again by Endless
        int endlessPauseMs = 0;
    };
    // The reply for a request (the request line and headers as received).
    using Script = std::function<Reply(const std::string& request)>;

    // The same reply to every request, kept once (a benchmark's large body is not copied per
    // connection).
    explicit HttpTestServer(Reply reply) : fixed_(std::move(reply)) { start(); }
    explicit HttpTestServer(Script script) : script_(std::move(script)) { start(); }
    ~HttpTestServer() {
        if (stop_[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(stop_[1], &byte, 1);
        }
        if (thread_.joinable()) thread_.join();
        for (int fd : {listen_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }  // 0 when the server could not start
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Bytes written to clients so far, the endless streams included.
    size_t bytesSent() const { return sent_.load(); }

    // A complete response with a Content-Length.
    static std::string response(const std::string& status, const std::string& body,
                                const std::string& extraHeaders = "") {
        return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\n" + extraHeaders +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

private:
    void start() {
        if (::pipe2(stop_, O_CLOEXEC) != 0) return;
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_, 8) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    // Waits for the socket event or the stop signal: true when the socket is ready.
    bool waitFor(int fd, short events, int timeoutMs) const {
        pollfd entries[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
        for (;;) {
            const int n = ::poll(entries, 2, timeoutMs);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 && !(entries[1].revents & POLLIN) && entries[0].revents;
        }
    }
    bool stopped() const {
        pollfd entry{stop_[0], POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }
    bool sendAll(int fd, const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            if (!waitFor(fd, POLLOUT, -1)) return false;
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            done += size_t(n);
            sent_ += size_t(n);
        }
        return true;
    }
    void pause(int ms) const {
        if (ms > 0) waitFor(stop_[0], POLLIN, ms);
    }

    void serve() {
        while (waitFor(listen_, POLLIN, -1)) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            handle(fd);
            ::close(fd);
            if (stopped()) return;
        }
    }

    void handle(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            if (!waitFor(fd, POLLIN, 5000)) return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return;
            request.append(buffer, size_t(n));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        Reply scripted;
        if (!fixed_.has_value()) scripted = script_(request);
        const Reply& reply = fixed_.has_value() ? *fixed_ : scripted;
        for (const Step& step : reply.steps) {
            if (!sendAll(fd, step.bytes)) return;
            pause(step.pauseMs);
            if (stopped()) return;
        }
        switch (reply.end) {
        case End::Close: ::shutdown(fd, SHUT_WR); break;
        case End::Hang:
            // Silent until the client gives up (closes) or the server ends; whatever else the
            // client sends is dropped.
            while (waitFor(fd, POLLIN, -1)) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            }
            break;
        case End::Endless:
            // Until the client gives up (the send fails) or the server ends.
            while (sendAll(fd, reply.endlessBytes)) {
                pause(reply.endlessPauseMs);
                if (stopped()) return;
            }
            break;
        }
    }

    std::optional<Reply> fixed_;
    Script script_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<size_t> sent_{0};
};

} // namespace talven::test
