/*
 * Exercises the scene-graph node classes. A spot light is built from a LightDescription, and its
 * stored cone cosines, drop-off, decay and flag word are checked. Camera::aim is compared with
 * expectedAim, a double-precision restatement of the move. The Shape tests follow the reference
 * counts of geometry and materials through geometry changes, instancing and destruction. The
 * Skinning fixture builds a three-bone chain and a skinned shape, then checks bind-pose matrices,
 * bounds that follow the bones and the rejection of a null bone, and checks that deleting either
 * the bones or the shape leaves no listener behind.
 */
#include "scenegraph/SceneTestSupport.h"

#include "render/Material.h"
#include "scenegraph/Camera.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace talven;
using namespace talven::test;

namespace {

constexpr double kPi = 3.14159265358979323846;

// --- Lights ---

TEST(Light, ConeValuesDecayAndFlags) {
    // Each row gives the inputs, then the values the light should store. The inner cone is outer *
    // (1 - dropOff / 5), with dropOff clamped to 0..5: a 60 degree cone has an outer half angle of
    // 30, dropOff 4 gives 30 * 0.2 = 6, 7 is clamped to 5 and closes the inner cone to 0, and -3
    // becomes 0 so inner equals outer. A decay rate of 0 is stored as 1, and the expected flag
    // words differ only where castShadowMap is set.
    struct Case {
        float coneAngle, dropOff;
        bool castShadowMap;
        int decayRate;
        float storedDropOff;
        double outerDegrees, innerDegrees;
        int storedDecay;
        uint32_t flags;
    };
    const Case cases[] = {
        {60, 4, false, 1, 4, 30, 6, 1, 0x87},
        {60, 7, false, 0, 5, 30, 0, 1, 0x87},  // inner cone closes completely
        {60, 0, true, 2, 0, 30, 30, 2, 0xA7},
        {60, -3, true, 0, 0, 30, 30, 1, 0xA7},
        {90, 2.5f, false, 3, 2.5f, 45, 22.5, 3, 0x87},
    };
    for (const Case& c : cases) {
        LightDescription description;
        description.type = LIGHT_SPOT;
        description.coneAngle = c.coneAngle;
        description.dropOff = c.dropOff;
        description.castShadowMap = c.castShadowMap;
        description.decayRate = c.decayRate;
        // The emit flags never change the flag word.
        description.emitDiffuse = false;
        description.emitSpecular = false;
        LightSource light("spot", description);
        EXPECT_EQ(light.dropOff, c.storedDropOff);
        EXPECT_NEAR(light.cosOuterCone, std::cos(c.outerDegrees * kPi / 180.0), kTolerance) << c.dropOff;
        EXPECT_NEAR(light.cosInnerCone, std::cos(c.innerDegrees * kPi / 180.0), kTolerance) << c.dropOff;
        EXPECT_EQ(light.decayRate, c.storedDecay);
        EXPECT_EQ(light.lightFlags, c.flags);
        // Both type bits are expected, so a light is also treated as a transform group.
        EXPECT_TRUE(light.getTypeFlags() & kLightSourceBit);
        EXPECT_TRUE(light.getTypeFlags() & kTransformGroupBit);
    }
}

// --- Camera ---

struct AimCase {
    // One aim call: the camera pose, the target, and the offset, factor and coefficient passed to
    // aim.
    const char* what;
    Vector3 translation, rotation;
    Vector3 target;
    float offset, factor, coefficient;
};

// The expected world position of an aimed camera, in double precision.
Vector3 expectedAim(const Matrix4x4& world, const AimCase& c) {
    double p[3] = {world.at(3, 0), world.at(3, 1), world.at(3, 2)};
    const double d[3] = {p[0] - c.target.x, p[1] - c.target.y, p[2] - c.target.z};
    const double m = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (m > 0.001) {
        const double o = c.factor * (c.coefficient + 0.00065 / (m * m));
        for (int i = 0; i < 3; ++i) p[i] -= o * d[i];
    }
    const double z[3] = {world.at(2, 0), world.at(2, 1), world.at(2, 2)};
    // Row 2 is normalized so that a scaled world matrix does not stretch the offset.
    const double zLength = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (int i = 0; i < 3; ++i) p[i] += c.offset * z[i] / zLength;
    return {float(p[0]), float(p[1]), float(p[2])};
}

TEST(Camera, AimMovesTowardsTheTargetAndAlongItsZAxis) {
    // From (0, 0, 10) with factor 1 and coefficient 1, m = 100 and the step is 1.000000065 of the
    // distance, which leaves the camera within tolerance of the target; factor 0.5 stops half way.
    const AimCase cases[] = {
        {"target too close: only the offset along Z", {0, 0, 0.01f}, {0, 0.5f, 0}, {0, 0, 0}, 2, 1, 1},
        {"ends on the target", {0, 0, 10}, {0, 0, 0}, {0, 0, 0}, 0, 1, 1},
        {"ends on the target from an angle", {3, -4, 12}, {0.4f, -0.2f, 1.1f}, {1, 1, 1}, 0, 1, 1},
        {"half way", {0, 0, 10}, {0, 0, 0}, {0, 0, 0}, 0, 0.5f, 1},
        {"close in: the tiny term matters", {0, 0.2f, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0.1f, 1},
        {"all three terms", {5, 5, 5}, {0.3f, 0.6f, 0}, {-1, 0, 2}, -1.5f, 0.25f, 0.5f},
    };
    for (const AimCase& c : cases) {
        Camera camera("camera", 55, 0.25f, 10000);
        // setTransform takes scale, rotation and translation, the reverse of composeTransform's
        // order.
        camera.setTransform({1, 1, 1}, c.rotation, c.translation);
        const Matrix4x4 before = camera.getWorldMatrix();
        const Vector3 expected = expectedAim(before, c);
        camera.aim(c.target, c.offset, c.factor, c.coefficient);
        RefMatrix expectedWorld = toRef(before);
        // Only row 3, the world translation, is expected to change; the rotation and scale rows
        // stay as they were before the aim.
        for (int i = 0; i < 3; ++i) expectedWorld.m[3][i] = expected[i];
        EXPECT_TRUE(matrixNear(camera.getWorldMatrix(), expectedWorld, 1e-4)) << c.what;
        EXPECT_TRUE(vectorNear(camera.getScale(), {1, 1, 1})) << c.what;
    }
    // Spelled out for the first two: 2 units along (sin 0.5, 0, cos 0.5); on the target.
    Camera close("close", 55, 0.25f, 10000);
    close.setTransform({1, 1, 1}, {0, 0.5f, 0}, {0, 0, 0.01f});
    close.aim({0, 0, 0}, 2, 1, 1);
    EXPECT_TRUE(vectorNear(close.getTranslation(), {2 * std::sin(0.5f), 0, 0.01f + 2 * std::cos(0.5f)}));
    EXPECT_TRUE(vectorNear(close.getRotation(), {0, 0.5f, 0}));
    Camera onTarget("onTarget", 55, 0.25f, 10000);
    onTarget.setTranslation({0, 0, 10});
    onTarget.aim({0, 0, 0}, 0, 1, 1);
    EXPECT_TRUE(vectorNear(onTarget.getTranslation(), {0, 0, 0}));
}

TEST(Camera, AimUnderARotatedParentKeepsTheWorldOrientation) {
    TransformGroup parent("rig");
    // A rotated, translated and scaled parent means the world move has to be turned into a local
    // one through the parent's transform.
    parent.setTransform({2, 2, 2}, {0.3f, -0.6f, 0.9f}, {5, -2, 1});
    auto* camera = new Camera("camera", 55, 0.25f, 10000);
    parent.addChild(camera);
    camera->setTransform({1, 1, 1}, {0.2f, 0.1f, -0.3f}, {1, 2, 3});
    const Matrix4x4 before = camera->getWorldMatrix();
    const AimCase c{"rotated parent", {}, {}, {4, 4, 4}, 0.5f, 0.3f, 1};
    const Vector3 expected = expectedAim(before, c);

    camera->aim(c.target, c.offset, c.factor, c.coefficient);
    RefMatrix expectedWorld = toRef(before);
    for (int i = 0; i < 3; ++i) expectedWorld.m[3][i] = expected[i];
    EXPECT_TRUE(matrixNear(camera->getWorldMatrix(), expectedWorld, 1e-4));
    // The local pose is relative to the parent: local * parent world gives the same world.
    EXPECT_TRUE(matrixNear(toMatrix(refMultiply(refTransform(camera->getTranslation(), camera->getRotation(),
                                                             camera->getScale()),
                                                toRef(parent.getWorldMatrix()))),
                           expectedWorld, 1e-4));
    // aim changes only the translation; the local rotation stays as set.
    EXPECT_TRUE(vectorNear(camera->getRotation(), {0.2f, 0.1f, -0.3f}));
}

// --- Shapes ---

TEST(Shape, GeometryReferencesAndFlags) {
    bool firstGone = false, secondGone = false;
    // The flags record when each geometry is destroyed, so the test can see exactly which release
    // ends its life.
    auto* first = new TestGeometry({0, 0, 0}, 1, Geometry::GEOMETRY_SKINNED | Geometry::GEOMETRY_VERTEX_COLORS, &firstGone);
    auto* second = new TestGeometry({0, 0, 0}, 1, Geometry::GEOMETRY_KEEPS_SHAPES, &secondGone);

    auto shape = std::make_unique<Shape>("shape", first);
    auto other = std::make_unique<Shape>("other", first);
    // Each shape holds one reference to the geometry it uses.
    EXPECT_EQ(first->getRefCount(), 2);
    // The geometry's skinned and vertex-color flags show up as the matching shape render flags.
    EXPECT_EQ(shape->renderFlags(), uint32_t(SHAPE_SKINNED | SHAPE_VERTEX_COLORS));
    shape->addRenderFlags(SHAPE_CASTS_SHADOWS);

    // Moving to a geometry that keeps a shape list: the mirrored flags follow, the others stay.
    shape->setGeometry(second);
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 1);
    // Moving to a geometry with neither flag drops those two, while the shadow flag set directly
    // on the shape stays.
    EXPECT_EQ(shape->renderFlags(), uint32_t(SHAPE_CASTS_SHADOWS));
    // A geometry flagged GEOMETRY_KEEPS_SHAPES lists the shapes that use it.
    EXPECT_EQ(second->shapes(), (std::vector<Shape*>{shape.get()}));

    // Setting the geometry a shape already has must not let it reach zero on the way.
    shape->setGeometry(second);
    EXPECT_FALSE(secondGone);
    EXPECT_EQ(second->getRefCount(), 1);
    EXPECT_EQ(second->shapes(), (std::vector<Shape*>{shape.get()}));

    other.reset();
    // other held the last reference to first, so destroying other releases first and deletes it.
    EXPECT_TRUE(firstGone);
    second->addRef();  // keep it to look at after the shape is gone
    shape.reset();
    EXPECT_FALSE(secondGone);
    // Destroying the shape removes it from the geometry's list and drops its reference, leaving
    // only the test's.
    EXPECT_TRUE(second->shapes().empty());
    EXPECT_EQ(second->getRefCount(), 1);
    second->release();
    EXPECT_TRUE(secondGone);
}

TEST(Shape, InstancesShareGeometryAndMaterials) {
    auto* geometry = new TestGeometry({1, 0, 0}, 2, Geometry::GEOMETRY_VERTEX_COLORS);
    // The test's own reference, so the geometry outlives both shapes and its count can be read at
    // the end.
    geometry->addRef();
    auto* red = new Material("red");
    auto* blue = new Material("blue");
    for (Material* material : {red, blue}) material->addRef();  // the test's references

    auto prototype = std::make_unique<Shape>("prototype", geometry);
    for (Material* material : {red, blue}) {
        // addMaterial takes over the reference added here: the prototype's reset below brings each
        // count from 2 back to 1.
        material->addRef();
        prototype->addMaterial(material);
    }
    prototype->addRenderFlags(SHAPE_CASTS_SHADOWS | SHAPE_RECEIVES_SHADOWS);
    prototype->setTransform({2, 2, 2}, {0.1f, 0.2f, 0.3f}, {4, 5, 6});
    prototype->visibility = false;
    prototype->clipDistance = 50;

    std::unique_ptr<Shape> instance(Shape::instantiate(*prototype, "instance"));
    EXPECT_EQ(instance->name(), "instance");
    EXPECT_EQ(instance->geometry(), geometry);
    // The test, the prototype and the instance each hold one reference, and the same holds for
    // each material.
    EXPECT_EQ(geometry->getRefCount(), 3);
    EXPECT_EQ(instance->materials(), (std::vector<Material*>{red, blue}));
    EXPECT_EQ(red->getRefCount(), 3);
    EXPECT_EQ(blue->getRefCount(), 3);
    EXPECT_EQ(instance->renderFlags(), prototype->renderFlags());
    // Zero tolerance: the instance's local matrix must equal the prototype's exactly.
    EXPECT_TRUE(matrixNear(instance->getLocalMatrix(), toRef(prototype->getLocalMatrix()), 0.0));
    EXPECT_TRUE(vectorNear(instance->getRotation(), {0.1f, 0.2f, 0.3f}));
    EXPECT_FALSE(instance->visibility);
    EXPECT_EQ(instance->clipDistance, 50.0f);
    EXPECT_EQ(instance->getParent(), nullptr);

    instance.reset();
    EXPECT_EQ(geometry->getRefCount(), 2);
    EXPECT_EQ(red->getRefCount(), 2);
    prototype.reset();
    EXPECT_EQ(red->getRefCount(), 1);
    EXPECT_EQ(blue->getRefCount(), 1);
    EXPECT_EQ(geometry->getRefCount(), 1);
    red->release();
    blue->release();
    geometry->release();
}

// A skeleton: root -> bone0 -> bone1 -> ... each one unit further along +Y, and a skinned geometry.
class Skinning : public ::testing::Test {
protected:
    // Gives the skeleton the world position (10, 0, 0) and the bones (10, 1, 0), (10, 2, 0) and
    // (10, 3, 0), each a child of the one before; the shape sits apart at (0, 0, -3) and is not in
    // the tree.
    void SetUp() override {
        geometry = new TestGeometry({0, 0, 0}, 1, Geometry::GEOMETRY_SKINNED);
        skeleton.reset(new TransformGroup("skeleton"));
        skeleton->setTranslation({10, 0, 0});
        TransformGroup* parent = skeleton.get();
        for (int i = 0; i < 3; ++i) {
            auto* bone = new TransformGroup("bone");
            bone->setTranslation({0, 1, 0});
            parent->addChild(bone);
            bones.push_back(bone);
            parent = bone;
        }
        shape = std::make_unique<Shape>("skin", geometry);
        shape->setTranslation({0, 0, -3});
    }
    void TearDown() override {
        // The shape goes first; as ADeletedShapeIsNotToldAboutItsBones shows, that takes its
        // listener off the bones before the tree deletes them.
        shape.reset();
        skeleton.reset();
    }
    // bindSkin takes Node pointers, so the bone list is copied as the base type.
    std::vector<Node*> boneNodes() const { return {bones.begin(), bones.end()}; }
    void bind() {
        const std::vector<Node*> nodes = boneNodes();
        shape->bindSkin(nodes.data(), int(nodes.size()));
    }
    const BoundingSphere& shapeBounds() { return shape->getWorldBounds(BOUNDS_GEOMETRY); }

    TestGeometry* geometry = nullptr;
    std::unique_ptr<TransformGroup> skeleton;
    std::vector<TransformGroup*> bones;
    std::unique_ptr<Shape> shape;
};

TEST_F(Skinning, TooManyBonesWarnOnceAndAllAreBound) {
    struct Case {
        int bones;
        int warnings;
    };
    for (const Case& c : {Case{40, 0}, Case{41, 1}}) {
        std::vector<Node*> many;
        for (int i = 0; i < c.bones; ++i) {
            // Bone 0 goes under the skeleton and every later bone under bone 0, so deleting
            // many.front() below removes the whole added set and leaves the fixture's bones.
            auto* bone = new TransformGroup("bone");
            bone->setTranslation({0, float(i), 0});
            (i == 0 ? static_cast<TransformGroup*>(skeleton.get()) : static_cast<TransformGroup*>(many.front()))->addChild(bone);
            many.push_back(bone);
        }
        LogCapture log;
        shape->bindSkin(many.data(), int(many.size()));
        // 40 bones bind silently and 41 log the warning exactly once; either way every bone is
        // bound and gets an inverse bind matrix.
        EXPECT_EQ(log.count("Warning: Max bones per mesh limit exceeded\n"), c.warnings) << c.bones;
        EXPECT_EQ(shape->skinBindNodes(), many);
        EXPECT_EQ(shape->inverseBindMatrices().size(), size_t(c.bones));
        EXPECT_TRUE(shape->renderFlags() & SHAPE_SKINNED);
        // Unbinds before the bones are deleted, so the next round starts from an unbound shape.
        shape->bindSkin(nullptr, 0);
        delete many.front();
    }
}

TEST_F(Skinning, BindPoseGivesIdentityAndBonesCarryVertices) {
    // In the bind pose each skinning matrix maps a vertex to itself, so each one is the identity.
    bind();
    for (size_t i = 0; i < bones.size(); ++i)
        EXPECT_TRUE(matrixNear(shape->skinningMatrix(i), RefMatrix{})) << "bone " << i;

    // A vertex at bone 2 in the bind pose follows bone 2 when bone 0 turns.
    Matrix4x4 parentInverse;
    ASSERT_TRUE(inverseAffine(skeleton->getWorldMatrix(), &parentInverse));
    // Positions are taken in the skeleton's frame, where bone 2 sits at (0, 3, 0). Turning bone 0
    // by 0.8 about Z carries bone 2's offset of (0, 2, 0) to about (-1.435, 1.393, 0), so moved is
    // about (-1.435, 2.393, 0), and skinning matrix 2 must send the vertex there.
    const Vector3 vertex = transformPoint(row(bones[2]->getWorldMatrix(), 3), parentInverse);
    bones[0]->setRotation({0, 0, 0.8f});
    const Vector3 moved = transformPoint(row(bones[2]->getWorldMatrix(), 3), parentInverse);
    EXPECT_TRUE(vectorNear(transformPoint(vertex, shape->skinningMatrix(2)), moved));
    // Makes sure the turn really moved the vertex, so identity matrices could not pass.
    EXPECT_FALSE(vectorNear(moved, vertex, 0.1));
}

TEST_F(Skinning, BoundsFollowTheFirstBone) {
    // Unbound: the plain geometry sphere at the shape.
    EXPECT_TRUE(vectorNear(shapeBounds().center, {0, 0, -3}));
    bind();
    // Bound: the geometry sphere carried from bone 0's bind pose to its current pose.
    EXPECT_TRUE(vectorNear(shapeBounds().center, {10, 0, 0}));
    // Moving bone 0 by (0, 0, 5) moves the center by the same amount, and moving the skeleton by
    // (-10, 0, 0) does the same; the shape's own (0, 0, -3) plays no part while bound.
    bones[0]->setTranslation({0, 1, 5});
    EXPECT_TRUE(vectorNear(shapeBounds().center, {10, 0, 5}));
    skeleton->setTranslation({0, 0, 0});
    EXPECT_TRUE(vectorNear(shapeBounds().center, {0, 0, 5}));
    // No bone carries a scale, so the radius stays at the geometry's 1.
    EXPECT_NEAR(shapeBounds().radius, 1.0f, kTolerance);
}

TEST_F(Skinning, ANullBoneLeavesTheShapeUnskinned) {
    // The null comes after bones[0], yet the whole binding is refused and nothing is left
    // registered on bones[0].
    std::vector<Node*> withGap = {bones[0], nullptr, bones[2]};
    shape->bindSkin(withGap.data(), 3);
    EXPECT_TRUE(shape->skinBindNodes().empty());
    EXPECT_TRUE(shape->inverseBindMatrices().empty());
    // The skinned render flag, set from the geometry, is cleared when the binding is refused.
    EXPECT_FALSE(shape->renderFlags() & SHAPE_SKINNED);
    EXPECT_TRUE(bones[0]->transformChangedListeners.empty());
    EXPECT_TRUE(vectorNear(shapeBounds().center, {0, 0, -3}));
}

TEST_F(Skinning, DeletedBonesAreForgotten) {
    bind();
    EXPECT_EQ(bones[0]->transformChangedListeners, (std::vector<ActionListener*>{shape.get()}));
    // The bounds are computed once while bound, so the check after the deletion shows they are
    // recomputed rather than kept.
    shapeBounds();
    // Bone 1 goes, and bone 2 with it: the shape falls back to its plain bounds.
    delete bones[1];
    // bones[1] and bones[2] now point at deleted nodes, so they are dropped from the list and
    // nothing touches them later.
    bones.resize(1);
    EXPECT_TRUE(shape->skinBindNodes().empty());
    EXPECT_TRUE(bones[0]->transformChangedListeners.empty());
    EXPECT_TRUE(vectorNear(shapeBounds().center, {0, 0, -3}));
    // A skinning matrix for a forgotten bone comes back as the exact identity.
    EXPECT_TRUE(matrixNear(shape->skinningMatrix(1), RefMatrix{}, 0.0));
    bones[0]->setTranslation({1, 1, 1});
    // Once the bones are forgotten, moving bone 0 no longer reaches the shape's bounds.
    EXPECT_TRUE(vectorNear(shapeBounds().center, {0, 0, -3}));
}

TEST_F(Skinning, ADeletedShapeIsNotToldAboutItsBones) {
    bind();
    shapeBounds();
    shape.reset();
    // Destroying the shape takes its listener off the bones, so later bone changes have nothing to
    // notify.
    EXPECT_TRUE(bones[0]->transformChangedListeners.empty());
    // Moving and deleting the bones reaches nothing that is gone.
    bones[0]->setTranslation({0, 2, 0});
    bones[2]->getWorldMatrix();
    bones[0]->setTranslation({0, 3, 0});
    skeleton.reset();
}

TEST_F(Skinning, BonesAndShapeDestroyedTogether) {
    // The shape hangs in the same tree as its bones; the whole tree goes in one delete, with the
    // world matrices and bounds computed before.
    Shape* inTree = shape.release();
    skeleton->addChild(inTree);
    const std::vector<Node*> nodes = boneNodes();
    inTree->bindSkin(nodes.data(), int(nodes.size()));
    skeleton->getWorldBounds(BOUNDS_GEOMETRY);
    // The ids are read before the delete, since the pointers dangle after it.
    const int32_t shapeId = inTree->getId();
    const int32_t boneId = bones[2]->getId();
    skeleton.reset();
    // The registry finds neither node, so deleting the tree removed the shape and the deepest bone
    // along with the rest.
    EXPECT_EQ(EntityRegistry::instance().find(shapeId), nullptr);
    EXPECT_EQ(EntityRegistry::instance().find(boneId), nullptr);
}

TEST_F(Skinning, InstancesOfASkinnedShapeStartUnbound) {
    bind();
    std::unique_ptr<Shape> instance(Shape::instantiate(*shape, "instance"));
    // Bindings are not copied, but the skinned render flag is, and the bounds fall back to the
    // geometry sphere at the copied (0, 0, -3).
    EXPECT_TRUE(instance->skinBindNodes().empty());
    EXPECT_TRUE(instance->renderFlags() & SHAPE_SKINNED);
    // Without bones the plain geometry sphere stands in.
    EXPECT_TRUE(vectorNear(instance->getWorldBounds(BOUNDS_GEOMETRY).center, {0, 0, -3}));
}

} // namespace
