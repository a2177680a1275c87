// A smoke column over a chimney and rain over a field, drawn by the real executable at a fixed step
// with the engine generator's start-up seed and compared with reference images. The same scenes
// without their effect show where the effect drew; scripts reach the systems through getGeometry
// and switch them off, freeze them or empty them, which must give the bare picture again.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

enum class Effect { Smoke, Rain };

// A square of the given half size in the y = 0 plane facing up: the smoke's emitter.
std::string emitterMesh() {
    return R"(    <IndexedFaceSet name="vent">
      <Vertices><v c="-0.3 0 -0.3"/><v c="-0.3 0 0.3"/><v c="0.3 0 0.3"/><v c="0.3 0 -0.3"/></Vertices>
      <Faces shaderlist="brick"><f vi="0 1 2 3" n="0 1 0 0 1 0 0 1 0 0 1 0" ci="0"/></Faces>
    </IndexedFaceSet>
)";
}

// glass: half-transparent boxes, one in front of the smoke's column and one behind it.
std::string scene(Effect effect, bool withEffect, bool glass = false) {
    std::string shapes = test::i3dBoxMesh("box", "brick", 0.5f) + test::i3dBoxMesh("slab", "grass", 0.5f);
    if (glass) shapes += test::i3dBoxMesh("pane", "glass", 0.5f);
    std::string dynamics, nodes, light;
    if (effect == Effect::Smoke) {
        shapes += emitterMesh();
        // Puffs rise, grow, drift with the air to +x and fade; sorted so nearer puffs cover farther ones.
        dynamics = R"(<Dynamics>
    <ParticleSystem name="puffs" emitterShape="vent" material="smoke" rate="0.08" lifespan="2000" maxCount="400"
                    speed="0.002" tangentSpeed="0.3" spriteScaleX="0.7" spriteScaleY="0.7" spriteScaleXGain="0.0012"
                    spriteScaleYGain="0.0012" depthSort="true" blendFactor="0.7" blendInFactor="0.1" blendOutFactor="0.6">
      <Air velocity="150 0 0"/><Gravity force="0 0.5 0"/>
    </ParticleSystem>
  </Dynamics>)";
        nodes = R"(<Shape name="chimney" ref="box" translation="0 1 0" scale="1 2 1"/>)";
        if (withEffect) nodes += R"(<Dynamic name="smoke" ref="puffs" translation="0 2.01 0"/>)";
        if (glass)
            nodes += R"(<Shape name="front" ref="pane" translation="0.8 3 2.5" scale="2 2 0.2"/>
    <Shape name="back" ref="pane" translation="3.2 5 -3" scale="2.5 2.5 0.2"/>)";
        light = R"(<Light name="sun" type="directional" rotation="-40 30 0" diffuseColor="1 0.95 0.85" specularColor="0 0 0"/>)";
    } else {
        // Drops have no normals: the rain is lit by the ambient colour and glows by its emissive map.
        shapes += R"(<Precipitation name="weather" dropMaterial="rain" maxNumDrops="2500" boundsWidth="24" boundsHeight="14"
                   dropWidth="0.05" dropHeight="0.7" dropAtlasSize="2" dropMinVelocity="0.02" dropMaxVelocity="0.03"
                   windVelocity="0.0006 0 0"/>)";
        if (withEffect) nodes = R"(<Shape name="rain" ref="weather"/>)";
    }
    return R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="effects" version="1.5">
  <Files>
    <File name="puff" filename="puff.png"/>
    <File name="streak" filename="streak.png"/>
  </Files>
  <Materials>
    <Material name="brick" diffuseColor="0.55 0.3 0.22 1"/>
    <Material name="grass" diffuseColor="0.25 0.4 0.22 1"/>
    <Material name="smoke" alphaBlending="true"><Texture name="puff"/></Material>
    <Material name="glass" diffuseColor="0.5 0.7 0.9 0.4" alphaBlending="true"/>
    <Material name="rain" alphaBlending="true"><Texture name="streak"/><Emissivemap name="streak"/></Material>
  </Materials>
  <Shapes>
)" + shapes + R"(
  </Shapes>
  )" + dynamics + R"(
  <Scene>
    <Shape name="field" ref="slab" translation="0 -0.5 0" scale="60 1 60"/>
    )" + nodes + light + R"(
  </Scene>
</i3D>
)";
}

test::SceneShot shotOf(Effect effect) {
    test::SceneShot shot;
    shot.sceneFile = "effects.i3d";
    shot.fov = 60.0f, shot.nearClip = 0.2f, shot.farClip = 200.0f;
    if (effect == Effect::Smoke) {
        shot.position[1] = 3.0f, shot.position[2] = 9.0f;
        shot.pitch = 0.05f;
    } else {
        shot.position[1] = 1.5f, shot.position[2] = 6.0f;
        shot.pitch = -0.1f;
    }
    shot.shotFrame = 90;  // 1.44 s of smoke, rain falling for as long
    return shot;
}

// Extra script lines run after the scene is loaded and linked, with `scene` its node.
void addFiles(TestGame& game, Effect effect, bool withEffect, const std::string& afterInit = "", bool glass = false) {
    const std::string dir = game.gameDir() + "/";
    // A soft grey puff and a thin blue-white streak in two atlas pictures (the second fainter).
    ASSERT_TRUE(test::writePng(dir + "puff.png", test::makeImage(32, 32, 4, [](int c, int r, int k) {
        const double dx = c + 0.5 - 16.0, dy = r + 0.5 - 16.0;
        const double fall = std::max(0.0, 1.0 - std::sqrt(dx * dx + dy * dy) / 16.0);
        const uint8_t grey[3] = {205, 205, 210};
        return k < 3 ? grey[k] : uint8_t(255.0 * fall * fall);
    })));
    ASSERT_TRUE(test::writePng(dir + "streak.png", test::makeImage(16, 32, 4, [](int c, int, int k) {
        const int x = c % 8;
        const double across = std::max(0.0, 1.0 - std::abs(x + 0.5 - 4.0) / 3.0);
        const uint8_t tone[3] = {200, 215, 240};
        return k < 3 ? tone[k] : uint8_t(255.0 * across * (c < 8 ? 1.0 : 0.6));
    })));
    game.addFile("effects.i3d", scene(effect, withEffect, glass));
    game.addFile("main.lua", test::sceneShotScript(shotOf(effect)) + R"(
local sceneInit = init
function init()
    sceneInit()
    scene = getChild(getRootNode(), "effects")
)" + afterInit + R"(
end
)");
    game.writeGameXml(test::smallWindowGameXml());
}

void expectCleanRun(const EngineRun& run) {
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("loaded true"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
}

// Pixels whose colour differs by more than 12 in some channel, within the columns [c0, c1).
int differingPixels(const test::Image8& a, const test::Image8& b, int c0, int c1) {
    return test::differingPixels(a, b, {c0, 0, c1, a.height}, 12);
}

test::Image8 shotOf(TestGame& game) { return test::loadPng(game.gameDir() + "/shot.png"); }

// The scene drawn with and without its effect; the one with it is checked against its reference.
struct ShotPair {
    test::Image8 with, without;
};
ShotPair shootPair(Effect effect, const std::string& referenceName) {
    TestGame bare, full;
    addFiles(bare, effect, false);
    addFiles(full, effect, true);
    expectCleanRun(test::runShotGame(bare));
    expectCleanRun(test::runShotGame(full));
    const test::CompareResult result = test::compareWithReference(full.gameDir() + "/shot.png", referenceName, {8, 0.004});
    EXPECT_TRUE(result.matches) << result.message;
    ShotPair pair{shotOf(full), shotOf(bare)};
    EXPECT_TRUE(pair.with.valid());
    EXPECT_TRUE(pair.without.valid());
    return pair;
}

TEST(EngineEffectsRender, SmokeRisesFromTheChimneyAndDriftsWithTheAir) {
    const ShotPair shots = shootPair(Effect::Smoke, "engine_smoke.png");
    ASSERT_EQ(shots.with.pixels.size(), shots.without.pixels.size());
    // The column leans with the air to the right of the chimney (the middle of the picture) and
    // never reaches the left edge.
    const int w = shots.with.width;
    const int right = differingPixels(shots.with, shots.without, w / 2, w);
    EXPECT_GT(right, 3 * differingPixels(shots.with, shots.without, 0, w / 2));
    EXPECT_GT(right, 400);
    EXPECT_EQ(differingPixels(shots.with, shots.without, 0, w / 8), 0);
}

// A blended box drawn before the particles must not hand them its vertex layout: the puffs were
// read with the box's layout and showed as dark shards. The smoke only lightens the picture.
TEST(EngineEffectsRender, SmokeShowsBesideHalfTransparentBoxes) {
    TestGame bare, full;
    addFiles(bare, Effect::Smoke, false, "", true);
    addFiles(full, Effect::Smoke, true, "", true);
    expectCleanRun(test::runShotGame(bare));
    expectCleanRun(test::runShotGame(full));
    const test::CompareResult result =
        test::compareWithReference(full.gameDir() + "/shot.png", "engine_smoke_glass.png", {8, 0.004});
    EXPECT_TRUE(result.matches) << result.message;
    const test::Image8 with = shotOf(full), without = shotOf(bare);
    ASSERT_TRUE(with.valid() && without.valid());
    ASSERT_EQ(with.pixels.size(), without.pixels.size());
    int lighter = 0, darker = 0;
    for (size_t i = 0; i + 2 < with.pixels.size(); i += size_t(with.channels)) {
        int sumWith = 0, sumWithout = 0;
        for (int k = 0; k < 3; ++k) sumWith += with.pixels[i + size_t(k)], sumWithout += without.pixels[i + size_t(k)];
        if (sumWith > sumWithout + 24) ++lighter;
        if (sumWith + 24 < sumWithout) ++darker;
    }
    EXPECT_GT(lighter, 400);
    EXPECT_LT(darker, lighter / 50) << lighter << " pixels lighter";
}

TEST(EngineEffectsRender, RainFallsAcrossThePicture) {
    const ShotPair shots = shootPair(Effect::Rain, "engine_rain.png");
    ASSERT_EQ(shots.with.pixels.size(), shots.without.pixels.size());
    // Streaks everywhere: every quarter of the picture has some.
    const int w = shots.with.width;
    for (int quarter = 0; quarter < 4; ++quarter)
        EXPECT_GT(differingPixels(shots.with, shots.without, quarter * w / 4, (quarter + 1) * w / 4), 100) << quarter;
}

TEST(EngineEffectsRender, RainFallsAroundTheCameraWhereverItsShapeStands) {
    // The drops live in world coordinates: moving and turning the shape must not move the weather.
    TestGame game;
    addFiles(game, Effect::Rain, true, R"(local rain = getChild(scene, "rain")
    setTranslation(rain, 500, 40, -300)
    setRotation(rain, 0.3, 1.2, 0))");
    expectCleanRun(test::runShotGame(game));
    const test::CompareResult result = test::compareWithReference(game.gameDir() + "/shot.png", "engine_rain.png", {8, 0.004});
    EXPECT_TRUE(result.matches) << result.message;
}

TEST(EngineEffectsRender, ScriptsSwitchTheEffectsThroughTheirGeometry) {
    struct Case {
        Effect effect;
        const char* script;
        const char* logged;  // a line the run must log; empty for none
    };
    const Case cases[] = {
        {Effect::Smoke, R"(local id = getGeometry(getChild(scene, "smoke"))
    print("class " .. getClassName(id))
    setEmittingState(id, false))",
         "class ParticleSystem\n"},
        {Effect::Smoke, R"(local id = getGeometry(getChild(scene, "smoke"))
    setTimeScale(id, -1)
    setTimeScale(id, 0))",
         "Error: setTimeScale, the scale must be a finite number of at least 0\n"},
        {Effect::Rain, R"(local id = getGeometry(getChild(scene, "rain"))
    print("class " .. getClassName(id))
    setWindVelocity(id, 0/0, 0, 0)
    setDropCountScale(id, 0/0))",
         "Error: setWindVelocity, the wind must be three finite numbers\n"},
        {Effect::Rain, R"(setDropCountScale(getGeometry(getChild(scene, "rain")), 0))", ""},
    };
    TestGame bareSmoke, bareRain;
    addFiles(bareSmoke, Effect::Smoke, false);
    addFiles(bareRain, Effect::Rain, false);
    expectCleanRun(test::runShotGame(bareSmoke));
    expectCleanRun(test::runShotGame(bareRain));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TestGame game;
        addFiles(game, c.effect, true, c.script);
        const EngineRun run = test::runShotGame(game);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
        if (*c.logged) {
            EXPECT_NE(run.log.find(c.logged), std::string::npos) << run.log;
        }
        if (c.effect == Effect::Rain && std::string(c.script).find("print") != std::string::npos) {
            EXPECT_NE(run.log.find("class Precipitation\n"), std::string::npos) << run.log;
        }
        const test::Image8 shot = shotOf(game), bare = shotOf(c.effect == Effect::Smoke ? bareSmoke : bareRain);
        ASSERT_TRUE(shot.valid());
        ASSERT_TRUE(bare.valid());
        EXPECT_EQ(differingPixels(shot, bare, 0, shot.width), 0);
    }
}

} // namespace
} // namespace talven
