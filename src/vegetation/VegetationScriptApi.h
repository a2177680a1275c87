#pragma once
// The script classes of terrain detail and foliage layers and the FoliageConstructor.

namespace talven {

// Enters "TerrainDetailTransformGroup" and "FoliageTransformGroup" (below "TransformGroup", which
// must be registered) and the script-owned "FoliageConstructor".
void registerVegetationScriptClasses();

} // namespace talven
