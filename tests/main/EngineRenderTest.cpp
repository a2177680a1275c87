// The whole engine drawing a lit scene: the real executable, headless, on a scene file and a
// script written here, with a fixed time step so that the screenshots at given frames are the
// same on every run, compared with the reference images in the repository.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

std::string sceneFile() {
    return R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="renderTest" version="1.5">
  <Materials>
    <Material name="ground" diffuseColor="0.75 0.75 0.7 1"/>
    <Material name="red" diffuseColor="0.85 0.25 0.15 1" specularColor="0.4 0.4 0.4" cosPower="30"/>
    <Material name="blue" diffuseColor="0.2 0.35 0.9 1"/>
  </Materials>
  <Shapes>
    <IndexedFaceSet name="groundMesh">
      <Vertices><v c="-10 0 10"/><v c="10 0 10"/><v c="10 0 -10"/><v c="-10 0 -10"/></Vertices>
      <Faces shaderlist="ground"><f vi="0 1 2 3" n="0 1 0 0 1 0 0 1 0 0 1 0" ci="0"/></Faces>
    </IndexedFaceSet>
)" + test::i3dBoxMesh("redBox", "red", 0.8f) +
           test::i3dBoxMesh("blueBox", "blue", 0.5f) + R"(  </Shapes>
  <Scene>
    <Shape name="ground" ref="groundMesh" receiveShadows="true"/>
    <Shape name="spinner" ref="redBox" translation="0 0.8 0" castsShadows="true" receiveShadows="true"/>
    <Shape name="cube" ref="blueBox" translation="-2.2 0.5 1.2" castsShadows="true" receiveShadows="true"/>
    <Light name="sun" type="directional" rotation="-40 150 0" diffuseColor="0.9 0.9 0.85" castShadowMap="true" shadowFarDistance="30"/>
    <Light name="lamp" type="point" translation="2.5 1.5 2" diffuseColor="1 0.6 0.3" range="6" castShadowMap="true"/>
  </Scene>
</i3D>
)";
}

constexpr const char* kScript = R"(
frames = 0
function init()
    local scene = loadI3DFile("scene.i3d")
    link(getRootNode(), scene)
    spinner = getChild(scene, "spinner")
    local camera = createCamera("camera", 55, 0.25, 100)
    link(getRootNode(), camera)
    setTranslation(camera, 4.5, 4.5, 7.5)
    setRotation(camera, -0.45, 0.55, 0)
    setCamera(camera)
    setFog("linear", 8, 30, 0.5, 0.55, 0.65)
    setAmbientColor(0.2, 0.2, 0.25)
    setShadowQuality(1)
    print("shadow quality " .. getShadowQuality())
end
function update(dt)
    frames = frames + 1
    elapsed = (elapsed or 0) + dt
    -- Turns with the engine's clock: with a fixed step the pose at a frame never changes.
    setRotation(spinner, 0, elapsed * 0.002, 0)
    if frames == 3 then saveScreenshot("frame3.png") end
    if frames == 30 then saveScreenshot("frame30.png") end
    if frames == 31 then requestExit() end
end
)";

std::string gameXml(const char* depthTextures) {
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic>
    <display><width>320</width><height>240</height><bpp>32</bpp><fullscreen>false</fullscreen><vsync>false</vsync></display>
    <shadows depthTextures=")") + depthTextures + R"("/>
  </graphic>
  <logging><file enable="true" filename="log.txt"/></logging>
</game>
)";
}

// Both shadow-map paths draw the scene; the references are per path, since depth comparison and
// colour-encoded distances round differently at shadow edges.
TEST(EngineRender, LitSceneWithShadowsAndFogMatchesReferencesAtFixedFrames) {
    for (const char* path : {"false", "true"}) {
        SCOPED_TRACE(std::string("depth textures ") + path);
        TestGame game;
        game.writeGameXml(gameXml(path));
        game.addFile("scene.i3d", sceneFile());
        game.addFile("main.lua", kScript);
        TestGame::Options options;
        options.args = {"-script", "main.lua"};
        options.env["TALVEN_MAX_FRAMES"] = "200";  // a backstop; the script ends itself
        options.env["TALVEN_FIXED_FRAME_MS"] = "16";
        const EngineRun run = game.run(options);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
        EXPECT_NE(run.log.find("shadow quality 1"), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
        const std::string suffix = std::string(path) == "true" ? "_depth" : "_color";
        for (const char* shot : {"frame3", "frame30"}) {
            const test::CompareResult result = test::compareWithReference(
                game.gameDir() + "/" + shot + ".png", std::string("engine_render_") + shot + suffix + ".png", {8, 0.003});
            EXPECT_TRUE(result.matches) << shot << ": " << result.message;
        }
        // The box turned between the two frames.
        const test::Image8 early = test::loadPng(game.gameDir() + "/frame3.png");
        const test::Image8 late = test::loadPng(game.gameDir() + "/frame30.png");
        ASSERT_TRUE(early.valid() && late.valid());
        size_t differing = 0;
        for (size_t i = 0; i < early.pixels.size(); ++i) differing += early.pixels[i] != late.pixels[i];
        EXPECT_GT(differing, 300u);
    }
}

// The shipped demo, headless: it flies its scripted path and saves two screenshots, which match
// their references: the demo scene with the meadow's grass and the land's hills behind it (the
// text, the overlay, the timer-turned box, shadows and fog included), then the terrain seen from
// above its hills with the scene small in the middle.
TEST(EngineRender, DemoHeadlessRunMatchesItsReferenceScreenshots) {
    TestGame game;  // with the shipped data
    game.writeGameXml(gameXml("auto"));
    TestGame::Options options;
    options.args = {"-script", "demo/scripts/main.lua"};
    options.env["TALVEN_DEMO_FRAMES"] = "90";
    options.env["TALVEN_DEMO_SHOTS"] = game.gameDir();
    options.env["TALVEN_MAX_FRAMES"] = "200";
    options.env["TALVEN_FIXED_FRAME_MS"] = "33";
    // Every program of the demo is compiled afresh in the new profile: on a loaded machine that
    // alone has taken 11 s before the first frame.
    options.timeoutMs = 60000;
    const EngineRun run = game.run(options);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("Demo: 90 frames done"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Demo: terrain with 64 patches"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Physics: "), std::string::npos) << run.log;
    // The scripted push knocks a crate out of the pile, and the walker crosses from the scene's
    // ground onto the terrain standing on it: its capsule centre half its height plus its radius
    // (0.5 + 0.35) above the ground, within the controller's skin.
    EXPECT_NE(run.log.find("Demo: pushed crate"), std::string::npos) << run.log;
    const std::vector<std::string> walker = test::wordsAfter(run.log, "Demo: walker ");
    ASSERT_EQ(walker.size(), 6u) << run.log;
    EXPECT_NEAR(std::strtof(walker[0].c_str(), nullptr), 0.85f, 0.05f) << run.log;
    EXPECT_EQ(walker[4], "1") << run.log;
    for (const char* shot : {"demo-45", "demo-89"}) {
        const test::CompareResult result = test::compareWithReference(
            game.gameDir() + "/" + shot + ".png", std::string("engine_") + shot + ".png", {8, 0.004});
        EXPECT_TRUE(result.matches) << shot << ": " << result.message;
    }
}

} // namespace
} // namespace talven
