// The physics step, queries and controllers, each beside raw Bullet doing the same work in the same
// run, so the engine's own share (queues, write-back, events, mass frames) shows as a ratio:
//   - 1 000 unit boxes dropped in a 10 x 10 x 10 block onto a static triangle-mesh floor, stepped
//     for 5 s of game time (300 frames of 16.67 ms) until they settle: milliseconds per frame and
//     heap allocations per frame over the last 100 frames, when nothing is created any more;
//   - closest raycasts into that settled pile, from a script through the engine and from C++ on
//     the raw world;
//   - 200 character controllers walking in circles on the floor, moved every frame.
#include "main/EngineScriptApi.h"
#include "physics/Physics.h"
#include "physics/PhysicsObjects.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/Shape.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace talven {
namespace {

// The same 300 frames drive the timed settling runs and also settle the pile before either raycast
// benchmark starts.
constexpr int kFrames = 300;
// Only the last 100 of the 300 frames (frames 200 to 299) count towards allocations per steady
// frame.
constexpr int kSteadyFrames = 100;
// In milliseconds, as the engine's update takes it; RawScene::step divides by 1000 for Bullet's
// seconds.
constexpr float kFrameMs = 16.666668f;
constexpr int kSide = 10;  // boxes per row, column and layer

// Corner i takes its x sign from bit 0, its y sign from bit 1 and its z sign from bit 2. For
// example, i = 5 (binary 101) gives (+half, -half, +half).
MeshData boxMesh(float half) {
    MeshData mesh;
    for (int i = 0; i < 8; ++i)
        mesh.positions.push_back({(i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half});
    // Two triangles for each of the six faces, indexing the corners above.
    static const uint32_t kFaces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                           {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& face : kFaces) {
        MeshTriangle triangle;
        for (int k = 0; k < 3; ++k) triangle.vertex[k] = face[k];
        mesh.triangles.push_back(triangle);
    }
    return mesh;
}

Vector3 boxPosition(int i) {
    const int x = i % kSide, z = (i / kSide) % kSide, y = i / (kSide * kSide);
    return {(float(x) - kSide / 2) * 1.2f, 0.6f + float(y) * 1.2f, (float(z) - kSide / 2) * 1.2f};
}

// The engine's scene: a 100 x 1 x 100 static floor (a scaled box, so a triangle mesh) and the boxes.
struct EngineScene {
    // The default count is the full 10 x 10 x 10 block. A count of 0 leaves only the floor, which
    // the controller benchmark uses.
    explicit EngineScene(int boxCount = kSide * kSide * kSide) {
        // One geometry is shared by the floor and every box. The scene holds its own reference
        // until the destructor.
        geometry = new IndexedFaceSetGeometry("box", boxMesh(0.5f), 0, nullptr);
        geometry->addRef();
        root = std::make_unique<TransformGroup>("root");
        auto* floor = new Shape("floor", geometry);
        // The unit box moved down by 0.5 and scaled 100 x 1 x 100 has its top face at y = 0 over
        // -50..50. This matches RawScene's two floor triangles.
        floor->setTranslation({0, -0.5f, 0});
        floor->setScale({100, 1, 100});
        auto body = std::make_unique<PhysicsRBObject>(*floor);
        body->properties |= PO_STATIC;
        floor->physicsObject = std::move(body);
        root->addChild(floor);
        for (int i = 0; i < boxCount; ++i) {
            auto* box = new Shape("box" + std::to_string(i), geometry);
            box->setTranslation(boxPosition(i));
            auto dynamic = std::make_unique<PhysicsRBObject>(*box);
            dynamic->properties |= PO_DYNAMIC;
            box->physicsObject = std::move(dynamic);
            root->addChild(box);
        }
        // Set before registering so that the engine steps on one thread, like the raw
        // btDiscreteDynamicsWorld it is compared with.
        getPhysicsContext()->parallel = false;
        getPhysicsContext()->registerSubtree(*root);
    }
    // Teardown runs in order: the shapes first, then the physics context, then the scene's
    // geometry reference. This way the geometry outlives every shape built on it.
    ~EngineScene() {
        root.reset();
        destroyPhysicsContext();
        geometry->release();
    }
    Geometry* geometry;
    std::unique_ptr<TransformGroup> root;
};

// The same world on raw Bullet: hull boxes with the engine's margin and mass, the same floor mesh,
// the same fixed step.
struct RawScene {
    // The world is built from pointers to the members declared before it, so their declaration
    // order must stay ahead of world.
    RawScene() : dispatcher(&configuration), world(&dispatcher, &broadphase, &solver, &configuration) {
        world.setGravity({0, -9.81f, 0});
        // The hull points are inset by the margin, which Bullet adds back outwards. With margin
        // 0.01 the collision surface sits at ±0.5, a unit box like the engine's.
        const float half = 0.5f, margin = 0.01f;
        for (int i = 0; i < 8; ++i)
            hull.addPoint({(i & 1) ? half - margin : -half + margin, (i & 2) ? half - margin : -half + margin,
                           (i & 4) ? half - margin : -half + margin},
                          false);
        hull.recalcLocalAabb();
        hull.setMargin(margin);
        // Two triangles covering the same 100 x 100 square at y = 0 as the engine's scaled floor
        // box.
        floorMesh.addTriangle({-50, 0, -50}, {50, 0, -50}, {-50, 0, 50});
        floorMesh.addTriangle({50, 0, -50}, {50, 0, 50}, {-50, 0, 50});
        floorShape = std::make_unique<btBvhTriangleMeshShape>(&floorMesh, true);
        floorShape->setMargin(margin);
        floor = std::make_unique<btCollisionObject>();
        floor->setCollisionShape(floorShape.get());
        world.addCollisionObject(floor.get(), 255, 255);
        btVector3 inertia;
        // Every body has mass 1 and shares one hull and one inertia.
        hull.calculateLocalInertia(1.0f, inertia);
        for (int i = 0; i < kSide * kSide * kSide; ++i) {
            const Vector3 p = boxPosition(i);
            // With no motion state, the start transform in info places the body.
            btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, &hull, inertia);
            info.m_startWorldTransform.setOrigin({p.x, p.y, p.z});
            bodies.push_back(std::make_unique<btRigidBody>(info));
            world.addRigidBody(bodies.back().get(), 255, 255);
        }
    }
    // Each body and the floor are removed from the world before the members holding them are
    // destroyed.
    ~RawScene() {
        for (auto& body : bodies) world.removeRigidBody(body.get());
        world.removeCollisionObject(floor.get());
    }
    // Bullet accumulates time and runs one 0.0166 s substep per 0.016666668 s frame. About every
    // 250th frame the remainder adds up to a second substep, which the cap of 2 still allows.
    void step() { world.stepSimulation(kFrameMs / 1000.0f, 2, 0.0166f); }

    // Reverse destruction order frees the bodies and floor before the world, and the world before
    // the solver, broadphase, dispatcher and configuration it points to.
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher;
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world;
    btConvexHullShape hull;
    btTriangleMesh floorMesh;
    std::unique_ptr<btBvhTriangleMeshShape> floorShape;
    std::unique_ptr<btCollisionObject> floor;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
};

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// All 300 frames run inside one benchmark iteration, and each step is timed on its own.
// ms_per_frame averages the whole fall and settle, while the allocation figure reads g_allocations
// around each of the last 100 steps only.
template <class StepFn>
void reportSettling(benchmark::State& state, StepFn step) {
    double totalMs = 0.0;
    long steadyAllocations = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        const long before = g_allocations.load();
        const auto start = std::chrono::steady_clock::now();
        step();
        totalMs += msSince(start);
        if (frame >= kFrames - kSteadyFrames) steadyAllocations += g_allocations.load() - before;
    }
    state.counters["ms_per_frame"] = totalMs / kFrames;
    state.counters["allocs_per_steady_frame"] = double(steadyAllocations) / kSteadyFrames;
}

// Building the scene is paused out of the timing, so only the stepping is measured. A single
// iteration suffices because each one already runs 300 frames.
void BM_EngineStep1000Boxes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        EngineScene scene;
        state.ResumeTiming();
        reportSettling(state, [] { getPhysicsContext()->update(kFrameMs); });
    }
}
BENCHMARK(BM_EngineStep1000Boxes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RawBulletStep1000Boxes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        RawScene scene;
        state.ResumeTiming();
        reportSettling(state, [&] { scene.step(); });
    }
}
BENCHMARK(BM_RawBulletStep1000Boxes)->Unit(benchmark::kMillisecond)->Iterations(1);

// The pile is first settled for the full 300 frames, so the rays strike resting boxes.
void BM_ScriptRaycastClosest(benchmark::State& state) {
    EngineScene scene;
    for (int frame = 0; frame < kFrames; ++frame) getPhysicsContext()->update(kFrameMs);
    // The benchmark library calls this function more than once; the class registry keeps its
    // classes across calls and refuses a second registration.
    ClassRegistry::instance().clear();
    IScriptSystem* scripts = createScriptSystem();
    registerEngineScriptApi(*scripts);
    // x and z come from i % 97 and i % 89. These are distinct primes, so each of the 1000 rays
    // starts from a different (x, z) in -6..6.
    scripts->executeString(R"(
function onHit(id, x, y, z, distance) hits = hits + 1 return false end
function castMany(n)
    for i = 1, n do
        local x = (i % 97) / 97 * 12 - 6
        raycastClosest(x, 30, (i % 89) / 89 * 12 - 6, 0, -1, 0, "onHit", 100)
    end
end
hits = 0
)");
    // Each iteration casts 1000 rays, which SetItemsProcessed reports as items.
    for (auto _ : state) scripts->executeString("castMany(1000)");
    state.SetItemsProcessed(state.iterations() * 1000);
    destroyScriptSystem();
}
BENCHMARK(BM_ScriptRaycastClosest)->Unit(benchmark::kMicrosecond);

void BM_RawBulletRaycastClosest(benchmark::State& state) {
    RawScene scene;
    for (int frame = 0; frame < kFrames; ++frame) scene.step();
    int hits = 0;
    for (auto _ : state) {
        // These are the same x and z formulas as castMany. Each ray runs straight down from y = 30
        // to y = -70, a length of 100.
        for (int i = 1; i <= 1000; ++i) {
            const float x = float(i % 97) / 97 * 12 - 6, z = float(i % 89) / 89 * 12 - 6;
            btCollisionWorld::ClosestRayResultCallback result({x, 30, z}, {x, -70, z});
            scene.world.rayTest({x, 30, z}, {x, -70, z}, result);
            // The hit count goes to DoNotOptimize afterwards so that the ray tests are not dropped
            // as unused.
            hits += result.hasHit();
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RawBulletRaycastClosest)->Unit(benchmark::kMicrosecond);

// Floor only, with no boxes.
void BM_Engine200Controllers(benchmark::State& state) {
    EngineScene scene(0);
    ScenegraphPhysicsContext& physics = *getPhysicsContext();
    std::vector<std::unique_ptr<TransformGroup>> players;
    std::vector<int> controllers;
    for (int i = 0; i < 200; ++i) {
        players.push_back(std::make_unique<TransformGroup>("player" + std::to_string(i)));
        // The controllers start on a 20 x 10 grid 2 apart, at x -20..18 and z 10..28. For example,
        // i = 45 starts at (-10, 1, 14).
        players.back()->setTranslation({float(i % 20) * 2.0f - 20.0f, 1.0f, float(i / 20) * 2.0f + 10.0f});
        controllers.push_back(physics.createCCT(*players.back(), 0.4f, 1.0f, 0.3f, 45.0f, 0.01f, 255, 0.0f));
    }
    int frame = 0;
    long allocations = 0, frames = 0;
    for (auto _ : state) {
        // The heading turns 0.05 rad per frame while each move is 0.05 long, so each controller
        // walks a circle of radius about 1. The i offset staggers their phases.
        const float angle = float(frame++) * 0.05f;
        const long before = g_allocations.load();
        for (size_t i = 0; i < controllers.size(); ++i)
            physics.moveCCT(controllers[i], {0.05f * std::cos(angle + float(i)), -0.1f, 0.05f * std::sin(angle + float(i))},
                            255);
        physics.update(kFrameMs);
        // The first 60 frames are left out of the steady allocation count.
        if (frame > 60) {
            allocations += g_allocations.load() - before;
            ++frames;
        }
    }
    // Zero when the run had 60 frames or fewer, so there is no division by zero.
    state.counters["allocs_per_steady_frame"] = frames ? double(allocations) / double(frames) : 0.0;
    // The controllers are removed and one more update runs before players and then scene go out of
    // scope.
    for (int id : controllers) physics.removeCCT(id);
    physics.update(kFrameMs);
}
// A minimum of 2 s of iterations gives the 60 excluded frames room and leaves many steady frames
// to average.
BENCHMARK(BM_Engine200Controllers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace talven

BENCHMARK_MAIN();
