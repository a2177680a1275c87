#pragma once
// The process-wide engine: owns the scene renderer, the overlay text, the log file sink and the
// engine settings (GPU class and scalability coefficients), and holds the exit request. Created on
// first use; initialised once by the application, shut down by it.

#include "physics/ScenegraphPhysicsContext.h"
#include "script/ScriptValue.h"

#include <cstdint>
#include <map>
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

// Status bits of a trigger event, as the physics context reports them.
enum TriggerStatus : uint32_t { TRIGGER_ENTER = 0x1, TRIGGER_LEAVE = 0x2, TRIGGER_STAY = 0x4 };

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

    // Script callbacks of physics events. A registration names a script function and optionally a
    // target table (the function is then called as that table's method); it owns the target
    // reference and releases it when it ends: when removed, replaced by a new registration for the
    // same node, when the node is destroyed, or at shutdown. A node has at most one trigger and one
    // contact registration.
    void addTriggerCallback(Entity* node, const std::string& function, ScriptReference* target);
    // False when the node had no registration.
    bool removeTriggerCallback(Entity* node);
    bool hasTriggerCallback(const Entity* node) const;
    void addContactCallback(Entity* node, const std::string& function, ScriptReference* target);
    bool removeContactCallback(Entity* node);
    bool hasContactCallback(const Entity* node) const;

    // Entry points of the physics context. Nodes may be null ("none", id 0 for the script). The
    // callbacks may remove registrations and destroy nodes, including the ones passed here.
    //
    // Trigger event: calls the trigger's callback with (trigger id, other id, entered, staying, left,
    // other shape id); the status holds TriggerStatus bits. No result is read.
    void triggerEvent(Entity* trigger, Entity* other, Entity* otherShape, uint32_t status);
    // Contact between two nodes: the first node's callback, then the second's, each with (own id,
    // other id, bit 0 of flags, length of the normal force, length of the friction force).
    void contactEvent(Entity* first, Entity* second, uint32_t flags, const Vector3& normalForce,
                      const Vector3& frictionForce);
    // A broken joint. Scripts have no way to register joint-break callbacks, so the answer is
    // always false.
    bool jointBreakEvent(int jointIndex, float impulse);
    // One hit of a raycast query, reported to the query's callback with (node id, x, y, z,
    // distance); true only when the callback returned the boolean true. The query owns the target.
    bool raycastHit(const std::string& function, ScriptReference* target, Entity* node, const Vector3& point,
                    float distance);
    // One object found by an overlap query: the callback receives its node id.
    void overlapHit(const std::string& function, Entity* node);

    // The physics context's reports (registered when the application creates the context).
    void onTrigger(Entity* trigger, Entity* other, Entity* otherShape, uint32_t status) override {
        triggerEvent(trigger, other, otherShape, status);
    }
    void onContact(Entity* first, Entity* second, uint32_t flags, const Vector3& normalForce,
                   const Vector3& frictionForce) override {
        contactEvent(first, second, flags, normalForce, frictionForce);
    }
    bool onJointBreak(int jointIndex, float impulse) override { return jointBreakEvent(jointIndex, impulse); }

private:
    EngineManager() = default;

    struct PhysicsCallback;
    // Keyed by node id, not address: ids are never reused, so a registration can never reach a
    // later node that happens to live at a destroyed one's address. Shared so a dispatch keeps the
    // registration it is calling alive when the callback ends it.
    using PhysicsCallbackMap = std::map<int32_t, std::shared_ptr<PhysicsCallback>>;
    void addPhysicsCallback(PhysicsCallbackMap& map, Entity* node, const std::string& function,
                            ScriptReference* target);
    void clearPhysicsCallbacks();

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
    PhysicsCallbackMap triggerCallbacks_;
    PhysicsCallbackMap contactCallbacks_;
};

} // namespace talven
