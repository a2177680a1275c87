#include "script/LuaScriptSystem.h"

#include "base/Entity.h"
#include "base/Log.h"
#include "script/LuaFileSources.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace talven {

// One per entity method name: the class decides which native runs, so the closure keeps the
// method resolved per class index and never looks a name up twice for the same class.
struct LuaScriptSystem::MethodDispatch {
    std::string name;
    // delete and removeDeleteListener let go of an entity and touch only its Entity part, which
    // lives until the very end of its destruction; every other method would use what is gone.
    bool lettingGo = false;
    std::vector<const Method*> byClass;
    std::vector<bool> resolved;
};

namespace {

std::unique_ptr<IScriptSystem> g_scriptSystem;
// The Lua functions reach their system through this; there is one script system per process.
LuaScriptSystem* g_lua = nullptr;

const char* const kObjectPointerField = "userdata";

// How deep native code may call back into scripts that call into native code again. Without a bound
// a delete listener that deletes the next entity of a long chain, a load callback that loads its own
// scene or a script that sources itself nests until the native stack runs out, long before Lua's own
// stack does. Games nest a handful of levels.
constexpr int kMaxScriptNesting = 200;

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

int globalThunk(lua_State* L) {
    auto* method = static_cast<const Method*>(lua_touserdata(L, lua_upvalueindex(1)));
    return g_lua->callGlobal(L, *method);
}

int entityMethodThunk(lua_State* L) {
    auto* dispatch = static_cast<LuaScriptSystem::MethodDispatch*>(lua_touserdata(L, lua_upvalueindex(1)));
    return g_lua->callNative(L, *dispatch);
}

int createEntityThunk(lua_State* L) {
    return g_lua->createEntity(L, *static_cast<Class*>(lua_touserdata(L, lua_upvalueindex(1))));
}

int newObjectThunk(lua_State* L) {
    return g_lua->newObject(L, *static_cast<Class*>(lua_touserdata(L, lua_upvalueindex(1))));
}

int collectObjectThunk(lua_State* L) { return g_lua->collectObject(L); }

// Engine code throws nothing, but the standard library under it can (allocation, lengths, ranges).
// An exception unwinding through the interpreter's frames would leave its state half updated, so it
// ends at the native call as an error of that call. Only the native function runs inside the try:
// the interpreter's own errors unwind as exceptions on this platform and must pass untouched.
template <class Call>
bool callCatching(Call&& call, std::string& error) {
    try {
        call();
        return true;
    } catch (const std::exception& exception) {
        error = exception.what();
    } catch (...) {
        error = "unknown exception";
    }
    return false;
}

// table[key] with metamethods; run protected by protectedIndex.
int indexThunk(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

int objectMethodThunk(lua_State* L) {
    auto* name = static_cast<const std::string*>(lua_touserdata(L, lua_upvalueindex(1)));
    return g_lua->callObjectMethod(L, *name);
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
    g_lua = this;
    lua_atpanic(state_, panicHandler);
    openLibrary(state_, luaopen_base, "");
    openLibrary(state_, luaopen_package, LUA_LOADLIBNAME);
    openLibrary(state_, luaopen_table, LUA_TABLIBNAME);
    openLibrary(state_, luaopen_io, LUA_IOLIBNAME);
    openLibrary(state_, luaopen_os, LUA_OSLIBNAME);
    openLibrary(state_, luaopen_string, LUA_STRLIBNAME);
    openLibrary(state_, luaopen_math, LUA_MATHLIBNAME);
    openLibrary(state_, luaopen_debug, LUA_DBLIBNAME);
    installFileSourceLoading(state_);
    lua_pushcfunction(state_, indexThunk);
    indexFunction_ = luaL_ref(state_, LUA_REGISTRYINDEX);
}

LuaScriptSystem::~LuaScriptSystem() {
    if (state_) lua_close(state_);  // runs __gc of the remaining script objects
    if (g_lua == this) g_lua = nullptr;
}

int LuaScriptSystem::executeString(const char* code) {
    return executeBuffer(code, std::strlen(code), code);
}

void LuaScriptSystem::reportError(int index) {
    const int absolute = index < 0 ? lua_gettop(state_) + index + 1 : index;
    lua_pushliteral(state_, "_ALERT");
    protectedIndex(LUA_GLOBALSINDEX);
    if (lua_isfunction(state_, -1)) {
        lua_pushvalue(state_, absolute);
        if (lua_pcall(state_, 1, 0, 0) != 0) lua_pop(state_, 1);
        return;
    }
    lua_pop(state_, 1);
    logWrite(errorText(state_, absolute) + "\n");
}

int LuaScriptSystem::executeBuffer(const char* data, size_t length, const char* chunkName) {
    if (nesting_ >= kMaxScriptNesting) {
        logWrite(std::string("Error: ") + chunkName + " not run: scripts nested " + std::to_string(kMaxScriptNesting) +
                 " deep\n");
        return LUA_ERRRUN;
    }
    const int top = lua_gettop(state_);
    int status = luaL_loadbuffer(state_, data, length, chunkName);
    if (status == 0) {
        ++nesting_;
        status = lua_pcall(state_, 0, LUA_MULTRET, 0);
        --nesting_;
    }
    if (status != 0) reportError(-1);
    lua_settop(state_, top);
    return status;
}

void LuaScriptSystem::registerCFunction(int (*function)(lua_State*), void* upvalue, const char* name) {
    lua_pushlightuserdata(state_, upvalue);
    lua_pushcclosure(state_, function, 1);
    lua_setglobal(state_, name);
}

void LuaScriptSystem::registerFunction(const Method& method) {
    Method& stored = functions_[method.name] = method;
    registerCFunction(globalThunk, &stored, method.name);
}

void LuaScriptSystem::publishClasses() {
    ClassRegistry& registry = ClassRegistry::instance();
    const size_t classCount = registry.inOrder().size();
    for (Class* cls : registry.inOrder()) {
        if (!cls->isEntityClass()) {
            registerObjectClass(*cls);
            continue;
        }
        for (const auto& [name, method] : cls->methods()) {
            auto& dispatch = entityMethods_[name];
            if (!dispatch) {
                dispatch = std::make_unique<MethodDispatch>();
                dispatch->name = name;
                dispatch->lettingGo = name == "delete" || name == "removeDeleteListener";
                registerCFunction(entityMethodThunk, dispatch.get(), name.c_str());
            }
        }
        if (cls->factory()) registerCFunction(createEntityThunk, cls, (std::string("create") + cls->name()).c_str());
    }
    for (auto& [name, dispatch] : entityMethods_) {
        dispatch->byClass.assign(classCount, nullptr);
        dispatch->resolved.assign(classCount, false);
    }
}

void LuaScriptSystem::registerObjectClass(Class& cls) {
    lua_State* L = state_;
    lua_newtable(L);  // methods
    const int methods = lua_gettop(L);
    luaL_newmetatable(L, cls.name());
    const int metatable = lua_gettop(L);
    lua_pushvalue(L, metatable);
    lua_pushstring(L, cls.name());
    lua_settable(L, LUA_REGISTRYINDEX);  // registry[metatable] = class name
    lua_pushvalue(L, methods);
    lua_setglobal(L, cls.name());
    lua_pushvalue(L, methods);
    lua_setfield(L, metatable, "__metatable");
    lua_pushvalue(L, methods);
    lua_setfield(L, metatable, "__index");
    lua_pushcfunction(L, collectObjectThunk);
    lua_setfield(L, metatable, "__gc");
    if (cls.factory()) {
        lua_pushlightuserdata(L, &cls);
        lua_pushcclosure(L, newObjectThunk, 1);
        lua_setfield(L, methods, "new");
    }
    if (cls.parent()) {
        luaL_getmetatable(L, cls.parent()->name());
        lua_setmetatable(L, methods);
    }
    for (const auto& [name, method] : cls.methods()) {
        lua_pushlightuserdata(L, const_cast<std::string*>(&cls.methods().find(name)->first));
        lua_pushcclosure(L, objectMethodThunk, 1);
        lua_setfield(L, methods, name.c_str());
    }
    lua_settop(L, methods - 1);
}

int LuaScriptSystem::collectArguments(lua_State* L, int first, const Method* method, ScriptCallFrame& frame) {
    const int available = lua_gettop(L) - first + 1;
    const int limit = method ? method->numArgs : kScriptMaxArgs;
    const int count = available < limit ? (available > 0 ? available : 0) : limit;
    if (method)
        for (int i = 0; i < count; ++i) frame.slots[i].type = method->argTypes[i];
    for (int i = 0; i < count; ++i) {
        ScriptValue& slot = frame.slots[i];
        const int index = first + i;
        switch (lua_type(L, index)) {
        case LUA_TBOOLEAN:
            slot.i = 0;
            slot.b = lua_toboolean(L, index) != 0;
            slot.type = SCRIPT_BOOLEAN;
            break;
        case LUA_TNUMBER:
            // A non-finite number stays a float even where an integer is declared: it reads as 0
            // through argInt, and a function that must tell NaN from 0 can.
            if (slot.type == SCRIPT_INTEGER && std::isfinite(lua_tonumber(L, index))) {
                slot.i = numberToInt32(lua_tonumber(L, index));
            } else {
                slot.s = nullptr;
                slot.f = static_cast<float>(lua_tonumber(L, index));
                slot.type = SCRIPT_FLOAT;
            }
            break;
        case LUA_TSTRING:
            slot.s = lua_tostring(L, index);
            slot.type = SCRIPT_STRING;
            break;
        case LUA_TTABLE:
            lua_pushvalue(L, index);
            slot.ref = new ScriptReference(luaL_ref(L, LUA_REGISTRYINDEX));
            ++liveReferences_;
            slot.type = SCRIPT_REFERENCE;
            break;
        default:
            break;  // nil, functions, userdata: value 0 with the declared tag
        }
    }
    return count;
}

void LuaScriptSystem::releaseUnclaimedReferences(ScriptCallFrame& frame, int count) {
    for (int i = 0; i < count; ++i)
        if (frame.slots[i].type == SCRIPT_REFERENCE && frame.slots[i].ref) releaseReference(takeReference(frame.slots[i]));
}

int LuaScriptSystem::pushResults(lua_State* L, const Method& method, ScriptCallFrame& frame) {
    for (int i = 0; i < method.numResults; ++i) {
        const ScriptValue& slot = frame.slots[kScriptMaxArgs + i];
        switch (slot.type) {
        case SCRIPT_INTEGER: lua_pushnumber(L, slot.i); break;
        case SCRIPT_BOOLEAN: lua_pushboolean(L, slot.b); break;
        case SCRIPT_FLOAT: lua_pushnumber(L, slot.f); break;
        case SCRIPT_STRING:
            if (slot.s) lua_pushstring(L, slot.s);
            else lua_pushnil(L);
            break;
        default: lua_pushnil(L); break;
        }
    }
    return method.numResults;
}

bool LuaScriptSystem::invokeNative(lua_State* L, const char* name, NativeFunction function, void* object,
                                   ScriptCallFrame& frame) {
    std::string error;
    if (callCatching([&] { function(object, frame); }, error)) return true;
    reportNativeFailure(L, name, error);
    return false;
}

void LuaScriptSystem::reportNativeFailure(lua_State* L, const char* name, const std::string& error) {
    logWrite(std::string("Lua: Native error: ") + error + " method name: " + name + "\n");
    logCallStack(L, name);
}

int LuaScriptSystem::callGlobal(lua_State* L, const Method& method) {
    ScriptCallFrame frame;
    const int count = collectArguments(L, 1, &method, frame);
    const bool done = invokeNative(L, method.name, method.function, nullptr, frame);
    releaseUnclaimedReferences(frame, count);
    return done ? pushResults(L, method, frame) : 0;
}

int LuaScriptSystem::callNative(lua_State* L, MethodDispatch& dispatch) {
    const int idType = lua_type(L, 1);
    if (idType != LUA_TNUMBER && idType != LUA_TSTRING) return 0;
    const int32_t id = numberToInt32(lua_tonumber(L, 1));
    Entity* entity = EntityRegistry::instance().find(id);
    // From a delete listener (its own, or a child's while it destroys its subtree) a script may still
    // let go of a dying entity: delete asks for what is happening anyway (and does nothing), and a
    // listener may remove itself.
    if (!entity && dispatch.lettingGo) entity = EntityRegistry::instance().findIncludingDying(id);
    if (!entity) {
        logWrite("Lua: Unknown entity id: " + std::to_string(id) + " method name: " + dispatch.name + "\n");
        logCallStack(L, dispatch.name.c_str());
        return 0;
    }
    Class* cls = ClassRegistry::instance().findForEntity(*entity);
    if (!cls) {
        logWrite(std::string("Lua: Unknown class Name: ") + entity->getClassName() + " method name: " + dispatch.name +
                 "\n");
        logCallStack(L, dispatch.name.c_str());
        return 0;
    }
    const size_t index = static_cast<size_t>(cls->index());
    if (index >= dispatch.byClass.size()) {  // a class registered after publishing
        dispatch.byClass.resize(index + 1, nullptr);
        dispatch.resolved.resize(index + 1, false);
    }
    if (!dispatch.resolved[index]) {
        dispatch.byClass[index] = cls->findMethod(dispatch.name);
        dispatch.resolved[index] = true;
    }
    const Method* method = dispatch.byClass[index];
    if (!method) return 0;
    ScriptCallFrame frame;
    const int count = collectArguments(L, 2, method, frame);
    const bool done = invokeNative(L, method->name, method->function, static_cast<void*>(entity), frame);
    releaseUnclaimedReferences(frame, count);
    return done ? pushResults(L, *method, frame) : 0;
}

void* LuaScriptSystem::invokeFactory(lua_State* L, Class& cls, ScriptCallFrame& frame) {
    if (!cls.factory()) return nullptr;
    void* created = nullptr;
    std::string error;
    if (callCatching([&] { created = cls.factory()(frame); }, error)) return created;
    reportNativeFailure(L, cls.name(), error);
    return nullptr;
}

int LuaScriptSystem::createEntity(lua_State* L, Class& cls) {
    ScriptCallFrame frame;
    const int count = collectArguments(L, 1, nullptr, frame);
    void* created = invokeFactory(L, cls, frame);
    releaseUnclaimedReferences(frame, count);
    if (!created) return 0;
    lua_pushnumber(L, static_cast<Entity*>(created)->getId());
    return 1;
}

void LuaScriptSystem::pushObject(lua_State* L, Class& cls, ScriptObject* object) {
    luaL_getmetatable(L, cls.name());
    const int metatable = lua_gettop(L);
    lua_getfield(L, metatable, kObjectPointerField);
    if (!lua_istable(L, -1)) {
        // Weak values: the cache must not keep objects alive for the garbage collector.
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, -2);
        lua_pushliteral(L, "v");
        lua_setfield(L, -2, "__mode");
        lua_pushvalue(L, -1);
        lua_setfield(L, metatable, kObjectPointerField);
    }
    const int cache = lua_gettop(L);
    lua_pushlightuserdata(L, object);
    lua_rawget(L, cache);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        auto** slot = static_cast<ScriptObject**>(lua_newuserdata(L, sizeof(ScriptObject*)));
        *slot = object;
        lua_pushvalue(L, metatable);
        lua_setmetatable(L, -2);
        lua_pushlightuserdata(L, object);
        lua_pushvalue(L, -2);
        lua_rawset(L, cache);
    }
    lua_replace(L, metatable);
    lua_settop(L, metatable);
}

int LuaScriptSystem::newObject(lua_State* L, Class& cls) {
    ScriptCallFrame frame;
    const int count = collectArguments(L, 2, nullptr, frame);  // argument 1 is the class table
    void* created = invokeFactory(L, cls, frame);
    releaseUnclaimedReferences(frame, count);
    if (!created) return 0;
    pushObject(L, cls, static_cast<ScriptObject*>(created));
    return 1;
}

int LuaScriptSystem::collectObject(lua_State* L) {
    auto** slot = static_cast<ScriptObject**>(lua_touserdata(L, 1));
    if (slot && *slot) {
        delete *slot;
        *slot = nullptr;
    }
    return 0;
}

int LuaScriptSystem::callObjectMethod(lua_State* L, const std::string& methodName) {
    if (!lua_getmetatable(L, 1)) {
        logWrite("No meta table\n");
        return 0;
    }
    lua_rawget(L, LUA_REGISTRYINDEX);
    const char* className = lua_tostring(L, -1);
    const std::string name = className ? className : "";
    lua_pop(L, 1);
    ScriptObject* object = nullptr;
    if (lua_type(L, 1) == LUA_TUSERDATA) object = *static_cast<ScriptObject**>(lua_touserdata(L, 1));
    else if (lua_type(L, 1) == LUA_TLIGHTUSERDATA) object = static_cast<ScriptObject*>(lua_touserdata(L, 1));
    Class* cls = ClassRegistry::instance().find(name);
    if (!cls) {
        logWrite("Lua: Unknown class Name: " + name + " method name: " + methodName + "\n");
        return 0;
    }
    const Method* method = cls->findMethod(methodName);
    if (!method || !object) return 0;
    ScriptCallFrame frame;
    const int count = collectArguments(L, 2, method, frame);
    const bool done = invokeNative(L, method->name, method->function, object, frame);
    releaseUnclaimedReferences(frame, count);
    return done ? pushResults(L, *method, frame) : 0;
}

void LuaScriptSystem::logCallStack(lua_State* L, const char* firstName) {
    // A call from the engine itself (a callback with no Lua caller) has no stack: a bare heading
    // would read as if the stack were lost.
    std::string text;
    std::string carried = firstName ? firstName : "";
    lua_Debug info;
    for (int level = 1; lua_getstack(L, level, &info); ++level) {
        lua_getinfo(L, "Sln", &info);
        text.append(static_cast<size_t>(level) * 2, ' ');
        text += info.short_src;
        text += "@" + std::to_string(info.currentline);
        if (!carried.empty()) text += " (" + carried + ")";
        text += '\n';
        carried = info.name ? info.name : "";
    }
    if (!text.empty()) logWrite("Callstack:\n" + text);
}

bool LuaScriptSystem::callFunction(const char* name, ScriptCallFrame& frame, int numArgs, int numResults,
                                   ScriptReference* target) {
    lua_State* L = state_;
    const int top = lua_gettop(L);
    int extra = 0;
    if (const char* dot = std::strchr(name, '.')) {
        lua_pushlstring(L, name, static_cast<size_t>(dot - name));
        protectedIndex(LUA_GLOBALSINDEX);
        if (!lua_istable(L, -1)) {
            lua_settop(L, top);
            return false;
        }
        lua_pushstring(L, dot + 1);
        protectedIndex(lua_gettop(L) - 1);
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
        lua_pushstring(L, name);
        protectedIndex(lua_gettop(L) - 1);
        if (!lua_isfunction(L, -1)) {
            lua_settop(L, top);
            return false;
        }
        lua_insert(L, -2);
        extra = 1;
    } else {
        lua_pushstring(L, name);
        protectedIndex(LUA_GLOBALSINDEX);
        if (!lua_isfunction(L, -1)) {
            lua_settop(L, top);
            return false;
        }
    }
    if (nesting_ >= kMaxScriptNesting) {
        logWrite(std::string("Error running lua function: ") + name + "\nnot called: scripts nested " +
                 std::to_string(kMaxScriptNesting) + " deep\n");
        lua_settop(L, top);
        return false;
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
    ++nesting_;
    const int status = lua_pcall(L, numArgs + extra, numResults, 0);
    --nesting_;
    if (status != 0) {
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

void LuaScriptSystem::protectedIndex(int tableIndex) {
    lua_State* L = state_;
    lua_rawgeti(L, LUA_REGISTRYINDEX, indexFunction_);
    lua_pushvalue(L, tableIndex);
    lua_pushvalue(L, -3);  // the key
    if (lua_pcall(L, 2, 1, 0) != 0) {
        // A failing lookup means the value is not there: "strict" globals raise errors for every
        // name never assigned, and a game need not define every function the engine may call.
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    lua_remove(L, -2);
}

void LuaScriptSystem::releaseReference(ScriptReference* reference) {
    if (!reference) return;
    luaL_unref(state_, LUA_REGISTRYINDEX, *reference);
    delete reference;
    --liveReferences_;
}

} // namespace talven
