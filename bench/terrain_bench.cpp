// Terrain at full size, headless on llvmpipe: a 4097 x 4097 16-bit heightmap with two layers,
// built at patchSize 33 (16 384 patches) and 17 (65 536 patches).
//   BM_HeightmapLoad      reading and decoding the heightmap file into heights (MB/s of samples)
//   BM_HeightsFromImage   the sample conversion alone, from a decoded image
//   BM_Memcpy             a copy of the same bytes: the floor for both
//   BM_TerrainBuild       the node with its patches, vertex buffers, weights textures, patch
//                         shapes and materials; counters give the vertex memory in use
//   BM_TerrainFrame       one frame of a fixed flight: for every patch within 700 units of the
//                         camera, LOD selection (selectBatch) and then the draw, which forms the
//                         edge flags, finds the cached strip and submits it; "allocs" counts heap
//                         allocations per frame after warm-up
//   BM_BareLoop           the same draws from the same buffers at the LODs and strips the terrain
//                         chose, with nothing else: the floor for BM_TerrainFrame
//   BM_TerrainOverBareLoop  both of those in every iteration, for a ratio under the same load
//   BM_TerrainLogicOnly   BM_TerrainFrame without the device calls: the terrain's own CPU cost
// The GPU (llvmpipe) work of a frame is waited for outside the timed part; a 64 x 64 window keeps
// rasterising small, but llvmpipe shades vertices inside the draw calls, so both frame loops carry
// that cost and the ratio of the two is the figure to read.
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "render/Material.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "terrain/GeoMipMappingTerrain.h"
#include "terrain/GeoMipMappingTerrainPatch.h"
#include "terrain/TerrainMaps.h"
#include "terrain/TerrainTransformGroup.h"

#include "resource/ImageFiles.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>

namespace {
std::atomic<uint64_t> gAllocations{0};
}

void* operator new(size_t size) {
    ++gAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

using namespace talven;

namespace {

constexpr uint32_t kSide = 4097;
constexpr int kPathSteps = 240;
constexpr float kViewDistance = 700.0f;

struct Data {
    test::TempDir dir;
    size_t heightmapBytes = 0;
};

Data& data() {
    static Data* d = [] {
        auto* data = new Data;
        test::openOffscreenWindow(64, 64);
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(data->dir.path() + "/", 10));
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 20));
        MaterialManager::instance().setUserProfileFolder(data->dir / "profile");
        ResourceManager::instance().registerLoader(std::make_unique<GenericResourceLoader<Texture, RESOURCE_TEXTURE>>());
        // Rolling hills in 16 bits, big-endian rows for the PNG.
        std::vector<std::string> rows(kSide, std::string(kSide * 2, '\0'));
        for (uint32_t r = 0; r < kSide; ++r)
            for (uint32_t c = 0; c < kSide; ++c) {
                const double h = 32768 + 12000 * std::sin(c * 0.011) * std::cos(r * 0.007) + 6000 * std::sin((c + r) * 0.031);
                const auto v = uint16_t(h);
                rows[r][c * 2] = char(v >> 8);
                rows[r][c * 2 + 1] = char(v & 0xFF);
            }
        test::writeFile(data->dir / "height.png", test::pngFile(kSide, kSide, 16, 0, rows));
        data->heightmapBytes = size_t(kSide) * kSide * 2;
        for (int layer = 0; layer < 2; ++layer) {
            std::vector<std::string> weights(1024, std::string(1024, '\0'));
            for (uint32_t r = 0; r < 1024; ++r)
                for (uint32_t c = 0; c < 1024; ++c) weights[r][c] = char(((c / 64 + r / 64 + layer) % 2) ? 255 : 30);
            test::writeFile(data->dir / ("w" + std::to_string(layer) + ".png"), test::pngFile(1024, 1024, 8, 0, weights));
        }
        std::vector<std::string> detail(8, std::string(8 * 3, '\x80'));
        test::writeFile(data->dir / "detail.png", test::pngFile(8, 8, 8, 2, detail));
        return data;
    }();
    return *d;
}

TerrainDesc terrainDesc(int patchSize) {
    TerrainDesc desc;
    desc.heightMapPath = "height.png";
    desc.patchSize = patchSize;
    for (int layer = 0; layer < 2; ++layer) {
        TerrainLayerDesc l;
        l.detailMapPath = "detail.png";
        l.weightMapPath = "w" + std::to_string(layer) + ".png";
        l.unitSize = 8;
        desc.layers.push_back(l);
    }
    return desc;
}

struct Flight {
    std::unique_ptr<TerrainTransformGroup> node;
    double buildSeconds = 0;
    // Per step of the path: the patches near the camera with their view distances.
    std::vector<std::vector<std::pair<GeoMipMappingTerrainPatch*, float>>> steps;
    // The LOD and strip each patch drew with at each step, for the bare loop.
    std::vector<std::vector<std::pair<int, const PatchIndexStrip*>>> chosen;
};

Flight& flight(int patchSize) {
    // Kept to the end of the process: the device and the resource manager, which the terrains
    // release into, are process-wide objects that static destruction would end first.
    static auto* flights = new std::map<int, std::unique_ptr<Flight>>;
    auto& slot = (*flights)[patchSize];
    if (slot) return *slot;
    data();
    slot = std::make_unique<Flight>();
    Flight& f = *slot;
    const auto start = std::chrono::steady_clock::now();
    f.node = std::make_unique<TerrainTransformGroup>("land", terrainDesc(patchSize));
    getRenderDevice()->flush();
    f.buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    GeoMipMappingTerrain& terrain = f.node->terrain();
    // A straight flight 60 units over the ground, from near one corner across the terrain.
    const float upp = terrain.unitsPerPixel(), half = terrain.halfExtent() * upp * 0.8f;
    for (int step = 0; step < kPathSteps; ++step) {
        const float t = float(step) / float(kPathSteps - 1);
        const float x = -half + 2 * half * t, z = -half + 2 * half * t * 0.7f;
        const float ground = terrain.heightAt(x / upp + terrain.halfExtent(), z / upp + terrain.halfExtent());
        const Vector3 camera{x, ground + 60.0f, z};
        std::vector<std::pair<GeoMipMappingTerrainPatch*, float>> near;
        for (GeoMipMappingTerrainPatch* patch : terrain.patches()) {
            const BoundingSphere& sphere = patch->boundingSphere();
            const float distance = length(sphere.center - camera) - sphere.radius;
            if (distance < kViewDistance) near.emplace_back(patch, std::max(distance, 0.0f));
        }
        f.steps.push_back(std::move(near));
    }
    // The terrain's choices along the path, replayed by the bare loop.
    for (const auto& step : f.steps) {
        GeometryDrawInfo info;
        for (const auto& [patch, distance] : step) {
            info.distance = distance;
            patch->selectBatch(info);
        }
        std::vector<std::pair<int, const PatchIndexStrip*>> lods;
        for (const auto& [patch, distance] : step)
            lods.emplace_back(patch->lod(), terrain.indexStrip(patch->lod(), patch->edgeFlags()));
        f.chosen.push_back(std::move(lods));
    }
    return f;
}

void finishGpu(benchmark::State& state) {
    state.PauseTiming();
    getRenderDevice()->getWindow()->swapBuffers();
    state.ResumeTiming();
}

void BM_HeightmapLoad(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) {
        GeoMipMappingTerrain terrain;
        benchmark::DoNotOptimize(terrain.loadHeightMap("height.png"));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.heightmapBytes));
}

void BM_HeightsFromImage(benchmark::State& state) {
    const Data& d = data();
    const Image image = loadImage("height.png", false);
    std::vector<uint16_t> heights;
    uint32_t size = 0;
    for (auto _ : state) benchmark::DoNotOptimize(heightsFromImage(image, "height.png", heights, size));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.heightmapBytes));
}

void BM_Memcpy(benchmark::State& state) {
    const Data& d = data();
    std::vector<uint8_t> from(d.heightmapBytes, 1), to(d.heightmapBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.heightmapBytes));
}

void BM_TerrainBuild(benchmark::State& state) {
    for (auto _ : state) {
        Flight& f = flight(int(state.range(0)));
        state.SetIterationTime(f.buildSeconds);
        const GeoMipMappingTerrain& terrain = f.node->terrain();
        state.counters["patches"] = double(terrain.patches().size());
        state.counters["vertex_MB"] = double(terrain.vertexMemory()) / (1024.0 * 1024.0);
        state.counters["device_vertex_MB"] = double(getRenderDevice()->getVertexBufferMemory()) / (1024.0 * 1024.0);
        state.counters["device_texture_MB"] = double(getRenderDevice()->getTextureMemory()) / (1024.0 * 1024.0);
    }
}

void BM_TerrainFrame(benchmark::State& state) {
    Flight& f = flight(int(state.range(0)));
    IRenderDevice* device = getRenderDevice();
    GeometryDrawStats stats;
    GeometryDrawInfo info;
    info.device = device;
    info.stats = &stats;
    size_t step = 0, patches = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const auto& near = f.steps[step];
        const uint64_t before = gAllocations.load();
        for (const auto& [patch, distance] : near) {
            info.distance = distance;
            patch->selectBatch(info);
        }
        for (const auto& [patch, distance] : near) patch->draw(info);
        allocations += gAllocations.load() - before;
        patches += near.size();
        step = (step + 1) % f.steps.size();
        device->clearVertexDeclaration();
        finishGpu(state);
    }
    const double n = double(state.iterations());
    state.counters["patches"] = double(patches) / n;
    state.counters["allocs"] = double(allocations) / n;
    state.counters["strips"] = double(f.node->terrain().cachedStripCount());
}

// The floor: the same patches at the LODs chosen beforehand, drawn without any terrain logic.
void drawBare(const Flight& f, size_t step, IRenderDevice* device, IVertexDeclaration* declaration) {
    const auto& near = f.steps[step];
    const auto& chosen = f.chosen[step];
    device->setVertexDeclaration(declaration);
    for (size_t i = 0; i < near.size(); ++i) {
        const PatchIndexStrip* strip = chosen[i].second;
        device->setVertexBuffer(0, near[i].first->vertexBuffer());
        device->setIndexBuffer(strip->indexBuffer.get());
        device->draw(strip->count, 0, PRIM_TRIANGLE_STRIP);
    }
    device->setIndexBuffer(nullptr);
    device->clearVertexDeclaration();
}

void BM_BareLoop(benchmark::State& state) {
    Flight& f = flight(int(state.range(0)));
    IRenderDevice* device = getRenderDevice();
    IVertexDeclaration* declaration = f.node->terrain().vertexDeclaration();
    size_t step = 0;
    for (auto _ : state) {
        device->clearVertexDeclaration();
        drawBare(f, step, device, declaration);
        step = (step + 1) % f.steps.size();
        finishGpu(state);
    }
}

// Both loops in every iteration, each after the GPU finished the other's frame, so the two see the
// same load of a shared machine; the ratio is the terrain's cost over the floor.
void BM_TerrainOverBareLoop(benchmark::State& state) {
    Flight& f = flight(int(state.range(0)));
    IRenderDevice* device = getRenderDevice();
    IVertexDeclaration* declaration = f.node->terrain().vertexDeclaration();
    GeometryDrawStats stats;
    GeometryDrawInfo info;
    info.device = device;
    info.stats = &stats;
    using Clock = std::chrono::steady_clock;
    Clock::duration terrainTime{}, bareTime{};
    size_t step = 0;
    for (auto _ : state) {
        const auto& near = f.steps[step];
        const Clock::time_point t0 = Clock::now();
        for (const auto& [patch, distance] : near) {
            info.distance = distance;
            patch->selectBatch(info);
        }
        for (const auto& [patch, distance] : near) patch->draw(info);
        device->clearVertexDeclaration();
        const Clock::time_point t1 = Clock::now();
        device->getWindow()->swapBuffers();
        const Clock::time_point t2 = Clock::now();
        drawBare(f, step, device, declaration);
        const Clock::time_point t3 = Clock::now();
        device->getWindow()->swapBuffers();
        terrainTime += t1 - t0;
        bareTime += t3 - t2;
        state.SetIterationTime(std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count());
        step = (step + 1) % f.steps.size();
    }
    const double n = double(state.iterations());
    state.counters["terrain_ms"] = std::chrono::duration<double, std::milli>(terrainTime).count() / n;
    state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bareTime).count() / n;
    state.counters["ratio"] = double(terrainTime.count()) / double(std::max<Clock::rep>(bareTime.count(), 1));
}

void BM_TerrainLogicOnly(benchmark::State& state) {
    Flight& f = flight(int(state.range(0)));
    GeoMipMappingTerrain& terrain = f.node->terrain();
    GeometryDrawInfo info;
    size_t step = 0, patches = 0;
    for (auto _ : state) {
        const auto& near = f.steps[step];
        for (const auto& [patch, distance] : near) {
            info.distance = distance;
            patch->selectBatch(info);
        }
        for (const auto& [patch, distance] : near)
            benchmark::DoNotOptimize(terrain.indexStrip(patch->lod(), patch->edgeFlags()));
        patches += near.size();
        step = (step + 1) % f.steps.size();
    }
    // Seconds per patch (printed with an SI prefix: "n" for nanoseconds).
    state.counters["per_patch"] =
        benchmark::Counter(double(patches), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_HeightmapLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HeightsFromImage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TerrainBuild)->Arg(33)->Arg(17)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_TerrainFrame)->Arg(33)->Arg(17)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BareLoop)->Arg(33)->Arg(17)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_TerrainOverBareLoop)->Arg(33)->Arg(17)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4.0);
BENCHMARK(BM_TerrainLogicOnly)->Arg(33)->Arg(17)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
