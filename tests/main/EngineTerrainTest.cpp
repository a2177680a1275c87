// Terrain as a game script sees it through the real executable: the height under world points
// of a small hand-made heightmap, with the terrain node moved, rotated and lifted; terrains whose
// heightmap is refused stay usable nodes that answer 0; the LOD coefficient is kept as set.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

test::Image8 grey(int width, int height, int (*value)(int c, int r)) {
    test::Image8 image;
    image.width = width;
    image.height = height;
    image.channels = 1;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) image.pixels.push_back(uint8_t(value(c, r)));
    return image;
}

// A 5 x 5 heightmap rising 10 per column and 50 per row; with heightScale 65535 a byte is one unit,
// and with 2 units per sample, local (x, z) lies over heightmap (x / 2 + 2, z / 2 + 2).
constexpr const char* kScene = R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="terrainTest" version="1.5">
  <Files>
    <File name="height" filename="height.png"/>
    <File name="odd" filename="odd.png"/>
    <File name="wide" filename="wide.png"/>
    <File name="weights" filename="weights.png"/>
    <File name="detail" filename="detail.png"/>
  </Files>
  <Scene>
    <TerrainTransformGroup name="land" heightMap="height" patchSize="3" unitsPerPixel="2" heightScale="65535">
      <Layers><Layer detailMap="detail" weightMap="weights" unitSize="4"/></Layers>
    </TerrainTransformGroup>
    <TerrainTransformGroup name="oddLand" heightMap="odd" translation="1 2 3">
      <Layers><Layer detailMap="detail" weightMap="weights" unitSize="4"/></Layers>
    </TerrainTransformGroup>
    <TerrainTransformGroup name="wideLand" heightMap="wide"/>
  </Scene>
</i3D>
)";

constexpr const char* kScript = R"(
function show(label, value) print(label .. " " .. string.format("%.4f", value)) end
function init()
    local scene = loadI3DFile("terrain.i3d")
    link(getRootNode(), scene)
    land = getChild(scene, "land")
    print("class " .. getClassName(land) .. " patches " .. getNumOfChildren(land) .. " first " ..
          getName(getChildAt(land, 0)) .. " last " .. getName(getChildAt(land, 3)))
    show("between", getTerrainHeightAtWorldPos(land, 1, 0, -1))        -- (2.5, 1.5): 25 + 75
    show("anywhere", getTerrainHeightAtWorldPos(land, 0.5, 99, 0.3))   -- (2.25, 2.15): 22.5 + 107.5
    show("lastColumn", getTerrainHeightAtWorldPos(land, 6, 0, 0))      -- px = size: column 4, row 2
    show("lastRow", getTerrainHeightAtWorldPos(land, -4, 0, 6))        -- pz = size: column 0, row 4
    show("beyondRight", getTerrainHeightAtWorldPos(land, 6.02, 0, 0))
    show("beyondLeft", getTerrainHeightAtWorldPos(land, -4.02, 0, 0))
    show("beyondFar", getTerrainHeightAtWorldPos(land, 0, 0, 6.02))
    show("beyondNear", getTerrainHeightAtWorldPos(land, 0, 0, -4.02))
    show("nan", getTerrainHeightAtWorldPos(land, 0/0, 0, 0))
    -- Moved and lifted: the node's height is not added.
    setTranslation(land, 100, 5, -20)
    show("moved", getTerrainHeightAtWorldPos(land, 101, 0, -21))
    -- Turned a quarter about y.
    setRotation(land, 0, math.pi / 2, 0)
    local wx, wy, wz = localToWorld(land, 1, 0, -1)
    show("rotated", getTerrainHeightAtWorldPos(land, wx, wy, wz))
    wx, wy, wz = localToWorld(land, -2, 7, 3)
    show("rotatedElsewhere", getTerrainHeightAtWorldPos(land, wx, wy, wz))  -- (1, 3.5): 10 + 175
    local odd = getChild(scene, "oddLand")
    local wide = getChild(scene, "wideLand")
    print("refused " .. getClassName(odd) .. " " .. getNumOfChildren(odd) .. " " .. getClassName(wide) .. " " ..
          getNumOfChildren(wide))
    show("oddHeight", getTerrainHeightAtWorldPos(odd, 1, 2, 3))
    show("wideHeight", getTerrainHeightAtWorldPos(wide, 0, 0, 0))
    local x, y, z = getTranslation(odd)
    print("odd node at " .. x .. " " .. y .. " " .. z)
    setTerrainLODDistanceCoeff(2.5)
    show("lodCoeff", getTerrainLODDistanceCoeff())
end
function update(dt) requestExit() end
)";

TEST(EngineTerrain, HeightUnderWorldPointsFromAScript) {
    TestGame game;
    ASSERT_TRUE(test::writePng(game.gameDir() + "/height.png", grey(5, 5, [](int c, int r) { return 10 * c + 50 * r; })));
    ASSERT_TRUE(test::writePng(game.gameDir() + "/odd.png", grey(6, 6, [](int, int) { return 100; })));
    ASSERT_TRUE(test::writePng(game.gameDir() + "/wide.png", grey(8, 4, [](int, int) { return 100; })));
    ASSERT_TRUE(test::writePng(game.gameDir() + "/weights.png", grey(4, 4, [](int, int) { return 255; })));
    ASSERT_TRUE(test::writePng(game.gameDir() + "/detail.png", test::Image8{2, 1, 3, {200, 150, 100, 50, 100, 150}}));
    game.addFile("terrain.i3d", kScene);
    game.addFile("main.lua", kScript);
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "30";
    const EngineRun run = game.run(options);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;

    EXPECT_EQ(test::lineAfter(run.log, "class "), "TerrainTransformGroup patches 4 first landPatch0x0 last landPatch1x1")
        << run.log;
    const struct {
        const char* label;
        double expected;
    } heights[] = {
        {"between ", 100},      {"anywhere ", 130},    {"lastColumn ", 140}, {"lastRow ", 200},
        {"beyondRight ", 0},    {"beyondLeft ", 0},    {"beyondFar ", 0},    {"beyondNear ", 0},
        {"nan ", 0},            {"moved ", 100},       {"rotated ", 100},    {"rotatedElsewhere ", 185},
        {"oddHeight ", 0},      {"wideHeight ", 0},    {"lodCoeff ", 2.5},
    };
    for (const auto& h : heights) {
        const std::string text = test::lineAfter(run.log, h.label);
        ASSERT_FALSE(text.empty()) << h.label << run.log;
        EXPECT_NEAR(std::stod(text), h.expected, 1e-3) << h.label;
    }
    // Refused heightmaps: their messages, and nodes without patches that keep their transform.
    EXPECT_NE(run.log.find("load heightmap 'odd.png': width must either be n^2 or n^2+1\n"), std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("load heightmap 'wide.png': height must equal width\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    EXPECT_EQ(test::lineAfter(run.log, "refused "), "TerrainTransformGroup 0 TerrainTransformGroup 0");
    EXPECT_EQ(test::lineAfter(run.log, "odd node at "), "1 2 3");
}

} // namespace
} // namespace talven
