// The engine ends cleanly while scripts still hold what they made: the shutdown destroys it in order,
// without calling back into scripts. A sanitizer build turns every leak here into a failing exit
// code (LeakSanitizer exits with 23), so the same test guards both the order and the leaks.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

EngineRun runScript(TestGame& game, const std::string& script) {
    game.addFile("settings.xml", "<settings><volume>3</volume></settings>");
    test::Image8 picture{4, 4, 3, std::vector<uint8_t>(4 * 4 * 3, 200)};
    EXPECT_TRUE(test::writePng(game.gameDir() + "/picture.png", picture));
    return game.runMainScript(script, 100, {{"TALVEN_FIXED_FRAME_MS", "10"}});
}

TEST(EngineShutdown, DestroysWhatScriptsStillHoldWithoutCallingThem) {
    TestGame game;
    const EngineRun run = runScript(game, R"(
function gone(id) print("listener called at shutdown") end
function init()
    -- Unlinked nodes, one with a subtree and a listener that must not run once scripts are gone.
    lonely = createTransformGroup("lonely")
    child = createTransformGroup("child")
    link(lonely, child)
    addDeleteListener(child, "gone")
    -- A new root: the previous one is no longer the renderer's but still the engine's to destroy.
    oldRoot = getRootNode()
    newRoot = createTransformGroup("newRoot")
    link(newRoot, createTransformGroup("underNewRoot"))
    setRootNode(newRoot)
    overlay = createOverlay("overlay", "picture.png")
    xml = loadXMLFile("settings", "settings.xml")
    audio = createAudioSource("audio", "missing.wav", 10, 1, 1, 0)
    print("made " .. tostring(lonely ~= nil) .. " " .. tostring(overlay ~= nil) .. " " .. tostring(xml ~= nil) .. " " ..
          tostring(audio ~= nil))
end
frames = 0
function update(dt)
    frames = frames + 1
    if frames == 3 then requestExit() end
end
)");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "made "), "true true true true") << run.log;
    EXPECT_EQ(run.log.find("listener called at shutdown"), std::string::npos) << run.log;
    EXPECT_EQ(run.stderrText.find("Sanitizer"), std::string::npos) << run.stderrText;
}

} // namespace
} // namespace talven
