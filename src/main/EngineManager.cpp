#include "main/EngineManager.h"

#include "base/FileAccess.h"

#include "audio/Sample.h"

#include "base/Log.h"
#include "base/Profiler.h"
#include "base/StringUtil.h"
#include "base/XMLConfigFile.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "file/ZIPFileLoader.h"
#include "main/StartupSupport.h"
#include "physics/Physics.h"
#include "platform/Platform.h"
#include "render/Material.h"
#include "render/OverlayText.h"
#include "render/Renderer.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "scenegraph/Node.h"
#include "script/IScriptSystem.h"
#include "main/EngineScriptApi.h"
#include "script/ScriptCallbacks.h"
#include "script/ScriptClass.h"
#include "script/ScriptResource.h"
#include "vegetation/TerrainDetailTransformGroup.h"

#include <cmath>

namespace talven {

namespace {
constexpr const char* kDefaultArchivePassword = "903K4M2261X805jW";
}

EngineManager& EngineManager::instance() {
    static EngineManager manager;
    return manager;
}

bool EngineManager::init(const EngineInitInfo& info) {
    // The main thread is deliberately not pinned to one processor: on Linux the GL driver's and the
    // physics worker threads would inherit the pin. The monotonic clock needs no resolution change.

    // Archives next to the executable come after the plain folders: those opened with the -key
    // password first, then those with the default one. The default password is a setting so a game
    // can change it without a rebuild.
    if (info.archiveKey) archiveKey_ = info.archiveKey;
    archivePassword_ = kDefaultArchivePassword;
    if (info.config) {
        if (const char* password = info.config->getString("game.files.archive#password"); password && *password)
            archivePassword_ = password;
    }
    if (!info.startDir.empty()) {
        if (info.archiveKey && *info.archiveKey)
            FileSystem::instance().addLoader(std::make_unique<ZIPFileLoader>(info.startDir, 20, archiveKey_));
        FileSystem::instance().addLoader(std::make_unique<ZIPFileLoader>(info.startDir, 25, archivePassword_));
    }
    startDir_ = info.startDir;
    config_ = info.config;
    commandLine_ = info.commandLine;
    arguments_ = info.arguments;
    appName_ = info.managerAppName;
    userProfileAppPath_ = info.userProfileAppPath;

    if (config_) {
        const char* fileName = config_->getString("game.logging.file#filename");
        if (isTrueText(config_->getString("game.logging.file#enable")) && fileName && *fileName) {
            fileLogSink_ = std::make_unique<FileLogSink>(userProfileAppPath_ + fileName);
            LogManager::instance().addSink(fileLogSink_.get());
        }
    }

    destroyScriptSystem();
    IScriptSystem* scripts = createScriptSystem();
    if (!scripts) return false;

    ResourceManager::instance().registerLoader(std::make_unique<GenericResourceLoader<Texture, RESOURCE_TEXTURE>>());
    ResourceManager::instance().registerLoader(std::make_unique<GenericResourceLoader<Script, RESOURCE_SCRIPT>>());
    registerSampleLoaders();
    {
        std::string folder = userProfileAppPath_;
        if (!folder.empty() && folder.back() == '/') folder.pop_back();
        setUserProfileFolder(folder);
        MaterialManager::instance().setUserProfileFolder(folder);
        setDensityMapSaveFolder(folder);
    }

    registerEngineScriptApi(*scripts);

    if (info.loadFoundationScripts) {
        sourceScript("shared/scripts/foundation/input.lua");
        sourceScript("shared/scripts/foundation/scenegraph.lua");
    }

    if (!loadPhysicsConfig()) return false;

    ProfilerManager::instance().setOutputFolder(userProfileAppPath_);
    ProfilerManager::instance().requestStart();
    performanceReferencePath_ = info.performanceReferencePath;
    autoGpuClass_ = info.autoGpuClass;
    gpuClass_ = info.gpuClass;
    return true;
}

void EngineManager::initRendering(IRenderDevice* renderDevice, IRenderWindow* renderWindow) {
    renderDevice_ = renderDevice;
    renderWindow_ = renderWindow;
    overlayText_ = createOverlayText(renderDevice);
    sceneRenderer_ = std::make_unique<Renderer>(renderDevice, overlayText_.get());
    // "auto" lets the device decide; "true" uses depth textures wherever they can be rendered;
    // "false" keeps every shadow map in colour.
    if (config_) {
        const char* path = config_->getString("game.graphic.shadows#depthTextures");
        const std::string value = path ? path : "auto";
        sceneRenderer_->setShadowMapPath(value == "true" ? 1 : value == "false" ? 2 : 0);
    }
    detectGpuProfile();
}

void EngineManager::setViewDistanceCoeff(float value) {
    viewDistanceCoeff_ = value;
    if (sceneRenderer_) sceneRenderer_->settings().viewDistanceCoeff = value;
}

void EngineManager::setShadowQuality(float value) {
    // A NaN would pass every "quality is not zero" test and still make 1-texel maps; an infinite or
    // negative one means nothing. They count as 0 (shadows off), and that is what the getter reports.
    if (!(value >= 0.0f) || std::isinf(value)) {
        logWrite("Error: setShadowQuality, the quality must be a finite number of 0 or more, not " + formatFloat(value) +
                 "; shadows are off\n");
        value = 0.0f;
    }
    shadowQuality_ = value;
    if (sceneRenderer_) sceneRenderer_->settings().shadowQuality = value;
}

void EngineManager::detectGpuProfile() {
    {
        XMLConfigFile reference(performanceReferencePath_, "PerformanceReferenceFile", false);
        if (reference.isLoaded() && renderDevice_) {
            const int detected = detectGpuClass(reference, renderDevice_->getRendererName());
            if (detected >= 0) detectedGpuClass_ = detected;
        }
    }
    if (autoGpuClass_) gpuClass_ = detectedGpuClass_;
    GpuCoefficients coefficients{};
    if (gpuClassCoefficients(gpuClass_, &coefficients)) {
        viewDistanceCoeff_ = coefficients.viewDistance;
        shadowQuality_ = coefficients.shadowQuality;
        terrainLodDistanceCoeff_ = coefficients.terrainLodDistance;
    }
    logWrite(std::string("GPU profile: ") + gpuClassDisplayName(gpuClass_) + "\n");
    logWrite("  View Distance Coeff: " + formatFloat(viewDistanceCoeff_) + "\n");
    logWrite("  Shadow Quality: " + formatFloat(shadowQuality_) + "\n");
    logWrite("  Terrain LOD Distance Coeff: " + formatFloat(terrainLodDistanceCoeff_) + "\n");
    setViewDistanceCoeff(viewDistanceCoeff_);
    setShadowQuality(shadowQuality_);
}

void EngineManager::restartApplication() {
    if (!platform::restartProcess(arguments_)) logWrite("Error: Can't restart application\n");
    exitRequested_ = true;
}

namespace {
// What scripts made and still hold when the game ends: nodes not linked into the scene (among them
// a root set with setRootNode), overlays, loaded XML files, audio sources, and the renderer's scene.
// A node goes with its ancestors, so only parentless ones are destroyed here. Shared objects
// (resources, materials, geometry) are left to their holders.
void destroyScriptOwnedEntities() {
    std::vector<int32_t> ids;
    for (const auto& [id, entity] : EntityRegistry::instance().entities())
        if (entity->isScriptDeletable()) ids.push_back(id);
    for (int32_t id : ids) {
        Entity* entity = EntityRegistry::instance().find(id);
        if (!entity) continue;  // gone with an ancestor destroyed before it
        if ((entity->getTypeFlags() & kNodeBit) && static_cast<Node*>(entity)->getParent()) continue;
        Entity::destroy(entity);
    }
}
} // namespace

void EngineManager::shutdown() {
    releasePhysics();
    // Everything that holds script references goes before the script system.
    physicsCallbacks_.clear();
    ScriptingActionListener::destroyAll();
    // With no script listener left, the entities die without calling back into Lua; they still hold
    // textures and sounds, so they go before the resources.
    if (sceneRenderer_) {
        sceneRenderer_->setCamera(nullptr);
        sceneRenderer_->setRootNode(nullptr);
    }
    destroyScriptOwnedEntities();
    ResourceManager::instance().shutdown();
    destroyScriptSystem();
    ClassRegistry::instance().clear();
    if (fileLogSink_) {
        LogManager::instance().removeSink(fileLogSink_.get());
        fileLogSink_.reset();
    }
    sceneRenderer_.reset();  // the scene and its shapes go first: they hold materials
    overlayText_.reset();
    // Materials hold textures and programs: before the device goes.
    MaterialManager::instance().shutdown();
}

} // namespace talven
