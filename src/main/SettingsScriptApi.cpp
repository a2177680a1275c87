#include "main/SettingsScriptApi.h"

#include "base/Log.h"
#include "base/StringUtil.h"
#include "base/XMLConfigFile.h"
#include "device/IRenderDevice.h"
#include "main/EngineManager.h"
#include "main/StartupSupport.h"
#include "render/OverlayText.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"

#include <cmath>
#include <string>

namespace talven {

namespace {

using namespace script_types;

constexpr const char* kWidthKey = "game.graphic.display.width";
constexpr const char* kHeightKey = "game.graphic.display.height";
constexpr const char* kFullscreenKey = "game.graphic.display.fullscreen";
constexpr const char* kVsyncKey = "game.graphic.display.vsync";
constexpr const char* kGammaKey = "game.graphic.display.gamma";
constexpr const char* kTrilinearKey = "game.graphic.display.filter.trilinear";
constexpr const char* kAnisotropyKey = "game.graphic.display.filter.anisotropy";
constexpr const char* kMsaaKey = "game.graphic.display.filter.msaa";
constexpr const char* kGpuClassKey = "game.graphic.scalability.gpuPerformaceClass";
constexpr const char* kJoystickKey = "game.input.joystick#enable";

XMLConfigFile* config() { return EngineManager::instance().config(); }
IRenderDevice* device() { return EngineManager::instance().renderDevice(); }

// Settings written by scripts are saved at once and take effect at the next start.
template <class Write>
void writeSetting(Write write) {
    if (XMLConfigFile* file = config()) {
        write(*file);
        file->save();
    }
}

template <const char* const* Key>
void getBoolSetting(void*, ScriptCallFrame& frame) {
    bool value = false;
    if (XMLConfigFile* file = config()) file->getBool(*Key, &value);
    frame.result(0).setBool(value);
}
template <const char* const* Key>
void setBoolSetting(void*, ScriptCallFrame& frame) {
    const bool value = argBool(frame.arg(0));
    writeSetting([&](XMLConfigFile& file) { file.setBool(*Key, value); });
}
template <const char* const* Key>
void getIntSetting(void*, ScriptCallFrame& frame) {
    int value = 0;
    if (XMLConfigFile* file = config()) file->getInt(*Key, &value);
    frame.result(0).setInt(value);
}
template <const char* const* Key>
void setIntSetting(void*, ScriptCallFrame& frame) {
    const int value = argInt(frame.arg(0));
    writeSetting([&](XMLConfigFile& file) { file.setInt(*Key, value); });
}

constexpr const char* const kFullscreen = kFullscreenKey;
constexpr const char* const kVsync = kVsyncKey;
constexpr const char* const kTrilinear = kTrilinearKey;
constexpr const char* const kAnisotropy = kAnisotropyKey;
constexpr const char* const kMsaa = kMsaaKey;
constexpr const char* const kJoystick = kJoystickKey;

void getGamma(void*, ScriptCallFrame& frame) {
    float value = 0.0f;
    if (XMLConfigFile* file = config()) file->getFloat(kGammaKey, &value);
    frame.result(0).setFloat(value);
}

void setGamma(void*, ScriptCallFrame& frame) {
    const float value = argFloat(frame.arg(0));
    writeSetting([&](XMLConfigFile& file) { file.setFloat(kGammaKey, value); });
}

void getNumOfScreenModes(void*, ScriptCallFrame& frame) {
    frame.result(0).setInt(device() ? device()->getScreenModeCount() : 0);
}

void getScreenModeInfo(void*, ScriptCallFrame& frame) {
    int width = 0, height = 0;
    if (device()) device()->getScreenMode(argInt(frame.arg(0)), &width, &height);
    frame.result(0).setInt(width);
    frame.result(1).setInt(height);
}

void getScreenMode(void*, ScriptCallFrame& frame) {
    // The mode of the window in use, not of the saved setting: that one applies from the next start.
    int index = 0;
    IRenderDevice* renderDevice = device();
    IRenderWindow* window = EngineManager::instance().renderWindow();
    if (renderDevice && window) {
        for (int i = 0; i < renderDevice->getScreenModeCount(); ++i) {
            int width = 0, height = 0;
            renderDevice->getScreenMode(i, &width, &height);
            if (width == window->getWidth() && height == window->getHeight()) {
                index = i;
                break;
            }
        }
    }
    frame.result(0).setInt(index);
}

// An index that names no mode (headless there are none at all) would save 0 × 0 as the player's
// resolution; it is refused. A NaN index would otherwise read as mode 0.
void setScreenMode(void*, ScriptCallFrame& frame) {
    if (!device()) return;
    const ScriptValue& mode = frame.arg(0);
    const bool finite = !(mode.type == SCRIPT_FLOAT && !std::isfinite(mode.f));
    const int index = argInt(mode);
    const int count = device()->getScreenModeCount();
    if (!finite || index < 0 || index >= count) {
        logWrite("Error: setScreenMode, no screen mode " + (finite ? std::to_string(index) : formatFloat(mode.f)) +
                 " (the device has " + std::to_string(count) + ")\n");
        return;
    }
    int width = 0, height = 0;
    device()->getScreenMode(index, &width, &height);
    writeSetting([&](XMLConfigFile& file) {
        file.setInt(kWidthKey, width);
        file.setInt(kHeightKey, height);
    });
}

void getGpuPerformanceClass(void*, ScriptCallFrame& frame) {
    if (XMLConfigFile* file = config())
        if (const char* value = file->getString(kGpuClassKey)) frame.result(0).setString(value);
}

void setGpuPerformanceClass(void*, ScriptCallFrame& frame) {
    const char* value = argString(frame.arg(0));
    if (!value) return;
    writeSetting([&](XMLConfigFile& file) { file.setString(kGpuClassKey, value); });
}

void getAutoGpuPerformanceClass(void*, ScriptCallFrame& frame) {
    frame.result(0).setString(gpuClassDisplayName(EngineManager::instance().detectedGpuClass()));
}

void setCaption(void*, ScriptCallFrame& frame) {
    const char* text = argString(frame.arg(0));
    if (IRenderWindow* window = EngineManager::instance().renderWindow(); window && text) window->setCaption(text);
}

void renderText(void*, ScriptCallFrame& frame) {
    OverlayText* text = EngineManager::instance().overlayText();
    const char* value = argString(frame.arg(3));
    if (!text || !value) return;
    text->drawText(argFloat(frame.arg(0)), argFloat(frame.arg(1)), argFloat(frame.arg(2)), false, value);
}

void setTextColor(void*, ScriptCallFrame& frame) {
    if (OverlayText* text = EngineManager::instance().overlayText())
        text->setColor(argFloat(frame.arg(0)), argFloat(frame.arg(1)), argFloat(frame.arg(2)), argFloat(frame.arg(3)));
}

void setTextBold(void*, ScriptCallFrame& frame) {
    if (OverlayText* text = EngineManager::instance().overlayText()) text->bold = argBool(frame.arg(0));
}

} // namespace

void registerSettingsScriptFunctions(IScriptSystem& scripts) {
    const Method methods[] = {
        {"getNumOfScreenModes", getNumOfScreenModes, {}, {kInt}},
        {"getScreenModeInfo", getScreenModeInfo, {kInt}, {kInt, kInt}},
        {"getScreenMode", getScreenMode, {}, {kInt}},
        {"setScreenMode", setScreenMode, {kInt}, {}},
        {"getFullscreen", getBoolSetting<&kFullscreen>, {}, {kBool}},
        {"setFullscreen", setBoolSetting<&kFullscreen>, {kBool}, {}},
        {"getVsync", getBoolSetting<&kVsync>, {}, {kBool}},
        {"setVsync", setBoolSetting<&kVsync>, {kBool}, {}},
        {"getGamma", getGamma, {}, {kFloat}},
        {"setGamma", setGamma, {kFloat}, {}},
        {"getFilterTrilinear", getBoolSetting<&kTrilinear>, {}, {kBool}},
        {"setFilterTrilinear", setBoolSetting<&kTrilinear>, {kBool}, {}},
        {"getFilterAnisotropy", getIntSetting<&kAnisotropy>, {}, {kInt}},
        {"setFilterAnisotropy", setIntSetting<&kAnisotropy>, {kInt}, {}},
        {"getMSAA", getIntSetting<&kMsaa>, {}, {kInt}},
        {"setMSAA", setIntSetting<&kMsaa>, {kInt}, {}},
        {"getGPUPerformanceClass", getGpuPerformanceClass, {}, {kString}},
        {"setGPUPerformanceClass", setGpuPerformanceClass, {kString}, {}},
        {"getAutoGPUPerformanceClass", getAutoGpuPerformanceClass, {}, {kString}},
        {"getJoystickEnabled", getBoolSetting<&kJoystick>, {}, {kBool}},
        {"setJoystickEnabled", setBoolSetting<&kJoystick>, {kBool}, {}},
        {"setCaption", setCaption, {kString}, {}},
        {"renderText", renderText, {kFloat, kFloat, kFloat, kString}, {}},
        {"setTextColor", setTextColor, {kFloat, kFloat, kFloat, kFloat}, {}},
        {"setTextBold", setTextBold, {kBool}, {}},
    };
    for (const Method& method : methods) scripts.registerFunction(method);
}

} // namespace talven
