#include "main/EngineManager.h"

#include "base/Log.h"
#include "base/Profiler.h"
#include "base/StringUtil.h"
#include "base/XMLConfigFile.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "main/StartupSupport.h"
#include "physics/Physics.h"
#include "platform/Platform.h"
#include "render/OverlayText.h"
#include "render/Renderer.h"
#include "resource/ResourceManager.h"
#include "script/IScriptSystem.h"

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

    // Archive file sources arrive with the archive reader; the -key password and the default one
    // are kept for it. The default password is a setting so a game can change it without a rebuild.
    if (info.archiveKey) archiveKey_ = info.archiveKey;
    archivePassword_ = kDefaultArchivePassword;
    if (info.config) {
        if (const char* password = info.config->getString("game.files.archive#password"); password && *password)
            archivePassword_ = password;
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
    if (!createScriptSystem()) return false;

    // Resource loaders, script classes and functions, and the foundation scripts come with the
    // script API.

    if (!loadPhysicsConfig()) return false;

    ProfilerManager::instance().requestStart();
    performanceReferencePath_ = info.performanceReferencePath;
    autoGpuClass_ = info.autoGpuClass;
    gpuClass_ = info.gpuClass;
    return true;
}

void EngineManager::initRendering(IRenderDevice* renderDevice, IRenderWindow* renderWindow) {
    renderDevice_ = renderDevice;
    renderWindow_ = renderWindow;
    overlayText_ = std::make_unique<OverlayText>(renderDevice);
    sceneRenderer_ = std::make_unique<Renderer>(renderDevice, overlayText_.get());
    detectGpuProfile();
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
}

void EngineManager::restartApplication() {
    if (!platform::restartProcess(arguments_)) logWrite("Error: Can't restart application\n");
    exitRequested_ = true;
}

void EngineManager::shutdown() {
    releasePhysics();
    ResourceManager::instance().shutdown();
    destroyScriptSystem();
    if (fileLogSink_) {
        LogManager::instance().removeSink(fileLogSink_.get());
        fileLogSink_.reset();
    }
    sceneRenderer_.reset();
    overlayText_.reset();
}

} // namespace talven
