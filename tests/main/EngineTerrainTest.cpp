// Terrain as a game script sees it through the real executable: the height under world points
// of a small hand-made heightmap, with the terrain node moved, rotated and lifted; terrains whose
// heightmap is refused stay usable nodes that answer 0; the LOD coefficient is kept as set; a
// density map saved with a relative name is what the same relative load folder reads back.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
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

// A game saves its players' edits of a density map with a relative name, which lands below the
// profile folder, and points the terrain load folder at the same relative folder for the next load:
// the scene then reads the saved map, not the game's own copy in a folder of that name. A map the
// profile has no copy of still comes from the game's folder.
TEST(EngineTerrain, ADensityMapSavedWithARelativeNameIsWhatTheLoadFolderReadsBack) {
    TestGame game;
    const std::string dir = game.gameDir() + "/";
    ASSERT_TRUE(test::writePng(dir + "height.png", grey(33, 33, [](int, int) { return 10; })));
    ASSERT_TRUE(test::writePng(dir + "weights.png", grey(4, 4, [](int, int) { return 255; })));
    ASSERT_TRUE(test::writePng(dir + "detail.png", test::Image8{2, 1, 3, {200, 150, 100, 50, 100, 150}}));
    ASSERT_TRUE(test::writePng(dir + "grass.png", grey(16, 16, [](int, int) { return 0; })));
    ASSERT_TRUE(test::writePng(dir + "flowers.png", grey(16, 16, [](int, int) { return 0; })));
    // The game's own folder of that name: a full grass map (that must lose to the player's) and
    // the only copy of the flowers.
    std::filesystem::create_directories(dir + "saves/slot1");
    ASSERT_TRUE(test::writePng(dir + "saves/slot1/grass.png", grey(16, 16, [](int, int) { return 1; })));
    ASSERT_TRUE(test::writePng(dir + "saves/slot1/flowers.png", grey(16, 16, [](int c, int) { return c < 4 ? 1 : 0; })));
    game.addFile("land.i3d", R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="land" version="1.5">
  <Files>
    <File name="height" filename="height.png"/>
    <File name="weights" filename="weights.png"/>
    <File name="detail" filename="detail.png"/>
    <File name="grass" filename="grass.png"/>
    <File name="flowers" filename="flowers.png"/>
  </Files>
  <Materials><Material name="plain" diffuseColor="1 1 1 1"/></Materials>
  <Scene>
    <TerrainTransformGroup name="land" heightMap="height" patchSize="33" unitsPerPixel="1" heightScale="65535">
      <Layers>
        <Layer detailMap="detail" weightMap="weights" unitSize="4"/>
        <DetailLayer name="grass" densityMap="grass" material="plain" cellSize="8" viewDistance="20"/>
        <DetailLayer name="flowers" densityMap="flowers" material="plain" cellSize="8" viewDistance="20"/>
      </Layers>
    </TerrainTransformGroup>
  </Scene>
</i3D>
)");
    game.addFile("main.lua", R"(
function layers(scene)
    local land = getChild(scene, "land")
    return getChild(land, "grass"), getChild(land, "flowers")
end
function counts(scene)
    local grass, flowers = layers(scene)
    return getDensityRegion(grass, 0, 0, 16, 16, 0) .. " " .. getDensityRegion(grass, 0, 0, 4, 4, 0) .. " " ..
           getDensityRegion(flowers, 0, 0, 16, 16, 0)
end
function init()
    local scene = loadI3DFile("land.i3d")
    link(getRootNode(), scene)
    local grass = layers(scene)
    -- The world's corner quarter (x and z from -16 to -8) is the map's first 4 x 4 pixels and more.
    setDensityParallelogram(grass, -16, -16, 7.9, 0, 0, 7.9, 0, 1)
    print("edited " .. counts(scene))
    saveDensityMapToFile(grass, "saves/slot1/grass.png")
    setTerrainLoadDirectory("saves/slot1")
    delete(scene)
    scene = loadI3DFile("land.i3d")
    link(getRootNode(), scene)
    print("reloaded " .. counts(scene) .. " " .. getDensityMapFileName((layers(scene))))
end
function update(dt) requestExit() end
)");
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "30";
    const EngineRun run = game.run(options);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    const std::vector<std::string> edited = test::wordsAfter(run.log, "edited ");
    ASSERT_EQ(edited.size(), 3u) << run.log;
    EXPECT_EQ(edited[1], "16") << run.log;  // the 4 x 4 corner is set
    EXPECT_EQ(edited[2], "0");
    EXPECT_EQ(test::wordsAfter(run.log, "reloaded "),
              (std::vector<std::string>{edited[0], "16", "64", "grass.png"}))
        << run.log;
    const std::string saved = game.profileDir() + "/saves/slot1";
    EXPECT_EQ(test::folderNames(saved), std::vector<std::string>{"grass.png"});
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
}

// A hilly terrain seen steeply from above, so it fills the frame, with patches of 9 samples whose
// level of detail falls over the view: neighbouring patches at different levels must meet without
// a gap, so no pixel shows the black background. (Drawn with the edge snapping switched off, this
// view shows about 70 background pixels along patch borders.)
TEST(EngineTerrain, PatchesAtDifferentLevelsMeetWithoutCracks) {
    TestGame game;
    game.writeGameXml(R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic><display><width>480</width><height>320</height><bpp>32</bpp><fullscreen>false</fullscreen><vsync>false</vsync></display></graphic>
  <logging><file enable="true" filename="log.txt"/></logging>
</game>
)");
    ASSERT_TRUE(test::writePng(game.gameDir() + "/height.png", grey(64, 64, [](int c, int r) {
        return int(127 + 60 * std::sin(c * 0.3) * std::cos(r * 0.25) + 50 * std::sin(r * 0.11));
    })));
    test::Image8 grass{16, 16, 3, {}}, rock{16, 16, 3, {}};
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            grass.pixels.insert(grass.pixels.end(), {uint8_t(60 + (c * r) % 40), uint8_t(150 + (c + r) % 30), 50});
            rock.pixels.insert(rock.pixels.end(), {uint8_t(140 + (c ^ r) % 30), 130, 120});
        }
    }
    ASSERT_TRUE(test::writePng(game.gameDir() + "/grass.png", grass));
    ASSERT_TRUE(test::writePng(game.gameDir() + "/rock.png", rock));
    ASSERT_TRUE(test::writePng(game.gameDir() + "/wgrass.png", grey(64, 64, [](int c, int) { return c < 32 ? 255 : 40; })));
    ASSERT_TRUE(test::writePng(game.gameDir() + "/wrock.png", grey(64, 64, [](int c, int) { return c < 32 ? 0 : 215; })));
    game.addFile("terrain.i3d", R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="hills" version="1.5">
  <Files>
    <File name="height" filename="height.png"/>
    <File name="grass" filename="grass.png"/>
    <File name="rock" filename="rock.png"/>
    <File name="wgrass" filename="wgrass.png"/>
    <File name="wrock" filename="wrock.png"/>
  </Files>
  <Scene>
    <Light name="sun" type="directional" rotation="-50 30 0" diffuseColor="1 1 0.95"/>
    <TerrainTransformGroup name="land" heightMap="height" patchSize="9" unitsPerPixel="2" heightScale="12000"
                           maxLODDistance="70" lodBlendStart="40" lodBlendEnd="90">
      <Layers>
        <Layer detailMap="grass" weightMap="wgrass" unitSize="8"/>
        <Layer detailMap="rock" weightMap="wrock" unitSize="8"/>
      </Layers>
    </TerrainTransformGroup>
  </Scene>
</i3D>
)");
    game.addFile("main.lua", R"(
frames = 0
function init()
    link(getRootNode(), loadI3DFile("terrain.i3d"))
    local camera = createCamera("camera", 60, 0.5, 500)
    link(getRootNode(), camera)
    setTranslation(camera, 0, 60, 40)
    setRotation(camera, -1.2, 0, 0)
    setCamera(camera)
    setAmbientColor(0.7, 0.7, 0.7)
end
function update(dt)
    frames = frames + 1
    if frames == 5 then saveScreenshot("hills.png") end
    if frames == 6 then requestExit() end
end
)");
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "60";
    options.env["TALVEN_FIXED_FRAME_MS"] = "16";
    const EngineRun run = game.run(options);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    const test::Image8 shot = test::loadPng(game.gameDir() + "/hills.png");
    ASSERT_TRUE(shot.valid());
    ASSERT_EQ(shot.width, 480);
    int background = 0, darkest = 255;
    for (size_t i = 0; i + 2 < shot.pixels.size(); i += 3) {
        const int brightest = std::max({shot.pixels[i], shot.pixels[i + 1], shot.pixels[i + 2]});
        darkest = std::min(darkest, brightest);
        background += brightest <= 8;
    }
    EXPECT_EQ(background, 0) << "background showing through; darkest pixel " << darkest;
    // Both layers are drawn: green on the left half, grey-brown on the right.
    const auto at = [&](int x, int y) { return &shot.pixels[size_t(y * shot.width + x) * 3]; };
    EXPECT_GT(at(60, 160)[1], at(60, 160)[0] + 40);
    EXPECT_LT(std::abs(at(420, 160)[1] - at(420, 160)[0]), 40);
}

} // namespace
} // namespace talven
