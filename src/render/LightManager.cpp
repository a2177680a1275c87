/*
 * Gives each light a render record, orders a pass's records by how near their range reaches the
 * camera, and splits the lights that touch a shape into groups, each with a packed light code.
 * assignLights walks the list that sortLights produced, so the nearest-reaching lights take the
 * four places first. makeLightCode reads a group's lights after finishGroup has sorted them by
 * type. shadowMapSize picks the edge length of a shadow map.
 */
#include "render/LightManager.h"

#include "device/IRenderDevice.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"

#include <algorithm>

namespace talven {

// The light owns its record through a unique_ptr with a deleting lambda, so the record goes away
// with the light; the back pointer lets a sorted record reach its light.
LightRecord& lightRecordOf(LightSource& light) {
    if (!light.lightRecord) {
        light.lightRecord = std::unique_ptr<LightRecord, void (*)(LightRecord*)>(
            new LightRecord(), [](LightRecord* record) { delete record; });
        light.lightRecord->light = &light;
    }
    return *light.lightRecord;
}

void LightManager::sortLights() {
    std::sort(lights.begin(), lights.end(), [](const LightRecord* a, const LightRecord* b) {
        // The key is how close the light's range comes to the camera. A light at distance 10 with
        // range 8 has key 2, so it sorts ahead of a light at distance 5 with range 1, whose key is
        // 4.
        return a->distance - a->light->range < b->distance - b->light->range;
    });
    ++stamp;
}

uint32_t makeLightCode(const LightGroup& group, bool shadowed) {
    uint32_t counts[3] = {0, 0, 0};         // directional, point, spot
    uint32_t specularOnly[3] = {0, 0, 0};
    for (const LightSource* light : group.lights) {
        if (!light || light->lightType < LIGHT_DIRECTIONAL || light->lightType > LIGHT_SPOT) continue;
        ++counts[light->lightType];
        if (!(light->lightFlags & LIGHT_EMITS_DIFFUSE)) ++specularOnly[light->lightType];
    }
    // Bit 1 marks a shadowed group. Three-bit fields hold the specular-only counts at bits 8, 11
    // and 14, and the light counts at bits 23, 26 and 29, in the order spot, point, directional. A
    // count above 7 wraps. Two point lights and one directional light, none shadowed, give
    // 0x28000000.
    uint32_t code = shadowed ? 0x2u : 0u;
    code |= (specularOnly[LIGHT_SPOT] & 7) << 8 | (specularOnly[LIGHT_POINT] & 7) << 11 |
            (specularOnly[LIGHT_DIRECTIONAL] & 7) << 14;
    code |= (counts[LIGHT_SPOT] & 7) << 23 | (counts[LIGHT_POINT] & 7) << 26 | (counts[LIGHT_DIRECTIONAL] & 7) << 29;
    return code;
}

namespace {

void finishGroup(LightGroup& group, int count, bool shadowed) {
    std::sort(group.lights, group.lights + count,
              [](const LightSource* a, const LightSource* b) { return a->lightType < b->lightType; });
    group.lightCode = makeLightCode(group, shadowed);
}

} // namespace

void assignLights(const std::vector<LightRecord*>& sortedLights, Shape& shape, float shapeDistance,
                  float shadowQuality, std::vector<LightGroup>& groups) {
    groups.clear();
    if (sortedLights.empty()) return;
    constexpr int kBudget = 4;
    const BoundingSphere& shapeBounds = shape.getWorldBounds(BOUNDS_GEOMETRY);
    LightGroup plain;
    int plainCount = 0, count = 0;
    for (LightRecord* record : sortedLights) {
        LightSource* light = record->light;
        if (light->lightType == LIGHT_AMBIENT || !(light->lightFlags & LIGHT_CONTRIBUTES)) continue;
        if (!light->getWorldBounds(BOUNDS_LIGHT).intersects(shapeBounds)) continue;
        bool ownGroup = false;
        if ((light->lightFlags & LIGHT_CASTS_SHADOW_MAP) && shadowQuality != 0.0f &&
            (shape.renderFlags() & SHAPE_RECEIVES_SHADOWS))
            ownGroup = light->lightType != LIGHT_DIRECTIONAL || shapeDistance <= 1.5f * light->shadowFarDistance;
        if (ownGroup) {
            LightGroup group;
            group.lights[0] = light;
            finishGroup(group, 1, true);
            groups.push_back(group);
        } else {
            plain.lights[plainCount++] = light;
        }
        // Shadowed and plain lights both count towards the budget of four, so records later in the
        // sorted list are dropped.
        if (++count == kBudget) break;
    }
    if (plainCount > 0) {
        finishGroup(plain, plainCount, false);
        groups.push_back(plain);
    }
}

int shadowMapSize(float shadowQuality, int depthMapResolution, int maxTextureSize) {
    const float wanted = shadowQuality * float(depthMapResolution);
    const int limit = std::clamp(maxTextureSize, 1, kMaxShadowMapSize);
    int size = 1;
    while (float(size) < wanted && size * 2 <= limit) size <<= 1;
    return size;
}

} // namespace talven
