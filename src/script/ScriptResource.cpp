#include "script/ScriptResource.h"

#include "file/File.h"
#include "script/IScriptSystem.h"

namespace talven {

bool Script::load() {
    loaded_ = true;
    return true;
}

bool Script::activate() {
    if (active_) return true;
    std::string text;
    if (!FileSystem::instance().readWholeFile(name(), text)) return false;
    // Whether the script raised an error does not matter here: it ran, and the error was logged.
    if (IScriptSystem* scripts = getScriptSystem()) scripts->executeBuffer(text.data(), text.size(), name().c_str());
    active_ = true;
    loaded_ = false;
    return true;
}

bool sourceScript(const std::string& name) {
    ResourceManager& resources = ResourceManager::instance();
    Resource* script = resources.getResource(name, RESOURCE_SCRIPT, true);
    if (!script) return false;
    if (script->getRefCount() == 1) resources.keep(script);
    else resources.releaseResource(script);  // already kept by its first request
    return true;
}

} // namespace talven
