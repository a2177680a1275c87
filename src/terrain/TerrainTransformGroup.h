#pragma once
// The scene node of a terrain: it owns the terrain and has one TerrainPatchShape child per patch, so
// the ordinary render queues draw the patches. Patch shapes draw with a TerrainMaterial each.

#include "scenegraph/Shape.h"
#include "terrain/GeoMipMappingTerrain.h"

#include <string>

namespace talven {

class GeoMipMappingTerrainPatch;

class TerrainTransformGroup final : public TransformGroup {
public:
    // Loads the heightmap, layers and global layer map of the description and builds the patches
    // with their shapes. Whatever fails is logged; the node is always usable as a transform node.
    TerrainTransformGroup(const std::string& name, const TerrainDesc& desc);
    ~TerrainTransformGroup() override;
    const char* getClassName() const override { return "TerrainTransformGroup"; }

    GeoMipMappingTerrain& terrain() { return terrain_; }
    const GeoMipMappingTerrain& terrain() const { return terrain_; }

    // The terrain's local height under a world point: the point is taken into the node's space and
    // its x and z looked up; the node's own placement is not added. 0 off the terrain.
    float heightAtWorldPosition(const Vector3& world);

private:
    GeoMipMappingTerrain terrain_;
};

class TerrainPatchShape final : public Shape {
public:
    // Draws the patch (the terrain keeps owning it) with a material rebuilt whenever the patch's
    // layers or weights change.
    TerrainPatchShape(const std::string& name, GeoMipMappingTerrainPatch* patch);
    ~TerrainPatchShape() override;

    void actionPerformed(Entity* source, int event, int a, int b) override;
    // Replaces the shape's materials with a TerrainMaterial for the patch's current layers.
    void rebuildMaterial();
    GeoMipMappingTerrainPatch* patch() const { return patch_; }

private:
    GeoMipMappingTerrainPatch* patch_;
};

} // namespace talven
