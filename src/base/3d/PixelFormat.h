#pragma once
// Pixel formats of textures, render targets and images, and the table that answers their sizes and
// channels.

#include <cstddef>
#include <cstdint>

namespace talven {

enum PixelFormat : int {
    PF_UNKNOWN = 0,
    PF_L8,
    PF_A8,
    PF_L16,
    PF_BYTE_LA16,
    PF_BYTE_RGB24,
    PF_BYTE_BGR24,
    PF_BYTE_RGBA32,
    PF_BYTE_BGRA32,
    PF_DXT1,
    PF_DXT1_A,
    PF_DXT3,
    PF_DXT5,
    PF_FLOAT_R16,
    PF_FLOAT_RGB48,
    PF_FLOAT_RGBA64,
    PF_FLOAT_R32,
    PF_FLOAT_RGB96,
    PF_FLOAT_RGBA128,
    PF_SHORT_RGBA64,
    PF_DEPTH16,
    PF_DEPTH24,
    PF_DEPTH32,
    PF_COUNT
};

enum PixelFormatFlags : uint32_t {
    PFF_HAS_ALPHA = 0x01,
    PFF_COMPRESSED = 0x02,
    PFF_FLOAT = 0x04,
    PFF_SHORT = 0x08,
    PFF_LUMINANCE = 0x10,
    PFF_DEPTH = 0x20,
    PFF_NATIVE_ENDIAN = 0x40,  // byte-packed with channel masks
};

struct PixelFormatDescription {
    const char* name;
    uint32_t bytesPerPixel;
    uint32_t flags;
    uint8_t bits[4];  // R, G, B, A
    uint32_t channels;
    // Byte-packed formats: shifts and masks of the channels in a 32-bit little-endian pixel.
    uint8_t shifts[4];
    uint32_t masks[4];
};

class PixelFormatUtil {
public:
    // The table entry; the PF_UNKNOWN entry for numbers outside the table.
    static const PixelFormatDescription& getDescription(int format);
    // Bytes of a width x height x depth image; DXT formats count 4x4 blocks. 0 (logged) for a
    // compressed format without a block size.
    static size_t getMemorySize(int format, uint32_t width, uint32_t height, uint32_t depth);
    static uint32_t getChannelCount(int format);
    static uint32_t getFlags(int format) { return getDescription(format).flags; }
    static bool isCompressed(int format) { return (getFlags(format) & PFF_COMPRESSED) != 0; }
    static bool isDepth(int format) { return (getFlags(format) & PFF_DEPTH) != 0; }
    static bool isFloat(int format) { return (getFlags(format) & PFF_FLOAT) != 0; }
    // Bytes of one 4x4 block of a DXT format; 0 for other formats.
    static uint32_t getBlockSize(int format);
};

} // namespace talven
