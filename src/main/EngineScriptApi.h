#pragma once
// Every script class and global function of the engine, registered in their fixed order during
// engine initialisation and then published to the script system.

namespace talven {

class IScriptSystem;

void registerEngineScriptApi(IScriptSystem& scripts);

} // namespace talven
