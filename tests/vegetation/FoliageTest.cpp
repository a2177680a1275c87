// Foliage layers on a small real terrain: plants come back identical when a cell or the whole layer
// is rebuilt, empty cells draw nothing, the threshold decides, growth advances states over time and
// stops on request, the FoliageConstructor's refusals carry their messages, cells destroyed from
// outside are let go and replaced, and absurd view distances and block counts are cut to what the
// layer can use.
#include "vegetation/FoliageTransformGroup.h"

#include "render/PassState.h"
#include "vegetation/CellGeometry.h"
#include "vegetation/FoliageMaterial.h"

#include "base/Random.h"
#include "script/ScriptClass.h"
#include "support/ImageCompare.h"
#include "vegetation/FlatTerrainTest.h"
#include "terrain/TerrainTransformGroup.h"
#include "vegetation/VegetationScriptApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

namespace talven {
namespace {

bool sameVertices(const std::vector<FoliageVertex>& a, const std::vector<FoliageVertex>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(FoliageVertex)) == 0;
}

class FoliageTest : public test::FlatTerrainTest {
protected:
    void SetUp() override {
        FlatTerrainTest::SetUp();
        if (HasFatalFailure()) return;
        // A 33 x 33 flat terrain at height 10, one unit a sample: 4 x 4 cells of 8 samples.
        buildFlatTerrain();
        if (HasFatalFailure()) return;
        material = MaterialManager::instance().getDefaultMaterial();
    }
    void TearDown() override {
        terrain.reset();
        if (material) material->release();
        FlatTerrainTest::TearDown();
    }

    FoliageDesc desc(const std::string& densityMap, int channels = 1) {
        FoliageDesc d;
        d.densityMapPath = d.densityMapName = densityMap;
        d.numDensityMapChannels = channels;
        d.material = material;
        d.cellSize = 8.0f;
        d.numBlocksPerUnit = 1.0f;
        d.viewDistance = 12.0f;
        return d;
    }
    FoliageTransformGroup* build(const FoliageDesc& d) {
        auto* layer = new FoliageTransformGroup("grass", *terrain, d);
        terrain->addChild(layer);
        return layer;
    }

    test::LogCapture log;
    Material* material = nullptr;
};

TEST_F(FoliageTest, PlantsComeBackIdenticalAndLeaveTheEngineGeneratorAlone) {
    // Plants on the left half of the map (file columns 0 ... 15); 32 pixels over 4 cells.
    writeGrey("half.png", 32, [](int c, int) { return c < 16 ? 1 : 0; });
    FoliageTransformGroup* layer = build(desc("half.png"));
    ASSERT_TRUE(layer->usable());
    EXPECT_EQ(layer->blocksPerCellSide(), 8);
    EXPECT_EQ(layer->cellsPerSide(), 4);
    std::vector<FoliageVertex> first, again, other;
    engineRandom().seed(1234);
    const int plants = layer->buildCellPlants(-2, -2, first);  // the corner cell, on the planted half
    EXPECT_EQ(plants, 64);
    EXPECT_EQ(first.size(), 64u * 12u);
    // The outside generator goes on where it was.
    EngineRandom reference(1234);
    EXPECT_EQ(engineRandom().next(), reference.next());
    engineRandom().next();
    EXPECT_EQ(layer->buildCellPlants(-2, -2, again), 64);
    EXPECT_TRUE(sameVertices(first, again));
    // Another cell of the planted half grows other plants; the unplanted half none.
    EXPECT_EQ(layer->buildCellPlants(-1, -2, other), 64);
    EXPECT_FALSE(sameVertices(first, other));
    EXPECT_EQ(layer->buildCellPlants(0, -2, other), 0);
    EXPECT_EQ(layer->buildCellPlants(1, 1, other), 0);
    // Outside the terrain: nothing.
    EXPECT_EQ(layer->buildCellPlants(-3, 0, other), 0);
    EXPECT_EQ(layer->buildCellPlants(2, 0, other), 0);
    // A second layer from the same file (a reload) grows the same plants.
    FoliageTransformGroup* reloaded = build(desc("half.png"));
    EXPECT_EQ(reloaded->buildCellPlants(-2, -2, again), 64);
    EXPECT_TRUE(sameVertices(first, again));
    // Every plant stands on the terrain (height 10 / 65535 * 65535 = 10) within its cell, with
    // heights within the variance and offsets within the position variance.
    for (size_t v = 0; v < first.size(); v += 4) {
        EXPECT_FLOAT_EQ(first[v].position[1], 10.0f);
        const float h = first[v + 3].position[1] - first[v].position[1];
        EXPECT_GE(h, 2.0f - 0.1f - 1e-4f);
        EXPECT_LE(h, 2.0f + 0.1f + 1e-4f);
        const float cx = (first[v].position[0] + first[v + 1].position[0]) * 0.5f;
        EXPECT_GE(cx, -16.0f - 0.15f);
        EXPECT_LE(cx, -8.0f + 0.15f);
    }
}

// Where one density pixel puts its plants, worked out by hand. The terrain is 33 x 33 samples one
// unit apart at the world origin, so it spans x and z from -16 to 16 (halfExtent 16). The density
// map is 16 pixels a side over 4 cells of 8 units: a pixel is 2 units, map column u spans
// x = 2 u - 16 ... 2 u - 14, map row v spans z = 2 v - 16 ... 2 v - 14, and map row 0 is the
// image's bottom row.
TEST_F(FoliageTest, APlantedPixelGrowsItsPlantsWhereItLiesInTheWorld) {
    // The one set pixel is in file column 5 and file row 13 counted from the top: map column
    // u = 5, map row v = 15 - 13 = 2.
    writeGrey("one.png", 16, [](int c, int r) { return c == 5 && r == 13 ? 1 : 0; });
    FoliageDesc d = desc("one.png");
    d.horizontalPositionVariance = 0.0f;  // plants exactly at their block corners
    FoliageTransformGroup* layer = build(d);
    ASSERT_TRUE(layer->usable());
    // One block a unit (numBlocksPerUnit 1, 8 blocks a cell): block column k reads map column
    // trunc(k / 2) and stands at x = k - 16; block row j likewise in z. Pixel (5, 2) is blocks
    // k = 10, 11 and j = 4, 5: plants at x = -6 and -5, z = -12 and -11, all in cell
    // (cellX, cellZ) = (trunc(10 / 8) - 2, trunc(4 / 8) - 2) = (-1, -2).
    std::multiset<std::pair<float, float>> plants;
    std::vector<FoliageVertex> out;
    for (int cellZ = -2; cellZ < 2; ++cellZ) {
        for (int cellX = -2; cellX < 2; ++cellX) {
            const int count = layer->buildCellPlants(cellX, cellZ, out);
            EXPECT_EQ(count, cellX == -1 && cellZ == -2 ? 4 : 0) << cellX << "," << cellZ;
            // A plant's first quad runs from (x - e, z - e') to (x + e, z + e'): its middle is the plant.
            for (size_t v = 0; v + 12 <= out.size(); v += 12)
                plants.insert({0.5f * (out[v].position[0] + out[v + 1].position[0]),
                               0.5f * (out[v].position[2] + out[v + 1].position[2])});
        }
    }
    const std::vector<std::pair<float, float>> expected = {{-6, -12}, {-6, -11}, {-5, -12}, {-5, -11}};
    ASSERT_EQ(plants.size(), expected.size());
    auto at = plants.begin();
    for (const auto& [x, z] : expected) {
        EXPECT_NEAR(at->first, x, 1e-4f);
        EXPECT_NEAR(at->second, z, 1e-4f);
        ++at;
    }
    // The script's world coordinates name the same pixel: the 2 x 2 units at x = -6, z = -12 are
    // density columns rnd((-6 + 16) / 2) = 5 ... rnd((-4 + 16) / 2) - 1 = 5 and rows 2 ... 2.
    EXPECT_EQ(layer->getDensityRegionWorld(-6.0f, -12.0f, 2.0f, 2.0f, 0), 1);
    // Mirrored in z (z = 10 ... 12) or in x (x = 4 ... 6) there is nothing.
    EXPECT_EQ(layer->getDensityRegionWorld(-6.0f, 10.0f, 2.0f, 2.0f, 0), 0);
    EXPECT_EQ(layer->getDensityRegionWorld(4.0f, -12.0f, 2.0f, 2.0f, 0), 0);
    EXPECT_EQ(layer->getDensityParallelogram(-5.5f, -11.5f, 0.5f, 0, 0, 0.5f, 0), 1);
}

TEST_F(FoliageTest, ThresholdDecidesAndEmptyCellsAreNotDrawn) {
    writeGrey("half.png", 32, [](int c, int) { return c < 16 ? 1 : 0; });
    struct Case {
        float threshold;
        int plantedCell, bareCell;  // plants in cell (-2, -2) and (0, -2)
    };
    const Case cases[] = {{0.5f, 64, 0}, {1.0f, 0, 0}, {-1.0f, 64, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        FoliageDesc d = desc("half.png");
        d.plantThreshold = c.threshold;
        FoliageTransformGroup* layer = build(d);
        std::vector<FoliageVertex> out;
        EXPECT_EQ(layer->buildCellPlants(-2, -2, out), c.plantedCell);
        EXPECT_EQ(layer->buildCellPlants(0, -2, out), c.bareCell);
    }
    // Loaded through the grid: the bare half's cells stay non-renderable, the planted ones draw.
    FoliageTransformGroup* layer = build(desc("half.png"));
    layer->update({0.0f, 0.0f, 0.0f}, 0.0f);
    int drawn = 0, bare = 0;
    for (const LocalGeometryShape* cell : layer->levels()[0].grid) {
        if (!(cell->cellFlags & CELL_LOADED)) continue;
        const bool renderable = !(cell->renderFlags() & SHAPE_NON_RENDERABLE);
        const bool planted = cell->cellX < 0 && cell->cellX >= -2 && cell->cellZ >= -2 && cell->cellZ < 2;
        EXPECT_EQ(renderable, planted) << cell->cellX << "," << cell->cellZ;
        (renderable ? drawn : bare) += 1;
    }
    EXPECT_GT(drawn, 0);
    EXPECT_GT(bare, 0);
}

TEST_F(FoliageTest, CellsDrawWithTheLayersMaterialPlusTheFoliageCodeInEveryRow) {
    FoliageTransformGroup* layer = build(desc("full.png"));
    const auto* cellMaterial = dynamic_cast<const FoliageMaterial*>(layer->cellMaterial());
    ASSERT_NE(cellMaterial, nullptr);
    EXPECT_TRUE(cellMaterial->description().sameMaterial(material->description()));
    ASSERT_NE(cellMaterial->code(), 0);
    ASSERT_NE(cellMaterial->shadowCode(), 0);
    EXPECT_NE(cellMaterial->code(), cellMaterial->shadowCode());
    // A second layer with the same view distance shares the code sets.
    EXPECT_EQ(dynamic_cast<const FoliageMaterial*>(build(desc("full.png"))->cellMaterial())->code(),
              cellMaterial->code());
    int rows = 0;
    for (int row = 0; row < ROW_COUNT; ++row) {
        const uint32_t plain = material->variant(row, 0);
        if (plain == 0) continue;
        ++rows;
        const uint32_t code = kRowMaterialSwitches[row].shadowRow ? cellMaterial->shadowCode() : cellMaterial->code();
        EXPECT_EQ(cellMaterial->variant(row, 0), plain | (uint32_t(code) << 25)) << "row " << row;
    }
    EXPECT_GT(rows, 2);
    for (const LocalGeometryShape* cell : layer->levels()[0].grid) {
        ASSERT_EQ(cell->materials().size(), 1u);
        EXPECT_EQ(cell->materials()[0], layer->cellMaterial());
    }
    // The fade lives in the colour code only, and it ends at the view distance.
    const auto text = [](bool fade) {
        std::string all;
        for (const CodeInjection& pair : foliageCodeInjections(12.0f, fade)) all += pair.code;
        return all;
    };
    EXPECT_NE(text(true).find("12.0000 - globals.viewDistance"), std::string::npos) << text(true);
    EXPECT_EQ(text(false).find("viewDistance"), std::string::npos) << text(false);
    EXPECT_NE(text(false).find("normal = float3(0.0, 1.0, 0.0)"), std::string::npos);
}

TEST_F(FoliageTest, GrowthAdvancesStatesOverTimeAndStopsWhenDisabled) {
    // 3 channels: plants in channel 0, state in channels 1 and 2 (4 states need 3 bits: refused).
    {
        writeGrey("plain.png", 32, [](int, int) { return 1; });
        FoliageDesc d = desc("plain.png", 3);
        d.growthNumStates = 4;
        FoliageTransformGroup* refused = build(d);
        EXPECT_NE(log.text().find("Error: foliage, not enough channels to store growth state\n"), std::string::npos);
        EXPECT_EQ(refused->growthNumStates(), 0);
    }
    // 3 states need 2 bits: channels 1 and 2. Every pixel planted, state 1 (bits 0b011).
    writeGrey("young.png", 32, [](int, int) { return 1 | 2; });
    FoliageDesc d = desc("young.png", 3);
    d.growthNumStates = 3;
    d.growthStateTime = 1000.0f;
    d.atlasSize = 2;
    FoliageTransformGroup* layer = build(d);
    ASSERT_EQ(layer->growthNumStates(), 3);
    const auto stateAt = [&](uint32_t u, uint32_t v) { return layer->densityMap().readBits(u, v, 1, 2); };
    std::vector<FoliageVertex> plants;
    ASSERT_EQ(layer->buildCellPlants(-2, -2, plants), 64);
    // State 1 of 3: half the height, the first half of the plant's atlas column (a column is 0.5 wide).
    const float young = plants[3].position[1] - plants[0].position[1];
    EXPECT_NEAR(young, 1.0f, 0.05f + 1e-4f);
    const float uSpan = float(plants[1].uv[0] - plants[0].uv[0]) / 32767.0f;
    EXPECT_NEAR(std::fabs(uSpan), 0.25f, 1e-3f);
    // A 16-cell map at 1000 ms a state: a 100 ms frame grows 2 cells (ceil(100 * 16 / 1000)).
    layer->grow(100.0f);
    EXPECT_EQ(stateAt(0, 0), 2u);   // cell 0
    EXPECT_EQ(stateAt(8, 0), 2u);   // cell 1
    EXPECT_EQ(stateAt(16, 0), 1u);  // cell 2 waits
    // The pass ends within the state time and the next starts only after it.
    for (int frame = 0; frame < 7; ++frame) layer->grow(100.0f);
    EXPECT_EQ(stateAt(31, 31), 2u);
    layer->grow(100.0f);  // 900 ms: the pass is done, the timer not yet
    EXPECT_EQ(stateAt(0, 0), 2u);
    layer->grow(100.0f);  // 1000 ms: the second pass begins
    EXPECT_EQ(stateAt(0, 0), 2u);  // grown states stop at numStates - 1
    EXPECT_TRUE(layer->densityMap().bit(0, 0, 0));  // and never touch the plant channel
    // Grown plants are full height over the second half of the column.
    ASSERT_EQ(layer->buildCellPlants(-2, -2, plants), 64);
    EXPECT_NEAR(plants[3].position[1] - plants[0].position[1], 2.0f, 0.1f + 1e-4f);
    // Disabled: nothing changes however long it runs.
    writeGrey("young2.png", 32, [](int, int) { return 1 | 2; });
    FoliageDesc d2 = d;
    d2.densityMapPath = "young2.png";
    FoliageTransformGroup* paused = build(d2);
    paused->setEnableGrowth(false);
    const std::vector<uint8_t> before = paused->densityMap().bits();
    for (int frame = 0; frame < 50; ++frame) paused->grow(100.0f);
    EXPECT_EQ(paused->densityMap().bits(), before);
    paused->setEnableGrowth(true);
    paused->grow(100.0f);
    EXPECT_NE(paused->densityMap().bits(), before);
}

TEST_F(FoliageTest, ACellDestroyedFromOutsideIsLetGoAndReplacedAtTheNextUpdate) {
    // Cells are nodes a script reaches with getChildAt: it may delete one, or move it under a node
    // of its own and delete that. The layer's grid and lists must not keep the freed cell.
    FoliageTransformGroup* layer = build(desc("full.png"));
    ASSERT_EQ(layer->getNumChildren(), 49);  // trunc(12 * 2 / 8 + 4) = 7 a side
    layer->update({0.0f, 0.0f, 0.0f}, 0.0f);
    // A loaded cell in the visible band, or one waiting to load.
    const auto cellWith = [&](uint32_t flag) -> LocalGeometryShape* {
        for (LocalGeometryShape* cell : layer->levels()[0].grid)
            if ((cell->cellFlags & flag) && (flag != CELL_LOADED || cell->visibility)) return cell;
        return nullptr;
    };
    const struct {
        const char* route;
        uint32_t state;
        bool movedAway;
    } routes[] = {
        {"a loaded cell deleted", CELL_LOADED, false},
        {"a cell waiting to load deleted", CELL_PENDING, false},
        {"a loaded cell moved under another node, which is deleted", CELL_LOADED, true},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.route);
        LocalGeometryShape* cell = cellWith(r.state);
        ASSERT_NE(cell, nullptr);
        const std::pair<int, int> at{cell->cellX, cell->cellZ};
        const std::string name = cell->name();
        log.take();
        if (r.movedAway) {
            auto* other = new TransformGroup("scriptNode");
            other->addChild(cell);
            Entity::destroy(other);
        } else {
            Entity::destroy(cell);
        }
        EXPECT_NE(log.text().find("Warning: 'grass': its cell '" + name + "' was destroyed"), std::string::npos)
            << log.text();
        // The frames go on: the slot gets a new cell, which loads like the one it replaces.
        layer->update({0.0f, 0.0f, 0.0f}, 16.0f);
        layer->update({0.0f, 0.0f, 0.0f}, 250.0f);  // one waiting cell loads at the paced rate
        EXPECT_EQ(layer->getNumChildren(), 49);
        std::set<std::pair<int, int>> slots;
        LocalGeometryShape* replacement = nullptr;
        for (LocalGeometryShape* slot : layer->levels()[0].grid) {
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->getParent(), layer);
            slots.insert({slot->cellX, slot->cellZ});
            if (std::pair<int, int>{slot->cellX, slot->cellZ} == at) replacement = slot;
        }
        EXPECT_EQ(slots.size(), 49u);
        ASSERT_NE(replacement, nullptr);
        if (r.state == CELL_LOADED) {
            EXPECT_TRUE(replacement->cellFlags & CELL_LOADED);
            EXPECT_FALSE(replacement->renderFlags() & SHAPE_NON_RENDERABLE);
        }
    }
}

TEST_F(FoliageTest, ACellTakenAwayOutlivesItsLayerEmpty) {
    FoliageTransformGroup* layer = build(desc("full.png"));
    layer->update({0.0f, 0.0f, 0.0f}, 0.0f);
    LocalGeometryShape* cell = nullptr;
    for (LocalGeometryShape* candidate : layer->levels()[0].grid)
        if (!(candidate->renderFlags() & SHAPE_NON_RENDERABLE)) cell = candidate;
    ASSERT_NE(cell, nullptr);
    auto* keeper = new TransformGroup("scriptNode");
    keeper->addChild(cell);
    Entity::destroy(layer);
    // The buffers it drew with went with the layer: it draws nothing, and goes quietly later.
    EXPECT_TRUE(cell->renderFlags() & SHAPE_NON_RENDERABLE);
    EXPECT_EQ(static_cast<CellGeometry*>(cell->geometry())->indexCount, 0);
    Entity::destroy(keeper);
}

TEST_F(FoliageTest, HugeViewDistanceAndBlockCountAreHeldToWhatTheLayerCanUse) {
    FoliageDesc d = desc("full.png");
    d.viewDistance = 1e38f;
    d.numBlocksPerUnit = 1e9f;
    FoliageTransformGroup* layer = build(d);
    ASSERT_TRUE(layer->usable());
    // The widest grid holds 96 cells a side, 46 of 8 units from the camera.
    ASSERT_EQ(layer->levels().size(), 1u);
    EXPECT_EQ(layer->levels()[0].count, LocalGeometryTransformGroup::kMaxCellsPerSide);
    EXPECT_FLOAT_EQ(layer->levels()[0].farDistance, 368.0f);
    EXPECT_EQ(layer->blocksPerCellSide(), FoliageTransformGroup::kMaxBlocksPerCellSide);
    EXPECT_NE(log.text().find("Warning: terrain layer 'grass': view distance"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Warning: foliage 'grass': "), std::string::npos) << log.text();
    // It still works, also after the camera went beyond any cell coordinate and back.
    for (const float x : {0.0f, 5000.0f, -3e30f, -3e30f, -3e30f, 3e30f, 3e30f, 3e30f, 0.0f})
        layer->update({x, 0.0f, -x}, 16.0f);
    int planted = 0;
    for (const LocalGeometryShape* cell : layer->levels()[0].grid)
        if ((cell->cellFlags & CELL_LOADED) && !(cell->renderFlags() & SHAPE_NON_RENDERABLE)) ++planted;
    EXPECT_EQ(planted, 16);  // the whole terrain lies within reach
    std::vector<FoliageVertex> plants;
    EXPECT_EQ(layer->buildCellPlants(-2, -2, plants), 73 * 73);
}

TEST_F(FoliageTest, ConstructorRefusalsCarryTheirMessages) {
    registerVegetationScriptClasses();
    const Class* cls = ClassRegistry::instance().find("FoliageConstructor");
    ASSERT_NE(cls, nullptr);
    ScriptCallFrame frame;
    void* object = cls->factory()(frame);
    const auto call = [&](const char* name, const std::function<void(ScriptCallFrame&)>& args) {
        ScriptCallFrame f;
        args(f);
        cls->findMethod(name)->function(object, f);
        return f;
    };
    for (int size : {0, 3, 12, -8}) {
        log.take();
        call("setCellSize", [&](ScriptCallFrame& f) { f.arg(0).setInt(size); f.arg(1).setFloat(1.0f); });
        EXPECT_EQ(log.text(), "Error: Foliage::setCellSize: cell size must be power of 2\n") << size;
    }
    log.take();
    call("setCellSize", [](ScriptCallFrame& f) { f.arg(0).setInt(8); f.arg(1).setFloat(1.0f); });
    EXPECT_EQ(log.text(), "");
    // No density map yet: refused.
    ScriptCallFrame result = call("finalize", [&](ScriptCallFrame& f) { f.arg(0).setString("made"); f.arg(1).setInt(terrain->getId()); });
    EXPECT_EQ(result.result(0).i, 0);
    EXPECT_NE(log.take().find("foliage::finalize: not all parameters set!\n"), std::string::npos);
    writeGrey("half.png", 32, [](int c, int) { return c < 16 ? 1 : 0; });
    EXPECT_TRUE(call("setDensityMap", [](ScriptCallFrame& f) { f.arg(0).setString("half.png"); }).result(0).b);
    // A density map but no material to draw with (the terrain has no foliage layer to share one).
    result = call("finalize", [&](ScriptCallFrame& f) { f.arg(0).setString("made"); f.arg(1).setInt(terrain->getId()); });
    EXPECT_EQ(result.result(0).i, 0);
    EXPECT_NE(log.take().find("foliage::finalize: not all parameters set!\n"), std::string::npos);
    // With a scene-file layer on the terrain, two finalize calls make two layers.
    build(desc("half.png"));
    const int before = terrain->getNumChildren();
    const int first = call("finalize", [&](ScriptCallFrame& f) { f.arg(0).setString("made"); f.arg(1).setInt(terrain->getId()); }).result(0).i;
    const int second = call("finalize", [&](ScriptCallFrame& f) { f.arg(0).setString("made"); f.arg(1).setInt(terrain->getId()); }).result(0).i;
    EXPECT_NE(first, 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(terrain->getNumChildren(), before + 2);
    // A terrain id that names no terrain.
    result = call("finalize", [&](ScriptCallFrame& f) { f.arg(0).setString("made"); f.arg(1).setInt(999999); });
    EXPECT_EQ(result.result(0).i, 0);
    delete static_cast<ScriptObject*>(object);
}

} // namespace
} // namespace talven
