#pragma once
// The application: console, input, sound, window and the engine manager, constructed in a fixed
// order from the start-up information, then the frame loop. Fatal start-up failures show a message
// box and end the process with exit code 1.

#include "base/Console.h"
#include "input/IInputDevice.h"
#include "main/FrameTimer.h"

#include <memory>
#include <string>
#include <vector>

namespace talven {

class XMLConfigFile;
class IRenderDevice;
class IRenderWindow;

struct ApplicationStartInfo {
    XMLConfigFile* config = nullptr;
    std::string appName;
    std::string startDir;
    std::string userProfileAppPath;
    const char* archiveKey = nullptr;
    std::string commandLine;
    std::vector<std::string> arguments;
    std::string startupScript;
};

// Shows the message box and ends the process with exit code 1.
[[noreturn]] void fatalStartupError(const std::string& caption, const std::string& text);

class Application : public IInputEventListener {
public:
    explicit Application(const ApplicationStartInfo& info);
    ~Application() override;

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    virtual void update(float dtMs) = 0;
    virtual void render() = 0;

    // Runs frames until the console or a script asks to quit. Returns the number of frames run.
    uint32_t run();

    Console& console() { return console_; }
    bool isRunning() const { return running_; }
    bool quitRequested() const { return quitRequested_; }
    float fps() const { return frameRate_.fps; }

    // One pass of the loop after the exit test; tools and tests drive single frames with it.
    void runFrame();

protected:
    Console console_;
    IRenderDevice* renderDevice_ = nullptr;
    IRenderWindow* renderWindow_ = nullptr;
    std::unique_ptr<IInputDevice> inputDevice_;
    XMLConfigFile* config_ = nullptr;
    bool profilerSaveHistory_ = false;
    std::string appName_;
    bool frameLimiterEnabled_ = true;
    float frameLimitFps_ = 60.0f;
    FrameRateMeter frameRate_;
    Stopwatch limiterStopwatch_;
    Stopwatch frameRateStopwatch_;
    bool showFps_ = false;
    bool running_ = false;
    bool quitRequested_ = false;
    int debugViewIndex_ = 0;
    bool developmentControls_ = false;
    uint32_t maxFrames_ = 0;  // TALVEN_MAX_FRAMES; 0 = unlimited
    float fixedFrameMs_ = 0.0f;  // TALVEN_FIXED_FRAME_MS; 0 = measured
};

} // namespace talven
