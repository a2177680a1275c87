#pragma once
// Lights of a pass: collected from the tree each frame, ordered by how near their range reaches the
// camera, and handed out to shapes in groups of up to four. Lights that cast shadows get a shadow
// map through the render-target pool.

#include "base/Math.h"
#include "render/RenderContext.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace talven {

class LightSource;
class ITextureObject;
class IRenderDevice;
class Shape;

// The renderer's data of one light, created on first use and destroyed with the light.
struct LightRecord {
    float distance = 0.0f;  // from the pass camera to the light
    LightSource* light = nullptr;
    Matrix4x4 world;
    std::unique_ptr<ITextureObject> shadowTexture;
    // World space to shadow-map texture space; identity until a map was made.
    Matrix4x4 shadowMatrix;
    uint32_t shadowFrame = 0xFFFFFFFFu;
    int slot = -1;  // render-target pool slot of the shadow texture
};

// The light's record, made on first use.
LightRecord& lightRecordOf(LightSource& light);

class LightManager {
public:
    static constexpr uint32_t kFirstStamp = 0x0D0324ABu;

    std::vector<LightRecord*> lights;        // every contributing light this frame
    std::vector<LightRecord*> shadowLights;  // those that get a shadow map
    uint32_t stamp = kFirstStamp;

    // Nearest reach first (distance minus range); a new stamp makes shapes take new groups.
    void sortLights();
    void clear() {
        lights.clear();
        shadowLights.clear();
    }
};

// The light code of a group; shadowed only for a group built for one shadow-casting light.
uint32_t makeLightCode(const LightGroup& group, bool shadowed);

// Up to four lights for a shape from the sorted list: every shadowed light that reaches it in a
// group of its own, then one group of all plain lights.
void assignLights(const std::vector<LightRecord*>& sortedLights, Shape& shape, float shapeDistance,
                  float shadowQuality, std::vector<LightGroup>& groups);

// Shadow-map formats and the chosen map size for a light.
// The largest shadow map: the largest resolution a scene file may ask for. Software renderers
// report texture limits they cannot render into (16384² fails on llvmpipe).
constexpr int kMaxShadowMapSize = 8192;
// A larger map than the device can hold would fail to be made every frame: the size stops at the
// largest power of two within maxTextureSize and kMaxShadowMapSize.
int shadowMapSize(float shadowQuality, int depthMapResolution, int maxTextureSize = kMaxShadowMapSize);

} // namespace talven
