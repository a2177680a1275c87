#pragma once
// The eight pass-state rows a frame is drawn in: the device state of each row and the material
// switches that decide which shader variant a material uses there.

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

// Lighting modes: unlit entries only; lights required (shapes without groups are skipped); lit
// when the shape has groups.
enum RowLightingMode : int { ROW_UNLIT = 0, ROW_LIGHTS_REQUIRED = 1, ROW_LIT_IF_LIGHTS = 2 };
// What the render loop does with a row.
enum RowKind : int { ROW_KIND_QUEUE = 0, ROW_KIND_SHADOW_MAPS = 2, ROW_KIND_TEXTURE_MAPS = 3, ROW_KIND_SCENE_COPY = 4 };

struct PassState {
    uint32_t clearMask = 3;  // CLEAR_COLOR | CLEAR_DEPTH
    float clearColor[4] = {0, 0, 0, 0};
    float clearDepth = 1.0f;
    int clearStencil = 0;
    bool depthWrite = true;
    bool blending = false;
    int sourceFactor = 7, destinationFactor = 9;  // source alpha, one minus source alpha
    int depthFunction = 3;                        // less or equal; 1 (always) switches the test off
    bool colorMask[4] = {true, true, true, true};
    int lightingMode = ROW_LIT_IF_LIGHTS;
    int groupSelection = 2;
    int cullMode = 1;
    int fillMode = 2;
    int kind = ROW_KIND_QUEUE;
};

// The rows as the renderer uses them. With depth shadow maps row 2 writes depth only; otherwise
// it clears its colour target to white and writes colour.
void buildPassStates(PassState rows[ROW_COUNT], bool depthShadowMaps);

} // namespace talven
