// The step against physics: free fall, resting on a static mesh, a stack of boxes, determinism,
// the parallel worker, the extra updates, simulation switched off and kinematic bodies.
#include "file/File.h"
#include "physics/Physics.h"
#include "physics/PhysicsTestSupport.h"

#include <cmath>

namespace talven {
namespace {

using test::PhysicsTest;

constexpr float kG = 9.81f;
constexpr float kStep = 0.0166f;

// Bullet integrates velocity before position (semi-implicit Euler): after n steps of h a body has
// fallen g h^2 n (n + 1) / 2, which is the analytic g t^2 / 2 plus g h t / 2.
float discreteDrop(int n) { return kG * kStep * kStep * float(n) * float(n + 1) * 0.5f; }

TEST_F(PhysicsTest, BoxFallsFreelyAsHalfGTSquared) {
    Shape* box = addBox(nullptr, "box", {0.5f, 0.5f, 0.5f}, {0, 100, 0}, PO_DYNAMIC);
    context->registerSubtree(*root);
    step();  // builds the actor; the first simulated step comes with the next update
    ASSERT_NE(actorOf(box), nullptr);
    const float start = position(box).y;
    const int n = 60;
    step(n);
    const float t = float(n) * kStep;
    const float fallen = start - position(box).y;
    EXPECT_NEAR(fallen, discreteDrop(n), 1e-3f);
    // Against the analytic fall the tolerance is the integrator's own drift, g h t / 2 (8 cm at 1 s).
    EXPECT_NEAR(fallen, 0.5f * kG * t * t, 0.5f * kG * kStep * t + 1e-3f);
    EXPECT_NEAR(position(box).x, 0.0f, 1e-5f);
    EXPECT_NEAR(position(box).z, 0.0f, 1e-5f);
}

TEST_F(PhysicsTest, BoxRestsOnAStaticFloorAtItsHalfHeight) {
    context->registerSubtree(*addFloor());
    // Table: box half heights, each dropped from 1 m above its resting height.
    for (float half : {0.25f, 0.5f, 1.0f}) {
        SCOPED_TRACE(half);
        Shape* box = addBox(nullptr, "box", {0.5f, half, 0.5f}, {0, half + 1.0f, 0}, PO_DYNAMIC);
        context->registerSubtree(*box);
        step(180);
        // Face contacts lie on the hull and the mesh: the box settles on the surface within 2 mm.
        EXPECT_NEAR(position(box).y, half, 0.002f);
        EXPECT_NEAR(position(box).x, 0.0f, 1e-3f);
        // Upright: the Y axis of the node still points up.
        EXPECT_NEAR(row(box->getWorldMatrix(), 1).y, 1.0f, 1e-4f);
        Entity::destroy(box);
        step();
    }
}

TEST_F(PhysicsTest, TenStackedBoxesStayStackedForFiveSeconds) {
    addFloor();
    std::vector<Shape*> boxes;
    for (int i = 0; i < 10; ++i)
        boxes.push_back(addBox(nullptr, "box" + std::to_string(i), {0.5f, 0.5f, 0.5f}, {0, 0.5f + float(i), 0},
                               PO_DYNAMIC));
    context->registerSubtree(*root);
    step(int(5.0f / kStep) + 1);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const Vector3 p = position(boxes[size_t(i)]);
        // Jitter bound: 2 cm sideways and 2 cm in height from the ideal stack after 5 s.
        EXPECT_NEAR(p.x, 0.0f, 0.02f);
        EXPECT_NEAR(p.z, 0.0f, 0.02f);
        EXPECT_NEAR(p.y, 0.5f + float(i), 0.02f);
    }
}

TEST_F(PhysicsTest, TwoRunsOfTheSameSceneGiveIdenticalPoses) {
    const auto run = [this]() {
        context = std::make_unique<ScenegraphPhysicsContext>(PhysicsConfig{});
        context->parallel = false;
        root = std::make_unique<TransformGroup>("root");
        addFloor();
        std::vector<Shape*> boxes;
        for (int i = 0; i < 6; ++i) {
            Shape* box = addBox(nullptr, "box", {0.4f, 0.3f, 0.5f}, {0.13f * float(i), 1.0f + 1.1f * float(i), 0.07f * float(i)},
                                PO_DYNAMIC);
            box->setRotation({0.3f * float(i), 0.2f, 0.1f * float(i)});
            boxes.push_back(box);
        }
        context->registerSubtree(*root);
        step(150);
        std::vector<float> poses;
        for (Shape* box : boxes) poses.insert(poses.end(), box->getWorldMatrix().m, box->getWorldMatrix().m + 16);
        return poses;
    };
    const std::vector<float> first = run();
    const std::vector<float> second = run();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], second[i]) << i;
    // The boxes did tumble: not every one is still upright.
    bool turned = false;
    for (size_t b = 0; b < first.size(); b += 16) turned = turned || std::fabs(first[b + 5] - 1.0f) > 1e-3f;
    EXPECT_TRUE(turned);
}

TEST_F(PhysicsTest, ParallelStepsGiveTheSamePosesAsSerialOnes) {
    Shape* serialBox = addBox(nullptr, "box", {0.5f, 0.5f, 0.5f}, {0, 50, 0}, PO_DYNAMIC);
    context->registerSubtree(*root);
    step(31);
    const Matrix4x4 serialPose = serialBox->getWorldMatrix();

    ScenegraphPhysicsContext parallel(PhysicsConfig{});
    parallel.parallel = true;
    TransformGroup otherRoot("other");
    auto* box = new Shape("box", this->box({0.5f, 0.5f, 0.5f}));
    box->setTranslation({0, 50, 0});
    auto object = std::make_unique<PhysicsRBObject>(*box);
    object->properties |= PO_DYNAMIC;
    box->physicsObject = std::move(object);
    otherRoot.addChild(box);
    parallel.registerSubtree(otherRoot);
    // The first update builds the actor and starts a step; each later one fetches the previous.
    // Serially the first update's step came before the actor: both show 30 steps of the box.
    for (int i = 0; i < 31; ++i) {
        parallel.update(kStepMs);
        EXPECT_TRUE(parallel.isSimulating());
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(box->getWorldMatrix().m[i], serialPose.m[i]) << i;
    // Deleting the node while its step runs drops it cleanly.
    Entity::destroy(box);
    parallel.update(kStepMs);
    parallel.fetchResults();
    EXPECT_FALSE(parallel.isSimulating());
}

TEST_F(PhysicsTest, ExtraUpdatesRunWholeFramesOnly) {
    struct Case {
        float ms;
        uint64_t steps;
    };
    for (const Case& c : {Case{50.0f, 2}, Case{10.0f, 0}, Case{16.666668f, 1}, Case{-5.0f, 0}, Case{NAN, 0}}) {
        SCOPED_TRACE(c.ms);
        const uint64_t before = context->stepCount();
        context->extraUpdate(c.ms);
        EXPECT_EQ(context->stepCount() - before, c.steps);
    }
    // Also from parallel mode, which stays on afterwards.
    context->parallel = true;
    const uint64_t before = context->stepCount();
    context->extraUpdate(50.0f);
    EXPECT_EQ(context->stepCount() - before, 2u);
    EXPECT_TRUE(context->parallel);
}

TEST_F(PhysicsTest, SimulationOffAppliesQueuedRequestsButMovesNothing) {
    addFloor();
    Shape* box = addBox(nullptr, "box", {0.5f, 0.5f, 0.5f}, {0, 5, 0}, PO_DYNAMIC);
    context->simulationEnabled = false;
    context->registerSubtree(*root);
    step();
    ASSERT_NE(actorOf(box), nullptr);  // created although nothing simulates
    context->setMass(*box, 20.0f);
    context->addForce(*box, {0, 1000, 0}, {0, 5, 0}, false);
    box->setTranslation({3, 7, 0});  // a forced pose, applied at once in serial mode
    step(30);
    EXPECT_EQ(context->stepCount(), 0u);
    EXPECT_FLOAT_EQ(context->getMass(*box), 20.0f);
    EXPECT_EQ(position(box), Vector3(3, 7, 0));
    EXPECT_EQ(actorOf(box)->body->getCenterOfMassPosition().y(), 7.0f);
    context->simulationEnabled = true;
    step(10);
    EXPECT_LT(position(box).y, 7.0f);
}

TEST_F(PhysicsTest, KinematicBodyIsNeverOverwrittenAndPushesDynamicOnes) {
    addFloor();
    Shape* pusher = addBox(nullptr, "pusher", {0.5f, 0.5f, 0.5f}, {-3, 0.51f, 0}, PO_KINEMATIC);
    Shape* crate = addBox(nullptr, "crate", {0.5f, 0.5f, 0.5f}, {0, 0.51f, 0}, PO_DYNAMIC);
    context->registerSubtree(*root);
    step();
    ASSERT_NE(actorOf(pusher), nullptr);
    EXPECT_TRUE(actorOf(pusher)->kinematic);
    // The kinematic box hangs in the air where its node is and moves only when the node does.
    for (int i = 1; i <= 120; ++i) {
        pusher->setTranslation({-3.0f + 0.05f * float(i), 2.0f, 0});
        step();
        EXPECT_EQ(position(pusher), Vector3(-3.0f + 0.05f * float(i), 2.0f, 0));
    }
    pusher->setTranslation({-3, 0.51f, 0});
    step();
    for (int i = 1; i <= 90; ++i) {
        pusher->setTranslation({-3.0f + 0.04f * float(i), 0.51f, 0});
        step();
    }
    // The pusher's front face reached x = 1.1: the crate was shoved along.
    EXPECT_GT(position(crate).x, 1.0f);
    EXPECT_EQ(position(pusher).x, -3.0f + 0.04f * 90.0f);
}

// data/physics.xml as the game ships it.
PhysicsConfig shippedConfig() {
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 10));
    const bool loaded = loadPhysicsConfig();
    FileSystem::instance().clear();
    EXPECT_TRUE(loaded);
    const PhysicsConfig config = physicsConfig();
    releasePhysics();
    return config;
}

// The frame loop hands physics each frame's time, up to its cap of 66.7 ms (15 frames per
// second). With the shipped settings the world keeps pace at every frame rate: a box thrown
// sideways in free flight covers its speed in metres per second of game time, at 60 frames per
// second as at the cap.
TEST_F(PhysicsTest, ShippedSettingsKeepPaceWithTheGameClockAtEveryFrameTime) {
    const PhysicsConfig shipped = shippedConfig();
    for (const float frameMs : {16.0f, 33.0f, 50.0f, 66.666664f}) {
        SCOPED_TRACE(frameMs);
        context = std::make_unique<ScenegraphPhysicsContext>(shipped);
        context->parallel = false;
        Shape* box = addBox(nullptr, "box", {0.5f, 0.5f, 0.5f}, {0, 1000, 0}, PO_DYNAMIC);
        context->registerSubtree(*box);
        context->update(frameMs);
        ASSERT_NE(actorOf(box), nullptr);
        const float speed = 10.0f / context->getMass(*box);  // a 10 N s impulse along x
        context->addForce(*box, {10, 0, 0}, {0, 0, 0}, true);
        context->update(frameMs);
        context->update(frameMs);
        const float startX = position(box).x;
        // About 2.4 s of game time: one step more or less is 0.7 %.
        const int frames = int(std::lround(2400.0f / frameMs));
        for (int i = 0; i < frames; ++i) context->update(frameMs);
        const float seconds = float(frames) * frameMs / 1000.0f;
        EXPECT_NEAR((position(box).x - startX) / seconds, speed, 0.02f * speed);
        EXPECT_EQ(log.count("physics runs slower than the game clock: "), 0);
        Entity::destroy(box);
    }
}

// A game whose maxiter cannot cover its frames hears it once per run, with the figures.
TEST(PhysicsGameClock, FramesLongerThanMaxIterStepsAreReportedOnce) {
    struct Case {
        float frameMs;
        int maxIter;
        float timeScale;
        const char* message;  // null: nothing is said
    };
    const Case cases[] = {
        {50.0f, 2, 1.0f,
         "physics runs slower than the game clock: frame 50.0 ms, step 16.6 ms, maxiter 2 (steps cover 33.2 ms "
         "per frame); raise maxiter in physics.xml\n"},
        {33.0f, 2, 1.0f, nullptr},
        {66.666664f, 4, 1.0f, nullptr},  // loses 0.4 %: carried over, not worth a word
        {40.0f, 4, 2.0f,
         "physics runs slower than the game clock: frame 80.0 ms, step 16.6 ms, maxiter 4 (steps cover 66.4 ms "
         "per frame); raise maxiter in physics.xml\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameMs);
        PhysicsConfig config;
        config.maxIter = c.maxIter;
        ScenegraphPhysicsContext context(config);
        context.parallel = false;
        context.timeScale = c.timeScale;
        test::LogCapture log;
        for (int i = 0; i < 30; ++i) context.update(c.frameMs);
        EXPECT_EQ(log.take(), c.message ? c.message : "");
    }
}

// The statistics texts cost nothing until the screen asks: they are built on the step after a
// request, count what the world holds, and keep their maxima after bodies go.
TEST_F(PhysicsTest, StatisticsAreBuiltOnRequestAndKeepTheirMaxima) {
    context->registerSubtree(*addFloor());
    Shape* first = addBox(nullptr, "a", {0.5f, 0.5f, 0.5f}, {0, 3, 0}, PO_DYNAMIC);
    Shape* second = addBox(nullptr, "b", {0.5f, 0.5f, 0.5f}, {3, 3, 0}, PO_DYNAMIC);
    context->registerSubtree(*first);
    context->registerSubtree(*second);
    step(2);
    EXPECT_TRUE(context->statsText().empty());
    context->statsRefreshRequest = true;
    step();
    EXPECT_FALSE(context->statsRefreshRequest);
    EXPECT_EQ(context->statsText().substr(0, context->statsText().find("Joints")),
              "Dynamic 2 Max 2 Sleeping 0\nStatic 1 Max 1\n");
    EXPECT_EQ(context->statsZoneText().rfind("Profiler\n", 0), 0u) << context->statsZoneText();
    EXPECT_EQ(context->statsNumberText().rfind("count %parent %total %self hier  self\n", 0), 0u);
    Entity::destroy(second);
    step();
    const std::string before = context->statsText();
    step();
    EXPECT_EQ(context->statsText(), before);  // no request, no rebuild
    context->statsRefreshRequest = true;
    step();
    EXPECT_EQ(context->statsText().substr(0, context->statsText().find("Static")), "Dynamic 1 Max 2 Sleeping 0\n");
}

// The development key's remote-debugger request: a game that enabled the debugger hears that no
// connection was made (this library has none), once per request; one that did not hears nothing.
TEST(PhysicsRemoteDebugger, ARequestLogsTheFailedConnectionOnlyWhenEnabled) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        PhysicsConfig config;
        config.vrdEnabled = enabled;
        config.vrdHost = "debughost";
        config.vrdPort = 5426;
        ScenegraphPhysicsContext context(config);
        context.parallel = false;
        test::LogCapture log;
        context.oneShotRequest = true;
        context.update(16.6f);
        context.update(16.6f);
        EXPECT_FALSE(context.oneShotRequest);
        EXPECT_EQ(test::countOf(log.take(), "  Visual Remote Debugger: connection failed (debughost:5426)\n"),
                  enabled ? 1 : 0);
    }
}

} // namespace
} // namespace talven
