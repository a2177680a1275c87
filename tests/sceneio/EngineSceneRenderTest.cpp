// Scenes from files drawn by the real executable, headless at a fixed time step, compared with the
// reference images in the repository: the demo scene, and a row of boxes showing each material
// feature the shader library has.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

// Fixes a 320 by 240 windowed display at 32 bits per pixel with vsync off, so the screenshot size
// and the frame pacing do not depend on the machine. Shadow maps are requested without depth
// textures, and logging goes to log.txt.
std::string gameXml() {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic>
    <display><width>320</width><height>240</height><bpp>32</bpp><fullscreen>false</fullscreen><vsync>false</vsync></display>
    <shadows depthTextures="false"/>
  </graphic>
  <logging><file enable="true" filename="log.txt"/></logging>
</game>
)";
}

// Each call writes the game settings and the script as main.lua into the test's game folder, then
// starts the executable on that script. Nothing is copied between runs, so every test builds its
// own folder before calling this.
EngineRun runGame(TestGame& game, const std::string& script) {
    game.writeGameXml(gameXml());
    game.addFile("main.lua", script);
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "100";  // a backstop; the scripts end themselves
    // Each update advances by 16 ms, so the screenshot on frame 3 always shows the scene 48 ms
    // after the first update, whatever the real speed of the machine.
    options.env["TALVEN_FIXED_FRAME_MS"] = "16";
    return game.run(options);
}

// Camera, lighting and a screenshot at frame 3, then the end.
std::string viewScript(const std::string& scene, const std::string& camera) {
    // Splices the scene path into the Lua string literal of loadI3DFile without escaping, so the
    // path must not contain a double quote. The camera text is pasted as raw Lua inside init,
    // where the local `camera` is in scope. The printed "loaded true" line is what expectReference
    // searches the log for.
    return R"(
frames = 0
function init()
    local scene = loadI3DFile(")" + scene + R"(")
    print("loaded " .. tostring(scene ~= 0))
    link(getRootNode(), scene)
    local camera = createCamera("camera", 55, 0.25, 200)
    link(getRootNode(), camera)
    )" + camera + R"(
    setCamera(camera)
    setShadowQuality(1)
end
function update(dt)
    frames = frames + 1
    if frames == 3 then saveScreenshot("shot.png") end
    if frames == 4 then requestExit() end
end
)";
}

// The exit code is an ASSERT, so a crashed or failed run stops here and does not go on to compare
// a screenshot that may be missing. The "Error" and "Warning" searches are case-sensitive
// substring matches over the whole log. The screenshot is then compared with the named reference
// using the tolerance pair given here.
void expectReference(const TestGame& game, const EngineRun& run, const std::string& reference) {
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("loaded true"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
    const test::CompareResult result =
        test::compareWithReference(game.gameDir() + "/shot.png", reference, {8, 0.003});
    EXPECT_TRUE(result.matches) << result.message;
}

// Renders the shipped demo scene from one fixed camera with linear fog and a bluish ambient light,
// and compares the result with scene_demo.png.
TEST(EngineSceneRender, DemoSceneMatchesReference) {
    TestGame game;  // with the shipped data: the demo scene and its textures
    const EngineRun run = runGame(game, viewScript("demo/scenes/demo.i3d", R"(
    setTranslation(camera, 6, 5, 10)
    setRotation(camera, -0.35, 0.5, 0)
    setFog("linear", 12, 45, 0.55, 0.6, 0.7)
    setAmbientColor(0.25, 0.27, 0.32))"));
    expectReference(game, run, "scene_demo.png");
}

// Declares one LOD level from distance 0 that binds the material parameter "tint" to In.tint and
// scales the final colour by it. The "custom" box sets the tint to 1 0.5 0.1, so its red is kept,
// its green is halved and its blue drops to a tenth.
constexpr const char* kTintShader = R"(<CustomShader>
  <LodLevel startDistance="0">
    <Parameters><Parameter name="tint" target="In.tint"/></Parameters>
    <CodeInjections>
      <CodeInjection position="FS_INPUT">float4 tint;</CodeInjection>
      <CodeInjection position="fragmentEnd">result.rgb *= In.tint.rgb;</CodeInjection>
    </CodeInjections>
  </LodLevel>
</CustomShader>)";

TEST(EngineSceneRender, EveryMaterialFeatureMatchesReference) {
    TestGame game;
    // A texture with holes for the alpha test: opaque and transparent squares.
    test::Image8 holes;
    holes.width = holes.height = 8;
    holes.channels = 4;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Checks of 2 by 2 pixels: x 0 to 1 with y 0 to 1 gives 0, which is opaque, while x 2
            // to 3 with y 0 to 1 gives 1, which is transparent. Only alpha differs; every pixel is
            // the same green.
            const bool on = ((x / 2) + (y / 2)) % 2 == 0;
            holes.pixels.insert(holes.pixels.end(), {40, 200, 60, uint8_t(on ? 255 : 0)});
        }
    // The texture must exist before the scene that names holes.png is loaded, and the ASSERT ends
    // the test if writing it fails.
    ASSERT_TRUE(test::writePng(game.gameDir() + "/holes.png", holes));
    game.addFile("tint.xml", kTintShader);
    // Materials, one per box: plain colour with specular, base map, normal map, gloss map,
    // emissive map, alpha test, alpha blending, refraction (drawn after the scene copy), vertex
    // colours, a custom shader with a parameter, and fog switched off.
    std::string scene = R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="materials" version="1.5">
  <Files>
    <File name="bricks" filename="demo/textures/bricks.png"/>
    <File name="normals" filename="demo/textures/bricks_normal.png"/>
    <File name="marker" filename="demo/textures/marker.png"/>
    <File name="ground" filename="demo/textures/ground.png"/>
    <File name="holes" filename="holes.png"/>
    <File name="tint" filename="tint.xml"/>
  </Files>
  <Materials>
    <Material name="ground"><Texture name="ground"/></Material>
    <Material name="specular" diffuseColor="0.8 0.2 0.2 1" specularColor="1 1 1" cosPower="40"/>
    <Material name="base"><Texture name="bricks"/></Material>
    <Material name="normal" specularColor="0.4 0.4 0.4"><Texture name="bricks"/><Normalmap name="normals" bumpDepth="1"/></Material>
    <Material name="gloss" specularColor="1 1 1" cosPower="20"><Texture name="bricks"/><Glossmap name="marker"/></Material>
    <Material name="emissive" diffuseColor="0.1 0.1 0.1 1"><Emissivemap name="marker"/></Material>
    <Material name="tested"><Texture name="holes"/></Material>
    <Material name="blended" diffuseColor="0.2 0.4 1 0.4" alphaBlending="true"/>
    <Material name="glass" diffuseColor="0.9 0.95 1 1"><Refractionmap coeff="0.8" bumpScale="0.3"/></Material>
    <Material name="colors" diffuseColor="1 1 1 1"/>
    <Material name="custom" diffuseColor="1 1 1 1" customShader="tint"><CustomParameter name="tint" value="1 0.5 0.1 1"/></Material>
    <Material name="nofog" diffuseColor="0.9 0.9 0.2 1" allowFog="false"/>
  </Materials>
  <Shapes>
    <IndexedFaceSet name="groundMesh">
      <Vertices><v c="-10 0 10"/><v c="10 0 10"/><v c="10 0 -10"/><v c="-10 0 -10"/></Vertices>
      <Faces shaderlist="ground"><f vi="0 1 2 3" t0="0 0 8 0 8 8 0 8" n="0 1 0 0 1 0 0 1 0 0 1 0" ci="0"/></Faces>
    </IndexedFaceSet>
)";
    // The order of this array fixes both the box meshes and their places in the row below.
    const char* materials[] = {"specular", "base",  "normal", "gloss",  "emissive", "tested",
                               "blended",  "glass", "colors", "custom", "nofog"};
    // The last argument is true only for the "colors" box, the material meant to show vertex
    // colours.
    for (const char* material : materials) scene += test::i3dBoxMesh(std::string("box_") + material, material, 0.6f, std::string(material) == "colors");
    scene += "  </Shapes>\n  <Scene>\n    <Shape name=\"ground\" ref=\"groundMesh\" receiveShadows=\"true\"/>\n";
    // The bound of 11 matches the length of the materials array.
    for (int i = 0; i < 11; ++i) {
        // i 0 to 5 gives x from -4 to 4 in steps of 1.6 at z -1. i 6 to 10 starts again at x -4
        // with z 1.2, so for example i 10 gives x 2.4.
        const float x = float(i % 6) * 1.6f - 4.0f, z = i < 6 ? -1.0f : 1.2f;
        // std::to_string writes six decimals, for example "-4.000000", which the i3d float reader
        // accepts.
        scene += std::string("    <Shape name=\"") + materials[i] + "\" ref=\"box_" + materials[i] + "\" translation=\"" +
                 std::to_string(x) + " 0.7 " + std::to_string(z) + "\" rotation=\"0 30 0\" castsShadows=\"true\" receiveShadows=\"true\"/>\n";
    }
    // A shadow-casting directional sun plus a warm point lamp near the camera side, so specular,
    // normal and gloss maps all catch a highlight.
    scene += R"(    <Light name="sun" type="directional" rotation="-45 150 0" diffuseColor="0.9 0.9 0.85" specularColor="1 1 1" castShadowMap="true" shadowFarDistance="30"/>
    <Light name="lamp" type="point" translation="0 2 3" diffuseColor="0.8 0.6 0.4" specularColor="1 1 1" range="8"/>
  </Scene>
</i3D>
)";
    game.addFile("materials.i3d", scene);
    const EngineRun run = runGame(game, viewScript("materials.i3d", R"(
    setTranslation(camera, 0, 5, 9)
    setRotation(camera, -0.5, 0, 0)
    setFog("linear", 6, 25, 0.6, 0.65, 0.75)
    setAmbientColor(0.3, 0.3, 0.35))"));
    expectReference(game, run, "scene_materials.png");
}

} // namespace
} // namespace talven
