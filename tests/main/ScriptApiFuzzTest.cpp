// Seeded fuzzing of the whole script API through the real executable. The test reads the class and
// function registry with its declared types (filled exactly as the engine fills it) and hands it to
// the driver ScriptApiFuzz.lua, which calls every entry with hostile arguments: wrong types, NaN,
// infinities, huge and negative numbers, ids of nothing, of deleted entities and of the wrong
// class, empty and very long strings, missing and extra arguments; and again from timers and
// delete listeners while the engine is inside a deletion or its frame loop.
//
// CI runs a few seeds with a small number of calls. A long run:
//   TALVEN_API_FUZZ_CALLS=500000 TALVEN_API_FUZZ_SEED=7,8 build/tests/test_main --gtest_filter='ScriptApiFuzz*'
// Long runs go in engine runs of at most kCallsPerRun calls, each with its own seed, which a
// failure names together with the last calls made.
#include "main/ApplicationScriptApi.h"
#include "main/EngineScriptApi.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

constexpr int64_t kDefaultCalls = 1500;
constexpr int64_t kCallsPerRun = 20000;
constexpr int kCallsPerFrame = 100;
const std::vector<int64_t> kDefaultSeeds = {1, 2, 3};

std::string typeLetters(const int32_t* types, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        switch (types[i]) {
        case script_types::kInt: out += 'i'; break;
        case script_types::kBool: out += 'b'; break;
        case script_types::kFloat: out += 'f'; break;
        case script_types::kString: out += 's'; break;
        default: out += 'a'; break;
        }
    }
    return out;
}

std::string entryAsLua(const Method& m) {
    return "{\"" + std::string(m.name) + "\", \"" + typeLetters(m.argTypes, m.numArgs) + "\", \"" +
           typeLetters(m.resultTypes, m.numResults) + "\"}";
}

// The registry as the engine fills it at start-up, as the Lua table fuzzApi.
std::string registryAsLua() {
    // The class registry is process-wide and filled once: another test of this executable may have
    // filled it already, and then its script system holds the functions.
    const bool filled = !ClassRegistry::instance().inOrder().empty();
    IScriptSystem* scripts = filled ? getScriptSystem() : createScriptSystem();
    if (!scripts) return "";
    if (!filled) {
        registerEngineScriptApi(*scripts);
        registerApplicationScriptFunctions(*scripts, nullptr);
    }
    std::string lua = "fuzzApi = {\n  functions = {\n";
    for (const Method* m : scripts->registeredFunctions()) lua += "    " + entryAsLua(*m) + ",\n";
    lua += "  },\n  classes = {\n";
    for (const Class* cls : ClassRegistry::instance().inOrder()) {
        lua += "    {name = \"" + std::string(cls->name()) + "\", parent = " +
               (cls->parent() ? "\"" + std::string(cls->parent()->name()) + "\"" : std::string("nil")) +
               ", factory = " + (cls->factory() ? "true" : "false") +
               ", entity = " + (cls->isEntityClass() ? "true" : "false") + ", methods = {\n";
        for (const auto& [name, m] : cls->methods()) lua += "      " + entryAsLua(m) + ",\n";
        lua += "    }},\n";
    }
    lua += "  },\n}\n";
    if (!filled) {
        destroyScriptSystem();
        ClassRegistry::instance().clear();
    }
    return lua;
}

int64_t envNumber(const char* name, int64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoll(text, nullptr, 10) : fallback;
}

std::vector<int64_t> seedsToRun() {
    const char* text = std::getenv("TALVEN_API_FUZZ_SEED");
    if (!text || !*text) return kDefaultSeeds;
    std::vector<int64_t> seeds;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        if (!item.empty()) seeds.push_back(std::strtoll(item.c_str(), nullptr, 10));
    return seeds;
}

// A scene with something of every node kind the loader makes: groups, shapes sharing a geometry, a
// point light and a shadow-casting spot light, a camera, user attributes, and load callbacks that
// call the API (and may delete what is being loaded) from inside loadI3DFile.
std::string fixtureScene() {
    return R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="fuzz" version="1.5">
  <Files><File name="marker" filename="demo/textures/marker.png"/></Files>
  <Materials>
    <Material name="grey" diffuseColor="0.8 0.8 0.8 1"/>
    <Material name="textured"><Texture name="marker"/></Material>
  </Materials>
  <Shapes>)" + test::i3dBoxMesh("box", "grey", 1.0f) +
           test::i3dBoxMesh("card", "textured", 0.5f) + R"(</Shapes>
  <Scene>
    <TransformGroup name="group" translation="0 1 0">
      <Shape name="shape" ref="box" castsShadows="true" receiveShadows="true"/>
      <Shape name="second" ref="box" translation="3 0 0"/>
      <Shape name="card" ref="card" translation="-3 0 0"/>
    </TransformGroup>
    <Light name="point" type="point" range="10" translation="0 4 0"/>
    <Light name="spot" type="spot" translation="0 6 0" rotation="-90 0 0" coneAngle="60" range="30"
           castShadowMap="true" depthMapResolution="256"/>
    <Camera name="sceneCamera" translation="0 3 10" fov="60" nearClip="0.1" farClip="100"/>
  </Scene>
  <UserAttributes>
    <UserAttribute name="group">
      <Attribute name="weight" type="float" value="2.5"/>
      <Attribute name="label" type="string" value="box"/>
      <Attribute name="onCreate" type="scriptCallback" value="fuzzCallback"/>
    </UserAttribute>
    <UserAttribute name="shape">
      <Attribute name="onCreate" type="scriptCallback" value="onDelete"/>
    </UserAttribute>
  </UserAttributes>
</i3D>
)";
}

void stageGame(TestGame& game, const std::string& main) {
    game.addFile("main.lua", main);
    game.addFile("scene.i3d", fixtureScene());
    const std::string scene = fixtureScene();
    game.addFile("fuzz/broken.i3d", scene.substr(0, scene.size() / 2));
    game.addFile("fuzz/empty.i3d", "");
    const char* data = "<data><a>1</a><b x=\"2.5\">text</b><c>true</c></data>\n";
    game.addFile("fuzz/data.xml", data);
    game.addFile("fuzz/broken.xml", "<data><a>1</a><b");
    game.addFile("fuzz/empty.lua", "");
    game.addFile("fuzz/error.lua", "error(\"raised by a sourced script\")\n");
    game.addFile("fuzz/syntax.lua", "this is not ( a script\n");
    game.addFile("fuzz/reenter.lua", "fuzzReentered(fuzzTable)\n");
    game.addFile("fuzz/self.lua", "source(\"fuzz/self.lua\")\n");
    test::writeFile(game.profileDir() + "fuzz/data.xml", data);
}

std::string luaString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string linesStartingWith(const std::string& log, const std::string& prefix) {
    std::string out;
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        if (at != 0 && log[at - 1] != '\n') continue;
        out += log.substr(at, log.find('\n', at) - at) + "\n";
    }
    return out;
}

// The last calls the driver announced, each with what the engine logged after it.
std::string lastCalls(const std::string& log, int count) {
    size_t at = log.size();
    for (int found = 0; found < count && at != std::string::npos && at > 0;) {
        at = log.rfind("\nFUZZ#", at - 1);
        if (at != std::string::npos) ++found;
    }
    const size_t from = at == std::string::npos ? 0 : at + 1;
    std::string tail = log.substr(from);
    if (tail.size() > 6000) tail = "..." + tail.substr(tail.size() - 6000);
    return tail;
}

struct FuzzRun {
    int64_t seed;
    int64_t calls;
};

// The whole log of a failed run, next to the other tests' output.
std::string keepLog(const std::string& log, int64_t seed) {
    const std::string dir = std::filesystem::current_path().string() + "/test-output";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string path = dir + "/script-api-fuzz-" + std::to_string(seed) + ".log";
    test::writeFile(path, log);
    return path;
}

void runFuzz(const std::string& api, const std::string& driver, const FuzzRun& fuzz, const std::string& label) {
    TestGame game;
    const std::string config = "fuzzConfig = {seed = " + std::to_string(fuzz.seed) +
                               ", calls = " + std::to_string(fuzz.calls) + ", perFrame = " +
                               std::to_string(kCallsPerFrame) + ", profile = " + luaString(game.profileDir()) + "}\n";
    stageGame(game, config + api + driver);
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    // A backstop: the driver ends the game itself once its calls are made.
    options.env["TALVEN_MAX_FRAMES"] = std::to_string(fuzz.calls / kCallsPerFrame + 200);
    // The same frame times every run, so timers fire on the same frames and a seed replays exactly.
    options.env["TALVEN_FIXED_FRAME_MS"] = "16";
    options.timeoutMs = static_cast<int>(60000 + fuzz.calls * 20);
    const EngineRun run = game.run(options);

    const std::string& log = run.log;
    const std::string reproduce = label + ": seed " + std::to_string(fuzz.seed) + ", " + std::to_string(fuzz.calls) +
                                  " calls; replay with TALVEN_API_FUZZ_SEED=" + std::to_string(fuzz.seed) +
                                  " TALVEN_API_FUZZ_CALLS=" + std::to_string(fuzz.calls) + "\n";
    struct KeepLogOnFailure {
        const std::string& log;
        int64_t seed;
        ~KeepLogOnFailure() {
            if (::testing::Test::HasFailure()) std::cerr << "full log: " << keepLog(log, seed) << "\n";
        }
    } keep{log, fuzz.seed};
    const std::string context = reproduce + "last calls:\n" + lastCalls(log, 8) + "\nstderr:\n" +
                                run.stderrText.substr(0, 4000);
    ASSERT_FALSE(run.timedOut) << "the engine hung\n" << context;
    ASSERT_EQ(run.exitCode, 0) << "the engine crashed or did not exit cleanly\n" << context;
    ASSERT_NE(log.find("FUZZ START seed"), std::string::npos) << "the driver did not start\n" << context;
    ASSERT_NE(log.find("\nFUZZ DONE seed"), std::string::npos) << "the driver did not finish\n" << context;
    EXPECT_EQ(linesStartingWith(log, "FUZZ FAILURE"), "") << reproduce;
    // Entries that the engine does not publish, published outside the registry, or not reached.
    EXPECT_EQ(linesStartingWith(log, "FUZZ MISSING"), "") << reproduce;
    EXPECT_EQ(linesStartingWith(log, "FUZZ UNLISTED"), "") << reproduce;
    EXPECT_EQ(linesStartingWith(log, "FUZZ UNCALLED"), "") << reproduce;
    // A C++ exception that left a native function (the script system ends it as an error of the call).
    const size_t native = log.find("Lua: Native error:");
    EXPECT_EQ(native, std::string::npos) << reproduce << lastCalls(log.substr(0, log.find('\n', native)), 3);
    // A Lua panic, and what sanitizer builds report without stopping.
    for (const char* report : {"PANIC", "runtime error:", "Sanitizer"})
        EXPECT_EQ(run.stderrText.find(report), std::string::npos) << context;
    for (const char* ownCallback : {"init", "update", "draw", "keyEvent", "mouseEvent", "fuzzCallback", "onDelete"}) {
        const std::string error = std::string("Error running lua function: ") + ownCallback + "\n";
        EXPECT_EQ(log.find(error), std::string::npos) << reproduce << error;
    }
}

TEST(ScriptApiFuzz, SeededCallsOfEveryRegisteredEntryKeepTheEngineRunning) {
    const std::string api = registryAsLua();
    ASSERT_NE(api, "");
    ASSERT_NE(api.find("\"addDeleteListener\""), std::string::npos) << api;
    const std::string driver = test::readFile(std::string(TALVEN_SOURCE_DIR) + "/tests/main/ScriptApiFuzz.lua");
    ASSERT_NE(driver, "");
    const int64_t calls = std::max<int64_t>(1, envNumber("TALVEN_API_FUZZ_CALLS", kDefaultCalls));
    for (const int64_t seed : seedsToRun()) {
        // Long runs in parts, each replayable on its own by the seed it names.
        const int64_t parts = (calls + kCallsPerRun - 1) / kCallsPerRun;
        for (int64_t part = 0; part < parts; ++part) {
            const int64_t partSeed = part == 0 ? seed : (seed * 1000003 + part) % 2147483647;
            const int64_t partCalls = std::min(kCallsPerRun, calls - part * kCallsPerRun);
            const std::string label =
                "seed " + std::to_string(seed) + " part " + std::to_string(part + 1) + "/" + std::to_string(parts);
            SCOPED_TRACE(label);
            runFuzz(api, driver, {partSeed, partCalls}, label);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

} // namespace
} // namespace talven
