#pragma once
// A terrain detail layer: a density map over the terrain and a grid of cells around the camera,
// each a copy of the terrain's surface for its square, drawn with the layer's material. Foliage
// derives from it and replaces what a cell holds. The node is a child of its terrain node, whose
// local space it shares; scripts paint and read the density through the methods below.

#include "terrain/GeoMipMappingTerrainPatch.h"
#include "vegetation/DensityMap.h"
#include "vegetation/LocalGeometryTransformGroup.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace talven {

class GeoMipMappingTerrain;
class IIndexBuffer;
class IVertexBuffer;
class IVertexDeclaration;
class CustomShader;
class Material;
class TerrainTransformGroup;

// Define sets with the density channels a detail cell holds ("#define TERRAIN_DETAIL_CHANNEL_1" ...
// for channel 0 ...), shared by every detail layer whose material has the same custom shader: for
// each of the shader's LOD levels, the define-set index of each channel mask 1 ... 15 (0 where the
// level has no code). A cell's material variant carries the index of the channels it holds.
struct DetailDefineSets {
    int references = 0;
    uint64_t builderSerial = 0;
    std::vector<std::array<int, 15>> levels;
};
// The define text of a channel mask (bit c: channel c + 1).
std::string detailChannelDefines(int mask);
// The shared sets of a custom shader, made on first use; one more reference. Null without a builder.
DetailDefineSets* acquireDetailDefineSets(CustomShader* shader);
// Drops one reference, releasing the define sets with the last one; logs when the shader has none.
void releaseDetailDefineSets(CustomShader* shader);
// For tests: the shared sets of a shader, or null.
const DetailDefineSets* findDetailDefineSets(const CustomShader* shader);

struct DetailLayerDesc {
    float cellSize = 64.0f;  // world units (the scene file's samples times the terrain's unitsPerPixel)
    uint32_t objectMask = 0xFFFFFFFF;
    float viewDistance = 50.0f;
    Material* material = nullptr;  // the layer takes its own reference
    float terrainOffset = 0.0f;
    std::string densityMapPath;    // resolved
    std::string densityMapName;    // as written
    int numDensityMapChannels = 1;
    std::string densityMapShaderName;
    bool createGeometry = true;    // false for the base of a foliage layer
};

// Where relative paths given to saveDensityMapToFile are written (the player's profile folder).
void setDensityMapSaveFolder(const std::string& folder);
const std::string& densityMapSaveFolder();
// The density map a scene should read when a terrain load folder is set: the map's file name (its
// part after the last "/") in that folder. A relative folder is looked for below the save folder
// first, where saveDensityMapToFile puts relative names, so a saved map is what the next load
// reads; then, as given, in the game's folders. Empty when neither holds the file.
std::string findDensityMapInLoadFolder(const std::string& folder, const std::string& densityMapPath);

class TerrainDetailTransformGroup : public LocalGeometryTransformGroup {
public:
    // Loads the density map and, for a detail layer, builds its cell level. A map or parameters that
    // cannot be used are logged; the node then has no cells and its script methods find no map.
    TerrainDetailTransformGroup(const std::string& name, TerrainTransformGroup& terrain, const DetailLayerDesc& desc);
    ~TerrainDetailTransformGroup() override;
    const char* getClassName() const override { return "TerrainDetailTransformGroup"; }

    bool usable() const { return usable_; }
    const DensityMap& densityMap() const { return densityMap_; }
    DensityMap& densityMap() { return densityMap_; }
    int cellPixels() const { return cellPixels_; }
    int cellsPerSide() const { return cellsPerSide_; }
    float densityPixelsPerCell() const { return densityPixelsPerCellF_; }
    // The distance the layer draws to: the description's, held to what its cell grid reaches.
    float viewDistance() const { return viewDistance_; }
    const Material* material() const { return material_; }
    const DetailDefineSets* defineSets() const { return defineSets_; }

    // Script operations; coordinates are the terrain's local x and z. Invalid input is logged and
    // answered with 0 (nothing changed).
    int64_t getDensityParallelogram(float x, float z, float dx1, float dz1, float dx2, float dz2, int channel);
    int64_t setDensityParallelogram(float x, float z, float dx1, float dz1, float dx2, float dz2, int channel,
                                    float value);
    int64_t setDensityMaskedParallelogram(float x, float z, float dx1, float dz1, float dx2, float dz2, int channel,
                                          Entity* maskLayer, int maskChannel, float value);
    // Rectangles in density pixels and in local units.
    int64_t getDensityRegion(float x, float z, float width, float height, int channel);
    int64_t getDensityRegionWorld(float x, float z, float width, float height, int channel);
    // Writes the map as an 8-bit grey image (png, bmp or tga; lossy formats would change the bits).
    // A relative path lands in the density-map save folder; an empty one means the map's own name.
    bool saveDensityMapToFile(const std::string& fileName);
    // The map's path after its last "/".
    std::string getDensityMapFileName() const;

protected:
    void loadCell(LocalGeometryShape& cell) override;
    void unloadCell(LocalGeometryShape& cell) override;
    LocalGeometryShape* createCellShape(const std::string& name, int levelIndex) override;

    // A density-pixel rectangle changed: the cells over it, one pixel wider on every side (a detail
    // cell also reads its neighbours' border pixels), reload.
    void refreshFrame(const DensityFrame& frame, bool queue);
    // Density pixel coordinates of a local point.
    float toDensity(float local) const;
    // False (logged) when the layer has no map or the channel is not one of its channels.
    bool checkChannel(int channel, const char* function, bool allowAll = false) const;

    GeoMipMappingTerrain& terrain_;
    Material* material_ = nullptr;
    int cellPixels_ = 0;
    int cellsPerSide_ = 0;
    float viewDistance_ = 0.0f, terrainOffset_ = 0.0f;
    std::string densityMapName_, densityMapShaderName_;
    int densityPixelsPerCell_ = 0;
    float densityPixelsPerCellF_ = 0.0f;
    DensityMap densityMap_;
    bool usable_ = false;
    std::unique_ptr<IVertexDeclaration> vertexDeclaration_;
    std::unique_ptr<IIndexBuffer> indexBuffer_;
    int indexCount_ = 0;
    DetailDefineSets* defineSets_ = nullptr;
    CustomShader* defineSetsShader_ = nullptr;
    std::vector<uint8_t> window_;  // a cell's density with a border pixel, 4 bytes a pixel
    std::vector<uint8_t> cellTexels_;  // the window scaled to the cell's density texture
    std::vector<TerrainVertex> vertexScratch_;
};

} // namespace talven
