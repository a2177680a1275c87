#pragma once
// Script functions for the display and input settings kept in game.xml (written and saved at once,
// in force from the next start), the screen modes, the window caption and overlay text.

namespace talven {

class IScriptSystem;

void registerSettingsScriptFunctions(IScriptSystem& scripts);

} // namespace talven
