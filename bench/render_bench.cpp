// The frame renderer on a reference scene at 1280x720, headless on llvmpipe: 2 000 boxes sharing
// 20 materials, a shadowed directional light, two point lights and linear fog.
//   BM_RendererFrame    Renderer::render for a whole frame (shadow map included); counters split
//                       its CPU time into the tree walks ("cull_ms"), queue building and sorting
//                       ("queue_ms") and state and draw submission ("submit_ms"), with draw calls
//                       and program, material and batch binds per frame.
//   BM_MinimalLoop      the floor: the same draw calls of the main rows with the same programs,
//                       submitted by a bare loop with no scene graph (per object: world matrices
//                       into the parameters and a draw).
// Both wait for the GPU outside the timed part, so the figures are CPU submission costs.
// "all_threads_cpu_ms" is the CPU time of every thread of the process per frame, the driver's
// rasteriser threads and the GPU wait included: the whole cost of a frame on this software
// renderer, and a figure that other load on the machine disturbs less than the wall time.
// "overhead_ratio" on BM_RendererFrame is (cull + queue) over submit: the renderer's own work per
// unit of submission.
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "render/Material.h"
#include "render/RenderPass.h"
#include "render/Renderer.h"
#include "resource/Texture.h"
#include "scenegraph/Camera.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"
#include "scenegraph/VertexBufferGeometry.h"
#include "shader/Shader.h"

#include "render/RenderTestScene.h"
#include "support/OffscreenDevice.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>

using namespace talven;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kShapes = 2000, kMaterials = 20;

struct ReferenceScene {
    std::unique_ptr<Renderer> renderer;
    std::vector<Shape*> shapes;
};

ReferenceScene& scene() {
    static ReferenceScene s = [] {
        ReferenceScene r;
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        test::openOffscreenWindow(kWidth, kHeight);
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 10));
        MaterialManager::instance().setUserProfileFolder("/tmp/talven-bench-render");
        r.renderer = std::make_unique<Renderer>(getRenderDevice(), nullptr);
        Node& root = *r.renderer->rootNode();
        auto* camera = new Camera("camera", 55.0f, 0.25f, 1000.0f);
        Matrix4x4 m = composeTransform({0, 30, 70}, {-0.45f, 0, 0}, {1, 1, 1});
        camera->setLocalMatrix(m, 0);
        root.addChild(camera);
        r.renderer->setCamera(camera);
        Geometry* box = test::makeGeometry("box", {test::boxVertices(0.4f, 0.4f, 0.4f)});
        Geometry* ground = test::makeGeometry("ground", {test::planeVertices(60)});
        test::addShape(root, "ground", ground, test::colorMaterial(0.7f, 0.7f, 0.7f), {0, -0.5f, 0});
        std::vector<Material*> materials;
        for (int i = 0; i < kMaterials; ++i)
            materials.push_back(test::colorMaterial(0.3f + 0.03f * float(i), 0.8f - 0.02f * float(i), 0.5f));
        for (int i = 0; i < kShapes; ++i) {
            Material* material = materials[size_t(i % kMaterials)];
            material->addRef();
            const float x = float(i % 50) * 2.2f - 54.0f, z = float(i / 50) * 2.2f - 60.0f;
            r.shapes.push_back(test::addShape(root, "box", box, material, {x, 0.0f, z}));
        }
        for (Material* material : materials) material->release();
        LightSource* sun = test::addLight(root, LIGHT_DIRECTIONAL, {0, 50, 0}, {-1.0f, 0.4f, 0}, {0.9f, 0.9f, 0.8f}, true, 1000.0f);
        sun->shadowFarDistance = 120.0f;
        test::addLight(root, LIGHT_POINT, {-20, 4, 10}, {}, {1, 0.6f, 0.3f}, false, 25.0f);
        test::addLight(root, LIGHT_POINT, {20, 4, -10}, {}, {0.3f, 0.6f, 1}, false, 25.0f);
        RenderSettings& settings = r.renderer->settings();
        settings.fogMode = 1;
        settings.fogStartOrDensity = 40.0f;
        settings.fogEnd = 150.0f;
        // Programs are built on the first frames; the benchmark measures the frames after.
        for (int i = 0; i < 3; ++i) r.renderer->render(kWidth, kHeight);
        getRenderDevice()->flush();
        return r;
    }();
    return s;
}

double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

void finishGpu(benchmark::State& state) {
    state.PauseTiming();
    getRenderDevice()->getWindow()->swapBuffers();
    state.ResumeTiming();
}

void BM_RendererFrame(benchmark::State& state) {
    ReferenceScene& s = scene();
    RenderStats totals;
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        s.renderer->render(kWidth, kHeight);
        const RenderStats& stats = s.renderer->settings().stats;
        totals.cullNs += stats.cullNs;
        totals.queueNs += stats.queueNs;
        totals.submitNs += stats.submitNs;
        totals.drawCalls += stats.drawCalls;
        totals.programBinds += stats.programBinds;
        totals.materialBinds += stats.materialBinds;
        totals.batchBinds += stats.batchBinds;
        totals.objects += stats.objects;
        finishGpu(state);
    }
    const double n = double(state.iterations());
    state.counters["all_threads_cpu_ms"] = (processCpuMs() - cpuStart) / n;
    state.counters["cull_ms"] = double(totals.cullNs) / n * 1e-6;
    state.counters["queue_ms"] = double(totals.queueNs) / n * 1e-6;
    state.counters["submit_ms"] = double(totals.submitNs) / n * 1e-6;
    state.counters["overhead_ratio"] = double(totals.cullNs + totals.queueNs) / double(std::max<uint64_t>(totals.submitNs, 1));
    state.counters["draws"] = double(totals.drawCalls) / n;
    state.counters["program_binds"] = double(totals.programBinds) / n;
    state.counters["material_binds"] = double(totals.materialBinds) / n;
    state.counters["batch_changes"] = double(totals.batchBinds) / n;
    state.counters["objects"] = double(totals.objects) / n;
}

void BM_MinimalLoop(benchmark::State& state) {
    ReferenceScene& s = scene();
    IRenderDevice* device = getRenderDevice();
    // The programs and lit parameters the renderer chose for row 4 of the first box.
    auto* data = static_cast<ShapeRenderData*>(s.shapes.front()->renderObject.get());
    MaterialRenderRecord& record = data->records(0).front();
    RenderEntry& entry = record.entries[ROW_BASE][0];
    if (!entry.vertex || !entry.fragment) {
        state.SkipWithError("no programs");
        return;
    }
    IShaderObject* vertex = entry.vertex->program();
    IShaderObject* fragment = entry.fragment->program();
    const int mvp = vertex->getParameterIndex("In.modelViewProjMatrix");
    const int model = vertex->getParameterIndex("In.modelMatrix");
    const Matrix4x4 viewProjection = s.renderer->mainPass().context.viewProjection;
    auto* geometry = static_cast<VertexBufferGeometry*>(s.shapes.front()->geometry());
    const VertexBufferGeometry::Batch& batch = geometry->batches().front();
    const float black[4] = {0, 0, 0, 1};
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        device->clear(CLEAR_COLOR | CLEAR_DEPTH, black, 1.0f, 0);
        device->bindVertexProgram(vertex);
        device->bindFragmentProgram(fragment);
        device->setVertexBuffer(0, batch.vertexBuffer.get());
        device->clearVertexDeclaration();
        device->setVertexDeclaration(batch.declaration.get());
        for (Shape* shape : s.shapes) {
            const Matrix4x4& world = shape->getWorldMatrix();
            device->setMatrix(PROGRAM_VERTEX, mvp, world * viewProjection);
            device->setParameterRows(PROGRAM_VERTEX, model, transpose(world), 3);
            device->draw(batch.vertexCount, 0, batch.primitive);
        }
        device->clearVertexDeclaration();
        device->unbindVertexProgram();
        device->unbindFragmentProgram();
        finishGpu(state);
    }
    state.counters["all_threads_cpu_ms"] = (processCpuMs() - cpuStart) / double(state.iterations());
    state.counters["draws"] = double(s.shapes.size());
}

BENCHMARK(BM_RendererFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MinimalLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
