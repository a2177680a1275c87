#pragma once
// A minimal HTTP/1.1 GET client for scripts that fetch small text documents (news lines, score
// lists) over plain TCP. There is no TLS, no redirect and no status handling: a 404 page is a body
// like any other.
//
// The call is synchronous: the caller, and with it the frame, waits. What keeps a misbehaving
// server from freezing the game is that every wait is bounded (HttpLimits): connecting, each
// silence while sending or receiving, the whole exchange, and the size of the body. Every failure
// returns no body and logs one line; nothing here throws. Main thread only (it logs).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace talven {

struct HttpLimits {
    int connectTimeoutMs = 10000;   // for all addresses of the host together
    int idleTimeoutMs = 10000;      // longest silence of the server while sending or receiving
    int responseTimeoutMs = 30000;  // from the connection to the end of the response
    size_t maxBodyBytes = size_t(8) << 20;
};

// The worst case a script waits for one call with the default limits, in seconds, name lookup by
// the system resolver aside.
constexpr int kHttpWorstCaseSeconds = (10000 + 30000) / 1000;

struct HttpUrl {
    std::string host;  // without brackets for an IPv6 literal
    uint16_t port = 80;
    std::string path;  // from the first "/" after the host, query included
};

// Splits "http://host[:port]/path". A refused URL (not "http://" in lower case, no path, an empty
// or over-long host, a port that is not a number from 1 to 65535, blanks or control characters,
// longer than 1536 characters) logs why and returns false.
bool parseHttpUrl(const std::string& url, HttpUrl& out);

// The request line and headers sent for a URL: HTTP/1.1 with "Connection: close", so the server
// ends the connection after the response.
std::string formatHttpRequest(const HttpUrl& url);

// The body of the response to GET url, or nothing (with a logged line) when the URL is refused,
// the host cannot be reached, the server stays silent or keeps sending past the limits, or the
// response is malformed. An empty body also gives nothing.
std::optional<std::string> httpGet(const std::string& url, const HttpLimits& limits = HttpLimits());

// Parses a response as its bytes arrive, in pieces of any size. The header block is parsed once,
// when it is complete; the body is delimited by Content-Length, by the chunked transfer coding or
// by the end of the connection. Memory stays bounded by maxBodyBytes plus a header block of at most
// kMaxHeaderBytes, whatever the server claims or sends.
class HttpResponseReader {
public:
    enum class State { Headers, Body, Done, Failed };
    static constexpr size_t kMaxHeaderBytes = 64 * 1024;

    explicit HttpResponseReader(size_t maxBodyBytes) : maxBody_(maxBodyBytes) {}

    // Takes the next received bytes; returns the state after them. Bytes after the end of the
    // response are ignored.
    State feed(const char* data, size_t size);
    // The server closed the connection: a close-delimited body ends here, a shorter body than
    // announced ends with a warning, anything else fails.
    State finish();

    State state() const { return state_; }
    const std::string& body() const { return body_; }
    std::string takeBody() { return std::move(body_); }
    // Why the response failed (for the log line), or an empty text.
    const std::string& error() const { return error_; }
    // Set when the connection ended before the announced Content-Length.
    const std::string& warning() const { return warning_; }

private:
    enum class Framing { Length, Chunked, Close };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    State fail(std::string why);
    bool parseHeaders(size_t headerEnd);
    void feedBody(const char* data, size_t size);
    void decodeChunks();
    // The next line of raw_ from pos_, without its "\r\n" or "\n"; false until it is complete.
    bool takeLine(std::string& line, size_t limit, const char* what);

    size_t maxBody_;
    State state_ = State::Headers;
    Framing framing_ = Framing::Close;
    Chunk chunk_ = Chunk::Size;
    uint64_t contentLength_ = 0;
    uint64_t chunkLeft_ = 0;
    size_t trailerBytes_ = 0;
    size_t scanned_ = 0;  // header bytes already searched for the blank line
    size_t pos_ = 0;      // consumed bytes of raw_
    std::string raw_;     // headers, then undecoded chunked framing
    std::string body_;
    std::string error_;
    std::string warning_;
};

} // namespace talven
