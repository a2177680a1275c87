/*
 * Builds the frame-shared state, the render-target pool and the main pass, and tracks the root
 * node and camera through delete listeners. Each frame it clears and returns when either is
 * missing. On the first frame that draws, it picks shadow-map formats and pass states. It then
 * aims the main pass's context at the camera, renders the tree, and draws the debug queue on top.
 */
#include "render/Renderer.h"

#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "base/Profiler.h"
#include "device/IRenderDevice.h"
#include "render/Material.h"
#include "render/RenderPass.h"
#include "render/RenderTargetPool.h"
#include "render/StatsOverlay.h"
#include "shader/ShaderBuilder.h"
#include "scenegraph/Camera.h"
#include "scenegraph/Node.h"

namespace talven {

namespace {
// Sections of the frame's profile under "Renderer render".
constexpr const char* kSectionGeometry = "Render Geometry";
constexpr const char* kSectionDebug = "Debug Rendering";
} // namespace

Renderer::Renderer(IRenderDevice* device, OverlayText* overlayText) : device_(device), overlayText_(overlayText) {
    settings_.device = device;
    settings_.overlayText = overlayText;
    shared_ = std::make_unique<FrameShared>();
    shared_->settings = &settings_;
    pool_ = std::make_unique<RenderTargetPool>(device);
    shared_->pool = pool_.get();
    settings_.renderTargets = pool_.get();
    // The main pass sits at depth 0 with no parent, and its flags ask for the shadow sub-pass,
    // lighting, the texture sub-pass and the transparent step.
    mainPass_ = std::make_unique<RenderPass>(PASS_SHADOW_SUB_PASS | PASS_LIGHTING | PASS_TEXTURE_SUB_PASS |
                                                 PASS_TRANSPARENT_STEP,
                                             0, shared_.get(), nullptr);
    StatsOverlayList::instance().add(std::make_unique<RenderStatsOverlay>());
    ownRoot_ = new TransformGroup("RootNode");
    // Watched on its own: a script may make another node the root and delete this one.
    ownRoot_->addDeleteListener(this);
    // setRootNode adds a second listener for the same node. actionPerformed clears each matching
    // pointer, so deleting RootNode while it is the root nulls both root_ and ownRoot_.
    setRootNode(ownRoot_);
}

Renderer::~Renderer() {
    mainPass_.reset();
    // The setters drop the camera and root listeners, and the owned root's own listener is removed
    // before it is destroyed. Its deletion therefore reaches no renderer callback.
    setCamera(nullptr);
    setRootNode(nullptr);
    if (ownRoot_) {
        ownRoot_->removeDeleteListener(this);
        Entity::destroy(ownRoot_);  // the scene under it goes too
    }
}

void Renderer::setRootNode(Node* root) {
    if (root_ == root) return;
    if (root_) root_->removeDeleteListener(this);
    root_ = root;
    if (root_) root_->addDeleteListener(this);
}

void Renderer::setCamera(Camera* camera) {
    if (camera_ == camera) return;
    if (camera_) camera_->removeDeleteListener(this);
    camera_ = camera;
    if (camera_) camera_->addDeleteListener(this);
}

void Renderer::actionPerformed(Entity* source, int event, int, int) {
    if (event != entityDeletedEvent()) return;
    // The three checks are independent because one entity can be both root_ and ownRoot_.
    if (source == static_cast<Entity*>(camera_)) camera_ = nullptr;
    if (source == static_cast<Entity*>(root_)) root_ = nullptr;
    if (source == static_cast<Entity*>(ownRoot_)) ownRoot_ = nullptr;
}

// Composes the inverse of the camera's world matrix with the projection, in view-then-projection
// order. A zero height falls back to aspect 1. Callers check camera_ first.
Matrix4x4 Renderer::viewProjection(int width, int height) const {
    Matrix4x4 view;
    inverseAffine(camera_->getWorldMatrix(), &view);
    const float aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    return view * camera_->projection(aspect);
}

// Maps normalized device coordinates -1..1 to 0..1 on every axis, so x = -1 gives 0 and x = 1
// gives 1. A point with clip w of 0 cannot be divided and returns false.
bool Renderer::project(const Vector3& world, int width, int height, Vector3* window) const {
    if (!camera_) return false;
    const float in[4] = {world.x, world.y, world.z, 1.0f};
    float clip[4];
    transformVector4(in, viewProjection(width, height), clip);
    if (clip[3] == 0.0f) return false;
    const float inv = 1.0f / clip[3];
    *window = {(clip[0] * inv + 1.0f) * 0.5f, (clip[1] * inv + 1.0f) * 0.5f, (clip[2] * inv + 1.0f) * 0.5f};
    return true;
}

bool Renderer::unProject(const Vector3& window, int width, int height, Vector3* world) const {
    if (!camera_) return false;
    Matrix4x4 inverse;
    // A singular view-projection cannot be inverted, so there is no world point to return.
    if (!inverse4x4(viewProjection(width, height), &inverse)) return false;
    const float ndc[4] = {window.x * 2.0f - 1.0f, window.y * 2.0f - 1.0f, window.z * 2.0f - 1.0f, 1.0f};
    float out[4];
    transformVector4(ndc, inverse, out);
    if (out[3] == 0.0f) return false;
    *world = {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
    return true;
}

void Renderer::initRendering() {
    initialised_ = true;
    // Directional and spot maps: depth textures compared in the shader where the device renders
    // them well, otherwise distances encoded in a colour target like the point lights' cubes.
    static const int kDepthCandidates[] = {PF_DEPTH32, PF_DEPTH24, PF_DEPTH16, PF_SHORT_RGBA64, PF_FLOAT_RGBA64};
    static const int kColorCandidates[] = {PF_SHORT_RGBA64, PF_FLOAT_RGBA64};
    const int depthFormat = device_->chooseTextureFormat(0, 0, kDepthCandidates, 5);
    const int colorFormat = device_->chooseTextureFormat(24, 0, kColorCandidates, 2);
    const bool depthCapable = device_->supportsDepthTextures() && PixelFormatUtil::isDepth(depthFormat);
    // With path 0, depth maps are used only on this vendor's devices that can render them. Path 1
    // takes them whenever the device can, and path 2 never does.
    bool depthMaps = depthCapable && device_->getVendor() == VENDOR_NVIDIA;
    if (shadowMapPath_ == 1) depthMaps = depthCapable;
    if (shadowMapPath_ == 2) depthMaps = false;
    settings_.depthShadowMaps = depthMaps;
    // Directional and spot maps take the depth format only when depth maps are chosen; otherwise
    // they share the colour format of the point-light cubes.
    shared_->shadowFormats.depthFormat = depthMaps ? depthFormat : colorFormat;
    shared_->shadowFormats.pointFormat = colorFormat;
    // Only a missing colour format is reported, because point-light cubes always use it.
    if (shared_->shadowFormats.pointFormat == PF_UNKNOWN)
        logWrite("Warning: no texture format for shadow maps, shadows are off\n");
    buildPassStates(shared_->rows, depthMaps);
    ShaderBuilder* builder = MaterialManager::instance().shaderBuilder();
    builder->setDepthShadowMapsAvailable(depthMaps);
    shared_->shaders.setBuilder(builder);
}

void Renderer::render(int width, int height) {
    settings_.width = width;
    settings_.height = height;
    device_->setViewport(0, 0, width, height);
    if (!camera_ || !root_) {
        // Nothing to draw; the frame still shows the background rather than stale pixels.
        device_->clear(CLEAR_COLOR | CLEAR_DEPTH | CLEAR_STENCIL, settings_.backgroundColor, 1.0f, 0);
        settings_.debugQueue.clear();
        return;
    }
    // Initialisation waits for the first frame with both camera and root, so a shadow-map path set
    // before then still takes effect.
    if (!initialised_) initRendering();
    ++settings_.frameCounter;

    // Camera set-up.
    settings_.stats.resetFrame();
    settings_.cameraWorld = camera_->getWorldMatrix();
    // With the view-then-projection order above, row 3 of the world matrix is the camera's
    // translation.
    settings_.cameraPosition = row(settings_.cameraWorld, 3);
    RenderContext& context = mainPass_->context;
    const float aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    context.camera = camera_;
    context.width = width;
    context.height = height;
    // The main pass draws into whatever target the device currently has bound.
    context.renderTarget = device_->getRenderTarget();
    context.setCamera(settings_.cameraWorld, camera_->projection(aspect));
    device_->setViewMatrix(context.view);
    device_->setProjectionMatrix(context.projection);

    {
        ProfileScope section(kSectionGeometry);
        device_->enableDepthTest();
        mainPass_->render(root_);
    }
    {
        // What the development views gathered this frame, over the scene.
        ProfileScope section(kSectionDebug);
        if (settings_.debugWants(DEBUG_DRAW_AUDIO)) addAudioSourceGizmos(settings_.debugQueue, root_);
        // The queue is drawn only when one of the low seven mask bits is set, but it is cleared
        // every frame, so items gathered while drawing is off do not pile up.
        if (settings_.debugDrawMask & 0x7F) settings_.debugQueue.draw(*device_);
        settings_.debugQueue.clear();
    }
}

} // namespace talven
