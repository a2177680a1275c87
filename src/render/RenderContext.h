#pragma once
// What the renderer knows while it draws: the settings of the frame (console variables, fog, time)
// and the per-pass camera context that materials read their parameters from.

#include "base/Math.h"

#include <cstdint>

namespace talven {

class LightSource;

struct RenderSettings {
    bool sortGeometry = true;
    bool globalCullOverride = false;
    float globalClipDistance = 3.4028235e38f;
    bool showControlMeshSubds = false;
    int subdsLevelOverride = 0;
    float subdsActiveDistance = 50.0f;
    int subdsMaxLevel = 3;
    float ambientColor[3] = {0.0f, 0.0f, 0.0f};
    bool wireframe = false;
    bool debugDraw = false;
    uint32_t debugDrawMask = 0;
    float viewDistanceCoeff = 1.0f;
    float backgroundColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    int width = 0, height = 0;
    // Fog: mode 0 off, 1 linear, 2 exp, 3 exp2.
    int fogMode = 0;
    float fogStartOrDensity = 0.0f, fogEnd = 0.0f;
    float fogColor[4] = {0, 0, 0, 0};
    int volumeFogMode = 0;
    float volumeFogStartOrDensity = 0.0f, volumeFogEnd = 0.0f, volumeFogYPlane = 0.0f;
    float volumeFogColor[4] = {0, 0, 0, 0};
    bool depthBlendMapRendering = false;
    float depthBlendInfo[4] = {0, 0, 0, 0};
    double timeMs = 0.0;  // the engine's animation clock
};

// Up to four lights given to a shape, sorted directional, point, spot, with their light code.
struct LightGroup {
    LightSource* lights[4] = {nullptr, nullptr, nullptr, nullptr};
    uint32_t lightCode = 0;
};

struct RenderContext {
    Matrix4x4 view;
    Matrix4x4 projection;
    Matrix4x4 viewProjection;  // view * projection (row vectors)
    Matrix4x4 cameraWorld;
    Vector3 cameraPosition;
    int width = 0, height = 0;
    RenderSettings* settings = nullptr;
    // The object being drawn.
    Matrix4x4 world;
};

} // namespace talven
