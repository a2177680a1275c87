#include "file/HttpClient.h"

#include "base/Log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talven {

namespace {

constexpr size_t kMaxUrlLength = 1536;
constexpr size_t kMaxHostLength = 255;
constexpr size_t kMaxChunkLine = 1024;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsNoCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

// A URL as it may appear in the log: a script can pass anything, so control bytes are masked and a
// very long text is cut.
std::string printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < 200; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += c < 0x20 || c == 0x7f ? '?' : char(c);
    }
    if (text.size() > 200) out += "...";
    return out;
}

bool refuseUrl(const std::string& url, const char* why) {
    logWrite("Error: httpGet, " + std::string(why) + ": \"" + printable(url) + "\" (HTTP)\n");
    return false;
}

} // namespace

bool parseHttpUrl(const std::string& url, HttpUrl& out) {
    static const char kScheme[] = "http://";
    if (url.size() > kMaxUrlLength) return refuseUrl(url, "the URL is longer than 1536 characters");
    // The scheme is matched exactly; "https://" lands here too, since there is no TLS.
    if (url.compare(0, sizeof kScheme - 1, kScheme) != 0) return refuseUrl(url, "the URL must begin with \"http://\"");
    // A blank or line break in the path would end the request line early or inject headers.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return refuseUrl(url, "the URL contains a blank or a control character");
    const std::string rest = url.substr(sizeof kScheme - 1);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return refuseUrl(url, "the URL has no path after the host");
    const std::string hostPart = rest.substr(0, slash);
    if (hostPart.size() > kMaxHostLength) return refuseUrl(url, "the host is longer than 255 characters");

    std::string host = hostPart, port;
    if (!hostPart.empty() && hostPart[0] == '[') {
        // An IPv6 literal carries colons of its own: the port can only follow the bracket.
        const size_t close = hostPart.find(']');
        if (close == std::string::npos) return refuseUrl(url, "the IPv6 address has no closing bracket");
        host = hostPart.substr(1, close - 1);
        const std::string after = hostPart.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return refuseUrl(url, "the IPv6 address is followed by something else than a port");
            port = after.substr(1);
            if (port.empty()) return refuseUrl(url, "the port is empty");
        }
    } else if (const size_t colon = hostPart.rfind(':'); colon != std::string::npos) {
        host = hostPart.substr(0, colon);
        port = hostPart.substr(colon + 1);
        if (port.empty()) return refuseUrl(url, "the port is empty");
    }
    if (host.empty()) return refuseUrl(url, "the URL has no host");

    uint32_t number = 80;
    if (!port.empty()) {
        // Reduced modulo 65536, port 65616 would quietly become 80: a number out of range is refused.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return refuseUrl(url, "the port must be a number from 1 to 65535");
        number = uint32_t(std::stoul(port));
        if (number < 1 || number > 65535) return refuseUrl(url, "the port must be a number from 1 to 65535");
    }
    out.host = host;
    out.port = uint16_t(number);
    out.path = rest.substr(slash);
    return true;
}

std::string formatHttpRequest(const HttpUrl& url) {
    return "GET " + url.path + " HTTP/1.1\r\nUser-Agent: Unknown\r\nAccept: */*\r\nHost: " + url.host +
           "\r\nConnection: close\r\n\r\n";
}

// --- Response parsing ---

HttpResponseReader::State HttpResponseReader::fail(std::string why) {
    error_ = std::move(why);
    state_ = State::Failed;
    raw_.clear();
    raw_.shrink_to_fit();
    body_.clear();
    body_.shrink_to_fit();
    return state_;
}

HttpResponseReader::State HttpResponseReader::feed(const char* data, size_t size) {
    if (state_ == State::Headers) {
        const size_t before = raw_.size();
        const size_t room = kMaxHeaderBytes + 4 - before;
        // The headers may end inside this piece; only what fits the header limit is searched, the
        // rest is body and handed on below.
        raw_.append(data, std::min(size, room));
        // Each byte is searched once: the blank line may straddle two pieces, so the search starts
        // three bytes back.
        const size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
        const size_t end = raw_.find("\r\n\r\n", from);
        scanned_ = raw_.size();
        if (end == std::string::npos) {
            // The blank line may still start within the limit and end in the next piece; only once
            // it no longer can are the headers too long, so the outcome does not depend on where the
            // pieces end.
            if (raw_.size() >= kMaxHeaderBytes + 4) return fail("the headers are longer than 65536 bytes");
            return state_;
        }
        const size_t bodyStart = end + 4;
        if (!parseHeaders(end)) return state_;
        if (state_ == State::Headers) state_ = State::Body;  // an announced empty body is done already
        // Body bytes of this piece: those already in raw_ after the headers, then the rest of data.
        const std::string early = raw_.substr(bodyStart);
        const size_t taken = raw_.size() - before;
        raw_.clear();
        pos_ = 0;
        feedBody(early.data(), early.size());
        if (state_ == State::Body && taken < size) feedBody(data + taken, size - taken);
        return state_;
    }
    if (state_ == State::Body) feedBody(data, size);
    return state_;
}

bool HttpResponseReader::parseHeaders(size_t headerEnd) {
    // The status line is not interpreted (an error page is returned like any document), but a
    // reply that is not HTTP at all is no document.
    if (raw_.compare(0, 7, "HTTP/1.") != 0) {
        fail("the reply is not an HTTP/1.x response");
        return false;
    }
    bool haveLength = false;
    size_t lineStart = raw_.find("\r\n") + 2;
    while (lineStart < headerEnd + 2) {
        size_t lineEnd = raw_.find("\r\n", lineStart);
        if (lineEnd == std::string::npos || lineEnd > headerEnd) lineEnd = headerEnd;
        const std::string line = raw_.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;  // tolerated: nothing here depends on it
        // Header names are case-insensitive; servers differ in how they write them.
        const std::string name = trim(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        if (equalsNoCase(name, "Content-Length")) {
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
                fail("the Content-Length \"" + printable(value) + "\" is not a number");
                return false;
            }
            const uint64_t length = std::stoull(value);
            if (haveLength && length != contentLength_) {
                fail("the response announces two different Content-Lengths");
                return false;
            }
            haveLength = true;
            contentLength_ = length;
        } else if (equalsNoCase(name, "Transfer-Encoding")) {
            if (equalsNoCase(value, "chunked")) {
                framing_ = Framing::Chunked;
            } else if (!equalsNoCase(value, "identity")) {
                fail("the transfer coding \"" + printable(value) + "\" is not supported");
                return false;
            }
        }
    }
    // A chunked body carries its own framing, which wins over any length.
    if (framing_ != Framing::Chunked && haveLength) {
        if (contentLength_ > maxBody_) {
            fail("the body of " + std::to_string(contentLength_) + " bytes is larger than the limit of " +
                 std::to_string(maxBody_) + " bytes");
            return false;
        }
        framing_ = Framing::Length;
        body_.reserve(size_t(contentLength_));
        if (contentLength_ == 0) state_ = State::Done;
    }
    return true;
}

void HttpResponseReader::feedBody(const char* data, size_t size) {
    if (state_ != State::Body || size == 0) return;
    switch (framing_) {
    case Framing::Length: {
        const size_t take = size_t(std::min<uint64_t>(size, contentLength_ - body_.size()));
        body_.append(data, take);
        if (body_.size() == contentLength_) state_ = State::Done;
        break;
    }
    case Framing::Close:
        if (size > maxBody_ - body_.size()) {
            fail("the body is larger than the limit of " + std::to_string(maxBody_) + " bytes");
            return;
        }
        body_.append(data, size);
        break;
    case Framing::Chunked:
        raw_.append(data, size);
        decodeChunks();
        // Consumed framing is dropped, so raw_ holds at most one partial line or chunk piece.
        if (state_ != State::Failed) {
            raw_.erase(0, pos_);
            pos_ = 0;
        }
        break;
    }
}

bool HttpResponseReader::takeLine(std::string& line, size_t limit, const char* what) {
    const size_t end = raw_.find('\n', pos_);
    if (end == std::string::npos) {
        if (raw_.size() - pos_ > limit) fail(std::string(what) + " is longer than " + std::to_string(limit) + " bytes");
        return false;
    }
    if (end - pos_ > limit) {
        fail(std::string(what) + " is longer than " + std::to_string(limit) + " bytes");
        return false;
    }
    line.assign(raw_, pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos_ = end + 1;
    return true;
}

void HttpResponseReader::decodeChunks() {
    std::string line;
    while (state_ == State::Body) {
        switch (chunk_) {
        case Chunk::Size: {
            if (!takeLine(line, kMaxChunkLine, "a chunk size line")) return;
            // The size is trusted only as far as the limit: a claim beyond it fails before any of
            // its data is read.
            uint64_t value = 0;
            size_t i = 0;
            for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i) {
                const char c = lower(line[i]);
                value = value * 16 + uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
                if (value > maxBody_ - body_.size()) {
                    fail("a chunk makes the body larger than the limit of " + std::to_string(maxBody_) + " bytes");
                    return;
                }
            }
            size_t j = i;
            while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
            if (i == 0 || (j < line.size() && line[j] != ';')) {
                fail("the chunk size \"" + printable(line.substr(0, 40)) + "\" is malformed");
                return;
            }
            // Anything after ";" is a chunk extension, which carries nothing this client uses.
            chunkLeft_ = value;
            chunk_ = value == 0 ? Chunk::Trailer : Chunk::Data;
            break;
        }
        case Chunk::Data: {
            const size_t available = raw_.size() - pos_;
            if (available == 0) return;
            const size_t take = size_t(std::min<uint64_t>(available, chunkLeft_));
            body_.append(raw_, pos_, take);
            pos_ += take;
            chunkLeft_ -= take;
            if (chunkLeft_ == 0) chunk_ = Chunk::DataEnd;
            break;
        }
        case Chunk::DataEnd: {
            if (pos_ >= raw_.size()) return;
            if (raw_[pos_] == '\n') {
                ++pos_;
            } else if (raw_[pos_] == '\r') {
                if (pos_ + 1 >= raw_.size()) return;
                if (raw_[pos_ + 1] != '\n') {
                    fail("the chunk data is not followed by a line break");
                    return;
                }
                pos_ += 2;
            } else {
                fail("the chunk data is longer than its size");
                return;
            }
            chunk_ = Chunk::Size;
            break;
        }
        case Chunk::Trailer: {
            const size_t before = pos_;
            if (!takeLine(line, kMaxHeaderBytes, "a trailer line")) return;
            trailerBytes_ += pos_ - before;
            if (trailerBytes_ > kMaxHeaderBytes) {
                fail("the trailers are longer than 65536 bytes");
                return;
            }
            if (line.empty()) state_ = State::Done;
            break;
        }
        }
    }
}

HttpResponseReader::State HttpResponseReader::finish() {
    if (state_ == State::Headers)
        return fail(raw_.empty() ? "the server closed the connection without a response"
                                 : "the server closed the connection inside the headers");
    if (state_ != State::Body) return state_;
    switch (framing_) {
    case Framing::Close: state_ = State::Done; break;
    case Framing::Length:
        // What arrived is kept: a cut-off text is still of use to a script, and the log says so.
        warning_ = "the connection closed after " + std::to_string(body_.size()) + " of " +
                   std::to_string(contentLength_) + " announced bytes";
        state_ = State::Done;
        break;
    case Framing::Chunked: return fail("the server closed the connection inside the chunked body");
    }
    return state_;
}

// --- Connection ---

namespace {

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Waits for the event on the socket: > 0 ready, 0 timed out, < 0 failed.
int waitFor(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const Clock::time_point start = Clock::now();
        const int result = ::poll(&entry, 1, timeoutMs);
        if (result >= 0 || errno != EINTR) return result;
        timeoutMs = std::max(0, timeoutMs - int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    Clock::now() - start).count()));
    }
}

class Socket {
public:
    Socket() = default;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Tries every address of the host within one shared time budget, so a host with several dead
// addresses cannot multiply the wait.
bool connectTo(const HttpUrl& url, int timeoutMs, Socket& socket) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(url.host.c_str(), std::to_string(url.port).c_str(), &hints, &addresses) != 0) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool connected = false;
    for (addrinfo* a = addresses; a && !connected; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        socket.reset(fd);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            if (waitFor(fd, POLLOUT, msUntil(deadline)) > 0) {
                int error = 0;
                socklen_t length = sizeof error;
                connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        if (!connected) socket.reset(-1);
        if (msUntil(deadline) == 0) break;
    }
    ::freeaddrinfo(addresses);
    return connected;
}

void logConnectFailure(const std::string& host) { logWrite("Error: Could not connect to: " + host + " (HTTP)\n"); }

} // namespace

std::optional<std::string> httpGet(const std::string& url, const HttpLimits& limits) {
    HttpUrl target;
    if (!parseHttpUrl(url, target)) return std::nullopt;

    Socket socket;
    if (!connectTo(target, limits.connectTimeoutMs, socket)) {
        logConnectFailure(target.host);
        return std::nullopt;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.responseTimeoutMs);
    // One silence budget per wait, never past the deadline of the whole response; tells which of
    // the two ran out.
    auto logOverdue = [&] {
        logWrite("Error: The response from " + target.host + " took longer than " +
                 std::to_string(limits.responseTimeoutMs) + " ms, request abandoned (HTTP)\n");
    };
    auto wait = [&](short events) -> int {
        const int total = msUntil(deadline);
        const int ready = waitFor(socket.fd(), events, std::min(limits.idleTimeoutMs, total));
        if (ready == 0 && total <= limits.idleTimeoutMs)
            logOverdue();
        else if (ready == 0)
            logWrite("Error: " + target.host + " sent nothing for " + std::to_string(limits.idleTimeoutMs) +
                     " ms, request abandoned (HTTP)\n");
        else if (ready < 0)
            logWrite("Error: Could receive response (HTTP)\n");
        return ready;
    };

    // MSG_NOSIGNAL: a server that closes early must not end the process with SIGPIPE.
    const std::string request = formatHttpRequest(target);
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(socket.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (wait(POLLOUT) <= 0) return std::nullopt;
        } else {
            logWrite("Error: Could not send the request to: " + target.host + " (HTTP)\n");
            return std::nullopt;
        }
    }

    HttpResponseReader reader(limits.maxBodyBytes);
    char buffer[64 * 1024];
    while (reader.state() == HttpResponseReader::State::Headers || reader.state() == HttpResponseReader::State::Body) {
        // A server that always has another byte ready never lets the wait below run out; the
        // deadline is checked on every read as well.
        if (msUntil(deadline) == 0) {
            logOverdue();
            return std::nullopt;
        }
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n > 0) {
            reader.feed(buffer, size_t(n));
        } else if (n == 0) {
            reader.finish();
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (wait(POLLIN) <= 0) return std::nullopt;
        } else {
            logWrite("Error: Could receive response (HTTP)\n");
            return std::nullopt;
        }
    }
    if (reader.state() == HttpResponseReader::State::Failed) {
        logWrite("Error: Bad response from " + target.host + ": " + reader.error() + " (HTTP)\n");
        return std::nullopt;
    }
    if (!reader.warning().empty()) logWrite("Warning: Response from " + target.host + ": " + reader.warning() + " (HTTP)\n");
    if (reader.body().empty()) return std::nullopt;
    return reader.takeBody();
}

} // namespace talven
