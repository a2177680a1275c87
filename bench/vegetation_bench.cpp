// Vegetation figures:
//   - FlyThrough: a camera at 20 m/s (60 frames a second) over a 4097-sample terrain of 1 unit a
//     sample, cells of 8 units, view distance 50: the update time per frame, cells built per frame
//     and heap allocations per frame once the grid is warm (aim: 0). The cells only count their
//     loads, so this is the grid's own cost.
//   - FlyThroughTerrain: the same flight over a real 4097-sample terrain with a foliage layer and a
//     four-channel detail layer (cells of 8 units, view distance 50, on the GL device), so every
//     cell built is the engine's own build: density window and texture, vertices, plants. Reported
//     per frame once warm: update time (median, mean, 99th percentile, worst), cells built, allocations.
//     The heightmap and density maps are made in a temporary folder on first use from fixed
//     formulas; the heights go out as an 8-bit RGB PNG with the high byte in red and the low byte
//     in green, which the heightmap reader takes as 16-bit samples (the PNG writer at hand has no
//     16-bit output).
//   - FoliageCellBuild/B: one foliage cell of B x B blocks, all planted, in ns per block, beside
//     FoliageFloor/B: four draws of the engine generator, a bit test and 12 vertex writes per block.
//   - CellBytesMemcpy/B: a memcpy of the cell's vertex bytes (B^2 x 192).
//   - DensityEdit64: setting a 64 x 64 parallelogram in a 1024^2 map with 4 channels, beside
//     BareBitLoop64: the same bits set by a plain loop.
#include "base/Random.h"
#include "file/File.h"
#include "render/Material.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "support/ImageCompare.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"
#include "terrain/TerrainTransformGroup.h"
#include "vegetation/FoliageTransformGroup.h"
#include "vegetation/TerrainDetailTransformGroup.h"

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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

// One offscreen window for every benchmark that needs the GL device.
IRenderWindow* offscreenWindow() {
    static IRenderWindow* window = test::openOffscreenWindow(32, 32);
    return window;
}

// A 4097-sample terrain of rolling hills, 1 unit a sample, up to 255 units high, with a foliage layer
// (grass over about half of the land in blobs) and a four-channel detail layer (stripes and blobs),
// both of 8-unit cells and view distance 50, built as the scene loader builds them.
struct FlyTerrainFixture {
    static constexpr int kSamples = 4097;
    static constexpr int kDensity = 4096;

    FlyTerrainFixture() {
        offscreenWindow();
        test::LogCapture log;
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 11));
        // The shader library the layers' materials register their code with, and textures by name.
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 30));
        ResourceManager::instance().registerLoader(std::make_unique<GenericResourceLoader<Texture, RESOURCE_TEXTURE>>());
        MaterialManager::instance().setUserProfileFolder(dir.path());
        const auto start = std::chrono::steady_clock::now();
        writeHeights("fly_height.png");
        writeDensity("fly_grass.png", [](int u, int v) { return blob(u, v, 0.0f) > 0.0f ? 1 : 0; });
        writeDensity("fly_detail.png", [](int u, int v) {
            int bits = 0;
            if (blob(u, v, 3.1f) > 0.1f) bits |= 1;
            if ((u / 6 + v / 9) % 5 == 0) bits |= 2;
            if (blob(v, u, 7.7f) > 0.3f) bits |= 4;
            if (std::sin(float(u) * 0.05f) * std::sin(float(v) * 0.07f) > 0.6f) bits |= 8;
            return bits;
        });
        const auto written = std::chrono::steady_clock::now();
        test::Image8 groundTexture{2, 2, 3, std::vector<uint8_t>(12, 200)};
        test::writePng(dir / "fly_ground.png", groundTexture);
        grey("fly_weight.png", 256, 255);  // a pixel per 16-sample patch

        TerrainDesc desc;
        desc.heightMapName = desc.heightMapPath = "fly_height.png";
        desc.unitsPerPixel = 1.0f;
        desc.heightScale = 255.0f;
        TerrainLayerDesc ground;
        ground.unitSize = 4.0f;
        ground.detailMapName = ground.detailMapPath = "fly_ground.png";
        ground.weightMapName = ground.weightMapPath = "fly_weight.png";
        desc.layers = {ground};
        terrain = std::make_unique<TerrainTransformGroup>("flyLand", desc);
        Material* material = MaterialManager::instance().getDefaultMaterial();

        FoliageDesc grass;
        grass.cellSize = 8.0f;
        grass.viewDistance = 50.0f;
        grass.material = material;
        grass.densityMapPath = grass.densityMapName = "fly_grass.png";
        grass.numDensityMapChannels = 1;
        grass.atlasSize = 4;
        grass.numBlocksPerUnit = 1.0f;
        grass.width = 1.5f;
        grass.height = 1.1f;
        grass.heightVariance = 0.4f;
        grass.horizontalPositionVariance = 0.9f;
        foliage = new FoliageTransformGroup("flyGrass", *terrain, grass);
        terrain->addChild(foliage);

        DetailLayerDesc ground2;
        ground2.cellSize = 8.0f;
        ground2.viewDistance = 50.0f;
        ground2.material = material;
        ground2.densityMapPath = ground2.densityMapName = "fly_detail.png";
        ground2.numDensityMapChannels = 4;
        ground2.densityMapShaderName = "detailDensity";
        detail = new TerrainDetailTransformGroup("flyDetail", *terrain, ground2);
        terrain->addChild(detail);
        const auto built = std::chrono::steady_clock::now();
        using Ms = std::chrono::duration<double, std::milli>;
        std::fprintf(stderr, "FlyThroughTerrain set-up: maps written in %.0f ms, terrain and layers built in %.0f ms "
                             "(foliage usable %d, detail usable %d)\n",
                     Ms(written - start).count(), Ms(built - written).count(), int(foliage->usable()),
                     int(detail->usable()));
        if (!log.text().empty()) std::fprintf(stderr, "%s", log.text().c_str());
    }

    // Smooth blobs in [-1, 1] over pixel coordinates; the phase makes unrelated patterns.
    static float blob(int u, int v, float phase) {
        const float x = float(u), z = float(v);
        return 0.6f * std::sin(x * 0.031f + phase) * std::cos(z * 0.027f - phase) +
               0.4f * std::sin((x - z) * 0.011f + 2.0f * phase);
    }
    void writeHeights(const std::string& name) {
        test::Image8 image{kSamples, kSamples, 3, std::vector<uint8_t>(size_t(kSamples) * kSamples * 3)};
        ScopedRandomSeed seed(18);
        for (int r = 0; r < kSamples; ++r)
            for (int c = 0; c < kSamples; ++c) {
                const float x = float(c), z = float(r);
                const float h = 0.5f + 0.25f * std::sin(x * 0.0031f) * std::cos(z * 0.0023f) +
                                0.12f * std::sin((x + 2.0f * z) * 0.0127f) + 0.05f * std::sin(x * 0.071f) * std::sin(z * 0.053f) +
                                0.004f * engineRandom().nextUnit();
                const auto sample = uint16_t(std::clamp(h, 0.0f, 1.0f) * 65535.0f);
                uint8_t* pixel = &image.pixels[(size_t(r) * kSamples + size_t(c)) * 3];
                pixel[0] = uint8_t(sample >> 8);
                pixel[1] = uint8_t(sample & 0xFF);
            }
        test::writePng(dir / name, image);
    }
    // bitsAt(u, v) with v counted from the map's bottom row (the terrain's -z edge).
    template <class Bits>
    void writeDensity(const std::string& name, Bits bitsAt) {
        test::Image8 image{kDensity, kDensity, 1, std::vector<uint8_t>(size_t(kDensity) * kDensity)};
        for (int row = 0; row < kDensity; ++row)
            for (int u = 0; u < kDensity; ++u)
                image.pixels[size_t(row) * kDensity + size_t(u)] = uint8_t(bitsAt(u, kDensity - 1 - row));
        test::writePng(dir / name, image);
    }
    void grey(const std::string& name, int width, uint8_t value) {
        test::Image8 image{width, width, 1, std::vector<uint8_t>(size_t(width) * width, value)};
        test::writePng(dir / name, image);
    }

    test::TempDir dir;
    std::unique_ptr<TerrainTransformGroup> terrain;
    FoliageTransformGroup* foliage = nullptr;
    TerrainDetailTransformGroup* detail = nullptr;
};

void FlyThroughTerrain(benchmark::State& state) {
    static FlyTerrainFixture f;
    if (!f.foliage->usable() || !f.detail->usable()) {
        state.SkipWithError("the terrain's layers could not be built");
        return;
    }
    const GeoMipMappingTerrain& land = f.terrain->terrain();
    const float half = land.halfExtent();
    const float step = 20.0f / 60.0f;
    float x = -1900.0f, z = -1400.0f;
    const auto camera = [&] {
        // Two units above the ground, as a walker or low flyer would see the plants.
        return Vector3{x, land.heightAt(x + half, z + half) + 2.0f, z};
    };
    const auto advance = [&] {
        x += step, z += step * 0.5f;
        if (x > 1900.0f) x = -1900.0f;
        if (z > 1900.0f) z = -1900.0f;
    };
    for (int frame = 0; frame < 600; ++frame) {
        advance();
        f.foliage->update(camera(), 16.6667f);
        f.detail->update(camera(), 16.6667f);
    }
    std::vector<double> times;
    times.reserve(size_t(state.max_iterations));
    long builds = 0, allocations = 0, maxBuilds = 0;
    for (auto _ : state) {
        advance();
        const Vector3 eye = camera();
        const long before = g_allocations.load();
        const auto start = std::chrono::steady_clock::now();
        f.foliage->update(eye, 16.6667f);
        f.detail->update(eye, 16.6667f);
        const auto end = std::chrono::steady_clock::now();
        allocations += g_allocations.load() - before;
        const long built = f.foliage->loadedThisUpdate() + f.detail->loadedThisUpdate();
        builds += built;
        maxBuilds = std::max(maxBuilds, built);
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    const double frames = double(times.size());
    double total = 0.0;
    for (double t : times) total += t;
    state.counters["mean_ms"] = total / frames;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["worst_ms"] = times.back();
    state.counters["cells_built_per_frame"] = double(builds) / frames;
    state.counters["most_cells_in_a_frame"] = double(maxBuilds);
    state.counters["allocations_per_frame"] = double(allocations) / frames;
    state.counters["allocations_per_cell"] = builds ? double(allocations) / double(builds) : 0.0;
}
// 3600 frames: one minute of flight, 1.2 km.
BENCHMARK(FlyThroughTerrain)->Iterations(3600)->Unit(benchmark::kMillisecond);

// A 129-sample flat terrain, 1 unit a sample, with one all-planted foliage layer of 16-unit cells.
struct FoliageFixture {
    FoliageFixture() {
        window = offscreenWindow();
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
