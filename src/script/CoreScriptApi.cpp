#include "script/CoreScriptApi.h"

#include "base/Entity.h"
#include "base/FileAccess.h"
#include "base/Log.h"
#include "base/StringUtil.h"
#include "base/XMLConfigFile.h"
#include "file/File.h"
#include "file/HttpClient.h"
#include "script/IScriptSystem.h"
#include "script/ScriptCallbacks.h"
#include "script/ScriptClass.h"
#include "script/ScriptResource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace talven {

namespace {

using namespace script_types;

Entity* asEntity(void* object) { return static_cast<Entity*>(object); }
Properties* asProperties(void* object) { return static_cast<Properties*>(asEntity(object)); }

// --- Entity ---

void entityDelete(void* object, ScriptCallFrame&) {
    Entity* entity = asEntity(object);
    if (!entity->isScriptDeletable()) {
        // Shapes and materials still point at it: deleting it here would leave them dangling.
        logWrite("Error: delete, entity " + std::to_string(entity->getId()) + " (" + entity->name() +
                 ") is shared and can't be deleted by a script\n");
        return;
    }
    Entity::destroy(entity);
}

void entityGetClassName(void* object, ScriptCallFrame& frame) {
    frame.result(0).setString(asEntity(object)->getClassName());
}

void entityAddDeleteListener(void* object, ScriptCallFrame& frame) {
    const char* function = argString(frame.arg(0));
    auto listener = std::make_unique<ScriptingActionListener>(function ? function : "", takeReference(frame.arg(1)));
    ScriptingActionListener* raw = ScriptingActionListener::addOwned(std::move(listener));
    raw->watch(asEntity(object));
    asEntity(object)->addDeleteListener(raw);
    frame.result(0).setInt(raw->id());
}

void entityRemoveDeleteListener(void* object, ScriptCallFrame& frame) {
    ScriptingActionListener* listener = ScriptingActionListener::find(argInt(frame.arg(0)));
    if (!listener) return;
    asEntity(object)->removeDeleteListener(listener);
    ScriptingActionListener::destroyOwned(listener->id());
}

// --- Properties ---

void propertiesGetInt(void* object, ScriptCallFrame& frame) {
    int value = 0;
    if (asProperties(object)->getInt(argString(frame.arg(0)), &value)) frame.result(0).setInt(value);
}

void propertiesGetFloat(void* object, ScriptCallFrame& frame) {
    float value = 0.0f;
    if (asProperties(object)->getFloat(argString(frame.arg(0)), &value)) frame.result(0).setFloat(value);
}

void propertiesGetBool(void* object, ScriptCallFrame& frame) {
    bool value = false;
    if (asProperties(object)->getBool(argString(frame.arg(0)), &value)) frame.result(0).setBool(value);
}

void propertiesGetString(void* object, ScriptCallFrame& frame) {
    if (const char* value = asProperties(object)->getString(argString(frame.arg(0)))) frame.result(0).setString(value);
}

void propertiesSetInt(void* object, ScriptCallFrame& frame) {
    asProperties(object)->setInt(argString(frame.arg(0)), argInt(frame.arg(1)));
}

void propertiesSetFloat(void* object, ScriptCallFrame& frame) {
    asProperties(object)->setFloat(argString(frame.arg(0)), argFloat(frame.arg(1)));
}

void propertiesSetBool(void* object, ScriptCallFrame& frame) {
    asProperties(object)->setBool(argString(frame.arg(0)), argBool(frame.arg(1)));
}

void propertiesSetString(void* object, ScriptCallFrame& frame) {
    asProperties(object)->setString(argString(frame.arg(0)), argString(frame.arg(1)));
}

void xmlConfigFileSave(void* object, ScriptCallFrame&) { asProperties(object)->save(); }

// --- Utilities ---

void bitAnd(void*, ScriptCallFrame& frame) { frame.result(0).setInt(argInt(frame.arg(0)) & argInt(frame.arg(1))); }

void print(void*, ScriptCallFrame& frame) {
    std::string text;
    char number[32];
    for (int i = 0; i < 6; ++i) {
        const ScriptValue& value = frame.arg(i);
        switch (value.type) {
        case SCRIPT_BOOLEAN: text += value.b ? "true" : "false"; break;
        case SCRIPT_FLOAT:
        case SCRIPT_INTEGER:
            std::snprintf(number, sizeof number, "%g", static_cast<double>(argFloat(value)));
            text += number;
            break;
        case SCRIPT_STRING: text += value.s; break;
        default: break;  // nil and tables write nothing
        }
    }
    text += '\n';
    logWrite(text);
}

void source(void*, ScriptCallFrame& frame) {
    if (const char* file = argString(frame.arg(0))) sourceScript(file);
}

// A file the game saved under a relative name lives in the profile folder and wins over the copy
// shipped with the game; a file found nowhere is a new one, created there by its first save.
void loadXMLFile(void*, ScriptCallFrame& frame) {
    const char* nameArg = argString(frame.arg(0));
    const std::string name = nameArg ? nameArg : "";
    const std::string path = argString(frame.arg(1)) ? argString(frame.arg(1)) : "";
    const std::string& profile = userProfileFolder();
    const std::string profileCopy =
        (path.empty() || isAbsolutePath(path) || profile.empty()) ? std::string() : profile + "/" + path;
    std::error_code error;
    XMLConfigFile* config = nullptr;
    if (!profileCopy.empty() && std::filesystem::is_regular_file(profileCopy, error)) {
        config = new XMLConfigFile(profileCopy, name, true);
    } else if (profileCopy.empty() || openFile(path, FILE_READ)) {
        config = new XMLConfigFile(path, name, true);
    } else {
        config = XMLConfigFile::createNew(path, profileCopy, name);
        logWrite("XML file " + path + " does not exist yet: saving creates " + profileCopy + "\n");
    }
    frame.result(0).setInt(config->getId());
}

// --- HTTP ---

// The body handed to the script lives here until the next call, so the text the bridge receives
// stays valid however it reads it.
std::optional<std::string> lastHttpResult;

void httpGetFunction(void*, ScriptCallFrame& frame) {
    lastHttpResult.reset();
    const char* url = argString(frame.arg(0));
    if (!url) {
        logWrite("Error: httpGet, the URL must be a string (HTTP)\n");
        return;
    }
    lastHttpResult = httpGet(url);
    // Scripts get text: a body with a zero byte reaches them up to that byte.
    if (lastHttpResult) frame.result(0).setString(lastHttpResult->c_str());
}

// --- Timers ---

// A NaN due time breaks the queue's ordering and silently stalls every timer behind it, and an
// infinite one never comes due: both are refused. A negative interval fires on the next frame.
bool checkTimerInterval(const char* function, float intervalMs) {
    if (std::isfinite(intervalMs)) return true;
    logWrite(std::string("Error: ") + function + ", the interval must be a finite number of milliseconds, not " +
             formatFloat(intervalMs) + "\n");
    return false;
}

void addTimer(void*, ScriptCallFrame& frame) {
    const float intervalMs = argFloat(frame.arg(0));
    if (!checkTimerInterval("addTimer", intervalMs)) {
        frame.result(0).setInt(0);
        return;
    }
    const char* function = argString(frame.arg(1));
    frame.result(0).setInt(TimerQueue::instance().add(std::max(intervalMs, 0.0f), function ? function : "",
                                                      takeReference(frame.arg(2))));
}

void removeTimer(void*, ScriptCallFrame& frame) { TimerQueue::instance().remove(argInt(frame.arg(0))); }

void setTimerTime(void*, ScriptCallFrame& frame) {
    const float intervalMs = argFloat(frame.arg(1));
    if (!checkTimerInterval("setTimerTime", intervalMs)) return;
    TimerQueue::instance().setInterval(argInt(frame.arg(0)), std::max(intervalMs, 0.0f));
}

} // namespace

void registerCoreScriptClasses() {
    ClassRegistry& registry = ClassRegistry::instance();

    auto entity = std::make_unique<Class>("Entity", nullptr, nullptr);
    entity->addMethod("delete", entityDelete, {}, {});
    entity->addMethod("getClassName", entityGetClassName, {}, {kString});
    entity->addMethod("addDeleteListener", entityAddDeleteListener, {kString, kAny}, {kInt});
    entity->addMethod("removeDeleteListener", entityRemoveDeleteListener, {kInt}, {});
    Class* entityClass = registry.add(std::move(entity));

    auto properties = std::make_unique<Class>("Properties", nullptr, entityClass);
    properties->addMethod("getXMLInt", propertiesGetInt, {kString}, {kInt});
    properties->addMethod("getXMLFloat", propertiesGetFloat, {kString}, {kFloat});
    properties->addMethod("getXMLBool", propertiesGetBool, {kString}, {kBool});
    properties->addMethod("getXMLString", propertiesGetString, {kString}, {kString});
    properties->addMethod("setXMLInt", propertiesSetInt, {kString, kInt}, {});
    properties->addMethod("setXMLFloat", propertiesSetFloat, {kString, kFloat}, {});
    properties->addMethod("setXMLBool", propertiesSetBool, {kString, kBool}, {});
    properties->addMethod("setXMLString", propertiesSetString, {kString, kString}, {});
    Class* propertiesClass = registry.add(std::move(properties));

    auto xmlFile = std::make_unique<Class>("XMLConfigFile", nullptr, propertiesClass);
    xmlFile->addMethod("saveXMLFile", xmlConfigFileSave, {}, {});
    registry.add(std::move(xmlFile));
}

void registerCoreScriptFunctions(IScriptSystem& scripts) {
    scripts.registerFunction(Method("bitAND", bitAnd, {kInt, kInt}, {kInt}));
    scripts.registerFunction(Method("print", print, {kAny, kAny, kAny, kAny, kAny, kAny}, {}));
    scripts.registerFunction(Method("source", source, {kString}, {}));
    scripts.registerFunction(Method("loadXMLFile", loadXMLFile, {kString, kString}, {kInt}));
    scripts.registerFunction(Method("addTimer", addTimer, {kFloat, kString, kAny}, {kInt}));
    scripts.registerFunction(Method("removeTimer", removeTimer, {kInt}, {}));
    scripts.registerFunction(Method("setTimerTime", setTimerTime, {kInt, kFloat}, {}));
    scripts.registerFunction(Method("httpGet", httpGetFunction, {kString}, {kString}));
}

} // namespace talven
