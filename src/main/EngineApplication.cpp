#include "main/EngineApplication.h"

#include "audio/ISoundDevice.h"
#include "base/Log.h"
#include "base/Profiler.h"
#include "base/StringUtil.h"
#include "base/XMLConfigFile.h"
#include "device/IRenderDevice.h"
#include "main/EngineManager.h"
#include "main/FrameTimer.h"
#include "main/AnimationStatsOverlay.h"
#include "main/EffectsStatsOverlay.h"
#include "main/PhysicsStatsOverlay.h"
#include "main/PhysicsDebugLines.h"
#include "main/ProfilerStatsOverlay.h"
#include "physics/Physics.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "render/OverlayText.h"
#include "render/Renderer.h"
#include "render/StatsOverlay.h"
#include "scenegraph/CharacterSet.h"
#include "scenegraph/Camera.h"
#include "resource/ResourceManager.h"
#include "resource/Screenshot.h"
#include "resource/Texture.h"
#include "main/ApplicationScriptApi.h"
#include "script/IScriptSystem.h"
#include "script/ScriptResource.h"
#include "terrain/TerrainMaterial.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talven {

namespace {
constexpr const char* kSectionScriptingUpdate = "Scripting update";
constexpr const char* kSectionRendererRender = "Renderer render";
constexpr const char* kSectionScriptingRender = "Scripting render";
constexpr const char* kSectionRenderStats = "Render stats";

// SDL 1.2 key numbers of the development keys.
enum : int { KEY_BACKQUOTE = 96, KEY_F2 = 283, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9,
             KEY_F11 = 292, KEY_F12 };

// Debug-draw masks selected by F5, index 1..4.
constexpr uint32_t kDebugViewMasks[] = {0, 0x16, 0x40, 0x2, 0x8};
constexpr int kDebugViewCount = 5;

bool callScript(const char* name, ScriptCallFrame& frame, int numArgs) {
    IScriptSystem* scripts = getScriptSystem();
    return scripts && scripts->callFunction(name, frame, numArgs, 0, nullptr);
}
} // namespace

const EngineApplication::DevelopmentKey EngineApplication::kDevelopmentKeys[] = {
    {KEY_BACKQUOTE, &EngineApplication::toggleConsole},
    {KEY_F2, &EngineApplication::toggleFps},
    {KEY_F3, &EngineApplication::nextCharacterClips},
    {KEY_F4, &EngineApplication::toggleWireframe},
    {KEY_F5, &EngineApplication::nextDebugView},
    {KEY_F6, &EngineApplication::toggleFrameLimiter},
    {KEY_F7, &EngineApplication::nextCamera},
    {KEY_F8, &EngineApplication::nextStatsOverlay},
    {KEY_F9, &EngineApplication::requestPhysicsOneShot},
    {KEY_F11, &EngineApplication::toggleProfilerHistory},
    {KEY_F12, &EngineApplication::saveProfilerHistory},
};

EngineApplication::EngineApplication(const ApplicationStartInfo& info) : Application(info) {
    EngineManager& manager = EngineManager::instance();
    OverlayText& text = *manager.overlayText();

    // Show a caption while the game loads.
    static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    renderDevice_->clear(CLEAR_COLOR | CLEAR_DEPTH | CLEAR_STENCIL, kBlack, 1.0f, 0);
    text.setColor(1.0f, 1.0f, 1.0f, 1.0f);
    text.bold = true;
    text.drawText(0.41f, 0.01f, 0.025f, false, "Loading...");
    text.bold = false;
    text.flush();
    renderWindow_->swapBuffers();

    developmentControls_ = isTrueText(config_->getString("game.development.controls"));

    StatsOverlayList& overlays = StatsOverlayList::instance();
    overlays.add(std::make_unique<ProfilerStats>());
    overlays.add(std::make_unique<AnimationStats>());
    overlays.add(std::make_unique<EffectsStats>());

    RenderSettings& settings = manager.renderer()->settings();
    constexpr float kFloatMax = 3.4028235e38f;
    console_.addCommand(ConsoleCommand::boolean("sortGeometry", "Sort render queue by material sort id",
                                                &settings.sortGeometry, false));
    console_.addCommand(ConsoleCommand::boolean(
        "globalCullOverride", "Global cull override.\nIf true no visibility culling is used.",
        &settings.globalCullOverride, false));
    console_.addCommand(ConsoleCommand::floating(
        "globalClipDistance",
        "Global clipping distance.\nAdditional distance clipping per object (at center of object).",
        &settings.globalClipDistance, 0.0f, kFloatMax));
    console_.addCommand(ConsoleCommand::boolean("showControlMeshSubds", "Show control mesh of subdivision surfaces",
                                                &settings.showControlMeshSubds, false));
    console_.addCommand(ConsoleCommand::integer("subdsLevelOverride",
                                                "Subdivision surfaces level override\n0 is automatic",
                                                &settings.subdsLevelOverride, 0));
    console_.addCommand(ConsoleCommand::floating("subdsActiveDistance",
                                                 "Subdivision surfaces active distance\nDistance to begin subdivision",
                                                 &settings.subdsActiveDistance, 0.0f, kFloatMax));
    console_.addCommand(ConsoleCommand::integer("subdsMaxLevel", "Subdivision surfaces maximal level",
                                                &settings.subdsMaxLevel, 1));
    console_.addCommand(ConsoleCommand::color("ambient", "Global ambient color (deprecated)", settings.ambientColor));

    // Read before the start-up script runs, so the textures it loads get the configured filtering.
    const char* perPixel = config_->getString("game.graphic.scalability.terrain.perPixelLighting");
    terrainPerVertexLighting_ = terrainVertexLightingFromKey(perPixel);
    setTerrainVertexLightingConfig(terrainPerVertexLighting_);
    trilinearFiltering_ = isTrueText(config_->getString("game.graphic.display.filter.trilinear"));
    // One key for the anisotropy level, the same one the script setter writes, so a saved setting
    // takes effect at the next start.
    const char* anisotropy = config_->getString("game.graphic.display.filter.anisotropy");
    if (!anisotropy) anisotropy = config_->getString("game.graphic.opengl.filter.anisotropy");  // older files
    anisotropyLevel_ = parseDecimal(anisotropy);
    setTextureFilterSettings(TextureFilterSettings{trilinearFiltering_, anisotropyLevel_});

    sourceScript(info.startupScript);

    console_.addCommand(ConsoleCommand::boolean("parallelRenderingAndPhysics", "Enable parallel rendering and physics",
                                                &getPhysicsContext()->parallel, false));
    // Physics events reach scripts through the manager's registrations.
    ScenegraphPhysicsContext* physics = getPhysicsContext();
    physics->addTriggerReport(&manager);
    physics->addContactReport(&manager);
    physics->setJointBreakReport(&manager);
    physicsDebugLines_ = std::make_unique<PhysicsDebugLines>(settings);
    physics->setDebugDrawer(physicsDebugLines_.get());
    overlays.add(std::make_unique<PhysicsStats>());

    debugViewIndex_ = 0;

    Renderer* renderer = manager.renderer();
    auto* defaultCamera = new Camera("default camera", 55.0f, 0.25f, 10000.0f);
    if (Node* root = renderer->rootNode()) root->addChild(defaultCamera);
    renderer->setCamera(defaultCamera);

    if (IScriptSystem* scripts = getScriptSystem()) registerApplicationScriptFunctions(*scripts, &frameRate_);

    ScriptCallFrame frame;
    callScript("init", frame, 0);
    running_ = true;
}

EngineApplication::~EngineApplication() {
    if (hasPhysicsContext()) {
        getPhysicsContext()->fetchResults();
        getPhysicsContext()->setDebugDrawer(nullptr);
    }
    StatsOverlayList::instance().clear();
    destroyPhysicsContext();
}

bool EngineApplication::keyEvent(unsigned short unicode, int key, int modifiers, bool pressed) {
    if (developmentControls_ && pressed) {
        bool handled = false;
        for (const DevelopmentKey& entry : kDevelopmentKeys) {
            if (entry.key == key) {
                (this->*entry.action)();
                handled = true;
                break;
            }
        }
        if (!handled && console_.isVisible()) {
            inputDevice_->resetKeyboardState();
            console_.handleKey(key, unicode);
        }
    }
    ScriptCallFrame frame;
    frame.arg(0).setInt(unicode);
    frame.arg(1).setInt(key);
    frame.arg(2).setInt(modifiers);
    frame.arg(3).setBool(pressed);
    callScript("keyEvent", frame, 4);
    return true;
}

bool EngineApplication::mouseEvent(float x, float y, bool buttonDown, bool buttonUp, int button) {
    ScriptCallFrame frame;
    frame.arg(0).setFloat(x);
    frame.arg(1).setFloat(y);
    frame.arg(2).setBool(buttonDown);
    frame.arg(3).setBool(buttonUp);
    frame.arg(4).setInt(button);
    callScript("mouseEvent", frame, 5);
    return true;
}

void EngineApplication::update(float dtMs) {
    // Animation first, so that the script's update sees this frame's poses.
    updateCharacterSets(FrameTimer::instance().totalMs());
    {
        ProfileScope section(kSectionScriptingUpdate);
        ScriptCallFrame frame;
        frame.arg(0).setFloat(dtMs);
        callScript("update", frame, 1);
    }
    if (hasPhysicsContext()) getPhysicsContext()->update(dtMs);

    listenerAccumulatorMs_ += dtMs;
    if (listenerAccumulatorMs_ > 100.0f) {
        if (ISoundDevice* sound = getSoundDevice()) {
            if (Camera* camera = EngineManager::instance().renderer()->camera())
                setListenerFromCamera(*sound, camera->getWorldMatrix());
            sound->updateStreams();
        }
        listenerAccumulatorMs_ -= 100.0f;
    }
}

void EngineApplication::render() {
    EngineManager& manager = EngineManager::instance();
    {
        ProfileScope section(kSectionRendererRender);
        RenderSettings& settings = manager.renderer()->settings();
        settings.timeMs = FrameTimer::instance().totalMs();
        settings.frameTimeMs = FrameTimer::instance().frameMs();
        Renderer& renderer = *manager.renderer();
        if (renderer.camera() && renderer.rootNode())
            audioSources_.advance(renderer.rootNode(), row(renderer.camera()->getWorldMatrix(), 3), settings.frameTimeMs);
        manager.renderer()->render(renderWindow_->getWidth(), renderWindow_->getHeight());
    }
    {
        ProfileScope section(kSectionScriptingRender);
        ScriptCallFrame frame;
        callScript("draw", frame, 0);
    }
    {
        ProfileScope section(kSectionRenderStats);
        drawStats();
    }
    // Screenshots show the finished frame, overlay text included.
    for (const std::string& path : manager.takeScreenshotRequests()) saveScreenshot(*renderWindow_, path);
}

void EngineApplication::drawStats() {
    EngineManager& manager = EngineManager::instance();
    OverlayText& text = *manager.overlayText();
    if (showFps_) {
        if (frameRate_.fps < 30.0f) text.setColor(1.0f, 0.1f, 0.1f, 1.0f);
        else text.setColor(1.0f, 1.0f, 1.0f, 1.0f);
        std::snprintf(fpsText_, sizeof fpsText_, "%d FPS", static_cast<int>(frameRate_.fps));
        text.drawText(0.9f, 0.95f, 0.025f, false, fpsText_);
    }
    if (!console_.isShown()) {
        if (StatsOverlay* overlay = StatsOverlayList::instance().selectedOverlay()) overlay->draw(*manager.renderer());
    }
    console_.draw(text, FrameTimer::instance().frameMs());
    text.flush();
}

void EngineApplication::toggleConsole() {
    inputDevice_->resetKeyboardState();
    console_.toggle();
}

void EngineApplication::toggleFps() { showFps_ = !showFps_; }

void EngineApplication::nextCharacterClips() { advanceCharacterSetsToNextClip(); }

void EngineApplication::toggleWireframe() {
    RenderSettings& settings = EngineManager::instance().renderer()->settings();
    settings.wireframe = !settings.wireframe;
}

void EngineApplication::nextDebugView() {
    debugViewIndex_ = (debugViewIndex_ + 1) % kDebugViewCount;
    RenderSettings& settings = EngineManager::instance().renderer()->settings();
    settings.debugDraw = debugViewIndex_ != 0;
    settings.debugDrawMask = kDebugViewMasks[debugViewIndex_];
}

void EngineApplication::toggleFrameLimiter() { frameLimiterEnabled_ = !frameLimiterEnabled_; }

void EngineApplication::nextCamera() {
    Renderer* renderer = EngineManager::instance().renderer();
    Node* root = renderer->rootNode();
    if (!root) return;
    // Every camera under the root in tree order; the one after the active camera wins.
    std::vector<Camera*> cameras;
    std::vector<Node*> pending{root};
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        if (node->getTypeFlags() & kCameraBit) cameras.push_back(static_cast<Camera*>(node));
        for (auto child = node->children().rbegin(); child != node->children().rend(); ++child) pending.push_back(*child);
    }
    if (cameras.empty()) return;
    auto active = std::find(cameras.begin(), cameras.end(), renderer->camera());
    if (active == cameras.end() || ++active == cameras.end()) active = cameras.begin();
    renderer->setCamera(*active);
}

void EngineApplication::nextStatsOverlay() { StatsOverlayList::instance().selectNext(); }

void EngineApplication::requestPhysicsOneShot() { getPhysicsContext()->oneShotRequest = true; }

void EngineApplication::toggleProfilerHistory() {
    ProfilerManager& profiler = ProfilerManager::instance();
    profilerSaveHistory_ = !profiler.historyRequested();
    profiler.requestHistory(profilerSaveHistory_);
}

void EngineApplication::saveProfilerHistory() { ProfilerManager::instance().requestSave(); }

} // namespace talven
