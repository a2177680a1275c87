#pragma once
// A joint between two rigid bodies (or a body and the world) with six separately configured degrees
// of freedom, on Bullet's btGeneric6DofSpring2Constraint. Beyond the constraint it gives separate
// force and torque break limits, angular drives with a force limit, and projection of large errors.
//
// Axes are those of the joint frame: X is the twist axis, Y and Z the swing axes (swing 1 and 2).
// Every method runs on the thread that owns the world, between steps.

#include <LinearMath/btTransform.h>

#include <memory>

class btDynamicsWorld;
class btRigidBody;
class btTypedConstraint;
class btGeneric6DofSpring2Constraint;
struct btJointFeedback;

namespace talven {

enum class D6Motion { Free, Limited, Locked };

struct D6JointDesc {
    btRigidBody* body0 = nullptr;   // null: fixed to the world
    btRigidBody* body1 = nullptr;   // required
    // Joint frame in each body's own (centre-of-mass) frame; with no body0, frame0 is in world space.
    // X = twist axis, Y = normal.
    btTransform frame0 = btTransform::getIdentity(), frame1 = btTransform::getIdentity();
    D6Motion twist = D6Motion::Free, swing1 = D6Motion::Free, swing2 = D6Motion::Free;
    float twistLow = 0, twistHigh = 0;       // radians
    float swing1Limit = 0, swing2Limit = 0;  // symmetric, radians
    D6Motion linear[3] = {D6Motion::Free, D6Motion::Free, D6Motion::Free};
    float linearLimit = 0;          // symmetric half-range for Limited linear axes
    float restitution = 0.5f;       // of every limit
    bool projection = false;
    float projectionDistance = 0.01f, projectionAngle = 0.01f;
    bool breakable = false;
    float breakForce = 3.4028235e38f, breakTorque = 3.4028235e38f;
    bool drive[3] = {false, false, false};  // angular drives about x, y, z
    bool drivePosition = false;             // drive to the orientation, not only the velocity
    float driveForceLimit = 100000, driveSpring = 1, driveDamping = 0.01f;
};

class D6Joint {
public:
    // Adds the constraint to the world; the two bodies no longer collide with each other. A desc
    // without body1, with body0 == body1 or with a non-finite number is refused with a logged error:
    // the joint is then not valid(), holds nothing and every method does nothing.
    D6Joint(btDynamicsWorld& world, const D6JointDesc& desc);
    ~D6Joint();  // removes the constraint; the bodies must still exist
    D6Joint(const D6Joint&) = delete;
    D6Joint& operator=(const D6Joint&) = delete;

    bool valid() const;

    // Call after each simulation step of dt seconds: true exactly once, on the step the joint's force
    // or torque exceeded its break limit; the joint is then disabled and *impulse (may be null) is the
    // breaking impulse (the exceeding force or torque times dt).
    bool checkBreak(float dt, float* impulse);
    bool broken() const;

    void setDriveOrientation(const btQuaternion& target);  // of frame 1 in frame 0
    void setDriveAngularVelocity(const btVector3& velocity);  // of frame 1 relative to frame 0, frame 0 axes
    // axis 0 twist, 1 and 2 swings: enabled=false frees it; low==high locks it
    void setRotationLimit(int axis, bool enabled, float low, float high);
    void setTranslationLimit(int axis, bool enabled, float low, float high);
    void setFrame(int actor, const btTransform& frame);  // actor 0 or 1, in that body's frame

    btTypedConstraint& constraint();
    // The description the joint was made from; setFrame keeps its frames current.
    const D6JointDesc& desc() const;

private:
    class Action;
    void applyDrive(float dt);  // dt 0: the last step's length
    void project();
    void keepSolvedLever();
    void setAxisLimit(int index, bool enabled, float low, float high);

    btDynamicsWorld* world_ = nullptr;
    D6JointDesc desc_;
    std::unique_ptr<btGeneric6DofSpring2Constraint> constraint_;
    std::unique_ptr<btJointFeedback> feedback_;
    std::unique_ptr<Action> action_;
    btQuaternion driveTarget_ = btQuaternion::getIdentity();
    btVector3 driveVelocity_{0, 0, 0};
    float lastDt_ = 1.0f / 60.0f;  // step length until the world has run one
    btVector3 solvedLever_{0, 0, 0};  // body 1's centre to the anchor, at the last solve
    bool lockedAxis_[6] = {};
    bool valid_ = false;
    bool broken_ = false;
};

} // namespace talven
