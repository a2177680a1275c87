#pragma once
// The script function that loads scene files.

namespace talven {

class IScriptSystem;

// loadI3DFile(file) -> the entity id of the new, unattached scene root; 0 on failure.
void registerSceneIOScriptFunctions(IScriptSystem& scripts);

} // namespace talven
