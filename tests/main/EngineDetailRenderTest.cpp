// A detail layer with a custom shader, drawn by the real executable and compared with a reference
// image: each cell samples its own density texture (the cell spans the inner part of it, so
// stripes break at cell borders), and its programs see the TERRAIN_DETAIL_CHANNEL defines of the
// channels present in it: channel 0 paints red stripes, channel 1 blue over a disc (cells holding
// only channel 1 show no red), and the terrain shows through wherever the density is empty.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

constexpr const char* kDetailShader = R"(<CustomShader>
  <LodLevel startDistance="0">
    <Textures><Texture name="cellDensity"/></Textures>
    <CodeInjections>
      <CodeInjection position="SAMPLERS">uniform sampler2D cellDensity : TEXUNITN;</CodeInjection>
      <CodeInjection position="POST_ALBEDO_FS">
float4 density = tex2D(cellDensity, getTexCoords(In, globals, ALBEDOMAP_TEXCOORD).xy / 32767.0);
float covered = 0.0;
#ifdef TERRAIN_DETAIL_CHANNEL_1
albedo.rgb = float3(0.9, 0.15, 0.1);
covered = density.r;
#endif
#ifdef TERRAIN_DETAIL_CHANNEL_2
albedo.rgb = lerp(albedo.rgb, float3(0.1, 0.3, 0.95), step(0.5, density.g));
covered = max(covered, density.g);
#endif
clip(covered - 0.5);
      </CodeInjection>
    </CodeInjections>
  </LodLevel>
</CustomShader>)";

constexpr const char* kScene = R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="detail" version="1.5">
  <Files>
    <File name="height" filename="height.png"/>
    <File name="ground" filename="ground.png"/>
    <File name="groundWeights" filename="groundWeights.png"/>
    <File name="density" filename="density.png"/>
    <File name="detailShader" filename="detail.xml"/>
  </Files>
  <Materials>
    <Material name="marks" diffuseColor="1 1 1 1" specularColor="0 0 0" customShader="detailShader">
      <Custommap name="cellDensity" texture="ground"/>
    </Material>
  </Materials>
  <Scene>
    <TerrainTransformGroup name="land" heightMap="height" patchSize="33" unitsPerPixel="1" heightScale="800"
                           lodBlendStart="200" lodBlendEnd="300" lodTextureSize="64">
      <Layers>
        <Layer detailMap="ground" weightMap="groundWeights" unitSize="4"/>
        <DetailLayer name="marks" densityMap="density" material="marks" cellSize="8" numDensityMapChannels="2"
                     densityMapShaderName="cellDensity" terrainOffset="0.05" viewDistance="60"/>
      </Layers>
    </TerrainTransformGroup>
    <Light name="sun" type="directional" rotation="-50 30 0" diffuseColor="1 0.95 0.85" specularColor="0 0 0"/>
  </Scene>
</i3D>
)";

const test::SceneShot kShot = [] {
    test::SceneShot shot;
    shot.sceneFile = "detail.i3d";
    shot.fov = 60.0f, shot.nearClip = 0.2f, shot.farClip = 200.0f;
    shot.position[0] = 0.0f, shot.position[1] = 30.0f, shot.position[2] = 40.0f;
    shot.pitch = -0.9f;
    shot.ambient[0] = 0.35f, shot.ambient[1] = 0.35f, shot.ambient[2] = 0.4f;
    shot.shotFrame = 4;
    return shot;
}();

TEST(EngineDetailRender, CellsDrawTheirDensityWithTheDefinesOfTheirChannels) {
    TestGame game;
    const std::string dir = game.gameDir() + "/";
    ASSERT_TRUE(test::writePng(dir + "height.png", test::makeImage(65, 65, 1, [](int, int, int) { return uint8_t(100); })));
    ASSERT_TRUE(test::writePng(dir + "ground.png", test::makeImage(8, 8, 3, [](int c, int r, int k) {
        const bool dark = ((c / 2) + (r / 2)) % 2 == 0;
        const uint8_t tones[2][3] = {{120, 160, 90}, {95, 130, 70}};
        return tones[dark][k];
    })));
    ASSERT_TRUE(test::writePng(dir + "groundWeights.png", test::makeImage(32, 32, 1, [](int, int, int) { return uint8_t(255); })));
    // 64 pixels over 64 units (8 a cell): channel 0 in diagonal stripes 3 pixels wide, channel 1 in a
    // disc of radius 10 in the middle; elsewhere nothing.
    ASSERT_TRUE(test::writePng(dir + "density.png", test::makeImage(64, 64, 1, [](int c, int r, int) {
        const int stripes = ((c + r) % 12) < 3 && c < 40 ? 1 : 0;
        const double dx = c - 40.5, dz = r - 40.5;
        const int disc = dx * dx + dz * dz < 100.0 ? 2 : 0;
        return uint8_t(stripes | disc);
    })));
    game.addFile("detail.xml", kDetailShader);
    game.addFile("detail.i3d", kScene);
    game.addFile("main.lua", test::sceneShotScript(kShot));
    game.writeGameXml(test::smallWindowGameXml());
    const EngineRun run = test::runShotGame(game);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("loaded true"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
    const test::CompareResult result = test::compareWithReference(game.gameDir() + "/shot.png", "engine_detail.png", {8, 0.004});
    EXPECT_TRUE(result.matches) << result.message;
}

} // namespace
} // namespace talven
