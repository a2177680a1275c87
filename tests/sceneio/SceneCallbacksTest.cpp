// onCreate callbacks through a real script system: file order, the node's id as the argument, the
// whole tree in place when they run, unknown functions, and what the script may do to the tree.
// Also the elements of later subsystems: read without a word beyond the ones the format defines.
#include "audio/AudioFixtures.h"
#include "audio/Sample.h"
#include "scenegraph/AudioSource.h"
#include "scenegraph/Shape.h"
#include "sceneio/LoadTestSupport.h"
#include "support/ImageCompare.h"

#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"

#include <vector>

namespace talven {
namespace {

using test::findAs;
using test::findNode;

// What the native probe saw of the tree in each callback.
std::vector<std::string>& probes() {
    static std::vector<std::string> lines;
    return lines;
}

// probe(id): the node's name, its parent's name and how many nodes named "last" the tree around
// it holds at that moment.
void probe(void*, ScriptCallFrame& frame) {
    Entity* entity = EntityRegistry::instance().find(argInt(frame.arg(0)));
    if (!entity || !(entity->getTypeFlags() & kNodeBit)) {
        probes().push_back("no node");
        return;
    }
    Node* node = static_cast<Node*>(entity);
    Node* top = node;
    while (top->getParent()) top = top->getParent();
    probes().push_back(node->name() + " under " + (node->getParent() ? node->getParent()->name() : "-") +
                       (test::findNode(top, "last") ? ", last exists" : ", no last"));
}

// Scripts return no strings to the engine; report(text) hands the order over instead.
std::string& reported() {
    static std::string text;
    return text;
}
void reportText(void*, ScriptCallFrame& frame) { reported() = argString(frame.arg(0)) ? argString(frame.arg(0)) : ""; }

// deleteNode(id) as a script's delete would do it.
void deleteNode(void*, ScriptCallFrame& frame) {
    if (Entity* entity = EntityRegistry::instance().find(argInt(frame.arg(0)))) delete entity;
}

class SceneCallbacks : public test::SceneLoadTest {
protected:
    void SetUp() override {
        test::SceneLoadTest::SetUp();
        probes().clear();
        scripts = createScriptSystem();
        ASSERT_NE(scripts, nullptr);
        scripts->registerFunction(Method("probe", probe, {script_types::kInt}, {}));
        scripts->registerFunction(Method("deleteNode", deleteNode, {script_types::kInt}, {}));
        scripts->registerFunction(Method("reportText", reportText, {script_types::kString}, {}));
        ASSERT_EQ(scripts->executeString(R"(
            order = {}
            function first(id) order[#order + 1] = "first" probe(id) end
            function second(id) order[#order + 1] = "second" probe(id) end
            function removeIt(id) deleteNode(id) end
            function report() reportText(table.concat(order, ",")) end
        )"),
                  0);
    }
    void TearDown() override {
        root.reset();
        destroyScriptSystem();
        test::SceneLoadTest::TearDown();
    }
    std::string report() {
        ScriptCallFrame frame;
        reported().clear();
        scripts->callFunction("report", frame, 0, 0, nullptr);
        return reported();
    }
    IScriptSystem* scripts = nullptr;
};

TEST_F(SceneCallbacks, RunInFileOrderWithTheNodeIdAfterTheTreeIsComplete) {
    TransformGroup* scene = loadBody(R"(
  <Scene>
    <TransformGroup name="b" userAttrId="2"/>
    <TransformGroup name="a" userAttrId="1"><TransformGroup name="a1"/></TransformGroup>
    <TransformGroup name="last"/>
  </Scene>
  <UserAttributes>
    <UserAttribute name="a1"><Attribute name="onCreate" type="scriptCallback" value="second"/></UserAttribute>
    <UserAttribute id="2"><Attribute name="onCreate" type="scriptCallback" value="first"/></UserAttribute>
    <UserAttribute id="1">
      <Attribute name="onCreate" type="scriptCallback" value=""/>
      <Attribute name="onCreate" type="string" value="first"/>
      <Attribute name="onLoad" type="scriptCallback" value="first"/>
    </UserAttribute>
    <UserAttribute name="a"><Attribute name="onCreate" type="scriptCallback" value="noSuchFunction"/></UserAttribute>
    <UserAttribute name="b"><Attribute name="onCreate" type="scriptCallback" value="second"/></UserAttribute>
  </UserAttributes>)");
    ASSERT_NE(scene, nullptr) << log.text();
    // Only scriptCallback attributes named onCreate with a function name count; an unknown function
    // is skipped by the script system and the load goes on.
    EXPECT_EQ(report(), "second,first,second");
    EXPECT_EQ(probes(), (std::vector<std::string>{"a1 under a, last exists", "b under testScene, last exists",
                                                  "b under testScene, last exists"}));
    // Node a's last onCreate attribute replaced the string one.
    EXPECT_EQ(findAs<TransformGroup>(scene, "a")->userAttributes.at("onCreate").type, UserAttributeValue::ScriptCallback);
}

TEST_F(SceneCallbacks, ACallbackMayDeleteNodesAndTheRoot) {
    TransformGroup* scene = loadBody(R"(
  <Scene><TransformGroup name="gone"/><TransformGroup name="stays"/></Scene>
  <UserAttributes>
    <UserAttribute name="gone"><Attribute name="onCreate" type="scriptCallback" value="removeIt"/></UserAttribute>
    <UserAttribute name="stays"><Attribute name="onCreate" type="scriptCallback" value="first"/></UserAttribute>
  </UserAttributes>)");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(findNode(scene, "gone"), nullptr);
    EXPECT_EQ(probes(), (std::vector<std::string>{"stays under testScene, no last"}));

    // A callback that deletes the root: the load reports no root rather than a dangling one.
    const int32_t nextId = [] {
        TransformGroup probeNode("probe");
        return probeNode.getId() + 1;
    }();
    scripts->executeString(("function dropRoot(id) deleteNode(" + std::to_string(nextId) + ") end").c_str());
    EXPECT_EQ(loadDocument(test::i3dDocument(R"(<Scene><TransformGroup name="x"/></Scene><UserAttributes>
      <UserAttribute name="x"><Attribute name="onCreate" type="scriptCallback" value="dropRoot"/></UserAttribute>
      </UserAttributes>)")),
              nullptr);
    EXPECT_EQ(EntityRegistry::instance().find(nextId), nullptr);
}

TEST_F(SceneCallbacks, ElementsOfLaterSubsystemsAreReadWithoutAWord) {
    addTexture("scenes/height.png");
    test::Image8 weights{8, 8, 1, std::vector<uint8_t>(64, 200)};
    ASSERT_TRUE(test::writePng(dir / "scenes/weights.png", weights));
    test::writeFile(dir / "scenes/hum.ogg", test::encodeOgg(test::sineTone(22050, 1, 0.2, 440, 0.3), 1, 22050));
    registerSampleLoaders();
    createSoundDevice(false);
    log.take();
    TransformGroup* scene = loadBody(R"(
  <Files>
    <File name="height" filename="height.png"/>
    <File name="weights" filename="weights.png"/>
    <File name="sound" filename="hum.ogg"/>
  </Files>
  <Materials><Material name="leaf"/><Material name="rain"/></Materials>
  <Shapes>
    <IndexedFaceSet name="emitter"><Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="0 1 0"/></Vertices>
      <Faces shaderlist="leaf"><f vi="0 1 2" ci="0"/></Faces></IndexedFaceSet>
    <IndexedFaceSet name="subd_body"><Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="0 1 0"/></Vertices>
      <Faces shaderlist="leaf"><f vi="0 1 2" ci="0"/></Faces></IndexedFaceSet>
    <NurbsCurve name="path" form="open"><cv c="0 0 0"/><cv c="1 0 0"/><cv c="2 1 0"/></NurbsCurve>
    <NurbsCurve name="dot" form="closed"><cv c="0 0 0"/></NurbsCurve>
    <Precipitation name="weather" dropMaterial="rain" maxNumDrops="500" windVelocity="1 0 0"/>
  </Shapes>
  <Dynamics>
    <ParticleSystem name="smoke" emitterShape="emitter" material="leaf" rate="0.5" maxCount="20">
      <Gravity force="0 -9.8 0"/><Air velocity="1 0"/>
    </ParticleSystem>
  </Dynamics>
  <Scene>
    <TransformGroup name="crate" dynamic="true" density="2" restitution="0.5" joint="true" rotMinX="-10"/>
    <Shape name="body" ref="subd_body" static="true"/>
    <Shape name="rail" ref="path"/>
    <Shape name="rain" ref="weather"/>
    <Dynamic name="smokeStack" ref="smoke"/>
    <AudioSource name="hum" file="sound" range="20"/>
    <TerrainTransformGroup name="terrain" heightMap="height" patchSize="33" translation="0 -1 0" static="true">
      <Layers>
        <Layer detailMap="height" weightMap="weights" unitSize="4" plane="xy" distanceColor="0.5 2 -1"/>
        <Layer detailMap="height" weightMap="unknownFile" unitSize="4"/>
        <FoliageLayer name="grass" densityMap="weights" material="leaf" cellSize="8" growthNumStates="1"/>
        <DetailLayer name="pebbles" densityMap="weights" material="unknownMaterial"/>
      </Layers>
    </TerrainTransformGroup>
    <TransformGroup name="last"/>
  </Scene>
  <Animation><CharacterSets>
    <CharacterSet name="walk">
      <Clip name="cycle" duration="1000">
        <Keyframes node="crate"><Keyframe time="0" rotation="0 90 0" iptin="linear"/><Keyframe time="1000" rotation="0 0 0"/></Keyframes>
        <Keyframes node="last"/>
      </Clip>
    </CharacterSet>
    <CharacterSet name="broken">
      <Clip name="c" duration="10"><Keyframes node="nobody"><Keyframe time="0"/></Keyframes></Clip>
    </CharacterSet>
  </CharacterSets></Animation>)");
    ASSERT_NE(scene, nullptr) << log.text();
    // Only the lines the format defines, the foliage growth warning and the character set whose
    // node is missing, and the one line of the subdivision mesh, whose single triangle is open.
    EXPECT_EQ(log.text().substr(0, log.text().find("Scenefile")),
              "Warning: Subdivision surface subd_body can't be refined (it is open: the edge 0-1 has one "
              "triangle); its control mesh is drawn instead\n"
              "Warning: growthNumStates 1 is equal to 0\n"
              "CharacterSet broken: skipped transform group nobody not found\n");
    // The subdivision mesh and the curve are shapes of their own kinds. Precipitation and particle
    // systems are shapes whose geometry their visits drive. The terrain takes its temporary
    // group's place and transform: 64 + 1 samples in 2 x 2 patches.
    ASSERT_TRUE(findNode(scene, "body")->getTypeFlags() & kShapeBit);
    EXPECT_EQ(findAs<Shape>(scene, "body")->geometry()->kind(), uint32_t(Geometry::KIND_SUBDS));
    ASSERT_TRUE(findNode(scene, "rail")->getTypeFlags() & kShapeBit);
    EXPECT_EQ(findAs<Shape>(scene, "rail")->geometry()->kind(), uint32_t(Geometry::KIND_SPLINE));
    for (const char* name : {"rain", "smokeStack"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(findNode(scene, name), nullptr);
        ASSERT_TRUE(findNode(scene, name)->getTypeFlags() & kShapeBit);
        auto* shape = findAs<Shape>(scene, name);
        ASSERT_NE(shape->geometry(), nullptr);
        ASSERT_EQ(shape->renderListeners.size(), 1u);
        EXPECT_EQ(shape->renderListeners[0], shape->geometry()->visibleAnimator());
    }
    EXPECT_STREQ(findAs<Shape>(scene, "rain")->geometry()->getClassName(), "Precipitation");
    EXPECT_STREQ(findAs<Shape>(scene, "smokeStack")->geometry()->getClassName(), "ParticleSystem");
    ASSERT_NE(findNode(scene, "hum"), nullptr);
    EXPECT_TRUE(findNode(scene, "hum")->getTypeFlags() & kAudioSourceBit);
    EXPECT_NE(static_cast<AudioSource*>(findNode(scene, "hum"))->sampleId(), 0);
    ASSERT_NE(findNode(scene, "terrain"), nullptr);
    EXPECT_EQ(std::string(findNode(scene, "terrain")->getClassName()), "TerrainTransformGroup");
    EXPECT_EQ(findAs<TransformGroup>(scene, "terrain")->getTranslation(), Vector3(0, -1, 0));
    // Four patch shapes and the foliage layer (the detail layer names an unknown material: skipped).
    EXPECT_EQ(findNode(scene, "terrain")->getNumChildren(), 5);
    ASSERT_NE(findNode(scene, "grass"), nullptr);
    EXPECT_EQ(std::string(findNode(scene, "grass")->getClassName()), "FoliageTransformGroup");
    EXPECT_EQ(findNode(scene, "terrain")->getParent(), scene);
    EXPECT_NE(findNode(scene, "crate"), nullptr);

    // A Shape naming the one-point curve (which makes nothing) warns as for any unknown name.
    log.take();
    loadBody(R"(<Shapes><NurbsCurve name="dot" form="open"><cv c="0 0 0"/></NurbsCurve></Shapes>
                <Scene><Shape name="s" ref="dot"/></Scene>)");
    EXPECT_NE(log.text().find("Warning: Shape s not found. Replaced with transform group.\n"), std::string::npos);
}

TEST_F(SceneCallbacks, LaterSubsystemsReportTheirOwnReferenceErrors) {
    TransformGroup* scene = loadBody(R"(
  <Materials><Material name="m"/></Materials>
  <Shapes>
    <Precipitation name="p" dropMaterial="nope" dropMinVelocity="2" dropMaxVelocity="1" dropMinMass="3" dropMaxMass="1"/>
  </Shapes>
  <Dynamics>
    <ParticleSystem name="a" emitterShape="p" material="missingMaterial"/>
    <ParticleSystem name="b" emitterShape="missingShape" material="m"/>
  </Dynamics>
  <Scene/>)");
    ASSERT_NE(scene, nullptr);
    for (const char* message :
         {"Warning: material nope not found.\n", "Error: dropMinVelocity is bigger than dropMaxVelocity\n",
          "Error: dropMinMass is bigger than dropMaxMass\n", "Error: Material not found (missingMaterial)\n",
          "Error: Shape not found (missingShape)\n"})
        EXPECT_NE(log.text().find(message), std::string::npos) << message << log.text();
}

} // namespace
} // namespace talven
