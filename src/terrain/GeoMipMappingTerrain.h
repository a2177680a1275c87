#pragma once
// A square heightmap terrain drawn as a grid of patches, each at its own level of detail, textured
// by detail layers blended with per-layer weight maps and, far away, by one colour texture (the LOD
// map) computed from the layers' colours.
//
// Images are read with the upper-left origin: file row 0 is heightmap row 0, which lies at the
// lowest local z. Sample (c, r) sits at local x = unitsPerPixel * (c - halfExtent), z =
// unitsPerPixel * (r - halfExtent), y = sample * heightUnit; the terrain is centred on its node.
//
// Bad data never stops the engine: a heightmap or patch size the terrain cannot use leaves it
// without patches (size stays 0 when the heightmap failed), a layer that cannot be used is dropped,
// each with a log line.

#include "resource/Image.h"
#include "terrain/TerrainDesc.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talven {

class GeoMipMappingTerrainPatch;
class IIndexBuffer;
class IVertexDeclaration;
class Texture;

struct TerrainLayer {
    float repeat = 0.0f;  // repeats of the detail texture across the whole terrain
    std::string detailMapName;
    Texture* detailTexture = nullptr;  // counted
    std::string weightMapName, weightMapPath;
    float plane = 0.0f;
    bool hasDistanceColor = false;
    uint8_t distanceColor[3] = {0, 0, 0};  // the given distance colour or the detail image's average
    Image weightImage;                     // 8-bit single channel, normalised across the layers
};

// The common part of terrains: heights, layers, the global layer map and the colour texture.
class BaseTerrain {
public:
    BaseTerrain();
    virtual ~BaseTerrain();
    BaseTerrain(const BaseTerrain&) = delete;
    BaseTerrain& operator=(const BaseTerrain&) = delete;

    // Editing hooks over a heightmap rectangle (x, y, width, height), for tools that paint.
    virtual void updateLayerWeights(int x, int y, int width, int height) = 0;
    virtual bool canPaintLayer(int layerIndex, int x, int y, int width, int height) = 0;
    virtual void updateHeights(int x, int y, int width, int height) = 0;
    virtual void getWeightMapOffset(int x, int y, int* patchWidth, int* patchHeight, int* offsetX, int* offsetY) = 0;

    // Reads the heights; false (logged) leaves the terrain empty.
    bool loadHeightMap(const std::string& path);
    // Appends a layer; false (logged when the maps are unusable) drops it.
    bool addLayer(const TerrainLayerDesc& desc);
    // Replaces the global layer map; an unusable one (logged) leaves none.
    void loadGlobalLayerMap(const std::string& path);

    // The height at heightmap position (px, pz), in local units; 0 outside [0, size] and when the
    // heightmap failed.
    float heightAt(float px, float pz) const;

    uint32_t size() const { return size_; }
    const std::vector<uint16_t>& heights() const { return heights_; }
    float heightUnit() const { return heightUnit_; }
    float unitsPerPixel() const { return unitsPerPixel_; }
    float halfExtent() const { return halfExtent_; }
    float lodBlendStart() const { return lodBlendStart_; }
    float lodBlendEnd() const { return lodBlendEnd_; }
    float globalLayerWeight() const { return globalLayerWeight_; }
    uint32_t lodTextureSize() const { return lodTextureSize_; }
    const std::vector<TerrainLayer>& layers() const { return layers_; }
    const Image* globalLayerMap() const { return globalLayerMap_.get(); }
    Texture* colorTexture() const { return colorTexture_; }

    // Scene building sets these before initialisation.
    void setHeightUnit(float value) { heightUnit_ = value; }
    void setUnitsPerPixel(float value) { unitsPerPixel_ = value; }
    void setLodBlend(float start, float end) { lodBlendStart_ = start, lodBlendEnd_ = end; }

protected:
    // The LOD map from the layers' colours and the global layer map, lodTextureSize texels a side.
    void buildColorTexture();
    void releaseColorTexture();

    Texture* colorTexture_ = nullptr;
    std::vector<TerrainLayer> layers_;
    std::unique_ptr<Image> globalLayerMap_;
    std::vector<uint16_t> heights_;  // size x size, row-major
    uint32_t size_ = 0;
    float heightUnit_ = 6553.6f / 65535.0f;
    float unitsPerPixel_ = 1.6f;
    float lodBlendStart_ = 100.0f, lodBlendEnd_ = 220.0f;
    std::string heightMapName_, heightMapPath_, globalLayerMapName_, globalLayerMapPath_;
    float globalLayerWeight_ = 0.15f;
    uint32_t lodTextureSize_ = 512;
    float halfExtent_ = 0.0f;
};

// One cached strip: count 16-bit indices in an index buffer.
struct PatchIndexStrip {
    int count = 0;
    std::unique_ptr<IIndexBuffer> indexBuffer;
    PatchIndexStrip();
    ~PatchIndexStrip();
};

class GeoMipMappingTerrain final : public BaseTerrain {
public:
    static constexpr uint32_t kMaxPatchSize = 129;  // patchSize^2 vertices must fit 16-bit indices
    static constexpr size_t kMaxLayers = 128;

    GeoMipMappingTerrain();
    ~GeoMipMappingTerrain() override;

    // Builds the patches over the loaded heights and layers. name is the terrain's, for messages.
    // False (logged) leaves no patches: no heightmap, or a patch size or weight maps that do not fit
    // it. Without any layer it adds a white one first.
    bool initialize(const std::string& name, int patchSize, int lodTextureSize, float globalLayerWeight,
                    float maxLODDistance);

    void updateLayerWeights(int x, int y, int width, int height) override;
    bool canPaintLayer(int layerIndex, int x, int y, int width, int height) override;
    void updateHeights(int x, int y, int width, int height) override;
    void getWeightMapOffset(int x, int y, int* patchWidth, int* patchHeight, int* offsetX, int* offsetY) override;

    uint32_t patchSize() const { return patchSize_; }
    uint32_t numPatches() const { return numPatches_; }
    int numLodLevels() const { return numLodLevels_; }
    float maxLODDistance() const { return maxLODDistance_; }
    // Row-major, row * numPatches + column; null outside the grid.
    GeoMipMappingTerrainPatch* patch(uint32_t column, uint32_t row) const;
    const std::vector<GeoMipMappingTerrainPatch*>& patches() const { return patches_; }
    IVertexDeclaration* vertexDeclaration() const { return vertexDeclaration_.get(); }
    // The strip for a level of detail and edge flags, made and uploaded on first use; null when the
    // device cannot make its buffer.
    const PatchIndexStrip* indexStrip(int lod, int edgeFlags);
    size_t cachedStripCount() const { return indexStrips_.size(); }
    // Bytes of vertex buffers the patches hold.
    size_t vertexMemory() const;

    // The patch-sized rectangle of the weight maps: w' x h' texels per patch.
    uint32_t weightTexelsX() const { return weightTexelsX_; }
    uint32_t weightTexelsY() const { return weightTexelsY_; }

private:
    friend class GeoMipMappingTerrainPatch;
    void destroyPatches();
    bool validate(const std::string& name, int patchSize);
    void addWhiteLayer();
    // The inclusive range of patch columns or rows that a heightmap span touches, sharing borders.
    void patchRange(int from, int extent, uint32_t& first, uint32_t& last) const;

    std::vector<GeoMipMappingTerrainPatch*> patches_;
    uint32_t patchSize_ = 17;
    uint32_t numPatches_ = 0;
    int numLodLevels_ = 0;
    float maxLODDistance_ = 160.0f;
    uint32_t weightTexelsX_ = 0, weightTexelsY_ = 0;
    std::map<int, std::unique_ptr<PatchIndexStrip>> indexStrips_;
    std::unique_ptr<IVertexDeclaration> vertexDeclaration_;
    std::vector<uint16_t> stripScratch_;
};

} // namespace talven
