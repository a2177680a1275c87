#pragma once
// Images held in memory between reading a file and uploading it (textures) or sampling it (height,
// weight and density maps), and the writer for screenshots and generated images.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talven {

enum ImageFormat : int {
    IMAGE_LUMINANCE = 1,
    IMAGE_RGB = 2,
    IMAGE_BGR = 3,
    IMAGE_RGBA = 4,
    IMAGE_BGRA = 5,
    IMAGE_DXT1 = 6,
    IMAGE_DXT3 = 7,
    IMAGE_DXT5 = 8,
};

enum ImageComponentType : int { IMAGE_UNSIGNED_BYTE = 1, IMAGE_UNSIGNED_SHORT = 2 };

struct Image {
    uint32_t mipLevels = 0;   // levels after level 0 held in data
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;    // per pixel, whatever the component size
    // Levels follow each other from the largest; for cube maps six faces, each with its own chain.
    // 16-bit components are stored in native byte order.
    std::vector<uint8_t> data;
    int imageFormat = 0;      // ImageFormat
    int componentType = IMAGE_UNSIGNED_BYTE;
    bool isCubeMap = false;
    bool valid = false;
};

// Reads an image through the file system. Files ending in "dds" go through the engine's own reader,
// everything else through the generic decoder. bottomUp: rows bottom row first (what textures
// upload), otherwise top row first. Check valid; why an image could not be read is logged.
Image loadImage(const std::string& path, bool bottomUp);
// The same from bytes already in memory; path only selects the reader and names the file in messages.
Image loadImageFromMemory(const std::string& path, const uint8_t* bytes, size_t size, bool bottomUp);

// Writes 8-bit pixels, bottom row first, to a native path; the extension picks the file type (png,
// bmp, tga, jpg/jpeg). imageFormat: IMAGE_LUMINANCE, IMAGE_RGB, IMAGE_BGR, IMAGE_RGBA or IMAGE_BGRA,
// with the matching channel count. Logs and returns false on failure. The file is replaced whole
// (replaceFileContents): a failure leaves the previous one as it was and no partial file.
bool saveImage(const std::string& path, uint32_t width, uint32_t height, uint32_t channels, int imageFormat,
               const void* data);

// Resamples level 0 of an uncompressed 8-bit image to width x height with bilinear filtering; the
// result keeps the format and channel count, has no mip levels, and its rows are in the source's
// order. Both images span the same rectangle, so pixel centres sit at (i + 0.5) / size in either
// and a destination pixel takes the four source pixels around its centre; samples beyond the edge
// repeat the edge. Values are rounded to the nearest byte. Invalid for a compressed, 16-bit, cube
// or invalid source, or a zero size.
Image scaleImageBilinear(const Image& source, uint32_t width, uint32_t height);
// The same on raw bytes (channels bytes a pixel, rows packed) into a buffer of width x height
// pixels the caller owns, for callers that rescale every frame without allocating.
void scaleBytesBilinear(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t channels,
                        uint8_t* target, uint32_t width, uint32_t height);

} // namespace talven
