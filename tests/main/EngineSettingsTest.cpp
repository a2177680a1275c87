// The player's settings through the real executable: what the settings functions write into the
// profile's game.xml (saved at once, and nothing else changed), what the next start reads back, and
// the window start-up makes of missing, zero and odd display values.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

EngineRun runScript(TestGame& game, const std::string& script, std::map<std::string, std::string> env = {}) {
    return game.runMainScript(script, 50, std::move(env));
}

// Written the way the engine's XML writer lays a document out, so that a saved file differs from
// this text exactly in the values that were changed.
constexpr const char* kSettings = R"(<?xml version="1.0" encoding="utf-8"?>
<game>
    <graphic>
        <display>
            <width>320</width>
            <height>240</height>
            <bpp>32</bpp>
            <fullscreen>false</fullscreen>
            <vsync>false</vsync>
            <gamma>1.000000</gamma>
            <filter>
                <msaa>0</msaa>
                <trilinear>true</trilinear>
                <anisotropy>0</anisotropy>
            </filter>
        </display>
        <scalability>
            <gpuPerformaceClass>auto</gpuPerformaceClass>
        </scalability>
    </graphic>
    <input>
        <joystick enable="false"/>
    </input>
    <logging>
        <file enable="true" filename="log.txt"/>
    </logging>
</game>
)";

struct SettingCase {
    const char* set;       // the script statement
    const char* before;    // the element's text in the file before it
    const char* after;     // and after it
    const char* get;       // the getter, called at the next start
    const char* readBack;  // what it returns, as print writes it
};

const SettingCase kSettingCases[] = {
    {"setFullscreen(true)", "<fullscreen>false</fullscreen>", "<fullscreen>true</fullscreen>", "getFullscreen()", "true"},
    {"setVsync(true)", "<vsync>false</vsync>", "<vsync>true</vsync>", "getVsync()", "true"},
    // Six decimals and a point, also while the script has switched to a locale with a decimal comma.
    {"setGamma(2.2)", "<gamma>1.000000</gamma>", "<gamma>2.200000</gamma>", "getGamma()", "2.2"},
    {"setFilterTrilinear(false)", "<trilinear>true</trilinear>", "<trilinear>false</trilinear>",
     "getFilterTrilinear()", "false"},
    {"setFilterAnisotropy(8)", "<anisotropy>0</anisotropy>", "<anisotropy>8</anisotropy>", "getFilterAnisotropy()", "8"},
    {"setMSAA(4)", "<msaa>0</msaa>", "<msaa>4</msaa>", "getMSAA()", "4"},
    {"setGPUPerformanceClass(\"very high\")", "<gpuPerformaceClass>auto</gpuPerformaceClass>",
     "<gpuPerformaceClass>very high</gpuPerformaceClass>", "getGPUPerformanceClass()", "very high"},
    {"setJoystickEnabled(true)", "<joystick enable=\"false\"/>", "<joystick enable=\"true\"/>", "getJoystickEnabled()",
     "true"},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(EngineSettings, EachSetterSavesItsKeyAtOnceAndTheNextStartReadsItBack) {
    TestGame game;
    game.writeGameXml(kSettings);

    // A copy of the profile's file after every call shows what that call saved.
    std::string first = R"(
function init()
    print("locale ", os.setlocale("de_DE.UTF-8", "numeric") or os.setlocale("de_DE.utf8", "numeric") or "C")
    local profile = getUserProfileAppPath() .. "game.xml"
)";
    for (size_t i = 0; i < std::size(kSettingCases); ++i)
        first += "    " + std::string(kSettingCases[i].set) + " copyFile(profile, \"after" + std::to_string(i) +
                 ".xml\", true)\n";
    first += R"(    os.setlocale("C", "numeric")  -- print's numbers follow the locale, as C's "%g" does
    print("coefficient ", getViewDistanceCoeff())
    requestExit()
end
)";
    const EngineRun run1 = runScript(game, first);
    ASSERT_EQ(run1.exitCode, 0) << run1.stderrText << run1.log;
    std::string expected = kSettings;
    for (size_t i = 0; i < std::size(kSettingCases); ++i) {
        const SettingCase& c = kSettingCases[i];
        SCOPED_TRACE(c.set);
        ASSERT_NE(expected.find(c.before), std::string::npos) << "the case list is out of step with the file";
        expected = replaced(expected, c.before, c.after);
        EXPECT_EQ(test::readFile(game.gameDir() + "/after" + std::to_string(i) + ".xml"), expected);
    }
    // The class in force is the detected one until the next start.
    const std::string detected = test::lineAfter(run1.log, "  View Distance Coeff: ");
    EXPECT_EQ(test::lineAfter(run1.log, "coefficient "), detected) << run1.log;

    std::string second = "function init()\n";
    for (size_t i = 0; i < std::size(kSettingCases); ++i)
        second += "    print(\"got " + std::to_string(i) + " \", " + kSettingCases[i].get + ")\n";
    second += "    print(\"coefficient \", getViewDistanceCoeff())\n    requestExit()\nend\n";
    const EngineRun run2 = runScript(game, second);
    ASSERT_EQ(run2.exitCode, 0) << run2.stderrText << run2.log;
    for (size_t i = 0; i < std::size(kSettingCases); ++i)
        EXPECT_EQ(test::lineAfter(run2.log, "got " + std::to_string(i) + " "), kSettingCases[i].readBack)
            << kSettingCases[i].get << "\n" << run2.log;
    // Start-up used them: the window's settings and the forced GPU class.
    EXPECT_EQ(test::lineAfter(run2.log, "Display: "),
              "320 x 240, 32 bits, fullscreen true, vsync true, multisampling true (count 4), gamma 2.2")
        << run2.log;
    EXPECT_EQ(test::lineAfter(run2.log, "GPU profile: "), "Very High") << run2.log;
    EXPECT_EQ(test::lineAfter(run2.log, "coefficient "), "2") << run2.log;
}

// An older or hand-made file that lacks a key gets it: the setting is saved, not lost.
TEST(EngineSettings, SettersAddTheKeysAFileLacks) {
    constexpr const char* kBare = R"(<?xml version="1.0" encoding="utf-8"?>
<game>
    <graphic>
        <display>
            <width>320</width>
            <height>240</height>
        </display>
    </graphic>
    <logging>
        <file enable="true" filename="log.txt"/>
    </logging>
</game>
)";
    TestGame game;
    game.writeGameXml(kBare);
    std::string script = "function init()\n";
    for (const SettingCase& c : kSettingCases) script += "    " + std::string(c.set) + "\n";
    script += "    requestExit()\nend\n";
    const EngineRun run1 = runScript(game, script);
    ASSERT_EQ(run1.exitCode, 0) << run1.stderrText << run1.log;
    const std::string saved = test::readFile(game.profileDir() + "game.xml");
    for (const SettingCase& c : kSettingCases) EXPECT_NE(saved.find(c.after), std::string::npos) << c.set << "\n" << saved;

    std::string second = "function init()\n";
    for (size_t i = 0; i < std::size(kSettingCases); ++i)
        second += "    print(\"got " + std::to_string(i) + " \", " + kSettingCases[i].get + ")\n";
    second += "    requestExit()\nend\n";
    const EngineRun run2 = runScript(game, second);
    ASSERT_EQ(run2.exitCode, 0) << run2.stderrText << run2.log;
    for (size_t i = 0; i < std::size(kSettingCases); ++i)
        EXPECT_EQ(test::lineAfter(run2.log, "got " + std::to_string(i) + " "), kSettingCases[i].readBack)
            << kSettingCases[i].get << "\n" << run2.log;
}

// A game's own settings file, made on the first start in a fresh profile and read at the next.
TEST(EngineSettings, AScriptsNewFileReachesTheDiskAndTheNextStart) {
    TestGame game;
    const EngineRun run1 = runScript(game, R"(
function init()
    local best = loadXMLFile("best", "saves/best.xml")
    setXMLFloat(best, "race.best.lap#time", 61.25)
    setXMLInt(best, "race.best.laps", 3)
    setXMLBool(best, "race.options.mirrors", true)
    setXMLString(best, "race.track(0).name", "Dunes")
    setXMLString(best, "race.track(1).name", "Coast")
    saveXMLFile(best)
    requestExit()
end
)");
    ASSERT_EQ(run1.exitCode, 0) << run1.stderrText << run1.log;
    const std::string path = game.profileDir() + "saves/best.xml";
    EXPECT_NE(run1.log.find("XML file saves/best.xml does not exist yet: saving creates " + path + "\n"),
              std::string::npos)
        << run1.log;
    EXPECT_EQ(run1.log.find("Error"), std::string::npos) << run1.log;
    ASSERT_TRUE(test::fileExists(path)) << run1.log;

    const EngineRun run2 = runScript(game, R"(
function init()
    local best = loadXMLFile("best", "saves/best.xml")
    print("read " .. getXMLFloat(best, "race.best.lap#time") .. " " .. getXMLInt(best, "race.best.laps") .. " " ..
          tostring(getXMLBool(best, "race.options.mirrors")) .. " " .. getXMLString(best, "race.track(1).name"))
    requestExit()
end
)");
    ASSERT_EQ(run2.exitCode, 0) << run2.stderrText << run2.log;
    EXPECT_EQ(test::lineAfter(run2.log, "read "), "61.25 3 true Coast") << run2.log;
    EXPECT_EQ(run2.log.find("does not exist yet"), std::string::npos) << run2.log;
}

// Under X the device lists the screen's modes: the chosen one is saved as width and height and the
// next start opens a window of that size.
// Saves the first frame as shot.png and ends the game.
constexpr const char* kScreenshotThenExit = R"(
frames = 0
function update(dt)
    frames = frames + 1
    if frames == 1 then saveScreenshot("shot.png") end
    if frames == 2 then requestExit() end
end
)";

TEST(EngineSettings, ScreenModeIsSavedAsWidthAndHeightAndSizesTheNextWindow) {
    if (!test::haveProgram("Xvfb")) GTEST_SKIP() << "Xvfb missing";
    test::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    TestGame game;
    game.writeGameXml(kSettings);
    const EngineRun run1 = runScript(game, R"(
function init()
    local count = getNumOfScreenModes()
    local width, height = getScreenModeInfo(count - 1)
    print("modes ", count, " last ", width, "x", height)
    setScreenMode(count - 1)
    print("current ", getScreenMode())
    requestExit()
end
)",
                                     {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", server.display()}});
    ASSERT_EQ(run1.exitCode, 0) << run1.stderrText << run1.log;
    const std::vector<std::string> words = test::wordsAfter(run1.log, "modes ");
    ASSERT_EQ(words.size(), 3u) << run1.log;
    ASSERT_GE(std::stoi(words[0]), 1) << run1.log;
    const std::string size = words[2];
    const std::string width = size.substr(0, size.find('x')), height = size.substr(size.find('x') + 1);
    EXPECT_EQ(test::readFile(game.profileDir() + "game.xml"),
              replaced(replaced(kSettings, "<width>320</width>", "<width>" + width + "</width>"),
                       "<height>240</height>", "<height>" + height + "</height>"));

    const EngineRun run2 = runScript(game, kScreenshotThenExit);
    ASSERT_EQ(run2.exitCode, 0) << run2.stderrText << run2.log;
    EXPECT_EQ(test::lineAfter(run2.log, "Display: ").rfind(width + " x " + height + ", ", 0), 0u) << run2.log;
    const test::Image8 shot = test::loadPng(game.gameDir() + "/shot.png");
    EXPECT_EQ(std::to_string(shot.width) + "x" + std::to_string(shot.height), size);
}

struct DisplayCase {
    const char* name;
    const char* display;   // the children of game.graphic.display
    const char* expected;  // the settings start-up logs
    int width, height;     // the window it opened
};

const DisplayCase kDisplayCases[] = {
    {"all missing", "",
     "800 x 600, 32 bits, fullscreen false, vsync false, multisampling false (count 2), gamma 0", 800, 600},
    {"zeros, msaa 1", "<width>0</width><height>0</height><bpp>0</bpp><filter><msaa>1</msaa></filter>",
     "800 x 600, 32 bits, fullscreen false, vsync false, multisampling false (count 1), gamma 0", 800, 600},
    {"values, msaa 4",
     "<width>0</width><height>360</height><bpp>16</bpp><vsync>TRUE</vsync><gamma>1.8</gamma>"
     "<filter><msaa>4</msaa></filter>",
     "800 x 360, 16 bits, fullscreen false, vsync true, multisampling true (count 4), gamma 1.8", 800, 360},
    // Numbers are read as far as they go: "wide" is 0, "480px" 480; gamma takes leading blanks.
    {"text around numbers",
     "<width>wide</width><height>480px</height><gamma>  2.5x</gamma><filter><msaa>2</msaa></filter>",
     "800 x 480, 32 bits, fullscreen false, vsync false, multisampling true (count 2), gamma 2.5", 800, 480},
};

TEST(EngineSettings, DisplayDefaultsForMissingZeroAndOddValues) {
    for (const DisplayCase& c : kDisplayCases) {
        SCOPED_TRACE(c.name);
        TestGame game;
        game.writeGameXml(std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic><display>)") + c.display + R"(</display></graphic>
  <logging><file enable="true" filename="log.txt"/></logging>
</game>
)");
        const EngineRun run = runScript(game, kScreenshotThenExit);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
        EXPECT_EQ(test::lineAfter(run.log, "Display: "), c.expected) << run.log;
        const test::Image8 shot = test::loadPng(game.gameDir() + "/shot.png");
        EXPECT_EQ(shot.width, c.width);
        EXPECT_EQ(shot.height, c.height);
    }
}

} // namespace
} // namespace talven
