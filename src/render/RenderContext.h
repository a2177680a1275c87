#pragma once
// What the renderer knows while it draws: the settings of the frame (console variables, fog, the
// statistics, the render-target pool) and the per-pass camera context that materials and
// geometries read.

#include "base/Math.h"
#include "render/DebugDrawQueue.h"
#include "scenegraph/BoundingSphere.h"
#include "scenegraph/Geometry.h"

#include <cstdint>
#include <memory>

namespace talven {

class IRenderDevice;
class IRenderTarget;
class OverlayText;
class LightSource;
class Camera;
class RenderTargetPool;

// Counters of one frame, reset when it starts; geometries count their draws in the base part.
struct RenderStats : GeometryDrawStats {
    uint32_t objects = 0;
    uint32_t materials = 0;
    uint32_t lights = 0;
    uint32_t detailCells = 0;
    uint32_t foliageCells = 0;
    uint32_t totalDetailCells = 0;   // running totals, never reset
    uint32_t totalFoliageCells = 0;
    // Not shown by the overlay: what the benchmark and tests watch.
    uint32_t programBinds = 0;
    uint32_t materialBinds = 0;
    uint32_t batchBinds = 0;
    uint32_t shadowMapRenders = 0;
    uint32_t reflectionRenders = 0;
    uint32_t depthBlendRenders = 0;
    uint32_t skippedTextureMaps = 0;  // a camera on the mirror plane, a shape without extent
    // CPU time of the frame's parts, in nanoseconds: tree walks, queue building and sorting, and
    // state and draw submission.
    uint64_t cullNs = 0, queueNs = 0, submitNs = 0;

    void resetFrame() {
        const uint32_t detail = totalDetailCells, foliage = totalFoliageCells;
        *this = RenderStats();
        totalDetailCells = detail;
        totalFoliageCells = foliage;
    }
};

struct RenderSettings {
    IRenderDevice* device = nullptr;
    OverlayText* overlayText = nullptr;
    float backgroundColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float ambientColor[3] = {0.2f, 0.2f, 0.2f};
    // Fog: mode 0 off, 1 linear, 2 exp, 3 exp2.
    int fogMode = 0;
    float fogStartOrDensity = 0.0f, fogEnd = 1.0f;
    float fogReserved[2] = {0.0f, 0.0f};
    float fogColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    int volumeFogMode = 0;
    float volumeFogStartOrDensity = 0.0f, volumeFogEnd = 0.0f, volumeFogYPlane = 0.0f;
    float volumeFogReserved = 0.0f;
    float volumeFogColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool depthBlendMapRendering = false;
    float depthBlendInfo[4] = {5.0f, 2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f};
    bool showControlMeshSubds = false;
    int subdsLevelOverride = 0;
    int subdsMaxLevel = 2;
    float subdsActiveDistance = 96.0f;
    bool wireframe = false;
    bool sortGeometry = true;  // a console variable only: queues are always sorted
    bool shadowsEnabled = true;
    bool globalCullOverride = false;
    float globalClipDistance = 3.4028235e38f;
    bool fullDetailPass = false;
    int width = 800, height = 600;  // the viewport of the last frame
    Matrix4x4 cameraWorld;
    Vector3 cameraPosition;
    float viewDistanceCoeff = 1.0f;
    // Development views: the switch and the categories (DebugDrawCategory) the keys chose, and
    // what the producers added this frame. Physics lines only need their bit.
    bool debugDraw = false;
    uint32_t debugDrawMask = 0;
    DebugDrawQueue debugQueue;
    bool debugWants(uint32_t category) const {
        return (debugDrawMask & category) && (debugDraw || category == DEBUG_DRAW_PHYSICS);
    }
    uint32_t frameCounter = 0;
    // Shadow maps: the quality scales every light's map size; 0 switches them off.
    float shadowQuality = 1.0f;
    // Decided once the device exists: depth textures compared in the shader, or distances in colour.
    bool depthShadowMaps = false;
    // Set from the configuration to take the colour path although depth textures would work.
    bool forceColorShadowMaps = false;
    RenderTargetPool* renderTargets = nullptr;
    RenderStats stats;
    double timeMs = 0.0;   // the engine's animation clock
    float frameTimeMs = 0.0f;
};

// Up to four lights given to a shape, sorted directional, point, spot, with their light code.
struct LightGroup {
    LightSource* lights[4] = {nullptr, nullptr, nullptr, nullptr};
    uint32_t lightCode = 0;
};

// Frustum planes with the inside positive: right, left, bottom, top, far, near, each normalised.
struct Frustum {
    Plane planes[6];
};
// The planes of a view-projection matrix (row vectors: clip = v * m).
Frustum extractFrustum(const Matrix4x4& viewProjection);

struct RenderContext {
    Matrix4x4 view;
    Matrix4x4 projection;
    Matrix4x4 viewProjection;  // view * projection (row vectors)
    Frustum frustum;
    Matrix4x4 cameraWorld;
    Vector3 cameraPosition;
    Vector3 cameraRight, cameraUp, cameraZ;
    Camera* camera = nullptr;
    int width = 0, height = 0;
    IRenderTarget* renderTarget = nullptr;
    bool mirrored = false;
    bool shadowGeneration = false;
    // 1/range of the point light whose cube shadow map is being drawn.
    float inversePointLightRange = 0.0f;
    RenderSettings* settings = nullptr;
    // The object being drawn.
    Matrix4x4 world;

    // View, projection, their product, the frustum and the camera copies from a camera world matrix.
    void setCamera(const Matrix4x4& cameraWorldMatrix, const Matrix4x4& projectionMatrix);
};

} // namespace talven
