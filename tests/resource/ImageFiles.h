#pragma once
// Image files made byte by byte for the image and texture tests: DDS headers, PNG files in the
// layouts the usual writers do not produce (16-bit, palette), and a log catcher.

#include "base/Log.h"
#include "support/TestSupport.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace talven::test {


// --- DDS ---

constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDSCAPS2_CUBEMAP_ALL = 0xFE00;  // cube map bit and the six face bits

struct DdsLayout {
    uint32_t width = 4;
    uint32_t height = 4;
    uint32_t mipCount = 0;     // header count; with > 0 the mipmap capability is set too
    uint32_t pixelFlags = DDPF_FOURCC;
    const char* fourCC = "DXT1";
    uint32_t bitCount = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    bool cubeMap = false;
    bool mipmapCapability = true;      // false: a mip count without the capability bit
    const char* magic = "DDS ";
};

inline void putU32(std::string& out, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>(value >> (8 * i));
}

inline std::string ddsHeader(const DdsLayout& layout) {
    std::string header(128, '\0');
    std::memcpy(header.data(), layout.magic, 4);
    putU32(header, 4, 124);
    putU32(header, 8, 0x1007 | (layout.mipCount ? 0x20000 : 0));
    putU32(header, 12, layout.height);
    putU32(header, 16, layout.width);
    putU32(header, 28, layout.mipCount);
    putU32(header, 76, 32);
    putU32(header, 80, layout.pixelFlags);
    if (layout.fourCC) std::memcpy(header.data() + 84, layout.fourCC, 4);
    putU32(header, 88, layout.bitCount);
    for (int i = 0; i < 4; ++i) putU32(header, 92 + 4 * i, layout.masks[i]);
    uint32_t caps = DDSCAPS_TEXTURE;
    if (layout.mipCount && layout.mipmapCapability) caps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    if (layout.cubeMap) caps |= DDSCAPS_COMPLEX;
    putU32(header, 108, caps);
    putU32(header, 112, layout.cubeMap ? DDSCAPS2_CUBEMAP_ALL : 0);
    return header;
}

// Bytes 0, 1, 2, ... (mod 251, so that rows never repeat by accident).
inline std::string patternBytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// --- PNG ---

enum : uint8_t { PNG_GREY = 0, PNG_RGB = 2, PNG_PALETTE = 3, PNG_GREY_ALPHA = 4, PNG_RGBA = 6 };

inline void appendBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

inline void appendChunk(std::string& out, const char* type, const std::string& data) {
    appendBigEndian(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    appendBigEndian(out, static_cast<uint32_t>(
                             crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// rows: height rows of raw sample bytes (big-endian for 16-bit), top row first, without filter
// bytes. extraChunks go between IHDR and IDAT (PLTE, tRNS).
inline std::string pngFile(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                           const std::vector<std::string>& rows, const std::string& extraChunks = {}) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(colourType);
    header += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
    appendChunk(png, "IHDR", header);
    png += extraChunks;
    std::string raw;
    for (const std::string& row : rows) raw += '\0' + row;  // filter type "none"
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", "");
    return png;
}

} // namespace talven::test
