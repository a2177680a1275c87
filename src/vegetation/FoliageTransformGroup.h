#pragma once
// A foliage layer: small plants (three crossed quads each, textured from a column of an atlas)
// scattered over a terrain where its density map's channel 0 is set, built per cell around the
// camera. Every cell draws its random numbers from a seed of its own coordinates, so a cell that is
// rebuilt shows the same plants. With growth, the last channels of each pixel hold a plant's state
// (0 none, up to growthNumStates - 1 grown), which the layer advances over time.

#include "vegetation/TerrainDetailTransformGroup.h"

#include <cstdint>
#include <vector>

namespace talven {

struct FoliageDesc : DetailLayerDesc {
    FoliageDesc() { createGeometry = false; }
    int atlasSize = 1;
    float plantThreshold = 0.5f;
    float numBlocksPerUnit = 2.0f;
    float width = 2.0f, height = 2.0f;
    float heightVariance = 0.2f;
    float horizontalPositionVariance = 0.3f;
    int growthNumStates = 0;
    float growthStateTime = 0.0f;  // ms for a whole map to advance one state
};

// 16 bytes: position and an atlas coordinate (x 32767).
struct FoliageVertex {
    float position[3];
    int16_t uv[2];
};
static_assert(sizeof(FoliageVertex) == 16);

class FoliageTransformGroup final : public TerrainDetailTransformGroup {
public:
    // A cell's plants are drawn with 16-bit indices: at most 73 x 73 blocks (12 vertices a plant,
    // 63948 in all; a 1 MiB vertex buffer). More blocks a cell cost memory and drawing time for every
    // cell around the camera (256 a side: 12 MiB a cell and seconds a frame in software rendering).
    static constexpr int kMaxBlocksPerCellSide = 73;
    static constexpr int kVerticesPerPlant = 12;
    static constexpr int kIndicesPerPlant = 36;

    FoliageTransformGroup(const std::string& name, TerrainTransformGroup& terrain, const FoliageDesc& desc);
    ~FoliageTransformGroup() override;
    const char* getClassName() const override { return "FoliageTransformGroup"; }

    void setEnableGrowth(bool enabled) { growthEnabled_ = enabled; }
    bool growthEnabled() const { return growthEnabled_; }
    int growthNumStates() const { return growthNumStates_; }
    int blocksPerCellSide() const { return blocksPerCellSide_; }
    // What the cells draw with: the layer's material with the foliage code (FoliageMaterial).
    const Material* cellMaterial() const { return cellMaterial_; }

    // The plants of the cell at cell coordinates (cellX, cellZ) (as cells name them), 12 vertices
    // each, replacing out; the mean ground height goes to meanGround. Builds nothing outside the
    // terrain. Needs no render device.
    int buildCellPlants(int cellX, int cellZ, std::vector<FoliageVertex>& out, float* meanGround = nullptr);
    // One frame of growth (ms): advances the plants of as many cells as keep a whole map passing
    // through a state in growthStateTime, at least one cell a frame.
    void grow(float frameTimeMs);

protected:
    void loadCell(LocalGeometryShape& cell) override;
    void unloadCell(LocalGeometryShape& cell) override;
    LocalGeometryShape* createCellShape(const std::string& name, int levelIndex) override;
    void beforeUpdate(float frameTimeMs) override;

private:
    bool growCell(int index);

    int blocksPerCellSide_ = 0;
    float numBlocksPerUnit_ = 2.0f, plantThreshold_ = 0.5f;
    int atlasSize_ = 1;
    float width_ = 2.0f, height_ = 2.0f, heightVariance_ = 0.2f, horizontalPositionVariance_ = 0.3f;
    int growthNumStates_ = 0;
    float growthStateTime_ = 0.0f;
    float growthTimer_ = 0.0f;
    int growthCursor_ = 0;
    uint32_t growthBits_ = 0;
    bool growthEnabled_ = true;
    std::vector<FoliageVertex> scratch_;
    Material* cellMaterial_ = nullptr;
};

} // namespace talven
