// Heightmap rules, weight normalisation, the per-patch layer choice, detail colour averages and
// the bilinear height lookup, on images made in memory.
#include "terrain/TerrainMaps.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace talven {
namespace {

using test::LogCapture;

Image greyImage(uint32_t width, uint32_t height, uint32_t channels = 1, bool sixteenBit = false) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.imageFormat = channels == 1 ? IMAGE_LUMINANCE : channels == 3 ? IMAGE_RGB : IMAGE_RGBA;
    image.componentType = sixteenBit ? IMAGE_UNSIGNED_SHORT : IMAGE_UNSIGNED_BYTE;
    image.data.assign(size_t(width) * height * channels * (sixteenBit ? 2 : 1), 0);
    image.valid = true;
    return image;
}

void put16(Image& image, uint32_t c, uint32_t r, uint16_t value) {
    std::memcpy(&image.data[(size_t(r) * image.width + c) * image.channels * 2], &value, 2);
}

TEST(TerrainHeightmapTest, PowerOfTwoSidesGainARepeatedRowAndColumn) {
    // A 512 x 512 16-bit map with a distinct value per sample.
    Image image = greyImage(512, 512, 1, true);
    for (uint32_t r = 0; r < 512; ++r)
        for (uint32_t c = 0; c < 512; ++c) put16(image, c, r, uint16_t((r * 131 + c * 7) % 65536));
    std::vector<uint16_t> heights;
    uint32_t size = 0;
    ASSERT_TRUE(heightsFromImage(image, "h.png", heights, size));
    ASSERT_EQ(size, 513u);
    ASSERT_EQ(heights.size(), 513u * 513u);
    const auto at = [&](uint32_t c, uint32_t r) { return heights[size_t(r) * 513 + c]; };
    // File row 0 is heightmap row 0.
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(5, 3), 3 * 131 + 5 * 7);
    for (uint32_t i = 0; i < 512; ++i) {
        ASSERT_EQ(at(i, 512), at(i, 511)) << "last row, column " << i;
        ASSERT_EQ(at(512, i), at(511, i)) << "last column, row " << i;
    }
    EXPECT_EQ(at(512, 512), (at(512, 511) + at(511, 512)) >> 1);

    // 513 x 513 is used as it is.
    Image exact = greyImage(513, 513, 1, true);
    put16(exact, 512, 512, 4321);
    put16(exact, 512, 0, 1234);
    ASSERT_TRUE(heightsFromImage(exact, "e.png", heights, size));
    EXPECT_EQ(size, 513u);
    EXPECT_EQ(heights[512], 1234);
    EXPECT_EQ(heights[513u * 513u - 1], 4321);
}

TEST(TerrainHeightmapTest, OtherShapesAreRefusedWithTheirMessages) {
    struct Case {
        Image image;
        const char* message;
    };
    Image compressed = greyImage(512, 512, 3);
    compressed.imageFormat = IMAGE_DXT1;
    const Case cases[] = {
        {greyImage(500, 500), "load heightmap 'maps/h.png': width must either be n^2 or n^2+1\n"},
        {greyImage(512, 256), "load heightmap 'maps/h.png': height must equal width\n"},
        {greyImage(0, 0), "load heightmap 'maps/h.png': width must either be n^2 or n^2+1\n"},
        {compressed, "load heightmap 'maps/h.png': block-compressed images can not be heightmaps\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::vector<uint16_t> heights = {7};
        uint32_t size = 99;
        EXPECT_FALSE(heightsFromImage(c.image, "maps/h.png", heights, size));
        EXPECT_EQ(log.text(), c.message);
        EXPECT_EQ(size, 99u);  // untouched
        EXPECT_EQ(heights.size(), 1u);
    }
}

TEST(TerrainHeightmapTest, SampleFormats) {
    std::vector<uint16_t> heights;
    uint32_t size = 0;
    // 8-bit grey keeps the byte: 255 with heightScale 6553.6 is about 25.5 units high.
    Image grey = greyImage(3, 3);
    grey.data.assign(9, 255);
    ASSERT_TRUE(heightsFromImage(grey, "g.png", heights, size));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(heights[4], 255);
    EXPECT_NEAR(bilinearHeight(heights.data(), size, 6553.6f / 65535.0f, 1.5f, 0.5f), 25.5f, 0.01f);

    // Several channels: first byte high, second low.
    Image rgb = greyImage(2, 2, 3);
    for (size_t i = 0; i < rgb.data.size(); i += 3) rgb.data[i] = 0x12, rgb.data[i + 1] = 0x34, rgb.data[i + 2] = 0xFF;
    ASSERT_TRUE(heightsFromImage(rgb, "c.png", heights, size));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(heights[0], 0x1234);

    // 16-bit with several channels: the first channel.
    Image wide = greyImage(2, 2, 4, true);
    put16(wide, 1, 1, 54321);
    ASSERT_TRUE(heightsFromImage(wide, "w.png", heights, size));
    EXPECT_EQ(heights[1 * 3 + 1], 54321);

    // Fewer bytes than the size claims is refused, not read past.
    LogCapture log;
    Image shortImage = greyImage(4, 4);
    shortImage.data.resize(10);
    EXPECT_FALSE(heightsFromImage(shortImage, "s.png", heights, size));
    EXPECT_NE(log.text().find("load heightmap 's.png': "), std::string::npos);
}

TEST(TerrainHeightmapTest, BilinearHeightBetweenAndAroundTheSamples) {
    // 3 x 3 samples: row 0 = 0 10 20, row 1 = 30 40 50, row 2 = 60 70 80; heightUnit 0.5.
    const uint16_t h[9] = {0, 10, 20, 30, 40, 50, 60, 70, 80};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float px, pz, expected;
    };
    const Case cases[] = {
        {0, 0, 0},          {1, 0, 5},          {0.5f, 0, 2.5f},    {0, 0.5f, 7.5f},   {0.5f, 0.5f, 10},
        {1.25f, 1.75f, 32.5f},  // between samples of the lower right quad
        {2, 2, 40},         {3, 1, 25},         {3, 3, 40},         // at px = size: the last column
        {2.5f, 0, 10},                                              // beyond the last column: flat
        {3.01f, 1, 0},      {-0.01f, 1, 0},     {1, -0.01f, 0},     {1, 3.01f, 0},
        {nan, 1, 0},        {1, nan, 0},        {-nan, -nan, 0},
        {std::numeric_limits<float>::infinity(), 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(bilinearHeight(h, 3, 0.5f, c.px, c.pz), c.expected) << c.px << ", " << c.pz;
    // A failed heightmap has no samples.
    EXPECT_EQ(bilinearHeight(nullptr, 0, 0.5f, 0, 0), 0.0f);
    EXPECT_EQ(bilinearHeight(h, 0, 0.5f, 0, 0), 0.0f);
}

TEST(TerrainWeightsTest, NormalisationMakesEveryPixelSumToAbout255) {
    std::vector<uint8_t> a = {0, 100, 255, 10, 1}, b = {0, 100, 255, 0, 0}, c = {0, 0, 255, 30, 0};
    normaliseWeights({a.data(), b.data(), c.data()}, a.size());
    // The factor is a single-precision 1 / (sum / 255): a lone 1 scales to 254.99998, kept as 254.
    EXPECT_EQ(a, (std::vector<uint8_t>{255, 127, 85, 63, 254}));
    EXPECT_EQ(b, (std::vector<uint8_t>{0, 127, 85, 0, 0}));
    EXPECT_EQ(c, (std::vector<uint8_t>{0, 0, 85, 191, 0}));
    std::vector<uint8_t> only = {0, 3};
    normaliseWeights({only.data()}, only.size());
    EXPECT_EQ(only, (std::vector<uint8_t>{255, 255}));
    normaliseWeights({}, 5);  // no layer, nothing to do
}

TEST(TerrainWeightsTest, PatchesTakeTheirStrongestLayersFirst) {
    // Six 4 x 2 maps; the patch is the right half (x 2..3). Sums there: layer 0: 1, layer 1: 400,
    // layer 2: 100, layer 3: 400, layer 4: 50, layer 5: 20; layer 0 is strongest on the left.
    std::vector<Image> maps(6, greyImage(4, 2));
    const int right[6] = {1, 100, 25, 100, 0, 5};
    for (int l = 0; l < 6; ++l) {
        for (uint32_t y = 0; y < 2; ++y) {
            maps[l].data[y * 4 + 0] = l == 0 ? 255 : 0;
            maps[l].data[y * 4 + 2] = uint8_t(right[l]);
            maps[l].data[y * 4 + 3] = uint8_t(l == 4 ? 25 : right[l]);
        }
    }
    maps[0].data[2] = 1;  // layer 0 sums to exactly 1 on the right: not enough
    maps[0].data[3] = maps[0].data[6] = maps[0].data[7] = 0;
    std::vector<const Image*> pointers;
    for (const Image& m : maps) pointers.push_back(&m);
    int out[4] = {-1, -1, -1, -1};
    ASSERT_EQ(selectPatchLayers(pointers, 2, 0, 2, 2, out), 4);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 3, 2, 4}));  // equal sums: lower index first

    // The left half: layer 0 alone.
    ASSERT_EQ(selectPatchLayers(pointers, 0, 0, 1, 2, out), 1);
    EXPECT_EQ(out[0], 0);

    // Nothing above 1 anywhere: the first layer alone.
    std::vector<Image> empty(3, greyImage(4, 2));
    empty[2].data[0] = 1;
    const std::vector<const Image*> emptyPointers = {&empty[0], &empty[1], &empty[2]};
    ASSERT_EQ(selectPatchLayers(emptyPointers, 0, 0, 4, 2, out), 1);
    EXPECT_EQ(out[0], 0);
}

TEST(TerrainWeightsTest, DetailColourAveragesStayInsideTheImage) {
    uint8_t rgb[3];
    // Three pixels of RGB: the last is left out; red (128 + 0) / 2 = 64, then (64 + 200) / 2 = 132.
    Image colour = greyImage(3, 1, 3);
    colour.data = {0, 255, 100, 200, 255, 100, 9, 9, 9};
    averageDetailColour(colour, rgb);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{132, 223, 107}));

    // One channel counts as grey; the buffer holds exactly width * height bytes.
    Image grey = greyImage(2, 1);
    grey.data = {64, 0};
    averageDetailColour(grey, rgb);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{96, 96, 96}));

    // Blue-first pixels are read as colours, not as bytes.
    Image bgr = greyImage(2, 1, 3);
    bgr.imageFormat = IMAGE_BGR;
    bgr.data = {255, 0, 0, 1, 1, 1};
    averageDetailColour(bgr, rgb);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{64, 64, 191}));

    // Compressed: each block's two end colours; pure red and pure green average to (127, 127, 0).
    Image dxt = greyImage(8, 4, 3);
    dxt.imageFormat = IMAGE_DXT1;
    dxt.data.assign(16, 0);
    const uint16_t red = 0xF800, green = 0x07E0;
    std::memcpy(&dxt.data[0], &red, 2);
    std::memcpy(&dxt.data[2], &green, 2);
    averageDetailColour(dxt, rgb);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{(128 + 127) / 2, (128 + 127) / 2, 64}));
    dxt.data.resize(3);  // truncated: no block is read
    averageDetailColour(dxt, rgb);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{128, 128, 128}));
}

} // namespace
} // namespace talven
