#include "resource/Image.h"

#include "base/3d/PixelFormat.h"
#include "base/FileAccess.h"
#include "base/Log.h"
#include "file/File.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace talven {

namespace {

// --- DDS ---

constexpr size_t kDdsHeaderSize = 128;  // magic + 124-byte header
constexpr uint32_t kDdsCapsComplex = 0x8;
constexpr uint32_t kDdsCapsMipmap = 0x400000;
constexpr uint32_t kDdsCaps2Cubemap = 0x200;
constexpr uint32_t kDdpfAlphaPixels = 0x1;
constexpr uint32_t kDdpfFourCC = 0x4;
constexpr uint32_t kDdpfRgb = 0x40;
// A 32-bit side halves to 1 after at most 31 steps; a chain longer than that is no real file.
constexpr uint32_t kMaxDdsLevels = 32;

uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint32_t fourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

int ddsPixelFormat(int imageFormat) {
    switch (imageFormat) {
    case IMAGE_RGB: return PF_BYTE_RGB24;
    case IMAGE_BGR: return PF_BYTE_BGR24;
    case IMAGE_RGBA: return PF_BYTE_RGBA32;
    case IMAGE_BGRA: return PF_BYTE_BGRA32;
    case IMAGE_DXT1: return PF_DXT1_A;
    case IMAGE_DXT3: return PF_DXT3;
    case IMAGE_DXT5: return PF_DXT5;
    default: return PF_UNKNOWN;
    }
}

// Bytes of one level, in 64 bits; false when the header's sizes overflow even that.
bool levelBytes(int format, uint64_t width, uint64_t height, uint64_t& bytes) {
    if (PixelFormatUtil::isCompressed(format)) {
        const uint64_t blocks = ((width + 3) / 4) * ((height + 3) / 4);  // each factor < 2^31
        return !__builtin_mul_overflow(blocks, uint64_t(PixelFormatUtil::getBlockSize(format)), &bytes);
    }
    uint64_t pixels = 0;
    return !__builtin_mul_overflow(width, height, &pixels) &&
           !__builtin_mul_overflow(pixels, uint64_t(PixelFormatUtil::getDescription(format).bytesPerPixel), &bytes);
}

void flipRows(uint8_t* level, size_t rowBytes, uint32_t rows) {
    if (rows < 2) return;
    std::vector<uint8_t> scratch(rowBytes);
    for (uint32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = level + size_t(top) * rowBytes;
        uint8_t* b = level + size_t(bottom) * rowBytes;
        std::memcpy(scratch.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, scratch.data(), rowBytes);
    }
}

// Reverses the first `rows` pixel rows of one 4x4 block. Colour indices are one byte per row; DXT3
// alpha is 16 bits per row; DXT5 alpha indices are 12 bits per row in a 48-bit little-endian field.
void flipBlock(uint8_t* block, int format, uint32_t rows) {
    uint8_t* colorIndices = block + (format == PF_DXT1_A || format == PF_DXT1 ? 4 : 12);
    std::reverse(colorIndices, colorIndices + rows);
    if (format == PF_DXT3) {
        for (uint32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
            std::swap(block[top * 2], block[bottom * 2]);
            std::swap(block[top * 2 + 1], block[bottom * 2 + 1]);
        }
    } else if (format == PF_DXT5) {
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
        uint64_t row[4];
        for (int i = 0; i < 4; ++i) row[i] = (bits >> (12 * i)) & 0xFFF;
        std::reverse(row, row + rows);
        bits = row[0] | row[1] << 12 | row[2] << 24 | row[3] << 36;
        for (int i = 0; i < 6; ++i) block[2 + i] = uint8_t(bits >> (8 * i));
    }
}

void flipCompressedLevel(uint8_t* level, int format, uint32_t width, uint32_t height) {
    const size_t blockSize = PixelFormatUtil::getBlockSize(format);
    const uint32_t blocksX = (width + 3) / 4;
    const uint32_t blocksY = (height + 3) / 4;
    const size_t rowBytes = size_t(blocksX) * blockSize;
    // A level shorter than a block keeps its rows at the top of the block: reverse only those.
    // Taller levels whose height is not a multiple of 4 cannot be flipped exactly without
    // re-encoding; they get the plain block flip.
    const uint32_t rowsPerBlock = height < 4 ? height : 4;
    flipRows(level, rowBytes, blocksY);
    for (size_t offset = 0; offset < rowBytes * blocksY; offset += blockSize)
        flipBlock(level + offset, format, rowsPerBlock);
}

Image readDds(const std::string& path, const uint8_t* bytes, size_t size, bool bottomUp) {
    Image image;
    if (size < kDdsHeaderSize || strncasecmp(reinterpret_cast<const char*>(bytes), "DDS ", 4) != 0) {
        const std::string code(reinterpret_cast<const char*>(bytes), std::min<size_t>(size, 4));
        logWrite("'" + path + "' is an invalid DDS file. Header code: '" + code + "'\n");
        return image;
    }
    const uint32_t height = readU32(bytes + 12);
    const uint32_t width = readU32(bytes + 16);
    const uint32_t mipCount = readU32(bytes + 28);
    const uint32_t pixelFlags = readU32(bytes + 80);
    const uint32_t code = readU32(bytes + 84);
    const uint32_t bitCount = readU32(bytes + 88);
    const uint32_t redMask = readU32(bytes + 92);
    const uint32_t blueMask = readU32(bytes + 100);
    const uint32_t alphaMask = readU32(bytes + 104);
    const uint32_t caps = readU32(bytes + 108);
    const uint32_t caps2 = readU32(bytes + 112);

    const uint32_t mipLevels = (caps & kDdsCapsMipmap) && mipCount != 0 ? mipCount - 1 : 0;

    int format = 0;
    uint32_t channels = 0;
    const char* unsupported = nullptr;
    if (pixelFlags & kDdpfFourCC) {
        if (code == fourCC("DXT1")) format = IMAGE_DXT1;
        else if (code == fourCC("DXT3")) format = IMAGE_DXT3;
        else if (code == fourCC("DXT5")) format = IMAGE_DXT5;
        else {
            logWrite("'" + path + "' has an invalid dxt format, only DXT1, DXT3 and DXT5 are support.\n");
            return image;
        }
        channels = 4;
    } else if (pixelFlags & kDdpfRgb) {
        // Masks of a little-endian pixel: red in a higher byte than blue means B, G, R in memory.
        const bool blueFirst = std::countr_zero(redMask) >= std::countr_zero(blueMask);
        if (pixelFlags & kDdpfAlphaPixels) {
            channels = 4;
            format = blueFirst ? IMAGE_BGRA : IMAGE_RGBA;
            if (bitCount == 32) {
                if (std::popcount(alphaMask) != 8) unsupported = "DDS_A2R10G10B10";
            } else if (bitCount == 16) {
                unsupported = std::popcount(alphaMask) == 1 ? "DDS_A1R5G5B5" : "DDS_A4R4G4B4";
            } else {
                unsupported = "(Unknow format)";
            }
        } else {
            channels = 3;
            format = blueFirst ? IMAGE_BGR : IMAGE_RGB;
            if (bitCount == 32) unsupported = "DDS_X8R8G8B8";
            else if (bitCount == 16) unsupported = "DDS_R5G6B5";
            else if (bitCount != 24) unsupported = "(Unknow format)";
        }
    } else {
        unsupported = "(Unknow format)";
    }
    if (unsupported) {
        logWrite("'" + path + "' has unsupported pixel format " + unsupported + "\n");
        return image;
    }

    const bool cubeMap = (caps & kDdsCapsComplex) && (caps2 & kDdsCaps2Cubemap);
    const uint32_t faces = cubeMap ? 6 : 1;
    const int pixelFormat = ddsPixelFormat(format);

    // Every size comes from the header and is checked against the bytes actually present before
    // anything is allocated.
    const uint64_t available = size - kDdsHeaderSize;
    uint64_t faceBytes = 0;
    bool corrupt = width == 0 || height == 0 || mipLevels >= kMaxDdsLevels;
    for (uint32_t level = 0, w = width, h = height; !corrupt && level <= mipLevels; ++level) {
        uint64_t bytesOfLevel = 0;
        corrupt = !levelBytes(pixelFormat, w, h, bytesOfLevel) ||
                  __builtin_add_overflow(faceBytes, bytesOfLevel, &faceBytes) || faceBytes > available;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    if (corrupt || faceBytes * faces > available) {
        logWrite("Error loading '" + path + "': Corrupt dds image file.\n");
        return image;
    }

    image.width = width;
    image.height = height;
    image.mipLevels = mipLevels;
    image.channels = channels;
    image.imageFormat = format;
    image.componentType = IMAGE_UNSIGNED_BYTE;
    image.isCubeMap = cubeMap;
    image.data.assign(bytes + kDdsHeaderSize, bytes + kDdsHeaderSize + faceBytes * faces);
    if (bottomUp) {
        const bool compressed = PixelFormatUtil::isCompressed(pixelFormat);
        const size_t bytesPerPixel = PixelFormatUtil::getDescription(pixelFormat).bytesPerPixel;
        uint8_t* level = image.data.data();
        for (uint32_t face = 0; face < faces; ++face) {
            for (uint32_t i = 0, w = width, h = height; i <= mipLevels; ++i) {
                uint64_t bytesOfLevel = 0;
                levelBytes(pixelFormat, w, h, bytesOfLevel);
                if (compressed) flipCompressedLevel(level, pixelFormat, w, h);
                else flipRows(level, size_t(w) * bytesPerPixel, h);
                level += bytesOfLevel;
                w = std::max(1u, w / 2);
                h = std::max(1u, h / 2);
            }
        }
    }
    image.valid = true;
    return image;
}

// --- everything else ---

// Decoded images the generic reader accepts. The decoder sizes its output from the header alone, so
// a few bytes (a GIF canvas, an RLE run, a JPEG without scan data) could otherwise ask for
// gigabytes; no texture or map of a game comes near these.
constexpr int kMaxImageSide = 16384;
constexpr uint64_t kMaxImageBytes = uint64_t(256) << 20;

// The Huffman tables of a JPEG file. The decoder writes a table's code lengths and symbols into
// arrays of 256 entries without checking that the 16 counts add up to at most 256, so a damaged
// table overwrites the decoder's state; such files are refused before it sees them. Tables can come
// before the first scan and between the scans of a progressive file, so every marker segment is
// looked at, skipping the entropy-coded data between them. False when a table is impossible.
bool jpegHuffmanTablesFit(const uint8_t* bytes, size_t size) {
    // The decoder takes any file starting with a start-of-image marker as JPEG, and like every
    // marker it may be preceded by 0xFF fill bytes.
    size_t at = 0;
    while (at < size && bytes[at] == 0xFF) ++at;
    if (at == 0 || at >= size || bytes[at] != 0xD8) return true;  // not a JPEG file
    ++at;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF) {
            ++at;  // entropy-coded data, or garbage the decoder rejects on its own
            continue;
        }
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += marker == 0xFF ? 1 : 2;  // fill byte, stuffed 0xFF, restart marker
            continue;
        }
        if (marker == 0xD9) return true;  // end of image
        const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        const size_t end = at + 2 + length;
        if (marker == 0xC4) {
            // As the decoder reads them: a table that starts inside the segment is read whole,
            // even past the segment's end, and bytes past the file's end read as zero.
            for (size_t table = at + 4; table < end && table < size;) {
                size_t symbols = 0;
                for (size_t i = table + 1; i <= table + 16; ++i) symbols += i < size ? bytes[i] : 0;
                if (symbols > 256) return false;
                table += 17 + symbols;
            }
        }
        at = std::max(std::min(end, size), at + 4);
    }
    return true;
}

Image readGeneric(const std::string& path, const uint8_t* bytes, size_t size, bool bottomUp) {
    Image image;
    auto fail = [&](const std::string& reason) {
        logWrite("Error loading '" + path + "': " + reason + "\n");
        return image;
    };
    if (size > size_t(INT32_MAX)) return fail("file too large");
    const int length = static_cast<int>(size);
    // Before anything of the decoder runs: even asking for the size reads the tables.
    if (!jpegHuffmanTablesFit(bytes, size)) return fail("bad Huffman table");
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, length, &width, &height, &channels)) {
        const char* reason = stbi_failure_reason();
        return fail(reason ? reason : "unknown image type");
    }
    // Heightmaps are 16-bit greyscale: keep all of their precision.
    const bool sixteenBit = stbi_is_16_bit_from_memory(bytes, length);
    const size_t componentBytes = sixteenBit ? 2 : 1;
    if (width > kMaxImageSide || height > kMaxImageSide ||
        uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * uint64_t(std::max(channels, 0)) * componentBytes >
            kMaxImageBytes)
        return fail("image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    void* pixels = nullptr;
    if (sixteenBit) {
        pixels = stbi_load_16_from_memory(bytes, length, &width, &height, &channels, 0);
    } else {
        pixels = stbi_load_from_memory(bytes, length, &width, &height, &channels, 0);
    }
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return fail(reason ? reason : "unknown image type");
    }
    // The decoder lets some headers with a zero side through (a PNM without digits); an image
    // without pixels would reach texture creation and sampling with no data at all.
    std::unique_ptr<void, void (*)(void*)> owned(pixels, stbi_image_free);
    if (width <= 0 || height <= 0) return fail("the image has no pixels");

    int format = 0;
    switch (channels) {
    case 1: format = IMAGE_LUMINANCE; break;
    case 3: format = IMAGE_RGB; break;
    case 4: format = IMAGE_RGBA; break;
    default: return fail("grey with alpha has no texture format");
    }
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.channels = static_cast<uint32_t>(channels);
    image.imageFormat = format;
    image.componentType = componentBytes == 2 ? IMAGE_UNSIGNED_SHORT : IMAGE_UNSIGNED_BYTE;
    const size_t rowBytes = size_t(width) * size_t(channels) * componentBytes;
    image.data.assign(static_cast<const uint8_t*>(pixels), static_cast<const uint8_t*>(pixels) + rowBytes * size_t(height));
    if (bottomUp) flipRows(image.data.data(), rowBytes, image.height);
    image.valid = true;
    return image;
}

bool endsWithDds(const std::string& path) {
    return path.size() >= 3 && strcasecmp(path.c_str() + path.size() - 3, "dds") == 0;
}

std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

uint32_t channelsOf(int imageFormat) {
    switch (imageFormat) {
    case IMAGE_LUMINANCE: return 1;
    case IMAGE_RGB:
    case IMAGE_BGR: return 3;
    case IMAGE_RGBA:
    case IMAGE_BGRA: return 4;
    default: return 0;
    }
}

} // namespace

Image loadImageFromMemory(const std::string& path, const uint8_t* bytes, size_t size, bool bottomUp) {
    if (!bytes) return Image();
    if (endsWithDds(path)) return readDds(path, bytes, size, bottomUp);
    return readGeneric(path, bytes, size, bottomUp);
}

Image loadImage(const std::string& path, bool bottomUp) {
    std::string contents;
    if (!FileSystem::instance().readWholeFile(path, contents)) return Image();
    return loadImageFromMemory(path, reinterpret_cast<const uint8_t*>(contents.data()), contents.size(), bottomUp);
}

bool saveImage(const std::string& path, uint32_t width, uint32_t height, uint32_t channels, int imageFormat,
               const void* data) {
    const uint32_t formatChannels = channelsOf(imageFormat);
    if (formatChannels == 0 || formatChannels != channels) {
        logWrite("Error: Can't save image file '" + path + "'. Format not supported\n");
        return false;
    }
    const auto fail = [&path] {
        logWrite("Error: Can't save image file '" + path + "'\n");
        return false;
    };
    if (!data || width == 0 || height == 0 || width > uint32_t(INT32_MAX) / channels || height > uint32_t(INT32_MAX))
        return fail();

    // The writers want the top row first and red first.
    const size_t rowBytes = size_t(width) * channels;
    std::vector<uint8_t> pixels(rowBytes * height);
    const auto* source = static_cast<const uint8_t*>(data);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(pixels.data() + size_t(y) * rowBytes, source + size_t(height - 1 - y) * rowBytes, rowBytes);
    if (imageFormat == IMAGE_BGR || imageFormat == IMAGE_BGRA)
        for (size_t i = 0; i < pixels.size(); i += channels) std::swap(pixels[i], pixels[i + 2]);

    const int w = static_cast<int>(width), h = static_cast<int>(height), n = static_cast<int>(channels);
    std::vector<uint8_t> encoded;
    const std::string extension = lowerExtension(path);
    int written = 0;
    if (extension == "png")
        written = stbi_write_png_to_func(appendBytes, &encoded, w, h, n, pixels.data(), static_cast<int>(rowBytes));
    else if (extension == "bmp")
        written = stbi_write_bmp_to_func(appendBytes, &encoded, w, h, n, pixels.data());
    else if (extension == "tga")
        written = stbi_write_tga_to_func(appendBytes, &encoded, w, h, n, pixels.data());
    else if (extension == "jpg" || extension == "jpeg")
        written = stbi_write_jpg_to_func(appendBytes, &encoded, w, h, n, pixels.data(), 85);
    if (!written || encoded.empty()) return fail();

    // Encoded in memory first, then put in place whole: a failure or a kill while writing leaves the
    // previous file of that name as it was.
    if (replaceFileContents(path, encoded.data(), encoded.size()) != FileReplaceResult::Replaced) return fail();
    return true;
}

namespace {

// Per destination column or row: the two source indices and the weight of the second.
struct Tap {
    uint32_t first, second;
    float weight;
};

// Destination pixel i's two source pixels and the weight of the second: its centre in source pixel
// units, measured from source pixel 0's centre.
Tap bilinearTap(uint32_t i, uint32_t sourceSize, double scale) {
    const double position = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(sourceSize - 1));
    const auto first = static_cast<uint32_t>(position);
    return {first, std::min(first + 1, sourceSize - 1), float(position - first)};
}

} // namespace

void scaleBytesBilinear(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t channels,
                        uint8_t* target, uint32_t width, uint32_t height) {
    const double columnScale = double(sourceWidth) / double(width), rowScale = double(sourceHeight) / double(height);
    const size_t sourceRow = size_t(sourceWidth) * channels;
    for (uint32_t y = 0; y < height; ++y) {
        const Tap row = bilinearTap(y, sourceHeight, rowScale);
        const uint8_t* top = source + row.first * sourceRow;
        const uint8_t* bottom = source + row.second * sourceRow;
        for (uint32_t x = 0; x < width; ++x) {
            const Tap column = bilinearTap(x, sourceWidth, columnScale);
            const size_t left = size_t(column.first) * channels, right = size_t(column.second) * channels;
            for (uint32_t c = 0; c < channels; ++c) {
                const float upper = top[left + c] + (float(top[right + c]) - top[left + c]) * column.weight;
                const float lower = bottom[left + c] + (float(bottom[right + c]) - bottom[left + c]) * column.weight;
                const float value = upper + (lower - upper) * row.weight;
                *target++ = static_cast<uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
            }
        }
    }
}

Image scaleImageBilinear(const Image& source, uint32_t width, uint32_t height) {
    Image out;
    const uint32_t channels = source.channels;
    const size_t level0 = size_t(source.width) * source.height * channels;
    if (!source.valid || source.isCubeMap || source.componentType != IMAGE_UNSIGNED_BYTE || channels == 0 ||
        source.imageFormat == IMAGE_DXT1 || source.imageFormat == IMAGE_DXT3 || source.imageFormat == IMAGE_DXT5 ||
        source.width == 0 || source.height == 0 || source.data.size() < level0 || width == 0 || height == 0)
        return out;
    out.width = width;
    out.height = height;
    out.channels = channels;
    out.imageFormat = source.imageFormat;
    out.componentType = IMAGE_UNSIGNED_BYTE;
    out.data.resize(size_t(width) * height * channels);
    scaleBytesBilinear(source.data.data(), source.width, source.height, channels, out.data.data(), width, height);
    out.valid = true;
    return out;
}

} // namespace talven
