// The application constructed in this process on the offscreen video driver, driven frame by frame.
#include "base/Profiler.h"
#include "base/XMLConfigFile.h"
#include "effects/ParticleSystem.h"
#include "file/File.h"
#include "main/AnimationStatsOverlay.h"
#include "main/EffectsStatsOverlay.h"
#include "main/EngineApplication.h"
#include "main/EngineManager.h"
#include "main/PhysicsStatsOverlay.h"
#include "main/ProfilerStatsOverlay.h"
#include "physics/Physics.h"
#include "physics/PhysicsObjects.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "render/Renderer.h"
#include "render/StatsOverlay.h"
#include "render/OverlayText.h"
#include "render/RenderTestScene.h"
#include "scenegraph/AudioSource.h"
#include "scenegraph/Camera.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"
#include "sceneio/I3DLoader.h"
#include "script/IScriptSystem.h"
#include "support/AllocationCount.h"
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <typeinfo>

namespace talven {
namespace {

class EngineApplicationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("TALVEN_NO_MESSAGEBOX", "1", 1);
        dir_ = new test::TempDir();
        // The console keeps its history file in the working folder: keep it out of the source tree.
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_->path());
        std::filesystem::copy(std::string(TALVEN_SOURCE_DIR) + "/data", dir_->path(),
                              std::filesystem::copy_options::recursive);
        test::writeFile(*dir_ / "game.xml", test::TestGame::defaultGameXml());
        test::writeFile(*dir_ / "none.lua", "-- a game that only runs frames\n");
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir_->path() + "/", 10));
        config_ = new XMLConfigFile(*dir_ / "game.xml", "ConfigFile", false);
        ASSERT_TRUE(config_->isLoaded());
        ApplicationStartInfo info;
        info.config = config_;
        info.appName = "Test";
        info.startDir = dir_->path() + "/";
        info.userProfileAppPath = dir_->path() + "/";
        info.commandLine = "talven -script none.lua";
        info.startupScript = "none.lua";
        app_ = new EngineApplication(info);
    }
    static void TearDownTestSuite() {
        delete app_;
        delete config_;
        FileSystem::instance().clear();
        std::filesystem::current_path(previousDir_);
        delete dir_;
    }

    // Frames run in a fixed span of wall time (the limiter's effect is what is measured).
    static int framesIn(std::chrono::milliseconds span) {
        int frames = 0;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            app_->runFrame();
            ++frames;
        }
        return frames;
    }

    static test::TempDir* dir_;
    static inline std::filesystem::path previousDir_;
    static XMLConfigFile* config_;
    static EngineApplication* app_;
};

test::TempDir* EngineApplicationTest::dir_ = nullptr;
XMLConfigFile* EngineApplicationTest::config_ = nullptr;
EngineApplication* EngineApplicationTest::app_ = nullptr;

TEST_F(EngineApplicationTest, ConstructionLeavesApplicationRunning) {
    EXPECT_TRUE(app_->isRunning());
    EXPECT_TRUE(hasPhysicsContext());
    // The render overlay comes from the renderer, then profiler, animation, effects and physics.
    EXPECT_EQ(StatsOverlayList::instance().size(), 5u);
}

TEST_F(EngineApplicationTest, DevelopmentKeysActOnPress) {
    RenderSettings& settings = EngineManager::instance().renderer()->settings();
    struct Case {
        int key;
        const char* what;
        std::function<int()> probe;
        int before, after;
    };
    const Case cases[] = {
        {283, "F2 fps", [&] { return app_->showFps() ? 1 : 0; }, 0, 1},
        {285, "F4 wireframe", [&] { return settings.wireframe ? 1 : 0; }, 0, 1},
        {286, "F5 debug view", [&] { return static_cast<int>(settings.debugDrawMask); }, 0, 0x16},
        {287, "F6 limiter", [&] { return app_->frameLimiterEnabled() ? 1 : 0; }, 1, 0},
        {289, "F8 overlay", [&] { return StatsOverlayList::instance().selected(); }, 0, 1},
        {290, "F9 physics", [&] { return getPhysicsContext()->oneShotRequest ? 1 : 0; }, 0, 1},
        {292, "F11 history", [&] { return app_->profilerSaveHistory() ? 1 : 0; }, 0, 1},
        {96, "backquote console", [&] { return app_->console().isVisible() ? 1 : 0; }, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.probe(), c.before) << c.what;
        app_->keyEvent(0, c.key, 0, false);  // releases do nothing
        EXPECT_EQ(c.probe(), c.before) << c.what << " on release";
        app_->keyEvent(0, c.key, 0, true);
        EXPECT_EQ(c.probe(), c.after) << c.what;
        app_->keyEvent(0, c.key, 0, true);  // and back
    }
}

TEST_F(EngineApplicationTest, DebugViewCyclesThroughFourMasks) {
    RenderSettings& settings = EngineManager::instance().renderer()->settings();
    const uint32_t masks[] = {0, 0x16, 0x40, 0x2, 0x8};
    const int start = app_->debugViewIndex();
    for (int i = 1; i <= 5; ++i) {
        app_->keyEvent(0, 286, 0, true);
        const int index = (start + i) % 5;
        EXPECT_EQ(app_->debugViewIndex(), index);
        EXPECT_EQ(settings.debugDrawMask, masks[index]);
        EXPECT_EQ(settings.debugDraw, index != 0);
    }
}

TEST_F(EngineApplicationTest, OpenConsoleReceivesOtherKeys) {
    Console& console = app_->console();
    app_->keyEvent(0, 96, 0, true);
    ASSERT_TRUE(console.isVisible());
    app_->keyEvent('s', 's', 0, true);
    app_->keyEvent('h', 'h', 0, true);
    app_->keyEvent(0, 283, 0, true);  // F2 stays a development key while the console is open
    EXPECT_EQ(console.inputLine(), "sh");
    EXPECT_TRUE(app_->showFps());
    app_->keyEvent(0, 283, 0, true);
    app_->keyEvent(0, 96, 0, true);
    EXPECT_FALSE(console.isVisible());
    app_->keyEvent('x', 'x', 0, true);  // hidden console: keys go to the script only
    EXPECT_EQ(console.inputLine(), "sh");
}

TEST_F(EngineApplicationTest, ConsoleVariablesReachTheirTargets) {
    Console& console = app_->console();
    RenderSettings& settings = EngineManager::instance().renderer()->settings();
    console.execute("globalCullOverride true");
    EXPECT_TRUE(settings.globalCullOverride);
    console.execute("subdsMaxLevel 4");
    EXPECT_EQ(settings.subdsMaxLevel, 4);
    console.execute("ambient 0.1 0.2 0.3");
    EXPECT_FLOAT_EQ(settings.ambientColor[2], 0.3f);
    console.execute("parallelRenderingAndPhysics false");
    EXPECT_FALSE(getPhysicsContext()->parallel);
    console.execute("show_fps");
    EXPECT_EQ(console.outputLines().back(), "show_fps = false");
    console.execute("framerateLimitFPS 2000");
    ASSERT_GE(console.outputLines().size(), 2u);
    EXPECT_EQ(console.outputLines()[console.outputLines().size() - 2], "Out of range. ]1,1000[");
}

TEST_F(EngineApplicationTest, FrameLimiterPacesFramesAndF6ReleasesThem) {
    ASSERT_TRUE(app_->frameLimiterEnabled());
    framesIn(std::chrono::milliseconds(100));  // settle the limiter's stopwatch
    const int limited = framesIn(std::chrono::milliseconds(1000));
    app_->keyEvent(0, 287, 0, true);
    const int unlimited = framesIn(std::chrono::milliseconds(1000));
    app_->keyEvent(0, 287, 0, true);
    EXPECT_GE(limited, 50);
    EXPECT_LE(limited, 70);
    EXPECT_GT(unlimited, limited * 2) << "limited " << limited << ", unlimited " << unlimited;
}

TEST_F(EngineApplicationTest, F7CyclesThroughTheCamerasUnderTheRoot) {
    constexpr int kF7 = 288;
    Renderer* renderer = EngineManager::instance().renderer();
    Camera* first = renderer->camera();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name(), "default camera");
    ASSERT_NE(renderer->rootNode(), nullptr);
    // Alone under the root, the active camera stays.
    app_->keyEvent(0, kF7, 0, true);
    EXPECT_EQ(renderer->camera(), first);

    // A second camera deeper in the tree, after the default camera in tree order.
    auto* group = new TransformGroup("group");
    auto* second = new Camera("second", 60.0f, 1.0f, 100.0f);
    group->addChild(second);
    renderer->rootNode()->addChild(group);
    app_->keyEvent(0, kF7, 0, false);
    EXPECT_EQ(renderer->camera(), first) << "on release";
    app_->keyEvent(0, kF7, 0, true);
    EXPECT_EQ(renderer->camera(), second);
    app_->runFrame();
    app_->keyEvent(0, kF7, 0, true);
    EXPECT_EQ(renderer->camera(), first) << "after the last camera comes the first";

    // An active camera outside the tree: the next one is the first camera in the tree.
    auto* outside = new Camera("outside", 60.0f, 1.0f, 100.0f);
    renderer->setCamera(outside);
    app_->keyEvent(0, kF7, 0, true);
    EXPECT_EQ(renderer->camera(), first);

    delete outside;
    delete group;
    app_->keyEvent(0, kF7, 0, true);
    EXPECT_EQ(renderer->camera(), first);
}

TEST_F(EngineApplicationTest, ExitCommandEndsTheLoop) {
    app_->console().execute("exit");
    EXPECT_TRUE(app_->quitRequested());
    EXPECT_EQ(app_->run(), 0u);  // the exit test comes before any work of a frame
    app_->console().execute("exit");
    EXPECT_FALSE(app_->quitRequested());
}

TEST_F(EngineApplicationTest, PhysicsStatsWithoutTextDrawsNothingButAsksForIt) {
    ScenegraphPhysicsContext& physics = *getPhysicsContext();
    // Runs before any test selects the physics overlay in a frame, so the texts were never asked for.
    ASSERT_TRUE(physics.statsText().empty());
    Renderer& renderer = *EngineManager::instance().renderer();
    OverlayText& text = *renderer.overlayText();
    physics.statsRefreshRequest = false;
    const uint32_t before = text.vertexCount();
    PhysicsStats().draw(renderer);
    EXPECT_EQ(text.vertexCount(), before);
    EXPECT_TRUE(physics.statsRefreshRequest);
    ProfilerStats().draw(renderer);  // the others always draw their title at least
    EXPECT_GT(text.vertexCount(), before);
    text.flush();
}

TEST_F(EngineApplicationTest, F8WalksTheFiveOverlaysInOrderAndThenNone) {
    StatsOverlayList& list = StatsOverlayList::instance();
    while (list.selected() != 0) app_->keyEvent(0, 289, 0, true);
    const std::type_info* expected[] = {&typeid(RenderStatsOverlay), &typeid(ProfilerStats), &typeid(AnimationStats),
                                        &typeid(EffectsStats), &typeid(PhysicsStats)};
    for (int press = 1; press <= 6; ++press) {
        app_->keyEvent(0, 289, 0, true);
        StatsOverlay* overlay = list.selectedOverlay();
        if (press <= 5) {
            ASSERT_NE(overlay, nullptr) << press;
            EXPECT_EQ(typeid(*overlay), *expected[press - 1]) << press;
        } else {
            EXPECT_EQ(overlay, nullptr);
        }
        app_->runFrame();  // each one draws in a real frame
    }
    EXPECT_EQ(list.selected(), 0);
}

TEST_F(EngineApplicationTest, ProfilerMeasuresTheFrameAndF12SavesIntoTheProfileFolder) {
    ProfilerManager& profiler = ProfilerManager::instance();
    app_->runFrame();
    ASSERT_TRUE(profiler.isEnabled());
    const std::string& names = profiler.namesReport();
    for (const char* line : {"profiler_root\n", "  ProcessEvents\n", "  Update\n", "    Scripting update\n",
                             "  Render\n", "    Renderer render\n", "      Render Geometry\n", "      Debug Rendering\n",
                             "    Scripting render\n", "    Render stats\n", "  Swap buffers\n"})
        EXPECT_NE(names.find(line), std::string::npos) << line << " in\n" << names;
    EXPECT_EQ(test::countOf(profiler.valuesReport(), "\n"), test::countOf(names, "\n"));

    test::LogCapture log;
    const bool wasRecording = app_->profilerSaveHistory();
    if (wasRecording) app_->keyEvent(0, 292, 0, true);
    app_->keyEvent(0, 292, 0, true);  // F11: record
    for (int i = 0; i < 3; ++i) app_->runFrame();
    app_->keyEvent(0, 292, 0, true);  // F11: stop
    app_->keyEvent(0, 293, 0, true);  // F12: save at the next frame
    app_->runFrame();
    const std::string path = *dir_ / "profiler.csv";
    EXPECT_NE(log.text().find("Saved profile results to: " + path + "\n"), std::string::npos) << log.text();
    const std::string csv = test::readFile(path);
    EXPECT_EQ(csv.rfind("1;2;3;4;5;6;;total count;total microsecs;% hier.\n", 0), 0u) << csv;
    const size_t frames = csv.find("\nframe;profiler_root;");
    ASSERT_NE(frames, std::string::npos) << csv;
    // Three recorded frames: three rows after the names.
    EXPECT_EQ(test::countOf(csv.substr(frames + 1), "\n"), 4) << csv.substr(frames);
    std::filesystem::remove(path);
}

// A little of everything a frame updates: terrain with a detail layer, two crates resting on a
// floor, a smoking vent and a skinned character walking on a looping clip.
std::string busyScene() {
    return R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="busy" version="1.5">
  <Files>
    <File name="height" filename="busyHeight.png"/>
    <File name="weights" filename="busyWeights.png"/>
    <File name="detail" filename="busyDetail.png"/>
    <File name="puff" filename="busyPuff.png"/>
  </Files>
  <Materials>
    <Material name="grey" diffuseColor="0.5 0.5 0.5 1"/>
    <Material name="smoke" alphaBlending="true"><Texture name="puff"/></Material>
  </Materials>
  <Shapes>
)" + test::i3dBoxMesh("unitBox", "grey", 0.5f) +
           R"(    <IndexedFaceSet name="vent">
      <Vertices><v c="-0.3 0 -0.3"/><v c="-0.3 0 0.3"/><v c="0.3 0 0.3"/><v c="0.3 0 -0.3"/></Vertices>
      <Faces shaderlist="grey"><f vi="0 1 2 3" n="0 1 0 0 1 0 0 1 0 0 1 0" ci="0"/></Faces>
    </IndexedFaceSet>
    <IndexedFaceSet name="legs">
      <Vertices><v c="-0.2 0 0"/><v c="0.2 0 0"/><v c="0.2 -1 0"/><v c="-0.2 -1 0"/><v c="0 -2 0"/></Vertices>
      <Faces shaderlist="grey"><f vi="0 1 2 3" ci="0"/><f vi="3 2 4" ci="0"/></Faces>
      <SkinWeights><cv w="1" bi="0"/><cv w="1" bi="0"/><cv w="1" bi="1"/><cv w="1" bi="1"/><cv w="1" bi="1"/></SkinWeights>
    </IndexedFaceSet>
  </Shapes>
  <Dynamics>
    <ParticleSystem name="puffs" emitterShape="vent" material="smoke" rate="0.05" lifespan="300" maxCount="100"
                    speed="0.002" spriteScaleX="0.3" spriteScaleY="0.3" depthSort="true">
      <Gravity force="0 0.5 0"/>
    </ParticleSystem>
  </Dynamics>
  <Scene>
    <TerrainTransformGroup name="land" translation="0 -1.5 0" heightMap="height" patchSize="9" unitsPerPixel="1"
                           heightScale="2" static="true">
      <Layers><Layer detailMap="detail" weightMap="weights" unitSize="4"/></Layers>
    </TerrainTransformGroup>
    <Shape name="floor" ref="unitBox" translation="0 -0.5 0" scale="8 1 8" static="true"/>
    <Shape name="crate" ref="unitBox" translation="1.5 0.5 0" dynamic="true"/>
    <Shape name="topCrate" ref="unitBox" translation="1.6 1.5 0.1" dynamic="true"/>
    <Dynamic name="smoke" ref="puffs" translation="-2 0.01 0"/>
    <TransformGroup name="hip" translation="0 2 -2"><TransformGroup name="knee" translation="0 -1 0"/></TransformGroup>
    <Shape name="walker" ref="legs" skinBindNodes="hip knee"/>
  </Scene>
  <Animation><CharacterSets>
    <CharacterSet name="walk">
      <Clip name="stride" duration="400">
        <Keyframes node="hip">
          <Keyframe time="0" rotation="-20 0 0"/><Keyframe time="200" rotation="20 0 0"/><Keyframe time="400" rotation="-20 0 0"/>
        </Keyframes>
        <Keyframes node="knee">
          <Keyframe time="0" rotation="0 0 0"/><Keyframe time="200" rotation="40 0 0"/><Keyframe time="400" rotation="0 0 0"/>
        </Keyframes>
      </Clip>
    </CharacterSet>
  </CharacterSets></Animation>
</i3D>
)";
}

TEST_F(EngineApplicationTest, SteadyFramesOfABusySceneWithTheProfilerRunningAllocateNothing) {
    test::writePng(*dir_ / "busyHeight.png", test::makeImage(33, 33, 1, [](int c, int r, int) {
                       return uint8_t(128 + 60 * std::sin(c * 0.4) * std::cos(r * 0.3));
                   }));
    test::writePng(*dir_ / "busyWeights.png", test::makeImage(32, 32, 1, [](int, int, int) { return uint8_t(255); }));
    test::writePng(*dir_ / "busyDetail.png", test::makeImage(16, 16, 3, [](int c, int r, int channel) {
                       return uint8_t((c + r) % 2 ? 90 + channel * 20 : 140);
                   }));
    test::writePng(*dir_ / "busyPuff.png", test::makeImage(8, 8, 4, [](int c, int r, int channel) {
                       return uint8_t(channel == 3 ? 255 - 30 * (std::abs(c - 4) + std::abs(r - 4)) : 220);
                   }));
    test::writeFile(*dir_ / "busy.i3d", busyScene());
    test::LogCapture log;
    Renderer& renderer = *EngineManager::instance().renderer();
    TransformGroup* scene = loadI3DFile("busy.i3d");
    ASSERT_NE(scene, nullptr) << log.text();
    log.take();  // the loading report
    renderer.rootNode()->addChild(scene);
    ASSERT_EQ(getScriptSystem()->executeString(R"(
        local scene = getChildAt(getRootNode(), getNumOfChildren(getRootNode()) - 1)
        local walk = getAnimCharacterSet(getChild(scene, "hip"))
        assignAnimTrackClip(walk, 0, getAnimClipIndex(walk, "stride"))
        setAnimTrackLoopState(walk, 0, true)
        enableAnimTrack(walk, 0)
    )"), 0) << log.text();
    Camera* camera = renderer.camera();
    const Matrix4x4 savedCamera = camera->getLocalMatrix();
    camera->setLocalMatrix(test::lookAtMatrix({0, 4, 7}, {0, 0.5f, -0.5f}), 0);
    StatsOverlayList& overlays = StatsOverlayList::instance();
    while (overlays.selected() != 0) app_->keyEvent(0, 289, 0, true);

    // Warm-up: the bodies are made, the smoke reaches its steady count, every program is built.
    for (int i = 0; i < 40; ++i) app_->runFrame();
    ASSERT_TRUE(ProfilerManager::instance().isEnabled());  // switched on at the first frame
    auto* hip = static_cast<TransformGroup*>(scene->findChild("hip"));
    ASSERT_NE(hip, nullptr);
    const Matrix4x4 hipBefore = hip->getLocalMatrix();
    const long before = test::allocationCount();
    for (int i = 0; i < 30; ++i) app_->runFrame();
    EXPECT_EQ(test::allocationCount() - before, 0) << "allocations in 30 frames";
    EXPECT_TRUE(ProfilerManager::instance().isEnabled());

    // The frames did the work: the terrain has its patches, the crates their bodies, the vent its
    // smoke, the walker moved; and nothing complained.
    Node* land = scene->findChild("land");
    ASSERT_NE(land, nullptr);
    EXPECT_GT(land->getNumChildren(), 1);
    for (const char* crate : {"crate", "topCrate"}) {
        const PhysicsRBObject* body = rigidBodyOf(static_cast<RawTransformGroup*>(scene->findChild(crate)));
        ASSERT_NE(body, nullptr) << crate;
        EXPECT_NE(body->actor, nullptr) << crate;
    }
    auto* smoke = static_cast<Shape*>(scene->findChild("smoke"));
    ASSERT_TRUE(smoke && (smoke->getTypeFlags() & kShapeBit));
    EXPECT_GT(static_cast<ParticleSystem*>(smoke->geometry())->count(), 0u);
    EXPECT_NE(std::memcmp(&hipBefore, &hip->getLocalMatrix(), sizeof hipBefore), 0);
    EXPECT_EQ(log.text(), "");
    camera->setLocalMatrix(savedCamera, 0);
    Entity::destroy(scene);
    app_->runFrame();
}

// A floor and a crate with static bodies, a point light and an audio source, seen from above.
TEST_F(EngineApplicationTest, F5DebugViewsDrawTheirCategories) {
    test::writeFile(*dir_ / "debugview.i3d", R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="debugview" version="1.5">
  <Materials><Material name="grey" diffuseColor="0.5 0.5 0.5 1"/></Materials>
  <Shapes>
)" + test::i3dBoxMesh("unitBox", "grey", 0.5f) + R"(  </Shapes>
  <Scene>
    <Shape name="floor" ref="unitBox" translation="0 -0.5 0" scale="8 1 8" static="true"/>
    <Shape name="crate" ref="unitBox" translation="1.5 0.5 0" static="true"/>
  </Scene>
</i3D>
)");
    Renderer& renderer = *EngineManager::instance().renderer();
    TransformGroup* scene = loadI3DFile("debugview.i3d");
    ASSERT_NE(scene, nullptr);
    renderer.rootNode()->addChild(scene);
    LightDescription lamp;
    lamp.range = 1.5f;
    auto* light = new LightSource("lamp", lamp);
    light->setTranslation({-2, 1.5f, 0});
    scene->addChild(light);
    auto* sound = new AudioSource("hum", 1.0f, 0.5f);
    sound->setTranslation({1.5f, 1.5f, -2.5f});
    scene->addChild(sound);
    // Other tests of this suite change the ambient colour; the pictures need their own.
    RenderSettings& settings = renderer.settings();
    float savedAmbient[3];
    std::copy(settings.ambientColor, settings.ambientColor + 3, savedAmbient);
    settings.ambientColor[0] = settings.ambientColor[1] = settings.ambientColor[2] = 0.4f;
    Camera* camera = renderer.camera();
    const Matrix4x4 savedCamera = camera->getLocalMatrix();
    camera->setLocalMatrix(test::lookAtMatrix({0, 6, 8}, {0, 0.5f, 0}), 0);
    while (app_->debugViewIndex() != 0) app_->keyEvent(0, 286, 0, true);

    auto shot = [&](const std::string& name) {
        const std::string path = *dir_ / (name + ".png");
        EngineManager::instance().requestScreenshot(path);
        app_->runFrame();
        return path;
    };
    auto pixels = [](const std::string& path, int r, int g, int b) {
        const test::Image8 image = test::loadPng(path);
        int n = 0;
        for (size_t i = 0; i + 2 < image.pixels.size(); i += 3)
            n += std::abs(image.pixels[i] - r) < 40 && std::abs(image.pixels[i + 1] - g) < 40 &&
                 std::abs(image.pixels[i + 2] - b) < 40;
        return n;
    };
    app_->runFrame();  // the bodies are made in the first step
    const std::string off = shot("debug_view_off");
    struct View {
        const char* name;
        int yellow, red, white;  // pixels of the light, audio and bounds colours: expected (1), not (0), any (-1)
    };
    const View views[] = {
        {"debug_view_lights_audio", 1, 1, 0},
        {"debug_view_physics", 0, 0, -1},  // the physics world's own line colours
        {"debug_view_lights", 1, 0, 0},
        {"debug_view_bounds", 0, 0, 1},
    };
    EXPECT_LT(pixels(off, 255, 255, 0), 5);
    const test::Image8 plain = test::loadPng(off);
    for (const View& v : views) {
        app_->keyEvent(0, 286, 0, true);
        const std::string path = shot(v.name);
        EXPECT_EQ(pixels(path, 255, 255, 0) > 30, v.yellow == 1) << v.name;
        EXPECT_EQ(pixels(path, 255, 0, 0) > 30, v.red == 1) << v.name;
        if (v.white >= 0) {
            EXPECT_EQ(pixels(path, 255, 255, 255) > 30, v.white == 1) << v.name;
        }
        const test::Image8 image = test::loadPng(path);
        int changed = 0;
        for (size_t i = 0; i < image.pixels.size() && i < plain.pixels.size(); ++i)
            changed += std::abs(image.pixels[i] - plain.pixels[i]) > 30;
        EXPECT_GT(changed, 100) << v.name << " adds lines to the plain view";
        const test::CompareResult result = test::compareWithReference(path, std::string(v.name) + ".png", {8, 0.003});
        EXPECT_TRUE(result.matches) << result.message;
    }
    app_->keyEvent(0, 286, 0, true);
    EXPECT_EQ(app_->debugViewIndex(), 0);
    EXPECT_EQ(renderer.settings().debugQueue.lineCount(), 0) << "emptied after each frame";
    camera->setLocalMatrix(savedCamera, 0);
    std::copy(savedAmbient, savedAmbient + 3, settings.ambientColor);
    Entity::destroy(scene);
    app_->runFrame();
}

} // namespace
} // namespace talven
