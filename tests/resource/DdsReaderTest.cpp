/*
 * Feeds DDS files built in memory through loadImageFromMemory and checks what comes back. Each
 * file is a header made by test::ddsHeader from a DdsLayout, followed by pattern bytes or
 * hand-written blocks. The tests check the reported format, channels, mip levels and cube flag,
 * and that the payload is unchanged. They also check how bottom-up loading reorders pixel rows and
 * DXT block rows, and that every rejected file logs its one exact message. A LogCapture in each
 * test collects what the loader logs, and take() empties it between loads.
 */
#include "ImageFiles.h"
#include "resource/Image.h"

#include <gtest/gtest.h>

namespace talven {
namespace {

using test::DdsLayout;
using test::LogCapture;

// The path only names the file in logged messages; bottomUp is passed straight through, and the
// string's bytes are read in place as the file.
Image load(const std::string& file, bool bottomUp = false, const std::string& path = "t.dds") {
    return loadImageFromMemory(path, reinterpret_cast<const uint8_t*>(file.data()), file.size(), bottomUp);
}

// Only the four-character code, the size and the mip count are set; the rest of the layout keeps
// DdsLayout's defaults.
DdsLayout dxt(const char* code, uint32_t width, uint32_t height, uint32_t mipCount = 0) {
    DdsLayout layout;
    layout.fourCC = code;
    layout.width = width;
    layout.height = height;
    layout.mipCount = mipCount;
    return layout;
}

// Describes an uncompressed layout: the null fourCC leaves the pixel format to the flags and
// masks. The alpha-pixels flag is set only for a nonzero alpha mask.
DdsLayout rgb(uint32_t bits, uint32_t red, uint32_t blue, uint32_t alpha, uint32_t width = 4, uint32_t height = 4,
              uint32_t mipCount = 0) {
    DdsLayout layout;
    layout.fourCC = nullptr;
    layout.pixelFlags = test::DDPF_RGB | (alpha ? test::DDPF_ALPHAPIXELS : 0);
    layout.bitCount = bits;
    layout.masks[0] = red;
    // Green is never a parameter: 16-bit layouts get the 5:6:5 middle mask and wider ones the
    // second byte.
    layout.masks[1] = bits == 16 ? 0x07E0 : 0xFF00;
    layout.masks[2] = blue;
    layout.masks[3] = alpha;
    layout.width = width;
    layout.height = height;
    layout.mipCount = mipCount;
    return layout;
}

struct SupportedCase {
    const char* label;
    DdsLayout layout;
    // Must equal exactly what the header implies, because the truncation check removes a single
    // byte from this count.
    size_t payloadBytes;  // all faces, all levels
    int imageFormat;
    uint32_t channels;
    // Counts levels after the first: a header mip count of 4 gives 3 here, and a count of 0 gives
    // 0.
    uint32_t mipLevels;
    bool cubeMap;
};

TEST(DdsReaderTest, SupportedLayoutsKeepTheirFormatSizeAndChain) {
    DdsLayout cube = dxt("DXT1", 4, 4, 3);
    cube.cubeMap = true;
    DdsLayout lowerMagic = dxt("DXT5", 4, 4);
    lowerMagic.magic = "dds ";
    // With the capability flag off, the mip count of 4 is ignored: 8x8 DXT1 is then 2x2 blocks of
    // 8 bytes, so 32 bytes and no mip levels.
    DdsLayout mipCountWithoutCapability = dxt("DXT1", 8, 8, 4);
    mipCountWithoutCapability.mipmapCapability = false;
    // A red mask in the high byte stores B, G, R in memory order on little-endian data, so it maps
    // to the BGR formats; a red mask in the low byte maps to RGB.
    const SupportedCase cases[] = {
        // 8x8 -> 4x4 -> 2x2 -> 1x1: 4 + 1 + 1 + 1 blocks of 8 bytes.
        {"DXT1 chain", dxt("DXT1", 8, 8, 4), 56, IMAGE_DXT1, 4, 3, false},
        {"DXT3 8x4", dxt("DXT3", 8, 4), 32, IMAGE_DXT3, 4, 0, false},
        // 16x8 -> 8x4 -> 4x2 -> 2x1 -> 1x1: 8 + 2 + 1 + 1 + 1 blocks of 16 bytes.
        {"DXT5 chain", dxt("DXT5", 16, 8, 5), 208, IMAGE_DXT5, 4, 4, false},
        {"DXT5 lower-case magic", lowerMagic, 16, IMAGE_DXT5, 4, 0, false},
        {"mip count without capability", mipCountWithoutCapability, 32, IMAGE_DXT1, 4, 0, false},
        // 5x3 -> 2x1 -> 1x1 pixels of 3 bytes.
        {"R8G8B8 red high", rgb(24, 0xFF0000, 0xFF, 0, 5, 3, 3), (15 + 2 + 1) * 3, IMAGE_BGR, 3, 2, false},
        {"B8G8R8 red low", rgb(24, 0xFF, 0xFF0000, 0), 48, IMAGE_RGB, 3, 0, false},
        {"A8R8G8B8 red high", rgb(32, 0xFF0000, 0xFF, 0xFF000000, 4, 2, 3), (8 + 2 + 1) * 4, IMAGE_BGRA, 4, 2, false},
        {"A8B8G8R8 red low", rgb(32, 0xFF, 0xFF0000, 0xFF000000), 64, IMAGE_RGBA, 4, 0, false},
        // Six faces, each 4x4 -> 2x2 -> 1x1 of one block each.
        {"DXT1 cube map", cube, 6 * 24, IMAGE_DXT1, 4, 2, true},
    };
    for (const SupportedCase& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        // Exactly the declared size, so the file has no trailing bytes and the last level ends at
        // the last byte.
        const std::string payload = test::patternBytes(c.payloadBytes);
        const Image image = load(test::ddsHeader(c.layout) + payload);
        ASSERT_TRUE(image.valid);
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(image.width, c.layout.width);
        EXPECT_EQ(image.height, c.layout.height);
        EXPECT_EQ(image.imageFormat, c.imageFormat);
        EXPECT_EQ(image.channels, c.channels);
        EXPECT_EQ(image.mipLevels, c.mipLevels);
        EXPECT_EQ(image.componentType, IMAGE_UNSIGNED_BYTE);
        EXPECT_EQ(image.isCubeMap, c.cubeMap);
        // Top-down reading hands the file's bytes over unchanged.
        EXPECT_EQ(std::string(image.data.begin(), image.data.end()), payload);

        // One byte short of the last level is a corrupt file.
        const std::string truncated = test::ddsHeader(c.layout) + payload.substr(0, payload.size() - 1);
        // Empties the capture so that the comparison below sees only the truncated load's message.
        log.take();
        EXPECT_FALSE(load(truncated, false, "textures/short.dds").valid);
        EXPECT_EQ(log.text(), "Error loading 'textures/short.dds': Corrupt dds image file.\n");
    }
}

TEST(DdsReaderTest, BottomUpFlipsUncompressedLevelsRowByRow) {
    // 2x3 RGB level and its 1x1 mip: rows are 6 bytes, named by their first byte.
    const std::string level0 = std::string("\x10\x11\x12\x13\x14\x15"
                                           "\x20\x21\x22\x23\x24\x25"
                                           "\x30\x31\x32\x33\x34\x35", 18);
    const std::string level1("\x40\x41\x42", 3);
    // Layout with a 2x3 top level and a mip count of 2; halving 2x3 gives the 1x1 level, which has
    // a single row and so is left as it is.
    const Image image = load(test::ddsHeader(rgb(24, 0xFF, 0xFF0000, 0, 2, 3, 2)) + level0 + level1, true);
    ASSERT_TRUE(image.valid);
    const std::string expected = std::string("\x30\x31\x32\x33\x34\x35"
                                             "\x20\x21\x22\x23\x24\x25"
                                             "\x10\x11\x12\x13\x14\x15", 18) + level1;
    EXPECT_EQ(std::string(image.data.begin(), image.data.end()), expected);
}

TEST(DdsReaderTest, BottomUpSwapsBlockRowsAndReversesRowsInsideBlocks) {
    // 4x8 DXT1: two blocks stacked, then a 2x4 level, a 1x2 level whose two pixel rows sit at the
    // top of its block and must stay there, and a 1x1 level.
    const std::string top("\xA0\xA1\xA2\xA3" "\x01\x02\x03\x04", 8);
    // A DXT1 block is two 16-bit colour endpoints followed by four index bytes, one per pixel row.
    const std::string bottom("\xB0\xB1\xB2\xB3" "\x05\x06\x07\x08", 8);
    const std::string mip1("\xC0\xC1\xC2\xC3" "\x11\x12\x13\x14", 8);
    const std::string mip2("\xD0\xD1\xD2\xD3" "\x21\x22\x23\x24", 8);
    const std::string mip3("\xE0\xE1\xE2\xE3" "\x31\x32\x33\x34", 8);
    // Bottom-up turns the order of block rows around within a level and reverses the index bytes
    // inside each block. The endpoints are never moved.
    const Image image = load(test::ddsHeader(dxt("DXT1", 4, 8, 4)) + top + bottom + mip1 + mip2 + mip3, true);
    ASSERT_TRUE(image.valid);
    const std::string expected = std::string("\xB0\xB1\xB2\xB3" "\x08\x07\x06\x05", 8) +
                                 std::string("\xA0\xA1\xA2\xA3" "\x04\x03\x02\x01", 8) +
                                 std::string("\xC0\xC1\xC2\xC3" "\x14\x13\x12\x11", 8) +
                                 std::string("\xD0\xD1\xD2\xD3" "\x22\x21\x23\x24", 8) +  // 1x2
                                 mip3;                                                    // 1x1
    EXPECT_EQ(std::string(image.data.begin(), image.data.end()), expected);
}

// The colour half is shared by the DXT3 and DXT5 checks; flipping reverses its four index bytes
// and keeps its endpoints.
TEST(DdsReaderTest, BottomUpReversesAlphaRowsOfDxt3AndDxt5) {
    const std::string colour("\x00\xF8\x1F\x00" "\x01\x02\x03\x04", 8);
    const std::string flippedColour("\x00\xF8\x1F\x00" "\x04\x03\x02\x01", 8);
    // DXT3: four 16-bit rows of 4-bit alpha values.
    const std::string dxt3Alpha("\x11\x12\x21\x22\x31\x32\x41\x42", 8);
    // A DXT3 block is its eight alpha bytes followed by a DXT1-style colour block. Flipping moves
    // the alpha rows as two-byte pairs, so bytes stay together within each row.
    const Image dxt3 = load(test::ddsHeader(dxt("DXT3", 4, 4)) + dxt3Alpha + colour, true);
    ASSERT_TRUE(dxt3.valid);
    EXPECT_EQ(std::string(dxt3.data.begin(), dxt3.data.end()),
              std::string("\x41\x42\x31\x32\x21\x22\x11\x12", 8) + flippedColour);

    // DXT5: two endpoints, then 16 three-bit indices packed little-endian, 12 bits per row.
    const auto packRows = [](uint64_t r0, uint64_t r1, uint64_t r2, uint64_t r3) {
        // The first row takes the low 12 bits. Rows 0x123..0xABC become 48 bits written out
        // little-endian, six bytes after the two alpha endpoints.
        const uint64_t bits = r0 | r1 << 12 | r2 << 24 | r3 << 36;
        std::string bytes("\xFF\x00", 2);
        for (int i = 0; i < 6; ++i) bytes += static_cast<char>(bits >> (8 * i));
        return bytes;
    };
    const Image dxt5 = load(test::ddsHeader(dxt("DXT5", 4, 4)) + packRows(0x123, 0x456, 0x789, 0xABC) + colour, true);
    ASSERT_TRUE(dxt5.valid);
    // Reversing the row arguments gives the expected layout, since the rows of three-bit indices
    // straddle byte boundaries and cannot be moved byte by byte.
    EXPECT_EQ(std::string(dxt5.data.begin(), dxt5.data.end()), packRows(0xABC, 0x789, 0x456, 0x123) + flippedColour);
}

TEST(DdsReaderTest, AbsurdHeaderSizesAreCorruptFilesNotAllocations) {
    struct Case {
        const char* label;
        DdsLayout layout;
    };
    // A mip count of 2^32-1, far beyond the three levels a 4x4 image has.
    DdsLayout hugeChain = dxt("DXT1", 4, 4, 0xFFFFFFFF);
    const Case cases[] = {
        {"2^31-1 square RGBA", rgb(32, 0xFF, 0xFF0000, 0xFF000000, 0x7FFFFFFF, 0x7FFFFFFF)},
        // 2^31 x 2^31 x 4 bytes is exactly 2^64: wraps to 0 in unchecked 64-bit arithmetic.
        {"2^31 square RGBA", rgb(32, 0xFF, 0xFF0000, 0xFF000000, 0x80000000, 0x80000000)},
        {"largest DXT5", dxt("DXT5", 0xFFFFFFFF, 0xFFFFFFFF)},
        {"largest DXT1 chain", dxt("DXT1", 0xFFFFFFFF, 0xFFFFFFFF, 32)},
        {"mip count 2^32-1", hugeChain},
        {"mip count 33", dxt("DXT1", 4, 4, 33)},
        {"zero width", dxt("DXT1", 0, 4)},
        {"zero height", rgb(24, 0xFF, 0xFF0000, 0, 4, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        // Plenty of bytes for a small image, none for what the header claims.
        const Image image = load(test::ddsHeader(c.layout) + test::patternBytes(4096));
        EXPECT_FALSE(image.valid);
        EXPECT_TRUE(image.data.empty());
        EXPECT_EQ(log.text(), "Error loading 't.dds': Corrupt dds image file.\n");
    }
}

TEST(DdsReaderTest, UnsupportedPixelFormatsAreNamed) {
    struct Case {
        DdsLayout layout;
        const char* message;
    };
    // Replacing the flags removes DDPF_RGB, so the masks are no longer read as RGB; the message
    // below is the generic one.
    DdsLayout luminance = rgb(8, 0xFF, 0, 0);
    luminance.pixelFlags = test::DDPF_LUMINANCE;
    // Recognised but unsupported mask combinations are named in the message; the others, including
    // 24-bit with an alpha mask, get the fixed "(Unknow format)" text. Among four-character codes,
    // only DXT1, DXT3 and DXT5 load.
    const Case cases[] = {
        {rgb(32, 0x3FF00000, 0x3FF, 0xC0000000), "'a.dds' has unsupported pixel format DDS_A2R10G10B10\n"},
        {rgb(16, 0x7C00, 0x1F, 0x8000), "'a.dds' has unsupported pixel format DDS_A1R5G5B5\n"},
        {rgb(16, 0x0F00, 0x0F, 0xF000), "'a.dds' has unsupported pixel format DDS_A4R4G4B4\n"},
        {rgb(32, 0xFF0000, 0xFF, 0), "'a.dds' has unsupported pixel format DDS_X8R8G8B8\n"},
        {rgb(16, 0xF800, 0x1F, 0), "'a.dds' has unsupported pixel format DDS_R5G6B5\n"},
        {rgb(24, 0xFF0000, 0xFF, 0xFF), "'a.dds' has unsupported pixel format (Unknow format)\n"},
        {rgb(8, 0xE0, 0x03, 0), "'a.dds' has unsupported pixel format (Unknow format)\n"},
        {luminance, "'a.dds' has unsupported pixel format (Unknow format)\n"},
        {dxt("DXT2", 4, 4), "'a.dds' has an invalid dxt format, only DXT1, DXT3 and DXT5 are support.\n"},
        {dxt("ATI2", 4, 4), "'a.dds' has an invalid dxt format, only DXT1, DXT3 and DXT5 are support.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log;
        // Nothing is loaded here, so 256 pattern bytes only have to follow the header.
        EXPECT_FALSE(load(test::ddsHeader(c.layout) + test::patternBytes(256), false, "a.dds").valid);
        EXPECT_EQ(log.text(), c.message);
    }
}

TEST(DdsReaderTest, BadMagicOrShortHeaderIsNotADdsFile) {
    DdsLayout png = dxt("DXT1", 4, 4);
    png.magic = "\x89PNG";
    LogCapture log;
    EXPECT_FALSE(load(test::ddsHeader(png) + test::patternBytes(8), false, "x.dds").valid);
    // The message quotes the file's first four bytes as they are.
    EXPECT_EQ(log.text(), "'x.dds' is an invalid DDS file. Header code: '\x89PNG'\n");

    log.take();
    // 127 bytes, one short of the 128-byte header, so it fails even with a correct magic.
    const std::string shortHeader = test::ddsHeader(dxt("DXT1", 4, 4)).substr(0, 127);
    EXPECT_FALSE(load(shortHeader, false, "x.dds").valid);
    EXPECT_EQ(log.text(), "'x.dds' is an invalid DDS file. Header code: 'DDS '\n");

    log.take();
    EXPECT_FALSE(load("DD", false, "x.DDS").valid);  // the extension is compared case-insensitively
    // A two-byte file has only two bytes to quote.
    EXPECT_EQ(log.text(), "'x.DDS' is an invalid DDS file. Header code: 'DD'\n");
}

} // namespace
} // namespace talven
