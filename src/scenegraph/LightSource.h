#pragma once
// A light node: directional, point, spot or ambient, with colours, range, cone and shadow settings.
// Its range sphere counts towards the Light bounds of the tree.

#include "scenegraph/Node.h"

#include <memory>

namespace talven {

struct LightRecord;  // the renderer's per-light data

enum LightType : int { LIGHT_DIRECTIONAL = 0, LIGHT_POINT = 1, LIGHT_SPOT = 2, LIGHT_AMBIENT = 3 };
enum LightFlags : uint32_t { LIGHT_CONTRIBUTES = 0x01, LIGHT_EMITS_DIFFUSE = 0x02, LIGHT_CASTS_SHADOW_MAP = 0x20 };

struct LightDescription {
    int type = LIGHT_POINT;
    float diffuse[3] = {1, 1, 1};
    float specular[3] = {1, 1, 1};
    bool emitDiffuse = true;
    bool emitSpecular = true;
    bool castShadowMap = false;
    float depthMapBias = 0.0012f;
    int depthMapResolution = 512;
    float shadowFarDistance = 80.0f;
    float shadowTextureOffset = 0.4f;
    float shadowExtrusionDistance = 200.0f;
    float range = 100.0f;
    int decayRate = 1;
    float coneAngle = 60.0f;
    float dropOff = 4.0f;
};

class LightSource final : public TransformGroup {
public:
    LightSource(const std::string& name, const LightDescription& description);
    ~LightSource() override;
    const char* getClassName() const override { return "Light"; }

    void setRange(float range);

    int lightType;
    float diffuseColor[3];
    float specularColor[3];
    float range;
    float dropOff;
    float coneAngle;
    float cosOuterCone;
    float cosInnerCone;
    float depthMapBias;
    int depthMapResolution;
    float shadowFarDistance;
    float shadowTextureOffset;
    float shadowExtrusionDistance;
    int decayRate;
    uint32_t lightFlags;
    BoundingSphere rangeBounds;
    // Created by the renderer when it first needs it; destroyed with the light.
    std::unique_ptr<LightRecord, void (*)(LightRecord*)> lightRecord{nullptr, [](LightRecord*) {}};

protected:
    void addOwnBounds(int kind, BoundingSphere& bounds) override;
};

} // namespace talven
