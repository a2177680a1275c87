// The bilinear scaler: pixel centres of source and destination sit at the same fractions of the
// image, so enlarging spreads the edge pixels half a source pixel inwards and shrinking averages
// the pixels around each destination centre.
#include "resource/Image.h"

#include <gtest/gtest.h>

#include <vector>

namespace talven {
namespace {

Image makeImage(uint32_t width, uint32_t height, uint32_t channels, std::vector<uint8_t> bytes) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.imageFormat = channels == 1 ? IMAGE_LUMINANCE : channels == 3 ? IMAGE_RGB : IMAGE_RGBA;
    image.data = std::move(bytes);
    image.valid = true;
    return image;
}

TEST(ImageScaleTest, SamplesAtAlignedPixelCentres) {
    struct Case {
        const char* what;
        Image source;
        uint32_t width, height;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        // Destination centres at source positions -0.25 (clamped), 0.25, 0.75 and 1.25 (clamped).
        {"doubling a row", makeImage(2, 1, 1, {0, 255}), 4, 1, {0, 64, 191, 255}},
        // Centres at 0.5 and 2.5: the means of the two pixels under each.
        {"halving a row", makeImage(4, 1, 1, {0, 100, 200, 255}), 2, 1, {50, 228}},
        {"a column like a row", makeImage(1, 2, 1, {0, 255}), 1, 4, {0, 64, 191, 255}},
        {"same size is a copy", makeImage(3, 2, 1, {1, 2, 3, 4, 5, 6}), 3, 2, {1, 2, 3, 4, 5, 6}},
        {"2x2 to one pixel is the mean", makeImage(2, 2, 1, {0, 40, 80, 120}), 1, 1, {60}},
        // The first row keeps its top-left pixel: rows stay in the source's order.
        {"channels scale independently", makeImage(2, 1, 3, {0, 255, 10, 255, 0, 10}), 4, 1,
         {0, 255, 10, 64, 191, 10, 191, 64, 10, 255, 0, 10}},
        {"rows keep their order", makeImage(1, 2, 1, {200, 0}), 1, 3, {200, 100, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image out = scaleImageBilinear(c.source, c.width, c.height);
        ASSERT_TRUE(out.valid);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.channels, c.source.channels);
        EXPECT_EQ(out.imageFormat, c.source.imageFormat);
        EXPECT_EQ(out.data, c.expected);
    }
}

TEST(ImageScaleTest, ConstantImagesStayConstantAtAnySize) {
    const Image source = makeImage(5, 3, 4, std::vector<uint8_t>(5 * 3 * 4, 0));
    Image grey = source;
    for (size_t i = 0; i < grey.data.size(); i += 4) grey.data[i] = 17, grey.data[i + 1] = 255, grey.data[i + 3] = 128;
    for (auto [w, h] : {std::pair{1u, 1u}, {7u, 2u}, {64u, 33u}, {2u, 9u}}) {
        const Image out = scaleImageBilinear(grey, w, h);
        ASSERT_TRUE(out.valid);
        ASSERT_EQ(out.data.size(), size_t(w) * h * 4);
        for (size_t i = 0; i < out.data.size(); i += 4) {
            ASSERT_EQ(out.data[i], 17) << w << "x" << h << " at " << i;
            ASSERT_EQ(out.data[i + 1], 255);
            ASSERT_EQ(out.data[i + 2], 0);
            ASSERT_EQ(out.data[i + 3], 128);
        }
    }
}

TEST(ImageScaleTest, RefusesWhatItCannotScale) {
    Image sixteenBit = makeImage(2, 2, 1, std::vector<uint8_t>(8, 0));
    sixteenBit.componentType = IMAGE_UNSIGNED_SHORT;
    Image compressed = makeImage(4, 4, 3, std::vector<uint8_t>(8, 0));
    compressed.imageFormat = IMAGE_DXT1;
    Image truncated = makeImage(4, 4, 1, std::vector<uint8_t>(15, 0));
    Image invalid;
    const Image fine = makeImage(2, 2, 1, {1, 2, 3, 4});
    EXPECT_FALSE(scaleImageBilinear(sixteenBit, 4, 4).valid);
    EXPECT_FALSE(scaleImageBilinear(compressed, 8, 8).valid);
    EXPECT_FALSE(scaleImageBilinear(truncated, 2, 2).valid);
    EXPECT_FALSE(scaleImageBilinear(invalid, 2, 2).valid);
    EXPECT_FALSE(scaleImageBilinear(fine, 0, 2).valid);
    EXPECT_FALSE(scaleImageBilinear(fine, 2, 0).valid);
}

} // namespace
} // namespace talven
