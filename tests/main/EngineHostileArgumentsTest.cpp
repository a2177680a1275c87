// Script arguments that are numbers but mean nothing (NaN, infinities, negative values, indices that
// name nothing) given to timers, screen modes and the shadow quality, and callbacks that call back
// without end, through the real executable.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

EngineRun runScript(TestGame& game, const std::string& script) {
    return game.runMainScript(script, 200, {{"TALVEN_FIXED_FRAME_MS", "10"}});
}

TEST(EngineHostileArguments, TimersRefuseNonFiniteIntervalsAndTheRestKeepFiring) {
    TestGame game;
    const EngineRun run = runScript(game, R"(
fired = ""
function early() fired = fired .. "e" return false end
function late() fired = fired .. "l" return false end
function never() fired = fired .. "!" return false end
every = 0
function eachFrame() every = every + 1 return every < 3 end
function init()
    addTimer(10, "early")
    print("refused ", addTimer(0/0, "never"), " ", addTimer(math.huge, "never"), " ", addTimer(-math.huge, "never"))
    addTimer(30, "late")
    -- A negative interval fires on the next frame and, repeated, on every frame after it.
    addTimer(-50, "eachFrame")
    changed = addTimer(40, "never")
    setTimerTime(changed, 0/0)
    setTimerTime(changed, math.huge)
    removeTimer(changed)
end
frames = 0
function update(dt)
    frames = frames + 1
    if frames == 8 then
        print("fired ", fired, " every ", every)
        requestExit()
    end
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "refused "), "0 0 0") << run.log;
    // NaN due times used to break the queue's order and stall the late timer behind them.
    EXPECT_EQ(test::lineAfter(run.log, "fired "), "el every 3") << run.log;
    for (const char* message :
         {"Error: addTimer, the interval must be a finite number of milliseconds, not nan\n",
          "Error: addTimer, the interval must be a finite number of milliseconds, not inf\n",
          "Error: addTimer, the interval must be a finite number of milliseconds, not -inf\n",
          "Error: setTimerTime, the interval must be a finite number of milliseconds, not nan\n",
          "Error: setTimerTime, the interval must be a finite number of milliseconds, not inf\n"})
        EXPECT_NE(run.log.find(message), std::string::npos) << message << run.log;
}

TEST(EngineHostileArguments, SetScreenModeWithAnIndexThatNamesNoModeKeepsTheResolution) {
    TestGame game;
    const EngineRun run = runScript(game, R"(
function init()
    print("modes ", getNumOfScreenModes())
    setScreenMode(0)
    setScreenMode(-1)
    setScreenMode(getNumOfScreenModes())
    setScreenMode(0/0)
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    // Headless there are no screen modes: every index names nothing.
    ASSERT_EQ(test::lineAfter(run.log, "modes "), "0") << run.log;
    for (const char* message : {"Error: setScreenMode, no screen mode 0 (the device has 0)\n",
                                "Error: setScreenMode, no screen mode -1 (the device has 0)\n",
                                "Error: setScreenMode, no screen mode nan (the device has 0)\n"})
        EXPECT_NE(run.log.find(message), std::string::npos) << message << run.log;
    const std::string settings = test::readFile(game.profileDir() + "game.xml");
    EXPECT_NE(settings.find("<width>800</width>"), std::string::npos) << settings;
    EXPECT_NE(settings.find("<height>600</height>"), std::string::npos) << settings;
}

TEST(EngineHostileArguments, ShadowQualityCountsMeaninglessValuesAsZeroAndFitsTheDevice) {
    TestGame game;
    // A shadow-casting spot light over a box: a quality of 1000 asks for a 512000-texel map.
    game.addFile("scene.i3d", R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="shadows" version="1.5">
  <Materials><Material name="grey" diffuseColor="0.8 0.8 0.8 1"/></Materials>
  <Shapes>)" + test::i3dBoxMesh("boxMesh", "grey", 1.0f) +
                                  R"(</Shapes>
  <Scene>
    <Shape name="box" ref="boxMesh" castsShadows="true" receiveShadows="true"/>
    <Light name="spot" type="spot" translation="0 6 0" rotation="-90 0 0" coneAngle="60" range="30"
           castShadowMap="true" depthMapResolution="512"/>
  </Scene>
</i3D>
)");
    const EngineRun run = runScript(game, R"(
function init()
    local scene = loadI3DFile("scene.i3d")
    link(getRootNode(), scene)
    local camera = createCamera("camera", 60, 0.1, 100)
    link(getRootNode(), camera)
    setTranslation(camera, 0, 3, 8)
    setCamera(camera)
    local seen = {}
    for _, q in ipairs({0/0, -1, math.huge, -math.huge, 0.5}) do
        setShadowQuality(q)
        seen[#seen + 1] = getShadowQuality()
    end
    print("qualities ", table.concat(seen, " "))
    setShadowQuality(1000)
    print("large ", getShadowQuality())
end
frames = 0
function update(dt)
    frames = frames + 1
    if frames == 2 then requestExit() end
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "qualities "), "0 0 0 0 0.5") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "large "), "1000") << run.log;
    EXPECT_NE(run.log.find("Error: setShadowQuality, the quality must be a finite number of 0 or more, not nan; "
                           "shadows are off\n"),
              std::string::npos)
        << run.log;
    // A map larger than the device allows failed to be made every frame with a GL error.
    EXPECT_EQ(run.log.find("Error: OpenGL"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("RenderDevice"), std::string::npos) << run.log;
}

TEST(EngineHostileArguments, MousePositionsThatAreNoNumbersAreRefused) {
    TestGame game;
    const EngineRun run = runScript(game, R"(
function init()
    wrapMousePosition(0/0, 0.5)
    wrapMousePosition(0.5, -math.huge)
    wrapMousePosition(1e30, -1e30)  -- clamped to the window by the device: no message
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    const std::string refusal = "Error: wrapMousePosition, the position must be finite fractions of the window, not ";
    for (const char* position : {"nan, 0.5", "0.5, -inf"})
        EXPECT_NE(run.log.find(refusal + position + "\n"), std::string::npos) << position << run.log;
    EXPECT_EQ(test::countOf(run.log, "Error: wrapMousePosition"), 2) << run.log;
}

// Copies and folders that cannot be made say so in the log; what works, or is there already, stays
// silent. The paths go straight to the operating system, relative to the working folder.
TEST(EngineHostileArguments, FileFunctionsThatFailSayWhy) {
    TestGame game;
    game.addFile("files/source.txt", "contents");
    game.addFile("files/existing.txt", "old");
    const EngineRun run = runScript(game, R"(
function init()
    copyFile("files/source.txt", "files/copy.txt", false)
    copyFile("files/source.txt", "files/existing.txt", false)
    copyFile("files/missing.txt", "files/other.txt", true)
    copyFile("files/source.txt", "files/none/copy.txt", true)
    copyFile("files", "files/folder.txt", true)
    createFolder("files/new")
    createFolder("files/new")
    createFolder("files/none/deeper")
    createFolder("files/source.txt")
    createFolder("")
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(test::readFile(game.gameDir() + "/files/copy.txt"), "contents");
    EXPECT_EQ(test::readFile(game.gameDir() + "/files/existing.txt"), "old");
    EXPECT_TRUE(std::filesystem::is_directory(game.gameDir() + "/files/new"));
    // Failed copies used to leave no trace at all, as did folders that could not be made.
    const char* const messages[] = {
        "Error: copyFile, can't copy 'files/missing.txt' to 'files/other.txt'\n",
        "Error: copyFile, can't copy 'files/source.txt' to 'files/none/copy.txt'\n",
        "Error: copyFile, can't copy 'files' to 'files/folder.txt'\n",
        "Error: createFolder, can't create 'files/none/deeper': No such file or directory\n",
        "Error: createFolder, can't create 'files/source.txt': File exists\n",
        "Error: createFolder, can't create '': No such file or directory\n",
    };
    for (const char* message : messages) EXPECT_NE(run.log.find(message), std::string::npos) << message << run.log;
    EXPECT_EQ(test::countOf(run.log, "Error: copyFile"), 3) << run.log;
    EXPECT_EQ(test::countOf(run.log, "Error: createFolder"), 3) << run.log;
}

// Each case's callbacks would nest one inside the other without end: a long chain of delete
// listeners, each deleting the next entity, or a load callback that loads its own scene again. The
// native stack ran out (a crash) before Lua's did; now a run nested too deep is refused with one
// logged error, the rest of the game goes on, and what was not reached is left as it was.
TEST(EngineHostileArguments, CallbacksThatCallBackWithoutEndStopAtTheNestingLimit) {
    struct Case {
        const char* name;
        const char* script;
        const char* refused;  // the callback that was not called
        const char* last;     // the name of the last node, which nothing reached; null: no such node
    };
    const Case cases[] = {
        {"DeleteListenerChain", R"(
function setUp()
    local count = 20000
    nodes = {}
    for i = 1, count do nodes[i] = createTransformGroup("n" .. i) end
    for i = 1, count - 1 do
        local nextNode = nodes[i + 1]
        _G["onDelete" .. i] = function() runs = runs + 1 delete(nextNode) end
        addDeleteListener(nodes[i], "onDelete" .. i)
    end
    delete(nodes[1])
    print("check last ", getName(nodes[count]))
end
)",
         "onDelete200", "n20000"},
        {"SceneLoadingItselfFromItsLoadCallback", R"(
function again(id) runs = runs + 1 loadI3DFile("again.i3d") end
function setUp()
    loadI3DFile("again.i3d")
end
)",
         "again", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestGame game;
        game.addFile("again.i3d", R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="again" version="1.5">
  <Scene><TransformGroup name="node"/></Scene>
  <UserAttributes>
    <UserAttribute name="node"><Attribute name="onCreate" type="scriptCallback" value="again"/></UserAttribute>
  </UserAttributes>
</i3D>
)");
        const EngineRun run = runScript(game, std::string(c.script) + R"(
runs = 0
function init()
    setUp()
    print("check runs ", runs)
end
frames = 0
function update(dt)
    frames = frames + 1
    if frames == 3 then
        print("frames ", frames)
        requestExit()
    end
end
)");
        const std::string tail = run.log.substr(run.log.size() > 3000 ? run.log.size() - 3000 : 0);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText << tail;
        EXPECT_EQ(test::lineAfter(run.log, "frames "), "3");
        // init runs one level deep; each callback one more, up to the 200th level.
        EXPECT_EQ(test::lineAfter(run.log, "check runs "), "199");
        if (c.last) {
            EXPECT_EQ(test::lineAfter(run.log, "check last "), c.last);
        }
        EXPECT_EQ(test::countOf(run.log, "not called: scripts nested 200 deep\n"), 1);
        EXPECT_NE(run.log.find(std::string("Error running lua function: ") + c.refused + "\nnot called"),
                  std::string::npos)
            << tail;
    }
}

} // namespace
} // namespace talven
