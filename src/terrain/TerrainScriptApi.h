#pragma once
// The script class of terrain nodes.

namespace talven {

// Enters "TerrainTransformGroup" (below "TransformGroup", which must be registered) with its methods.
void registerTerrainScriptClasses();

} // namespace talven
