// The frame renderer on a reference scene at 1280x720, headless on llvmpipe: 2 000 boxes sharing
// 20 materials on a ground plane, a shadowed directional light, two point lights and linear fog.
//   BM_RendererFrame     Renderer::render for a whole frame (shadow map included); counters split
//                        its CPU time into the tree walks ("cull_ms"), queue building and sorting
//                        ("queue_ms") and state and draw submission ("submit_ms"), with draw calls
//                        and program, material and batch binds per frame.
//   BM_RendererMainPass  the same frame with shadows off: only the main rows, 2 761 draws.
//   BM_MinimalLoop       the floor of BM_RendererMainPass: the same draw calls with the same
//                        programs in the same order, submitted by a bare loop with no scene graph:
//                        per object its world matrices and a draw, and where the material or the
//                        lights change, the base map and the program parameters the renderer set
//                        for them, captured once before the timing. It draws the same image as the
//                        renderer ("pixels_unlike_renderer" counts the pixels that differ), so
//                        the time per draw of the two compares the cost of a draw in the renderer
//                        with the least a draw of that image can cost.
// The buffer swap is outside the timed part; llvmpipe's rasteriser threads still run during it
// (they start on full bins while the loop submits), so the Time column includes their competition
// for the machine's cores. "all_threads_cpu_ms" is the CPU time of every thread of the process per
// frame: the whole cost of a frame on this software renderer.
// Per draw: the Time column over "draws", and the CPU column (the main thread's own work) over
// "draws". On a shared two-core machine single runs vary by tens of percent: compare rows from
// interleaved runs.
// "overhead_ratio" on the renderer rows is (cull + queue) over submit: the renderer's own work per
// unit of submission.
#include "device/IRenderDevice.h"
#include "device/gl/GLProgram.h"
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

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unistd.h>

using namespace talven;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kShapes = 2000, kMaterials = 20;

struct ReferenceScene {
    std::unique_ptr<Renderer> renderer;
    Shape* ground = nullptr;
    std::vector<Shape*> shapes;
};

// A profile folder of its own, removed by main: programs are compiled by this build's translator,
// never taken from an older run's cache.
const std::string& profileFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/talven-bench-render-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        return std::string(made);
    }();
    return folder;
}

ReferenceScene& scene() {
    static ReferenceScene s = [] {
        ReferenceScene r;
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        test::openOffscreenWindow(kWidth, kHeight);
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 10));
        MaterialManager::instance().setUserProfileFolder(profileFolder());
        r.renderer = std::make_unique<Renderer>(getRenderDevice(), nullptr);
        Node& root = *r.renderer->rootNode();
        auto* camera = new Camera("camera", 55.0f, 0.25f, 1000.0f);
        Matrix4x4 m = composeTransform({0, 30, 70}, {-0.45f, 0, 0}, {1, 1, 1});
        camera->setLocalMatrix(m, 0);
        root.addChild(camera);
        r.renderer->setCamera(camera);
        Geometry* box = test::makeGeometry("box", {test::boxVertices(0.4f, 0.4f, 0.4f)});
        Geometry* ground = test::makeGeometry("ground", {test::planeVertices(60)});
        r.ground = test::addShape(root, "ground", ground, test::colorMaterial(0.7f, 0.7f, 0.7f), {0, -0.5f, 0});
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

// Frames of the reference scene, with or without the shadow map, and the renderer's counters.
void rendererFrames(benchmark::State& state, bool shadows) {
    ReferenceScene& s = scene();
    s.renderer->settings().shadowsEnabled = shadows;
    for (int i = 0; i < 3; ++i) s.renderer->render(kWidth, kHeight);  // programs of this setting
    getRenderDevice()->getWindow()->swapBuffers();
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
    s.renderer->settings().shadowsEnabled = true;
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

void BM_RendererFrame(benchmark::State& state) { rendererFrames(state, true); }
void BM_RendererMainPass(benchmark::State& state) { rendererFrames(state, false); }

// What a floor draw sets besides its object: the textures (base map, shadow map) and the
// parameters of its material and lights in both programs (the vertex program makes the light
// vectors), as the renderer's own binding left them. Draws with the same programs, material and
// lights share one.
struct FloorState {
    static constexpr int kUnits = 4;
    ITextureObject* textures[kUnits] = {};
    std::unique_ptr<IShaderParameters> vertex;
    std::unique_ptr<IShaderParameters> fragment;
};

// One draw of the floor: what one of the renderer's main rows draws for a shape, reduced to its
// programs, geometry, object matrices and shared state.
struct FloorDraw {
    IShaderObject* vertex;
    IShaderObject* fragment;
    int mvp, model, modelView;
    const VertexBufferGeometry::Batch* batch;
    const Matrix4x4* world;
    const FloorState* state;
};

// A row of floor draws with the queue item the renderer would make of each: the renderer's own
// ordering puts the row in its order, which decides how much the depth test saves.
struct FloorRow {
    std::vector<FloorDraw> draws;
    std::vector<QueuedDraw> queued;

    void order() {
        std::unordered_map<const RenderEntry*, size_t> index;  // built before the items move
        for (size_t i = 0; i < draws.size(); ++i) index[queued[i].entry] = i;
        std::vector<DrawGroup> groups;
        orderQueuedDraws(queued, groups);
        std::vector<FloorDraw> ordered;
        for (const QueuedDraw& item : queued) ordered.push_back(draws[index[item.entry]]);
        draws = std::move(ordered);
    }
};

void drawFloor(IRenderDevice* device, const std::vector<FloorDraw>& draws, const Matrix4x4& view,
               const Matrix4x4& viewProjection) {
    const FloorDraw* previous = nullptr;
    for (const FloorDraw& draw : draws) {
        if (!previous || draw.vertex != previous->vertex) device->bindVertexProgram(draw.vertex);
        if (!previous || draw.fragment != previous->fragment) device->bindFragmentProgram(draw.fragment);
        if (!previous || draw.state != previous->state) {
            for (int unit = 0; unit < FloorState::kUnits; ++unit)
                if (!previous || draw.state->textures[unit] != previous->state->textures[unit])
                    device->setTexture(unit, draw.state->textures[unit]);
            device->setParameterBlock(PROGRAM_VERTEX, draw.state->vertex.get());
            device->setParameterBlock(PROGRAM_FRAGMENT, draw.state->fragment.get());
        }
        if (!previous || draw.batch != previous->batch) {
            device->setVertexBuffer(0, draw.batch->vertexBuffer.get());
            device->clearVertexDeclaration();
            device->setVertexDeclaration(draw.batch->declaration.get());
        }
        device->setMatrix(PROGRAM_VERTEX, draw.mvp, *draw.world * viewProjection);
        device->setParameterRows(PROGRAM_VERTEX, draw.model, transpose(*draw.world), 3);
        if (draw.modelView >= 0)
            device->setParameterRows(PROGRAM_VERTEX, draw.modelView, transpose(multiplyAffine(*draw.world, view)), 3);
        device->draw(draw.batch->vertexCount, 0, draw.batch->primitive);
        previous = &draw;
    }
}

// Pixels of two RGB images whose channels differ by more than one step.
double pixelsUnlike(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double count = 0;
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int(a[i + c]) - int(b[i + c])) > 1) {
                ++count;
                break;
            }
    return count;
}

std::vector<uint8_t> readImage() {
    IRenderWindow* window = getRenderDevice()->getWindow();
    std::vector<uint8_t> pixels(window->getReadBufferSize());
    if (!window->readPixels(pixels.data())) pixels.clear();
    return pixels;
}

void drawFloorFrame(IRenderDevice* device, const FloorRow& baseRow, const FloorRow& extraRow, const Matrix4x4& view,
                    const Matrix4x4& viewProjection) {
    const float black[4] = {0, 0, 0, 1};
    device->clear(CLEAR_COLOR | CLEAR_DEPTH, black, 1.0f, 0);
    device->enableDepthTest();
    device->setDepthFunc(CMP_LEQUAL);
    device->enableDepthWrite();
    device->setBlendFunc(BLEND_ONE, BLEND_ZERO);
    device->setCullMode(CULL_BACK);
    drawFloor(device, baseRow.draws, view, viewProjection);
    device->disableDepthWrite();
    device->setBlendFunc(BLEND_ONE, BLEND_ONE);
    drawFloor(device, extraRow.draws, view, viewProjection);
    device->enableDepthWrite();
    device->setBlendFunc(BLEND_ONE, BLEND_ZERO);
    device->clearVertexDeclaration();
    device->unbindVertexProgram();
    device->unbindFragmentProgram();
    for (int unit = 0; unit < FloorState::kUnits; ++unit) device->setTexture(unit, nullptr);
}

void BM_MinimalLoop(benchmark::State& state) {
    ReferenceScene& s = scene();
    IRenderDevice* device = getRenderDevice();
    // What the renderer drew in its last frame without shadows: per shape it saw, the base row with
    // the first light group and the additive row with each further group, each row in the
    // renderer's order (programs, then geometry).
    s.renderer->settings().shadowsEnabled = false;
    for (int i = 0; i < 3; ++i) s.renderer->render(kWidth, kHeight);
    const std::vector<uint8_t> rendererImage = readImage();
    s.renderer->settings().shadowsEnabled = true;
    const uint32_t frame = s.renderer->settings().frameCounter;
    const RenderContext& mainContext = s.renderer->mainPass().context;
    FloorRow baseRow, extraRow;
    std::map<std::tuple<Shader*, Shader*, Material*, std::vector<LightSource*>>, FloorState> states;
    std::vector<Shape*> shapes = s.shapes;
    shapes.push_back(s.ground);
    for (Shape* shape : shapes) {
        auto* data = static_cast<ShapeRenderData*>(shape->renderObject.get());
        if (data->frame != frame) continue;  // not seen by the camera
        MaterialRenderRecord& record = data->records(0).front();
        const auto* geometry = static_cast<VertexBufferGeometry*>(shape->geometry());
        for (size_t group = 0; group < data->lightGroups.size() && group < 4; ++group) {
            RenderEntry& entry = record.entries[group == 0 ? ROW_BASE : ROW_EXTRA_LIGHTS][group];
            if (!entry.vertex || !entry.fragment) {
                state.SkipWithError("no programs");
                return;
            }
            const LightGroup& lights = data->lightGroups[group];
            FloorState& floorState = states[{entry.vertex, entry.fragment, record.material,
                                             std::vector<LightSource*>(std::begin(lights.lights), std::end(lights.lights))}];
            if (!floorState.fragment) {
                // The renderer's binding of this material and these lights, read back from the
                // program's parameters.
                RenderContext context = mainContext;
                context.world = data->world;
                MaterialBindParameters bind;
                bind.lod = entry.lod;
                bind.context = &context;
                bind.lightGroup = &lights;
                bind.vertex = entry.vertex;
                bind.fragment = entry.fragment;
                bind.key = &entry.key;
                record.material->bind(bind, true);
                record.material->setObjectParameters(*shape, bind);
                for (int unit = 0; unit < FloorState::kUnits; ++unit) floorState.textures[unit] = device->getTexture(unit);
                auto capture = [](IShaderObject* object) {
                    auto* program = static_cast<GLProgram*>(object);
                    std::unique_ptr<IShaderParameters> block(program->createParameterBlock());
                    for (int r = 0; r < program->registerCount(); ++r) block->setParameter(r, program->registerValue(r));
                    return block;
                };
                floorState.vertex = capture(entry.vertex->program());
                floorState.fragment = capture(entry.fragment->program());
                record.material->unbind(bind);
            }
            IShaderObject* vertex = entry.vertex->program();
            const VertexBufferGeometry::Batch& batch = geometry->batches().front();
            FloorRow& row = group == 0 ? baseRow : extraRow;
            row.draws.push_back({vertex, entry.fragment->program(), vertex->getParameterIndex("In.modelViewProjMatrix"),
                                 vertex->getParameterIndex("In.modelMatrix"),
                                 vertex->getParameterIndex("In.modelViewMatrix"), &batch, &shape->getWorldMatrix(),
                                 &floorState});
            row.queued.push_back({data->farDistance[0], data->farDistance[0], entry.vertex, entry.fragment,
                                  batch.vertexBuffer.get(), record.material, lightSetKey(lights), data->distance[0],
                                  &entry, data, shape->geometry(), lights, true, 0, entry.lod});
        }
    }
    baseRow.order();
    extraRow.order();
    const Matrix4x4 view = mainContext.view;
    const Matrix4x4 viewProjection = mainContext.viewProjection;
    drawFloorFrame(device, baseRow, extraRow, view, viewProjection);
    const std::vector<uint8_t> floorImage = readImage();
    state.counters["pixels_unlike_renderer"] = pixelsUnlike(rendererImage, floorImage);
    device->getWindow()->swapBuffers();
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        drawFloorFrame(device, baseRow, extraRow, view, viewProjection);
        finishGpu(state);
    }
    state.counters["all_threads_cpu_ms"] = (processCpuMs() - cpuStart) / double(state.iterations());
    state.counters["draws"] = double(baseRow.draws.size() + extraRow.draws.size());
}

BENCHMARK(BM_RendererFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RendererMainPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MinimalLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(profileFolder(), ignored);
    // The engine's singletons go with the process.
    std::_Exit(0);
}
