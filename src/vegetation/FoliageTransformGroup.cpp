#include "vegetation/FoliageTransformGroup.h"

#include "base/Log.h"
#include "base/Random.h"
#include "base/StringUtil.h"
#include "device/IRenderDevice.h"
#include "render/Material.h"
#include "terrain/GeoMipMappingTerrain.h"
#include "terrain/TerrainTransformGroup.h"
#include "vegetation/CellGeometry.h"
#include "vegetation/FoliageMaterial.h"

#include <algorithm>
#include <cmath>

namespace talven {

namespace {

// Plants: crossed quads as an indexed triangle list.
class FoliageCellGeometry final : public CellGeometry {
public:
    FoliageCellGeometry(const std::string& name, IIndexBuffer* indexBuffer, IVertexDeclaration* declaration)
        : CellGeometry(name, indexBuffer, declaration, PRIM_TRIANGLES) {}
};

} // namespace

FoliageTransformGroup::FoliageTransformGroup(const std::string& name, TerrainTransformGroup& terrain,
                                             const FoliageDesc& desc)
    : TerrainDetailTransformGroup(name, terrain, desc) {
    addTypeFlags(kFoliageTransformGroupBit);
    numBlocksPerUnit_ = desc.numBlocksPerUnit;
    plantThreshold_ = std::isnan(desc.plantThreshold) ? 0.5f : desc.plantThreshold;
    atlasSize_ = desc.atlasSize;
    if (atlasSize_ < 1) {
        logWrite("Warning: foliage '" + name + "': atlasSize " + std::to_string(atlasSize_) + " is taken as 1\n");
        atlasSize_ = 1;
    }
    const auto finiteOr = [](float value, float fallback) { return std::isfinite(value) ? value : fallback; };
    width_ = finiteOr(desc.width, 2.0f);
    height_ = finiteOr(desc.height, 2.0f);
    heightVariance_ = finiteOr(desc.heightVariance, 0.2f);
    horizontalPositionVariance_ = finiteOr(desc.horizontalPositionVariance, 0.3f);
    growthNumStates_ = desc.growthNumStates == 1 ? 0 : std::max(desc.growthNumStates, 0);
    growthStateTime_ = finiteOr(desc.growthStateTime, 0.0f);
    growthTimer_ = growthStateTime_;
    if (!usable_) return;

    const double blocks = std::trunc(double(cellWorldSize_) * double(numBlocksPerUnit_));
    if (!(blocks >= 1.0)) {
        logWrite("Error: foliage '" + name + "': " + formatFloat(numBlocksPerUnit_) + " blocks per unit give no plant in a cell of " +
                 formatFloat(cellWorldSize_) + " units\n");
        usable_ = false;
        return;
    }
    blocksPerCellSide_ = int(std::min<double>(blocks, kMaxBlocksPerCellSide));
    if (blocks > kMaxBlocksPerCellSide) {
        numBlocksPerUnit_ = float(kMaxBlocksPerCellSide) / cellWorldSize_;
        logWrite("Warning: foliage '" + name + "': " + formatFloat(desc.numBlocksPerUnit) +
                 " blocks per unit give " + formatFloat(float(blocks)) + " blocks a cell side; " +
                 std::to_string(kMaxBlocksPerCellSide) + " are used (" + formatFloat(numBlocksPerUnit_) +
                 " per unit)\n");
    }
    if (growthNumStates_ > 0) {
        for (int i = 0; i < 32; ++i)
            if (int64_t(growthNumStates_) >= (int64_t(1) << i)) ++growthBits_;
        // The state sits in the last channels; it must leave channel 0 (where plants grow) alone.
        if (growthBits_ >= densityMap_.channels()) {
            logWrite("Error: foliage, not enough channels to store growth state\n");
            logWrite("Warning: foliage '" + name + "' grows no plants over time: " + std::to_string(growthNumStates_) +
                     " states need " + std::to_string(growthBits_) + " channels besides channel 0, the map has " +
                     std::to_string(densityMap_.channels()) + " in all\n");
            growthNumStates_ = 0;
            growthBits_ = 0;
        }
    }
    cellMaterial_ = createFoliageCellMaterial(material_, viewDistance_);
    if (IRenderDevice* device = getRenderDevice()) {
        const VertexElement elements[] = {
            {0, 0, VET_FLOAT3, VEU_POSITION, 0},
            {0, 12, VET_SHORT2, VEU_TEXCOORD, 0},
        };
        vertexDeclaration_.reset(device->createVertexDeclaration(elements, 2));
        const size_t plants = size_t(blocksPerCellSide_) * size_t(blocksPerCellSide_);
        static_assert(kMaxBlocksPerCellSide * kMaxBlocksPerCellSide * kVerticesPerPlant <= 65536);
        std::vector<uint16_t> indices;
        indices.reserve(plants * kIndicesPerPlant);
        // Both faces of each of a plant's three quads.
        static constexpr uint16_t kQuad[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
        for (size_t b = 0; b < plants; ++b)
            for (uint32_t q = 0; q < 3; ++q)
                for (const uint16_t corner : kQuad) indices.push_back(uint16_t(12 * b + 4 * q + corner));
        indexBuffer_.reset(device->createIndexBuffer(indices.size() * 2, BUFFER_STATIC, indices.data(), false));
    }
    addLevel(viewDistance_, 0.0f);
}

FoliageTransformGroup::~FoliageTransformGroup() {
    releaseCells();
    destroyChildren();
    if (cellMaterial_) cellMaterial_->release();
}

LocalGeometryShape* FoliageTransformGroup::createCellShape(const std::string& name, int) {
    auto* geometry = new FoliageCellGeometry(name, indexBuffer_.get(), vertexDeclaration_.get());
    auto* shape = new LocalGeometryShape(name, geometry);
    shape->addRenderFlags(SHAPE_NON_RENDERABLE);
    if (cellMaterial_) {
        cellMaterial_->addRef();
        shape->addMaterial(cellMaterial_);
    }
    return shape;
}

void FoliageTransformGroup::unloadCell(LocalGeometryShape& cell) {
    cell.addRenderFlags(SHAPE_NON_RENDERABLE);
    static_cast<FoliageCellGeometry*>(cell.geometry())->indexCount = 0;
}

int FoliageTransformGroup::buildCellPlants(int cellX, int cellZ, std::vector<FoliageVertex>& out, float* meanGround) {
    out.clear();
    if (meanGround) *meanGround = 0.0f;
    if (!usable_ || blocksPerCellSide_ <= 0) return 0;
    const int S = cellsPerSide_;
    const int cx = cellX + S / 2, cz = cellZ + S / 2;
    if (cx < 0 || cx >= S || cz < 0 || cz >= S) return 0;
    const int B = blocksPerCellSide_;
    const float D = densityPixelsPerCellF_, C = cellWorldSize_;
    const uint32_t W = densityMap_.width();
    const float upp = terrain_.unitsPerPixel(), halfExtent = terrain_.halfExtent();
    const float maxSample = float(terrain_.size() - 1);
    const float atlasStep = 1.0f / float(atlasSize_);
    const uint32_t stateChannel = densityMap_.channels() - growthBits_;
    // Seeded by the cell alone, so the cell grows the same plants whenever it is built; the engine
    // generator's sequence for everyone else is restored afterwards.
    ScopedRandomSeed seed(uint32_t(cz % 65535) | (uint32_t(cx % 65535) << 16));
    EngineRandom& random = engineRandom();
    double groundSum = 0.0;
    int plants = 0;
    const float step = D / float(B);
    for (int jj = 0; jj < B; ++jj) {
        const int j = cz * B + jj;
        const uint32_t row = std::min(uint32_t(float(cz) * D + float(jj) * step), W - 1);
        for (int kk = 0; kk < B; ++kk) {
            const int k = cx * B + kk;
            const uint32_t column = std::min(uint32_t(float(cx) * D + float(kk) * step), W - 1);
            // Four numbers for every block, planted or not, so one pixel's change moves no other plant.
            const float a = random.nextUnit(), b = random.nextUnit(), c = random.nextUnit(), d = random.nextUnit();
            if (!(plantThreshold_ < (densityMap_.bit(column, row, 0) ? 1.0f : 0.0f))) continue;
            uint32_t state = 0;
            if (growthNumStates_ > 0) {
                state = densityMap_.readBits(column, row, stateChannel, growthBits_);
                if (state == 0) continue;
                state = std::min(state, uint32_t(growthNumStates_ - 1));
            }
            const float x = C * float(k) / float(B) + (a - 0.5f) * horizontalPositionVariance_;
            const float z = C * float(j) / float(B) + (b - 0.5f) * horizontalPositionVariance_;
            const float lx = x - upp * halfExtent, lz = z - upp * halfExtent;
            // Plants near the edges may stand just off the terrain: the lookup is held on it both ways.
            const float y = terrain_.heightAt(std::clamp(x / upp, 0.0f, maxSample), std::clamp(z / upp, 0.0f, maxSample)) +
                            terrainOffset_;
            groundSum += y;
            float h = height_ + (c - 0.5f) * heightVariance_;
            float u0 = 0.0f, u1 = atlasStep;
            if (growthNumStates_ > 0) {
                const float s = atlasStep / float(growthNumStates_ - 1);
                h = h * float(state) / float(growthNumStates_ - 1);
                u0 = float(state - 1) * s;
                u1 = float(state) * s;
            }
            for (int i = 1; i < atlasSize_; ++i)
                if (d > atlasStep * float(i)) u0 += atlasStep, u1 += atlasStep;
            const auto tex = [](float value) { return int16_t(std::clamp(value, 0.0f, 1.0f) * 32767.0f); };
            float angle = d * 6.2831853f;
            for (int q = 0; q < 3; ++q, angle += 1.0471976f) {
                const float ex = std::cos(angle) * width_ * 0.5f, ez = std::sin(angle) * width_ * 0.5f;
                out.push_back({{lx - ex, y, lz - ez}, {tex(u0), 0}});
                out.push_back({{lx + ex, y, lz + ez}, {tex(u1), 0}});
                out.push_back({{lx + ex, y + h, lz + ez}, {tex(u1), 32767}});
                out.push_back({{lx - ex, y + h, lz - ez}, {tex(u0), 32767}});
            }
            ++plants;
        }
    }
    if (meanGround && plants > 0) *meanGround = float(groundSum / plants);
    return plants;
}

void FoliageTransformGroup::loadCell(LocalGeometryShape& cell) {
    auto* geometry = static_cast<FoliageCellGeometry*>(cell.geometry());
    float ground = 0.0f;
    const int plants = buildCellPlants(cell.cellX, cell.cellZ, scratch_, &ground);
    if (plants == 0) {
        geometry->indexCount = 0;
        cell.addRenderFlags(SHAPE_NON_RENDERABLE);
        return;
    }
    if (!geometry->vertexBuffer) {
        if (IRenderDevice* device = getRenderDevice())
            geometry->vertexBuffer.reset(device->createVertexBuffer(
                size_t(blocksPerCellSide_) * size_t(blocksPerCellSide_) * kVerticesPerPlant * sizeof(FoliageVertex),
                BUFFER_STATIC, nullptr));
    }
    if (geometry->vertexBuffer)
        geometry->vertexBuffer->write(0, scratch_.size() * sizeof(FoliageVertex), scratch_.data(), false);
    const float C = cellWorldSize_;
    geometry->setBounds(BoundingSphere({(float(cell.cellX) + 0.5f) * C, ground, (float(cell.cellZ) + 0.5f) * C},
                                       C * 1.4142135f * 1.1f));
    geometry->indexCount = plants * kIndicesPerPlant;
    cell.setRenderFlags(cell.renderFlags() & ~uint32_t(SHAPE_NON_RENDERABLE));
    cell.invalidateBounds();
    countLoaded();
}

void FoliageTransformGroup::beforeUpdate(float frameTimeMs) { grow(frameTimeMs); }

void FoliageTransformGroup::grow(float frameTimeMs) {
    if (!usable_ || growthNumStates_ <= 0 || !growthEnabled_ || !(frameTimeMs >= 0.0f)) return;
    const int cells = cellsPerSide_ * cellsPerSide_;
    growthTimer_ -= frameTimeMs;
    // A whole pass over the map takes about growthStateTime: the share of the cells that this frame's
    // time is of it, at least one cell so a pass always ends.
    int cellsThisFrame = cells;
    if (growthStateTime_ > 0.0f)
        cellsThisFrame = int(std::clamp(std::ceil(double(frameTimeMs) * cells / growthStateTime_), 1.0, double(cells)));
    for (int i = 0; i < cellsThisFrame; ++i) {
        if (growthCursor_ >= cells) {
            if (growthTimer_ > 0.0f) return;
            growthCursor_ = 0;
            growthTimer_ = growthStateTime_;
        }
        if (growCell(growthCursor_)) {
            const int S = cellsPerSide_;
            refreshCells(growthCursor_ % S - S / 2, growthCursor_ / S - S / 2, 1, 1, true);
        }
        ++growthCursor_;
    }
}

bool FoliageTransformGroup::growCell(int index) {
    const int S = cellsPerSide_;
    const float D = densityPixelsPerCellF_;
    const int W = int(densityMap_.width());
    const int cx = index % S, cz = index / S;
    const int u0 = int(float(cx) * D), u1 = std::min(int(std::ceil(float(cx) * D + D)), W);
    const int v0 = int(float(cz) * D), v1 = std::min(int(std::ceil(float(cz) * D + D)), W);
    const uint32_t first = densityMap_.channels() - growthBits_;
    const uint32_t last = uint32_t(growthNumStates_ - 1);
    bool changed = false;
    for (int v = v0; v < v1; ++v) {
        for (int u = u0; u < u1; ++u) {
            if (!densityMap_.bit(uint32_t(u), uint32_t(v), 0)) continue;
            const uint32_t state = densityMap_.readBits(uint32_t(u), uint32_t(v), first, growthBits_);
            if (state >= last) continue;
            densityMap_.writeBits(uint32_t(u), uint32_t(v), first, growthBits_, state + 1);
            changed = true;
        }
    }
    return changed;
}

} // namespace talven
