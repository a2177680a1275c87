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

void buildPassStates(PassState rows[ROW_COUNT], bool depthShadowMaps) {
    for (int i = 0; i < ROW_COUNT; ++i) rows[i] = PassState();
    auto maskAll = [](PassState& row, bool on) {
        for (bool& channel : row.colorMask) channel = on;
    };
    const float white[4] = {1, 1, 1, 1};

    PassState& depthOnly = rows[ROW_DEPTH_ONLY];
    maskAll(depthOnly, false);
    depthOnly.lightingMode = ROW_UNLIT;

    rows[ROW_TEXTURE_MAPS].kind = ROW_KIND_TEXTURE_MAPS;

    PassState& shadowDepth = rows[ROW_SHADOW_DEPTH];
    shadowDepth.kind = ROW_KIND_SHADOW_MAPS;
    shadowDepth.lightingMode = ROW_UNLIT;
    if (depthShadowMaps) {
        shadowDepth.clearMask = 2;
        maskAll(shadowDepth, false);
    } else {
        for (int c = 0; c < 4; ++c) shadowDepth.clearColor[c] = white[c];
    }

    PassState& shadowDistance = rows[ROW_SHADOW_DISTANCE];
    shadowDistance.kind = ROW_KIND_SHADOW_MAPS;
    shadowDistance.lightingMode = ROW_UNLIT;
    for (int c = 0; c < 4; ++c) shadowDistance.clearColor[c] = white[c];

    PassState& base = rows[ROW_BASE];
    base.groupSelection = 0;

    PassState& extra = rows[ROW_EXTRA_LIGHTS];
    extra.clearMask = 0;
    extra.depthWrite = false;
    extra.blending = true;
    extra.sourceFactor = extra.destinationFactor = 0;  // one, one: lights add up
    extra.lightingMode = ROW_LIGHTS_REQUIRED;
    extra.groupSelection = 1;

    PassState& sceneCopy = rows[ROW_SCENE_COPY];
    sceneCopy.kind = ROW_KIND_SCENE_COPY;
    sceneCopy.clearMask = 0;
    sceneCopy.depthWrite = false;
    sceneCopy.colorMask[0] = sceneCopy.colorMask[1] = sceneCopy.colorMask[2] = false;
    sceneCopy.lightingMode = ROW_UNLIT;

    PassState& blended = rows[ROW_BLENDED];
    blended.clearMask = 0;
    blended.depthWrite = false;
    blended.blending = true;
    blended.groupSelection = 0;
}

} // namespace talven
