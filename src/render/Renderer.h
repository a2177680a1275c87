#pragma once
// The scene renderer: owns the root node "RootNode", knows the active camera and draws the scene
// each frame through its main pass. Its settings are console variables.

#include "base/Entity.h"
#include "base/Math.h"
#include "render/RenderContext.h"

#include <cstdint>
#include <memory>

namespace talven {

class IRenderDevice;
class OverlayText;
class Camera;
class TransformGroup;
class Node;
class RenderPass;
class RenderTargetPool;
struct FrameShared;

class Renderer final : public ActionListener {
public:
    Renderer(IRenderDevice* device, OverlayText* overlayText);
    ~Renderer() override;

    void render(int width, int height);

    // The root is any node; the camera must be a camera. Null is allowed and means an empty scene
    // or nothing drawn. Deleting either leaves the renderer without it.
    void setRootNode(Node* root);
    Node* rootNode() const { return root_; }
    void setCamera(Camera* camera);
    Camera* camera() const { return camera_; }

    // Window coordinates (0..1, y up) and depth of a world point seen by the active camera, and back.
    bool project(const Vector3& world, int width, int height, Vector3* window) const;
    bool unProject(const Vector3& window, int width, int height, Vector3* world) const;

    RenderSettings& settings() { return settings_; }
    RenderPass& mainPass() { return *mainPass_; }
    RenderTargetPool& renderTargets() { return *pool_; }
    // Depth-texture shadow maps or colour ones, decided on the first frame from the device.
    bool depthShadowMaps() const { return settings_.depthShadowMaps; }
    // 0 decides by the device, 1 uses depth textures whenever the device can render them, 2 always
    // colour maps. Takes effect before the first frame.
    void setShadowMapPath(int path) { shadowMapPath_ = path; }
    IRenderDevice* device() const { return device_; }
    OverlayText* overlayText() const { return overlayText_; }

    void actionPerformed(Entity* source, int event, int a, int b) override;

private:
    Matrix4x4 viewProjection(int width, int height) const;
    void initRendering();

    IRenderDevice* device_;
    OverlayText* overlayText_;
    RenderSettings settings_;
    TransformGroup* ownRoot_ = nullptr;  // "RootNode", destroyed with the renderer
    Node* root_ = nullptr;
    Camera* camera_ = nullptr;
    std::unique_ptr<FrameShared> shared_;
    std::unique_ptr<RenderTargetPool> pool_;
    std::unique_ptr<RenderPass> mainPass_;
    bool initialised_ = false;
    int shadowMapPath_ = 0;
};

} // namespace talven
