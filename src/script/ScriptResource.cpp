#include "script/ScriptResource.h"

#include "file/File.h"
#include "script/IScriptSystem.h"

#include <map>
#include <string>

namespace talven {

namespace {
// Scripts by name whose run is under way (a count: a reload may run one inside its own run).
std::map<std::string, int>& runningScripts() {
    static std::map<std::string, int> running;
    return running;
}
} // namespace

bool Script::load() {
    loaded_ = true;
    return true;
}

bool Script::activate() {
    if (active_) return true;
    std::string text;
    if (!FileSystem::instance().readWholeFile(name(), text)) return false;
    // Whether the script raised an error does not matter here: it ran, and the error was logged.
    const std::string running = name();
    ++runningScripts()[running];
    if (IScriptSystem* scripts = getScriptSystem()) scripts->executeBuffer(text.data(), text.size(), running.c_str());
    if (--runningScripts()[running] == 0) runningScripts().erase(running);
    active_ = true;
    loaded_ = false;
    return true;
}

bool sourceScript(const std::string& name) {
    // A script that sources itself, directly or through others, is sourced already: its run is under
    // way. Before it is registered (that happens once it has run) it would otherwise run again inside
    // its own run, and again, without end.
    if (runningScripts().count(name)) return true;
    ResourceManager& resources = ResourceManager::instance();
    Resource* script = resources.getResource(name, RESOURCE_SCRIPT, true);
    if (!script) return false;
    if (script->getRefCount() == 1) resources.keep(script);
    else resources.releaseResource(script);  // already kept by its first request
    return true;
}

} // namespace talven
