// Scene elements against the nodes they build: transforms (rotations in degrees), the stored node
// attributes, LOD groups, cameras and lights with the file's defaults, element recognition,
// first-definition-wins names, user attributes and the load's results and messages.
#include "sceneio/LoadTestSupport.h"

#include "scenegraph/Camera.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"
#include "scenegraph/VertexBufferGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talven {
namespace {

using test::findAs;
using test::findNode;
using test::i3dDocument;

// Fixture for every test below; loadBody, loadDocument, addTexture, log and dir are not declared
// in this file, so they come through the SceneLoadTest base.
class SceneNodes : public test::SceneLoadTest {};

::testing::AssertionResult matricesEqual(const Matrix4x4& a, const Matrix4x4& b, float tolerance = 1e-6f) {
    // Walks all 16 elements and fails on the first pair that differs by more than tolerance,
    // naming its row, column and both values. The negated form !(diff <= tolerance) also fails on
    // NaN, because any comparison with NaN is false. A tolerance of 0 demands exact equality.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(std::fabs(a.at(i, j) - b.at(i, j)) <= tolerance))
                return ::testing::AssertionFailure() << "element (" << i << ", " << j << "): " << a.at(i, j)
                                                     << " vs " << b.at(i, j);
    // Reached only when all 16 elements passed.
    return ::testing::AssertionSuccess();
}

// Each row puts its attribute string on one TransformGroup and checks the built node against what
// the script setters give for the same values in radians.
TEST_F(SceneNodes, CommonAttributesBuildTheNodesTransformAndFlags) {
    // Turns the table's degree values into radians, e.g. 90 degrees becomes kPi / 2 and -45
    // becomes -kPi / 4.
    constexpr float kPi = 3.14159265358979f;
    struct Case {
        const char* attributes;
        Vector3 translation, rotation, scale;
        bool visible;
        bool occluder;
        // Expected mask; rows that leave objectMask out expect 0xFFFFFFFF.
        uint32_t objectMask;
    };
    // Rows show the rules: no attributes give zero translation and rotation, unit scale, visible,
    // not an occluder. A short vector fills only its first parts ("5" gives 5 0 0, scale "2" gives
    // 2 1 1). Tabs and double spaces both separate values. visibility="FALSE" hides the node while
    // "no" leaves it visible. oc="" marks an occluder but oc="false" does not. objectMask reads
    // "0x10" as hex, "010" as octal (8) and "65280" as decimal.
    const Case cases[] = {
        {"", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, true, false, 0xFFFFFFFF},
        {R"(translation="1 2 3" rotation="90 0 0" scale="2 3 4")", {1, 2, 3}, {kPi / 2, 0, 0}, {2, 3, 4}, true, false,
         0xFFFFFFFF},
        {R"(rotation="0 -45 30")", {0, 0, 0}, {0, -kPi / 4, kPi / 6}, {1, 1, 1}, true, false, 0xFFFFFFFF},
        {R"(translation="5" scale="2")", {5, 0, 0}, {0, 0, 0}, {2, 1, 1}, true, false, 0xFFFFFFFF},
        {R"(translation="1.5  -2.5	3.25")", {1.5f, -2.5f, 3.25f}, {0, 0, 0}, {1, 1, 1}, true, false, 0xFFFFFFFF},
        {R"(visibility="FALSE" oc="")", {}, {}, {1, 1, 1}, false, true, 0xFFFFFFFF},
        {R"(visibility="no" oc="false")", {}, {}, {1, 1, 1}, true, false, 0xFFFFFFFF},
        {R"(objectMask="0x10")", {}, {}, {1, 1, 1}, true, false, 0x10},
        {R"(objectMask="010")", {}, {}, {1, 1, 1}, true, false, 8},
        {R"(objectMask="65280")", {}, {}, {1, 1, 1}, true, false, 65280},
    };
    for (const Case& c : cases) {
        // Labels any failure in this pass with the row's attribute string.
        SCOPED_TRACE(c.attributes);
        // With an empty row the element reads name="n" /, so the first row exercises a node with
        // only a name.
        TransformGroup* scene = loadBody(std::string("<Scene><TransformGroup name=\"n\" ") + c.attributes + "/></Scene>");
        ASSERT_NE(scene, nullptr) << log.text();
        auto* node = findAs<TransformGroup>(scene, "n");
        ASSERT_NE(node, nullptr);
        // The file's degrees give what a script's radians give.
        TransformGroup expected("expected", false);
        expected.setTransform(c.scale, c.rotation, c.translation);
        EXPECT_TRUE(matricesEqual(node->getLocalMatrix(), expected.getLocalMatrix()));
        EXPECT_EQ(node->visibility, c.visible);
        // The occluder attribute is checked as a single bit of nodeFlags, not as a separate field.
        EXPECT_EQ((node->nodeFlags & RawTransformGroup::NODE_OCCLUDER) != 0, c.occluder);
        EXPECT_EQ(node->objectMask, c.objectMask);
    }
}

// Checks that 90 degrees lands on exactly the float the script gets from pi / 2, not just a nearby
// value.
TEST_F(SceneNodes, RotationOf90DegreesEqualsTheScriptsHalfPi) {
    TransformGroup* scene = loadBody(R"(<Scene><TransformGroup name="n" rotation="90 0 0"/></Scene>)");
    ASSERT_NE(scene, nullptr);
    TransformGroup script("script", false);
    // Pi / 2 is computed in double and rounded to float once, the way a script value arrives.
    script.setRotation(Vector3(float(3.14159265358979323846 / 2), 0, 0));
    EXPECT_EQ(findAs<TransformGroup>(scene, "n")->getRotation(), script.getRotation());
    // A tolerance of 0.0f makes the whole matrix bit-for-bit equal, so the degree conversion must
    // not add rounding of its own.
    EXPECT_TRUE(matricesEqual(findAs<TransformGroup>(scene, "n")->getLocalMatrix(), script.getLocalMatrix(), 0.0f));
}

// The second argument of i3dDocument names the root. The root must have no parent yet still be
// registered. Children of a Camera or a Light hang under that node.
TEST_F(SceneNodes, TheHierarchyNestsAndTheRootIsUnattached) {
    TransformGroup* scene = loadDocument(i3dDocument(R"(
  <Scene>
    <TransformGroup name="a">
      <TransformGroup name="a1"><Camera name="cam" fov="60" nearClip="0.5" farClip="500"><TransformGroup name="underCamera"/></Camera></TransformGroup>
      <Light name="l"><TransformGroup name="underLight"/></Light>
    </TransformGroup>
    <TransformGroup name="b"/>
  </Scene>)", "myRoot"));
    ASSERT_NE(scene, nullptr) << log.text();
    EXPECT_EQ(scene->name(), "myRoot");
    EXPECT_EQ(scene->getParent(), nullptr);
    EXPECT_TRUE(scene->isRegistered());
    // Only a and b are direct children; everything else nests below them.
    ASSERT_EQ(scene->getNumChildren(), 2);
    EXPECT_EQ(scene->getChildAt(0)->name(), "a");
    EXPECT_EQ(scene->getChildAt(1)->name(), "b");
    EXPECT_EQ(findNode(scene, "a1")->getParent()->name(), "a");
    EXPECT_EQ(findNode(scene, "underCamera")->getParent()->name(), "cam");
    EXPECT_EQ(findNode(scene, "underLight")->getParent()->name(), "l");
    // The load logs a timing line that names the file path the fixture loads from.
    EXPECT_NE(log.text().find("Scenefile scenes/test.i3d loaded in "), std::string::npos) << log.text();
}

// Elements that are not recognised build nothing: an unknown name, a name in the wrong case, and a
// Material inside the Scene. Their children attach to the nearest recognised ancestor. Elements
// outside Scene never reach the scene. None of this writes a warning.
TEST_F(SceneNodes, UnrecognisedElementsAreSkippedAndTheirChildrenAttachToTheParent) {
    TransformGroup* scene = loadBody(R"(
  <Scene>
    <Group name="notAnElement"><TransformGroup name="inUnknown"/></Group>
    <transformGroup name="wrongCase"><TransformGroup name="inWrongCase"/></transformGroup>
    <TransformGroup name="outer"><Material name="misplaced"><TransformGroup name="inMisplaced"/></Material></TransformGroup>
  </Scene>
  <Shapes><TransformGroup name="notInScene"/></Shapes>)");
    ASSERT_NE(scene, nullptr) << log.text();
    EXPECT_EQ(findNode(scene, "notAnElement"), nullptr);
    EXPECT_EQ(findNode(scene, "wrongCase"), nullptr);
    EXPECT_EQ(findNode(scene, "inUnknown")->getParent(), scene);
    EXPECT_EQ(findNode(scene, "inWrongCase")->getParent(), scene);
    EXPECT_EQ(findNode(scene, "inMisplaced")->getParent()->name(), "outer");
    EXPECT_EQ(findNode(scene, "notInScene"), nullptr);
    EXPECT_EQ(log.text().find("Warning"), std::string::npos) << log.text();
}

// An element missing an attribute it needs makes no node: a Camera without fov, an unnamed
// TransformGroup or Light, and a Shape without ref. Its children move up to the enclosing node,
// which is why parent ends with exactly four children.
TEST_F(SceneNodes, ElementsWithoutTheirRequiredAttributesMakeNoNodeButKeepTheirChildren) {
    TransformGroup* scene = loadBody(R"(
  <Scene>
    <TransformGroup name="parent">
      <Camera name="noFov" nearClip="1" farClip="2"><TransformGroup name="c1"/></Camera>
      <TransformGroup><TransformGroup name="c2"/></TransformGroup>
      <Light><TransformGroup name="c3"/></Light>
      <Shape name="noRef"><TransformGroup name="c4"/></Shape>
    </TransformGroup>
    <TransformGroup name="after"/>
  </Scene>)");
    ASSERT_NE(scene, nullptr) << log.text();
    Node* parent = findNode(scene, "parent");
    EXPECT_EQ(parent->getNumChildren(), 4);
    for (const char* name : {"c1", "c2", "c3", "c4"}) EXPECT_EQ(findNode(scene, name)->getParent(), parent) << name;
    EXPECT_EQ(findNode(scene, "noFov"), nullptr);
    // A Shape with no ref at all is dropped, unlike a Shape whose ref names a missing mesh, which
    // becomes a transform group (see MissingReferences below).
    EXPECT_EQ(findNode(scene, "noRef"), nullptr);
    // Skipping elements does not disturb later siblings at the outer level.
    EXPECT_EQ(findNode(scene, "after")->getParent(), scene);
}

// A terrain node is made when its element ends and replaces the group that stood for it: it stands
// where the element stood, first, between siblings or last, at any depth.
TEST_F(SceneNodes, TerrainsKeepTheirElementsPlaceAmongTheirSiblings) {
    // Provides the image that the File entry height.png resolves to, relative to the scenes
    // directory.
    addTexture("scenes/height.png");
    TransformGroup* scene = loadBody(R"(
  <Files><File name="height" filename="height.png"/></Files>
  <Scene>
    <TerrainTransformGroup name="first" heightMap="height" patchSize="33"/>
    <TransformGroup name="a"/>
    <TransformGroup name="group">
      <TransformGroup name="b"/>
      <TerrainTransformGroup name="middle" heightMap="height" patchSize="33" translation="0 -2 0"/>
      <TransformGroup name="c"><TerrainTransformGroup name="only"/></TransformGroup>
      <Light name="d"/>
    </TransformGroup>
    <TerrainTransformGroup name="last"/>
  </Scene>
  <UserAttributes><UserAttribute name="middle"><Attribute name="tag" type="integer" value="7"/></UserAttribute></UserAttributes>)");
    ASSERT_NE(scene, nullptr) << log.text();
    // Collects the direct children's names in order, so the checks catch a terrain that was moved
    // to the end.
    auto childNames = [](Node* parent) {
        std::vector<std::string> names;
        for (Node* child : parent->children()) names.push_back(child->name());
        return names;
    };
    const struct {
        const char* parent;
        std::vector<std::string> children;
    } cases[] = {
        {"testScene", {"first", "a", "group", "last"}},
        {"group", {"b", "middle", "c", "d"}},
        {"c", {"only"}},
    };
    for (const auto& c : cases) EXPECT_EQ(childNames(findNode(scene, c.parent)), c.children) << c.parent;
    // All four are terrain nodes, including "only" and "last", which have no heightMap.
    for (const char* terrain : {"first", "middle", "only", "last"}) {
        Node* node = findNode(scene, terrain);
        EXPECT_EQ(std::string(node->getClassName()), "TerrainTransformGroup") << terrain;
    }
    // The two terrains with a heightmap have their 2 x 2 patches; the moved node keeps its transform
    // and the attributes addressed to its element.
    EXPECT_EQ(findNode(scene, "first")->getNumChildren(), 4);
    auto* middle = findAs<TransformGroup>(scene, "middle");
    EXPECT_EQ(middle->getNumChildren(), 4);
    EXPECT_EQ(middle->getTranslation(), Vector3(0, -2, 0));
    // The UserAttribute addressed by the name "middle" reaches the terrain that replaced the
    // element's group.
    ASSERT_EQ(middle->userAttributes.count("tag"), 1u);
    EXPECT_EQ(middle->userAttributes.at("tag").intValue, 7);
}

// Three kinds of missing reference, each with its own warning text and outcome. A Shape becomes a
// plain transform group that keeps its transform and children. A Dynamic makes no node and its
// child moves up to the root. An AudioSource skips its whole contents.
TEST_F(SceneNodes, MissingReferencesWarnAndShapesBecomeTransformGroups) {
    TransformGroup* scene = loadBody(R"(
  <Scene>
    <Shape name="ghost" ref="noSuchMesh" translation="1 0 0"><TransformGroup name="ghostChild"/></Shape>
    <Dynamic name="sparks" ref="noSuchSystem"><TransformGroup name="dynamicChild"/></Dynamic>
    <AudioSource name="hum" file="noSuchFile"><TransformGroup name="audioChild"/></AudioSource>
  </Scene>)");
    ASSERT_NE(scene, nullptr);
    EXPECT_NE(log.text().find("Warning: Shape ghost not found. Replaced with transform group.\n"), std::string::npos);
    EXPECT_NE(log.text().find("Warning: Dynamic sparks not found.\n"), std::string::npos);
    EXPECT_NE(log.text().find("Warning: AudioSource hum noSuchFile not found.\n"), std::string::npos);
    Node* ghost = findNode(scene, "ghost");
    ASSERT_NE(ghost, nullptr);
    // The replacement carries no shape bit, so code that tests kShapeBit will not treat it as a
    // shape.
    EXPECT_FALSE(ghost->getTypeFlags() & kShapeBit);
    // The static_cast is only valid because the fallback node is a TransformGroup.
    EXPECT_EQ(static_cast<TransformGroup*>(ghost)->getTranslation(), Vector3(1, 0, 0));
    EXPECT_EQ(findNode(scene, "ghostChild")->getParent(), ghost);
    EXPECT_EQ(findNode(scene, "sparks"), nullptr);
    EXPECT_EQ(findNode(scene, "dynamicChild")->getParent(), scene);
    // An audio source has no children: nothing inside it is read.
    EXPECT_EQ(findNode(scene, "audioChild"), nullptr);
}

// A lodDistance attribute turns a TransformGroup into a LOD group. Trace of the rows: "0 10 20"
// fills four slots as 0 10 20 20, repeating the last value. A single value is fewer than two, so
// the defaults 0 100 100 apply. Of ten values, only the first eight are compared.
TEST_F(SceneNodes, LodDistancesMakeALodGroup) {
    struct Case {
        const char* value;
        std::vector<float> expected;  // the first entries of its table
    };
    const Case cases[] = {
        {"0 10 20", {0, 10, 20, 20}},
        {"5", {0, 100, 100}},  // fewer than two: the defaults
        {"0 1 2 3 4 5 6 7 8 9", {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TransformGroup* scene =
            loadBody(std::string(R"(<Scene><TransformGroup name="lod" lodDistance=")") + c.value +
                     R"("><TransformGroup name="near"/><TransformGroup name="far"/></TransformGroup></Scene>)");
        ASSERT_NE(scene, nullptr);
        Node* lod = findNode(scene, "lod");
        ASSERT_TRUE(lod->getTypeFlags() & kLODTransformGroupBit);
        const float* distances = static_cast<LODTransformGroup*>(lod)->lodDistances();
        // Reads exactly expected.size() floats from the raw pointer, so no row may expect more
        // entries than the table holds.
        EXPECT_EQ(std::vector<float>(distances, distances + c.expected.size()), c.expected);
        // The LOD group keeps both children.
        EXPECT_EQ(lod->getNumChildren(), 2);
    }
    TransformGroup* scene = loadBody(R"(<Scene><TransformGroup name="plain"/></Scene>)");
    // Without lodDistance the node is an ordinary TransformGroup.
    EXPECT_FALSE(findNode(scene, "plain")->getTypeFlags() & kLODTransformGroupBit);
}

// fov, nearClip and farClip are stored as written, with no unit conversion; translation still
// applies as on any node.
TEST_F(SceneNodes, CamerasTakeTheirThreeValues) {
    TransformGroup* scene =
        loadBody(R"(<Scene><Camera name="cam" fov="45.5" nearClip="0.25" farClip="1000" translation="0 2 5"/></Scene>)");
    auto* camera = findAs<Camera>(scene, "cam");
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->getTypeFlags() & kCameraBit);
    EXPECT_FLOAT_EQ(camera->fov, 45.5f);
    EXPECT_FLOAT_EQ(camera->nearClip, 0.25f);
    EXPECT_FLOAT_EQ(camera->farClip, 1000.0f);
    EXPECT_EQ(camera->getTranslation(), Vector3(0, 2, 5));
}

// Checks the light defaults, which attributes each light type reads, and the clamping of shadow
// map size. Type names match regardless of case (POINT, Spot, directional), and a Light with no
// type is ambient.
TEST_F(SceneNodes, LightsTakeTheFilesDefaultsAndOnlyTheAttributesOfTheirKind) {
    TransformGroup* scene = loadBody(R"(
  <Scene>
    <Light name="plain"/>
    <Light name="point" type="POINT" diffuseColor="0.5 0.25 1" specularColor="0 0 0" range="12" decayRate="0" coneAngle="10"/>
    <Light name="spot" type="Spot" coneAngle="60" dropOff="7" depthMapBias="9"/>
    <Light name="sun" type="directional" castShadowMap="true" depthMapBias="0.01" depthMapResolution="2048"
           shadowFarDistance="40" shadowTextureOffset="0.5" shadowExtrusionDistance="300"/>
    <Light name="huge" type="directional" castShadowMap="TRUE" depthMapResolution="100000000"/>
  </Scene>)");
    ASSERT_NE(scene, nullptr);
    auto* plain = findAs<LightSource>(scene, "plain");
    EXPECT_TRUE(plain->getTypeFlags() & kLightSourceBit);
    EXPECT_EQ(plain->lightType, LIGHT_AMBIENT);
    EXPECT_FLOAT_EQ(plain->range, 1.0f);
    EXPECT_EQ(plain->decayRate, 2);
    EXPECT_FLOAT_EQ(plain->diffuseColor[0], 1.0f);
    EXPECT_FLOAT_EQ(plain->depthMapBias, 0.005f);
    EXPECT_FLOAT_EQ(plain->shadowTextureOffset, 0.45f);
    // The whole flag word is compared as one value, with no default bits picked out.
    EXPECT_EQ(plain->lightFlags, 0x87u);

    auto* point = findAs<LightSource>(scene, "point");
    EXPECT_EQ(point->lightType, LIGHT_POINT);
    EXPECT_FLOAT_EQ(point->diffuseColor[1], 0.25f);
    EXPECT_FLOAT_EQ(point->specularColor[0], 0.0f);
    EXPECT_FLOAT_EQ(point->range, 12.0f);
    // decayRate 0 is stored as 1; the default (plain) is 2.
    EXPECT_EQ(point->decayRate, 1);          // 0 is stored as 1
    EXPECT_FLOAT_EQ(point->coneAngle, 60.0f);  // read only for spot lights

    auto* spot = findAs<LightSource>(scene, "spot");
    EXPECT_EQ(spot->lightType, LIGHT_SPOT);
    // dropOff="7" ends up as 5.
    EXPECT_FLOAT_EQ(spot->dropOff, 5.0f);
    // cosOuterCone is the cosine of half the cone angle: coneAngle 60 gives cos(30 degrees), about
    // 0.866.
    EXPECT_NEAR(spot->cosOuterCone, std::cos(30.0 * 3.14159265358979 / 180.0), 1e-6);
    // depthMapBias="9" is ignored because this light does not set castShadowMap.
    EXPECT_FLOAT_EQ(spot->depthMapBias, 0.005f);  // shadow values only for shadow casters

    auto* sun = findAs<LightSource>(scene, "sun");
    EXPECT_EQ(sun->lightType, LIGHT_DIRECTIONAL);
    // With castShadowMap the flag word differs from the default 0x87, and the shadow attributes
    // below are read.
    EXPECT_EQ(sun->lightFlags, 0xA7u);
    EXPECT_FLOAT_EQ(sun->depthMapBias, 0.01f);
    EXPECT_EQ(sun->depthMapResolution, 2048);
    EXPECT_FLOAT_EQ(sun->shadowFarDistance, 40.0f);
    EXPECT_FLOAT_EQ(sun->shadowTextureOffset, 0.5f);
    EXPECT_FLOAT_EQ(sun->shadowExtrusionDistance, 300.0f);

    // A shadow map size no device could make falls back to the default, with a word.
    EXPECT_EQ(findAs<LightSource>(scene, "huge")->depthMapResolution, 512);
    EXPECT_NE(log.text().find("Warning: Light huge: depthMapResolution 100000000 is not within 1-8192, using 512\n"),
              std::string::npos)
        << log.text();
}

// User attributes reach a node by userAttrId or by node name. Their type names must match exactly,
// and their values parse as shown in the table.
TEST_F(SceneNodes, UserAttributesTakeTheirTypesByExactName) {
    TransformGroup* scene = loadBody(R"(
  <Scene><TransformGroup name="n" userAttrId="7"/><TransformGroup name="m"/></Scene>
  <UserAttributes>
    <UserAttribute id="7">
      <Attribute name="flag" type="boolean" value="true"/>
      <Attribute name="notTrue" type="boolean" value="TRUE"/>
      <Attribute name="capital" type="Boolean" value="true"/>
      <Attribute name="count" type="integer" value="12abc"/>
      <Attribute name="speed" type="float" value="1.5 2.5"/>
      <Attribute name="label" type="string" value="hello world"/>
      <Attribute name="callback" type="scriptCallback" value="doSomething"/>
      <Attribute name="replaced" type="integer" value="1"/>
      <Attribute name="replaced" type="float" value="2"/>
      <Attribute name="noValue" type="integer"/>
    </UserAttribute>
    <UserAttribute name="m"><Attribute name="byName" type="integer" value="-3"/></UserAttribute>
    <UserAttribute name="nobody"><Attribute name="lost" type="integer" value="1"/></UserAttribute>
    <UserAttribute id="99"><Attribute name="lost" type="integer" value="1"/></UserAttribute>
  </UserAttributes>)");
    ASSERT_NE(scene, nullptr);
    const auto& a = findAs<TransformGroup>(scene, "n")->userAttributes;
    struct Case {
        const char* name;
        UserAttributeValue::Type type;
        bool b;
        int i;
        float f;
        const char* text;
    };
    // Every field is checked for every row, so the fields that a type does not use must stay 0,
    // false or empty. The rows show the parsing: only "true" is true ("TRUE" is false); "Boolean"
    // is not a type name, so the value is kept as the string "true"; "12abc" yields 12; "1.5 2.5"
    // yields 1.5; a repeated name keeps the later entry, here the float 2.
    const Case cases[] = {
        {"flag", UserAttributeValue::Boolean, true, 0, 0, ""},
        {"notTrue", UserAttributeValue::Boolean, false, 0, 0, ""},
        {"capital", UserAttributeValue::String, false, 0, 0, "true"},
        {"count", UserAttributeValue::Integer, false, 12, 0, ""},
        {"speed", UserAttributeValue::Float, false, 0, 1.5f, ""},
        {"label", UserAttributeValue::String, false, 0, 0, "hello world"},
        {"callback", UserAttributeValue::ScriptCallback, false, 0, 0, "doSomething"},
        {"replaced", UserAttributeValue::Float, false, 0, 2.0f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = a.find(c.name);
        ASSERT_NE(it, a.end());
        EXPECT_EQ(it->second.type, c.type);
        EXPECT_EQ(it->second.boolValue, c.b);
        EXPECT_EQ(it->second.intValue, c.i);
        EXPECT_FLOAT_EQ(it->second.floatValue, c.f);
        EXPECT_EQ(it->second.text, c.text);
    }
    // An Attribute without a value is not stored.
    EXPECT_EQ(a.count("noValue"), 0u);
    // Exactly the table's eight entries, so nothing else was added.
    EXPECT_EQ(a.size(), std::size(cases));
    // A set addressed by name works like one addressed by id. The sets for "nobody" and id 99
    // match no node and do not stop the load.
    EXPECT_EQ(findAs<TransformGroup>(scene, "m")->userAttributes.at("byName").intValue, -3);
}

// When names repeat, each name keeps its first definition: files, materials and meshes. Two nodes
// with the same name are both built, but only the first receives the attributes addressed by that
// name or by the shared id.
TEST_F(SceneNodes, TheFirstDefinitionOfANameWins) {
    // Only first.png gets real image data; second.png is never written, so a loaded baseMap must
    // come from the first File entry.
    test::writeFile(dir / "scenes/first.png", test::readFile(std::string(TALVEN_SOURCE_DIR) + "/data/demo/textures/ground.png"));
    TransformGroup* scene = loadBody(R"(
  <Files>
    <File name="tex" filename="first.png"/>
    <File name="tex" filename="second.png"/>
  </Files>
  <Materials>
    <Material name="m" cosPower="5"><Texture name="tex"/></Material>
    <Material name="m" cosPower="99"/>
  </Materials>
  <Shapes>
    <IndexedFaceSet name="mesh">
      <Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="0 1 0"/></Vertices>
      <Faces shaderlist="m"><f vi="0 1 2" ci="0"/></Faces>
    </IndexedFaceSet>
    <IndexedFaceSet name="mesh">
      <Vertices><v c="0 0 0"/><v c="2 0 0"/><v c="0 2 0"/><v c="2 2 0"/></Vertices>
      <Faces shaderlist="m"><f vi="0 1 2 3" ci="0"/></Faces>
    </IndexedFaceSet>
  </Shapes>
  <Scene>
    <TransformGroup name="twin" userAttrId="1" translation="1 0 0"/>
    <TransformGroup name="twin" userAttrId="1" translation="2 0 0"/>
    <Shape name="s" ref="mesh"/>
  </Scene>
  <UserAttributes>
    <UserAttribute name="twin"><Attribute name="byName" type="integer" value="1"/></UserAttribute>
    <UserAttribute id="1"><Attribute name="byId" type="integer" value="1"/></UserAttribute>
  </UserAttributes>)");
    ASSERT_NE(scene, nullptr) << log.text();
    // The twins are told apart by their position, since findNode by name cannot separate them.
    auto* first = static_cast<TransformGroup*>(scene->getChildAt(0));
    auto* second = static_cast<TransformGroup*>(scene->getChildAt(1));
    EXPECT_EQ(first->getTranslation(), Vector3(1, 0, 0));
    EXPECT_EQ(first->userAttributes.size(), 2u);
    // Both user attribute sets went to the first twin and none to the second.
    EXPECT_TRUE(second->userAttributes.empty());
    auto* shape = findAs<Shape>(scene, "s");
    ASSERT_TRUE(shape->getTypeFlags() & kShapeBit);
    ASSERT_EQ(shape->materials().size(), 1u);
    // cosPower 5 together with a texture shows the first Material m was used, not the one with 99.
    EXPECT_FLOAT_EQ(shape->materials()[0]->description().cosPower, 5.0f);
    ASSERT_NE(shape->materials()[0]->description().baseMap, nullptr);
    EXPECT_EQ(shape->materials()[0]->description().baseMap->name(), "scenes/first.png");
    const auto* geometry = static_cast<const VertexBufferGeometry*>(shape->geometry());
    ASSERT_EQ(geometry->batches().size(), 1u);
    // Three vertices identify the first mesh; the second mesh has four.
    EXPECT_EQ(geometry->batches()[0].vertexCount, 3);
}

// Each failure returns nullptr and logs its own message. The version must read exactly 1.5 ("1.50"
// and a missing version both fail). XML errors report the line. A document with no Scene fails
// without any required message.
TEST_F(SceneNodes, FailedLoadsReturnNothingWithTheirMessage) {
    struct Case {
        const char* what;
        std::string document;
        const char* message;  // empty: none at all
    };
    const Case cases[] = {
        {"version 1.50", R"(<i3D name="x" version="1.50"><Scene/></i3D>)",
         "Wrong i3d version file. Version 1.5 required.\n"},
        {"no version", R"(<i3D name="x"><Scene/></i3D>)", "Wrong i3d version file. Version 1.5 required.\n"},
        {"mismatched tag", "<i3D name=\"x\" version=\"1.5\">\n<Scene>\n</Scenery>\n</i3D>",
         "Parse error at line 3:\nmismatched tag\n"},
        {"truncated", "<i3D name=\"x\" version=\"1.5\"><Scene><TransformGroup name=\"a\">",
         "Parse error at line 1:\nno element found\n"},
        {"no Scene", R"(<i3D name="x" version="1.5"><Files/></i3D>)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the log so each row sees only its own output.
        log.take();
        EXPECT_EQ(loadDocument(c.document), nullptr);
        // An empty message skips the log check for that row.
        if (*c.message) {
            EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        }
    }
    log.take();
    EXPECT_EQ(loadI3DFile("scenes/doesNotExist.i3d"), nullptr);
    // A file that does not exist returns nullptr and logs nothing at all.
    EXPECT_EQ(log.text(), "");  // a missing file is no error worth a line

    // A source failing in the middle of the file: a device error, an archive entry that is cut off.
    class FailingFile final : public File {
    public:
        // The first call returns the start of a valid document, cut to the caller's buffer size.
        // Every later call returns 0, and from the second call on hasError reports true, so the
        // loader sees the data stop with an error instead of a clean end.
        int read(void* buffer, int size) override {
            if (reads_++ > 0) return 0;
            const std::string start = "<i3D name=\"x\" version=\"1.5\"><Scene><TransformGroup name=\"a\"/>";
            const int n = std::min(size, int(start.size()));
            std::memcpy(buffer, start.data(), size_t(n));
            return n;
        }
        int write(const void*, int) override { return -1; }
        int seek(int) override { return -1; }
        int getSize() override { return 0; }
        // Never reports end of file, so the loader learns of the end only through a zero read and
        // hasError.
        bool isEOF() override { return false; }
        uint64_t getModificationTime() override { return 0; }
        bool hasError() override { return reads_ > 1; }

    private:
        int reads_ = 0;
    } failing;
    log.take();
    EXPECT_EQ(loadI3DFromFile(failing, "scenes/failing.i3d"), nullptr);
    // The log must be exactly "Read error": the unfinished XML must not also produce a parse error
    // line.
    EXPECT_EQ(log.text(), "Read error\n");
}

// A load that fails on the mismatched <broken> tag must unregister everything it built.
TEST_F(SceneNodes, AFailedLoadLeavesNoNodesBehind) {
    const size_t before = EntityRegistry::instance().entities().size();
    EXPECT_EQ(loadDocument(i3dDocument(R"(
  <Materials><Material name="m" diffuseColor="1 0 0"/></Materials>
  <Shapes><IndexedFaceSet name="mesh"><Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="0 1 0"/></Vertices>
    <Faces shaderlist="m"><f vi="0 1 2" ci="0"/></Faces></IndexedFaceSet></Shapes>
  <Scene><TransformGroup name="a"><Shape name="s" ref="mesh"/></TransformGroup>
  <broken></Scene>)")),
              nullptr);
    // Shuts the material manager down before counting; after that the registry count must be back
    // at its value from before the load, so no node, shape or geometry from the failed load may
    // remain.
    MaterialManager::instance().shutdown();
    EXPECT_EQ(EntityRegistry::instance().entities().size(), before);
}

// Nesting 50 levels past kMaxSceneNodeDepth keeps only that many levels and writes a message about
// it.
TEST_F(SceneNodes, DeepNestingStopsAtTheDepthLimit) {
    std::string body = "<Scene>";
    const int depth = kMaxSceneNodeDepth + 50;
    for (int i = 0; i < depth; ++i) body += "<TransformGroup name=\"d" + std::to_string(i) + "\">";
    for (int i = 0; i < depth; ++i) body += "</TransformGroup>";
    body += "<TransformGroup name=\"sibling\"/></Scene>";
    TransformGroup* scene = loadBody(body);
    ASSERT_NE(scene, nullptr);
    int levels = 0;
    // Counts edges along the first-child chain from the root, so d0 counts as level 1.
    for (Node* n = scene; n->getNumChildren() > 0; n = n->getChildAt(0)) ++levels;
    EXPECT_EQ(levels, kMaxSceneNodeDepth);
    // After the over-deep closing tags the parser is back at Scene level, and the next sibling
    // attaches to the root.
    EXPECT_EQ(findNode(scene, "sibling")->getParent(), scene);
    EXPECT_NE(log.text().find("nests nodes deeper than 1000 levels"), std::string::npos);
}

// A second Scene element adds its nodes to the root built for the first, instead of starting a new
// root.
TEST_F(SceneNodes, ASecondSceneAddsToTheFirstRoot) {
    TransformGroup* scene =
        loadBody(R"(<Scene><TransformGroup name="a"/></Scene><Scene><TransformGroup name="b"/></Scene>)");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->getNumChildren(), 2);
}

} // namespace
} // namespace talven
