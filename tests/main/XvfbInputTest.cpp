// The real engine on an X server: keys typed and a click made with xdotool reach the game's script
// as classic key numbers, characters, modifier bits and window fractions.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;
using test::XServer;
using test::haveProgram;
using test::runCommand;

TEST(XvfbInput, TypedKeysAndClicksReachTheScript) {
    if (!haveProgram("Xvfb") || !haveProgram("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    XServer server;
    if (server.display().empty()) GTEST_SKIP() << "Xvfb did not start";

    TestGame game;
    game.writeGameXml(R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic>
    <display><width>320</width><height>240</height><bpp>32</bpp><fullscreen>false</fullscreen><vsync>false</vsync></display>
  </graphic>
  <input><keyboard enable="true"/><mouse enable="true"/></input>
  <logging><file enable="true" filename="log.txt"/></logging>
  <development><controls>true</controls></development>
</game>
)");
    game.addFile("main.lua", R"(
function keyEvent(unicode, key, modifiers, pressed)
    print("key " .. unicode .. " " .. key .. " " .. modifiers .. " " .. tostring(pressed))
    if key == 13 and not pressed then requestExit() end
end
function mouseEvent(x, y, down, up, button)
    if button ~= 0 then
        print("mouse " .. x .. " " .. y .. " " .. tostring(down) .. " " .. tostring(up) .. " " .. button)
    end
end
)");

    // Each step gives up on its own, so a window that never shows cannot hang the test.
    const std::string xdotool = "DISPLAY=" + server.display() + " timeout 20 xdotool ";
    std::string typingLog;
    std::thread typist([&] {
        const std::string window = runCommand(xdotool + "search --sync --onlyvisible --name TALVEN | head -n 1");
        if (window.empty()) {
            typingLog = "window not found";
            return;
        }
        const std::string id = window.substr(0, window.find('\n'));
        // No window manager runs: focus the window directly and keep the pointer inside it.
        for (const std::string& step : {"windowfocus --sync " + id, "mousemove --sync --window " + id + " 80 60",
                                        std::string("click 1"), std::string("type --delay 40 aB"),
                                        std::string("key --delay 40 F2 Return")}) {
            typingLog += step + ": " + runCommand(xdotool + step + " 2>&1; echo $?");
        }
    });

    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["SDL_VIDEODRIVER"] = "x11";
    options.env["DISPLAY"] = server.display();
    options.env["TALVEN_MAX_FRAMES"] = "3000";  // about 50 s at the frame limit: a backstop only
    options.timeoutMs = 90000;
    const EngineRun run = game.run(options);
    typist.join();

    ASSERT_FALSE(run.timedOut) << run.log;
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    const char* expected[] = {
        "mouse 0.25 0.75 true false 1\n", "mouse 0.25 0.75 false true 1\n",
        "key 97 97 0 true\n", "key 0 97 0 false\n",
        // Shift comes first as a key of its own, then the letter with its shifted character; xdotool
        // may let go of shift before the letter.
        "key 0 304 1 true\n", "key 66 98 1 true\n", "key 0 98 ",
        "key 0 283 0 true\n", "key 0 283 0 false\n",
        "key 13 13 0 true\n", "key 0 13 0 false\n",
        "Main loop ended after ",
    };
    size_t at = 0;
    for (const char* line : expected) {
        at = test::findAfter(run.log, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nxdotool:\n"
                                         << typingLog << "\nlog:\n" << run.log;
    }
    // The script ended the game, not the frame backstop.
    EXPECT_EQ(run.log.find("Main loop ended after 3000 frames"), std::string::npos) << run.log;
}

} // namespace
} // namespace talven
