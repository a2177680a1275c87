/*
 * Tests the scenegraph transform nodes by comparing the matrices they compute against reference
 * matrices built with refTransform and refMultiply. Covered are the lazily computed world matrices
 * and their dirty flags and change notifications, reading components back from a whole local
 * matrix, setDirection, children that do not inherit their parent's motion, relinking and child
 * reordering, level-of-detail selection, and registry cleanup when a subtree is deleted. Every
 * test builds its own tree, reads or changes it, and checks the results within a tolerance.
 * Translation is read from row 3 of a matrix, so points are row vectors multiplied on the left.
 */
#include "scenegraph/SceneTestSupport.h"

#include "base/Entity.h"
#include "scenegraph/Node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

using namespace talven;
using namespace talven::test;

namespace {

// π/2 in radians, used for 90 degree rotations.
constexpr float kHalfPi = 1.57079633f;

// One node's local components. Scale defaults to unit, so cases that leave it out get no scaling.
// makeNode hands these to setTransform in scale, rotation, translation order, while refTransform
// takes translation first.
struct Trs {
    Vector3 translation;
    Vector3 rotation;
    Vector3 scale{1, 1, 1};
};

// Returns a raw heap node. The caller must give it to a parent via addChild or to a unique_ptr, or
// it leaks.
TransformGroup* makeNode(const Trs& trs, const char* name = "node") {
    auto* node = new TransformGroup(name);
    node->setTransform(trs.scale, trs.rotation, trs.translation);
    return node;
}

// A chain root -> ... -> leaf; the root is owned here, the rest by their parents.
struct Chain {
    std::unique_ptr<TransformGroup> root;
    std::vector<TransformGroup*> nodes;
};

// nodes[i] ends up at depth i: the first Trs becomes the owned root and each later one is added as
// a child of the one before it. An empty list gives a null root and no nodes.
Chain makeChain(const std::vector<Trs>& transforms) {
    Chain chain;
    for (const Trs& trs : transforms) {
        TransformGroup* node = makeNode(trs);
        if (chain.nodes.empty())
            chain.root.reset(node);
        else
            chain.nodes.back()->addChild(node);
        chain.nodes.push_back(node);
    }
    return chain;
}

// World = Local * ParentWorld, accumulated from the root down.
std::vector<RefMatrix> expectedWorlds(const std::vector<Trs>& transforms) {
    std::vector<RefMatrix> worlds;
    for (const Trs& trs : transforms) {
        const RefMatrix local = refTransform(trs.translation, trs.rotation, trs.scale);
        // Worked example with case 1: the root is translated by 10, turned 90° about Z and scaled
        // by 2. The child's local translation (1,0,0) becomes (0,2,0) and then (10,2,0) in the
        // world.
        worlds.push_back(worlds.empty() ? local : refMultiply(local, worlds.back()));
    }
    return worlds;
}

// Built once and returned by reference. Case 1 is the rotated, scaled parent used again at the end
// of the first test. Case 2 mixes non-uniform scales over three levels, and case 3 starts from a
// mirroring root scale of −1 in X.
const std::vector<std::vector<Trs>>& chainCases() {
    static const std::vector<std::vector<Trs>> cases = {
        {{{1, 2, 3}, {0.3f, 0.2f, 0.1f}, {2, 2, 2}}},
        // A rotated, scaled parent carries a translated child along its own axes.
        {{{10, 0, 0}, {0, 0, kHalfPi}, {2, 2, 2}}, {{1, 0, 0}, {}, {1, 1, 1}}},
        {{{0, 5, 0}, {0.4f, -0.3f, 1.2f}, {1, 2, 3}},
         {{1, -1, 2}, {-0.7f, 0.1f, 0.2f}, {0.5f, 1, 1}},
         {{0, 0, -4}, {0, 1.0f, 0}, {1, 1, 2}}},
        {{{0, 0, 0}, {0, 0, 0}, {-1, 1, 1}}, {{3, 0, 0}, {0, 0, 0.5f}, {1, 1, 1}}, {{0, 1, 0}, {2.0f, 0, 0}, {1, 1, 1}}},
    };
    return cases;
}

TEST(Transform, WorldIsLocalTimesParentWorld) {
    for (const auto& transforms : chainCases()) {
        Chain chain = makeChain(transforms);
        const std::vector<RefMatrix> worlds = expectedWorlds(transforms);
        // Leaf first: it has to pull its ancestors in.
        for (size_t i = chain.nodes.size(); i-- > 0;) {
            EXPECT_TRUE(matrixNear(chain.nodes[i]->getWorldMatrix(), worlds[i], 1e-4)) << "node " << i;
            // The local matrix is checked with matrixNear's default tolerance, since it comes
            // straight from the components.
            EXPECT_TRUE(matrixNear(chain.nodes[i]->getLocalMatrix(),
                                   refTransform(transforms[i].translation, transforms[i].rotation, transforms[i].scale)));
        }
    }
    // The rotated parent case in points: the child at +X of a parent turned 90 degrees about Z and
    // scaled by 2 sits at +Y, two units from the parent.
    Chain chain = makeChain(chainCases()[1]);
    // The child world position is row 3 of its world matrix, traced in the expectedWorlds comment.
    EXPECT_TRUE(vectorNear(row(chain.nodes[1]->getWorldMatrix(), 3), {10, 2, 0}));
}

// The steps are cumulative. Each one changes both the Trs mirror and the node, so the expected
// worlds are rebuilt from the mirror after every step.
TEST(Transform, WorldFollowsEveryKindOfLocalChange) {
    std::vector<Trs> transforms = chainCases()[2];
    Chain chain = makeChain(transforms);
    TransformGroup* leaf = chain.nodes.back();
    TransformGroup* middle = chain.nodes[1];
    ASSERT_TRUE(matrixNear(leaf->getWorldMatrix(), expectedWorlds(transforms).back(), 1e-4));

    // Plain function pointer: the lambdas capture nothing, so they convert to it.
    struct Step {
        const char* what;
        void (*apply)(std::vector<Trs>&, Chain&);
    };
    const Step steps[] = {
        {"root translation", [](std::vector<Trs>& t, Chain& c) {
             t[0].translation = {-3, 1, 7};
             c.nodes[0]->setTranslation(t[0].translation);
         }},
        {"middle rotation", [](std::vector<Trs>& t, Chain& c) {
             t[1].rotation = {1.0f, -0.5f, 0.25f};
             c.nodes[1]->setRotation(t[1].rotation);
         }},
        {"root scale", [](std::vector<Trs>& t, Chain& c) {
             t[0].scale = {3, 1, 0.5f};
             c.nodes[0]->setScale(t[0].scale);
         }},
        {"leaf transform", [](std::vector<Trs>& t, Chain& c) {
             t[2] = {{1, 1, 1}, {0.1f, 0.2f, 0.3f}, {2, 2, 2}};
             c.nodes[2]->setTransform(t[2].scale, t[2].rotation, t[2].translation);
         }},
    };
    for (const Step& step : steps) {
        step.apply(transforms, chain);
        const std::vector<RefMatrix> worlds = expectedWorlds(transforms);
        EXPECT_TRUE(matrixNear(leaf->getWorldMatrix(), worlds.back(), 1e-4)) << step.what;
        // The middle node is also checked, because it lies between a changed root and the leaf.
        EXPECT_TRUE(matrixNear(middle->getWorldMatrix(), worlds[1], 1e-4)) << step.what;
    }

    // A local matrix set as a whole: the leaf world is leaf local * that matrix * root world.
    const RefMatrix whole = refTransform({4, 0, -1}, {0.2f, 0.9f, -0.6f}, {1, 2, 1});
    // After this call transforms[1] no longer describes the middle node, which is why the
    // expectation below uses `whole` in its place.
    middle->setLocalMatrix(toMatrix(whole), 0);
    // The root has no parent, so its world is its local matrix, built from transforms[0] as the
    // steps left it.
    const RefMatrix expected = refMultiply(
        refMultiply(refTransform(transforms[2].translation, transforms[2].rotation, transforms[2].scale), whole),
        refTransform(transforms[0].translation, transforms[0].rotation, transforms[0].scale));
    EXPECT_TRUE(matrixNear(leaf->getWorldMatrix(), expected, 1e-4));
    // The components are re-read from that matrix.
    EXPECT_TRUE(vectorNear(middle->getTranslation(), {4, 0, -1}));
    EXPECT_TRUE(vectorNear(middle->getRotation(), {0.2f, 0.9f, -0.6f}));
    EXPECT_TRUE(vectorNear(middle->getScale(), {1, 2, 1}));
}

// Counts transform-changed notifications per node.
class ChangeCounter final : public ActionListener {
public:
    // Counts only transform-changed events and ignores the other arguments.
    void actionPerformed(Entity*, int event, int, int) override {
        if (event == transformChangedActionId()) ++count;
    }
    int count = 0;
};

// Fixture with a five-node tree. Every world is read in SetUp, so all nodes start clean and no
// change is pending.
class WorldDirty : public ::testing::Test {
protected:
    // root -> a -> (b -> d, c)
    void SetUp() override {
        root.reset(new TransformGroup("root"));
        a = makeNode({{1, 0, 0}, {}, {1, 1, 1}});
        b = makeNode({{0, 1, 0}, {}, {1, 1, 1}});
        c = makeNode({{0, 0, 1}, {}, {1, 1, 1}});
        d = makeNode({{1, 1, 1}, {}, {1, 1, 1}});
        root->addChild(a);
        a->addChild(b);
        a->addChild(c);
        b->addChild(d);
        for (TransformGroup* node : all()) {
            node->getWorldMatrix();
            // The map default-constructs one counter per node on first access. std::map never
            // moves its elements when inserting, so the registered pointers stay valid.
            node->transformChangedListeners.push_back(&counters[node]);
        }
    }
    void TearDown() override {
        // counters is declared after root, so it is destroyed first. Removing the listeners here
        // keeps the node destructors from reaching freed counters.
        for (TransformGroup* node : all()) ScenegraphNode::removeListener(node->transformChangedListeners, &counters[node]);
    }
    // This order (root, a, b, c, d) gives the positions in dirtyFlags and counts.
    std::vector<TransformGroup*> all() { return {root.get(), a, b, c, d}; }
    std::vector<bool> dirtyFlags() {
        std::vector<bool> flags;
        for (TransformGroup* node : all()) flags.push_back(node->isWorldDirty());
        return flags;
    }
    std::vector<int> counts() {
        std::vector<int> result;
        for (TransformGroup* node : all()) result.push_back(counters[node].count);
        return result;
    }

    std::unique_ptr<TransformGroup> root;
    TransformGroup *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    std::map<TransformGroup*, ChangeCounter> counters;
};

TEST_F(WorldDirty, ChangingANodeDirtiesExactlyItsSubtree) {
    // All clean after SetUp.
    EXPECT_EQ(dirtyFlags(), (std::vector<bool>{false, false, false, false, false}));
    a->setTranslation({2, 0, 0});
    // The root stays clean; a and everything below it go stale, and each of them is notified once.
    EXPECT_EQ(dirtyFlags(), (std::vector<bool>{false, true, true, true, true}));
    EXPECT_EQ(counts(), (std::vector<int>{0, 1, 1, 1, 1}));

    // Reading one leaf cleans its path only.
    EXPECT_TRUE(vectorNear(row(d->getWorldMatrix(), 3), {3, 2, 1}));
    // d's world is (1,1,1) + (0,1,0) + (2,0,0) = (3,2,1). Computing it cleans a, b and d, but c
    // stays dirty because nothing read it.
    EXPECT_EQ(dirtyFlags(), (std::vector<bool>{false, false, false, true, false}));
}

TEST_F(WorldDirty, InvalidationStopsAtNodesThatAreAlreadyDirty) {
    root->setTranslation({0, 0, 5});
    // A root change reaches all five nodes.
    EXPECT_EQ(counts(), (std::vector<int>{1, 1, 1, 1, 1}));
    // Nothing was read in between: the second change finds the whole tree stale and tells no one.
    root->setTranslation({0, 0, 6});
    a->setRotation({0.1f, 0, 0});
    // Counts are unchanged: both later changes found every affected node already dirty.
    EXPECT_EQ(counts(), (std::vector<int>{1, 1, 1, 1, 1}));

    // Clean the path to d, leave c stale: a change of a reaches a, b and d but not c.
    d->getWorldMatrix();
    a->setRotation({0.2f, 0, 0});
    // Only a, b and d were clean, so only they count again: {1,2,2,1,2}.
    EXPECT_EQ(counts(), (std::vector<int>{1, 2, 2, 1, 2}));
    // The lazily computed result still sees every change.
    const RefMatrix expected = refMultiply(
        refMultiply(refMultiply(refTransform({1, 1, 1}, {}, {1, 1, 1}), refTransform({0, 1, 0}, {}, {1, 1, 1})),
                    refTransform({1, 0, 0}, {0.2f, 0, 0}, {1, 1, 1})),
        refTransform({0, 0, 6}, {}, {1, 1, 1}));
    // The expected d world is d·b·a·root, with the root at (0,0,6). That root change sent no
    // notification, yet it must still show up.
    EXPECT_TRUE(matrixNear(d->getWorldMatrix(), expected));
    EXPECT_TRUE(matrixNear(c->getWorldMatrix(),
                           refMultiply(refMultiply(refTransform({0, 0, 1}, {}, {1, 1, 1}),
                                                   refTransform({1, 0, 0}, {0.2f, 0, 0}, {1, 1, 1})),
                                       refTransform({0, 0, 6}, {}, {1, 1, 1}))));
}

// The benchmark's tree: 10 000 nodes breadth first, fan-out 10.
TEST(Transform, MovingALeafTouchesOnlyItsOwnPath) {
    // A stack root; the heap nodes added below it are freed by it.
    TransformGroup root("root", false);
    std::vector<TransformGroup*> nodes = {&root};
    // The root's entry points to itself. The loops stop at index 0, so they never follow it.
    std::vector<size_t> parentIndex = {0};
    // Breadth first: node k's parent is (k−1)/10. Node 9999 therefore hangs under 999, which hangs
    // under 99, then 9, then the root, and each node has translation (1, its index among siblings,
    // 0).
    for (size_t parent = 0; nodes.size() < 10000; ++parent)
        for (int i = 0; i < 10 && nodes.size() < 10000; ++i) {
            auto* node = new TransformGroup("n", false);
            node->setTranslation({1, float(i), 0});
            nodes[parent]->addChild(node);
            nodes.push_back(node);
            parentIndex.push_back(parent);
        }
    // Every world computed, so every node starts clean.
    for (TransformGroup* node : nodes) node->getWorldMatrix();

    TransformGroup* leaf = nodes.back();
    leaf->setTranslation({2, 2, 2});
    // Only the moved leaf may be stale: no ancestor or other node goes dirty.
    for (size_t i = 0; i + 1 < nodes.size(); ++i) ASSERT_FALSE(nodes[i]->isWorldDirty()) << "node " << i;
    EXPECT_TRUE(leaf->isWorldDirty());
    // Four levels of (1, i, 0) above it, then its own (2, 2, 2).
    Vector3 expected{2, 2, 2};
    // There are no rotations or scales, so the world translation is a plain sum. The loop adds the
    // rows of nodes 999, 99 and 9 and stops at the root, whose translation is zero.
    for (size_t i = parentIndex.back(); i != 0; i = parentIndex[i]) expected = expected + row(nodes[i]->getLocalMatrix(), 3);
    EXPECT_TRUE(vectorNear(row(leaf->getWorldMatrix(), 3), expected));

    // An inner node: exactly its subtree goes stale.
    TransformGroup* inner = nodes[3];
    inner->setRotation({0, 0, 0.5f});
    for (size_t i = 0; i < nodes.size(); ++i) {
        bool below = false;
        // Walks from node i up to, but not including, the root. Node i counts as below when it or
        // any ancestor is the inner node.
        for (size_t j = i; j != 0 && !below; j = parentIndex[j]) below = nodes[j] == inner;
        ASSERT_EQ(nodes[i]->isWorldDirty(), below) << "node " << i;
    }
}

TEST(Transform, ComponentsReadBackFromAWholeMatrix) {
    TransformGroup node("node");
    node.setRotation({0.3f, 0.2f, 0.1f});
    EXPECT_TRUE(vectorNear(node.getRotation(), {0.3f, 0.2f, 0.1f}));
    // Through the matrix and back.
    node.setLocalMatrix(Matrix4x4(node.getLocalMatrix()), 0);
    EXPECT_TRUE(vectorNear(node.getRotation(), {0.3f, 0.2f, 0.1f}));

    // A 90 degree Y rotation set directly: no Z, the whole roll in X.
    node.setLocalMatrix(toMatrix(refTransform({1, 2, 3}, {0.5f, kHalfPi, 0.2f}, {1, 1, 1})), 0);
    EXPECT_TRUE(vectorNear(node.getRotation(), {0.3f, kHalfPi, 0}));
    EXPECT_TRUE(vectorNear(node.getTranslation(), {1, 2, 3}));

    // Scales within 1e-6 of 1 read back as exactly 1; others as they are, also with a rotation.
    node.setLocalMatrix(toMatrix(refTransform({}, {0.4f, -0.2f, 0.9f}, {1.0000008f, 0.9999992f, 2.5f})), 0);
    const Vector3 scale = node.getScale();
    EXPECT_EQ(scale.x, 1.0f);
    EXPECT_EQ(scale.y, 1.0f);
    EXPECT_NEAR(scale.z, 2.5f, kTolerance);
    EXPECT_TRUE(vectorNear(node.getRotation(), {0.4f, -0.2f, 0.9f}));

    // Changing one component keeps the others taken from the matrix.
    node.setTranslation({7, 8, 9});
    // The rebuilt matrix uses the snapped scale {1,1,2.5} and the rotation decomposed from the
    // whole matrix.
    EXPECT_TRUE(matrixNear(node.getLocalMatrix(), refTransform({7, 8, 9}, {0.4f, -0.2f, 0.9f}, {1, 1, 2.5f})));
}

TEST(Transform, SetDirectionPointsPlusZAlongTheDirection) {
    struct Case {
        Vector3 direction;
        Vector3 up;
    };
    // Each up vector is not parallel to its direction. For (3,−4,12), of length 13, the expected Z
    // row is (3/13, −4/13, 12/13).
    const Case cases[] = {
        {{0, 0, 1}, {0, 1, 0}},
        {{1, 0, 0}, {0, 1, 0}},
        {{0, 0, -5}, {0, 1, 0}},
        {{3, -4, 12}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, 1}},
        {{-1, 2, 0.5f}, {0.3f, 1, -0.2f}},
    };
    for (const Case& c : cases) {
        TransformGroup node("node");
        // A non-unit scale and a rotation set first. setDirection must drop the scale (it reads
        // back as 1) and keep the translation.
        node.setTransform({2, 3, 4}, {0.5f, 0.5f, 0.5f}, {1, -2, 3});
        node.setDirection(c.direction, c.up);
        const Matrix4x4& m = node.getLocalMatrix();
        const Vector3 x = row(m, 0), y = row(m, 1), z = row(m, 2);
        const float dirLength = length(c.direction);
        EXPECT_TRUE(vectorNear(z, c.direction * (1.0f / dirLength)));
        // Orthonormal and right-handed, with Y on the side of the up vector.
        EXPECT_NEAR(dot(x, y), 0.0f, kTolerance);
        EXPECT_NEAR(dot(x, z), 0.0f, kTolerance);
        EXPECT_NEAR(dot(y, z), 0.0f, kTolerance);
        EXPECT_TRUE(vectorNear(cross(x, y), z));
        EXPECT_GT(dot(y, c.up), 0.0f);
        // X is perpendicular to up, so Y lies in the plane of Z and up, on up's side by the check
        // above.
        EXPECT_NEAR(dot(x, c.up), 0.0f, kTolerance);
        EXPECT_TRUE(vectorNear(row(m, 3), {1, -2, 3}));
        EXPECT_TRUE(vectorNear(node.getScale(), {1, 1, 1}));
        EXPECT_TRUE(vectorNear(node.getTranslation(), {1, -2, 3}));
    }
}

// A parent that moves, and a child that should stay where it is in the world.
class HeldChild : public ::testing::Test {
protected:
    // The child is set not to inherit its parent's motion. The grandparent and `other` are owned
    // here; parent and child belong to their parents.
    void SetUp() override {
        grandparent.reset(makeNode({{1, 0, 0}, {0, 0.3f, 0}, {1, 1, 1}}));
        parent = makeNode({{0, 2, 0}, {0.2f, 0, 0}, {1, 1, 1}});
        child = makeNode({{1, 2, 3}, {0.1f, 0.4f, -0.3f}, {1, 1, 1}});
        other.reset(makeNode({{10, 0, 0}, {0, 0, 0.5f}, {1, 1, 1}}));
        grandparent->addChild(parent);
        parent->addChild(child);
        child->setInheritTransform(false);
    }
    std::unique_ptr<TransformGroup> grandparent, other;
    TransformGroup *parent = nullptr, *child = nullptr;
};

TEST_F(HeldChild, KeepsItsWorldPoseWhenAnAncestorMoves) {
    struct Move {
        const char* what;
        void (*apply)(TransformGroup* grandparent, TransformGroup* parent);
    };
    const Move moves[] = {
        {"parent translated", [](TransformGroup*, TransformGroup* p) { p->setTranslation({5, 5, 5}); }},
        {"parent rotated", [](TransformGroup*, TransformGroup* p) { p->setRotation({0.4f, 1.0f, -0.2f}); }},
        {"parent scaled", [](TransformGroup*, TransformGroup* p) { p->setScale({2, 0.5f, 3}); }},
        {"grandparent moved", [](TransformGroup* g, TransformGroup*) {
             g->setTransform({1.5f, 1.5f, 1.5f}, {0.3f, 0, 0.7f}, {-4, 0, 2});
         }},
    };
    for (const Move& move : moves) {
        // Captured before each move; the moves are cumulative.
        const Matrix4x4 before = child->getWorldMatrix();
        const Matrix4x4 parentBefore = parent->getWorldMatrix();
        move.apply(grandparent.get(), parent);
        EXPECT_TRUE(matrixNear(child->getWorldMatrix(), toRef(before), 1e-4)) << move.what;
        // The child's local matrix took up the difference.
        EXPECT_TRUE(matrixNear(child->getWorldMatrix(),
                               refMultiply(toRef(child->getLocalMatrix()), toRef(parent->getWorldMatrix())), 1e-4))
            << move.what;
        // The parent's world must really change, or holding the child would prove nothing.
        EXPECT_FALSE(matrixNear(parent->getWorldMatrix(), toRef(parentBefore), 1e-2)) << move.what;
    }
}

// Both worlds are read first, so the child's next change is the only thing pending when the parent
// moves.
TEST_F(HeldChild, KeepsAPoseSetSinceTheLastReadWhenTheParentMoves) {
    parent->getWorldMatrix();
    child->getWorldMatrix();
    // The child's own change has not been read yet when its parent moves.
    child->setTranslation({-2, 0, 4});
    // The expected pose is the child's new local matrix times the parent's world from before the
    // parent moves.
    const RefMatrix expected = refMultiply(toRef(child->getLocalMatrix()), toRef(parent->getWorldMatrix()));
    parent->setTranslation({0, 9, 0});
    EXPECT_TRUE(matrixNear(child->getWorldMatrix(), expected, 1e-4));
}

TEST_F(HeldChild, MovesWithANewParentAndIsHeldAfterwards) {
    child->getWorldMatrix();
    other->getWorldMatrix();
    const RefMatrix local = toRef(child->getLocalMatrix());
    // addChild returns 0 on a successful link here.
    EXPECT_EQ(other->addChild(child), 0);
    // Linking keeps the local transform: the child moves with its new parent.
    const RefMatrix linked = refMultiply(local, toRef(other->getWorldMatrix()));
    EXPECT_TRUE(matrixNear(child->getWorldMatrix(), linked, 1e-4));
    // From then on the new parent's motion is not passed on.
    other->setTranslation({-20, 3, 0});
    EXPECT_TRUE(matrixNear(child->getWorldMatrix(), linked, 1e-4));

    // The same without reading the child between linking and moving the parent.
    parent->addChild(child);
    const RefMatrix relinked = refMultiply(toRef(child->getLocalMatrix()), toRef(parent->getWorldMatrix()));
    parent->setRotation({0, 0, 1.0f});
    EXPECT_TRUE(matrixNear(child->getWorldMatrix(), relinked, 1e-4));

    // Inheriting again: the child follows.
    child->setInheritTransform(true);
    parent->setTranslation({0, 0, 0});
    EXPECT_TRUE(matrixNear(child->getWorldMatrix(),
                           refMultiply(toRef(child->getLocalMatrix()), toRef(parent->getWorldMatrix())), 1e-4));
    // This confirms the last parent move really took the child away from its held pose.
    EXPECT_FALSE(matrixNear(child->getWorldMatrix(), relinked, 1e-2));
}

TEST(Transform, LinkingMovesTheNodeOutOfItsOldParent) {
    // Stack parents free their remaining children. `moving` is deleted by hand once unlinked,
    // since then no parent holds it.
    TransformGroup oldParent("old"), newParent("new");
    auto* stay = new TransformGroup("stay");
    auto* moving = new TransformGroup("moving");
    moving->setTranslation({5, 0, 0});
    oldParent.addChild(stay);
    oldParent.addChild(moving);
    newParent.setTranslation({0, 100, 0});
    EXPECT_TRUE(vectorNear(row(moving->getWorldMatrix(), 3), {5, 0, 0}));

    // Linking a node that already has a parent removes it from the old parent's list.
    EXPECT_EQ(newParent.addChild(moving), 0);
    EXPECT_EQ(moving->getParent(), &newParent);
    EXPECT_EQ(oldParent.children(), (std::vector<Node*>{stay}));
    EXPECT_EQ(newParent.children(), (std::vector<Node*>{moving}));
    // The new parent's (0,100,0) is added to the unchanged local (5,0,0).
    EXPECT_TRUE(vectorNear(row(moving->getWorldMatrix(), 3), {5, 100, 0}));

    // Unlinking leaves a root whose world is its local matrix.
    moving->unlink();
    EXPECT_EQ(moving->getParent(), nullptr);
    EXPECT_TRUE(newParent.children().empty());
    EXPECT_TRUE(vectorNear(row(moving->getWorldMatrix(), 3), {5, 0, 0}));
    delete moving;
}

TEST(Transform, MovingAChildChangesOnlyTheOrder) {
    struct Case {
        const char* child;
        int index;
        std::vector<std::string> order;
    };
    // Out-of-range indices are clamped: 99 goes to the end and −5 to the front. A node that is not
    // a child leaves the order as it was.
    const Case cases[] = {
        {"d", 1, {"a", "d", "b", "c"}},   // towards the front
        {"a", 2, {"b", "c", "a", "d"}},   // towards the back
        {"b", 99, {"a", "c", "d", "b"}},  // past the end: last
        {"c", -5, {"c", "a", "b", "d"}},  // before the start: first
        {"c", 2, {"a", "b", "c", "d"}},   // where it is
        {"stranger", 0, {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        TransformGroup parent("parent");
        TransformGroup stranger("stranger");
        for (const char* name : {"a", "b", "c", "d"}) {
            auto* child = new TransformGroup(name);
            child->setTranslation({1, 0, 0});
            parent.addChild(child);
        }
        // The stranger is a separate root, never a child of `parent`.
        Node* moving = std::string(c.child) == "stranger" ? &stranger : parent.findChild(c.child);
        parent.moveChild(moving, c.index);
        std::vector<std::string> order;
        for (Node* child : parent.children()) {
            order.push_back(child->name());
            EXPECT_EQ(child->getParent(), &parent);
            // All four children have the same translation under an identity parent, so reordering
            // must leave each world at (1,0,0).
            EXPECT_TRUE(vectorNear(row(static_cast<TransformGroup*>(child)->getWorldMatrix(), 3), {1, 0, 0}));
        }
        EXPECT_EQ(order, c.order) << c.child << " to " << c.index;
        EXPECT_EQ(stranger.getParent(), nullptr);
    }
}

TEST(LevelOfDetail, DistancesFromShortAndLongLists) {
    struct Case {
        std::vector<float> distances;
        std::vector<float> expected;
    };
    // Lists shorter than eight are padded: an empty list or {0} gives 0 then 100s, and {0,10,20}
    // repeats 20. Entries past the eighth are dropped.
    const Case cases[] = {
        {{0}, {0, 100, 100, 100, 100, 100, 100, 100}},
        {{}, {0, 100, 100, 100, 100, 100, 100, 100}},
        {{0, 10, 20}, {0, 10, 20, 20, 20, 20, 20, 20}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    // lodDistances points at eight floats, copied out here for the comparison.
    for (const Case& c : cases) {
        LODTransformGroup lod("lod", c.distances);
        EXPECT_EQ(std::vector<float>(lod.lodDistances(), lod.lodDistances() + 8), c.expected);
    }
}

TEST(LevelOfDetail, SelectsTheChildForTheCameraDistance) {
    struct Case {
        std::vector<float> distances;
        int children;
        float distance;
        int expected;  // -1: no child
    };
    // The chosen child is the last threshold not above the distance, and thresholds are inclusive
    // (100 → child 1, 99.9 → child 0). It is clamped to the last existing child, and there is none
    // when the group has no children.
    const Case cases[] = {
        {{0}, 2, 50, 0},
        {{0}, 2, 99.9f, 0},
        {{0}, 2, 100, 1},
        {{0}, 2, 5000, 1},
        {{0}, 1, 5000, 0},
        {{0}, 0, 10, -1},
        {{0, 10, 20, 30, 40, 50, 60, 70}, 3, 5, 0},
        {{0, 10, 20, 30, 40, 50, 60, 70}, 3, 15, 1},
        {{0, 10, 20, 30, 40, 50, 60, 70}, 3, 25, 2},
        // Past the third threshold there is no fourth child: the last one is shown.
        {{0, 10, 20, 30, 40, 50, 60, 70}, 3, 35, 2},
        {{0, 10, 20, 30, 40, 50, 60, 70}, 3, 1000, 2},
        {{0, 10, 20, 30, 40, 50, 60, 70}, 8, 65, 6},
        {{0, 10, 20, 30, 40, 50, 60, 70}, 8, 75, 7},
    };
    for (const Case& c : cases) {
        TransformGroup root("root");
        root.setTranslation({0, 0, -50});
        // Heap group owned by the stack root; its translation is set after linking.
        auto* lod = new LODTransformGroup("lod", c.distances);
        root.addChild(lod);
        lod->setTranslation({100, 0, 0});
        std::vector<Node*> children;
        for (int i = 0; i < c.children; ++i) {
            children.push_back(new TransformGroup("level"));
            lod->addChild(children.back());
        }
        // The distance is measured from the group's world position.
        Node* selected = lod->selectChild({100, c.distance * 0.6f, -50 + c.distance * 0.8f});
        if (c.expected < 0)
            EXPECT_EQ(selected, nullptr);
        else
            EXPECT_EQ(selected, children[size_t(c.expected)]) << "distance " << c.distance;
    }
}

TEST(Destruction, DeletingASubtreeFreesEveryNode) {
    TransformGroup root("root");
    auto* keep = new TransformGroup("keep");
    auto* doomed = new TransformGroup("doomed");
    root.addChild(keep);
    root.addChild(doomed);
    // Ten ids in all: `doomed` plus three levels of three children, each level hung under the
    // previous level's last child.
    std::vector<int32_t> ids = {doomed->getId()};
    TransformGroup* level = doomed;
    for (int depth = 0; depth < 3; ++depth) {
        TransformGroup* next = nullptr;
        for (int i = 0; i < 3; ++i) {
            auto* child = new TransformGroup("child");
            child->setTranslation({float(i), float(depth), 0});
            level->addChild(child);
            ids.push_back(child->getId());
            next = child;
        }
        level = next;
    }
    // Caches filled, so destruction meets clean nodes.
    level->getWorldMatrix();
    root.getWorldBounds(BOUNDS_GEOMETRY);
    // Every node is registered before the delete.
    for (int32_t id : ids) ASSERT_NE(EntityRegistry::instance().find(id), nullptr);

    delete doomed;
    // Deleting the node also removes it from its parent's child list.
    EXPECT_EQ(root.children(), (std::vector<Node*>{keep}));
    for (int32_t id : ids) EXPECT_EQ(EntityRegistry::instance().find(id), nullptr) << id;
    // The sibling stays registered.
    EXPECT_EQ(EntityRegistry::instance().find(keep->getId()), keep);
}

} // namespace
