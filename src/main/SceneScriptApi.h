#pragma once
// Script functions for the scene as the renderer sees it: root node, active camera, projection.

namespace talven {

class IScriptSystem;

void registerSceneScriptFunctions(IScriptSystem& scripts);

} // namespace talven
