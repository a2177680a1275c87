// Vegetation figures:
//   - FlyThrough: a camera at 20 m/s (60 frames a second) over a 4097-sample terrain of 1 unit a
//     sample, cells of 8 units, view distance 50: the update time per frame, cells built per frame
//     and heap allocations per frame once the grid is warm (aim: 0). The cells only count their
//     loads, so this is the grid's own cost.
//   - FoliageCellBuild/B: one foliage cell of B x B blocks, all planted, in ns per block, beside
//     FoliageFloor/B: four draws of the engine generator, a bit test and 12 vertex writes per block.
//   - CellBytesMemcpy/B: a memcpy of the cell's vertex bytes (B^2 x 192).
//   - DensityEdit64: setting a 64 x 64 parallelogram in a 1024^2 map with 4 channels, beside
//     BareBitLoop64: the same bits set by a plain loop.
#include "base/Random.h"
#include "file/File.h"
#include "render/Material.h"
#include "support/ImageCompare.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"
#include "terrain/TerrainTransformGroup.h"
#include "vegetation/FoliageTransformGroup.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
} // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace talven {
namespace {

class CountingGrid final : public LocalGeometryTransformGroup {
public:
    CountingGrid() : LocalGeometryTransformGroup("fly", 8.0f, 0xFFFFFFFF) {}
    ~CountingGrid() override { destroyChildren(); }
    long loads = 0;

protected:
    void loadCell(LocalGeometryShape&) override {
        ++loads;
        countLoaded();
    }
    void unloadCell(LocalGeometryShape&) override {}
    LocalGeometryShape* createCellShape(const std::string& name, int) override {
        return new LocalGeometryShape(name, nullptr);
    }
};

void FlyThrough(benchmark::State& state) {
    CountingGrid grid;
    grid.addLevel(50.0f, 0.0f);
    const float step = 20.0f / 60.0f;  // units per frame
    float x = -2000.0f, z = -1500.0f;
    for (int frame = 0; frame < 600; ++frame) grid.update({x += step, 0.0f, z += step * 0.5f}, 16.6667f);
    long frames = 0, builds = 0, allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load();
        x += step, z += step * 0.5f;
        if (x > 2000.0f) x = -2000.0f;
        if (z > 2000.0f) z = -2000.0f;
        grid.update({x, 0.0f, z}, 16.6667f);
        allocations += g_allocations.load() - before;
        builds += grid.loadedThisUpdate();
        ++frames;
    }
    state.counters["cells_built_per_frame"] = double(builds) / double(frames);
    state.counters["allocations_per_frame"] = double(allocations) / double(frames);
}
BENCHMARK(FlyThrough);

// A 129-sample flat terrain, 1 unit a sample, with one all-planted foliage layer of 16-unit cells.
struct FoliageFixture {
    FoliageFixture() {
        window = test::openOffscreenWindow(32, 32);
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
        MaterialManager::instance().setUserProfileFolder(dir.path());
        grey("flat.png", 129, 10);
        grey("full.png", 16, 255);
        grey("planted.png", 128, 1);
        test::Image8 detail{2, 2, 3, std::vector<uint8_t>(12, 200)};
        test::writePng(dir / "detail.png", detail);
        TerrainDesc desc;
        desc.heightMapPath = "flat.png";
        desc.unitsPerPixel = 1.0f;
        TerrainLayerDesc layer;
        layer.detailMapPath = "detail.png";
        layer.weightMapPath = "full.png";
        layer.unitSize = 4.0f;
        desc.layers = {layer};
        terrain = std::make_unique<TerrainTransformGroup>("land", desc);
        material = MaterialManager::instance().getDefaultMaterial();
    }
    void grey(const std::string& name, int width, uint8_t value) {
        test::Image8 image{width, width, 1, std::vector<uint8_t>(size_t(width) * width, value)};
        test::writePng(dir / name, image);
    }
    FoliageTransformGroup* layer(int blocks) {
        FoliageDesc d;
        d.densityMapPath = d.densityMapName = "planted.png";
        d.material = material;
        d.cellSize = 16.0f;
        d.numBlocksPerUnit = float(blocks) / 16.0f;
        d.viewDistance = 1.0f;
        auto* node = new FoliageTransformGroup("grass" + std::to_string(blocks), *terrain, d);
        terrain->addChild(node);
        return node;
    }
    test::TempDir dir;
    IRenderWindow* window = nullptr;
    std::unique_ptr<TerrainTransformGroup> terrain;
    Material* material = nullptr;
};

FoliageFixture& fixture() {
    static FoliageFixture f;
    return f;
}

void FoliageCellBuild(benchmark::State& state) {
    const int B = int(state.range(0));
    FoliageTransformGroup* layer = fixture().layer(B);
    std::vector<FoliageVertex> out;
    out.reserve(size_t(B) * B * 12);
    for (auto _ : state) {
        benchmark::DoNotOptimize(layer->buildCellPlants(0, 0, out));
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_block"] =
        benchmark::Counter(double(B) * B, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(FoliageCellBuild)->Arg(16)->Arg(32)->Arg(64);

void FoliageFloor(benchmark::State& state) {
    const int B = int(state.range(0));
    DensityMap map;
    map.create(128, 1);
    std::vector<FoliageVertex> out(size_t(B) * B * 12);
    for (auto _ : state) {
        ScopedRandomSeed seed(7);
        FoliageVertex* v = out.data();
        for (int j = 0; j < B; ++j)
            for (int k = 0; k < B; ++k) {
                const float a = engineRandom().nextUnit(), b = engineRandom().nextUnit();
                const float c = engineRandom().nextUnit(), d = engineRandom().nextUnit();
                if (map.bit(uint32_t(k), uint32_t(j), 0)) continue;
                for (int i = 0; i < 12; ++i, ++v) *v = {{a, b, c}, {int16_t(d * 100), 0}};
            }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_block"] =
        benchmark::Counter(double(B) * B, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(FoliageFloor)->Arg(16)->Arg(32)->Arg(64);

void CellBytesMemcpy(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0)) * size_t(state.range(0)) * 192;
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(CellBytesMemcpy)->Arg(16)->Arg(32)->Arg(64);

void DensityEdit64(benchmark::State& state) {
    DensityMap map;
    map.create(1024, 4);
    bool on = true;
    for (auto _ : state) {
        const ParallelogramRaster raster(100, 100, 63, 0, 0, 63, 1024);
        benchmark::DoNotOptimize(map.setParallelogram(raster, 1, on));
        on = !on;
    }
}
BENCHMARK(DensityEdit64);

void BareBitLoop64(benchmark::State& state) {
    DensityMap map;
    map.create(1024, 4);
    bool on = true;
    for (auto _ : state) {
        for (uint32_t v = 100; v < 164; ++v)
            for (uint32_t u = 100; u < 164; ++u) map.setBit(u, v, 1, on);
        on = !on;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BareBitLoop64);

} // namespace
} // namespace talven

BENCHMARK_MAIN();
