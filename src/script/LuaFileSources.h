#pragma once
// Script files reached through the engine's file sources instead of the process's working folder:
// `require` with `package.path`, `dofile` and `loadfile`. A game's scripts live in its data folders
// and archives, so the standard library functions, which open native paths relative to wherever the
// process was started, would miss them or read the wrong files. Private to src/script.

struct lua_State;

namespace talven {

// Where `require` looks first, relative to the data root of the file sources. A script may change
// `package.path`; the searcher reads it at every call.
inline constexpr const char* kDefaultPackagePath = "?.lua;?/init.lua;shared/scripts/?.lua";

// Replaces the file searchers of `package.loaders` (keeping `package.preload`), sets the default
// `package.path` and an empty `package.cpath`, and replaces the globals `dofile` and `loadfile`.
// Call once, after the base and package libraries are open.
void installFileSourceLoading(lua_State* L);

} // namespace talven
