// Overlay text and the console as the real executable draws them, compared with reference images.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

// Text is drawn by llvmpipe on every machine, so the tolerance only absorbs rounding in blending.
const test::Tolerance kTextTolerance{16, 0.002};

EngineRun runScript(TestGame& game, const std::string& script) {
    return game.runMainScript(script, 60);
}

TEST(EngineText, ScriptTextInColoursAndBoldMatchesReference) {
    TestGame game;
    const EngineRun run = runScript(game, R"(
frames = 0
function draw()
    setTextColor(1, 0.85, 0.2, 1)
    renderText(0.05, 0.85, 0.06, "TALVEN text 0123")
    setTextBold(true)
    setTextColor(0.3, 0.8, 1, 1)
    renderText(0.05, 0.65, 0.06, "Bold line")
    setTextBold(false)
    setTextColor(1, 1, 1, 0.5)
    renderText(0.05, 0.45, 0.04, "Half transparent\nsecond line")
end
function update(dt)
    frames = frames + 1
    if frames == 3 then saveScreenshot("text.png") end
    if frames == 4 then requestExit() end
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(run.log.find("Warning: Font loading failed"), std::string::npos) << run.log;
    const test::CompareResult result =
        test::compareWithReference(game.gameDir() + "/text.png", "engine_text.png", kTextTolerance);
    EXPECT_TRUE(result.matches) << result.message;
}

TEST(EngineText, MissingFontImageFallsBackToBuiltInFont) {
    TestGame game;
    std::remove((game.gameDir() + "/shared/font/sansSerif.png").c_str());
    const EngineRun run = runScript(game, R"(
frames = 0
function draw() renderText(0.05, 0.5, 0.1, "Built-in font") end
function update(dt)
    frames = frames + 1
    if frames == 2 then saveScreenshot("fallback.png") end
    if frames == 3 then requestExit() end
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_NE(run.log.find("Warning: Font loading failed. Using embedded font.\n"), std::string::npos) << run.log;
    const test::CompareResult result =
        test::compareWithReference(game.gameDir() + "/fallback.png", "engine_text_fallback.png", kTextTolerance);
    EXPECT_TRUE(result.matches) << result.message;
}

TEST(EngineText, ConsoleOpenedWithBackquoteShowsItsPrompt) {
    if (!test::haveProgram("Xvfb") || !test::haveProgram("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    test::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    TestGame game;
    game.writeGameXml(R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic><display><width>640</width><height>480</height><fullscreen>false</fullscreen></display></graphic>
  <input><keyboard enable="true"/></input>
  <logging><file enable="true" filename="log.txt"/></logging>
  <development><controls>true</controls></development>
</game>
)");
    // Once "z" arrives the console has its input; one second later it has slid in completely.
    game.addFile("main.lua", R"(
countdown = -1
function keyEvent(unicode, key, modifiers, pressed)
    if key == 122 and pressed then countdown = 60 end
end
function update(dt)
    if countdown > 0 then countdown = countdown - 1 end
    if countdown == 0 then saveScreenshot("console.png") countdown = -2 elseif countdown == -2 then requestExit() end
end
)");
    const std::string xdotool = "DISPLAY=" + server.display() + " timeout 20 xdotool ";
    std::thread typist([&] {
        const std::string window = test::runCommand(xdotool + "search --sync --onlyvisible --name TALVEN | head -n 1");
        if (window.empty()) return;
        const std::string id = window.substr(0, window.find('\n'));
        // "cls" empties the output, whose start-up lines hold timings that differ from run to run.
        for (const std::string& step : {"windowfocus --sync " + id, std::string("key --delay 60 grave"),
                                        std::string("type --delay 60 cls"), std::string("key --delay 60 Return"),
                                        std::string("type --delay 60 xyz")})
            test::runCommand(xdotool + step + " >/dev/null 2>&1");
    });
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["SDL_VIDEODRIVER"] = "x11";
    options.env["DISPLAY"] = server.display();
    options.env["TALVEN_MAX_FRAMES"] = "3000";
    options.timeoutMs = 90000;
    const EngineRun run = game.run(options);
    typist.join();
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    // The blinking cursor may or may not be on in the captured frame: a few pixels of slack for it.
    const test::CompareResult result = test::compareWithReference(game.gameDir() + "/console.png",
                                                                  "engine_console.png", {16, 0.004});
    EXPECT_TRUE(result.matches) << result.message << "\n" << run.log;
}

} // namespace
} // namespace talven
