#pragma once
// A textured rectangle drawn over the frame at once, from a script's draw function. Positions and
// sizes are fractions of the frame, (0, 0) its lower-left corner.

#include "base/Entity.h"

namespace talven {

class IRenderDevice;
class IVertexBuffer;
class Texture;

class Overlay final : public Entity {
public:
    // Takes over one texture reference from the resource manager.
    Overlay(const std::string& name, Texture* texture, float x, float y, float width, float height, float u0,
            float v0, float u1, float v1);
    ~Overlay() override;
    const char* getClassName() const override { return "Overlay"; }

    void setColor(float r, float g, float b, float a);
    // Texture coordinates of the corners (x, y), (x, y + h), (x + w, y), (x + w, y + h).
    void setUVs(const float uvs[8]);
    // Draws at once into a frame of frameWidth x frameHeight pixels.
    void render(IRenderDevice& device, float x, float y, float width, float height, int frameWidth, int frameHeight);

    bool isDirty() const { return dirty_; }
    const float* color() const { return color_; }

private:
    Texture* texture_;
    float width_, height_, x_, y_;
    float cornerUVs_[8];
    float color_[4] = {1, 1, 1, 1};
    bool dirty_ = true;
    int lastFrameWidth_ = 0, lastFrameHeight_ = 0;
    IVertexBuffer* vertexBuffer_ = nullptr;
};

} // namespace talven
