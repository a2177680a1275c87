// libFuzzer target for the HTTP response reader: the input after its first two bytes is what a
// server sends. It reaches HttpResponseReader as it does in httpGet: fed in pieces while the
// reader wants more, finish() when the bytes run out (the server closed the connection). The
// first byte picks the body limit, the second how the bytes are cut into pieces. The first DEL
// byte (0x7f) and the byte after it stand for that many times 256 bytes of "x", so that short
// inputs reach the 64 KiB header limit and large chunk sizes.
//
// Whatever the pieces, the reader must end as it ends when every byte arrives at once: the same
// state, the same body, the same error and warning. The body never exceeds its limit, a failure
// says why and keeps no body, and a finished reader stays finished.
#include "file/HttpClient.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using talven::HttpResponseReader;
using State = HttpResponseReader::State;

// Small limits reach the limit checks with short inputs; the last is httpGet's default.
constexpr size_t kBodyLimits[] = {0, 1, 7, 64, 1000, 65536, size_t(8) << 20};

struct Outcome {
    State state;
    std::string body, error, warning;
};

// Feeds the bytes in pieces of 1 to maxPiece bytes (0: all at once), the lengths drawn from seed.
Outcome read(const uint8_t* data, size_t size, size_t limit, size_t maxPiece, uint32_t seed) {
    HttpResponseReader reader(limit);
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t at = 0;
    bool wanting = true;
    while (wanting && at < size) {
        size_t piece = size - at;
        if (maxPiece > 0) {
            seed = seed * 1103515245u + 12345u;
            piece = std::min(piece, 1 + size_t(seed >> 16) % maxPiece);
        }
        const State state = reader.feed(bytes + at, piece);
        at += piece;
        if (state != reader.state()) std::abort();
        if (reader.body().size() > limit) std::abort();
        wanting = state == State::Headers || state == State::Body;
    }
    if (wanting) reader.finish();
    const State state = reader.state();
    if (state == State::Headers || state == State::Body) std::abort();  // finish() always decides
    if (state == State::Failed && (reader.error().empty() || !reader.body().empty())) std::abort();
    if (state == State::Done && !reader.error().empty()) std::abort();
    // An ended reader ignores what still comes.
    if (reader.feed("HTTP/1.1 200 OK\r\n\r\n", 19) != state || reader.finish() != state) std::abort();
    return {state, reader.body(), reader.error(), reader.warning()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    talven::fuzz::logWhenAsked();
    if (size < 2) return 0;
    const size_t limit = kBodyLimits[data[0] % (sizeof kBodyLimits / sizeof kBodyLimits[0])];
    // Pieces of at most 1 byte (byte by byte), 2, 3, 7, 64 or 4096 bytes.
    static const size_t kMaxPieces[] = {1, 2, 3, 7, 64, 4096};
    const size_t maxPiece = kMaxPieces[(data[1] & 0x0f) % (sizeof kMaxPieces / sizeof kMaxPieces[0])];
    const uint32_t seed = data[1] >> 4;
    std::string response(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (const size_t del = response.find('\x7f'); del != std::string::npos && del + 1 < response.size())
        response.replace(del, 2, size_t(uint8_t(response[del + 1])) * 256, 'x');
    // A copy of exactly its size, so that a read past the end is a read past an allocation.
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[response.size()]);
    std::copy(response.begin(), response.end(), bytes.get());
    const Outcome whole = read(bytes.get(), response.size(), limit, 0, 0);
    const Outcome pieces = read(bytes.get(), response.size(), limit, maxPiece, seed);
    if (pieces.state != whole.state || pieces.body != whole.body || pieces.error != whole.error ||
        pieces.warning != whole.warning)
        std::abort();
    return 0;
}
