#include "physics/D6Joint.h"

#include "support/TestSupport.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace talven;

namespace {

constexpr float kStep = 0.0166f;

// A bare Bullet world with boxes, stepped one fixed internal step per call.
class JointWorld {
public:
    JointWorld()
        : dispatcher_(&configuration_),
          world_(&dispatcher_, &broadphase_, &solver_, &configuration_) {
        world_.setGravity(btVector3(0, -9.81f, 0));
    }
    ~JointWorld() {
        joints.clear();
        for (auto& body : bodies_)
            world_.removeRigidBody(body.get());
    }

    // A box of full size (s, s, s) at a position, its centre of mass at its middle.
    btRigidBody* box(float mass, const btVector3& position, float size = 1,
                     const btQuaternion& orientation = btQuaternion::getIdentity()) {
        shapes_.push_back(std::make_unique<btBoxShape>(btVector3(size, size, size) * 0.5f));
        btVector3 inertia(0, 0, 0);
        if (mass > 0)
            shapes_.back()->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shapes_.back().get(), inertia);
        info.m_startWorldTransform = btTransform(orientation, position);
        bodies_.push_back(std::make_unique<btRigidBody>(info));
        bodies_.back()->setActivationState(DISABLE_DEACTIVATION);
        world_.addRigidBody(bodies_.back().get());
        return bodies_.back().get();
    }

    D6Joint& join(const D6JointDesc& desc) {
        joints.push_back(std::make_unique<D6Joint>(world_, desc));
        return *joints.back();
    }

    void step() { world_.stepSimulation(kStep, 0); }
    btDiscreteDynamicsWorld& world() { return world_; }
    std::vector<std::unique_ptr<D6Joint>> joints;

private:
    btDefaultCollisionConfiguration configuration_;
    btCollisionDispatcher dispatcher_;
    btDbvtBroadphase broadphase_;
    btSequentialImpulseConstraintSolver solver_;
    btDiscreteDynamicsWorld world_;
    std::vector<std::unique_ptr<btBoxShape>> shapes_;
    std::vector<std::unique_ptr<btRigidBody>> bodies_;
};

btTransform at(const btVector3& origin, const btQuaternion& rotation = btQuaternion::getIdentity()) {
    return btTransform(rotation, origin);
}

// Turns the frame's X axis onto world up, so twist is a turn about the vertical.
const btQuaternion kXUp(btVector3(0, 0, 1), 3.14159265f * 0.5f);

void lockAll(D6JointDesc& desc) {
    desc.twist = desc.swing1 = desc.swing2 = D6Motion::Locked;
    for (D6Motion& m : desc.linear)
        m = D6Motion::Locked;
}

// Orientation of joint frame 1 in joint frame 0.
btQuaternion relativeRotation(D6Joint& joint) {
    const D6JointDesc& d = joint.desc();
    const btTransform world0 = (d.body0 ? d.body0->getCenterOfMassTransform() : btTransform::getIdentity()) * d.frame0;
    const btTransform world1 = d.body1->getCenterOfMassTransform() * d.frame1;
    return world0.getRotation().inverse() * world1.getRotation();
}

// Angle of a rotation about one axis of frame 0, for rotations that stay about that axis.
float angleAbout(const btQuaternion& q, int axis) {
    const btQuaternion r = q.w() < 0 ? -q : q;
    return 2 * std::atan2(float(r[axis]), float(r.w()));
}

} // namespace

// A pendulum started level: the locked linear axes must keep the body's anchor on the world anchor
// through the whole swing. Bullet's solver alone lets a fast heavy swing stretch the joint by a few
// per cent (its error correction runs over several steps); projection must hold it to about its
// projection distance.
TEST(D6Joint, LockedLinearAxesKeepAHangingBodyAtItsAnchorDistance) {
    struct Case {
        const char* name;
        bool projection;
        float tolerance;
    };
    const Case cases[] = {{"no projection", false, 0.1f}, {"projection", true, 0.011f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JointWorld w;
        btRigidBody* bob = w.box(5, btVector3(2, 10, 0), 0.5f);
        D6JointDesc desc;
        desc.body1 = bob;
        desc.frame0 = at(btVector3(0, 10, 0));
        desc.frame1 = at(btVector3(-2, 0, 0));
        for (D6Motion& m : desc.linear)
            m = D6Motion::Locked;
        desc.projection = c.projection;
        ASSERT_TRUE(w.join(desc).valid());
        float lowest = 10, worst = 0;
        for (int i = 0; i < 180; ++i) {
            w.step();
            const btVector3 p = bob->getCenterOfMassPosition();
            worst = std::max(worst, std::fabs(p.distance(btVector3(0, 10, 0)) - 2));
            lowest = std::min(lowest, p.y());
        }
        EXPECT_LT(worst, c.tolerance);
        EXPECT_LT(lowest, 8.1f);  // it did swing down through the bottom
    }
}

// Every rotation axis, limited in turn while the others are locked, is driven hard one way and then
// the other: the angle must reach each limit and not pass it by more than 0.05 rad.
TEST(D6Joint, RotationLimitsHoldADrivenBody) {
    struct Case {
        const char* name;
        int axis;
        float low, high;
    };
    const Case cases[] = {
        {"twist", 0, -0.5f, 0.7f},
        {"swing 1", 1, -0.4f, 0.4f},
        {"swing 2", 2, -0.3f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JointWorld w;
        btRigidBody* body = w.box(1, btVector3(0, 4, 0));
        D6JointDesc desc;
        desc.body1 = body;
        desc.frame0 = at(btVector3(0, 5, 0), kXUp);
        desc.frame1 = at(btVector3(0, 1, 0), kXUp);
        lockAll(desc);
        D6Motion* motion[] = {&desc.twist, &desc.swing1, &desc.swing2};
        *motion[c.axis] = D6Motion::Limited;
        desc.twistLow = c.low;
        desc.twistHigh = c.high;
        desc.swing1Limit = desc.swing2Limit = c.high;
        desc.drive[c.axis] = true;
        desc.driveDamping = 100;
        desc.driveForceLimit = 60;
        D6Joint& joint = w.join(desc);
        float most = 0, least = 0;
        for (float velocity : {4.0f, -4.0f}) {
            btVector3 spin(0, 0, 0);
            spin[c.axis] = velocity;
            joint.setDriveAngularVelocity(spin);
            for (int i = 0; i < 120; ++i) {
                w.step();
                const float angle = angleAbout(relativeRotation(joint), c.axis);
                most = std::max(most, angle);
                least = std::min(least, angle);
            }
        }
        EXPECT_LT(most, c.high + 0.05f);
        EXPECT_GT(most, c.high - 0.05f);
        EXPECT_GT(least, c.low - 0.05f);
        EXPECT_LT(least, c.low + 0.05f);
    }
}

// Limits changed after creation: freeing, limiting and locking the twist of a body spun about the
// vertical through its centre.
TEST(D6Joint, RotationLimitChangedAfterCreationTakesEffect) {
    struct Case {
        const char* name;
        D6Motion created;
        bool enabled;
        float low, high;
        float expectedMostBelow, expectedMostAbove;
    };
    const Case cases[] = {
        {"free stays free", D6Motion::Free, false, 0, 0, 100, 1.5f},
        {"free becomes limited", D6Motion::Free, true, -0.3f, 0.3f, 0.35f, 0.25f},
        {"free becomes locked", D6Motion::Free, true, 0, 0, 0.05f, -1},
        {"locked becomes free", D6Motion::Locked, false, 0, 0, 100, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JointWorld w;
        btRigidBody* body = w.box(1, btVector3(0, 5, 0));
        D6JointDesc desc;
        desc.body1 = body;
        desc.frame0 = at(btVector3(0, 5, 0), kXUp);
        desc.frame1 = at(btVector3(0, 0, 0), kXUp);
        lockAll(desc);
        desc.twist = c.created;
        desc.drive[0] = true;
        desc.driveDamping = 100;
        D6Joint& joint = w.join(desc);
        joint.setDriveAngularVelocity(btVector3(2, 0, 0));
        w.step();
        joint.setRotationLimit(0, c.enabled, c.low, c.high);
        float most = 0;
        for (int i = 0; i < 60; ++i) {
            w.step();
            // Unwrapped: a free spin passes pi within the second.
            most = std::max(most, std::fabs(angleAbout(relativeRotation(joint), 0)));
        }
        EXPECT_LT(most, c.expectedMostBelow);
        EXPECT_GT(most, c.expectedMostAbove);
    }
}

// A cantilever: body 0 hangs from the world on a ball joint, body 1 is welded to its side and
// pulls the pair into a swing. The weld must keep body 1's pose in body 0 fixed.
TEST(D6Joint, LockedJointKeepsTwoBodiesRigidlyTogether) {
    JointWorld w;
    btRigidBody* upper = w.box(2, btVector3(0, 9, 0));
    btRigidBody* side = w.box(3, btVector3(1.5f, 9, 0));
    D6JointDesc ball;
    ball.body1 = upper;
    ball.frame0 = at(btVector3(0, 10, 0));
    ball.frame1 = at(btVector3(0, 1, 0));
    for (D6Motion& m : ball.linear)
        m = D6Motion::Locked;
    w.join(ball);
    D6JointDesc weld;
    weld.body0 = upper;
    weld.body1 = side;
    weld.frame0 = at(btVector3(0.75f, 0, 0), btQuaternion(btVector3(0, 1, 1).normalized(), 0.4f));
    weld.frame1 = at(btVector3(-0.75f, 0, 0), btQuaternion(btVector3(0, 1, 1).normalized(), 0.4f));
    lockAll(weld);
    D6Joint& joint = w.join(weld);
    const btTransform start = upper->getCenterOfMassTransform().inverse() * side->getCenterOfMassTransform();
    float worstOffset = 0, worstAngle = 0, lowest = 10;
    for (int i = 0; i < 180; ++i) {
        w.step();
        const btTransform now = upper->getCenterOfMassTransform().inverse() * side->getCenterOfMassTransform();
        worstOffset = std::max(worstOffset, now.getOrigin().distance(start.getOrigin()));
        worstAngle = std::max(worstAngle, float((now.getRotation() * start.getRotation().inverse()).getAngleShortestPath()));
        lowest = std::min(lowest, side->getCenterOfMassPosition().y());
    }
    EXPECT_LT(worstOffset, 0.02f);
    EXPECT_LT(worstAngle, 0.02f);
    EXPECT_LT(lowest, 8.5f);  // the pair swung from level 9: the weld was loaded
    EXPECT_FALSE(joint.broken());
}

// Break limits against a known load. Force and torque are separate: a cantilever (welded at its end)
// carries both its weight and a moment; a swinging ball joint carries a force and, about its anchor,
// no torque at all, although the force has a lever about the body's centre of mass.
TEST(D6Joint, BreaksOnceWhenForceOrTorqueExceedsItsLimit) {
    struct Case {
        const char* name;
        bool weld;                 // else a ball joint started level
        float breakForce, breakTorque;
        bool breaks;
    };
    const float high = 1e6f;
    // Weld: weight 98 N at a 1 m lever (98 N m), plus what holding it against sag takes.
    const Case cases[] = {
        {"weld, low force limit", true, 20, high, true},
        {"weld, low torque limit", true, high, 20, true},
        {"weld, both limits high", true, high, high, false},
        {"weld, limits just above the load", true, 300, 300, false},
        {"ball joint, low torque limit", false, high, 5, false},
        {"ball joint, low force limit", false, 20, high, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JointWorld w;
        btRigidBody* body = w.box(10, btVector3(1, 10, 0));
        D6JointDesc desc;
        desc.body1 = body;
        desc.frame0 = at(btVector3(0, 10, 0));
        desc.frame1 = at(btVector3(-1, 0, 0));
        if (c.weld) {
            lockAll(desc);
        } else {
            for (D6Motion& m : desc.linear)
                m = D6Motion::Locked;
        }
        desc.breakable = true;
        desc.breakForce = c.breakForce;
        desc.breakTorque = c.breakTorque;
        D6Joint& joint = w.join(desc);
        int breaks = 0, brokeAt = -1;
        float impulse = -1;
        btVector3 atBreak(0, 0, 0), velocityAtBreak(0, 0, 0);
        for (int i = 0; i < 90; ++i) {
            w.step();
            float stepImpulse = -1;
            if (joint.checkBreak(kStep, &stepImpulse)) {
                ++breaks;
                brokeAt = i;
                impulse = stepImpulse;
                atBreak = body->getCenterOfMassPosition();
                velocityAtBreak = body->getLinearVelocity();
            }
        }
        if (!c.breaks) {
            EXPECT_EQ(breaks, 0);
            EXPECT_FALSE(joint.broken());
            EXPECT_NEAR(body->getCenterOfMassPosition().distance(btVector3(0, 10, 0)), 1.0f, 0.02f);
            continue;
        }
        ASSERT_EQ(breaks, 1);
        EXPECT_TRUE(joint.broken());
        EXPECT_GT(impulse, std::min(c.breakForce, c.breakTorque) * kStep);
        if (c.weld) {
            EXPECT_LT(brokeAt, 3);  // loaded from the first step
        }
        // From then on it flies free from the pose and velocity it broke with. Bullet integrates
        // velocity first, so after n steps gravity has moved it g dt^2 n (n + 1) / 2.
        const int n = 89 - brokeAt;
        const btVector3 expected = atBreak + velocityAtBreak * (n * kStep) +
                                   btVector3(0, -0.5f * 9.81f * kStep * kStep * n * (n + 1), 0);
        EXPECT_LT(body->getCenterOfMassPosition().distance(expected), 0.01f);
    }
}

// The position drive turns body 1 to the target orientation and holds it there; the velocity drive
// reaches its speed, and a low force limit caps the angular acceleration at limit / inertia.
TEST(D6Joint, DriveTurnsBodyToTargetOrientation) {
    JointWorld w;
    w.world().setGravity(btVector3(0, 0, 0));
    btRigidBody* body = w.box(1, btVector3(0, 5, 0));
    D6JointDesc desc;
    desc.body1 = body;
    desc.frame0 = at(btVector3(0, 5, 0));
    desc.frame1 = at(btVector3(0, 0, 0));
    for (D6Motion& m : desc.linear)
        m = D6Motion::Locked;
    desc.drive[0] = desc.drive[1] = desc.drive[2] = true;
    desc.drivePosition = true;
    desc.driveSpring = 20;
    desc.driveDamping = 3;
    D6Joint& joint = w.join(desc);
    const btQuaternion target(btVector3(1, 2, 0.5f).normalized(), 1.2f);
    joint.setDriveOrientation(target);
    const float startError = relativeRotation(joint).angleShortestPath(target);
    for (int i = 0; i < 60; ++i)
        w.step();
    const float midError = relativeRotation(joint).angleShortestPath(target);
    for (int i = 0; i < 240; ++i)
        w.step();
    EXPECT_NEAR(startError, 1.2f, 1e-4f);
    EXPECT_LT(midError, startError * 0.7f);
    EXPECT_LT(relativeRotation(joint).angleShortestPath(target), 0.02f);
}

TEST(D6Joint, VelocityDriveReachesSpeedWithinItsForceLimit) {
    struct Case {
        const char* name;
        float forceLimit;
        float expectedSpin;  // after 0.5 s
    };
    // Unit cube: inertia 1/6 about its centre; 0.1 N m gives 0.6 rad/s^2, 0.3 rad/s after 0.5 s.
    const Case cases[] = {{"unlimited", 1e5f, 2.0f}, {"limited", 0.1f, 0.3f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JointWorld w;
        btRigidBody* body = w.box(1, btVector3(0, 5, 0));
        D6JointDesc desc;
        desc.body1 = body;
        desc.frame0 = at(btVector3(0, 5, 0), kXUp);
        desc.frame1 = at(btVector3(0, 0, 0), kXUp);
        for (D6Motion& m : desc.linear)
            m = D6Motion::Locked;
        desc.drive[0] = true;
        desc.driveDamping = 100;
        desc.driveForceLimit = c.forceLimit;
        D6Joint& joint = w.join(desc);
        joint.setDriveAngularVelocity(btVector3(2, 0, 0));
        for (int i = 0; i < 30; ++i)
            w.step();
        EXPECT_NEAR(body->getAngularVelocity().y(), c.expectedSpin, 0.1f * c.expectedSpin);
        EXPECT_NEAR(body->getAngularVelocity().x(), 0.0f, 1e-3f);
    }
}

TEST(D6Joint, IdenticalRunsGiveIdenticalPoses) {
    auto run = [](std::vector<btTransform>* poses) {
        JointWorld w;
        btRigidBody* a = w.box(2, btVector3(1, 9, 0));
        btRigidBody* b = w.box(1, btVector3(2.5f, 9, 0.3f));
        D6JointDesc first;
        first.body1 = a;
        first.frame0 = at(btVector3(0, 10, 0));
        first.frame1 = at(btVector3(-1, 1, 0));
        for (D6Motion& m : first.linear)
            m = D6Motion::Locked;
        first.twist = D6Motion::Limited;
        first.twistLow = -0.3f;
        first.twistHigh = 0.4f;
        w.join(first);
        D6JointDesc second;
        second.body0 = a;
        second.body1 = b;
        second.frame0 = at(btVector3(0.75f, 0, 0));
        second.frame1 = at(btVector3(-0.75f, 0, -0.3f));
        lockAll(second);
        second.swing2 = D6Motion::Free;
        second.drive[2] = true;
        second.drivePosition = true;
        second.driveSpring = 10;
        w.join(second).setDriveOrientation(btQuaternion(btVector3(0, 0, 1), 0.8f));
        for (int i = 0; i < 200; ++i)
            w.step();
        poses->push_back(a->getCenterOfMassTransform());
        poses->push_back(b->getCenterOfMassTransform());
    };
    std::vector<btTransform> one, two;
    run(&one);
    run(&two);
    ASSERT_EQ(one.size(), two.size());
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].getOrigin(), two[i].getOrigin());
        EXPECT_EQ(one[i].getBasis(), two[i].getBasis());
    }
}

// Refused descriptions and calls: logged, nothing added to the world, no crash.
TEST(D6Joint, InvalidInputIsRefusedWithALogLine) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    JointWorld w;
    btRigidBody* body = w.box(1, btVector3(0, 5, 0));
    struct Case {
        const char* name;
        D6JointDesc desc;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"no body 1", D6JointDesc{}, "Physics: joint refused, it has no second body\n"});
    D6JointDesc same;
    same.body0 = same.body1 = body;
    cases.push_back({"same body twice", same, "Physics: joint refused, both ends are the same body\n"});
    D6JointDesc badFrame;
    badFrame.body1 = body;
    badFrame.frame1 = at(btVector3(0, nan, 0));
    cases.push_back({"NaN frame", badFrame, "Physics: joint refused, a frame, limit or drive value is not a finite number\n"});
    D6JointDesc badLimit;
    badLimit.body1 = body;
    badLimit.twistHigh = std::numeric_limits<float>::infinity();
    cases.push_back({"infinite limit", badLimit, "Physics: joint refused, a frame, limit or drive value is not a finite number\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        D6Joint joint(w.world(), c.desc);
        EXPECT_FALSE(joint.valid());
        EXPECT_EQ(log.text(), c.message);
        EXPECT_EQ(w.world().getNumConstraints(), 0);
        joint.setRotationLimit(0, true, 0, 1);
        joint.setDriveOrientation(btQuaternion::getIdentity());
        EXPECT_FALSE(joint.checkBreak(kStep, nullptr));
        w.step();
    }

    D6JointDesc good;
    good.body1 = body;
    good.frame0 = at(btVector3(0, 5, 0));
    D6Joint& joint = w.join(good);
    ASSERT_TRUE(joint.valid());
    EXPECT_EQ(w.world().getNumConstraints(), 1);
    test::LogCapture log;
    joint.setRotationLimit(3, true, 0, 1);
    joint.setTranslationLimit(0, true, nan, 1);
    joint.setFrame(2, btTransform::getIdentity());
    joint.setDriveOrientation(btQuaternion(0, 0, 0, 0));
    joint.setDriveAngularVelocity(btVector3(nan, 0, 0));
    EXPECT_EQ(log.count("Physics: joint "), 5) << log.text();
    EXPECT_FALSE(joint.checkBreak(kStep, nullptr));  // not breakable
    w.joints.clear();
    EXPECT_EQ(w.world().getNumConstraints(), 0);
}

// A body held still by a joint falls asleep; removing the joint must wake it, or it would hang in
// the air until something touched it.
TEST(D6Joint, RemovingAJointWakesTheBodyItHeld) {
    JointWorld w;
    btRigidBody* bob = w.box(1, btVector3(0, 8, 0), 0.5f);
    bob->forceActivationState(ACTIVE_TAG);  // the fixture keeps bodies awake; this one may sleep
    D6JointDesc desc;
    desc.body1 = bob;
    desc.frame0 = at(btVector3(0, 10, 0));
    desc.frame1 = at(btVector3(0, 2, 0));
    lockAll(desc);
    w.join(desc);
    for (int i = 0; i < 300 && bob->isActive(); ++i) w.step();
    ASSERT_FALSE(bob->isActive()) << "the held body never went to sleep";
    w.joints.clear();
    for (int i = 0; i < 30; ++i) w.step();
    EXPECT_LT(bob->getCenterOfMassPosition().y(), 7.5f);
}
