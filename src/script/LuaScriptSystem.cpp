#include "script/LuaScriptSystem.h"

#include "base/Log.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace talven {

namespace {

std::unique_ptr<IScriptSystem> g_scriptSystem;

int panicHandler(lua_State* L) {
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    return 0;
}

void openLibrary(lua_State* L, lua_CFunction open, const char* name) {
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

std::string errorText(lua_State* L, int index) {
    if (const char* text = lua_tostring(L, index)) return text;
    return std::string("(") + luaL_typename(L, index) + ")";
}

} // namespace

IScriptSystem* getScriptSystem() { return g_scriptSystem.get(); }

IScriptSystem* createScriptSystem() {
    g_scriptSystem.reset();
    auto system = std::make_unique<LuaScriptSystem>();
    if (!system->isValid()) return nullptr;
    g_scriptSystem = std::move(system);
    return g_scriptSystem.get();
}

void destroyScriptSystem() { g_scriptSystem.reset(); }

LuaScriptSystem::LuaScriptSystem() {
    state_ = luaL_newstate();
    if (!state_) return;
    lua_atpanic(state_, panicHandler);
    openLibrary(state_, luaopen_base, "");
    openLibrary(state_, luaopen_package, LUA_LOADLIBNAME);
    openLibrary(state_, luaopen_table, LUA_TABLIBNAME);
    openLibrary(state_, luaopen_io, LUA_IOLIBNAME);
    openLibrary(state_, luaopen_os, LUA_OSLIBNAME);
    openLibrary(state_, luaopen_string, LUA_STRLIBNAME);
    openLibrary(state_, luaopen_math, LUA_MATHLIBNAME);
    openLibrary(state_, luaopen_debug, LUA_DBLIBNAME);
}

LuaScriptSystem::~LuaScriptSystem() {
    if (state_) lua_close(state_);
}

int LuaScriptSystem::executeString(const char* code) {
    return executeBuffer(code, std::strlen(code), code);
}

void LuaScriptSystem::reportError(int index) {
    lua_getglobal(state_, "_ALERT");
    if (lua_isfunction(state_, -1)) {
        lua_pushvalue(state_, index < 0 ? index - 1 : index);
        if (lua_pcall(state_, 1, 0, 0) != 0) lua_pop(state_, 1);
        return;
    }
    lua_pop(state_, 1);
    logWrite(errorText(state_, index) + "\n");
}

int LuaScriptSystem::executeBuffer(const char* data, size_t length, const char* chunkName) {
    const int top = lua_gettop(state_);
    int status = luaL_loadbuffer(state_, data, length, chunkName);
    if (status == 0) status = lua_pcall(state_, 0, LUA_MULTRET, 0);
    if (status != 0) reportError(-1);
    lua_settop(state_, top);
    return status;
}

bool LuaScriptSystem::callFunction(const char* name, ScriptCallFrame& frame, int numArgs, int numResults,
                                   ScriptReference* target) {
    lua_State* L = state_;
    const int top = lua_gettop(L);
    int extra = 0;
    if (const char* dot = std::strchr(name, '.')) {
        lua_pushlstring(L, name, static_cast<size_t>(dot - name));
        lua_gettable(L, LUA_GLOBALSINDEX);
        if (!lua_istable(L, -1)) {
            lua_settop(L, top);
            return false;
        }
        lua_getfield(L, -1, dot + 1);
        if (!lua_isfunction(L, -1)) {
            lua_settop(L, top);
            return false;
        }
        lua_insert(L, -2);  // function, table
        extra = 1;
    } else if (target) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, *target);
        if (!lua_istable(L, -1)) {
            lua_settop(L, top);
            return false;
        }
        lua_getfield(L, -1, name);
        if (!lua_isfunction(L, -1)) {
            lua_settop(L, top);
            return false;
        }
        lua_insert(L, -2);
        extra = 1;
    } else {
        lua_getglobal(L, name);
        if (!lua_isfunction(L, -1)) {
            lua_settop(L, top);
            return false;
        }
    }
    if (numArgs > kScriptMaxArgs) numArgs = kScriptMaxArgs;
    if (numResults > kScriptMaxResults) numResults = kScriptMaxResults;
    for (int i = 0; i < numArgs; ++i) {
        const ScriptValue& value = frame.slots[i];
        switch (value.type) {
        case SCRIPT_INTEGER: lua_pushnumber(L, value.i); break;
        case SCRIPT_BOOLEAN: lua_pushboolean(L, value.b); break;
        case SCRIPT_FLOAT: lua_pushnumber(L, value.f); break;
        case SCRIPT_STRING: lua_pushstring(L, value.s ? value.s : ""); break;
        case SCRIPT_REFERENCE:
            if (value.ref) lua_rawgeti(L, LUA_REGISTRYINDEX, *value.ref);
            else lua_pushnil(L);
            break;
        default: lua_pushnil(L); break;
        }
    }
    if (lua_pcall(L, numArgs + extra, numResults, 0) != 0) {
        logWrite(std::string("Error running lua function: ") + name + "\n" + errorText(L, -1) + "\n");
        lua_settop(L, top);
        return false;
    }
    for (int i = numResults - 1; i >= 0; --i) {
        ScriptValue& slot = frame.slots[kScriptMaxArgs + i];
        const int type = lua_type(L, -1);
        if (type == LUA_TBOOLEAN) {
            slot.setBool(lua_toboolean(L, -1) != 0);
        } else if (type == LUA_TNUMBER) {
            slot.setFloat(static_cast<float>(lua_tonumber(L, -1)));
        } else if (type == LUA_TSTRING) {
            logWrite(std::string("Error running lua function: String not allowed as return value ") + name + "\n");
            slot.setString("NULL");
        }
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    return true;
}

void LuaScriptSystem::releaseReference(ScriptReference* reference) {
    if (!reference) return;
    luaL_unref(state_, LUA_REGISTRYINDEX, *reference);
    delete reference;
}

} // namespace talven
