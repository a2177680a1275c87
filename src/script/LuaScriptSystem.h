#pragma once
// The Lua (LuaJIT, Lua 5.1 API) script system. Entities reach Lua as plain numbers (their ids);
// every entity method is a global function taking the id first; constructor classes are userdata
// with a metatable per class. Lua errors never cross native frames: every entry is a protected call.

#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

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
    std::vector<const Method*> registeredFunctions() const override {
        std::vector<const Method*> out;
        for (const auto& [name, method] : functions_) out.push_back(&method);
        return out;
    }
    void registerFunction(const Method& method) override;
    void publishClasses() override;
    bool callFunction(const char* name, ScriptCallFrame& frame, int numArgs, int numResults,
                      ScriptReference* target) override;
    void releaseReference(ScriptReference* reference) override;
    int liveReferenceCount() const override { return liveReferences_; }

    // The bodies of the published Lua functions.
    struct MethodDispatch;
    int callNative(lua_State* L, MethodDispatch& dispatch);
    int callGlobal(lua_State* L, const Method& method);
    int createEntity(lua_State* L, Class& cls);
    int newObject(lua_State* L, Class& cls);
    int collectObject(lua_State* L);
    int callObjectMethod(lua_State* L, const std::string& methodName);

    // Logs "Callstack:" and one line per Lua stack level; firstName names the called function.
    void logCallStack(lua_State* L, const char* firstName);

private:
    void registerCFunction(int (*function)(lua_State*), void* upvalue, const char* name);
    void registerObjectClass(Class& cls);
    void reportError(int stackIndex);
    // Replaces the key on top of the stack with table[key], read with metamethods inside a protected
    // call: outside one, an error raised by an __index function would end the process. A read that
    // fails yields nil. tableIndex must not be relative to the top (absolute or a pseudo-index).
    void protectedIndex(int tableIndex);
    // Fills frame slots from Lua arguments first..top; returns how many were taken.
    int collectArguments(lua_State* L, int first, const Method* method, ScriptCallFrame& frame);
    void releaseUnclaimedReferences(ScriptCallFrame& frame, int count);
    int pushResults(lua_State* L, const Method& method, ScriptCallFrame& frame);
    void pushObject(lua_State* L, Class& cls, ScriptObject* object);
    // Runs a native function or factory, turning an exception into a logged error of the call.
    bool invokeNative(lua_State* L, const char* name, NativeFunction function, void* object, ScriptCallFrame& frame);
    void* invokeFactory(lua_State* L, Class& cls, ScriptCallFrame& frame);
    void reportNativeFailure(lua_State* L, const char* name, const std::string& error);

    lua_State* state_ = nullptr;
    // The global function table: stable addresses, the published closures point into it.
    std::map<std::string, Method> functions_;
    std::map<std::string, std::unique_ptr<MethodDispatch>> entityMethods_;
    int liveReferences_ = 0;
    int indexFunction_ = 0;  // registry reference of the function protectedIndex runs
    int nesting_ = 0;        // script calls from native code under way, one inside the other
};

} // namespace talven
