/*
 * Builds a light node from a LightDescription and adds its reach to the Light bounds of the tree.
 * The constructor clamps dropOff to 0–5, turns a decay rate of 0 into 1, and derives the cone
 * cosines. setRange keeps range and rangeBounds in step.
 */
#include "scenegraph/LightSource.h"

#include <algorithm>
#include <cmath>

namespace talven {

LightSource::LightSource(const std::string& name, const LightDescription& d)
    : TransformGroup(name, true),
      lightType(d.type),
      range(d.range),
      dropOff(std::clamp(d.dropOff, 0.0f, 5.0f)),
      coneAngle(d.coneAngle),
      depthMapBias(d.depthMapBias),
      depthMapResolution(d.depthMapResolution),
      shadowFarDistance(d.shadowFarDistance),
      shadowTextureOffset(d.shadowTextureOffset),
      shadowExtrusionDistance(d.shadowExtrusionDistance),
      decayRate(d.decayRate == 0 ? 1 : d.decayRate),
      lightFlags(d.castShadowMap ? 0xA7u : 0x87u),
      rangeBounds({}, d.range) {
    addTypeFlags(kLightSourceBit);
    for (int i = 0; i < 3; ++i) {
        diffuseColor[i] = d.diffuse[i];
        specularColor[i] = d.specular[i];
    }
    // Half the cone angle in radians. The inner cone shrinks by a fifth of it per unit of dropOff:
    // with a 60° cone and dropOff 4 the outer half is 30° and the inner is 6°.
    const float half = coneAngle * 0.5f * 3.1415927f / 180.0f;
    cosOuterCone = std::cos(half);
    cosInnerCone = std::cos(half - half / 5.0f * dropOff);
}

LightSource::~LightSource() = default;

void LightSource::setRange(float value) {
    range = value;
    rangeBounds.center = {};
    rangeBounds.radius = value;
    // Walks up the tree so the ancestors recompute their Light bounds with the new radius.
    invalidateBounds();
}

void LightSource::addOwnBounds(int kind, BoundingSphere& bounds) {
    if (kind != BOUNDS_LIGHT) return;
    // A directional light shines everywhere: its range (1 by default in scene files) would
    // otherwise limit a sun to the few units around its node.
    if (lightType == LIGHT_DIRECTIONAL) {
        static const BoundingSphere everywhere({0, 0, 0}, 1e18f);
        bounds.merge(everywhere, localMatrix_);
        return;
    }
    // rangeBounds sits at the node's origin and is carried into the parent's space by
    // localMatrix_.
    bounds.merge(rangeBounds, localMatrix_);
}

} // namespace talven
