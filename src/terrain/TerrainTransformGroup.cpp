/*
 * Builds a terrain node from its description: it loads the heightmap, applies the height and
 * horizontal scale, the LOD blend range, the layers and the global layer map, initialises the
 * terrain, then adds one patch shape per patch. Each patch shape registers itself as a listener on
 * its patch, rebuilds its TerrainMaterial when the patch's layers change, and invalidates its
 * bounds when the geometry changes. Height queries take a world point into the node's space and
 * then into heightmap sample coordinates.
 */
#include "terrain/TerrainTransformGroup.h"

#include "base/Log.h"
#include "base/StringUtil.h"
#include "terrain/GeoMipMappingTerrainPatch.h"
#include "terrain/TerrainMaterial.h"

#include <algorithm>
#include <cmath>

namespace talven {

TerrainTransformGroup::TerrainTransformGroup(const std::string& name, const TerrainDesc& desc)
    : TransformGroup(name, true) {
    addTypeFlags(kTerrainTransformGroupBit);
    // Without a heightmap the node stays an empty transform node.
    if (desc.heightMapPath.empty() || !terrain_.loadHeightMap(desc.heightMapPath)) return;
    float unitsPerPixel = desc.unitsPerPixel;
    // The negated comparison also rejects NaN, and isfinite rejects infinity; for example 0, -1
    // and NaN all fall back to 1.6.
    if (!(unitsPerPixel > 0.0f) || !std::isfinite(unitsPerPixel)) {
        logWrite("Warning: terrain '" + name + "': unitsPerPixel " + formatFloat(unitsPerPixel) +
                 " must be above 0, 1.6 is used\n");
        unitsPerPixel = 1.6f;
    }
    // The unit is heightScale divided by 65535, the largest 16-bit value.
    terrain_.setHeightUnit(desc.heightScale * (1.0f / 65535.0f));
    terrain_.setUnitsPerPixel(unitsPerPixel);
    terrain_.setLodBlend(desc.lodBlendStart, desc.lodBlendEnd);
    for (const TerrainLayerDesc& layer : desc.layers) terrain_.addLayer(layer);
    if (!desc.globalLayerMapPath.empty()) terrain_.loadGlobalLayerMap(desc.globalLayerMapPath);
    if (!terrain_.initialize(name, desc.patchSize, desc.lodTextureSize, desc.globalLayerWeight, desc.maxLODDistance))
        return;
    const uint32_t n = terrain_.numPatches();
    // Rows run in the outer loop, but the patch is fetched as (column, row); for a node "T", row 1
    // and column 2 give "TPatch1x2" drawing patch(2, 1).
    for (uint32_t row = 0; row < n; ++row)
        for (uint32_t column = 0; column < n; ++column)
            addChild(new TerrainPatchShape(name + "Patch" + std::to_string(row) + "x" + std::to_string(column),
                                           terrain_.patch(column, row)));
}

TerrainTransformGroup::~TerrainTransformGroup() {
    // The patch shapes go before the terrain they draw, which the base destructor would only reach
    // after the terrain member is gone.
    destroyChildren();
}

float TerrainTransformGroup::heightAtWorldPosition(const Vector3& world) {
    Matrix4x4 inverse;
    // A singular world matrix cannot be inverted, and the height is then 0.
    if (!inverseAffine(getWorldMatrix(), &inverse)) return 0.0f;
    const Vector3 local = transformPoint(world, inverse);
    const float upp = terrain_.unitsPerPixel();
    // The local origin is the heightmap's centre: with 1.6 units per pixel and a half extent of
    // 256, a local x of 160 becomes sample 100 + 256 = 356.
    return terrain_.heightAt(local.x / upp + terrain_.halfExtent(), local.z / upp + terrain_.halfExtent());
}

// --- TerrainPatchShape ---

TerrainPatchShape::TerrainPatchShape(const std::string& name, GeoMipMappingTerrainPatch* patch)
    : Shape(name, patch), patch_(patch) {
    addTypeFlags(kTerrainPatchShapeBit);
    addRenderFlags(SHAPE_RECEIVES_SHADOWS);
    // The shape registers before its first material build; the destructor unregisters it, so the
    // patch never notifies a destroyed shape.
    patch_->changeListeners.push_back(this);
    rebuildMaterial();
}

TerrainPatchShape::~TerrainPatchShape() {
    auto& listeners = patch_->changeListeners;
    // The erase-remove pass drops every entry of this shape, duplicates included.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), static_cast<ActionListener*>(this)),
                    listeners.end());
}

void TerrainPatchShape::actionPerformed(Entity* source, int event, int a, int b) {
    if (event == terrainLayersChangedActionId())
        rebuildMaterial();
    else if (event == geometryChangedActionId())
        invalidateBounds();
    else
        Shape::actionPerformed(source, event, a, b);
}

void TerrainPatchShape::rebuildMaterial() {
    // The old materials are cleared first, so a patch whose terrain is gone ends with no material
    // at all.
    clearMaterials();
    const GeoMipMappingTerrain* terrain = patch_->terrain();
    if (!terrain) return;  // the terrain is gone; nothing is drawn
    TerrainPatchMaterialInput input;
    input.shapeName = getName();
    // Layers are copied in order until the first null selected layer or the fourth layer.
    while (input.layerCount < TerrainMaterialDesc::kMaxLayers && patch_->selectedLayers[input.layerCount]) {
        const TerrainLayer& layer = *patch_->selectedLayers[input.layerCount];
        input.layers[input.layerCount++] = {layer.detailTexture, layer.repeat, layer.plane};
    }
    input.weightsTexture = patch_->weightsTexture();
    input.colorTexture = terrain->colorTexture();
    input.lodBlendStart = terrain->lodBlendStart();
    input.lodBlendEnd = terrain->lodBlendEnd();
    input.unitsPerPixel = terrain->unitsPerPixel();
    input.heightmapSize = int(terrain->size());
    // The reference returned for the caller is handed straight to the shape.
    addMaterial(createTerrainPatchMaterial(input));
}

} // namespace talven
