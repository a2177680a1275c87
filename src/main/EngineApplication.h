#pragma once
// The engine's application: start-up hooks after the window exists, the frame's update and render
// steps, the development keys, and the calls into the game's script (init, update, draw, keyEvent,
// mouseEvent).

#include "main/Application.h"
#include "scenegraph/AudioSource.h"

#include <memory>

namespace talven {

class EngineApplication final : public Application {
public:
    explicit EngineApplication(const ApplicationStartInfo& info);
    ~EngineApplication() override;

    bool keyEvent(unsigned short unicode, int key, int modifiers, bool pressed) override;
    bool mouseEvent(float x, float y, bool buttonDown, bool buttonUp, int button) override;
    void update(float dtMs) override;
    void render() override;

    // Read by texture creation.
    bool trilinearFiltering() const { return trilinearFiltering_; }
    float anisotropyLevel() const { return anisotropyLevel_; }
    bool terrainPerVertexLighting() const { return terrainPerVertexLighting_; }
    int debugViewIndex() const { return debugViewIndex_; }
    bool showFps() const { return showFps_; }
    bool frameLimiterEnabled() const { return frameLimiterEnabled_; }
    bool profilerSaveHistory() const { return profilerSaveHistory_; }

private:
    struct DevelopmentKey {
        int key;
        void (EngineApplication::*action)();
    };
    static const DevelopmentKey kDevelopmentKeys[];

    void toggleConsole();
    void toggleFps();
    void nextCharacterClips();
    void toggleWireframe();
    void nextDebugView();
    void toggleFrameLimiter();
    void nextCamera();
    void nextStatsOverlay();
    void requestPhysicsOneShot();
    void toggleProfilerHistory();
    void saveProfilerHistory();

    void drawStats();

    float listenerAccumulatorMs_ = 0.0f;
    AudioSceneUpdater audioSources_;  // the scene's audio sources, every 100 ms of frame time
    bool trilinearFiltering_ = false;
    float anisotropyLevel_ = 0.0f;
    bool terrainPerVertexLighting_ = false;
    char fpsText_[32] = {};
    std::unique_ptr<class PhysicsDebugLines> physicsDebugLines_;
};

} // namespace talven
