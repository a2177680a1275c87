#include "base/3d/PixelFormat.h"

#include <gtest/gtest.h>

namespace talven {
namespace {

TEST(PixelFormat, TableAnswersSizesChannelsAndFlags) {
    struct Row {
        int format;
        uint32_t bytesPerPixel;
        uint32_t channels;
        uint32_t flags;
        uint32_t blockBytes;
    };
    const Row rows[] = {
        {PF_UNKNOWN, 0, 0, 0, 0},
        {PF_L8, 1, 1, PFF_LUMINANCE | PFF_NATIVE_ENDIAN, 0},
        {PF_A8, 1, 1, PFF_HAS_ALPHA | PFF_NATIVE_ENDIAN, 0},
        {PF_L16, 2, 1, PFF_LUMINANCE | PFF_NATIVE_ENDIAN, 0},
        {PF_BYTE_LA16, 2, 2, PFF_LUMINANCE | PFF_HAS_ALPHA, 0},
        {PF_BYTE_RGB24, 3, 3, PFF_NATIVE_ENDIAN, 0},
        {PF_BYTE_BGR24, 3, 3, PFF_NATIVE_ENDIAN, 0},
        {PF_BYTE_RGBA32, 4, 4, PFF_HAS_ALPHA | PFF_NATIVE_ENDIAN, 0},
        {PF_BYTE_BGRA32, 4, 4, PFF_HAS_ALPHA | PFF_NATIVE_ENDIAN, 0},
        {PF_DXT1, 0, 3, PFF_COMPRESSED, 8},
        {PF_DXT1_A, 0, 4, PFF_COMPRESSED | PFF_HAS_ALPHA, 8},
        {PF_DXT3, 0, 4, PFF_COMPRESSED | PFF_HAS_ALPHA, 16},
        {PF_DXT5, 0, 4, PFF_COMPRESSED | PFF_HAS_ALPHA, 16},
        {PF_FLOAT_R16, 2, 1, PFF_FLOAT, 0},
        {PF_FLOAT_RGB48, 6, 3, PFF_FLOAT, 0},
        {PF_FLOAT_RGBA64, 8, 4, PFF_FLOAT | PFF_HAS_ALPHA, 0},
        {PF_FLOAT_R32, 4, 1, PFF_FLOAT, 0},
        {PF_FLOAT_RGB96, 12, 3, PFF_FLOAT, 0},
        {PF_FLOAT_RGBA128, 16, 4, PFF_FLOAT | PFF_HAS_ALPHA, 0},
        {PF_SHORT_RGBA64, 8, 4, PFF_SHORT | PFF_HAS_ALPHA, 0},
        {PF_DEPTH16, 2, 1, PFF_DEPTH, 0},
        {PF_DEPTH24, 4, 1, PFF_DEPTH, 0},
        {PF_DEPTH32, 4, 1, PFF_DEPTH, 0},
    };
    static_assert(std::size(rows) == PF_COUNT);
    for (const Row& row : rows) {
        SCOPED_TRACE(PixelFormatUtil::getDescription(row.format).name);
        EXPECT_EQ(PixelFormatUtil::getChannelCount(row.format), row.channels);
        EXPECT_EQ(PixelFormatUtil::getFlags(row.format), row.flags);
        EXPECT_EQ(PixelFormatUtil::getBlockSize(row.format), row.blockBytes);
        if (row.blockBytes) {
            // 4x4 blocks, rounded up: 5x5 pixels need 2x2 blocks.
            EXPECT_EQ(PixelFormatUtil::getMemorySize(row.format, 5, 5, 1), 4u * row.blockBytes);
            EXPECT_EQ(PixelFormatUtil::getMemorySize(row.format, 4, 4, 1), row.blockBytes);
        } else {
            EXPECT_EQ(PixelFormatUtil::getMemorySize(row.format, 3, 5, 2), size_t(row.bytesPerPixel) * 30);
        }
    }
}

TEST(PixelFormat, SizesAndChannelsAtTheEdges) {
    EXPECT_EQ(PixelFormatUtil::getMemorySize(PF_BYTE_RGB24, 256, 256, 1), 196608u);
    EXPECT_EQ(PixelFormatUtil::getMemorySize(PF_DXT1, 1, 1, 1), 8u);
    EXPECT_EQ(PixelFormatUtil::getMemorySize(PF_BYTE_RGBA32, 4, 4, 0), 64u);  // depth 0 counts as 1
    EXPECT_EQ(PixelFormatUtil::getChannelCount(PF_UNKNOWN), 0u);
    EXPECT_EQ(PixelFormatUtil::getChannelCount(23), 0u);
    EXPECT_EQ(PixelFormatUtil::getChannelCount(-1), 0u);
    // Channel shifts of the packed formats place red where each layout keeps it.
    EXPECT_EQ(PixelFormatUtil::getDescription(PF_BYTE_RGB24).masks[0], 0xFF0000u);
    EXPECT_EQ(PixelFormatUtil::getDescription(PF_BYTE_BGR24).masks[0], 0x0000FFu);
    EXPECT_EQ(PixelFormatUtil::getDescription(PF_BYTE_BGRA32).shifts[2], 24);
}

} // namespace
} // namespace talven
