#pragma once
// The eight pass-state rows a frame is drawn in, and the material switches of each row that decide
// which shader variant a material uses there.

#include <cstdint>

namespace talven {

enum PassRow : int {
    ROW_DEPTH_ONLY = 0, ROW_TEXTURE_MAPS, ROW_SHADOW_DEPTH, ROW_SHADOW_DISTANCE, ROW_BASE, ROW_EXTRA_LIGHTS,
    ROW_SCENE_COPY, ROW_BLENDED, ROW_COUNT
};

struct RowMaterialSwitches {
    bool alphaTestedAllowed, blendedOnly, ambient, light, specularAllowed, normalMapAllowed, volumeFogAllowed,
        fogAllowed, shadowRow, depthShadow, sceneCopyRow;
    bool colorRow;        // all four colour channels written
    int lightGroupSelection;  // 0 first group, 1 second and later, 2 all
};

// Indexed by PassRow.
extern const RowMaterialSwitches kRowMaterialSwitches[ROW_COUNT];

} // namespace talven
