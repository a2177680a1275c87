// The HTTP client: URL checks, the response reader fed in every possible split, and whole requests
// against scripted servers on 127.0.0.1 that answer, misbehave, stay silent or never stop.
#include "file/HttpClient.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talven {
namespace {

using test::HttpTestServer;
using test::LogCapture;
using State = HttpResponseReader::State;
using Clock = std::chrono::steady_clock;

// --- URLs ---

TEST(HttpUrl, AcceptedUrlsSplitIntoHostPortAndPath) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"http://server:8080/a?b=c", "server", 8080, "/a?b=c"},
        {"http://example.org/", "example.org", 80, "/"},
        {"http://h/news/today.txt#top", "h", 80, "/news/today.txt#top"},
        {"http://127.0.0.1:65535/x", "127.0.0.1", 65535, "/x"},
        {"http://[::1]:81/v6", "::1", 81, "/v6"},
        {"http://[::1]/v6", "::1", 80, "/v6"},
        {"http://h/a:b/c", "h", 80, "/a:b/c"},  // a colon in the path is no port
    };
    for (const Case& c : cases) {
        LogCapture log;
        HttpUrl url;
        ASSERT_TRUE(parseHttpUrl(c.url, url)) << c.url << "\n" << log.text();
        EXPECT_EQ(url.host, c.host) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
        EXPECT_EQ(url.path, c.path) << c.url;
        EXPECT_EQ(log.text(), "") << c.url;
    }
}

TEST(HttpUrl, RefusedUrlsLogWhyAndNeverConnect) {
    struct Case {
        std::string url;
        const char* reason;
    };
    const Case cases[] = {
        {"HTTP://server/", "must begin with \"http://\""},
        {"Http://server/", "must begin with \"http://\""},
        {"https://server/", "must begin with \"http://\""},
        {"ftp://server/", "must begin with \"http://\""},
        {"", "must begin with \"http://\""},
        {"http://server", "no path"},
        {"http://server:8080", "no path"},
        {"http:///path", "no host"},
        {"http://:80/path", "no host"},
        {"http://server:65536/", "from 1 to 65535"},
        {"http://server:65616/", "from 1 to 65535"},  // modulo 65536 this would be 80
        {"http://server:0/", "from 1 to 65535"},
        {"http://server:123456/", "from 1 to 65535"},
        {"http://server:-1/", "from 1 to 65535"},
        {"http://server:8o/", "from 1 to 65535"},
        {"http://server:/", "port is empty"},
        {"http://[::1/", "closing bracket"},
        {"http://[::1]x/", "something else than a port"},
        {"http://server/a b", "blank or a control character"},
        {"http://server/a\r\nX-Injected: 1", "blank or a control character"},
        {"http://server/" + std::string(1536 - 14 + 1, 'p'), "longer than 1536 characters"},
        {"http://" + std::string(256, 'h') + "/", "host is longer than 255 characters"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        HttpUrl url;
        EXPECT_FALSE(parseHttpUrl(c.url, url)) << c.url;
        EXPECT_EQ(log.text().rfind("Error: httpGet, ", 0), 0u) << c.url << "\n" << log.text();
        EXPECT_NE(log.text().find(c.reason), std::string::npos) << c.url << "\n" << log.text();
        EXPECT_EQ(log.count("\n"), 1) << log.text();  // one line, control bytes masked
        // httpGet refuses it the same way, before any connection.
        const std::string line = log.take();
        EXPECT_FALSE(httpGet(c.url).has_value()) << c.url;
        EXPECT_EQ(log.text(), line);
    }
    // Right at the limits both are still accepted.
    HttpUrl url;
    EXPECT_TRUE(parseHttpUrl("http://server/" + std::string(1536 - 14, 'p'), url));
    EXPECT_TRUE(parseHttpUrl("http://" + std::string(255, 'h') + "/", url));
}

TEST(HttpUrl, RequestCarriesThePathAndTheHostWithoutPort) {
    HttpUrl url;
    ASSERT_TRUE(parseHttpUrl("http://server:8080/a?b=c", url));
    EXPECT_EQ(formatHttpRequest(url), "GET /a?b=c HTTP/1.1\r\nUser-Agent: Unknown\r\nAccept: */*\r\n"
                                      "Host: server\r\nConnection: close\r\n\r\n");
}

// --- The response reader ---

struct Outcome {
    State state;
    std::string body;  // or a part of the error
};

Outcome readWhole(const std::string& response, size_t limit, bool closeAfter) {
    HttpResponseReader reader(limit);
    reader.feed(response.data(), response.size());
    if (closeAfter && (reader.state() == State::Body || reader.state() == State::Headers)) reader.finish();
    return {reader.state(), reader.state() == State::Failed ? reader.error() : reader.body()};
}

const char* const kHeaders = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";

struct ReaderCase {
    const char* name;
    std::string response;
    bool needsClose;   // the body ends only with the connection
    std::string body;  // expected body
};

std::vector<ReaderCase> wellFormedResponses() {
    const std::string h = kHeaders;
    return {
        {"length", h + "Content-Length: 5\r\n\r\nhello", false, "hello"},
        {"length with excess ignored", h + "Content-Length: 5\r\n\r\nhelloEXTRA", false, "hello"},
        {"lower-case names", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", false, "hello"},
        {"empty, announced", h + "Content-Length: 0\r\n\r\n", false, ""},
        {"404 page", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", false, "not found"},
        {"chunked", h + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false,
         "hello world"},
        {"chunked with a line break in the data", h + "Transfer-Encoding: chunked\r\n\r\n7\r\nab\r\ncd\n\r\n0\r\n\r\n",
         false, "ab\r\ncd\n"},
        {"chunked, upper-case hex and extensions", h + "Transfer-Encoding: chunked\r\n\r\nA;x=1\r\n0123456789\r\n"
         "0;last=\"yes\"\r\n\r\n", false, "0123456789"},
        {"chunked with trailers", h + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n",
         false, "abc"},
        {"chunked wins over a length", h + "Content-Length: 2\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         false, "abc"},
        // The body names headers: only the header block counts.
        {"close-delimited body with header names",
         h + "\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true,
         "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"close-delimited with a lower-case unknown header", "HTTP/1.0 200 OK\r\nx-thing: 1\r\n\r\nbody", true, "body"},
        {"zero bytes kept", h + "Content-Length: 3\r\n\r\na" + std::string(1, '\0') + "b", false,
         std::string("a\0b", 3)},
    };
}

TEST(HttpResponseReader, WellFormedResponsesInOnePiece) {
    for (const ReaderCase& c : wellFormedResponses()) {
        const Outcome outcome = readWhole(c.response, 1 << 20, c.needsClose);
        EXPECT_EQ(outcome.state, State::Done) << c.name << ": " << outcome.body;
        EXPECT_EQ(outcome.body, c.body) << c.name;
        if (!c.needsClose) {
            // Complete without the connection closing: the client does not wait for the server.
            HttpResponseReader reader(1 << 20);
            EXPECT_EQ(reader.feed(c.response.data(), c.response.size()), State::Done) << c.name;
        }
    }
}

// Headers split across packets at any byte: "Content-Length:" cut in two, the blank line cut
// between its "\r\n" pairs, chunk sizes cut from their data.
TEST(HttpResponseReader, SameResultWhereverThePiecesSplit) {
    for (const ReaderCase& c : wellFormedResponses()) {
        for (size_t split = 0; split <= c.response.size(); ++split) {
            HttpResponseReader reader(1 << 20);
            reader.feed(c.response.data(), split);
            reader.feed(c.response.data() + split, c.response.size() - split);
            if (c.needsClose) reader.finish();
            ASSERT_EQ(reader.state(), State::Done) << c.name << " split at " << split << ": " << reader.error();
            ASSERT_EQ(reader.body(), c.body) << c.name << " split at " << split;
        }
        HttpResponseReader reader(1 << 20);
        for (char byte : c.response) reader.feed(&byte, 1);
        if (c.needsClose) reader.finish();
        EXPECT_EQ(reader.state(), State::Done) << c.name << " byte by byte: " << reader.error();
        EXPECT_EQ(reader.body(), c.body) << c.name << " byte by byte";
    }
}

// The header limit is the same wherever the pieces end: a block whose blank line starts at byte
// 65536 is read, one that starts a byte later fails, whole, byte by byte or split near the limit.
TEST(HttpResponseReader, HeaderLimitHoldsWhereverThePiecesSplit) {
    const size_t limit = HttpResponseReader::kMaxHeaderBytes;
    for (const size_t blankLineAt : {limit - 1, limit, limit + 1}) {
        std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Padding: ";
        response += std::string(blankLineAt - response.size(), 'p') + "\r\n\r\nok";
        const bool fits = blankLineAt <= limit;
        std::vector<std::vector<size_t>> splits = {{}, std::vector<size_t>(response.size() - 1)};
        for (size_t i = 1; i < response.size(); ++i) splits[1][i - 1] = i;  // byte by byte
        for (size_t at = blankLineAt - 3; at <= blankLineAt + 5; ++at) splits.push_back({at});
        for (const std::vector<size_t>& split : splits) {
            HttpResponseReader reader(1 << 20);
            size_t from = 0;
            for (size_t to : split) {
                reader.feed(response.data() + from, to - from);
                from = to;
            }
            reader.feed(response.data() + from, response.size() - from);
            const std::string how = split.size() == 1 ? "split at " + std::to_string(split[0])
                                                      : std::to_string(split.size() + 1) + " pieces";
            if (fits) {
                EXPECT_EQ(reader.state(), State::Done) << blankLineAt << ", " << how << ": " << reader.error();
                EXPECT_EQ(reader.body(), "ok") << blankLineAt << ", " << how;
            } else {
                EXPECT_EQ(reader.state(), State::Failed) << blankLineAt << ", " << how;
                EXPECT_EQ(reader.error(), "the headers are longer than 65536 bytes") << blankLineAt << ", " << how;
            }
        }
    }
}

TEST(HttpResponseReader, MalformedResponsesFailWithAReason) {
    const std::string h = kHeaders;
    const std::string chunked = h + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string response;
        const char* reason;
    };
    const Case cases[] = {
        {"SSH-2.0-OpenSSH\r\n\r\n", "not an HTTP/1.x response"},
        {"<html>hello</html>\r\n\r\n", "not an HTTP/1.x response"},
        {h + "Content-Length: 5x\r\n\r\nhello", "Content-Length \"5x\" is not a number"},
        {h + "Content-Length: -1\r\n\r\nhello", "is not a number"},
        {h + "Content-Length: 99999999999999999999\r\n\r\n", "is not a number"},
        {h + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", "two different Content-Lengths"},
        {h + "Content-Length: 1048577\r\n\r\n", "larger than the limit of 1048576 bytes"},
        {h + "Transfer-Encoding: gzip, chunked\r\n\r\n", "transfer coding \"gzip, chunked\" is not supported"},
        {chunked + "zz\r\nhello\r\n0\r\n\r\n", "chunk size \"zz\" is malformed"},
        {chunked + "\r\nhello\r\n0\r\n\r\n", "chunk size \"\" is malformed"},
        {chunked + "5 x\r\nhello\r\n0\r\n\r\n", "is malformed"},
        {chunked + "3\r\nhello\r\n0\r\n\r\n", "chunk data is longer than its size"},
        {chunked + "5\r\nhello\rX", "not followed by a line break"},
        {chunked + "100001\r\n", "chunk makes the body larger than the limit"},
        {chunked + "fffffffffffffffffffffffff\r\n", "chunk makes the body larger than the limit"},
        {chunked + "80000\r\n" + std::string(0x80000, 'a') + "\r\n80001\r\n", "chunk makes the body larger"},
        {chunked + std::string(2000, '1'), "chunk size line is longer than 1024 bytes"},
        {h + "X-Long: " + std::string(70000, 'l'), "headers are longer than 65536 bytes"},
        {chunked + "0\r\nX: " + std::string(70000, 't'), "trailer line is longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = readWhole(c.response, 1 << 20, false);
        EXPECT_EQ(outcome.state, State::Failed) << c.response.substr(0, 120);
        EXPECT_NE(outcome.body.find(c.reason), std::string::npos) << c.response.substr(0, 120) << "\n" << outcome.body;
    }
}

TEST(HttpResponseReader, ConnectionClosedEarly) {
    const std::string h = kHeaders;
    struct Case {
        std::string response;
        State state;
        std::string bodyOrError;
        bool warns;
    };
    const Case cases[] = {
        {"", State::Failed, "closed the connection without a response", false},
        {"HTTP/1.1 200 OK\r\nContent-Le", State::Failed, "closed the connection inside the headers", false},
        {h + "Content-Length: 10\r\n\r\nhello", State::Done, "hello", true},
        {h + "Content-Length: 10\r\n\r\n", State::Done, "", true},
        {h + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", State::Failed, "inside the chunked body", false},
        {h + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", State::Failed, "inside the chunked body", false},
        {h + "\r\nuntil the end", State::Done, "until the end", false},
    };
    for (const Case& c : cases) {
        HttpResponseReader reader(1 << 20);
        reader.feed(c.response.data(), c.response.size());
        EXPECT_EQ(reader.finish(), c.state) << c.response;
        EXPECT_EQ(c.state == State::Failed ? reader.error().find(c.bodyOrError) != std::string::npos
                                           : reader.body() == c.bodyOrError,
                  true)
            << c.response << "\n" << reader.error() << reader.body();
        EXPECT_EQ(!reader.warning().empty(), c.warns) << c.response;
    }
    HttpResponseReader reader(1 << 20);
    const std::string cut = h + "Content-Length: 10\r\n\r\nhello";
    reader.feed(cut.data(), cut.size());
    reader.finish();
    EXPECT_EQ(reader.warning(), "the connection closed after 5 of 10 announced bytes");
}

// A server that never stops: whatever the pieces, the reader never holds more than the limit and
// fails as soon as the limit is passed.
TEST(HttpResponseReader, EndlessBodiesStopAtTheLimit) {
    const size_t limit = 100000;
    const std::string piece(4096, 'z');
    const std::string chunkedPiece = "1000\r\n" + piece + "\r\n";
    for (const std::string& head : {std::string(kHeaders) + "\r\n", std::string(kHeaders) + "Transfer-Encoding: chunked\r\n\r\n"}) {
        const bool chunked = head.find("chunked") != std::string::npos;
        HttpResponseReader reader(limit);
        reader.feed(head.data(), head.size());
        size_t fed = 0;
        while (reader.state() == State::Body && fed < 50 * limit) {
            const std::string& next = chunked ? chunkedPiece : piece;
            reader.feed(next.data(), next.size());
            fed += next.size();
            ASSERT_LE(reader.body().size(), limit);
        }
        EXPECT_EQ(reader.state(), State::Failed) << head;
        EXPECT_LE(fed, limit + 2 * chunkedPiece.size()) << head;
        EXPECT_NE(reader.error().find("larger than the limit of 100000 bytes"), std::string::npos) << reader.error();
        EXPECT_LT(reader.body().capacity(), 64u) << "the partial body is released";
    }
}

// --- Whole requests against local servers ---

HttpLimits shortLimits() {
    HttpLimits limits;
    limits.connectTimeoutMs = 2000;
    limits.idleTimeoutMs = 300;
    limits.responseTimeoutMs = 1500;
    return limits;
}

int msSince(Clock::time_point start) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(HttpGet, FetchesAFileWithAPlainGetRequest) {
    HttpTestServer server(HttpTestServer::Reply{{{HttpTestServer::response("200 OK", "high scores\n1. ann 300\n")}}});
    ASSERT_NE(server.port(), 0);
    LogCapture log;
    const std::optional<std::string> body = httpGet(server.url("/scores.txt?top=1"), shortLimits());
    ASSERT_TRUE(body.has_value()) << log.text();
    EXPECT_EQ(*body, "high scores\n1. ann 300\n");
    EXPECT_EQ(log.text(), "");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "GET /scores.txt?top=1 HTTP/1.1\r\nUser-Agent: Unknown\r\nAccept: */*\r\n"
                                    "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST(HttpGet, ServersThatAnswerInTheirOwnWay) {
    using Step = HttpTestServer::Step;
    const std::string h = kHeaders;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        HttpTestServer::End end;
        std::optional<std::string> body;
        const char* logged;  // a part of the log, or "" for a clean log
    };
    const Case cases[] = {
        {"404 page", {{HttpTestServer::response("404 Not Found", "no such file")}}, HttpTestServer::End::Close,
         "no such file", ""},
        {"chunked in pieces, an extension on the last chunk",
         {{h + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", 30}, {"lo\r\n6\r\n world\r", 30}, {"\n0;end=1\r\n\r\n"}},
         HttpTestServer::End::Hang, "hello world", ""},
        {"close-delimited", {{h + "\r\nfirst part, ", 30}, {"second part"}}, HttpTestServer::End::Close,
         "first part, second part", ""},
        {"headers split across packets", {{h + "Content-Le", 30}, {"ngth: 5\r\n\r", 30}, {"\nhello"}},
         HttpTestServer::End::Hang, "hello", ""},
        {"shorter than announced", {{h + "Content-Length: 20\r\n\r\nonly this"}}, HttpTestServer::End::Close,
         "only this", "Warning: Response from 127.0.0.1: the connection closed after 9 of 20 announced bytes (HTTP)\n"},
        {"empty body", {{HttpTestServer::response("204 No Content", "")}}, HttpTestServer::End::Hang, std::nullopt, ""},
        {"closed at once", {}, HttpTestServer::End::Close, std::nullopt,
         "Error: Bad response from 127.0.0.1: the server closed the connection without a response (HTTP)\n"},
        {"not HTTP", {{"220 mail server ready\r\n\r\n"}}, HttpTestServer::End::Hang, std::nullopt,
         "Error: Bad response from 127.0.0.1: the reply is not an HTTP/1.x response (HTTP)\n"},
        {"malformed chunk size", {{h + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nnope\r\n"}},
         HttpTestServer::End::Hang, std::nullopt, "the chunk size \"nope\" is malformed (HTTP)\n"},
        // A zero byte is data like any other: the body comes back whole, in both framings.
        {"zero bytes in the body", {{HttpTestServer::response("200 OK", std::string("top\0ten\0", 8))}},
         HttpTestServer::End::Hang, std::string("top\0ten\0", 8), ""},
        {"zero bytes in a chunk", {{h + "Transfer-Encoding: chunked\r\n\r\n3\r\n" + std::string("\0a\0", 3) +
                                    "\r\n0\r\n\r\n"}},
         HttpTestServer::End::Hang, std::string("\0a\0", 3), ""},
    };
    for (const Case& c : cases) {
        HttpTestServer::Reply reply;
        reply.steps = c.steps;
        reply.end = c.end;
        HttpTestServer server(reply);
        LogCapture log;
        // A complete response ends the call at once, even when the server keeps the connection
        // open: waiting for it would end in the idle timeout's line and no body.
        const std::optional<std::string> body = httpGet(server.url("/"), shortLimits());
        EXPECT_EQ(body, c.body) << c.name << "\n" << log.text();
        if (*c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.name << "\n" << log.text();
        } else {
            EXPECT_EQ(log.text(), "") << c.name;
        }
    }
}

TEST(HttpGet, RefusedConnectionLogsCouldNotConnect) {
    // A port that was just free: nobody listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    LogCapture log;
    EXPECT_FALSE(httpGet("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x", shortLimits()));
    EXPECT_EQ(log.text(), "Error: Could not connect to: 127.0.0.1 (HTTP)\n");
}

// Servers that would have held the frame for ever: each ends in nil with a logged line within the
// limits, and the endless one within the body limit.
TEST(HttpGet, SilentTricklingAndEndlessServersEndInNil) {
    using End = HttpTestServer::End;
    const std::string h = kHeaders;
    struct Case {
        const char* name;
        HttpTestServer::Reply reply;
        const char* logged;
        int atLeastMs;
    };
    HttpTestServer::Reply trickle{{{h + "\r\n"}}, End::Endless, "x", 20};
    HttpTestServer::Reply flood{{{h + "\r\n"}}, End::Endless};
    HttpTestServer::Reply chunkedFlood{{{h + "Transfer-Encoding: chunked\r\n\r\n"}}, End::Endless,
                                       "10000\r\n" + std::string(0x10000, 'c') + "\r\n"};
    const Case cases[] = {
        {"silent", {{}, End::Hang}, "Error: 127.0.0.1 sent nothing for 300 ms, request abandoned (HTTP)\n", 300},
        {"silent after the headers", {{{h + "Content-Length: 10\r\n\r\nabc"}}, End::Hang},
         "Error: 127.0.0.1 sent nothing for 300 ms, request abandoned (HTTP)\n", 300},
        {"trickling", trickle, "Error: The response from 127.0.0.1 took longer than 1500 ms, request abandoned (HTTP)\n",
         1500},
        {"flooding", flood, "Error: Bad response from 127.0.0.1: the body is larger than the limit of 8388608 bytes (HTTP)\n",
         0},
        {"flooding chunks", chunkedFlood,
         "Error: Bad response from 127.0.0.1: a chunk makes the body larger than the limit of 8388608 bytes (HTTP)\n", 0},
    };
    for (const Case& c : cases) {
        HttpTestServer server(c.reply);
        LogCapture log;
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(httpGet(server.url("/"), shortLimits()).has_value()) << c.name;
        const int elapsed = msSince(start);
        EXPECT_EQ(log.text(), c.logged) << c.name;
        EXPECT_GE(elapsed, c.atLeastMs - 20) << c.name;
        EXPECT_LT(elapsed, 4000) << c.name;
    }
}

// A socket listening on 127.0.0.1 that the test accepts from itself, or never.
class Listener {
public:
    explicit Listener(int backlog) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, backlog) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int fd() const { return fd_; }
    int port() const { return port_; }  // 0 when it could not listen
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The port on the far side of a socket, or 0.
int peerPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) return 0;
    return ntohs(address.sin_port);
}

// Kills and reaps the child on the way out unless it was reaped already, so a failed assertion
// never leaves a stopped, traced process behind.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The server closes its side and then resets the connection before the request is written: the
// send meets a dead connection, which raises SIGPIPE unless the client asks the kernel not to.
// httpGet runs in a child process with SIGPIPE at its default action, so that signal would end
// it. Between connect and send the client does nothing a server could wait for, so the test traces
// the child and holds it at the entry of the system call that sends the request, on the socket
// connected to this server; only once that socket has seen the reset does the child go on. The
// send then meets the reset every time, however the machine schedules the two processes.
TEST(HttpGet, ServerThatResetsBeforeTheRequestIsSentDoesNotEndTheProcess) {
    Listener server(8);
    ASSERT_NE(server.port(), 0);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const std::string url = server.url("/news.txt");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(report[0]);
        std::signal(SIGPIPE, SIG_DFL);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        ::raise(SIGSTOP);
        std::string text;
        {
            LogCapture log;
            const std::optional<std::string> body = httpGet(url, shortLimits());
            text = (body ? "body " + *body : std::string("nil")) + "\n" + log.text();
        }
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(report[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(4);
            done += size_t(n);
        }
        // No exit handlers: the test binary's own teardown belongs to the parent.
        ::_exit(0);
    }
    ChildGuard child{pid};
    ::close(report[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child could not be traced, status " << status;
    ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
    // Through syscall(): Debian 12's C library declares the pidfd wrappers without C linkage.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0) << std::strerror(errno);

    // Run the child from system call to system call until it enters a send on its connection to
    // the server; that socket is duplicated here to watch it.
    int connection = -1;
    int pendingSignal = 0;  // the SIGSTOP it stopped itself with is swallowed
    while (connection < 0) {
        ASSERT_EQ(::ptrace(PTRACE_SYSCALL, pid, nullptr, pendingSignal), 0);
        pendingSignal = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended before it sent its request, status " << status;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pendingSignal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        ASSERT_GT(::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info), 0);
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY || (info.entry.nr != SYS_sendto && info.entry.nr != SYS_sendmsg))
            continue;
        const int fd = int(::syscall(SYS_pidfd_getfd, pidfd, int(info.entry.args[0]), 0));
        if (fd >= 0 && peerPort(fd) == server.port()) connection = fd;
        else if (fd >= 0) ::close(fd);
    }
    ::close(pidfd);

    // Closed first, so the client's side is half closed, then reset: the kernel keeps "broken pipe"
    // as the socket's error, which the send reports (and signals) instead of a plain reset.
    const int accepted = ::accept4(server.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0) << std::strerror(errno);
    ASSERT_EQ(::shutdown(accepted, SHUT_WR), 0);
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    ::close(accepted);
    // Polling reports the hang-up without taking the socket's error away from the send.
    pollfd watch{connection, 0, 0};
    ASSERT_EQ(::poll(&watch, 1, 10000), 1) << "the client's socket never saw the reset";
    EXPECT_TRUE(watch.revents & POLLHUP) << watch.revents;
    ::close(connection);

    ASSERT_EQ(::ptrace(PTRACE_DETACH, pid, nullptr, 0), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    child.pid = 0;
    ASSERT_FALSE(WIFSIGNALED(status)) << "httpGet ended the process with signal " << WTERMSIG(status) << " ("
                                      << ::strsignal(WTERMSIG(status)) << ")";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(report[0]);
    EXPECT_EQ(text, "nil\nError: Could not send the request to: 127.0.0.1 (HTTP)\n");
}

// A server whose queue of connections waiting to be accepted is full drops the client's
// handshake: the connection never comes about, and the call ends at the connect limit.
TEST(HttpGet, ServerThatNeverAcceptsEndsAtTheConnectLimit) {
    Listener server(0);
    ASSERT_NE(server.port(), 0);
    // Connections the server never accepts, until one is left waiting: the queue is full.
    struct Sockets {
        std::vector<int> fds;
        ~Sockets() {
            for (int fd : fds) ::close(fd);
        }
    } waiting;
    bool full = false;
    for (int i = 0; i < 16 && !full; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        waiting.fds.push_back(fd);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(server.port()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
        ASSERT_EQ(errno, EINPROGRESS);
        pollfd entry{fd, POLLOUT, 0};
        full = ::poll(&entry, 1, 300) == 0;
    }
    ASSERT_TRUE(full) << "the server's queue never filled";

    HttpLimits limits = shortLimits();
    limits.connectTimeoutMs = 1000;
    limits.responseTimeoutMs = 8000;  // far from the connect limit, to tell which one ended the wait
    LogCapture log;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(httpGet(server.url("/scores.txt"), limits).has_value());
    const int elapsed = msSince(start);
    EXPECT_EQ(log.text(), "Error: Could not connect to: 127.0.0.1 (HTTP)\n");
    // It waited for the connection, not for a response, and gave up on time.
    EXPECT_GE(elapsed, 1000 - 20);
    EXPECT_LT(elapsed, 4000);
}

} // namespace
} // namespace talven
