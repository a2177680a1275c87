// Seeded fuzzing of the whole script API through the real executable. The test reads the class and
// function registry with its declared types (filled exactly as the engine fills it) and hands it to
// the driver ScriptApiFuzz.lua, which calls every entry with hostile arguments: wrong types, NaN,
// infinities, huge and negative numbers, ids of nothing, of deleted entities and of the wrong
// class, empty and very long strings, missing and extra arguments; and again from timers and
// delete listeners while the engine is inside a deletion or its frame loop.
//
// A second scene gives the calls something of every subsystem to work on: a terrain with a foliage
// and a detail layer, falling bodies, a trigger, a particle system, precipitation, a curve, a
// character set and a sound.
//
// The re-entrant mode (TALVEN_API_FUZZ_MODE=reentrant; its own test runs it always) aims at the
// callbacks: every entity the driver sees gets a delete listener, and every callback (delete
// listeners, timers, triggers, contact reports, raycast and overlap callbacks, load callbacks)
// deletes what it was called about and then uses it: calls its methods, links it below a node of
// the driver's and links a node below it, hands it to functions that take an entity. Each frame
// the driver checks that every node reachable from the root is alive and knows its parent, so an
// entity kept past its deletion shows as a failure, not only as a crash.
//
// CI runs a few seeds with a small number of calls. A long run:
//   TALVEN_API_FUZZ_CALLS=500000 TALVEN_API_FUZZ_SEED=7,8 build/tests/test_main --gtest_filter='ScriptApiFuzz*'
// Long runs go in engine runs of at most kCallsPerRun calls, each with its own seed, which a
// failure names together with the last calls made.
#include "audio/AudioFixtures.h"
#include "main/ApplicationScriptApi.h"
#include "main/EngineScriptApi.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"
#include "support/ImageCompare.h"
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

// Something of every subsystem, small enough to load every few frames: a 17 x 17 terrain with
// a foliage layer that grows and a detail layer; two falling boxes, a floor and a trigger
// volume (one box starts inside it, the other on the floor, so both report at once); a particle
// system, precipitation, a closed curve, a character set of two clips, and a sound. Load callbacks
// on several of them (not the bodies the physics reports need) call the API while the file loads.
std::string worldScene() {
    return R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="world" version="1.5">
  <Files>
    <File name="height" filename="fuzz/height.png"/>
    <File name="weights" filename="fuzz/weights.png"/>
    <File name="density" filename="fuzz/density.png"/>
    <File name="ground" filename="demo/textures/ground.png"/>
    <File name="marker" filename="demo/textures/marker.png"/>
    <File name="hum" filename="fuzz/hum.wav"/>
  </Files>
  <Materials>
    <Material name="grey" diffuseColor="0.8 0.8 0.8 1"/>
    <Material name="textured"><Texture name="marker"/></Material>
  </Materials>
  <Shapes>)" + test::i3dBoxMesh("box", "grey", 0.5f) + R"(
    <NurbsCurve name="track" form="closed"><cv c="0 0 0"/><cv c="5 0 0"/><cv c="5 0 5"/><cv c="0 0 5"/></NurbsCurve>
    <Precipitation name="rain" dropMaterial="textured" maxNumDrops="40" boundsWidth="10" boundsHeight="6"
                   dropWidth="0.1" dropHeight="0.4" dropAtlasSize="2" dropMinVelocity="0.01" dropMaxVelocity="0.02"
                   splashMaterial="grey" generateSplashes="true" splashWidth="0.3" splashHeight="0.3"
                   splashAtlasSize="2" windVelocity="0.01 0 0"/>
  </Shapes>
  <Dynamics>
    <ParticleSystem name="sparks" emitterShape="box" material="textured" rate="0.1" lifespan="300" maxCount="20"
                    speed="0.002" normalSpeed="1" tangentSpeed="0.5" spriteScaleX="0.1" spriteScaleY="0.1"
                    depthSort="true">
      <Gravity force="0 -0.001 0"/>
    </ParticleSystem>
  </Dynamics>
  <Scene>
    <Shape name="floor" ref="box" translation="0 -0.5 0" scale="20 1 20" static="true"/>
    <Shape name="sensor" ref="box" translation="0 1 0" scale="4 1 4" static="true" trigger="true"/>
    <TransformGroup name="crates">
      <Shape name="crate" ref="box" translation="0 1 0" dynamic="true"/>
      <Shape name="crate2" ref="box" translation="1.2 0.5 0.3" rotation="0 30 0" dynamic="true"/>
    </TransformGroup>
    <TransformGroup name="skeleton" translation="-4 0 0">
      <TransformGroup name="bone0"><TransformGroup name="bone1" translation="0 1 0"/></TransformGroup>
    </TransformGroup>
    <Shape name="rail" ref="track"/>
    <Shape name="weather" ref="rain"/>
    <Dynamic name="fire" ref="sparks" translation="0 2 0"/>
    <AudioSource name="hum" file="hum" range="15" innerRange="5" volume="0.5" loops="0" translation="1 1 1"/>
    <TerrainTransformGroup name="land" heightMap="height" patchSize="9" unitsPerPixel="1" heightScale="200"
                           translation="0 -1 0" static="true">
      <Layers>
        <Layer detailMap="ground" weightMap="weights" unitSize="4"/>
        <FoliageLayer name="grass" densityMap="density" material="textured" cellSize="4" numBlocksPerUnit="1"
                      atlasSize="2" numDensityMapChannels="3" growthNumStates="3" growthStateTime="100"
                      viewDistance="12"/>
        <DetailLayer name="pebbles" densityMap="density" material="grey" cellSize="4" viewDistance="12"
                     numDensityMapChannels="2"/>
      </Layers>
    </TerrainTransformGroup>
  </Scene>
  <Animation><CharacterSets>
    <CharacterSet name="rig">
      <Clip name="wave" duration="200">
        <Keyframes node="bone1">
          <Keyframe time="0" rotation="0 0 0" translation="0 1 0" iprout="linear"/>
          <Keyframe time="200" rotation="0 0 45" translation="0 2 0" iprin="linear"/>
        </Keyframes>
      </Clip>
      <Clip name="rise" duration="100">
        <Keyframes node="bone1"><Keyframe time="0" translation="0 1 0"/></Keyframes>
      </Clip>
    </CharacterSet>
  </CharacterSets></Animation>
  <UserAttributes>
    <UserAttribute name="skeleton"><Attribute name="onCreate" type="scriptCallback" value="onLoad"/></UserAttribute>
    <UserAttribute name="rail"><Attribute name="onCreate" type="scriptCallback" value="onLoad"/></UserAttribute>
    <UserAttribute name="weather"><Attribute name="onCreate" type="scriptCallback" value="onLoad"/></UserAttribute>
    <UserAttribute name="fire"><Attribute name="onCreate" type="scriptCallback" value="onLoad"/></UserAttribute>
    <UserAttribute name="hum"><Attribute name="onCreate" type="scriptCallback" value="onLoad"/></UserAttribute>
  </UserAttributes>
</i3D>
)";
}

void stageGame(TestGame& game, const std::string& main) {
    game.addFile("main.lua", main);
    game.addFile("scene.i3d", fixtureScene());
    game.addFile("world.i3d", worldScene());
    const std::string dir = game.gameDir() + "/fuzz/";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    test::writePng(dir + "height.png",
                   test::makeImage(17, 17, 1, [](int c, int r, int) { return uint8_t((c * 7 + r * 3) % 40); }));
    test::writePng(dir + "weights.png", test::makeImage(8, 8, 1, [](int, int, int) { return uint8_t(255); }));
    // Channel 0 (plants) on most pixels, the two growth bits of the foliage in channels 1 and 2.
    test::writePng(dir + "density.png",
                   test::makeImage(16, 16, 1, [](int c, int r, int) { return uint8_t((c + r) % 8); }));
    game.addFile("fuzz/hum.wav", test::wavFile(1, 22050, 16, std::string(2205 * 2, '\x10')));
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
std::string keepLog(const std::string& log, int64_t seed, const std::string& mode) {
    const std::string dir = std::filesystem::current_path().string() + "/test-output";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string path = dir + "/script-api-fuzz-" + mode + "-" + std::to_string(seed) + ".log";
    test::writeFile(path, log);
    return path;
}

void runFuzz(const std::string& api, const std::string& driver, const FuzzRun& fuzz, const std::string& label,
             const std::string& mode) {
    TestGame game;
    const std::string config = "fuzzConfig = {seed = " + std::to_string(fuzz.seed) +
                               ", calls = " + std::to_string(fuzz.calls) + ", perFrame = " +
                               std::to_string(kCallsPerFrame) + ", profile = " + luaString(game.profileDir()) +
                               ", mode = " + luaString(mode) + "}\n";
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
                                  " calls, mode " + mode + "; replay with TALVEN_API_FUZZ_SEED=" +
                                  std::to_string(fuzz.seed) + " TALVEN_API_FUZZ_CALLS=" + std::to_string(fuzz.calls) +
                                  " TALVEN_API_FUZZ_MODE=" + mode + "\n";
    struct KeepLogOnFailure {
        const std::string& log;
        int64_t seed;
        const std::string& mode;
        ~KeepLogOnFailure() {
            if (::testing::Test::HasFailure()) std::cerr << "full log: " << keepLog(log, seed, mode) << "\n";
        }
    } keep{log, fuzz.seed, mode};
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
    for (const char* ownCallback : {"init", "update", "draw", "keyEvent", "mouseEvent", "fuzzCallback", "onDelete",
                                    "onListener", "onTimer", "onTrigger", "onContact", "onHit", "onOverlap",
                                    "onLoad"}) {
        const std::string error = std::string("Error running lua function: ") + ownCallback + "\n";
        EXPECT_EQ(log.find(error), std::string::npos) << reproduce << error;
    }
    // The re-entrant run reaches every kind of callback the driver registers.
    if (mode == "reentrant") {
        const std::vector<std::string> reached = test::wordsAfter(log, "FUZZ CALLBACKS ");
        ASSERT_EQ(reached.size(), 14u) << reproduce << linesStartingWith(log, "FUZZ CALLBACKS");
        for (size_t i = 0; i + 1 < reached.size(); i += 2)
            EXPECT_NE(reached[i + 1], "0") << reproduce << "no " << reached[i] << " callback ran";
    }
}

// Every seed of the run, each in parts of at most kCallsPerRun calls.
void fuzzSeeds(const std::string& mode) {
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
            runFuzz(api, driver, {partSeed, partCalls}, label, mode);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

std::string modeFromEnvironment() {
    const char* text = std::getenv("TALVEN_API_FUZZ_MODE");
    return text && *text ? text : "plain";
}

TEST(ScriptApiFuzz, SeededCallsOfEveryRegisteredEntryKeepTheEngineRunning) { fuzzSeeds(modeFromEnvironment()); }

// Callbacks that delete what they were called about and then use it, from inside the engine's
// deletions, frame loop, physics step, queries and scene loading.
TEST(ScriptApiFuzz, CallbacksThatDeleteWhatTheyWereCalledAboutAndUseItKeepTheEngineRunning) {
    fuzzSeeds("reentrant");
}

} // namespace
} // namespace talven
