/*
 * Tests cloneTree, which copies a subtree of transform groups with their attributes and returns a
 * root without a parent, or nullptr. outline flattens names, classes and child order into one
 * string for comparison. SkinnedRig builds skinned shapes and holdClip builds character sets, so
 * the tests can check that bindings point at the copied nodes. When only the skin is copied, the
 * skin is instead bound to a fresh bone copy placed beside the original skeleton.
 */
#include "scenegraph/SceneTestSupport.h"

#include "scenegraph/AudioSource.h"
#include "scenegraph/Camera.h"
#include "scenegraph/CharacterSet.h"
#include "scenegraph/Clone.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace talven;
using namespace talven::test;

namespace {

// "name:Class(child, child)" for a subtree: names, classes and order in one string.
std::string outline(const Node& node) {
    std::string out = node.name() + ":" + node.getClassName();
    if (node.getNumChildren() == 0) return out;
    out += "(";
    for (int i = 0; i < node.getNumChildren(); ++i) out += (i ? ", " : "") + outline(*node.getChildAt(i));
    return out + ")";
}

// The copy keeps transform, visibility, node flags and its own user attributes. Its objectMask is
// reset to all bits, and the plain RawTransformGroup child is left out.
TEST(Clone, CopiesEveryKindOfNodeWithItsAttributesAndOnlyTransformGroups) {
    auto* car = new TransformGroup("car");
    // Argument order is scale, rotation, translation, as the checks on the copy show.
    car->setTransform(Vector3(2, 2, 2), Vector3(0.1f, 0.2f, 0.3f), Vector3(1, 2, 3));
    car->objectMask = 0x1;
    car->visibility = false;
    car->nodeFlags = RawTransformGroup::NODE_NO_INHERIT;
    car->userAttributes["label"].type = UserAttributeValue::String;
    car->userAttributes["label"].text = "red";
    auto* cam = new Camera("cam", 55, 0.5f, 300);
    LightDescription description;
    description.type = LIGHT_SPOT;
    description.range = 12;
    description.coneAngle = 40;
    description.castShadowMap = true;
    description.diffuse[1] = 0.25f;
    auto* lamp = new LightSource("lamp", description);
    auto* horn = new AudioSource("horn", 30, 4);
    auto* lod = new LODTransformGroup("lod", {0, 10, 20, 40});
    TestGeometry* geometry = new TestGeometry(Vector3(), 1);
    // The test holds its own reference, so the count after cloning is 3: this one, the original
    // body and the copy.
    geometry->addRef();
    auto* body = new Shape("body", geometry);
    body->clipDistance = 77;
    auto* plainNode = new RawTransformGroup("plain", true);
    car->addChild(cam);
    car->addChild(lamp);
    car->addChild(horn);
    car->addChild(lod);
    lod->addChild(body);
    car->addChild(plainNode);

    TransformGroup* copy = cloneTree(*car);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getParent(), nullptr);
    EXPECT_EQ(outline(*copy), "car:TransformGroup(cam:Camera, lamp:Light, horn:AudioSource, lod:TransformGroup(body:Shape))");
    EXPECT_TRUE(vectorNear(copy->getTranslation(), Vector3(1, 2, 3)));
    EXPECT_TRUE(vectorNear(copy->getRotation(), Vector3(0.1f, 0.2f, 0.3f)));
    EXPECT_TRUE(vectorNear(copy->getScale(), Vector3(2, 2, 2)));
    EXPECT_EQ(copy->objectMask, 0xFFFFFFFFu);
    EXPECT_FALSE(copy->visibility);
    EXPECT_EQ(copy->nodeFlags, uint32_t(RawTransformGroup::NODE_NO_INHERIT));
    // Writing through the copy leaves the original's text as it was, so attributes are copied, not
    // shared.
    copy->userAttributes["label"].text = "blue";
    EXPECT_EQ(car->userAttributes["label"].text, "red");

    auto* camCopy = static_cast<Camera*>(copy->getChildAt(0));
    EXPECT_EQ(camCopy->fov, 55);
    EXPECT_EQ(camCopy->farClip, 300);
    auto* lampCopy = static_cast<LightSource*>(copy->getChildAt(1));
    EXPECT_EQ(lampCopy->lightType, LIGHT_SPOT);
    EXPECT_EQ(lampCopy->range, 12);
    EXPECT_EQ(lampCopy->coneAngle, 40);
    EXPECT_EQ(lampCopy->lightFlags, lamp->lightFlags);
    EXPECT_EQ(lampCopy->cosInnerCone, lamp->cosInnerCone);
    EXPECT_EQ(lampCopy->diffuseColor[1], 0.25f);
    auto* hornCopy = static_cast<AudioSource*>(copy->getChildAt(2));
    EXPECT_EQ(hornCopy->range(), 30);
    EXPECT_EQ(hornCopy->innerRange(), 4);
    // The LOD copy is recognised by its type bit; in the outline its class name reads
    // TransformGroup.
    ASSERT_TRUE(copy->getChildAt(3)->getTypeFlags() & kLODTransformGroupBit);
    auto* lodCopy = static_cast<LODTransformGroup*>(copy->getChildAt(3));
    // All eight distance slots are compared, though only four were given.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(lodCopy->lodDistances()[i], lod->lodDistances()[i]) << i;
    auto* bodyCopy = static_cast<Shape*>(lodCopy->getChildAt(0));
    EXPECT_EQ(bodyCopy->geometry(), geometry);  // shared, counted once more
    EXPECT_EQ(geometry->getRefCount(), 3);
    EXPECT_EQ(bodyCopy->clipDistance, 77);

    // Not a transform group: nothing to copy.
    EXPECT_EQ(cloneTree(*plainNode), nullptr);
    Entity::destroy(copy);
    Entity::destroy(car);
    // Drops the reference the test took at the start.
    geometry->release();
}

// A skinned mesh with two bones under a skeleton root.
struct SkinnedRig {
    // geometry has a default member initializer, so it exists before this body runs and the skin
    // receives it.
    SkinnedRig() {
        root = new TransformGroup("root");
        skeleton = new TransformGroup("skeleton");
        bone0 = new TransformGroup("bone0");
        bone1 = new TransformGroup("bone1");
        bone1->setTranslation(Vector3(0, 1, 0));
        skin = new Shape("skin", geometry);
        root->addChild(skeleton);
        skeleton->addChild(bone0);
        bone0->addChild(bone1);
        root->addChild(skin);
        // The skinned flag is set before bindSkin binds bone0 and bone1, in that order.
        skin->addRenderFlags(SHAPE_SKINNED);
        Node* bones[] = {bone0, bone1};
        skin->bindSkin(bones, 2);
    }
    ~SkinnedRig() { Entity::destroy(root); }
    TestGeometry* geometry = [] {
        auto* g = new TestGeometry(Vector3(), 1, Geometry::GEOMETRY_SKINNED);
        return g;
    }();
    TransformGroup *root, *skeleton, *bone0, *bone1;
    Shape* skin;
};

// Three cases: a whole-tree copy; a skin-only copy that duplicates the bones; and a skin whose
// bones are split so no copy can cover them.
TEST(Clone, SkinnedShapesBindToTheCopiedBonesOrToANewSkeletonBesideTheOld) {
    {
        SkinnedRig rig;
        ASSERT_EQ(rig.skin->skinBindNodes().size(), 2u);
        TransformGroup* copy = cloneTree(*rig.root);
        auto* skinCopy = static_cast<Shape*>(copy->getChildAt(1));
        // Child 0 of the copy is the skeleton copy. Its child is bone0's copy, and bone1's copy
        // below that is expected as the second bind node.
        Node* boneCopy = copy->getChildAt(0)->getChildAt(0);
        ASSERT_EQ(skinCopy->skinBindNodes().size(), 2u);
        EXPECT_EQ(skinCopy->skinBindNodes()[0], boneCopy);
        EXPECT_EQ(skinCopy->skinBindNodes()[1], boneCopy->getChildAt(0));
        EXPECT_TRUE(skinCopy->renderFlags() & SHAPE_SKINNED);
        Entity::destroy(copy);
    }
    {
        // Only the skin: the first bone's subtree is copied beside it, under the same parent.
        SkinnedRig rig;
        TransformGroup* copy = cloneTree(*rig.skin);
        auto* skinCopy = static_cast<Shape*>(copy);
        // cloneTree adds the bone0 copy to the original skeleton, which now has two children.
        ASSERT_EQ(rig.skeleton->getNumChildren(), 2);
        Node* newBone = rig.skeleton->getChildAt(1);
        EXPECT_EQ(newBone->name(), "bone0");
        ASSERT_EQ(skinCopy->skinBindNodes().size(), 2u);
        EXPECT_EQ(skinCopy->skinBindNodes()[0], newBone);
        Entity::destroy(copy);
    }
    {
        // The second bone lies outside the first bone's subtree: the copy cannot be skinned.
        SkinnedRig rig;
        // Re-parenting bone1 under the skeleton puts it outside bone0's subtree. A copy of that
        // subtree cannot reach it, so the copied skin loses the skinned flag and one failure is
        // logged.
        rig.skeleton->addChild(rig.bone1);
        LogCapture log;
        TransformGroup* copy = cloneTree(*rig.skin);
        EXPECT_FALSE(static_cast<Shape*>(copy)->renderFlags() & SHAPE_SKINNED);
        EXPECT_EQ(log.count("Skinned shape cloning failed. Not all transforms have been cloned: skin\n"), 1);
        Entity::destroy(copy);
    }
}

// One single-key translation track per node, holding node i at x = i + 1.
Clip* holdClip(const char* name, int nodes) {
    auto* clip = new Clip(name, 100);
    for (int i = 0; i < nodes; ++i) {
        auto track = std::make_unique<KeyframeTrack>();
        track->nodeIndex = i;
        Keyframe key;
        key.flags = KEY_TRANSLATION;
        key.translation = Vector3(float(i + 1), 0, 0);
        track->addKeyframe(key);
        track->prepare();
        clip->addTrack(std::move(track));
    }
    return clip;
}

// Thirty nodes bound to one set: the copied nodes must share one new set, not get one per node.
TEST(Clone, CharacterSetsAreCopiedOncePerSetAndAnimateOnTheirOwn) {
    auto* root = new TransformGroup("root");
    std::vector<Node*> nodes;
    for (int i = 0; i < 30; ++i) {
        auto* node = new TransformGroup("n" + std::to_string(i));
        root->addChild(node);
        nodes.push_back(node);
    }
    auto* set = new CharacterSet("walker");
    set->addClip(holdClip("hold", 30));
    ASSERT_TRUE(set->bind(nodes.data(), 30));
    // Bind-pose entries after the single bind, to show that cloning adds none.
    const size_t bindEntries = set->source->bindTranslations.size();

    TransformGroup* copy = cloneTree(*root);
    CharacterSet* copiedSet = static_cast<TransformGroup*>(copy->getChildAt(0))->characterSet();
    ASSERT_NE(copiedSet, nullptr);
    EXPECT_NE(copiedSet, set);
    EXPECT_EQ(copiedSet->source, set->source);  // clips and bind pose are shared
    // One reference per copied node, 30 in all.
    EXPECT_EQ(copiedSet->getRefCount(), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(static_cast<TransformGroup*>(copy->getChildAt(i))->characterSet(), copiedSet) << i;
    // One binding per set: the shared bind pose does not grow with every clone.
    EXPECT_EQ(set->source->bindTranslations.size(), bindEntries);
    // Track state is not carried over: the copied set starts with track 0 off.
    EXPECT_FALSE(copiedSet->trackEnabled[0]);

    // Only the copy's track 0 is turned on, so the copied node 4 moves to 4 + 1 = 5 while the
    // original node 4 stays at 0.
    copiedSet->trackEnabled[0] = copiedSet->trackClipAssigned[0] = true;
    copiedSet->update(1.0);
    set->update(1.0);
    EXPECT_FLOAT_EQ(static_cast<TransformGroup*>(copy->getChildAt(4))->getTranslation().x, 5.0f);
    EXPECT_FLOAT_EQ(static_cast<TransformGroup*>(root->getChildAt(4))->getTranslation().x, 0.0f);

    // A part of the set: the copy keeps no set.
    LogCapture log;
    // A single bound node cannot cover the set's other nodes, so its copy gets no set and the
    // failure is logged once.
    TransformGroup* part = cloneTree(*root->getChildAt(3));
    EXPECT_EQ(part->characterSet(), nullptr);
    EXPECT_EQ(log.count("CharacterSet cloning failed. Not all transforms have been cloned: walker\n"), 1);
    Entity::destroy(part);
    Entity::destroy(copy);
    Entity::destroy(root);
}

} // namespace
