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

test::Image8 image(int width, int height, int channels, uint8_t (*value)(int c, int r, int channel)) {
    test::Image8 result{width, height, channels, {}};
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            for (int k = 0; k < channels; ++k) result.pixels.push_back(value(c, r, k));
    return result;
}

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

constexpr const char* kScript = R"(
frames = 0
function init()
    local scene = loadI3DFile("detail.i3d")
    print("loaded " .. tostring(scene ~= 0))
    link(getRootNode(), scene)
    local camera = createCamera("camera", 60, 0.2, 200)
    link(getRootNode(), camera)
    setTranslation(camera, 0, 30, 40)
    setRotation(camera, -0.9, 0, 0)
    setCamera(camera)
    setAmbientColor(0.35, 0.35, 0.4)
end
function update(dt)
    frames = frames + 1
    if frames == 4 then saveScreenshot("shot.png") end
    if frames == 5 then requestExit() end
end
)";

constexpr const char* kGameXml = R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic>
    <display><width>320</width><height>240</height><bpp>32</bpp><fullscreen>false</fullscreen><vsync>false</vsync></display>
  </graphic>
  <logging><file enable="true" filename="log.txt"/></logging>
</game>
)";

TEST(EngineDetailRender, CellsDrawTheirDensityWithTheDefinesOfTheirChannels) {
    TestGame game;
    const std::string dir = game.gameDir() + "/";
    ASSERT_TRUE(test::writePng(dir + "height.png", image(65, 65, 1, [](int, int, int) { return uint8_t(100); })));
    ASSERT_TRUE(test::writePng(dir + "ground.png", image(8, 8, 3, [](int c, int r, int k) {
        const bool dark = ((c / 2) + (r / 2)) % 2 == 0;
        const uint8_t tones[2][3] = {{120, 160, 90}, {95, 130, 70}};
        return tones[dark][k];
    })));
    ASSERT_TRUE(test::writePng(dir + "groundWeights.png", image(32, 32, 1, [](int, int, int) { return uint8_t(255); })));
    // 64 pixels over 64 units (8 a cell): channel 0 in diagonal stripes 3 pixels wide, channel 1 in a
    // disc of radius 10 in the middle; elsewhere nothing.
    ASSERT_TRUE(test::writePng(dir + "density.png", image(64, 64, 1, [](int c, int r, int) {
        const int stripes = ((c + r) % 12) < 3 && c < 40 ? 1 : 0;
        const double dx = c - 40.5, dz = r - 40.5;
        const int disc = dx * dx + dz * dz < 100.0 ? 2 : 0;
        return uint8_t(stripes | disc);
    })));
    game.addFile("detail.xml", kDetailShader);
    game.addFile("detail.i3d", kScene);
    game.addFile("main.lua", kScript);
    game.writeGameXml(kGameXml);
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "100";  // a backstop; the script ends itself
    options.env["TALVEN_FIXED_FRAME_MS"] = "16";
    const EngineRun run = game.run(options);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("loaded true"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
    const test::CompareResult result = test::compareWithReference(game.gameDir() + "/shot.png", "engine_detail.png", {8, 0.004});
    EXPECT_TRUE(result.matches) << result.message;
}

} // namespace
} // namespace talven
