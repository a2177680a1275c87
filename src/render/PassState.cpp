#include "render/PassState.h"

namespace talven {

// alpha-tested allowed, blended-only, ambient, light, specular, normal map, volume fog, fog, shadow row,
// depth shadow, scene-copy row; colour row; group selection.
const RowMaterialSwitches kRowMaterialSwitches[ROW_COUNT] = {
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, 2},  // depth only: no colour written
    {0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, true, 2},   // texture maps
    {1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, false, 2},  // shadow depth
    {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, false, 2},  // shadow distance
    {1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, true, 0},   // base
    {1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, true, 1},   // extra lights
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, false, 2},  // scene copy: alpha only
    {0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, true, 0},   // blended
};

} // namespace talven
