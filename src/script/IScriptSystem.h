#pragma once
// The script language behind one interface. Exactly one script system exists, created during
// engine initialisation and destroyed at shutdown. Main thread only.

#include "script/ScriptValue.h"

#include <cstddef>
#include <string>

namespace talven {

class IScriptSystem {
public:
    virtual ~IScriptSystem() = default;
    // Runs code with the code itself as chunk name. Returns 0 or the language's error code.
    virtual int executeString(const char* code) = 0;
    // Loads and runs a chunk; errors go to the script's _ALERT or the log. 0 on success.
    virtual int executeBuffer(const char* data, size_t length, const char* chunkName) = 0;
    // Calls a script function with frame slots 0..numArgs-1 as arguments; results land in the
    // result slots. "table.field" calls a method of a global table; a target reference calls the
    // named method of that table. A missing function returns false without a message.
    virtual bool callFunction(const char* name, ScriptCallFrame& frame, int numArgs, int numResults,
                              ScriptReference* target) = 0;
    virtual void releaseReference(ScriptReference* reference) = 0;
};

IScriptSystem* getScriptSystem();
// Replaces any existing script system. Null when the interpreter could not start.
IScriptSystem* createScriptSystem();
void destroyScriptSystem();

} // namespace talven
