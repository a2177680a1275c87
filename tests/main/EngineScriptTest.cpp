// A small game run by the real executable: scripts from an encrypted archive, timers with table
// targets, and the script ending the game.
#include "main/StartupSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

// Packs files of a staging folder into an archive with the standard zip tool.
void makeArchive(const std::string& stagingDir, const std::string& archivePath, const std::string& password,
                 const std::string& files) {
    const std::string command = "cd '" + stagingDir + "' && zip -q -P '" + password + "' '" + archivePath + "' " + files;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(EngineScripts, GameRunsFromEncryptedArchiveAndEndsItself) {
    TestGame game;
    test::TempDir staging;
    test::writeFile(staging / "lib.lua", R"(
Counter = { count = 0 }
function Counter:tick()
    self.count = self.count + 1
    print("tick ", self.count)
    if self.count == 3 then
        requestExit()
        return false
    end
    return true
end
)");
    test::writeFile(staging / "secret.lua", "print('secret loaded')\n");
    makeArchive(staging.path(), game.gameDir() + "/scripts.zip", deriveArchiveKey("level-key"), "lib.lua");
    makeArchive(staging.path(), game.gameDir() + "/packed.zip", "903K4M2261X805jW", "secret.lua");

    game.addFile("main.lua", R"(
source("scripts/lib.lua")
source("packed/secret.lua")
source("scripts/lib.lua") -- already loaded: not run again
function init()
    print("init ", bitAND(6, 3), " ", true)
    addTimer(50, "tick", Counter)
    frames = 0
end
function update(dt)
    frames = frames + 1
end
)");
    TestGame::Options options;
    options.args = {"-script", "main.lua", "-key", "level-key"};
    options.env["TALVEN_LOG_STDOUT"] = "1";
    const EngineRun run = game.run(options);
    ASSERT_FALSE(run.timedOut) << run.stdoutText;
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    const char* expectedOrder[] = {"secret loaded\n", "init 2 true\n", "tick 1\n", "tick 2\n", "tick 3\n",
                                   "Main loop ended after "};
    size_t at = 0;
    for (const char* line : expectedOrder) {
        at = test::findAfter(run.log, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << run.log;
    }
    EXPECT_EQ(run.log.find("tick 4"), std::string::npos);
    // The library was sourced twice but ran once: Counter kept its state.
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
}

TEST(EngineScripts, ArchiveWithOtherPasswordIsNotReadable) {
    TestGame game;
    test::TempDir staging;
    test::writeFile(staging / "lib.lua", "print('must not run')\n");
    makeArchive(staging.path(), game.gameDir() + "/scripts.zip", "not-the-right-pw", "lib.lua");
    game.addFile("main.lua", "source('scripts/lib.lua')\nfunction update() requestExit() end\n");
    TestGame::Options options;
    options.args = {"-script", "main.lua", "-key", "level-key"};
    const EngineRun run = game.run(options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.log.find("must not run"), std::string::npos);
    EXPECT_NE(run.log.find("Error: Can't load resource: scripts/lib.lua\n"), std::string::npos) << run.log;
}

TEST(EngineScripts, ScriptErrorsAreLoggedAndTheLoopGoesOn) {
    TestGame game;
    game.addFile("main.lua", R"(
frames = 0
function update(dt)
    frames = frames + 1
    if frames == 5 then requestExit() end
    if frames <= 3 then error("broken update " .. frames) end
end
)");
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    const EngineRun run = game.run(options);
    EXPECT_EQ(run.exitCode, 0);
    for (int frame = 1; frame <= 3; ++frame)
        EXPECT_NE(run.log.find("Error running lua function: update\n[string \"main.lua\"]:6: broken update " + std::to_string(frame)),
                  std::string::npos)
            << run.log;
    EXPECT_NE(run.log.find("Main loop ended after 5 frames"), std::string::npos) << run.log;
}

TEST(EngineScripts, SyntaxErrorInStartupScriptIsLoggedAndStartupContinues) {
    TestGame game;
    game.addFile("main.lua", "function init(\n");
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "2";
    const EngineRun run = game.run(options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.log.find("[string \"main.lua\"]:2: "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Main loop ended after 2 frames"), std::string::npos) << run.log;
}

} // namespace
} // namespace talven

namespace talven {
namespace {

TEST(EngineScripts, RestartStartsTheSameCommandLineAgain) {
    TestGame game;
    // The first run restarts; the second one (same arguments, same folder) records that it ran.
    game.addFile("main.lua", R"(
local marker = io.open("first-run.txt", "r")
function update(dt)
    if marker then
        marker:close()
        local out = io.open("second-run.txt", "w")
        out:write(getUserProfileAppPath())
        out:close()
        requestExit()
    else
        io.open("first-run.txt", "w"):close()
        restartApplication()
    end
end
)");
    TestGame::Options options;
    // A name with blanks proves the argument vector survives the restart unchanged.
    options.args = {"-name", "Spaced Game Name", "-script", "main.lua"};
    options.appName = "Spaced Game Name";
    options.env["TALVEN_MAX_FRAMES"] = "100";
    const test::EngineRun run = game.run(options);
    EXPECT_EQ(run.exitCode, 0);
    const std::string second = game.gameDir() + "/second-run.txt";
    for (int i = 0; i < 200 && test::readFile(second).empty(); ++i) ::usleep(50 * 1000);
    EXPECT_EQ(test::readFile(second), game.profileDir("Spaced Game Name"));
}

} // namespace
} // namespace talven
