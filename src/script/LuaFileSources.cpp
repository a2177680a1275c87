#include "script/LuaFileSources.h"

#include "file/File.h"

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace talven {

namespace {

// Loads a file of the sources as a chunk named "@path", so Lua's messages read "path:line: ...".
// Pushes the function and returns 0, or pushes the message and returns the error code.
int loadFromSources(lua_State* L, const char* path) {
    std::string text;
    if (!FileSystem::instance().readWholeFile(path, text)) {
        lua_pushfstring(L, "cannot open %s", path);
        return LUA_ERRFILE;
    }
    const std::string chunkName = std::string("@") + path;
    return luaL_loadbuffer(L, text.data(), text.size(), chunkName.c_str());
}

enum SearchResult { kNotFound, kLoaded, kBroken };

// Tries each template of the path list in turn. Pushes the loaded chunk (kLoaded), the message of a
// file that would not load (kBroken), or the list of paths tried, in the form require prints them.
// Kept apart from the searcher so no native object is alive when the searcher raises the error.
SearchResult searchTemplates(lua_State* L, const char* moduleName, const char* templates) {
    std::string fileName = moduleName;
    for (char& c : fileName)
        if (c == '.') c = '/';
    std::string tried;
    std::string path;
    const std::string list = templates;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string pattern = list.substr(start, end - start);
        start = end + 1;
        if (pattern.empty()) continue;
        path.clear();
        for (char c : pattern) {
            if (c == '?') path += fileName;
            else path += c;
        }
        std::string text;
        if (!FileSystem::instance().readWholeFile(path, text)) {
            tried += "\n\tno file '" + path + "'";
            continue;
        }
        const std::string chunkName = "@" + path;
        if (luaL_loadbuffer(L, text.data(), text.size(), chunkName.c_str()) == 0) return kLoaded;
        const std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        lua_pushfstring(L, "error loading module '%s' from file '%s':\n\t%s", moduleName, path.c_str(),
                        message.c_str());
        return kBroken;
    }
    lua_pushlstring(L, tried.data(), tried.size());
    return kNotFound;
}

// The searcher of package.loaders; upvalue 1 is the package table, so a script changing
// package.path is heard at the next require.
int searchFileSources(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char* templates = lua_tostring(L, -1);
    if (!templates) return luaL_error(L, "'package.path' must be a string");
    if (searchTemplates(L, name, templates) == kBroken) return lua_error(L);
    return 1;
}

// A path is required: the standard functions would read standard input without one, which in a
// game means waiting forever.
int loadfileFromSources(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    if (loadFromSources(L, path) == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int dofileFromSources(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    if (loadFromSources(L, path) != 0) return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

} // namespace

void installFileSourceLoading(lua_State* L) {
    const int top = lua_gettop(L);
    lua_getglobal(L, LUA_LOADLIBNAME);
    if (lua_istable(L, -1)) {
        const int package = lua_gettop(L);
        lua_pushstring(L, kDefaultPackagePath);
        lua_setfield(L, package, "path");
        // Native libraries are not part of a game's data; nothing searches package.cpath any more.
        lua_pushliteral(L, "");
        lua_setfield(L, package, "cpath");
        lua_getfield(L, package, "loaders");
        if (lua_istable(L, -1)) {
            const int loaders = lua_gettop(L);
            // Entry 1, package.preload, stays first. Entry 2 read package.path relative to the working
            // folder; entries 3 and 4 loaded shared libraries from package.cpath. Ours takes entry 2,
            // the others go, so nothing is read from outside the game's sources.
            lua_pushvalue(L, package);
            lua_pushcclosure(L, searchFileSources, 1);
            lua_rawseti(L, loaders, 2);
            for (int i = static_cast<int>(lua_objlen(L, loaders)); i > 2; --i) {
                lua_pushnil(L);
                lua_rawseti(L, loaders, i);
            }
        }
    }
    lua_settop(L, top);
    lua_register(L, "loadfile", loadfileFromSources);
    lua_register(L, "dofile", dofileFromSources);
}

} // namespace talven
