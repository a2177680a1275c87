#pragma once
// The scene renderer: owns the root node and the active camera and draws the scene each frame. Its
// settings are console variables.
//
// Until the scene graph and render queues exist it clears the frame to the background colour.

#include <cstdint>

namespace talven {

class IRenderDevice;
class OverlayText;

struct RenderSettings {
    bool sortGeometry = true;
    bool globalCullOverride = false;
    float globalClipDistance = 3.4028235e38f;
    bool showControlMeshSubds = false;
    int subdsLevelOverride = 0;
    float subdsActiveDistance = 50.0f;
    int subdsMaxLevel = 3;
    float ambientColor[3] = {0.0f, 0.0f, 0.0f};
    bool wireframe = false;
    bool debugDraw = false;
    uint32_t debugDrawMask = 0;
};

class Renderer {
public:
    Renderer(IRenderDevice* device, OverlayText* overlayText);

    void render(int width, int height);

    RenderSettings& settings() { return settings_; }
    IRenderDevice* device() const { return device_; }
    OverlayText* overlayText() const { return overlayText_; }

private:
    IRenderDevice* device_;
    OverlayText* overlayText_;
    RenderSettings settings_;
};

} // namespace talven
