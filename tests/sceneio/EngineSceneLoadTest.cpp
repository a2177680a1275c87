// loadI3DFile through the real executable: a game script loads scenes, links them under the root,
// finds their nodes by name, receives its onCreate callback, and renders a few frames with them.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

TEST(EngineSceneLoad, AScriptLoadsLinksAndRendersAScene) {
    TestGame game;  // with the shipped data, so the demo scene and its textures are there
    game.addFile("scenes/test.i3d", R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="testRoot" version="1.5">
  <Files><File name="ground" filename="../demo/textures/ground.png"/></Files>
  <Materials><Material name="ground"><Texture name="ground"/></Material></Materials>
  <Shapes>
    <IndexedFaceSet name="quad">
      <Vertices><v c="-1 0 1"/><v c="1 0 1"/><v c="1 0 -1"/><v c="-1 0 -1"/></Vertices>
      <Faces shaderlist="ground"><f vi="0 1 2 3" t0="0 0 1 0 1 1 0 1" n="0 1 0 0 1 0 0 1 0 0 1 0" ci="0"/></Faces>
    </IndexedFaceSet>
  </Shapes>
  <Scene>
    <Shape name="box" ref="quad" translation="0 0 -3"/>
    <TransformGroup name="holder"><Light name="lamp" type="point" range="5"/></TransformGroup>
  </Scene>
  <UserAttributes>
    <UserAttribute name="box">
      <Attribute name="onCreate" type="scriptCallback" value="onBoxCreated"/>
      <Attribute name="speed" type="float" value="2.5"/>
    </UserAttribute>
  </UserAttributes>
</i3D>
)");
    game.addFile("main.lua", R"(
function onBoxCreated(id)
    print("created ", getName(id), " ", id, " parent ", getName(getParent(id)))
end
frames = 0
function init()
    local scene = loadI3DFile("scenes/test.i3d")
    print("root ", getName(scene), " unattached ", (getParent(scene) or 0) == 0)
    link(getRootNode(), scene)
    local box = getChild(scene, "box")
    print("found ", box, " geometry ", getGeometry(box) ~= 0, " speed ", getUserAttribute(box, "speed"))
    print("failed ", loadI3DFile("scenes/missing.i3d"), " ", loadI3DFile("main.lua"))
    local demo = loadI3DFile("demo/scenes/demo.i3d")
    link(getRootNode(), demo)
    setCamera(getChild(demo, "camera"))
    print("demo ", getNumOfChildren(demo))
end
function update(dt)
    frames = frames + 1
    if frames >= 5 then requestExit() end
end
)");
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "100";
    // Sanitizer builds pass their settings on (the driver's own leaks are no concern here).
    if (const char* asan = std::getenv("ASAN_OPTIONS")) options.env["ASAN_OPTIONS"] = asan;
    const EngineRun run = game.run(options);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;

    // The callback ran inside the load, before the script linked the scene anywhere.
    const std::vector<std::string> created = test::wordsAfter(run.log, "created ");
    const std::vector<std::string> box = test::wordsAfter(run.log, "found ");
    ASSERT_EQ(created.size(), 4u) << run.log;
    ASSERT_EQ(box.size(), 5u) << run.log;
    EXPECT_EQ(created[0], "box");
    EXPECT_EQ(created[1], box[0]);
    EXPECT_EQ(created[3], "testRoot");
    EXPECT_EQ(box[2], "true");
    EXPECT_EQ(box[4], "2.5");
    EXPECT_LT(run.log.find("created "), run.log.find("root "));
    EXPECT_EQ(test::wordsAfter(run.log, "root "), (std::vector<std::string>{"testRoot", "unattached", "true"}));
    EXPECT_NE(run.log.find("Scenefile scenes/test.i3d loaded in "), std::string::npos) << run.log;
    // A missing file fails quietly; a file that is no XML with a parse error.
    EXPECT_EQ(test::wordsAfter(run.log, "failed "), (std::vector<std::string>{"0", "0"}));
    EXPECT_NE(run.log.find("Parse error at line "), std::string::npos);
    EXPECT_EQ(test::wordsAfter(run.log, "demo "), (std::vector<std::string>{"8"}));
    EXPECT_EQ(run.log.find("Scenefile scenes/missing.i3d"), std::string::npos);
}

} // namespace
} // namespace talven
