#include "base/Console.h"
#include "device/IRenderDevice.h"
#include "render/OverlayText.h"

#include "support/OffscreenDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace talven {
namespace {

constexpr int kStride = OverlayText::kFloatsPerVertex;

// Vertex i of the batch: x, y, z, r, g, b, a, u, v.
const float* vertex(const OverlayText& text, uint32_t i) { return text.vertices() + size_t(i) * kStride; }

TEST(OverlayTextBatch, LinesStepDownAndEmptyLinesDrawNothing) {
    auto text = createEmbeddedOverlayText(nullptr);
    text->drawText(0.1f, 0.5f, 0.05f, false, "ab\n\ncd");
    ASSERT_EQ(text->vertexCount(), 4u * 6u);
    const float size = 0.05f * 480.0f;
    // First vertex of each glyph is its top-left corner: top = bottom + size.
    EXPECT_FLOAT_EQ(vertex(*text, 0)[0], 0.1f * 640.0f);
    EXPECT_FLOAT_EQ(vertex(*text, 0)[1], 0.5f * 480.0f + size);
    EXPECT_NEAR(vertex(*text, 12)[1], (0.5f - 0.05f * 2 * 1.1f) * 480.0f + size, 1e-3f);
    EXPECT_FLOAT_EQ(vertex(*text, 12)[0], 0.1f * 640.0f);
}

TEST(OverlayTextBatch, GlyphCornersCarryColourAndCellCoordinates) {
    auto text = createEmbeddedOverlayText(nullptr);
    text->setColor(0.25f, 0.5f, 0.75f, 1.0f);
    text->drawLine(0.0f, 0.0f, 0.1f, "A", false, 0);
    ASSERT_EQ(text->vertexCount(), 6u);
    // 'A' is glyph 33: column 1, row 2 of a 16x8 grid.
    const float u0 = 1.0f / 16.0f, u1 = 2.0f / 16.0f, v0 = 2.0f / 8.0f, v1 = 3.0f / 8.0f;
    const float expected[6][4] = {{0, 48, u0, v0},  {0, 0, u0, v1},  {48, 0, u1, v1},
                                  {48, 0, u1, v1}, {48, 48, u1, v0}, {0, 48, u0, v0}};
    for (uint32_t i = 0; i < 6; ++i) {
        const float* v = vertex(*text, i);
        EXPECT_FLOAT_EQ(v[0], expected[i][0]) << i;
        EXPECT_FLOAT_EQ(v[1], expected[i][1]) << i;
        EXPECT_FLOAT_EQ(v[2], 0.0f);
        EXPECT_FLOAT_EQ(v[3], 0.25f);
        EXPECT_FLOAT_EQ(v[6], 1.0f);
        EXPECT_FLOAT_EQ(v[7], expected[i][2]) << i;
        EXPECT_FLOAT_EQ(v[8], expected[i][3]) << i;
    }
}

TEST(OverlayTextBatch, AdvancesFollowWidthsOrTheFixedWidth) {
    auto text = createEmbeddedOverlayText(nullptr);
    const float size = 0.1f, s = size * 480.0f, cell = 16.0f;
    text->drawLine(0.0f, 0.0f, size, "Wi", false, 0);
    const float proportional = s / cell * static_cast<float>(text->glyphWidth('W' - 32)) - 0.01f;
    EXPECT_NEAR(vertex(*text, 6)[0], proportional, 1e-3f);
    text->drawLine(0.0f, 0.0f, size, "Wi", true, 11);
    EXPECT_NEAR(vertex(*text, 18)[0], s / cell * 11.0f - 0.01f, 1e-3f);
    // Out-of-range characters clamp to the first and last glyph.
    text->drawLine(0.0f, 0.0f, size, std::string_view("\x01\x7f", 2), false, 0);
    EXPECT_FLOAT_EQ(vertex(*text, 24)[7], 0.0f);
    EXPECT_FLOAT_EQ(vertex(*text, 24)[8], 0.0f);
}

TEST(OverlayTextBatch, UmlautsMapToTheirCodePagePlaces) {
    auto latin1 = createEmbeddedOverlayText(nullptr);
    auto utf8 = createEmbeddedOverlayText(nullptr);
    latin1->drawLine(0, 0, 0.1f, "\xE4", false, 0);  // a with umlaut in Latin-1
    utf8->drawLine(0, 0, 0.1f, "\xC3\xA4", false, 0); // the same in UTF-8
    ASSERT_EQ(utf8->vertexCount(), 6u);
    // Glyph 132 - 32 = 100: column 4, row 6.
    EXPECT_FLOAT_EQ(vertex(*latin1, 0)[7], 4.0f / 16.0f);
    EXPECT_FLOAT_EQ(vertex(*latin1, 0)[8], 6.0f / 8.0f);
    EXPECT_FLOAT_EQ(vertex(*utf8, 0)[7], 4.0f / 16.0f);
    EXPECT_FLOAT_EQ(vertex(*utf8, 0)[8], 6.0f / 8.0f);
}

TEST(OverlayTextBatch, ArrayGrowsOnceByWhatIsNeeded) {
    auto text = createEmbeddedOverlayText(nullptr);
    EXPECT_EQ(text->vertexCapacity(), 4096u);
    text->drawLine(0, 0, 0.01f, std::string(1000, 'x'), false, 0);
    EXPECT_EQ(text->vertexCapacity(), 4096u + 6000u + 128u);
    text->flush();  // no device: nothing can be drawn and the batch is kept
    EXPECT_EQ(text->vertexCount(), 6000u);
}

TEST(OverlayTextBatch, ServesAsTheConsolesText) {
    Console console((std::filesystem::temp_directory_path() / "talven_overlay_console_history").string());
    auto text = createEmbeddedOverlayText(nullptr);
    text->bold = true;
    console.log("abc\n");
    console.toggle();
    console.draw(*text, 375.0f);  // "abc\n# " half slid in
    ASSERT_EQ(text->vertexCount(), 5u * 6u);
    EXPECT_FLOAT_EQ(vertex(*text, 0)[0], 0.005f * 640.0f);           // x of the first glyph's top-left corner
    EXPECT_FLOAT_EQ(vertex(*text, 0)[1], (0.98f + 0.02f) * 480.0f);  // its top edge
    EXPECT_FLOAT_EQ(vertex(*text, 0)[6], 0.5f);                      // alpha follows the slide
    for (float channel : text->color) EXPECT_FLOAT_EQ(channel, 1.0f);
    EXPECT_TRUE(text->bold);
}

TEST(GlyphWidths, DigitsShareAWidthAndInkDecidesTheRest) {
    const int cell = 32, size = 16 * cell;
    std::vector<uint8_t> pixels(size_t(size) * size, 0);
    auto ink = [&](int glyph, int column) {
        const int x = (glyph % 16) * cell + column, y = (glyph / 16) * cell + 5;
        pixels[size_t(y) * size + size_t(x)] = 200;
    };
    ink('7' - 32, 30);  // a digit with ink far right still gets the digit width
    ink('A' - 32, 20);
    ink('A' - 32 + 128, 25);  // bold twin measured on its own ink
    ink('B' - 32, 0);         // ink only in column 0 counts as none
    const std::vector<int32_t> widths = computeGlyphWidths(pixels.data(), size, size);
    EXPECT_EQ(widths['7' - 32], 17);  // trunc(32 x 0.55)
    EXPECT_EQ(widths['0' - 32 + 128], 17);
    EXPECT_EQ(widths[0], 12);          // space: trunc(32 x 0.4)
    EXPECT_EQ(widths['A' - 32], 18);   // trunc(20 x 0.9)
    EXPECT_EQ(widths['A' - 32 + 128], 22);
    EXPECT_EQ(widths['B' - 32], 22);   // trunc(32 x 0.7)
    EXPECT_EQ(widths['C' - 32], 22);
}

class OverlayTextOnDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(test::openOffscreenWindow(64, 48), nullptr);
        device_ = getRenderDevice();
    }
    static void TearDownTestSuite() { destroyRenderDevice(); }
    static IRenderDevice* device_;
};
IRenderDevice* OverlayTextOnDevice::device_ = nullptr;

TEST_F(OverlayTextOnDevice, OneDrawPerFlushAndBufferOnlyGrows) {
    auto text = createEmbeddedOverlayText(device_);
    text->flush();  // nothing batched yet: nothing drawn, no buffer
    EXPECT_EQ(text->bufferCapacity(), 0u);
    const size_t before = device_->getVertexBufferMemory();
    const uint32_t drawsBefore = device_->statistics().drawCalls;

    text->drawText(0, 0.5f, 0.1f, false, "abc");
    text->drawText(0, 0.2f, 0.1f, false, "de");
    text->flush();
    EXPECT_EQ(device_->statistics().drawCalls, drawsBefore + 1);
    EXPECT_EQ(text->vertexCount(), 0u);
    EXPECT_EQ(text->bufferCapacity(), 30u);
    EXPECT_EQ(device_->getVertexBufferMemory(), before + 30u * 36u);

    text->drawText(0, 0.5f, 0.1f, false, "x");
    text->flush();  // fits: the buffer stays
    EXPECT_EQ(text->bufferCapacity(), 30u);
    text->drawText(0, 0.5f, 0.1f, false, "0123456789");
    text->flush();  // outgrown: recreated for exactly the batch
    EXPECT_EQ(text->bufferCapacity(), 60u);
    EXPECT_EQ(device_->getVertexBufferMemory(), before + 60u * 36u);
    EXPECT_EQ(device_->statistics().drawCalls, drawsBefore + 3);
    text.reset();
    EXPECT_EQ(device_->getVertexBufferMemory(), before);
}

TEST_F(OverlayTextOnDevice, TextShowsInTheColourSet) {
    auto text = createEmbeddedOverlayText(device_);
    const float black[4] = {0, 0, 0, 1};
    device_->clear(CLEAR_COLOR | CLEAR_DEPTH, black, 1.0f, 0);
    text->setColor(0.0f, 1.0f, 0.0f, 1.0f);
    text->drawText(0.0f, 0.0f, 1.0f, false, "\x7f");  // DEL's cell is empty: nothing shows
    text->drawText(0.05f, 0.1f, 0.8f, false, "M");
    text->flush();
    std::vector<uint8_t> pixels(device_->getWindow()->getReadBufferSize());
    ASSERT_TRUE(device_->getWindow()->readPixels(pixels.data()));
    int green = 0, other = 0;
    for (size_t i = 0; i < pixels.size(); i += 3) {
        if (pixels[i + 1] > 128 && pixels[i] < 40 && pixels[i + 2] < 40) ++green;
        else if (pixels[i] > 40 || pixels[i + 2] > 40) ++other;
    }
    EXPECT_GT(green, 50);
    EXPECT_EQ(other, 0);
}

} // namespace
} // namespace talven
