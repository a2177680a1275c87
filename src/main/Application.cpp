#include "main/Application.h"

#include "audio/ISoundDevice.h"
#include "base/Log.h"
#include "base/Profiler.h"
#include "base/FileAccess.h"
#include "base/StringUtil.h"
#include "base/XMLConfigFile.h"
#include "device/IRenderDevice.h"
#include "input/IInputDevice.h"
#include "main/EngineManager.h"
#include "main/StartupSupport.h"
#include "platform/Platform.h"
#include "resource/ResourceManager.h"
#include "script/ScriptCallbacks.h"

#include <chrono>
#include <cstdlib>

namespace talven {

namespace {
// The day this file was compiled, so a support log tells which build the player runs.
constexpr const char* kBuildDate = __DATE__;

// Sections are compared by address, so each name is one constant.
constexpr const char* kSectionProcessEvents = "ProcessEvents";
constexpr const char* kSectionUpdate = "Update";
constexpr const char* kSectionRender = "Render";
constexpr const char* kSectionSwap = "Swap buffers";
constexpr const char* kSectionLimiter = "Frame Limiter";

Console* g_startupConsole = nullptr;
} // namespace

void fatalStartupError(const std::string& caption, const std::string& text) {
    // The console lives inside the application that is being abandoned: take it out of the log first.
    if (g_startupConsole) LogManager::instance().removeSink(g_startupConsole);
    platform::showErrorBox(caption, text);
    std::exit(1);
}

Application::Application(const ApplicationStartInfo& info) : config_(info.config), appName_(info.appName) {
    g_startupConsole = &console_;

    auto& resources = ResourceManager::instance();
    console_.addCommand(ConsoleCommand::boolean("exit", "Quits application", &quitRequested_, true));
    console_.addCommand(ConsoleCommand::boolean("quit", "Quits application", &quitRequested_, true));
    console_.addCommand(ConsoleCommand::boolean("q", "Quits application", &quitRequested_, true));
    console_.addCommand(ConsoleCommand::callback(
        "reload", "Reloads resource with given name",
        [&resources](const std::vector<std::string>& words, std::string& out) { resources.reloadCommand(words, out); }));
    console_.addCommand(ConsoleCommand::callback(
        "reloadAll", "Reload all resources with given type",
        [&resources](const std::vector<std::string>& words, std::string& out) {
            resources.reloadAllCommand(words, out);
        }));
    console_.addCommand(ConsoleCommand::callback(
        "listResources", "Print detailed resource list",
        [&resources](const std::vector<std::string>&, std::string& out) { resources.listResourcesCommand(out); }));
    console_.addCommand(ConsoleCommand::callback(
        "listEntities", "Print detailed entity list",
        [](const std::vector<std::string>&, std::string& out) { listEntitiesCommand(out); }));
    console_.addCommand(ConsoleCommand::boolean(
        "profilerSaveHistory",
        "Enable/Disable profile data collection for .csv dump (works only in profile version)",
        &profilerSaveHistory_, false));
    console_.addCommand(ConsoleCommand::boolean("show_fps", "Show frames per second", &showFps_, false));
    console_.addCommand(ConsoleCommand::boolean("enableFramerateLimit", "Enable/disable frames per second limiter",
                                                &frameLimiterEnabled_, true));
    console_.addCommand(ConsoleCommand::floating("framerateLimitFPS", "Frames per second limit attribute",
                                                 &frameLimitFps_, 1.0f, 1000.0f));
    LogManager::instance().addSink(&console_);

    logWrite(appName_ + " (build from: " + kBuildDate + ")\n");
    logWrite("TALVEN Engine runtime for Linux, written by the TALVEN developers\n");

    EngineInitInfo engineInfo;
    engineInfo.config = info.config;
    engineInfo.appName = info.appName;
    engineInfo.startDir = info.startDir;
    engineInfo.userProfileAppPath = info.userProfileAppPath;
    engineInfo.archiveKey = info.archiveKey;
    engineInfo.commandLine = info.commandLine;
    engineInfo.arguments = info.arguments;
    engineInfo.managerAppName = info.appName;
    engineInfo.loadFoundationScripts = true;
    engineInfo.autoGpuClass = true;
    engineInfo.gpuClass = GPU_MEDIUM;
    const char* gpuSetting = config_->getString("game.graphic.scalability.gpuPerformaceClass");
    if (gpuSetting && !equalsIgnoreCase(gpuSetting, "auto")) {
        engineInfo.autoGpuClass = false;
        engineInfo.gpuClass = gpuClassFromName(gpuSetting);
    }
    EngineManager& manager = EngineManager::instance();
    if (!manager.init(engineInfo)) fatalStartupError(appName_, "Error: Engine initialization failed\n");
    // Checked once the archives are open and before a window exists: without its start-up script
    // there is no game, and an empty black window that exits 0 would hide a mistyped -script path.
    if (!info.startupScript.empty() && !openFile(info.startupScript, FILE_READ))
        fatalStartupError(appName_, "Error: Can't load the start-up script " + info.startupScript +
                                        "\n(-script names a file inside the game data)\n");

    quitRequested_ = false;
    frameRate_ = FrameRateMeter{};
    profilerSaveHistory_ = false;
    showFps_ = false;
    frameLimiterEnabled_ = true;
    frameLimitFps_ = 60.0f;

    int devices = 0;
    if (isTrueText(config_->getString("game.input.joystick#enable"))) devices |= INPUT_JOYSTICK;
    if (isTrueText(config_->getString("game.input.mouse#enable"))) devices |= INPUT_MOUSE;
    if (isTrueText(config_->getString("game.input.keyboard#enable"))) devices |= INPUT_KEYBOARD;
    inputDevice_ = createInputDevice(devices);
    manager.setInputDevice(inputDevice_.get());
    inputDevice_->addListener(this);

    destroySoundDevice();
    if (!createSoundDevice(isTrueText(config_->getString("game.audio#enable"))))
        fatalStartupError(appName_, "Error: OpenAL audio device initialization failed\n");

    renderDevice_ = getRenderDevice();
    if (!renderDevice_->init(true)) std::exit(1);
    DisplaySettings display;
    int value = parseInt(config_->getString("game.graphic.display.width"));
    display.width = value != 0 ? value : 800;
    value = parseInt(config_->getString("game.graphic.display.height"));
    display.height = value != 0 ? value : 600;
    display.depthSelector = 0;
    value = parseInt(config_->getString("game.graphic.display.bpp"));
    display.colorDepth = value != 0 ? value : 32;
    display.createContext = 1;
    display.fullscreen = isTrueText(config_->getString("game.graphic.display.fullscreen"));
    if (const char* msaa = config_->getString("game.graphic.display.filter.msaa")) {
        display.multisampleCount = parseInt(msaa);
        display.multisampling = display.multisampleCount >= 2;
    }
    display.vsync = isTrueText(config_->getString("game.graphic.display.vsync"));
    const float gamma = parseDecimal(config_->getString("game.graphic.display.gamma"));
    display.gammaRed = display.gammaGreen = display.gammaBlue = gamma;
    display.title = appName_;
    // What start-up made of the player's settings (defaults for missing or zero values), so a
    // support log shows the window the game asked for.
    logPrintf("Display: %d x %d, %d bits, fullscreen %s, vsync %s, multisampling %s (count %d), gamma %s\n",
              display.width, display.height, display.colorDepth, display.fullscreen ? "true" : "false",
              display.vsync ? "true" : "false", display.multisampling ? "true" : "false", display.multisampleCount,
              formatFloat(gamma).c_str());
    renderWindow_ = renderDevice_->createWindow(display);
    if (!renderWindow_)
        fatalStartupError(appName_, "Error: Could not init 3D system.\nShader Model 2.0 is required.\n\n"
                                    "Please install the latest video drivers.");

    manager.initRendering(renderDevice_, renderWindow_);

    if (const char* maxFrames = std::getenv("TALVEN_MAX_FRAMES")) maxFrames_ = static_cast<uint32_t>(std::atoi(maxFrames));
    if (const char* fixed = std::getenv("TALVEN_FIXED_FRAME_MS")) fixedFrameMs_ = parseDecimal(fixed);
    g_startupConsole = nullptr;
}

Application::~Application() {
    EngineManager::instance().shutdown();
    LogManager::instance().removeSink(&console_);
    if (renderDevice_) renderDevice_->destroyWindow();
    destroyRenderDevice();
    inputDevice_.reset();
    destroySoundDevice();
}

uint32_t Application::run() {
    uint32_t frames = 0;
    if (!running_) return frames;
    EngineManager& manager = EngineManager::instance();
    while (true) {
        if (platform::exitSignalReceived()) manager.requestExit();
        if (manager.isExitRequested() || quitRequested_) break;
        runFrame();
        ++frames;
        if (frames == 1) logPrintf("First frame presented after %.1f ms\n", platform::processUptimeMs());
        if (maxFrames_ && frames >= maxFrames_) manager.requestExit();
    }
    logPrintf("Main loop ended after %u frames\n", frames);
    return frames;
}

void Application::runFrame() {
    ProfilerManager& profiler = ProfilerManager::instance();
    profiler.beginFrame();
    // A fixed step makes runs repeatable frame by frame (screenshots compared with references).
    const float dt = fixedFrameMs_ > 0.0f ? FrameTimer::instance().advance(fixedFrameMs_) : FrameTimer::instance().tick();
    {
        ProfileScope section(kSectionProcessEvents);
        inputDevice_->processEvents();
    }
    {
        ProfileScope section(kSectionUpdate);
        TimerQueue::instance().advance(dt);
        update(dt);
    }
    {
        ProfileScope section(kSectionRender);
        render();
    }
    {
        ProfileScope section(kSectionSwap);
        renderWindow_->swapBuffers();
    }
    renderDevice_->checkErrors("frame");
    if (const int error = renderDevice_->getLastError())
        logWrite(std::string("RenderDevice ") + renderDeviceErrorName(error) + "\n");
    if (frameLimiterEnabled_) {
        ProfileScope section(kSectionLimiter);
        limiterStopwatch_.stop();
        platform::sleepMilliseconds(frameLimiterWaitMs(frameLimitFps_, limiterStopwatch_.elapsedMs()));
        limiterStopwatch_.start();
    }
    frameRateStopwatch_.stop();
    frameRate_.addFrame(frameRateStopwatch_.elapsedMs());
    frameRateStopwatch_.start();
    if (profiler.isEnabled()) profiler.endFrame();
    profiler.incrementFrameNumber();
}

} // namespace talven
