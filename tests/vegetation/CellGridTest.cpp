// The camera-centred cell grid: which cells load, hide and unload as the camera moves, the paced
// loading of cells outside the visible band, the refusal of giant rings, a camera beyond any cell
// coordinate, and that scrolling in a steady state allocates nothing.
#include "vegetation/LocalGeometryTransformGroup.h"

#include "support/AllocationCount.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <limits>
#include <set>

namespace talven {
namespace {

using Cell = std::pair<int, int>;

// Records what the grid asks of its cells.
class RecordingGrid final : public LocalGeometryTransformGroup {
public:
    RecordingGrid(float cellSize) : LocalGeometryTransformGroup("grid", cellSize, 0xFFFFFFFF) {}
    ~RecordingGrid() override { destroyChildren(); }

    std::set<Cell> loaded;  // by cell coordinates
    int loads = 0, unloads = 0;

protected:
    void loadCell(LocalGeometryShape& cell) override {
        loaded.insert({cell.cellX, cell.cellZ});
        ++loads;
        countLoaded();
    }
    void unloadCell(LocalGeometryShape& cell) override {
        loaded.erase({cell.cellX, cell.cellZ});
        ++unloads;
    }
    LocalGeometryShape* createCellShape(const std::string& name, int) override {
        return new LocalGeometryShape(name, nullptr);
    }
};

// Cells whose centres lie in [near, far) of the camera (x, z), for cells of size C.
std::set<Cell> band(float x, float z, float C, float nearDistance, float farDistance) {
    std::set<Cell> out;
    for (int cx = -50; cx < 50; ++cx)
        for (int cz = -50; cz < 50; ++cz) {
            const float dx = (float(cx) + 0.5f) * C - x, dz = (float(cz) + 0.5f) * C - z;
            const float d2 = dx * dx + dz * dz;
            if (d2 >= nearDistance * nearDistance && d2 < farDistance * farDistance) out.insert({cx, cz});
        }
    return out;
}

std::set<Cell> visibleCells(const RecordingGrid& grid) {
    std::set<Cell> out;
    for (const CellLevel& level : grid.levels())
        for (const LocalGeometryShape* cell : level.grid)
            if (cell->visibility) out.insert({cell->cellX, cell->cellZ});
    return out;
}

TEST(CellGridTest, TheVisibleBandLoadsAtOnceAndFollowsTheCamera) {
    RecordingGrid grid(10.0f);
    ASSERT_TRUE(grid.addLevel(20.0f, 0.0f));
    ASSERT_EQ(grid.levels().size(), 1u);
    EXPECT_EQ(grid.levels()[0].count, 8);  // trunc(20 * 2 / 10 + 4)
    EXPECT_EQ(grid.getNumChildren(), 64);

    grid.update({3.0f, 0.0f, 7.0f}, 0.0f);
    const std::set<Cell> first = band(3.0f, 7.0f, 10.0f, 0.0f, 20.0f);
    EXPECT_EQ(grid.loaded, first);
    EXPECT_EQ(visibleCells(grid), first);
    EXPECT_EQ(grid.loadedThisUpdate(), int(first.size()));

    // 100 units along +x in one step: the grid scrolls past its width and every old cell goes.
    grid.update({103.0f, 0.0f, 7.0f}, 16.0f);
    const std::set<Cell> second = band(103.0f, 7.0f, 10.0f, 0.0f, 20.0f);
    EXPECT_EQ(visibleCells(grid), second);
    // The band loaded at once; the fast camera also let one waiting cell of the ring load.
    std::set<Cell> extra;
    for (const Cell& cell : grid.loaded)
        if (!second.count(cell)) extra.insert(cell);
    for (const Cell& cell : second) EXPECT_TRUE(grid.loaded.count(cell)) << cell.first << "," << cell.second;
    EXPECT_LE(extra.size(), 1u);
    // Every slot names a distinct cell around the camera.
    std::set<Cell> slots;
    for (const LocalGeometryShape* cell : grid.levels()[0].grid) slots.insert({cell->cellX, cell->cellZ});
    EXPECT_EQ(slots.size(), 64u);
    for (const Cell& cell : second) EXPECT_TRUE(slots.count(cell)) << cell.first << "," << cell.second;
}

TEST(CellGridTest, CellsLeftBehindHideAtOnceAndUnloadAfterTheDelay) {
    RecordingGrid grid(10.0f);
    ASSERT_TRUE(grid.addLevel(30.0f, 0.0f));  // 10 cells a side: a small step scrolls by rotation
    grid.update({5.0f, 0.0f, 5.0f}, 0.0f);
    const std::set<Cell> start = grid.loaded;
    // Walk 15 units along +z (one cell plus): cells at the -z edge leave the band.
    grid.update({5.0f, 0.0f, 20.0f}, 16.0f);
    const std::set<Cell> nowVisible = band(5.0f, 20.0f, 10.0f, 0.0f, 30.0f);
    EXPECT_EQ(visibleCells(grid), nowVisible);
    std::set<Cell> behind;
    for (const Cell& cell : start)
        if (!nowVisible.count(cell)) behind.insert(cell);
    ASSERT_FALSE(behind.empty());
    // Still loaded (hidden) until 2000 ms passed without them in range...
    for (int frame = 0; frame < 100; ++frame) grid.update({5.0f, 0.0f, 20.0f}, 16.0f);  // 1600 ms
    const float R = 30.0f + 10.0f;  // beyond the band a cell stays in range up to one more cell
    std::set<Cell> outOfRange;
    for (const Cell& cell : behind) {
        const float dx = (float(cell.first) + 0.5f) * 10.0f - 5.0f, dz = (float(cell.second) + 0.5f) * 10.0f - 20.0f;
        if (dx * dx + dz * dz > R * R) outOfRange.insert(cell);
    }
    ASSERT_FALSE(outOfRange.empty());
    for (const Cell& cell : outOfRange) EXPECT_TRUE(grid.loaded.count(cell)) << cell.first << "," << cell.second;
    // ...and gone after it.
    for (int frame = 0; frame < 30; ++frame) grid.update({5.0f, 0.0f, 20.0f}, 16.0f);  // 2080 ms
    for (const Cell& cell : outOfRange) EXPECT_FALSE(grid.loaded.count(cell)) << cell.first << "," << cell.second;
}

TEST(CellGridTest, CellsBeyondTheBandLoadOnePerPacedInterval) {
    // A second level from 20 to 40: its inner cells (inside 20) and the preload ring wait in the
    // pending list and load at most one per update of the whole group, every 200 ms at rest.
    RecordingGrid grid(10.0f);
    ASSERT_TRUE(grid.addLevel(20.0f, 0.0f));
    ASSERT_TRUE(grid.addLevel(40.0f, 0.0f));
    grid.update({5.0f, 0.0f, 5.0f}, 0.0f);
    const int atOnce = grid.loads;
    EXPECT_EQ(atOnce, int(band(5, 5, 10, 0, 20).size() + band(5, 5, 10, 20, 40).size()));
    const int pending = grid.levels()[0].pending.count + grid.levels()[1].pending.count;
    ASSERT_GT(pending, 0);
    int loads = grid.loads;
    // 199 ms: nothing; at 200 ms: exactly one cell.
    grid.update({5.0f, 0.0f, 5.0f}, 199.0f);
    EXPECT_EQ(grid.loads, loads);
    grid.update({5.0f, 0.0f, 5.0f}, 1.0f);
    EXPECT_EQ(grid.loads, loads + 1);
    EXPECT_EQ(grid.loadedThisUpdate(), 1);
    // Long updates never load more than one cell each.
    for (int i = 0; i < 5; ++i) {
        loads = grid.loads;
        grid.update({5.0f, 0.0f, 5.0f}, 1000.0f);
        EXPECT_LE(grid.loads - loads, 1);
    }
}

TEST(CellGridTest, LevelsOutOfOrderOrTooWideAreRefusedOrCut) {
    test::LogCapture log;
    RecordingGrid grid(1.0f);
    ASSERT_TRUE(grid.addLevel(20.0f, 0.0f));
    EXPECT_FALSE(grid.addLevel(10.0f, 0.0f));
    EXPECT_NE(log.text().find("Error: detail levels must be added in increasing farDistance order\n"), std::string::npos);
    // A view distance of 100000 over cells of 1 unit would ask for 200004 cells a side.
    EXPECT_TRUE(grid.addLevel(100000.0f, 0.0f));
    EXPECT_EQ(grid.levels().back().count, LocalGeometryTransformGroup::kMaxCellsPerSide);
    EXPECT_NE(log.text().find("Warning: 'grid': view distance"), std::string::npos) << log.text();
    RecordingGrid broken(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(broken.addLevel(50.0f, 0.0f));
    EXPECT_EQ(broken.getNumChildren(), 0);
    // A camera that is not a number changes nothing.
    grid.update({std::nanf(""), 0.0f, 0.0f}, 16.0f);
}

TEST(CellGridTest, ACameraFarAwayKeepsTheCellCoordinatesInRange) {
    RecordingGrid grid(10.0f);
    ASSERT_TRUE(grid.addLevel(20.0f, 0.0f));
    // Every far jump scrolls the grid by as many cells as the camera is away.
    for (const float x : {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f, 3e38f, 3e38f})
        grid.update({x, 0.0f, -x}, 16.0f);
    for (const LocalGeometryShape* cell : grid.levels()[0].grid) {
        EXPECT_LE(std::abs(int64_t(cell->cellX)), int64_t(1) << 30);
        EXPECT_LE(std::abs(int64_t(cell->cellZ)), int64_t(1) << 30);
    }
    // Back home, the band loads as ever.
    grid.update({3.0f, 0.0f, 7.0f}, 16.0f);
    EXPECT_EQ(visibleCells(grid), band(3.0f, 7.0f, 10.0f, 0.0f, 20.0f));
}

TEST(CellGridTest, ScrollingInASteadyStateAllocatesNothing) {
    // Cells that only count their loads, so every allocation counted is the grid's own.
    struct Quiet final : LocalGeometryTransformGroup {
        Quiet() : LocalGeometryTransformGroup("quiet", 8.0f, 0xFFFFFFFF) {}
        ~Quiet() override { destroyChildren(); }
        int loads = 0;
        void loadCell(LocalGeometryShape&) override { ++loads; }
        void unloadCell(LocalGeometryShape&) override {}
        LocalGeometryShape* createCellShape(const std::string& name, int) override {
            return new LocalGeometryShape(name, nullptr);
        }
    } quiet;
    ASSERT_TRUE(quiet.addLevel(50.0f, 0.0f));
    for (int frame = 0; frame < 100; ++frame) quiet.update({float(frame) * 0.32f, 0.0f, 0.0f}, 16.0f);
    const int warmLoads = quiet.loads;
    const long before = test::allocationCount();
    // 20 m/s at 60 frames a second for 10 s, diagonally.
    for (int frame = 100; frame < 700; ++frame) quiet.update({float(frame) * 0.32f, 0.0f, float(frame) * 0.1f}, 16.0f);
    EXPECT_EQ(test::allocationCount() - before, 0);
    EXPECT_GT(quiet.loads, warmLoads + 20);  // it did scroll and load
}

} // namespace
} // namespace talven
