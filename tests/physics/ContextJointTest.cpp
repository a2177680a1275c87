// Joints through the context: a joint node between a ceiling and a hanging box holds it within
// its swing limit, JointConstructor joints break once and report it, refusals return 0.
#include "physics/PhysicsTestSupport.h"

#include <cmath>

namespace talven {
namespace {

using test::PhysicsTest;

struct BreakRecorder final : IJointBreakReport {
    std::vector<std::pair<int, float>> breaks;
    bool onJointBreak(int joint, float impulse) override {
        breaks.emplace_back(joint, impulse);
        return true;
    }
};

// The angle between the box's hanging direction (joint to box centre) and straight down.
float swingDegrees(const Vector3& anchor, const Vector3& centre) {
    const Vector3 d = normalize(centre - anchor);
    return std::acos(std::clamp(-d.y, -1.0f, 1.0f)) * 57.29578f;
}

TEST_F(PhysicsTest, JointNodeHoldsAHangingBodyWithinItsSwingLimit) {
    Shape* ceiling = addBox(nullptr, "ceiling", {2, 0.25f, 2}, {0, 10, 0}, PO_STATIC);
    auto* jointNode = new TransformGroup("hinge");
    auto joint = std::make_unique<PhysicsJointObject>(*jointNode);
    for (int axis : {1, 2}) {
        joint->rotLimited[axis] = true;
        joint->rotMin[axis] = -10.0f;
        joint->rotMax[axis] = 10.0f;
    }
    for (bool& locked : joint->transLimited) locked = true;
    jointNode->physicsObject = std::move(joint);
    jointNode->setTranslation({0, -0.25f, 0});
    ceiling->addChild(jointNode);
    Shape* weight = addBox(jointNode, "weight", {0.25f, 0.25f, 0.25f}, {0, -2, 0}, PO_DYNAMIC);
    context->registerSubtree(*root);
    step();
    ASSERT_EQ(jointOf(jointNode)->jointIndex, 1);
    const Vector3 anchor(0, 9.75f, 0);
    // Kicked sideways: free it would swing to 21 degrees; the limit stops it at 10.
    context->addForce(*weight, {0.2f, 0, 0}, {0, 0, 0}, true);  // 1.6 m/s on 0.125 kg
    float widest = 0.0f;
    for (int i = 0; i < 120; ++i) {
        step();
        const Vector3 centre = position(weight);
        widest = std::max(widest, swingDegrees(anchor, centre));
        EXPECT_NEAR(length(centre - anchor), 2.0f, 0.05f) << i;  // the locked translation holds
    }
    // The limit is 10 degrees; hit at 0.8 rad/s the solver's soft limit yields up to 3 degrees.
    EXPECT_GT(widest, 8.0f);
    EXPECT_LT(widest, 13.0f);
    // Removing the joint lets the weight fall.
    context->removeJoint(1);
    step(60);
    EXPECT_LT(position(weight).y, 6.0f);
    EXPECT_EQ(jointOf(jointNode)->jointIndex, 0);
}

TEST_F(PhysicsTest, ConstructorJointBreaksOnceAndReportsIt) {
    BreakRecorder report;
    context->setJointBreakReport(&report);
    Shape* ceiling = addBox(nullptr, "ceiling", {2, 0.25f, 2}, {0, 10, 0}, PO_STATIC);
    Shape* strong = addBox(nullptr, "strong", {0.5f, 0.5f, 0.5f}, {-3, 9.25f, 0}, PO_DYNAMIC);
    Shape* weak = addBox(nullptr, "weak", {0.5f, 0.5f, 0.5f}, {3, 9.25f, 0}, PO_DYNAMIC);
    context->registerSubtree(*root);
    step();
    const auto make = [&](Shape* body, float breakForce) {
        JointConstructorDesc desc;
        desc.actors[0] = ceiling->getId();
        desc.actors[1] = body->getId();
        desc.frameNodes[0] = body->getId();
        desc.frameNodes[1] = body->getId();
        for (int i = 0; i < 3; ++i) {
            desc.rotationSet[i] = true;  // low == high: locked
            desc.translationSet[i] = desc.translationEnabled[i] = true;
        }
        desc.breakable = true;
        desc.breakForce = breakForce;
        desc.breakTorque = breakForce;
        return context->finalizeJoint(desc);
    };
    const int strongJoint = make(strong, 1000.0f);  // holds 1 kg easily
    const int weakJoint = make(weak, 4.0f);         // less than its 9.81 N weight
    EXPECT_EQ(strongJoint, 1);
    EXPECT_EQ(weakJoint, 2);
    step(60);
    ASSERT_EQ(report.breaks.size(), 1u);
    EXPECT_EQ(report.breaks[0].first, weakJoint);
    EXPECT_GT(report.breaks[0].second, 0.0f);
    EXPECT_LT(position(weak).y, 5.0f);                // fell once the joint broke
    EXPECT_NEAR(position(strong).y, 9.25f, 0.01f);    // held
}

TEST_F(PhysicsTest, JointConstructorWithoutBothActorsAndFramesIsRefused) {
    Shape* a = addBox(nullptr, "a", {0.5f, 0.5f, 0.5f}, {0, 0, 0}, PO_DYNAMIC);
    Shape* plain = addBox(nullptr, "plain", {0.5f, 0.5f, 0.5f}, {3, 0, 0}, 0);
    struct Case {
        int32_t actor0, actor1, frame0, frame1;
    };
    for (const Case& c : {Case{a->getId(), 0, a->getId(), a->getId()}, Case{a->getId(), plain->getId(), a->getId(), a->getId()},
                          Case{a->getId(), a->getId(), 0, a->getId()}, Case{a->getId(), a->getId(), a->getId(), 987654}}) {
        JointConstructorDesc desc;
        desc.actors[0] = c.actor0;
        desc.actors[1] = c.actor1;
        desc.frameNodes[0] = c.frame0;
        desc.frameNodes[1] = c.frame1;
        EXPECT_EQ(context->finalizeJoint(desc), 0);
    }
    JointConstructorDesc bad;
    bad.actors[0] = bad.actors[1] = bad.frameNodes[0] = bad.frameNodes[1] = a->getId();
    bad.rotationSet[0] = true;
    bad.rotationHigh[0] = NAN;
    log.take();
    EXPECT_EQ(context->finalizeJoint(bad), 0);
    EXPECT_EQ(log.count("Physics: JointConstructor refused"), 1);
}

} // namespace
} // namespace talven
