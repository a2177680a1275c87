#include "scenegraph/SceneTestSupport.h"

#include "scenegraph/AudioSource.h"
#include "scenegraph/BoundingSphere.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace talven;
using namespace talven::test;

namespace {

struct Sphere {
    Vector3 center;
    float radius;
};

::testing::AssertionResult sphereNear(const BoundingSphere& actual, const Sphere& expected) {
    if (!vectorNear(actual.center, expected.center) || !(std::fabs(actual.radius - expected.radius) <= kTolerance))
        return ::testing::AssertionFailure() << "sphere (" << actual.center.x << ", " << actual.center.y << ", "
                                             << actual.center.z << ") r " << actual.radius << ", expected ("
                                             << expected.center.x << ", " << expected.center.y << ", "
                                             << expected.center.z << ") r " << expected.radius;
    return ::testing::AssertionSuccess();
}

// An empty sphere (radius 0) is held by anything.
::testing::AssertionResult encloses(const BoundingSphere& outer, const BoundingSphere& inner) {
    if (inner.radius == 0.0f) return ::testing::AssertionSuccess();
    const float reach = length(inner.center - outer.center) + inner.radius;
    if (reach <= outer.radius * (1.0f + 1e-5f) + 1e-5f) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sphere r " << inner.radius << " reaches " << reach
                                         << " from a centre with r " << outer.radius;
}

TEST(BoundingSphere, MergeCases) {
    struct Case {
        const char* what;
        Sphere current;
        Sphere other;
        Matrix4x4 matrix;
        bool ignored;
        Sphere expected;
    };
    const Matrix4x4 identity;
    const Case cases[] = {
        {"into empty copies the transformed sphere", {{5, 5, 5}, 0}, {{1, 0, 0}, 1},
         composeTransform({0, 10, 0}, {}, {2, 2, 2}), false, {{2, 10, 0}, 2}},
        {"the largest row length scales the radius", {{0, 0, 0}, 0}, {{0, 0, 0}, 1},
         composeTransform({}, {0.3f, 0.4f, 0}, {1, 3, 2}), false, {{0, 0, 0}, 3}},
        {"a containing sphere replaces", {{0, 0, 0}, 1}, {{0.5f, 0, 0}, 1}, composeTransform({}, {}, {3, 3, 3}),
         false, {{1.5f, 0, 0}, 3}},
        {"a contained sphere changes nothing", {{0, 0, 0}, 5}, {{1, 0, 0}, 1}, identity, false, {{0, 0, 0}, 5}},
        {"disjoint spheres are joined", {{0, 0, 0}, 1}, {{4, 0, 0}, 1}, identity, false, {{2, 0, 0}, 3}},
        {"overlapping spheres of different size", {{0, 0, 0}, 2}, {{0, 0, 0}, 1},
         composeTransform({0, 3, 0}, {}, {1, 1, 1}), false, {{0, 1, 0}, 3}},
        {"an ignored sphere is skipped", {{0, 0, 0}, 1}, {{10, 0, 0}, 4}, identity, true, {{0, 0, 0}, 1}},
        {"an ignored sphere is skipped when empty", {{0, 0, 0}, 0}, {{10, 0, 0}, 4}, identity, true, {{0, 0, 0}, 0}},
    };
    for (const Case& c : cases) {
        BoundingSphere sphere(c.current.center, c.current.radius);
        BoundingSphere other(c.other.center, c.other.radius);
        other.ignored = c.ignored ? 1 : 0;
        sphere.merge(other, c.matrix);
        EXPECT_TRUE(sphereNear(sphere, c.expected)) << c.what;
        if (!c.ignored && c.current.radius > 0) {
            BoundingSphere transformed = other;
            transformed.transform(c.matrix);
            EXPECT_TRUE(encloses(sphere, transformed)) << c.what;
            EXPECT_TRUE(encloses(sphere, BoundingSphere(c.current.center, c.current.radius))) << c.what;
        }
    }
}

TEST(BoundingSphere, AssignTransformAndIntersect) {
    BoundingSphere sphere({1, 2, 3}, 4);
    BoundingSphere ignored({9, 9, 9}, 9);
    ignored.ignored = 1;
    sphere.assign(ignored);
    EXPECT_TRUE(sphereNear(sphere, {{1, 2, 3}, 4}));
    EXPECT_FALSE(sphere.intersects(ignored));

    sphere.transform(composeTransform({10, 0, 0}, {0, 0, 1.57079633f}, {1, 0.5f, 2}));
    EXPECT_TRUE(sphereNear(sphere, {{9, 1, 6}, 8}));

    struct Case {
        Sphere a, b;
        bool expected;
    };
    const Case cases[] = {
        {{{0, 0, 0}, 1}, {{1.5f, 0, 0}, 1}, true},
        {{{0, 0, 0}, 1}, {{2, 0, 0}, 1}, true},  // touching
        {{{0, 0, 0}, 1}, {{2.01f, 0, 0}, 1}, false},
        {{{0, 0, 0}, 10}, {{1, 1, 1}, 0.1f}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BoundingSphere(c.a.center, c.a.radius).intersects(BoundingSphere(c.b.center, c.b.radius)),
                  c.expected);
        EXPECT_EQ(BoundingSphere(c.b.center, c.b.radius).intersects(BoundingSphere(c.a.center, c.a.radius)),
                  c.expected);
    }
}

TEST(BoundingSphere, FrustumRayAndPointTests) {
    // The box [-1, 1]^3 as six inward planes.
    const Plane box[6] = {{{1, 0, 0}, 1}, {{-1, 0, 0}, 1}, {{0, 1, 0}, 1},
                          {{0, -1, 0}, 1}, {{0, 0, 1}, 1}, {{0, 0, -1}, 1}};
    struct FrustumCase {
        Sphere sphere;
        bool expected;
    };
    const FrustumCase frustumCases[] = {
        {{{0, 0, 0}, 0.1f}, true},   {{{3, 0, 0}, 2.5f}, true},   {{{3, 0, 0}, 1.0f}, false},
        {{{2, 0, 0}, 1.0f}, false},  // touching from outside counts as outside
        {{{0, 0, -5}, 1.0f}, false}, {{{0, 0, -5}, 4.5f}, true},  {{{1.5f, 1.5f, 0}, 0.6f}, true},
    };
    for (const FrustumCase& c : frustumCases)
        EXPECT_EQ(BoundingSphere(c.sphere.center, c.sphere.radius).intersectsFrustum(box), c.expected)
            << c.sphere.center.x << ", " << c.sphere.center.y << ", " << c.sphere.center.z << " r " << c.sphere.radius;

    const float inf = std::numeric_limits<float>::infinity();
    struct RayCase {
        Sphere sphere;
        Vector3 origin, direction;
        bool expected;
        float distance;
    };
    const RayCase rayCases[] = {
        {{{0, 0, 0}, 1}, {0, 0, -10}, {0, 0, 1}, true, 9},
        // The whole line counts: a sphere behind the origin is hit at a negative distance.
        {{{0, 0, 0}, 1}, {0, 0, 10}, {0, 0, 1}, true, -11},
        {{{1, 0, 0}, 1}, {0, 0, -10}, {0, 0, 1}, true, 10},  // grazing
        {{{5, 0, 0}, 1}, {0, 0, -10}, {0, 0, 1}, false, inf},
        {{{3, 4, 0}, 0.5f}, {0, 0, 0}, {0.6f, 0.8f, 0}, true, 4.5f},
    };
    for (const RayCase& c : rayCases) {
        const BoundingSphere sphere(c.sphere.center, c.sphere.radius);
        EXPECT_EQ(sphere.intersectsRay(c.origin, c.direction), c.expected);
        float distance = 0.0f;
        EXPECT_EQ(sphere.rayDistance(c.origin, c.direction, &distance), c.expected);
        if (std::isinf(c.distance))
            EXPECT_TRUE(std::isinf(distance) && distance > 0);
        else
            EXPECT_NEAR(distance, c.distance, kTolerance);
    }

    const BoundingSphere sphere({1, 1, 1}, 2);
    EXPECT_TRUE(sphere.containsPoint({1, 1, 1}));
    EXPECT_TRUE(sphere.containsPoint({3, 1, 1}));  // on the surface
    EXPECT_FALSE(sphere.containsPoint({3.01f, 1, 1}));
    EXPECT_FALSE(sphere.containsPoint({2.5f, 2.5f, 1}));
}

// A group tree holding shapes of different sizes.
class TreeBounds : public ::testing::Test {
protected:
    void SetUp() override {
        geometry = new TestGeometry({0.5f, 0, 0}, 1.0f);
        geometry->addRef();  // the test's own reference
        root.reset(new TransformGroup("root"));
        a = new TransformGroup("a");
        b = new TransformGroup("b");
        a->setTransform({1, 1, 1}, {0, 0.5f, 0}, {3, 0, 0});
        b->setTransform({1, 3, 1}, {0.3f, 0, 0.2f}, {0, -4, 1});
        root->addChild(a);
        a->addChild(b);
        for (int i = 0; i < 3; ++i) {
            shapes.push_back(new Shape("shape", geometry));
            shapes.back()->setTranslation({float(i) * 2, 1, float(-i)});
            (i == 0 ? root.get() : i == 1 ? a : b)->addChild(shapes.back());
        }
    }
    void TearDown() override {
        root.reset();
        geometry->release();
    }
    std::vector<RawTransformGroup*> nodes() const {
        return {root.get(), a, b, shapes[0], shapes[1], shapes[2]};
    }
    // Every node's world sphere holds the world spheres of everything below it.
    void expectNested() {
        for (RawTransformGroup* node : nodes())
            for (Node* child : node->children())
                expectEncloses(node, static_cast<RawTransformGroup*>(child));
    }
    void expectEncloses(RawTransformGroup* outer, RawTransformGroup* node) {
        EXPECT_TRUE(encloses(outer->getWorldBounds(BOUNDS_GEOMETRY), node->getWorldBounds(BOUNDS_GEOMETRY)))
            << outer->name() << " around " << node->name();
        for (Node* child : node->children()) expectEncloses(outer, static_cast<RawTransformGroup*>(child));
    }

    TestGeometry* geometry = nullptr;
    std::unique_ptr<TransformGroup> root;
    TransformGroup *a = nullptr, *b = nullptr;
    std::vector<Shape*> shapes;
};

TEST_F(TreeBounds, ParentsHoldTheirSubtreesThroughChanges) {
    // A shape's own sphere is the geometry sphere in world space.
    for (Shape* shape : shapes) {
        const BoundingSphere& bounds = shape->getWorldBounds(BOUNDS_GEOMETRY);
        EXPECT_TRUE(vectorNear(bounds.center, transformPoint({0.5f, 0, 0}, shape->getWorldMatrix()), 1e-4));
        EXPECT_GE(bounds.radius, 1.0f - kTolerance);
    }
    expectNested();

    shapes[2]->setTranslation({40, 0, 0});
    expectNested();
    a->setRotation({1.0f, 0, 0});
    expectNested();
    root->setScale({2, 2, 2});
    expectNested();
    EXPECT_NEAR(shapes[0]->getWorldBounds(BOUNDS_GEOMETRY).radius, 2.0f, kTolerance);
    b->setScale({5, 1, 1});
    expectNested();

    // A far shape stretches the root's sphere; once it is unlinked, the root shrinks back.
    shapes[2]->setTranslation({500, 0, 0});
    const float stretched = root->getWorldBounds(BOUNDS_GEOMETRY).radius;
    EXPECT_GT(stretched, 1000.0f);
    shapes[2]->unlink();
    EXPECT_LT(root->getWorldBounds(BOUNDS_GEOMETRY).radius, 100.0f);
    expectNested();
    delete shapes[2];
}

TEST_F(TreeBounds, LinkingAwayShrinksTheOldParent) {
    TransformGroup elsewhere("elsewhere");
    shapes[2]->setTranslation({200, 0, 0});
    EXPECT_GT(a->getWorldBounds(BOUNDS_GEOMETRY).radius, 100.0f);
    EXPECT_GT(root->getWorldBounds(BOUNDS_GEOMETRY).radius, 100.0f);
    // b loses its only child to another tree: b, a and the root all lose that sphere.
    elsewhere.addChild(shapes[2]);
    EXPECT_EQ(b->getWorldBounds(BOUNDS_GEOMETRY).radius, 0.0f);
    EXPECT_TRUE(sphereNear(a->getWorldBounds(BOUNDS_GEOMETRY), {shapes[1]->getWorldBounds(BOUNDS_GEOMETRY).center, 1}));
    EXPECT_LT(root->getWorldBounds(BOUNDS_GEOMETRY).radius, 20.0f);
    EXPECT_TRUE(encloses(elsewhere.getWorldBounds(BOUNDS_GEOMETRY), shapes[2]->getWorldBounds(BOUNDS_GEOMETRY)));
    elsewhere.children().front()->unlink();
    delete shapes[2];
}

TEST(Bounds, TheThreeKindsStaySeparate) {
    TestGeometry* geometry = new TestGeometry({0, 0, 0}, 1.0f);
    TransformGroup root("root");
    root.setTranslation({0, 0, 100});
    LightDescription description;
    description.range = 5;
    auto* light = new LightSource("light", description);
    auto* audio = new AudioSource("audio", 3, 1);
    auto* shape = new Shape("shape", geometry);
    light->setTranslation({10, 0, 0});
    audio->setTranslation({0, 10, 0});
    shape->setTranslation({0, 0, 10});
    root.addChild(light);
    root.addChild(audio);
    root.addChild(shape);

    struct Case {
        RawTransformGroup* node;
        Sphere expected[BOUNDS_KIND_COUNT];
    };
    const Case cases[] = {
        {&root, {{{0, 0, 110}, 1}, {{10, 0, 100}, 5}, {{0, 10, 100}, 3}}},
        {light, {{{0, 0, 0}, 0}, {{10, 0, 100}, 5}, {{0, 0, 0}, 0}}},
        {audio, {{{0, 0, 0}, 0}, {{0, 0, 0}, 0}, {{0, 10, 100}, 3}}},
        {shape, {{{0, 0, 110}, 1}, {{0, 0, 0}, 0}, {{0, 0, 0}, 0}}},
    };
    for (const Case& c : cases)
        for (int kind = 0; kind < BOUNDS_KIND_COUNT; ++kind) {
            const BoundingSphere& bounds = c.node->getWorldBounds(kind);
            if (c.expected[kind].radius == 0.0f)
                EXPECT_EQ(bounds.radius, 0.0f) << c.node->name() << " kind " << kind;
            else
                EXPECT_TRUE(sphereNear(bounds, c.expected[kind])) << c.node->name() << " kind " << kind;
        }
}

// Each kind read alone, then its source changed: the cached sphere of that kind must follow even
// though the other kinds were never computed.
TEST(Bounds, AKindReadAloneFollowsItsSource) {
    struct Case {
        int kind;
        const char* what;
    };
    const Case cases[] = {{BOUNDS_GEOMETRY, "geometry"}, {BOUNDS_LIGHT, "light range"}, {BOUNDS_AUDIO, "audio range"}};
    for (const Case& c : cases) {
        TransformGroup root("root");
        root.setTranslation({0, 5, 0});
        auto* group = new TransformGroup("group");
        group->setScale({2, 2, 2});
        root.addChild(group);
        LightDescription description;
        description.range = 100;
        auto* light = new LightSource("light", description);
        auto* audio = new AudioSource("audio", 100, 10);
        auto* shape = new Shape("shape", new TestGeometry({0, 0, 0}, 100));
        for (TransformGroup* node : {static_cast<TransformGroup*>(light), static_cast<TransformGroup*>(audio),
                                     static_cast<TransformGroup*>(shape)})
            group->addChild(node);

        EXPECT_NEAR(root.getWorldBounds(c.kind).radius, 200.0f, kTolerance) << c.what;
        EXPECT_NEAR(light->getWorldBounds(c.kind).radius, c.kind == BOUNDS_LIGHT ? 200.0f : 0.0f, kTolerance);
        switch (c.kind) {
        case BOUNDS_GEOMETRY: shape->setGeometry(new TestGeometry({0, 0, 0}, 20)); break;
        case BOUNDS_LIGHT: light->setRange(20); break;
        default: audio->setRange(20); break;
        }
        // 20 times the scale of 2 that the node inherits.
        EXPECT_NEAR(root.getWorldBounds(c.kind).radius, 40.0f, kTolerance) << c.what;
        EXPECT_NEAR(group->getWorldBounds(c.kind).radius, 40.0f, kTolerance) << c.what;
        if (c.kind == BOUNDS_LIGHT) {
            EXPECT_TRUE(sphereNear(light->getWorldBounds(BOUNDS_LIGHT), {{0, 5, 0}, 40}));
        }
    }
}

TEST(Bounds, LightRangeScalesWithTheLight) {
    LightDescription description;
    description.type = LIGHT_POINT;
    auto light = std::make_unique<LightSource>("light", description);
    light->setTransform({3, 3, 3}, {0.2f, 0.1f, 0}, {1, 2, 3});
    light->setRange(20);
    EXPECT_TRUE(sphereNear(light->getWorldBounds(BOUNDS_LIGHT), {{1, 2, 3}, 60}));
    EXPECT_EQ(light->range, 20.0f);
    EXPECT_TRUE(sphereNear(light->rangeBounds, {{0, 0, 0}, 20}));
}

} // namespace
