#pragma once
// The script classes and global functions of the engine core: Entity, Properties, XMLConfigFile,
// utilities, timers and httpGet.

namespace talven {

class IScriptSystem;

// Creates the classes in their fixed order with their methods and enters them in the registry.
void registerCoreScriptClasses();
void registerCoreScriptFunctions(IScriptSystem& scripts);

} // namespace talven
