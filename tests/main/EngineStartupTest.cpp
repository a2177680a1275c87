// The real executable, run headless on staged game folders.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <ctime>
#include <regex>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

constexpr const char* kDefaultProfile = "TALVEN Engine 0.4.0";

// A game whose start-up script does nothing: the engine's own start-up is what these tests watch.
class EmptyGame : public TestGame {
public:
    EmptyGame() { addFile("none.lua", "-- a game that only runs frames\n"); }
};

TestGame::Options scriptRun(std::vector<std::string> args, int maxFrames = 3) {
    TestGame::Options options;
    options.args = std::move(args);
    options.env["TALVEN_MAX_FRAMES"] = std::to_string(maxFrames);
    options.env["TALVEN_LOG_STDOUT"] = "1";
    return options;
}

int framesRun(const std::string& output) {
    std::smatch match;
    static const std::regex pattern("Main loop ended after ([0-9]+) frames");
    if (!std::regex_search(output, match, pattern)) return -1;
    return std::atoi(match[1].str().c_str());
}

// The local calendar day of a file's last change, as days since the epoch.
long localDayOf(const std::string& path) {
    const auto written = std::filesystem::last_write_time(path);
    const std::time_t time = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            written - std::filesystem::file_time_type::clock::now() + std::chrono::system_clock::now()));
    std::tm local{};
    localtime_r(&time, &local);
    return static_cast<long>(timegm(&local) / 86400);
}

// The banner names the day the engine was compiled: not before its source was last written (a fresh
// clone writes it just before the build) and not after the binary was linked.
void expectBuildDayInBanner(const std::string& output) {
    std::smatch match;
    static const std::regex pattern(R"(\(build from: ([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4})\)\n)");
    ASSERT_TRUE(std::regex_search(output, match, pattern)) << output;
    std::tm day{};
    ASSERT_NE(strptime(match[1].str().c_str(), "%b %d %Y", &day), nullptr) << match[1];
    const long bannerDay = static_cast<long>(timegm(&day) / 86400);
    EXPECT_LE(localDayOf(std::string(TALVEN_SOURCE_DIR) + "/src/main/Application.cpp"), bannerDay) << match[1];
    EXPECT_LE(bannerDay, localDayOf(TALVEN_BINARY)) << match[1];
}

TEST(EngineStartup, MissingStartupScriptIsFatal) {
    EmptyGame game;
    const EngineRun run = game.run(scriptRun({"-script", "scripts/mian.lua"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.stderrText.find("Error: Can't load the start-up script scripts/mian.lua\n"), std::string::npos)
        << run.stderrText;
    EXPECT_EQ(framesRun(run.stdoutText), -1) << "no frame may run without a game\n" << run.stdoutText;
}

TEST(EngineStartup, FewerThanThreeEntriesPrintsUsageAndSucceeds) {
    EmptyGame game;
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-script"}}) {
        TestGame::Options options;
        options.args = args;
        const EngineRun run = game.run(options);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.stderrText.find("Usage:\n-script startup script (mandatory)\n-name application name\n"
                                      "-base base file relocation path\n-key file archive key\n"),
                  std::string::npos)
            << run.stderrText;
        // The usage check comes before anything touches the profile folder.
        EXPECT_FALSE(test::fileExists(game.profileDir(kDefaultProfile)));
    }
}

TEST(EngineStartup, ScriptOptionWithoutValueFailsAfterConfigLoaded) {
    EmptyGame game;
    TestGame::Options options;
    options.args = {"-name", "Probe", "-script"};
    const EngineRun run = game.run(options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.stderrText.find("Missing mandatory command line option:\n-script startup script\n"),
              std::string::npos)
        << run.stderrText;
    // game.xml was located and copied first.
    EXPECT_TRUE(test::fileExists(game.profileDir("Probe") + "game.xml"));
}

TEST(EngineStartup, UnparsableConfigStopsWithLoadError) {
    EmptyGame game;
    game.writeGameXml("<game>\n  <graphic>\n    <display width=800/>\n  </graphic>\n</game>\n");
    const EngineRun run = game.run(scriptRun({"-script", "none.lua"}));
    EXPECT_EQ(run.exitCode, 1);
    const std::string target = game.profileDir(kDefaultProfile) + "game.xml";
    EXPECT_NE(run.stderrText.find("Can't load xml config file: " + target + "\n"), std::string::npos)
        << run.stderrText;
    EXPECT_NE(run.stdoutText.find("Error: " + target + "(3): "), std::string::npos) << run.stdoutText;
}

TEST(EngineStartup, MissingConfigCannotBeCopied) {
    EmptyGame game;
    std::remove((game.gameDir() + "/game.xml").c_str());
    const EngineRun run = game.run(scriptRun({"-script", "none.lua"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.stderrText.find("Can't copy xml config file: " + game.gameDir() + "/game.xml to " +
                                  game.profileDir(kDefaultProfile) + "game.xml"),
              std::string::npos)
        << run.stderrText;
}

TEST(EngineStartup, BaseFolderServesTheStartupScriptAndFirstStartSettings) {
    EmptyGame game;
    // The game lives apart from the executable: its settings and script only under -base.
    const std::string base = game.gameDir() + "/../base";
    const std::string settings =
        R"(<game><logging><file enable="true" filename="base.log"/></logging></game>)";
    test::writeFile(base + "/game.xml", settings);
    test::writeFile(base + "/scripts/start.lua", "print('started from base')\n");
    std::remove((game.gameDir() + "/game.xml").c_str());
    TestGame::Options options = scriptRun({"-base", base, "-script", "scripts/start.lua"});
    options.logFile = "base.log";
    const EngineRun run = game.run(options);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(test::readFile(game.profileDir(kDefaultProfile) + "game.xml"), settings);
    EXPECT_NE(run.log.find("started from base\n"), std::string::npos) << run.log;
}

TEST(EngineStartup, NameOptionMovesProfileFolderAndCaption) {
    EmptyGame game;
    const EngineRun run = game.run(scriptRun({"-name", "Other Game", "-script", "none.lua"}));
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_TRUE(test::fileExists(game.profileDir("Other Game") + "game.xml"));
    EXPECT_FALSE(test::fileExists(game.profileDir(kDefaultProfile)));
    EXPECT_EQ(run.stdoutText.rfind("Other Game (build from: ", 0), 0u) << run.stdoutText;
}

TEST(EngineStartup, ExistingProfileConfigIsKeptAndUsed) {
    EmptyGame game;
    const std::string mine = R"(<game><logging><file enable="true" filename="mine.log"/></logging></game>)";
    test::writeFile(game.profileDir(kDefaultProfile) + "game.xml", mine);
    TestGame::Options options = scriptRun({"-script", "none.lua"});
    options.logFile = "mine.log";
    const EngineRun run = game.run(options);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(test::readFile(game.profileDir(kDefaultProfile) + "game.xml"), mine);
    // The profile's own settings were in force: its log file name was used.
    EXPECT_NE(run.log.find("GPU profile: "), std::string::npos);
}

TEST(EngineStartup, ProfileConfigPathTakenByFolderFailsToCopy) {
    EmptyGame game;
    // A folder where game.xml should be cannot be used as a file; the copy then fails loudly.
    std::filesystem::create_directories(game.profileDir(kDefaultProfile) + "game.xml");
    const EngineRun run = game.run(scriptRun({"-script", "none.lua"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.stderrText.find("Can't copy xml config file: "), std::string::npos);
}

TEST(EngineStartup, SigtermEndsRunWithOrderedLog) {
    EmptyGame game;
    TestGame::Options options;
    options.args = {"-script", "none.lua"};
    options.env["TALVEN_LOG_STDOUT"] = "1";
    options.sigtermAfterOutput = "First frame presented";
    options.sigtermDelayMs = 300;
    const EngineRun run = game.run(options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;

    // The banner precedes the log file (it is opened during engine initialisation); the console and
    // standard output have it.
    EXPECT_EQ(run.stdoutText.rfind("TALVEN Engine 0.4.0 (build from: ", 0), 0u) << run.stdoutText;
    expectBuildDayInBanner(run.stdoutText);
    // The log file holds the rest of the start-up in its fixed order.
    const char* expectedOrder[] = {
        "OpenGL Rendersystem\n",
        "  Renderer: llvmpipe",
        "GPU profile: Low\n  View Distance Coeff: 0.75\n  Shadow Quality: 0\n  Terrain LOD Distance Coeff: 0.75\n",
        "First frame presented after ",
        "Main loop ended after ",
    };
    size_t at = 0;
    for (const char* line : expectedOrder) {
        at = test::findAfter(run.log, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << run.log;
    }
    EXPECT_GT(framesRun(run.log), 5);
}

TEST(EngineStartup, FrameLimiterHoldsSixtyFramesPerSecond) {
    EmptyGame game;
    TestGame::Options options;
    options.args = {"-script", "none.lua"};
    options.env["TALVEN_LOG_STDOUT"] = "1";
    options.sigtermAfterOutput = "First frame presented";
    options.sigtermDelayMs = 2000;
    const EngineRun run = game.run(options);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const int frames = framesRun(run.stdoutText);
    EXPECT_GE(frames, 110) << run.stdoutText;
    EXPECT_LE(frames, 130) << run.stdoutText;
}

TEST(EngineStartup, ForcedGpuClassSkipsDetection) {
    EmptyGame game;
    game.writeGameXml(R"(<game><graphic><scalability><gpuPerformaceClass>VERY high</gpuPerformaceClass>
      </scalability></graphic></game>)");
    const EngineRun run = game.run(scriptRun({"-script", "none.lua"}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.stdoutText.find("GPU profile: Very High\n  View Distance Coeff: 2\n  Shadow Quality: 2\n"),
              std::string::npos)
        << run.stdoutText;
}

TEST(EngineStartup, MissingPhysicsConfigFailsEngineInit) {
    EmptyGame game;
    std::remove((game.gameDir() + "/physics.xml").c_str());
    const EngineRun run = game.run(scriptRun({"-script", "none.lua"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.stdoutText.find("Physics config file not found: physics.xml\n"), std::string::npos);
    EXPECT_NE(run.stderrText.find("Error: Engine initialization failed\n"), std::string::npos);
}

} // namespace
} // namespace talven
