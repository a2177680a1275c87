// httpGet through the real executable: a script fetches documents from a server on 127.0.0.1 that
// the test runs, gets nil for URLs it must not follow and for servers that fail it, and the game
// goes on to its normal end.
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talven {
namespace {

using test::EngineRun;
using test::HttpTestServer;
using test::TestGame;

HttpTestServer::Reply replyFor(const std::string& request) {
    HttpTestServer::Reply reply;
    if (request.rfind("GET /news.txt ", 0) == 0) {
        reply.steps = {{HttpTestServer::response("200 OK", "Version 0.4.1 is out")}};
    } else if (request.rfind("GET /scores?top=3 ", 0) == 0) {
        reply.steps = {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nann 3\r\n", 20},
                       {"8\r\n, bob 2\n\r\n0\r\n\r\n"}};
        reply.end = HttpTestServer::End::Hang;
    } else if (request.rfind("GET /zero.txt ", 0) == 0) {
        reply.steps = {{HttpTestServer::response("200 OK", std::string("top\0ten", 7))}};
    } else if (request.rfind("GET /flood ", 0) == 0) {
        reply.steps = {{"HTTP/1.1 200 OK\r\n\r\n"}};
        reply.end = HttpTestServer::End::Endless;
    } else {
        reply.steps = {{HttpTestServer::response("404 Not Found", "no such page")}};
    }
    return reply;
}

TEST(EngineHttp, ScriptsFetchDocumentsAndGetNilForWhatFails) {
    HttpTestServer server{HttpTestServer::Script(replyFor)};
    ASSERT_NE(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    TestGame game;
    const EngineRun run = game.runMainScript(R"(
base = ")" + base + R"("
frames = 0
function update(dt)
    frames = frames + 1
    if frames ~= 2 then return end
    local news = httpGet(base .. "/news.txt")
    local scores = httpGet(base .. "/scores?top=3")
    -- The first text is the script's own: the second call does not disturb it.
    print("news ", tostring(news), "|")
    print("scores ", tostring(scores), "|")
    print("missing ", tostring(httpGet(base .. "/missing.txt")), "|")
    local zero = httpGet(base .. "/zero.txt")
    print("zero ", tostring(zero and #zero), " ", tostring(zero), "|")
    print("flood ", tostring(httpGet(base .. "/flood")), "|")
    print("capitals ", tostring(httpGet("HTTP://127.0.0.1/news.txt")), "|")
    print("pathless ", tostring(httpGet(base)), "|")
    print("not a string ", tostring(httpGet({})), "|")
    print("still running")
    requestExit()
end
)", 50);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "news "), "Version 0.4.1 is out|") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "scores "), "ann 3, bob 2") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "missing "), "no such page|") << run.log;
    // Scripts get text: the body ends at its first zero byte.
    EXPECT_EQ(test::lineAfter(run.log, "zero "), "3 top|") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "flood "), "nil|") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "capitals "), "nil|") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "pathless "), "nil|") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "not a string "), "nil|") << run.log;
    EXPECT_NE(run.log.find("still running\n"), std::string::npos) << run.log;
    for (const char* line : {
             "Error: Bad response from 127.0.0.1: the body is larger than the limit of 8388608 bytes (HTTP)\n",
             "Error: httpGet, the URL must begin with \"http://\": \"HTTP://127.0.0.1/news.txt\" (HTTP)\n",
             "Error: httpGet, the URL has no path after the host: ",
         })
        EXPECT_NE(run.log.find(line), std::string::npos) << line << run.log;
    // Capitals and the missing path never reach the server.
    EXPECT_EQ(server.requests().size(), 5u);
    // Nothing is logged about the zero byte: the text simply ends there.
    EXPECT_EQ(run.log.find("zero.txt"), std::string::npos) << run.log;
}

// The engine ignores SIGPIPE, so that no write to a socket or pipe whose other end has gone can
// end the game. The script reads the set of ignored signals from the kernel's view of the process.
TEST(EngineHttp, EngineIgnoresBrokenPipeSignals) {
    // Ignored signals are inherited: the test's own must be at the default, or the engine would
    // pass without doing anything.
    struct sigaction previous {}, defaults {};
    defaults.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGPIPE, &defaults, &previous), 0);
    TestGame game;
    const EngineRun run = game.runMainScript(R"lua(
local file = io.open("/proc/self/status", "r")
local status = file:read("*a")
file:close()
print("ignored ", status:match("SigIgn:%s*(%x+)"), "|")
requestExit()
)lua", 20);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    const std::string mask = test::lineAfter(run.log, "ignored ");
    ASSERT_FALSE(mask.empty()) << run.log;
    const unsigned long long ignored = std::strtoull(mask.c_str(), nullptr, 16);
    EXPECT_TRUE(ignored & (1ull << (SIGPIPE - 1))) << "SigIgn " << mask;
}

// A server that never accepts (its queue of waiting connections is full) drops the engine's
// handshake: the script gets nil after the connect limit of 10 s, the log says why, and the game
// goes on.
TEST(EngineHttp, ServerThatNeverAcceptsGivesNilAfterTheConnectLimit) {
    struct Sockets {
        std::vector<int> fds;
        ~Sockets() {
            for (int fd : fds) ::close(fd);
        }
    } sockets;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockets.fds.push_back(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Connections nobody accepts, until one is left waiting for its handshake: the queue is full.
    bool full = false;
    for (int i = 0; i < 16 && !full; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockets.fds.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
        pollfd entry{fd, POLLOUT, 0};
        full = errno == EINPROGRESS && ::poll(&entry, 1, 300) == 0;
    }
    ASSERT_TRUE(full) << "the server's queue never filled";
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/news.txt";
    TestGame game;
    game.addFile("main.lua", R"(
frames = 0
function update(dt)
    frames = frames + 1
    if frames ~= 2 then return end
    print("never accepted ", tostring(httpGet(")" + url + R"(")), "|")
    print("still running")
    requestExit()
end
)");
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "50";
    options.timeoutMs = 120000;
    const auto start = std::chrono::steady_clock::now();
    const EngineRun run = game.run(options);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "never accepted "), "nil|") << run.log;
    EXPECT_NE(run.log.find("Error: Could not connect to: 127.0.0.1 (HTTP)\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("still running\n"), std::string::npos) << run.log;
    // The call waited out the connect limit and no other: the response limit (30 s) would show.
    // The rest is the engine starting and ending, a few seconds even under the sanitizers.
    EXPECT_GE(elapsed, std::chrono::milliseconds(10000));
    EXPECT_LT(elapsed, std::chrono::seconds(25));
}

} // namespace
} // namespace talven
