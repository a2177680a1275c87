#pragma once
// The process-wide engine: owns the scene renderer, the overlay text, the log file sink and the
// engine settings (GPU class and scalability coefficients), and holds the exit request. Created on
// first use; initialised once by the application, shut down by it.

#include "physics/PhysicsScriptCallbacks.h"
#include "physics/ScenegraphPhysicsContext.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace talven {

class XMLConfigFile;
class Entity;
class FileLogSink;
struct Vector3;
class IRenderDevice;
class IRenderWindow;
class IInputDevice;
class OverlayText;
class Renderer;

struct EngineInitInfo {
    XMLConfigFile* config = nullptr;
    std::string appName;
    std::string startDir;
    std::string userProfileAppPath;
    const char* archiveKey = nullptr;
    std::string commandLine;
    std::vector<std::string> arguments;  // the original argv, for restarting
    std::string managerAppName;
    bool loadFoundationScripts = true;
    bool autoGpuClass = true;
    int gpuClass = 1;
    std::string performanceReferencePath = "shared/scalability/performanceReference.xml";
};

class EngineManager final : public ITriggerReport, public IContactReport, public IJointBreakReport {
public:
    static EngineManager& instance();

    bool init(const EngineInitInfo& info);
    void initRendering(IRenderDevice* renderDevice, IRenderWindow* renderWindow);
    void shutdown();

    void requestExit() { exitRequested_ = true; }
    // Starts a new process with the original arguments, then requests exit whatever the outcome.
    void restartApplication();
    bool isExitRequested() const { return exitRequested_; }

    // Screenshots asked for during a frame; the application writes them when the frame is complete.
    void requestScreenshot(std::string path) { screenshotRequests_.push_back(std::move(path)); }
    std::vector<std::string> takeScreenshotRequests() { return std::exchange(screenshotRequests_, {}); }

    // Chooses the GPU class from the performance reference file and sets the coefficients.
    void detectGpuProfile();

    Renderer* renderer() const { return sceneRenderer_.get(); }
    OverlayText* overlayText() const { return overlayText_.get(); }
    IRenderDevice* renderDevice() const { return renderDevice_; }
    IRenderWindow* renderWindow() const { return renderWindow_; }
    IInputDevice* inputDevice() const { return inputDevice_; }
    void setInputDevice(IInputDevice* device) { inputDevice_ = device; }
    XMLConfigFile* config() const { return config_; }
    const std::string& userProfileAppPath() const { return userProfileAppPath_; }
    const std::string& startDir() const { return startDir_; }
    const std::string& appName() const { return appName_; }
    const std::string& commandLine() const { return commandLine_; }
    // Password of the archives opened with the -key option (empty without it), and of the others.
    const std::string& archiveKey() const { return archiveKey_; }
    const std::string& archivePassword() const { return archivePassword_; }

    int gpuClass() const { return gpuClass_; }
    int detectedGpuClass() const { return detectedGpuClass_; }
    bool autoGpuClass() const { return autoGpuClass_; }
    float viewDistanceCoeff() const { return viewDistanceCoeff_; }
    float terrainLodDistanceCoeff() const { return terrainLodDistanceCoeff_; }
    float shadowQuality() const { return shadowQuality_; }
    // Both also reach the scene renderer's settings.
    void setViewDistanceCoeff(float value);
    void setTerrainLodDistanceCoeff(float value) { terrainLodDistanceCoeff_ = value; }
    void setShadowQuality(float value);
    const std::string& terrainLoadDirectory() const { return terrainLoadDirectory_; }
    void setTerrainLoadDirectory(std::string directory) { terrainLoadDirectory_ = std::move(directory); }

    // The scripts' physics registrations: the physics script functions make them, and the physics
    // context's reports below reach them.
    PhysicsScriptCallbacks& physicsCallbacks() { return physicsCallbacks_; }

    // The physics context's reports (registered when the application creates the context).
    void onTrigger(Entity* trigger, Entity* other, Entity* otherShape, uint32_t status) override {
        physicsCallbacks_.triggerEvent(trigger, other, otherShape, status);
    }
    void onContact(Entity* first, Entity* second, uint32_t flags, const Vector3& normalForce,
                   const Vector3& frictionForce) override {
        physicsCallbacks_.contactEvent(first, second, flags, normalForce, frictionForce);
    }
    bool onJointBreak(int jointIndex, float impulse) override {
        return physicsCallbacks_.jointBreakEvent(jointIndex, impulse);
    }

private:
    EngineManager() = default;

    std::unique_ptr<Renderer> sceneRenderer_;
    std::unique_ptr<FileLogSink> fileLogSink_;
    IRenderDevice* renderDevice_ = nullptr;
    IRenderWindow* renderWindow_ = nullptr;
    IInputDevice* inputDevice_ = nullptr;
    XMLConfigFile* config_ = nullptr;
    std::unique_ptr<OverlayText> overlayText_;
    std::string commandLine_;
    std::vector<std::string> arguments_;
    std::string appName_;
    std::string startDir_;
    std::string userProfileAppPath_;
    std::string performanceReferencePath_;
    std::string archiveKey_;
    std::string archivePassword_;
    int gpuClass_ = 1;
    int detectedGpuClass_ = 1;
    bool autoGpuClass_ = true;
    bool exitRequested_ = false;
    float viewDistanceCoeff_ = 1.0f;
    float terrainLodDistanceCoeff_ = 1.0f;
    float shadowQuality_ = 1.0f;
    std::string terrainLoadDirectory_;
    std::vector<std::string> screenshotRequests_;
    PhysicsScriptCallbacks physicsCallbacks_;
};

} // namespace talven
