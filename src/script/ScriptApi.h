#pragma once
// Registers every script class and global function the engine offers, in their fixed order, and
// publishes them to the script system. Called once during engine initialisation.

namespace talven {

class IScriptSystem;

void registerScriptApi(IScriptSystem& scripts);

} // namespace talven
