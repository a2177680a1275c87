// The application constructed in this process on the offscreen video driver, driven frame by frame.
#include "base/XMLConfigFile.h"
#include "file/File.h"
#include "main/EngineApplication.h"
#include "main/EngineManager.h"
#include "physics/Physics.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "render/Renderer.h"
#include "render/StatsOverlay.h"
#include "scenegraph/Camera.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>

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

} // namespace
} // namespace talven
