// A scene file with a planar mirror under a red box, loaded and drawn by the engine: the
// Reflectionmap element reaches the material and the frame shows the box in the mirror.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

const std::string kScene = R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="mirror" version="1.5">
  <Materials>
    <Material name="mirror" diffuseColor="0.05 0.05 0.05 1">
      <Reflectionmap type="planar" resolution="256" refractiveIndex="100" bumpScale="0"/>
    </Material>
    <Material name="red" diffuseColor="1 0 0 1"/>
  </Materials>
  <Shapes>
)" + test::i3dBoxMesh("mirrorBox", "mirror", 0.5f) + test::i3dBoxMesh("redBox", "red", 0.5f) + R"(  </Shapes>
  <Scene>
    <Shape name="mirror" ref="mirrorBox" translation="0 0 0" scale="8 0.01 8"/>
    <Shape name="box" ref="redBox" translation="0 1.5 0" scale="1.4 1.4 1.4"/>
  </Scene>
</i3D>
)";

TEST(EngineReflection, MirrorFromASceneFileShowsTheBoxAboveIt) {
    TestGame game;
    game.addFile("mirror.i3d", kScene);
    test::SceneShot shot;
    shot.sceneFile = "mirror.i3d";
    shot.position[0] = 0.0f, shot.position[1] = 2.5f, shot.position[2] = 7.0f;
    shot.pitch = -0.343f;
    shot.ambient[0] = shot.ambient[1] = shot.ambient[2] = 1.0f;
    game.addFile("main.lua", test::sceneShotScript(shot));
    game.writeGameXml(test::smallWindowGameXml());
    const EngineRun run = test::runShotGame(game);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    const test::Image8 image = test::loadPng(game.gameDir() + "/shot.png");
    ASSERT_TRUE(image.valid());
    // The box's image lies below the mirror's horizon: red in the lower quarter of the frame.
    int red = 0;
    for (int y = image.height * 3 / 4; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 3];
            red += p[0] > 120 && p[1] < 60 && p[2] < 60;
        }
    EXPECT_GT(red, 200);
    const test::CompareResult result =
        test::compareWithReference(game.gameDir() + "/shot.png", "engine_mirror.png", {8, 0.003});
    EXPECT_TRUE(result.matches) << result.message;
}

} // namespace
} // namespace talven
