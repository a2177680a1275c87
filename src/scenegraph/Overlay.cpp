#include "scenegraph/Overlay.h"

#include "base/Math.h"
#include "device/IRenderDevice.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"

#include <memory>

namespace talven {

namespace {
// Shared by every overlay for the life of the process.
IVertexDeclaration* overlayDeclaration(IRenderDevice& device) {
    static std::unique_ptr<IVertexDeclaration> declaration;
    static IRenderDevice* owner = nullptr;
    if (!declaration || owner != &device) {
        const VertexElement elements[] = {
            {0, 0, VET_FLOAT3, VEU_POSITION, 0},
            {0, 12, VET_FLOAT4, VEU_COLOR, 0},
            {0, 28, VET_FLOAT2, VEU_TEXCOORD, 0},
        };
        declaration.release();  // a device that went away took its objects with it
        declaration.reset(device.createVertexDeclaration(elements, 3));
        owner = &device;
    }
    return declaration.get();
}

template <size_t N>
bool store(float (&target)[N], const float* values) {
    bool changed = false;
    for (size_t i = 0; i < N; ++i) {
        if (target[i] != values[i]) changed = true;
        target[i] = values[i];
    }
    return changed;
}
} // namespace

Overlay::Overlay(const std::string& name, Texture* texture, float x, float y, float width, float height, float u0,
                 float v0, float u1, float v1)
    : Entity(name, true), texture_(texture), width_(width), height_(height), x_(x), y_(y),
      cornerUVs_{u0, v0, u0, v1, u1, v0, u1, v1} {}

Overlay::~Overlay() {
    if (texture_) ResourceManager::instance().releaseResource(texture_);
    delete vertexBuffer_;
}

void Overlay::setColor(float r, float g, float b, float a) {
    const float values[4] = {r, g, b, a};
    if (store(color_, values)) dirty_ = true;
}

void Overlay::setUVs(const float uvs[8]) {
    if (store(cornerUVs_, uvs)) dirty_ = true;
}

void Overlay::render(IRenderDevice& device, float x, float y, float width, float height, int frameWidth,
                     int frameHeight) {
    float rectangle[4] = {x_, y_, width_, height_};
    const float values[4] = {x, y, width, height};
    if (store(rectangle, values)) dirty_ = true;
    x_ = rectangle[0];
    y_ = rectangle[1];
    width_ = rectangle[2];
    height_ = rectangle[3];
    // The vertices are in pixels: a new frame size needs them rewritten too.
    if (frameWidth != lastFrameWidth_ || frameHeight != lastFrameHeight_) dirty_ = true;

    IVertexDeclaration* declaration = overlayDeclaration(device);
    if (!declaration) return;
    constexpr int kStride = 9;
    if (!vertexBuffer_) vertexBuffer_ = device.createVertexBuffer(6 * kStride * sizeof(float), BUFFER_DYNAMIC, nullptr);
    if (!vertexBuffer_) return;
    if (dirty_) {
        const float W = static_cast<float>(frameWidth), H = static_cast<float>(frameHeight);
        const float left = x_ * W, right = (x_ + width_) * W, bottom = y_ * H, top = (y_ + height_) * H;
        // Corner order of the texture coordinates: (x, y), (x, y + h), (x + w, y), (x + w, y + h).
        const float corners[6][4] = {
            {left, bottom, cornerUVs_[0], cornerUVs_[1]}, {right, bottom, cornerUVs_[4], cornerUVs_[5]},
            {right, top, cornerUVs_[6], cornerUVs_[7]},   {right, top, cornerUVs_[6], cornerUVs_[7]},
            {left, top, cornerUVs_[2], cornerUVs_[3]},    {left, bottom, cornerUVs_[0], cornerUVs_[1]},
        };
        float vertices[6 * kStride];
        for (int i = 0; i < 6; ++i) {
            float* v = vertices + i * kStride;
            v[0] = corners[i][0];
            v[1] = corners[i][1];
            v[2] = 0.0f;
            for (int c = 0; c < 4; ++c) v[3 + c] = color_[c];
            v[7] = corners[i][2];
            v[8] = corners[i][3];
        }
        vertexBuffer_->write(0, sizeof vertices, vertices, true);
        dirty_ = false;
        lastFrameWidth_ = frameWidth;
        lastFrameHeight_ = frameHeight;
    }
    device.setProjectionMatrix(orthographic(0.0f, static_cast<float>(frameWidth), 0.0f,
                                            static_cast<float>(frameHeight), -1.0f, 1.0f));
    device.setWorldMatrix(Matrix4x4::identity());
    device.setViewMatrix(Matrix4x4::identity());
    device.setTexture(0, texture_ ? texture_->textureObject() : nullptr);
    device.disableDepthTest();
    device.setBlendFunc(BLEND_SRC_ALPHA, BLEND_INV_SRC_ALPHA);
    device.setVertexBuffer(0, vertexBuffer_);
    useVertexDeclaration(device, declaration);
    device.draw(6, 0, PRIM_TRIANGLES);
    device.clearVertexDeclaration();
    device.setTexture(0, nullptr);
    device.enableDepthTest();
    device.setBlendFunc(BLEND_ONE, BLEND_ZERO);
}

} // namespace talven
