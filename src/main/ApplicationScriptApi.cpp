#include "main/ApplicationScriptApi.h"

#include "base/Log.h"
#include "input/InputScriptApi.h"
#include "main/EngineManager.h"
#include "main/FrameTimer.h"
#include "main/SettingsScriptApi.h"
#include "platform/Platform.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace talven {

namespace {

using namespace script_types;

const FrameRateMeter* g_frameRate = nullptr;

void getFrameRate(void*, ScriptCallFrame& frame) {
    frame.result(0).setFloat(g_frameRate ? g_frameRate->framesPerSecond() : 0.0f);
}

void saveScreenshot(void*, ScriptCallFrame& frame) {
    // Taken at the end of this frame's rendering, when the frame is complete.
    if (const char* path = argString(frame.arg(0))) EngineManager::instance().requestScreenshot(path);
}

void requestExit(void*, ScriptCallFrame&) { EngineManager::instance().requestExit(); }

void restartApplication(void*, ScriptCallFrame&) { EngineManager::instance().restartApplication(); }

void getAppBasePath(void*, ScriptCallFrame& frame) {
    frame.result(0).setString(EngineManager::instance().startDir().c_str());
}

void getUserProfileAppPath(void*, ScriptCallFrame& frame) {
    // Recomputed from the environment each time, as the script may have changed neither.
    static std::string path;
    const std::string folder = platform::userDataFolder();
    path = folder.empty() ? std::string() : folder + "/" + EngineManager::instance().appName() + "/";
    frame.result(0).setString(path.c_str());
}

void copyFile(void*, ScriptCallFrame& frame) {
    const char* source = argString(frame.arg(0));
    const char* target = argString(frame.arg(1));
    if (!source || !target) return;
    if (!argBool(frame.arg(2)) && platform::isRegularFile(target)) return;
    if (!platform::copyFile(source, target))
        logWrite(std::string("Error: copyFile, can't copy '") + source + "' to '" + target + "'\n");
}

void createFolder(void*, ScriptCallFrame& frame) {
    const char* path = argString(frame.arg(0));
    if (!path || ::mkdir(path, 0777) == 0) return;
    const int error = errno;
    // A folder that is there already is what the script asked for.
    struct stat info {};
    if (error == EEXIST && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return;
    logWrite(std::string("Error: createFolder, can't create '") + path + "': " + std::strerror(error) + "\n");
}

} // namespace

void registerApplicationScriptFunctions(IScriptSystem& scripts, const FrameRateMeter* frameRate) {
    g_frameRate = frameRate;
    scripts.registerFunction(Method("getFrameRate", getFrameRate, {}, {kFloat}));
    scripts.registerFunction(Method("saveScreenshot", saveScreenshot, {kString}, {}));
    scripts.registerFunction(Method("restartApplication", restartApplication, {}, {}));
    scripts.registerFunction(Method("requestExit", requestExit, {}, {}));
    scripts.registerFunction(Method("getAppBasePath", getAppBasePath, {}, {kString}));
    scripts.registerFunction(Method("getUserProfileAppPath", getUserProfileAppPath, {}, {kString}));
    scripts.registerFunction(Method("copyFile", copyFile, {kString, kString, kBool}, {}));
    scripts.registerFunction(Method("createFolder", createFolder, {kString}, {}));
    registerSettingsScriptFunctions(scripts);
    registerInputScriptFunctions(scripts, [] { return EngineManager::instance().inputDevice(); });
}

} // namespace talven
