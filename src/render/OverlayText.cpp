#include "render/OverlayText.h"

#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "base/Math.h"
#include "device/IRenderDevice.h"
#include "resource/Image.h"

#include <algorithm>
#include <cstring>

namespace talven {

namespace {
#include "render/EmbeddedFont.inc"

constexpr int32_t kVertexBytes = OverlayText::kFloatsPerVertex * sizeof(float);
constexpr uint32_t kInitialVertices = 4096;

// Latin-1 umlauts to their places in the font's code page.
uint8_t mapCharacter(uint8_t ch) {
    switch (ch) {
    case 196: return 142;
    case 214: return 153;
    case 220: return 154;
    case 228: return 132;
    case 246: return 148;
    case 252: return 129;
    default: return ch;
    }
}

} // namespace

OverlayText::OverlayText(IRenderDevice* device, const FontDescription& font)
    : device_(device),
      width_(font.width),
      height_(font.height),
      columns_(std::max(1, font.columns)),
      rows_(std::max(1, font.rows)),
      firstChar_(font.firstChar),
      boldOffset_(font.boldOffset),
      fixedWidth_(font.fixedWidth),
      glyphWidths_(font.widths, font.widths + size_t(columns_) * rows_),
      vertices_(size_t(kInitialVertices) * kFloatsPerVertex) {
    if (!device_) return;
    TextureDesc desc;
    desc.data = font.pixels;
    desc.dataSize = size_t(font.width) * font.height;
    desc.width = font.width;
    desc.height = font.height;
    desc.format = PF_A8;
    desc.minFilter = desc.mipFilter = desc.magFilter = FILTER_LINEAR;
    fontTexture_ = device_->createTexture(desc);
    const VertexElement elements[] = {
        {0, 0, VET_FLOAT3, VEU_POSITION, 0},
        {0, 12, VET_FLOAT4, VEU_COLOR, 0},
        {0, 28, VET_FLOAT2, VEU_TEXCOORD, 0},
    };
    vertexDeclaration_ = device_->createVertexDeclaration(elements, 3);
}

OverlayText::~OverlayText() {
    delete fontTexture_;
    delete vertexDeclaration_;
    delete vertexBuffer_;
}

void OverlayText::drawText(float x, float y, float size, bool fixed, std::string_view text) {
    int line = 0;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        drawLine(x, y - size * static_cast<float>(line) * 1.1f, size, piece, fixed, fixedWidth_);
        if (end == std::string_view::npos) break;
        start = end + 1;
        ++line;
    }
}

void OverlayText::drawLine(float x, float y, float size, std::string_view text, bool fixed, int32_t fixedWidth) {
    const uint32_t length = static_cast<uint32_t>(text.size());
    if (length == 0) return;
    if (vertexCapacity() < vertexCount_ + 6 * length) {
        // Grows in steps of what is needed: a steady frame never allocates.
        const size_t newCapacity = size_t(vertexCapacity()) + 6 * size_t(length) + 128;
        vertices_.resize(newCapacity * kFloatsPerVertex);
    }
    const float s = size * static_cast<float>(virtualHeight_);
    const float bottom = y * static_cast<float>(virtualHeight_);
    const float top = bottom + s;
    const float left0 = x * static_cast<float>(virtualWidth_);
    const float cellWidth = static_cast<float>(width_) / static_cast<float>(columns_);
    const int32_t glyphCount = columns_ * rows_;
    float pen = 0.0f;
    float* v = vertices_.data() + size_t(vertexCount_) * kFloatsPerVertex;
    uint32_t glyphs = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(text[i]);
        // Scripts are usually saved as UTF-8: take its two-byte Latin-1 sequences as one character.
        if ((byte == 0xC2 || byte == 0xC3) && i + 1 < text.size() &&
            (static_cast<uint8_t>(text[i + 1]) & 0xC0) == 0x80) {
            byte = static_cast<uint8_t>(((byte & 0x03) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3F));
            ++i;
        }
        const uint8_t ch = mapCharacter(byte);
        ++glyphs;
        const int32_t index = std::clamp(int32_t(ch) - firstChar_ + (bold ? boldOffset_ : 0), 0, glyphCount - 1);
        const float u0 = static_cast<float>(index % columns_) / static_cast<float>(columns_);
        const float u1 = u0 + 1.0f / static_cast<float>(columns_);
        const float v0 = static_cast<float>(index / columns_) / static_cast<float>(rows_);
        const float v1 = v0 + 1.0f / static_cast<float>(rows_);
        const float left = left0 + pen, right = left + s;
        const float corners[6][4] = {{left, top, u0, v0},     {left, bottom, u0, v1}, {right, bottom, u1, v1},
                                     {right, bottom, u1, v1}, {right, top, u1, v0},   {left, top, u0, v0}};
        for (const auto& corner : corners) {
            v[0] = corner[0];
            v[1] = corner[1];
            v[2] = 0.0f;
            v[3] = color[0];
            v[4] = color[1];
            v[5] = color[2];
            v[6] = color[3];
            v[7] = corner[2];
            v[8] = corner[3];
            v += kFloatsPerVertex;
        }
        const int32_t advance = fixed ? fixedWidth : glyphWidths_[static_cast<size_t>(index)];
        pen += s / cellWidth * static_cast<float>(advance) - 0.01f;
    }
    vertexCount_ += 6 * glyphs;
}

void OverlayText::flush() {
    if (!fontTexture_ || !vertexDeclaration_ || !device_) return;
    device_->setProjectionMatrix(orthographic(0.0f, static_cast<float>(virtualWidth_), 0.0f,
                                              static_cast<float>(virtualHeight_), -1.0f, 1.0f));
    device_->setWorldMatrix(Matrix4x4::identity());
    device_->setViewMatrix(Matrix4x4::identity());
    if (vertexCount_ == 0) return;
    if (bufferCapacity_ < vertexCount_) {
        delete vertexBuffer_;
        bufferCapacity_ = vertexCount_;
        vertexBuffer_ = device_->createVertexBuffer(size_t(vertexCount_) * kVertexBytes, 6, nullptr);
    }
    if (!vertexBuffer_) return;
    vertexBuffer_->write(0, size_t(vertexCount_) * kVertexBytes, vertices_.data(), true);
    device_->disableDepthTest();
    device_->setBlendFunc(BLEND_SRC_ALPHA, BLEND_INV_SRC_ALPHA);
    device_->setVertexBuffer(0, vertexBuffer_);
    device_->setTexture(0, fontTexture_);
    useVertexDeclaration(*device_, vertexDeclaration_);
    device_->draw(static_cast<int>(vertexCount_), 0, PRIM_TRIANGLES);
    device_->setTexture(0, nullptr);
    device_->clearVertexDeclaration();
    vertexCount_ = 0;
}

std::vector<int32_t> computeGlyphWidths(const uint8_t* pixels, int32_t width, int32_t height) {
    const int32_t cellWidth = width >> 4, cellHeight = height >> 4;
    std::vector<int32_t> widths(256);
    for (int k = 0; k < 256; ++k) {
        const int n = k >= 128 ? k - 128 : k;
        if (n >= 16 && n <= 25) {
            widths[size_t(k)] = static_cast<int32_t>(static_cast<float>(cellWidth) * 0.55f);
            continue;
        }
        if (n == 0) {
            widths[size_t(k)] = static_cast<int32_t>(static_cast<float>(cellWidth) * 0.4f);
            continue;
        }
        const int32_t cellX = (k % 16) * cellWidth, cellY = (k / 16) * cellHeight;
        int32_t highest = 0;
        for (int32_t y = 0; y < cellHeight; ++y)
            for (int32_t x = 0; x < cellWidth; ++x)
                if (pixels[size_t(cellY + y) * size_t(width) + size_t(cellX + x)] > 32) highest = std::max(highest, x);
        widths[size_t(k)] = highest > 0 ? static_cast<int32_t>(static_cast<float>(highest) * 0.9f)
                                        : static_cast<int32_t>(static_cast<float>(cellWidth) * 0.7f);
    }
    return widths;
}

std::unique_ptr<OverlayText> createEmbeddedOverlayText(IRenderDevice* device) {
    std::vector<uint8_t> pixels(sizeof kEmbeddedFontPixels4 * 2);
    for (size_t i = 0; i < sizeof kEmbeddedFontPixels4; ++i) {
        // Spread each nibble over the full byte range: 0xF -> 0xFF.
        pixels[2 * i] = static_cast<uint8_t>((kEmbeddedFontPixels4[i] >> 4) * 17);
        pixels[2 * i + 1] = static_cast<uint8_t>((kEmbeddedFontPixels4[i] & 15) * 17);
    }
    FontDescription font;
    font.width = 256;
    font.height = 128;
    font.columns = 16;
    font.rows = 8;
    font.firstChar = 32;
    font.boldOffset = 0;
    font.fixedWidth = 11;
    font.widths = kEmbeddedFontWidths;
    font.pixels = pixels.data();
    return std::make_unique<OverlayText>(device, font);
}

} // namespace talven

namespace talven {

std::unique_ptr<OverlayText> createOverlayText(IRenderDevice* device) {
    const Image image = loadImage("shared/font/sansSerif.png", false);
    if (!image.valid || image.imageFormat != IMAGE_LUMINANCE || image.componentType != IMAGE_UNSIGNED_BYTE ||
        image.width < 16 || image.height < 16) {
        logWrite("Warning: Font loading failed. Using embedded font.\n");
        return createEmbeddedOverlayText(device);
    }
    const int32_t width = static_cast<int32_t>(image.width), height = static_cast<int32_t>(image.height);
    const std::vector<int32_t> widths = computeGlyphWidths(image.data.data(), width, height);
    FontDescription font;
    font.width = width;
    font.height = height;
    font.columns = 16;
    font.rows = 16;
    font.firstChar = 32;
    font.boldOffset = 128;
    font.fixedWidth = 18;
    font.widths = widths.data();
    font.pixels = image.data.data();
    return std::make_unique<OverlayText>(device, font);
}

} // namespace talven
