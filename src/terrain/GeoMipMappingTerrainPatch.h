#pragma once
// One square piece of a GeoMipMappingTerrain: its vertices in a buffer of its own, the four layers
// it draws with and their weights texture, and its level of detail. The terrain owns it; a
// TerrainPatchShape draws it through the ordinary render queues.

#include "scenegraph/VertexBufferGeometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace talven {

class ActionListener;
class GeoMipMappingTerrain;
class IVertexBuffer;
class Texture;
struct TerrainLayer;

// The vertex layout of every patch: 28 bytes.
struct TerrainVertex {
    float position[3];
    float normal[3];      // (gx k, k, gz k) with k = 1 / (gx^2 + 1 + gz^2): not unit length
    int16_t weightUV[2];  // weights-texture coordinate * 32767, not normalised on the way in
};
static_assert(sizeof(TerrainVertex) == 28);

// The action a patch sends its change listeners when its layers or weights texture changed.
int terrainLayersChangedActionId();

class GeoMipMappingTerrainPatch final : public DynamicGeometry {
public:
    GeoMipMappingTerrainPatch(GeoMipMappingTerrain& terrain, uint32_t column, uint32_t row);
    ~GeoMipMappingTerrainPatch() override;

    // Chooses the level of detail from the shape's view distance; no batch handle.
    const void* selectBatch(const GeometryDrawInfo& info) override;
    // One triangle strip for the level of detail and the neighbours' levels.
    void draw(const GeometryDrawInfo& info) override;

    // Set-up: weights texture, vertex buffer and vertices. False when the device refused a buffer.
    bool create(std::vector<TerrainVertex>& scratch);
    // Writes the vertices from the terrain's heights; also refreshes the bounds.
    void fillVertices(std::vector<TerrainVertex>& scratch);
    // Selects the layers, refills the weights texture and tells the change listeners.
    void updateWeights();

    // TOP_COARSER ... RIGHT_COARSER for the neighbours that draw coarser than this patch.
    int edgeFlags() const;
    int lod() const { return lod_; }
    void setLod(int lod) { lod_ = lod; }
    uint32_t column() const { return column_; }
    uint32_t row() const { return row_; }
    // Null once the terrain is gone (a shape may keep the patch alive longer); nothing is drawn then.
    GeoMipMappingTerrain* terrain() const { return terrain_; }
    void detachFromTerrain();

    Texture* weightsTexture() const { return weightsTexture_; }
    IVertexBuffer* vertexBuffer() const { return vertexBuffer_.get(); }
    // Filled from the front, null after the last.
    TerrainLayer* selectedLayers[4] = {nullptr, nullptr, nullptr, nullptr};
    GeoMipMappingTerrainPatch* top = nullptr;     // row - 1
    GeoMipMappingTerrainPatch* bottom = nullptr;  // row + 1
    GeoMipMappingTerrainPatch* right = nullptr;   // column + 1
    GeoMipMappingTerrainPatch* left = nullptr;    // column - 1
    std::vector<ActionListener*> changeListeners;

private:
    void releaseWeightsTexture();

    GeoMipMappingTerrain* terrain_;
    uint32_t column_, row_;
    std::unique_ptr<IVertexBuffer> vertexBuffer_;
    Texture* weightsTexture_ = nullptr;
    float lastDistance_ = 0.0f;
    int lod_ = 0;
};

} // namespace talven
