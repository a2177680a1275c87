#pragma once
// Text drawn over the 3D image: console, frame-rate figure, statistics overlays, start-up caption and
// script text. Positions and sizes are fractions of a virtual 640x480 screen, y from the bottom.
// Everything drawn during a frame is batched into one vertex array and drawn by one flush.

#include "base/IOverlayText.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace talven {

class IRenderDevice;
class ITextureObject;
class IVertexBuffer;
class IVertexDeclaration;

struct FontDescription {
    int32_t width = 0, height = 0;   // image size in pixels
    int32_t columns = 0, rows = 0;   // glyph grid
    int32_t firstChar = 32;          // character of glyph 0
    int32_t boldOffset = 0;          // added to the glyph index for bold text (0: no bold glyphs)
    int32_t fixedWidth = 0;          // advance of fixed-width drawing, in cell pixels
    const int32_t* widths = nullptr; // columns x rows advances in cell pixels
    const uint8_t* pixels = nullptr; // width x height, top row first
};

class OverlayText final : public IOverlayText {
public:
    OverlayText(IRenderDevice* device, const FontDescription& font);
    ~OverlayText() override;
    OverlayText(const OverlayText&) = delete;
    OverlayText& operator=(const OverlayText&) = delete;

    // Callers set colour and bold directly; both persist until changed.
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool bold = false;

    void setColor(float r, float g, float b, float a) override {
        color[0] = r;
        color[1] = g;
        color[2] = b;
        color[3] = a;
    }
    bool isBold() const override { return bold; }
    void setBold(bool on) override { bold = on; }
    // Multi-line text: each "\n" starts a line 1.1 x size lower.
    void drawText(float x, float y, float size, bool fixed, std::string_view text) override;
    void drawLine(float x, float y, float size, std::string_view text, bool fixed, int32_t fixedWidth);
    // Draws everything batched this frame with one draw call and empties the batch.
    void flush();

    // Batch state, for statistics and tests.
    uint32_t vertexCount() const { return vertexCount_; }
    uint32_t vertexCapacity() const { return static_cast<uint32_t>(vertices_.size() / kFloatsPerVertex); }
    uint32_t bufferCapacity() const { return bufferCapacity_; }
    const float* vertices() const { return vertices_.data(); }
    int32_t glyphWidth(int index) const { return glyphWidths_[static_cast<size_t>(index)]; }
    bool hasBoldGlyphs() const { return boldOffset_ != 0; }

    static constexpr int kFloatsPerVertex = 9;  // x, y, z, r, g, b, a, u, v

private:
    IRenderDevice* device_;
    int32_t virtualWidth_ = 640, virtualHeight_ = 480;
    int32_t width_, height_, columns_, rows_, firstChar_, boldOffset_, fixedWidth_;
    std::vector<int32_t> glyphWidths_;
    ITextureObject* fontTexture_ = nullptr;
    IVertexDeclaration* vertexDeclaration_ = nullptr;
    IVertexBuffer* vertexBuffer_ = nullptr;
    std::vector<float> vertices_;
    uint32_t vertexCount_ = 0;
    uint32_t bufferCapacity_ = 0;
};

// The advance of each of the 256 glyphs of a font image with 16x16 cells (digits share one width,
// the space is narrow, other glyphs end at their rightmost ink).
std::vector<int32_t> computeGlyphWidths(const uint8_t* pixels, int32_t width, int32_t height);

// The overlay text of the engine: from the font image when it is a usable luminance image, else the
// built-in font with a logged warning.
std::unique_ptr<OverlayText> createOverlayText(IRenderDevice* device);
// Always the built-in font.
std::unique_ptr<OverlayText> createEmbeddedOverlayText(IRenderDevice* device);

} // namespace talven
