// require, package.path, dofile and loadfile reading scripts through the engine's file sources: the
// fixture's data folder (priority 10) and an encrypted archive beside it (priority 20).

#include "ScriptTestSupport.h"

#include "file/File.h"
#include "file/ZIPFileLoader.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <utility>
#include <vector>

namespace talven::test {
namespace {

constexpr const char* kPassword = "s3cret-Pa55";
constexpr const char* kDefaultPath = "?.lua;?/init.lua;shared/scripts/?.lua";

std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class ScriptFileSourcesTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        const std::vector<std::pair<std::string, std::string>> folderFiles = {
            {"util.lua", "return {answer = 42}\n"},
            {"game/ai/brain.lua", "local name = ...\nreturn {name = name}\n"},
            {"weapons/init.lua", "return 'weapons from init'\n"},
            {"shared/scripts/vec.lua", "return 'shared vec'\n"},
            {"dup.lua", "return 'root dup'\n"},
            {"shared/scripts/dup.lua", "return 'shared dup'\n"},
            {"levels/one.lua", "return 'levels one'\n"},
            {"one.lua", "return 'root one'\n"},
            {"counter.lua", "loads = (loads or 0) + 1\nreturn {}\n"},
            {"quiet.lua", "quietRan = true\n"},
            {"broken.lua", "local x = = 1\n"},
            {"fails.lua", "local t = {}\nlocal function f()\n  t.missing()\nend\nf()\n"},
            {"handlers.lua", "local M = {}\nfunction M.onHit()\n  error('no armour')\nend\nreturn M\n"},
            {"values.lua", "runs = (runs or 0) + 1\nreturn 1, 2, select('#', ...)\n"},
            {"bad.lua", "\nerror('bad thing')\n"},
            {"syntax.lua", "return return\n"},
            {"pre.lua", "return 'the file'\n"},
        };
        for (const auto& [path, text] : folderFiles) writeFile(files / path, text);

        // packs.zip answers for "packs/...".
        TempDir stage;
        writeFile(stage / "lib/crypt.lua", "return 'from the archive'\n");
        writeFile(stage / "lib/trap.lua", "local M = {}\n\nfunction M.go() return nil + 1 end\nreturn M\n");
        writeFile(stage / "run.lua", "return 'archive dofile'\n");
        const std::string command = "cd " + quote(stage.path()) + " && zip -q -X -P " + quote(kPassword) + " " +
                                    quote(files / "packs.zip") + " lib/crypt.lua lib/trap.lua run.lua";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        FileSystem::instance().addLoader(std::make_unique<ZIPFileLoader>(files.path() + "/", 20, kPassword));
    }
};

TEST_F(ScriptFileSourcesTest, RequireFindsModulesThroughTheSources) {
    struct Case {
        const char* what;
        const char* code;      // sets `result`; package.path is the default before each case
        const char* expected;  // what eval("result") gives
    };
    const Case cases[] = {
        {"module in a folder", "result = require('util').answer", "float:42"},
        {"dots become folders; the module receives its name", "result = require('game.ai.brain').name",
         "str:game.ai.brain"},
        {"folder with init.lua", "result = require('weapons')", "str:weapons from init"},
        {"shared scripts folder", "result = require('vec')", "str:shared vec"},
        {"the first template that has the file wins", "result = require('dup')", "str:root dup"},
        {"module in an encrypted archive", "result = require('packs.lib.crypt')", "str:from the archive"},
        {"package.path changed by the script", "package.path = 'levels/?.lua' result = require('one')",
         "str:levels one"},
        {"package.path pointing into the archive", "package.path = 'packs/?.lua' result = require('lib.crypt')",
         "str:from the archive"},
        {"empty templates are skipped", "package.path = ';;nowhere/?.lua;;?.lua;' result = require('util').answer",
         "float:42"},
        {"loaded once", "local a = require('counter') local b = require('counter') result = loads .. tostring(a == b)",
         "str:1true"},
        {"a module returning nothing is true", "result = tostring(require('quiet')) .. tostring(quietRan)",
         "str:truetrue"},
        {"package.preload is still asked first",
         "package.preload.pre = function(name) return 'preloaded ' .. name end result = require('pre')",
         "str:preloaded pre"},
        {"no native-library searchers", "result = #package.loaders .. '[' .. package.cpath .. ']'", "str:2[]"},
        {"missing module lists every path tried", "local ok, e = pcall(require, 'no.such') result = e",
         "str:module 'no.such' not found:\n\tno field package.preload['no.such']\n\tno file 'no/such.lua'\n"
         "\tno file 'no/such/init.lua'\n\tno file 'shared/scripts/no/such.lua'"},
        {"missing module with a changed path", "package.path = 'a/?.x' local ok, e = pcall(require, 'm') result = e",
         "str:module 'm' not found:\n\tno field package.preload['m']\n\tno file 'a/m.x'"},
        {"module that does not compile", "local ok, e = pcall(require, 'broken') result = e",
         "str:error loading module 'broken' from file 'broken.lua':\n\tbroken.lua:1: unexpected symbol near '='"},
        {"package.path that is no string", "package.path = nil local ok, e = pcall(require, 'util2') result = e",
         "str:'package.path' must be a string"},
        {"runtime error in a module names its file and line", "local ok, e = pcall(require, 'fails') result = e",
         "str:fails.lua:3: attempt to call field 'missing' (a nil value)"},
        {"error in an archive module", "local ok, e = pcall(require('packs.lib.trap').go) result = e",
         "str:packs/lib/trap.lua:3: attempt to perform arithmetic on a nil value"},
    };
    for (const Case& c : cases) {
        run(std::string("package.path = '") + kDefaultPath + "' result = nil");
        EXPECT_EQ(runChunk(c.code, "=case"), 0) << c.what;
        EXPECT_EQ(eval("result"), c.expected) << c.what;
        EXPECT_EQ(takeLog(), "") << c.what;
    }
    EXPECT_EQ(liveReferences(), 0);
}

TEST_F(ScriptFileSourcesTest, DofileAndLoadfileReadThroughTheSources) {
    struct Case {
        const char* what;
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        {"dofile returns every result of the chunk", "local a, b, n = dofile('values.lua') result = a + b + n",
         "float:3"},
        {"dofile runs the file every time", "runs = 0 dofile('values.lua') dofile('values.lua') result = runs",
         "float:2"},
        {"dofile from the archive", "result = dofile('packs/run.lua')", "str:archive dofile"},
        {"dofile of a missing file raises", "local ok, e = pcall(dofile, 'nope.lua') result = tostring(ok) .. ' ' .. e",
         "str:false cannot open nope.lua"},
        {"an error inside dofile propagates with file and line", "local ok, e = pcall(dofile, 'bad.lua') result = e",
         "str:bad.lua:2: bad thing"},
        {"dofile of a file that does not compile", "local ok, e = pcall(dofile, 'syntax.lua') result = e",
         "str:syntax.lua:1: unexpected symbol near 'return'"},
        {"dofile needs a path (it never reads standard input)", "local ok, e = pcall(dofile) result = e",
         "str:bad argument #1 to '?' (string expected, got no value)"},
        {"loadfile gives a function that has not run", "runs = 0 local f = loadfile('values.lua') result = type(f) .. runs",
         "str:function0"},
        {"loadfile passes arguments to the chunk", "local a, b, n = loadfile('values.lua')(7, 8) result = n",
         "float:2"},
        {"loadfile of a missing file", "local f, e = loadfile('nope.lua') result = tostring(f) .. ' ' .. e",
         "str:nil cannot open nope.lua"},
        {"loadfile of a file that does not compile", "local f, e = loadfile('syntax.lua') result = tostring(f) .. ' ' .. e",
         "str:nil syntax.lua:1: unexpected symbol near 'return'"},
        {"loadfile from the archive", "result = loadfile('packs/lib/crypt.lua')()", "str:from the archive"},
        {"loadfile needs a path", "local ok, e = pcall(loadfile) result = e",
         "str:bad argument #1 to '?' (string expected, got no value)"},
    };
    for (const Case& c : cases) {
        run("result = nil");
        EXPECT_EQ(runChunk(c.code, "=case"), 0) << c.what;
        EXPECT_EQ(eval("result"), c.expected) << c.what;
        EXPECT_EQ(takeLog(), "") << c.what;
    }
}

TEST_F(ScriptFileSourcesTest, ErrorsFromRequiredCodeAreLoggedWithFileAndLine) {
    // A chunk that fails while requiring.
    EXPECT_EQ(runChunk("require('fails')", "@main.lua"), 2);
    EXPECT_EQ(takeLog(), "fails.lua:3: attempt to call field 'missing' (a nil value)\n");

    // A module's function called by the engine.
    runChunk("local handlers = require('handlers')\nonHit = handlers.onHit\n", "@main.lua");
    ScriptCallFrame frame;
    EXPECT_FALSE(scripts->callFunction("onHit", frame, 0, 0, nullptr));
    EXPECT_EQ(takeLog(), "Error running lua function: onHit\nhandlers.lua:3: no armour\n");

    // dofile of a missing file: the caller's line.
    EXPECT_EQ(runChunk("\n\ndofile('nope.lua')", "@main.lua"), 2);
    EXPECT_EQ(takeLog(), "cannot open nope.lua\n");
}

TEST_F(ScriptFileSourcesTest, NothingIsReadFromTheWorkingFolder) {
    // The standard searchers read package.path relative to the working folder; a game must not pick
    // up whatever lies where the process happened to start.
    TempDir elsewhere;
    writeFile(elsewhere / "stray.lua", "return 'stray'\n");
    writeFile(elsewhere / "shared/scripts/stray2.lua", "return 'stray'\n");
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
    run("okRequire = pcall(require, 'stray') okShared = pcall(require, 'stray2')\n"
        "okDofile = pcall(dofile, 'stray.lua') okLoadfile = loadfile('stray.lua') ~= nil");
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(eval("okRequire, okShared, okDofile, okLoadfile"), "bool:false,bool:false,bool:false,bool:false");
    EXPECT_EQ(takeLog(), "");
}

} // namespace
} // namespace talven::test
