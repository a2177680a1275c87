// Density maps: the parallelogram rasteriser against hand-counted pixels, edits with channel masks,
// region counts with clamped repeats, bit packing across bytes, save/load round trips, and saves
// that fail halfway without harming the previous file.
#include "vegetation/DensityMap.h"

#include "file/File.h"
#include "resource/Image.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace talven {
namespace {

// A temporary folder the file system reads from, as the engine reads game data.
struct DataFolder {
    DataFolder() { FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10)); }
    ~DataFolder() { FileSystem::instance().clear(); }
    test::TempDir dir;
};

struct Span {
    int row, first, last;
};

std::vector<Span> spans(const ParallelogramRaster& raster) {
    std::vector<Span> out;
    int first, last;
    for (int i = 0; i < raster.frame().rows; ++i)
        if (raster.span(i, first, last)) out.push_back({raster.frame().row0 + i, first, last});
    return out;
}

TEST(ParallelogramRasterTest, AxisAlignedSquareAndDiamondCoverTheHandCountedPixels) {
    // Origin (10, 10), edges (4, 0) and (0, 4): columns and rows 10 ... 14.
    const ParallelogramRaster square(10, 10, 4, 0, 0, 4, 64);
    const std::vector<Span> squareSpans = spans(square);
    ASSERT_EQ(squareSpans.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(squareSpans[size_t(i)].row, 10 + i);
        EXPECT_EQ(squareSpans[size_t(i)].first, 10);
        EXPECT_EQ(squareSpans[size_t(i)].last, 14);
    }
    EXPECT_EQ(square.pixelCount(), 25);
    // The same square given with its edges in the other order and from the opposite corner.
    EXPECT_EQ(ParallelogramRaster(14, 14, -4, 0, 0, -4, 64).pixelCount(), 25);

    // Origin (10, 10), edges (4, 4) and (-4, 4): a diamond over rows 10 ... 18.
    const ParallelogramRaster diamond(10, 10, 4, 4, -4, 4, 64);
    const int expected[9][2] = {{10, 10}, {9, 11}, {8, 12}, {7, 13}, {6, 14}, {7, 13}, {8, 12}, {9, 11}, {10, 10}};
    const std::vector<Span> diamondSpans = spans(diamond);
    ASSERT_EQ(diamondSpans.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(diamondSpans[size_t(i)].row, 10 + i);
        EXPECT_EQ(diamondSpans[size_t(i)].first, expected[i][0]);
        EXPECT_EQ(diamondSpans[size_t(i)].last, expected[i][1]);
    }
    EXPECT_EQ(diamond.pixelCount(), 1 + 3 + 5 + 7 + 9 + 7 + 5 + 3 + 1);
}

TEST(ParallelogramRasterTest, DegenerateOrInvalidShapesCoverNothingAndOutsidePartsAreClipped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float x, z, dx1, dz1, dx2, dz2;
    };
    const Case empty[] = {
        {"zero first edge", 10, 10, 0, 0, 0, 4},
        {"zero second edge", 10, 10, 4, 0, 0, 0},
        {"both edges along a row", 10, 10, 4, 0, 3, 0},
        {"NaN origin", nan, 10, 4, 0, 0, 4},
        {"infinite edge", 10, 10, inf, 0, 0, 4},
        {"wholly left of the map, squeezed flat", -50, 10, 4, 0, 0, 4},
    };
    for (const Case& c : empty) {
        SCOPED_TRACE(c.what);
        const ParallelogramRaster raster(c.x, c.z, c.dx1, c.dz1, c.dx2, c.dz2, 64);
        EXPECT_TRUE(raster.empty() || raster.pixelCount() == 0);
    }
    // Enormous shapes are clipped to the map: never a pixel outside it.
    const ParallelogramRaster huge(-1e30f, -1e30f, 3e30f, 0, 0, 3e30f, 64);
    EXPECT_EQ(huge.pixelCount(), 64 * 64);
    int first, last;
    for (int i = 0; i < huge.frame().rows; ++i) {
        ASSERT_TRUE(huge.span(i, first, last));
        EXPECT_GE(first, 0);
        EXPECT_LE(last, 63);
    }
}

TEST(DensityMapTest, BitsOfThreeAndFiveChannelsStraddleBytesWithoutDisturbingNeighbours) {
    for (uint32_t channels : {3u, 5u}) {
        SCOPED_TRACE(channels);
        DensityMap map;
        map.create(8, channels);
        EXPECT_EQ(map.bits().size(), (64 * channels + 7) / 8);
        // Pixel 2 of row 0 with 3 channels spans bits 6-8: bytes 0 and 1. Write every pixel a
        // distinct pattern, then read them all back.
        for (uint32_t v = 0; v < 8; ++v)
            for (uint32_t u = 0; u < 8; ++u) map.writeBits(u, v, 0, channels, (u * 3 + v * 5 + 1) % (1u << channels));
        for (uint32_t v = 0; v < 8; ++v)
            for (uint32_t u = 0; u < 8; ++u)
                ASSERT_EQ(map.readBits(u, v, 0, channels), (u * 3 + v * 5 + 1) % (1u << channels)) << u << "," << v;
        // The packed layout: bit (v * 8 + u) * channels + c, least significant first.
        const uint32_t value = map.readBits(2, 0, 0, channels);
        for (uint32_t c = 0; c < channels; ++c) {
            const size_t b = size_t(2) * channels + c;
            EXPECT_EQ((map.bits()[b / 8] >> (b % 8)) & 1, (value >> c) & 1) << c;
        }
    }
}

TEST(DensityMapTest, SetAndCountWithOneChannelOrAllChannels) {
    DensityMap map;
    map.create(64, 3);
    const ParallelogramRaster square(10, 10, 4, 0, 0, 4, 64);
    // Setting channel 1 on a clear map: no pixel was set before.
    EXPECT_EQ(map.setParallelogram(square, 1, true), 0);
    EXPECT_EQ(map.countParallelogram(square, 1), 25);
    EXPECT_EQ(map.countParallelogram(square, 0), 0);
    EXPECT_EQ(map.countParallelogram(square, 2), 0);
    // Setting it again counts the pixels that were already set.
    EXPECT_EQ(map.setParallelogram(square, 1, true), 25);
    // Channel -1 counts changed bits: channels 0 and 2 of 25 pixels.
    EXPECT_EQ(map.setParallelogram(square, -1, true), 50);
    EXPECT_EQ(map.setParallelogram(square, -1, true), 0);
    // Clearing all channels changes all 75 bits; nothing outside the square was touched.
    const ParallelogramRaster wider(8, 8, 8, 0, 0, 8, 64);
    EXPECT_EQ(map.countParallelogram(wider, 2), 25);
    EXPECT_EQ(map.setParallelogram(square, -1, false), 75);
    for (uint8_t byte : map.bits()) ASSERT_EQ(byte, 0);
    // Channels outside the map do nothing.
    EXPECT_EQ(map.setParallelogram(square, 3, true), 0);
    EXPECT_EQ(map.setParallelogram(square, -2, true), 0);
    EXPECT_EQ(map.countParallelogram(square, 7), 0);
    for (uint8_t byte : map.bits()) ASSERT_EQ(byte, 0);
}

TEST(DensityMapTest, MaskedEditsFollowTheMaskScaledToTheTargetsWidth) {
    DensityMap target, mask;
    target.create(64, 2);
    mask.create(32, 1);  // half as wide: mask pixel (u / 2, v / 2)
    // The mask's left half (columns 0 ... 15, i.e. target columns 0 ... 31).
    for (uint32_t v = 0; v < 32; ++v)
        for (uint32_t u = 0; u < 16; ++u) mask.setBit(u, v, 0, true);
    const ParallelogramRaster band(28, 0, 8, 0, 0, 3, 64);  // columns 28 ... 36, rows 0 ... 3
    EXPECT_EQ(target.setMaskedParallelogram(band, 1, mask, 0, true), 4 * 4);  // columns 28 ... 31
    EXPECT_EQ(target.countRegion(0, 0, 64, 64, 1), 16);
    EXPECT_EQ(target.countRegion(28, 0, 4, 4, 1), 16);
    // A mask channel the mask lacks, or a target channel -1, changes nothing.
    EXPECT_EQ(target.setMaskedParallelogram(band, 0, mask, 1, true), 0);
    EXPECT_EQ(target.setMaskedParallelogram(band, -1, mask, 0, true), 0);
}

TEST(DensityMapTest, RegionsCountClampedRepeatsArithmetically) {
    DensityMap map;
    map.create(16, 1);
    map.setBit(0, 0, 0, true);    // the corner pixel
    map.setBit(5, 15, 0, true);   // on the top row
    map.setBit(7, 7, 0, true);    // inside
    struct Case {
        const char* what;
        int64_t u0, v0, columns, rows, expected;
    };
    const Case cases[] = {
        {"the whole map", 0, 0, 16, 16, 3},
        {"no columns", 0, 0, 0, 16, 0},
        {"negative rows", 0, 0, 16, -5, 0},
        // Columns -3 ... 0 of row 0 all read pixel (0, 0): four times.
        {"left of the corner", -3, 0, 4, 1, 4},
        // Rows -2 ... 0 and columns -2 ... 0: the corner nine times.
        {"below and left of the corner", -2, -2, 3, 3, 9},
        // Rows 15 ... 19 of column 5 read the top row five times.
        {"above the top row", 5, 15, 1, 5, 5},
        // A region a million pixels wide past the right edge counts column 15 only: none set.
        {"far right", 100, 0, 1000000, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(map.countRegion(c.u0, c.v0, c.columns, c.rows, 0), c.expected);
    }
    // A trillion repeats of the corner come back at once and at least as large as a script's
    // integer can hold (they saturate there), not after a loop over each repeat.
    EXPECT_GE(map.countRegion(-1000000000000, 0, 1000000000001, 1, 0), int64_t(INT32_MAX));
    EXPECT_EQ(map.countRegion(0, 0, 16, 16, 1), 0);  // no such channel
}

TEST(DensityMapTest, SavedMapsLoadBackBitForBitWithRowZeroAtTheImagesBottom) {
    DataFolder data;
    for (uint32_t channels : {1u, 3u, 8u}) {
        SCOPED_TRACE(channels);
        DensityMap map;
        map.create(32, channels);
        for (uint32_t v = 0; v < 32; ++v)
            for (uint32_t u = 0; u < 32; ++u) map.writeBits(u, v, 0, channels, (u * 7 + v * 13) & ((1u << channels) - 1));
        const std::string name = "density" + std::to_string(channels) + ".png";
        ASSERT_TRUE(map.save(data.dir / name));
        DensityMap back;
        ASSERT_TRUE(back.load(name, channels));
        EXPECT_EQ(back.width(), 32u);
        EXPECT_EQ(back.bits(), map.bits());
        // The file's bottom row is map row 0: read top-down, the last row holds row 0's values.
        const Image image = loadImage(name, false);
        ASSERT_TRUE(image.valid);
        for (uint32_t u = 0; u < 32; ++u)
            EXPECT_EQ(image.data[size_t(31) * 32 * image.channels + u * image.channels], map.readBits(u, 0, 0, channels));
    }
    // 512 x 512 with 1 and 3 channels.
    DensityMap big;
    big.create(512, 1);
    EXPECT_EQ(big.bits().size(), 32768u);
    big.create(512, 3);
    EXPECT_EQ(big.bits().size(), 98304u);
}

TEST(DensityMapTest, SavingReplacesThePreviousFileWholeOrNotAtAll) {
    DataFolder data;
    // Eight channels of noise, so the image cannot pack small.
    DensityMap map;
    map.create(128, 8);
    uint32_t state = 77;
    for (uint32_t v = 0; v < 128; ++v)
        for (uint32_t u = 0; u < 128; ++u) {
            state = state * 1664525u + 1013904223u;
            map.writeBits(u, v, 0, 8, state >> 24);
        }
    const std::string path = data.dir / "density.png";
    test::writeFile(path, "the previous map");
    // The disk fills up (or the game is killed) 1 KiB into the new file.
    const std::optional<bool> halfway = test::runWithFileSizeLimit(1024, [&] { return map.save(path); });
    ASSERT_TRUE(halfway.has_value()) << "the writer crashed";
    EXPECT_FALSE(*halfway);
    EXPECT_EQ(test::readFile(path), "the previous map");
    EXPECT_EQ(test::folderNames(data.dir.path()), std::vector<std::string>{"density.png"});

    ASSERT_TRUE(map.save(path));
    EXPECT_EQ(test::folderNames(data.dir.path()), std::vector<std::string>{"density.png"});
    DensityMap back;
    ASSERT_TRUE(back.load("density.png", 8));
    EXPECT_EQ(back.bits(), map.bits());
}

TEST(DensityMapTest, UnusableImagesLeaveTheMapEmpty) {
    DataFolder data;
    const std::vector<uint8_t> pixels(16 * 8, 1);
    ASSERT_TRUE(saveImage(data.dir / "wide.png", 16, 8, 1, IMAGE_LUMINANCE, pixels.data()));
    test::LogCapture log;
    DensityMap map;
    EXPECT_FALSE(map.load("wide.png", 1));
    EXPECT_FALSE(map.hasData());
    EXPECT_NE(log.text().find("must be square"), std::string::npos) << log.text();
    EXPECT_FALSE(map.load("missing.png", 1));
    EXPECT_FALSE(map.hasData());
    EXPECT_EQ(map.countRegion(0, 0, 4, 4, 0), 0);
}

} // namespace
} // namespace talven
