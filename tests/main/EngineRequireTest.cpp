// A game whose start-up script pulls its code in with require and dofile from the game's folder and
// archive, run by the real executable.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

TEST(EngineRequire, StartupScriptRequiresModulesFromTheGameData) {
    TestGame game;
    game.addFile("game/config.lua", "print('config loaded')\nreturn {name = 'Crate Run'}\n");
    game.addFile("game/hud.lua", "return 'hud ready'\n");
    game.addFile("shared/scripts/mathx.lua", "return {twice = function(x) return 2 * x end}\n");
    game.addFile("game/faulty.lua",
                 "local M = {}\nfunction M.explode()\n  local x = nil\n  return x.field\nend\nreturn M\n");
    test::TempDir staging;
    test::writeFile(staging / "ai/brain.lua", "return {think = function() return 'thinking' end}\n");
    const std::string command = "cd '" + staging.path() + "' && zip -q -P 903K4M2261X805jW '" + game.gameDir() +
                                "/mods.zip' ai/brain.lua";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    game.addFile("main.lua", R"(
local config = require("game.config")
local brain = require("mods.ai.brain")
local mathx = require("mathx")
local hud = dofile("game/hud.lua")
function init()
    print("init ", config.name, " ", brain.think(), " ", mathx.twice(21))
    print(hud, " ", tostring(require("game.config") == config))
end
frames = 0
function update(dt)
    frames = frames + 1
    if frames == 2 then require("game.faulty").explode() end
    if frames == 3 then requestExit() end
end
)");
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "50";
    const EngineRun run = game.run(options);
    ASSERT_FALSE(run.timedOut) << run.log;
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    const char* expectedOrder[] = {
        "config loaded\n",
        "init Crate Run thinking 42\nhud ready true\n",
        "Error running lua function: update\ngame/faulty.lua:4: attempt to index local 'x' (a nil value)\n",
        "Main loop ended after 3 frames",
    };
    size_t at = 0;
    for (const char* line : expectedOrder) {
        at = test::findAfter(run.log, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << run.log;
    }
    // Required twice, run once.
    EXPECT_EQ(run.log.find("config loaded"), run.log.rfind("config loaded")) << run.log;
}

} // namespace
} // namespace talven
