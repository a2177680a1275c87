// Grass and flowers on a terrain, drawn by the real executable through the foliage material and
// compared with a reference image: plants stand thick in front of the camera, a bare clearing
// stays bare, and the plants fade out before the layer's view distance, so the distant half of the
// picture is the bare terrain's. Cells a script deletes are replaced while the frames go on.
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

// 129 x 129 samples one unit apart, gently rolling. The camera stands low at the near edge and
// looks across: the foliage's view distance (24) ends well before the far half of the terrain.
std::string scene(bool withFoliage) {
    const std::string foliage =
        withFoliage ? R"(<FoliageLayer name="plants" densityMap="density" material="plantAtlas" cellSize="8"
                                     numBlocksPerUnit="2" atlasSize="4" width="0.9" height="0.8" heightVariance="0.3"
                                     viewDistance="24"/>)"
                    : "";
    return R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="foliage" version="1.5">
  <Files>
    <File name="height" filename="height.png"/>
    <File name="ground" filename="ground.png"/>
    <File name="groundWeights" filename="groundWeights.png"/>
    <File name="density" filename="density.png"/>
    <File name="atlas" filename="atlas.png"/>
  </Files>
  <Materials>
    <Material name="plantAtlas" specularColor="0 0 0"><Texture name="atlas"/></Material>
  </Materials>
  <Scene>
    <TerrainTransformGroup name="land" heightMap="height" patchSize="33" unitsPerPixel="1" heightScale="800"
                           lodBlendStart="200" lodBlendEnd="300" lodTextureSize="64">
      <Layers>
        <Layer detailMap="ground" weightMap="groundWeights" unitSize="4"/>
        )" + foliage + R"(
      </Layers>
    </TerrainTransformGroup>
    <Light name="sun" type="directional" rotation="-50 30 0" diffuseColor="1 0.95 0.85" specularColor="0 0 0"/>
  </Scene>
</i3D>
)";
}

const test::SceneShot kShot = [] {
    test::SceneShot shot;
    shot.sceneFile = "foliage.i3d";
    shot.fov = 60.0f, shot.nearClip = 0.2f, shot.farClip = 200.0f;
    shot.position[0] = 0.0f, shot.position[1] = 5.0f, shot.position[2] = 60.0f;
    shot.pitch = -0.2f;
    shot.ambient[0] = 0.35f, shot.ambient[1] = 0.35f, shot.ambient[2] = 0.4f;
    shot.shotFrame = 4;
    return shot;
}();

void addFiles(TestGame& game, bool withFoliage) {
    const std::string dir = game.gameDir() + "/";
    ASSERT_TRUE(test::writePng(dir + "height.png", test::makeImage(129, 129, 1, [](int c, int r, int) {
        return uint8_t(std::clamp(100.0 + 6.0 * std::sin(c / 9.0) * std::cos(r / 11.0), 0.0, 255.0));
    })));
    ASSERT_TRUE(test::writePng(dir + "ground.png", test::makeImage(8, 8, 3, [](int c, int r, int k) {
        const bool dark = ((c / 2) + (r / 2)) % 2 == 0;
        const uint8_t tones[2][3] = {{120, 100, 70}, {95, 80, 55}};
        return tones[dark][k];
    })));
    ASSERT_TRUE(test::writePng(dir + "groundWeights.png", test::makeImage(64, 64, 1, [](int, int, int) { return uint8_t(255); })));
    // Plants everywhere but in a round clearing a little left of ahead (the map's row 0 is the
    // image's bottom row, at z = -64; x and z run from -64 to 64). The clearing's centre lies at
    // x = -6, z = 45, 15 units in front of the camera.
    ASSERT_TRUE(test::writePng(dir + "density.png", test::makeImage(128, 128, 1, [](int c, int r, int) {
        const double dx = c - 58.0, dz = (127 - r) - 109.0;
        return uint8_t(dx * dx + dz * dz < 36.0 ? 0 : 1);
    })));
    // Four atlas columns: three of grass blades, a flower in the last. Alpha thins from 1 at the
    // base to just above the test threshold at the tips, so fading shrinks plants from the top.
    ASSERT_TRUE(test::writePng(dir + "atlas.png", test::makeImage(128, 32, 4, [](int c, int r, int k) {
        const double up = 1.0 - (r + 0.5) / 32.0;  // 0 at the bottom row, 1 at the top
        const double alpha = 1.0 - 0.45 * up;
        const int x = c % 32;
        bool covered;
        uint8_t rgb[3];
        if (c < 96) {
            // Five blades leaning alternately, each grass column its own way and shade.
            const int variant = c / 32;
            const double lean = ((x / 6) + variant) % 2 ? 3.0 : -3.0;
            const double centre = 3.0 + 6.0 * (x / 6) + lean * up;
            covered = std::abs(x + 0.5 - centre) < 1.6 * (1.0 - up) + 0.4 && (x / 6) < 5;
            rgb[0] = uint8_t(50 + 40 * up + 15 * variant), rgb[1] = uint8_t(120 + 60 * up - 10 * variant), rgb[2] = 40;
        } else {
            const double dx = x + 0.5 - 16.0, dy = (1.0 - up) * 32.0 - 8.0;
            const bool head = dx * dx + dy * dy < 30.0;
            covered = head || std::abs(dx) < 1.0;
            if (head) rgb[0] = 230, rgb[1] = 200, rgb[2] = 60;
            else rgb[0] = 60, rgb[1] = 140, rgb[2] = 50;
        }
        if (k < 3) return covered ? rgb[k] : uint8_t(0);
        return covered ? uint8_t(255.0 * alpha) : uint8_t(0);
    })));
    game.addFile("foliage.i3d", scene(withFoliage));
    game.addFile("main.lua", test::sceneShotScript(kShot));
    game.writeGameXml(test::smallWindowGameXml());
}

EngineRun run(TestGame& game) {
    return test::runShotGame(game);
}

void expectCleanRun(const EngineRun& run) {
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("loaded true"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
}

// Pixels of rows [first, last) whose colour differs by more than 24 in some channel.
int differingPixels(const test::Image8& a, const test::Image8& b, int first, int last) {
    return test::differingPixels(a, b, {0, first, a.width, last}, 24);
}

TEST(EngineFoliageRender, GrassAndFlowersNearTheCameraFadeOutBeforeTheViewDistance) {
    TestGame bare;
    addFiles(bare, false);
    const EngineRun bareRun = run(bare);
    expectCleanRun(bareRun);

    TestGame planted;
    addFiles(planted, true);
    const EngineRun plantedRun = run(planted);
    expectCleanRun(plantedRun);
    const test::CompareResult result =
        test::compareWithReference(planted.gameDir() + "/shot.png", "engine_foliage.png", {8, 0.004});
    EXPECT_TRUE(result.matches) << result.message;

    const test::Image8 withPlants = test::loadPng(planted.gameDir() + "/shot.png");
    const test::Image8 without = test::loadPng(bare.gameDir() + "/shot.png");
    ASSERT_TRUE(withPlants.valid());
    ASSERT_TRUE(without.valid());
    ASSERT_EQ(withPlants.pixels.size(), without.pixels.size());
    // The lowest quarter of the picture (ground a few units ahead) is mostly plants. Rows above
    // 105 show the terrain from about 30 units on (the horizon lies near row 83): beyond the view
    // distance, where not one plant may remain.
    const int h = withPlants.height;
    EXPECT_GT(differingPixels(withPlants, without, h * 3 / 4, h), withPlants.width * (h / 4) / 3);
    EXPECT_EQ(differingPixels(withPlants, without, 0, h * 7 / 16), 0);
}

// A game script reaches the layer's cells as children and deletes one, and moves another under a
// node of its own that it deletes. The layer lets go of both, logs it, and makes new cells at the
// next frame: the frames go on (under the sanitizers without a read of freed memory) and the grid
// is whole again.
TEST(EngineFoliageRender, CellsAScriptDeletesAreReplacedAndTheFramesGoOn) {
    TestGame game;
    addFiles(game, true);
    game.addFile("main.lua", R"(
frames = 0
function init()
    local scene = loadI3DFile("foliage.i3d")
    link(getRootNode(), scene)
    local camera = createCamera("camera", 60, 0.2, 200)
    link(getRootNode(), camera)
    setTranslation(camera, 0, 5, 60)
    setCamera(camera)
    layer = getChild(getChild(scene, "land"), "plants")
    cells = getNumOfChildren(layer)
end
function update(dt)
    frames = frames + 1
    if frames == 3 then
        print("deleting " .. getName(getChildAt(layer, 0)))
        delete(getChildAt(layer, 0))
        local mine = createTransformGroup("mine")
        link(getRootNode(), mine)
        link(mine, getChildAt(layer, 10))
        delete(mine)
        print("childrenLeft " .. getNumOfChildren(layer))
    end
    if frames == 8 then
        print("childrenBeforeAndAfter " .. cells .. " " .. getNumOfChildren(layer))
        requestExit()
    end
end
)");
    const EngineRun run = test::runShotGame(game);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "childrenLeft "), "98") << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "childrenBeforeAndAfter "), "100 100") << run.log;
    EXPECT_EQ(test::countOf(run.log, "Warning: 'plants': its cell '"), 2) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
}

} // namespace
} // namespace talven
