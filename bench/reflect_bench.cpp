// The costs of the development and texture-map features beside what they are built from, headless
// on llvmpipe:
//   BM_ProfilerSectionPair  one enterSection/leaveSection pair, the section being the last of 8
//                           siblings (the linear search at its longest); "clock_pair_ns" is two
//                           steady_clock::now() calls, "aim_ns" 2 x that + 20 ns.
//   BM_ClockPair            two steady_clock::now() calls, the floor of any timed section.
//   BM_Frame                a 640x480 frame of 400 boxes, a shadowed sun and a 60 x 60 ground,
//                           the ground plain (0) or a planar mirror with a 512 x 512 map (1); the
//                           mirror frame's extra time is its reflection sub-pass. Second argument
//                           1: the GPU wait is inside the timed part.
//   BM_DebugLines           100 000 coloured lines added to the debug queue and drawn, GPU wait
//                           included; BM_RawLines draws the same vertices with one bare
//                           glDrawArrays.
// After the runs a summary prints each figure beside its aim: the section pair against
// 2 x clock pair + 20 ns, the reflection sub-pass against 1.3 x the main pass, the debug lines
// against 1.5 x the raw draw.
#include "base/Profiler.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "render/DebugDrawQueue.h"
#include "render/Material.h"
#include "render/RenderPass.h"
#include "render/Renderer.h"
#include "scenegraph/Camera.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"

#include "render/RenderTestScene.h"
#include "support/OffscreenDevice.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

using namespace talven;

namespace {

constexpr int kWidth = 640, kHeight = 480;

double clockPairNs() {
    constexpr int kRounds = 2000000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    }
    const auto end = std::chrono::steady_clock::now();
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / kRounds;
}

void BM_ClockPair(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    }
}

void BM_ProfilerSectionPair(benchmark::State& state) {
    static const char* const kSiblings[8] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"};
    ProfilerManager& profiler = ProfilerManager::instance();
    profiler.reset();
    profiler.requestStart();
    profiler.beginFrame();
    for (const char* name : kSiblings) {
        profiler.enterSection(name);
        profiler.leaveSection();
    }
    const char* last = kSiblings[7];
    for (auto _ : state) {
        profiler.enterSection(last);
        profiler.leaveSection();
    }
    profiler.endFrame();
    const double clock = clockPairNs();
    state.counters["clock_pair_ns"] = clock;
    state.counters["aim_ns"] = 2.0 * clock + 20.0;
    profiler.reset();
}

struct MirrorScene {
    std::unique_ptr<Renderer> renderer;
    Shape* mirror = nullptr;
    Shape* plain = nullptr;
};

MirrorScene& scene() {
    static MirrorScene s = [] {
        MirrorScene r;
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        test::openOffscreenWindow(kWidth, kHeight);
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 10));
        MaterialManager::instance().setUserProfileFolder("/tmp/talven-bench-reflect");
        r.renderer = std::make_unique<Renderer>(getRenderDevice(), nullptr);
        Node& root = *r.renderer->rootNode();
        auto* camera = new Camera("camera", 55.0f, 0.25f, 500.0f);
        camera->setLocalMatrix(composeTransform({0, 14, 40}, {-0.35f, 0, 0}, {1, 1, 1}), 0);
        root.addChild(camera);
        r.renderer->setCamera(camera);
        Geometry* box = test::makeGeometry("box", {test::boxVertices(0.4f, 0.4f, 0.4f)});
        std::vector<Material*> materials;
        for (int i = 0; i < 10; ++i) materials.push_back(test::colorMaterial(0.3f + 0.05f * float(i), 0.7f, 0.4f));
        for (int i = 0; i < 400; ++i) {
            Material* material = materials[size_t(i % 10)];
            material->addRef();
            test::addShape(root, "box", box, material, {float(i % 20) * 2.0f - 19.0f, 0.5f, float(i / 20) * 2.0f - 19.0f});
        }
        for (Material* material : materials) material->release();
        Geometry* ground = test::makeGeometry("ground", {test::planeVertices(30)});
        MaterialDesc desc;
        const float grey[4] = {0.2f, 0.2f, 0.2f, 1.0f};
        desc.baseMap = getSingleColorTexture(grey, false);
        desc.reflectionMap = true;
        desc.reflectionResolution = 512;
        desc.refractiveIndex = 4.0f;
        Material* mirror = MaterialManager::instance().getMaterial(desc);
        desc.baseMap->release();
        r.mirror = test::addShape(root, "mirror", ground, mirror, {0, 0, 0});
        r.plain = test::addShape(root, "ground", ground, test::colorMaterial(0.2f, 0.2f, 0.2f), {0, 0, 0});
        LightSource* sun = test::addLight(root, LIGHT_DIRECTIONAL, {0, 50, 0}, {-1.0f, 0.4f, 0}, {0.9f, 0.9f, 0.8f}, true, 1000.0f);
        sun->shadowFarDistance = 80.0f;
        for (bool mirrored : {true, false, true}) {
            r.mirror->visibility = mirrored;
            r.plain->visibility = !mirrored;
            for (int i = 0; i < 3; ++i) r.renderer->render(kWidth, kHeight);
        }
        getRenderDevice()->flush();
        return r;
    }();
    return s;
}

void waitForGpu(benchmark::State& state, bool timed) {
    if (!timed) state.PauseTiming();
    getRenderDevice()->flush();
    glFinish();
    if (!timed) state.ResumeTiming();
}

void BM_Frame(benchmark::State& state) {
    MirrorScene& s = scene();
    const bool mirrored = state.range(0) != 0;
    const bool gpu = state.range(1) != 0;
    s.mirror->visibility = mirrored;
    s.plain->visibility = !mirrored;
    uint32_t reflections = 0;
    uint64_t cull = 0, queue = 0, submit = 0;
    for (auto _ : state) {
        s.renderer->render(kWidth, kHeight);
        const RenderStats& stats = s.renderer->settings().stats;
        reflections += stats.reflectionRenders;
        cull += stats.cullNs;
        queue += stats.queueNs;
        submit += stats.submitNs;
        waitForGpu(state, gpu);
    }
    const double n = double(state.iterations());
    state.counters["reflections"] = double(reflections) / n;
    // The renderer's own CPU work: tree walks, queues, and state and draw submission.
    state.counters["cull_ms"] = double(cull) / n * 1e-6;
    state.counters["queue_ms"] = double(queue) / n * 1e-6;
    state.counters["submit_ms"] = double(submit) / n * 1e-6;
    state.SetLabel(std::string(mirrored ? "mirror" : "plain") + (gpu ? ":gpu" : ":cpu"));
}

constexpr int kLines = 100000;
constexpr DebugColor kLineColour{0.2f, 1.0f, 0.4f, 1.0f};

// The end points of the benchmark's lines: short slanted strokes on a 400 x 250 grid.
const std::vector<Vector3>& lineEnds() {
    static const std::vector<Vector3> ends = [] {
        std::vector<Vector3> out(size_t(kLines) * 2);
        for (int i = 0; i < kLines; ++i) {
            const float x = float(i % 400) * 0.1f - 20.0f, z = float(i / 400) * 0.1f - 12.0f;
            out[size_t(i) * 2] = {x, 0.0f, z};
            out[size_t(i) * 2 + 1] = {x + 0.05f, 1.0f, z};
        }
        return out;
    }();
    return ends;
}

void addLines(DebugDrawQueue& queue) {
    const std::vector<Vector3>& ends = lineEnds();
    for (size_t i = 0; i < ends.size(); i += 2) queue.addLine(ends[i], ends[i + 1], kLineColour);
}

void BM_DebugLines(benchmark::State& state) {
    scene();  // the window, camera matrices and device state of the frame benchmarks
    IRenderDevice& device = *getRenderDevice();
    DebugDrawQueue queue;
    for (auto _ : state) {
        queue.clear();
        addLines(queue);
        queue.draw(device);
        waitForGpu(state, true);
    }
    state.counters["lines"] = kLines;
}

void BM_RawLines(benchmark::State& state) {
    scene();
    IRenderDevice& device = *getRenderDevice();
    DebugDrawQueue queue;
    addLines(queue);  // the same interleaved vertices, made once
    const std::vector<float>& vertices = queue.lineVertices();
    device.setWorldMatrix(Matrix4x4::identity());
    constexpr int stride = DebugDrawQueue::kFloatsPerVertex * int(sizeof(float));
    for (auto _ : state) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glVertexPointer(3, GL_FLOAT, stride, vertices.data());
        glColorPointer(4, GL_FLOAT, stride, vertices.data() + 3);
        glDrawArrays(GL_LINES, 0, kLines * 2);
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        waitForGpu(state, true);
    }
    state.counters["lines"] = kLines;
}

BENCHMARK(BM_ClockPair);
BENCHMARK(BM_ProfilerSectionPair);
BENCHMARK(BM_Frame)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DebugLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

// Keeps the real time per iteration of every run, in nanoseconds, for the summary.
class SummaryReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    }
    std::map<std::string, double> times;
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times;
    auto get = [&](const char* prefix) {
        for (const auto& [name, ns] : t)
            if (name.rfind(prefix, 0) == 0) return ns;
        return -1.0;
    };
    std::printf("\nSummary (figure beside its aim)\n");
    const double clock = get("BM_ClockPair"), pair = get("BM_ProfilerSectionPair");
    if (clock > 0 && pair > 0)
        std::printf("  section enter/leave pair %.1f ns; clock pair %.1f ns; aim <= %.1f ns (%s)\n", pair, clock,
                    2 * clock + 20, pair <= 2 * clock + 20 ? "met" : "missed");
    for (const char* kind : {"0", "1"}) {
        const double plain = get((std::string("BM_Frame/0/") + kind).c_str());
        const double mirror = get((std::string("BM_Frame/1/") + kind).c_str());
        if (plain > 0 && mirror > 0) {
            const double sub = mirror - plain;
            std::printf("  reflection sub-pass %.2f ms beside main pass %.2f ms (%s): %.2fx; aim <= 1.3x (%s)\n",
                        sub * 1e-6, plain * 1e-6, kind[0] == '1' ? "GPU wait included" : "CPU submission",
                        sub / plain, sub <= 1.3 * plain ? "met" : "missed");
        }
    }
    const double raw = get("BM_RawLines"), queued = get("BM_DebugLines");
    if (raw > 0 && queued > 0)
        std::printf("  100 000 debug lines %.2f ms beside raw glDrawArrays %.2f ms: %.2fx; aim <= 1.5x (%s)\n",
                    queued * 1e-6, raw * 1e-6, queued / raw, queued <= 1.5 * raw ? "met" : "missed");
    benchmark::Shutdown();
    return 0;
}
