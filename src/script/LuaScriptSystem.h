#pragma once

#include "script/IScriptSystem.h"

struct lua_State;

namespace talven {

class LuaScriptSystem final : public IScriptSystem {
public:
    LuaScriptSystem();
    ~LuaScriptSystem() override;

    bool isValid() const { return state_ != nullptr; }
    lua_State* state() const { return state_; }

    int executeString(const char* code) override;
    int executeBuffer(const char* data, size_t length, const char* chunkName) override;
    bool callFunction(const char* name, ScriptCallFrame& frame, int numArgs, int numResults,
                      ScriptReference* target) override;
    void releaseReference(ScriptReference* reference) override;

private:
    void reportError(int stackIndex);

    lua_State* state_ = nullptr;
};

} // namespace talven
