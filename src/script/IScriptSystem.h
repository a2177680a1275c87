#pragma once
// The script language behind one interface. Exactly one script system exists, created during
// engine initialisation and destroyed at shutdown. Main thread only. Nothing outside src/script
// sees the interpreter's types.

#include "script/ScriptValue.h"

#include <cstddef>
#include <string>
#include <vector>

namespace talven {

struct Method;

// Scripts run from native code (callbacks, chunks) may call native code that runs scripts again;
// beyond a fixed depth (200 runs one inside the other) a further run is refused with a logged error,
// so a callback that calls back without end cannot exhaust the native stack.
class IScriptSystem {
public:
    virtual ~IScriptSystem() = default;
    // Runs code with the code itself as chunk name. Returns 0 or the language's error code.
    virtual int executeString(const char* code) = 0;
    // Loads and runs a chunk; errors go to the script's _ALERT or the log. 0 on success.
    virtual int executeBuffer(const char* data, size_t length, const char* chunkName) = 0;
    // Publishes a global native function (a copy of the method is kept).
    virtual void registerFunction(const Method& method) = 0;
    // Publishes every class of the class registry: entity methods as global functions taking the
    // id first, "create" + class name for entity classes with a factory, and constructor classes
    // as tables with new and colon-call methods. Call once after all classes are registered.
    virtual void publishClasses() = 0;
    // Calls a script function with frame slots 0..numArgs-1 as arguments; results land in the
    // result slots. "table.field" calls a method of a global table; a target reference calls the
    // named method of that table. A missing function returns false without a message.
    virtual bool callFunction(const char* name, ScriptCallFrame& frame, int numArgs, int numResults,
                              ScriptReference* target) = 0;
    virtual void releaseReference(ScriptReference* reference) = 0;
    // The global native functions registered so far, by name.
    virtual std::vector<const Method*> registeredFunctions() const = 0;
    // References handed out and not yet released (leak checks).
    virtual int liveReferenceCount() const = 0;
};

IScriptSystem* getScriptSystem();
// Replaces any existing script system. Null when the interpreter could not start.
IScriptSystem* createScriptSystem();
void destroyScriptSystem();

} // namespace talven
