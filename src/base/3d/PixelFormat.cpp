#include "base/3d/PixelFormat.h"

#include "base/Log.h"

#include <iterator>

namespace talven {

namespace {
constexpr uint32_t A = PFF_HAS_ALPHA, C = PFF_COMPRESSED, F = PFF_FLOAT, S = PFF_SHORT, L = PFF_LUMINANCE,
                   D = PFF_DEPTH, N = PFF_NATIVE_ENDIAN;

// Indexed by the format number.
constexpr PixelFormatDescription kFormats[] = {
    {"PF_UNKNOWN", 0, 0, {0, 0, 0, 0}, 0, {}, {}},
    {"PF_L8", 1, L | N, {8, 0, 0, 0}, 1, {0, 0, 0, 0}, {0xFF, 0, 0, 0}},
    {"PF_A8", 1, A | N, {0, 0, 0, 8}, 1, {0, 0, 0, 0}, {0, 0, 0, 0xFF}},
    {"PF_L16", 2, L | N, {16, 0, 0, 0}, 1, {0, 0, 0, 0}, {0xFFFF, 0, 0, 0}},
    {"PF_BYTE_LA16", 2, L | A, {8, 0, 0, 8}, 2, {}, {}},
    {"PF_BYTE_RGB24", 3, N, {8, 8, 8, 0}, 3, {16, 8, 0, 0}, {0xFF0000, 0x00FF00, 0x0000FF, 0}},
    {"PF_BYTE_BGR24", 3, N, {8, 8, 8, 0}, 3, {0, 8, 16, 0}, {0x0000FF, 0x00FF00, 0xFF0000, 0}},
    {"PF_BYTE_RGBA32", 4, A | N, {8, 8, 8, 8}, 4, {24, 16, 8, 0},
     {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}},
    {"PF_BYTE_BGRA32", 4, A | N, {8, 8, 8, 8}, 4, {8, 16, 24, 0},
     {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}},
    {"PF_DXT1", 0, C, {0, 0, 0, 0}, 3, {}, {}},
    {"PF_DXT1_A", 0, C | A, {0, 0, 0, 0}, 4, {}, {}},
    {"PF_DXT3", 0, C | A, {0, 0, 0, 0}, 4, {}, {}},
    {"PF_DXT5", 0, C | A, {0, 0, 0, 0}, 4, {}, {}},
    {"PF_FLOAT_R16", 2, F, {16, 0, 0, 0}, 1, {}, {}},
    {"PF_FLOAT_RGB48", 6, F, {16, 16, 16, 0}, 3, {}, {}},
    {"PF_FLOAT_RGBA64", 8, F | A, {16, 16, 16, 16}, 4, {}, {}},
    {"PF_FLOAT_R32", 4, F, {32, 0, 0, 0}, 1, {}, {}},
    {"PF_FLOAT_RGB96", 12, F, {32, 32, 32, 0}, 3, {}, {}},
    {"PF_FLOAT_RGBA128", 16, F | A, {32, 32, 32, 32}, 4, {}, {}},
    {"PF_SHORT_RGBA64", 8, S | A, {16, 16, 16, 16}, 4, {}, {}},
    {"PF_DEPTH16", 2, D, {0, 0, 0, 0}, 1, {}, {}},
    {"PF_DEPTH24", 4, D, {0, 0, 0, 0}, 1, {}, {}},
    {"PF_DEPTH32", 4, D, {0, 0, 0, 0}, 1, {}, {}},
};
static_assert(std::size(kFormats) == PF_COUNT, "one table entry per pixel format");
} // namespace

const PixelFormatDescription& PixelFormatUtil::getDescription(int format) {
    return (format > PF_UNKNOWN && format < PF_COUNT) ? kFormats[format] : kFormats[PF_UNKNOWN];
}

uint32_t PixelFormatUtil::getBlockSize(int format) {
    switch (format) {
    case PF_DXT1:
    case PF_DXT1_A: return 8;
    case PF_DXT3:
    case PF_DXT5: return 16;
    default: return 0;
    }
}

size_t PixelFormatUtil::getMemorySize(int format, uint32_t width, uint32_t height, uint32_t depth) {
    const PixelFormatDescription& description = getDescription(format);
    if (description.flags & PFF_COMPRESSED) {
        const uint32_t block = getBlockSize(format);
        if (block == 0) {
            logWrite("Error: PixelFormatUtil::getMemorySize: invalid compressed pixel format\n");
            logPrintf("%s(%d) : Error\n", __FILE__, __LINE__);
            return 0;
        }
        return size_t((width + 3) / 4) * size_t((height + 3) / 4) * block;
    }
    return size_t(description.bytesPerPixel) * width * height * (depth ? depth : 1);
}

uint32_t PixelFormatUtil::getChannelCount(int format) { return getDescription(format).channels; }

} // namespace talven
