// Scene file loading throughput: the loader on a generated ~50 MB mesh scene beside a bare Expat
// parse of the same file with empty handlers (the floor no loader can beat), both reading through
// the engine's file sources in 8 KB chunks; and a grid of 10000 shapes for the cost per node. The load runs with a real GL device on the offscreen
// driver, so vertex buffers are made as in the game.
//
// Counters: MB/s of scene text; for the load also the peak resident memory above the level before
// it (peak_MB: file chunks, parser, mesh builder, vertex staging and the driver's copies together)
// and the heap the finished scene keeps (kept_MB).
//
// Run: bench_scene_load [--benchmark_filter=...]; SCENE_MEGABYTES (default 50) sizes the scene.
#include "file/File.h"
#include "render/Material.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "scenegraph/Node.h"
#include "sceneio/I3DLoader.h"
#include "support/OffscreenDevice.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace talven {
namespace {

void removeSceneFolder();

const std::string& sceneFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/talven-scene-bench-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        std::atexit(removeSceneFolder);
        return std::string(made ? made : "/tmp/talven-scene-bench");
    }();
    return folder;
}

void removeSceneFolder() {
    std::remove((sceneFolder() + "/big.i3d").c_str());
    std::remove((sceneFolder() + "/grid.i3d").c_str());
    ::rmdir(sceneFolder().c_str());
}

std::string generate(const std::string& name, const std::string& arguments) {
    const std::string command =
        "python3 '" TALVEN_SOURCE_DIR "/tools/make-scene.py' " + arguments + " '" + sceneFolder() + "/" + name + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "scene generation failed: %s\n", command.c_str());
    return name;
}

// The scenes, generated once per process with the repository's tool.
const std::string& scenePath() {
    static const std::string path = [] {
        const char* megabytes = std::getenv("SCENE_MEGABYTES");
        return generate("big.i3d", "mesh --meshes 8 --megabytes " + std::string(megabytes ? megabytes : "50"));
    }();
    return path;
}
constexpr int kGridShapes = 10000;
const std::string& gridPath() {
    static const std::string path = generate("grid.i3d", "grid --shapes " + std::to_string(kGridShapes));
    return path;
}

double fileMegabytes(const std::string& path) {
    struct stat info {};
    return ::stat((sceneFolder() + "/" + path).c_str(), &info) == 0 ? double(info.st_size) / (1024.0 * 1024.0) : 0.0;
}

bool setUpEngine() {
    static const bool ready = [] {
        if (!test::openOffscreenWindow(64, 64)) return false;
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(sceneFolder() + "/", 10));
        ResourceManager::instance().registerLoader(std::make_unique<GenericResourceLoader<Texture, RESOURCE_TEXTURE>>());
        return true;
    }();
    return ready;
}

// Resident memory now and its peak since the last reset, in kB, from /proc/self/status.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }
double heapMegabytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

void BM_BareExpatParse(benchmark::State& state) {
    if (!setUpEngine()) {
        state.SkipWithError("no offscreen GL window");
        return;
    }
    const std::string& path = scenePath();
    for (auto _ : state) {
        std::unique_ptr<File> file = FileSystem::instance().openFile(path, FILE_READ);
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        bool ok = file != nullptr;
        while (ok) {
            void* buffer = XML_GetBuffer(parser, 8192);
            const int count = file->read(buffer, 8192);
            const bool final = file->isEOF() || count <= 0;
            ok = XML_ParseBuffer(parser, count, final) == XML_STATUS_OK && !final;
        }
        XML_ParserFree(parser);
    }
    const double megabytes = fileMegabytes(path);
    state.counters["MB/s"] = benchmark::Counter(megabytes * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["file_MB"] = megabytes;
}

void BM_LoadScene(benchmark::State& state) {
    if (!setUpEngine()) {
        state.SkipWithError("no offscreen GL window");
        return;
    }
    const std::string& path = scenePath();
    double peakMegabytes = 0.0, keptMegabytes = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        ::malloc_trim(0);
        const long residentBefore = statusKb("VmRSS");
        const double heapBefore = heapMegabytes();
        resetPeakResident();
        state.ResumeTiming();

        std::unique_ptr<TransformGroup> scene(loadI3DFile(path));

        state.PauseTiming();
        if (!scene) state.SkipWithError("the scene did not load");
        peakMegabytes = std::max(peakMegabytes, double(statusKb("VmHWM") - residentBefore) / 1024.0);
        keptMegabytes = heapMegabytes() - heapBefore;
        scene.reset();
        MaterialManager::instance().shutdown();
        state.ResumeTiming();
    }
    const double megabytes = fileMegabytes(path);
    state.counters["MB/s"] = benchmark::Counter(megabytes * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["file_MB"] = megabytes;
    state.counters["peak_MB"] = peakMegabytes;
    state.counters["kept_MB"] = keptMegabytes;
}

// Many small nodes instead of big meshes: a grid of box shapes sharing one mesh.
void BM_LoadShapeGrid(benchmark::State& state) {
    if (!setUpEngine()) {
        state.SkipWithError("no offscreen GL window");
        return;
    }
    const std::string& path = gridPath();
    for (auto _ : state) {
        std::unique_ptr<TransformGroup> scene(loadI3DFile(path));
        state.PauseTiming();
        if (!scene || scene->getNumChildren() != kGridShapes) state.SkipWithError("the grid did not load");
        scene.reset();
        MaterialManager::instance().shutdown();
        state.ResumeTiming();
    }
    state.counters["shapes/s"] = benchmark::Counter(double(kGridShapes) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["file_MB"] = fileMegabytes(path);
}

BENCHMARK(BM_BareExpatParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LoadScene)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LoadShapeGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
} // namespace talven

BENCHMARK_MAIN();
