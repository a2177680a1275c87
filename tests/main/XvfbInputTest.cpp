// The real engine on an X server: keys typed and a click made with xdotool reach the game's script
// as classic key numbers, characters, modifier bits and window fractions; the frame-rate display,
// the backquote without development controls and the window's close button.
#include "main/XWindowClose.h"
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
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

// A game of 640 x 480 with the keyboard on, run on its own X server while a second thread drives
// its window with xdotool. Each xdotool step gives up on its own, so a window that never shows
// cannot hang the test.
class XvfbGame {
public:
    explicit XvfbGame(bool developmentControls) {
        game_.writeGameXml(std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic><display><width>640</width><height>480</height><fullscreen>false</fullscreen></display></graphic>
  <input><keyboard enable="true"/></input>
  <logging><file enable="true" filename="log.txt"/></logging>
  <development><controls>)") + (developmentControls ? "true" : "false") + R"(</controls></development>
</game>
)");
    }
    TestGame& game() { return game_; }
    const std::string& display() const { return server_.display(); }
    bool ready() const { return !server_.display().empty(); }

    // Runs an xdotool command; "%w" stands for the window.
    std::string xdotool(std::string step) {
        for (size_t at = step.find("%w"); at != std::string::npos; at = step.find("%w")) step.replace(at, 2, window_);
        const std::string output = runCommand("DISPLAY=" + display() + " timeout 20 xdotool " + step + " 2>&1");
        driveLog_ += step + ": " + output;
        return output;
    }
    // Waits until a file shows up in the game folder; false after timeoutMs.
    bool waitForFile(const std::string& name, int timeoutMs = 30000) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!test::fileExists(game_.gameDir() + "/" + name)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    unsigned long window() const { return std::stoul(window_); }
    const std::string& driveLog() const { return driveLog_; }

    // Runs the script; drive() gets the window focused once it shows.
    EngineRun run(const std::string& script, const std::function<void()>& drive) {
        game_.addFile("main.lua", script);
        std::thread driver([&] {
            const std::string found = xdotool("search --sync --onlyvisible --name TALVEN");
            window_ = found.substr(0, found.find('\n'));
            if (window_.empty() || window_.find_first_not_of("0123456789") != std::string::npos) {
                driveLog_ += "window not found\n";
                window_.clear();
                return;
            }
            // No window manager runs: focus the window directly.
            xdotool("windowfocus --sync %w");
            drive();
        });
        TestGame::Options options;
        options.args = {"-script", "main.lua"};
        options.env["SDL_VIDEODRIVER"] = "x11";
        options.env["DISPLAY"] = display();
        options.env["TALVEN_MAX_FRAMES"] = "3000";  // about 50 s at the frame limit: a backstop only
        options.timeoutMs = 90000;
        EngineRun result = game_.run(options);
        driver.join();
        return result;
    }

private:
    XServer server_;
    TestGame game_;
    std::string window_;
    std::string driveLog_;
};

struct TextPixels {
    int white = 0, red = 0;
};

// The frame-rate text's corner: from 0.9 of the width to the right edge, the top twelfth. The thin
// glyphs cover few pixels fully, so pixels count by their hue: grey for white text over black, ten
// parts red to one part green and blue for the red text.
TextPixels fpsCorner(const test::Image8& image) {
    TextPixels count;
    for (int y = 0; y < image.height / 12; ++y)
        for (int x = image.width * 9 / 10 - 8; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
            if (p[0] < 64) continue;
            if (p[1] * 10 >= p[0] * 9 && p[2] * 10 >= p[0] * 9) ++count.white;
            else if (p[1] * 100 <= p[0] * 15 && p[2] * 100 <= p[0] * 15) ++count.red;
        }
    return count;
}

// F2 shows the smoothed frame rate in white; frames made slow by the script turn it red once the
// smoothed rate is below 30.
TEST(XvfbInput, FpsTextIsWhiteAndTurnsRedBelowThirtyFramesPerSecond) {
    if (!haveProgram("Xvfb") || !haveProgram("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    XvfbGame xvfb(true);
    if (!xvfb.ready()) GTEST_SKIP() << "Xvfb did not start";
    const EngineRun run = xvfb.run(R"(
frames = 0
state = "waiting"
function keyEvent(unicode, key, modifiers, pressed)
    if key == 283 and pressed and state == "waiting" then state, frames = "fast", 0 end
end
function update(dt)
    frames = frames + 1
    if state == "waiting" and frames == 2 then saveScreenshot("before.png") end
    if state == "fast" and frames == 40 then
        saveScreenshot("fast.png")
        state, frames = "slow", 0
    elseif state == "slow" then
        os.execute("sleep 0.07")  -- about 12 frames per second
        if frames == 25 then saveScreenshot("slow.png") end
        if frames == 26 then requestExit() end
    end
end
)",
                                   [&] {
                                       xvfb.waitForFile("before.png");
                                       xvfb.xdotool("key F2");
                                   });
    ASSERT_FALSE(run.timedOut) << run.log;
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << xvfb.driveLog() << run.log;
    const test::Image8 before = test::loadPng(xvfb.game().gameDir() + "/before.png");
    const test::Image8 fast = test::loadPng(xvfb.game().gameDir() + "/fast.png");
    const test::Image8 slow = test::loadPng(xvfb.game().gameDir() + "/slow.png");
    ASSERT_TRUE(before.valid() && fast.valid() && slow.valid()) << xvfb.driveLog() << run.log;
    const TextPixels none = fpsCorner(before), white = fpsCorner(fast), red = fpsCorner(slow);
    EXPECT_EQ(none.white + none.red, 0) << "no frame rate before F2";
    EXPECT_GT(white.white, 20);
    EXPECT_EQ(white.red, 0);
    EXPECT_GT(red.red, 20);
    EXPECT_EQ(red.white, 0);
}

// Without development controls the backquote is an ordinary key: the script hears it and the
// console stays closed.
TEST(XvfbInput, BackquoteReachesTheScriptAndOpensNoConsoleWithoutDevelopmentControls) {
    if (!haveProgram("Xvfb") || !haveProgram("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    XvfbGame xvfb(false);
    if (!xvfb.ready()) GTEST_SKIP() << "Xvfb did not start";
    const EngineRun run = xvfb.run(R"(
countdown = -1
function keyEvent(unicode, key, modifiers, pressed)
    print("key " .. unicode .. " " .. key .. " " .. tostring(pressed))
    -- The console would have slid in completely one second after the backquote.
    if key == 120 and not pressed then countdown = 60 end
end
function update(dt)
    if countdown > 0 then countdown = countdown - 1 end
    if countdown == 0 then saveScreenshot("after.png") countdown = -2 elseif countdown == -2 then requestExit() end
end
)",
                                   [&] { xvfb.xdotool("key --delay 60 grave F2 x"); });
    ASSERT_FALSE(run.timedOut) << run.log;
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << xvfb.driveLog() << run.log;
    size_t at = 0;
    for (const char* line : {"key 96 96 true\n", "key 0 96 false\n", "key 0 283 true\n", "key 120 120 true\n"}) {
        at = test::findAfter(run.log, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << xvfb.driveLog() << run.log;
    }
    // Neither the console nor the frame rate: the frame is the clear colour alone.
    const test::Image8 after = test::loadPng(xvfb.game().gameDir() + "/after.png");
    ASSERT_TRUE(after.valid());
    size_t differing = 0;
    for (size_t i = 0; i < after.pixels.size(); ++i) differing += after.pixels[i] != after.pixels[i % 3];
    EXPECT_EQ(differing, 0u);
}

// The close button asks; the game decides. After the request the game goes on and still ends
// through its own script.
TEST(XvfbInput, WindowCloseButtonDoesNotEndTheGame) {
    if (!haveProgram("Xvfb") || !haveProgram("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    if (!test::canRequestWindowClose()) GTEST_SKIP() << "built without the X11 client library";
    XvfbGame xvfb(true);
    if (!xvfb.ready()) GTEST_SKIP() << "Xvfb did not start";
    bool closeSent = false;
    const EngineRun run = xvfb.run(R"(
frames = 0
function update(dt)
    frames = frames + 1
    if frames == 2 then saveScreenshot("started.png") end
end
function keyEvent(unicode, key, modifiers, pressed)
    if key == 13 and not pressed then
        print("return after ", frames, " frames")
        requestExit()
    end
end
)",
                                   [&] {
                                       xvfb.waitForFile("started.png");
                                       closeSent = test::requestWindowClose(xvfb.display(), xvfb.window());
                                       // Half a second of frames for the request to arrive and be passed over.
                                       std::this_thread::sleep_for(std::chrono::milliseconds(500));
                                       xvfb.xdotool("key Return");
                                   });
    ASSERT_TRUE(closeSent) << xvfb.driveLog();
    ASSERT_FALSE(run.timedOut) << run.log;
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << xvfb.driveLog() << run.log;
    EXPECT_NE(run.log.find("return after "), std::string::npos) << xvfb.driveLog() << run.log;
    EXPECT_EQ(run.log.find("Main loop ended after 3000 frames"), std::string::npos) << run.log;
}

} // namespace
} // namespace talven
