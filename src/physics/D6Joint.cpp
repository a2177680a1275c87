#include "physics/D6Joint.h"

#include "base/Log.h"

#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>
#include <BulletDynamics/Dynamics/btActionInterface.h>
#include <BulletDynamics/Dynamics/btDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>

namespace talven {

namespace {

// Bullet's constraint numbers its degrees of freedom 0-2 for translation along the joint frame's
// X, Y, Z and 3-5 for rotation. With the XYZ rotation order, 3 is the angle about X (our twist), 4
// about Y (swing 1) and 5 about Z (swing 2), so the desc's axes map one to one. The middle angle of
// an XYZ decomposition only spans +-90 degrees: swing 1 limits are clamped just inside that. Its
// angles have the opposite sign of the turn of frame 1 in frame 0, so angular limits are mirrored.
constexpr int kLinear = 0;
constexpr int kAngular = 3;
constexpr float kPi = 3.14159265f;
constexpr float kMiddleAngleMax = kPi * 0.5f - 0.01f;

// Stop ERP on every limit while projection is on: Bullet's default 0.2 lets a loaded chain sag for
// many steps; 0.8 removes most of an error in one step and is still stable with zero CFM.
constexpr float kProjectionStopErp = 0.8f;

bool finite(float v) { return std::isfinite(v); }
bool finite(const btVector3& v) { return finite(v.x()) && finite(v.y()) && finite(v.z()); }
bool finite(const btTransform& t) {
    const btMatrix3x3& b = t.getBasis();
    return finite(t.getOrigin()) && finite(b[0]) && finite(b[1]) && finite(b[2]);
}
bool finite(const btQuaternion& q) { return finite(q.x()) && finite(q.y()) && finite(q.z()) && finite(q.w()); }

bool descFinite(const D6JointDesc& d) {
    const float values[] = {d.twistLow, d.twistHigh, d.swing1Limit, d.swing2Limit, d.linearLimit,
                            d.restitution, d.projectionDistance, d.projectionAngle, d.breakForce,
                            d.breakTorque, d.driveForceLimit, d.driveSpring, d.driveDamping};
    for (float v : values)
        if (!finite(v))
            return false;
    return finite(d.frame0) && finite(d.frame1);
}

bool movable(const btRigidBody* body) { return body && !body->isStaticOrKinematicObject(); }

// Rotation vector (axis times angle, the short way round) of a unit quaternion.
btVector3 rotationVector(btQuaternion q) {
    if (q.w() < 0)
        q = -q;
    const btVector3 v(q.x(), q.y(), q.z());
    const btScalar s = v.length();
    if (s < btScalar(1e-7))
        return v * 2;
    return v * (2 * std::atan2(s, q.w()) / s);
}

} // namespace

// Runs at the end of every internal step of the world, after the bodies moved.
class D6Joint::Action final : public btActionInterface {
public:
    explicit Action(D6Joint& joint) : joint_(joint) {}
    void updateAction(btCollisionWorld*, btScalar dt) override {
        joint_.keepSolvedLever();
        joint_.applyDrive(float(dt));
        joint_.project();
    }
    void debugDraw(btIDebugDraw*) override {}

private:
    D6Joint& joint_;
};

D6Joint::D6Joint(btDynamicsWorld& world, const D6JointDesc& desc) : world_(&world), desc_(desc) {
    const char* refusal = nullptr;
    if (!desc.body1)
        refusal = "it has no second body";
    else if (desc.body0 == desc.body1)
        refusal = "both ends are the same body";
    else if (!descFinite(desc))
        refusal = "a frame, limit or drive value is not a finite number";
    if (refusal) {
        logWrite(std::string("Physics: joint refused, ") + refusal + "\n");
        // A placeholder keeps constraint() answerable; it is never added to the world.
        btRigidBody& fixed = btTypedConstraint::getFixedBody();
        constraint_ = std::make_unique<btGeneric6DofSpring2Constraint>(fixed, fixed, btTransform::getIdentity(),
                                                                        btTransform::getIdentity(), RO_XYZ);
        return;
    }
    valid_ = true;

    btRigidBody& body0 = desc.body0 ? *desc.body0 : btTypedConstraint::getFixedBody();
    constraint_ = std::make_unique<btGeneric6DofSpring2Constraint>(body0, *desc.body1, desc.frame0, desc.frame1, RO_XYZ);

    auto applyMotion = [&](int index, D6Motion motion, float low, float high) {
        setAxisLimit(index, motion != D6Motion::Free, motion == D6Motion::Locked ? 0 : low,
                     motion == D6Motion::Locked ? 0 : high);
    };
    for (int i = 0; i < 3; ++i)
        applyMotion(kLinear + i, desc.linear[i], -desc.linearLimit, desc.linearLimit);
    applyMotion(kAngular + 0, desc.twist, desc.twistLow, desc.twistHigh);
    applyMotion(kAngular + 1, desc.swing1, -desc.swing1Limit, desc.swing1Limit);
    applyMotion(kAngular + 2, desc.swing2, -desc.swing2Limit, desc.swing2Limit);
    for (int i = 0; i < 6; ++i) {
        constraint_->setBounce(i, std::clamp(desc.restitution, 0.0f, 1.0f));
        if (desc.projection)
            constraint_->setParam(BT_CONSTRAINT_STOP_ERP, kProjectionStopErp, i);
    }

    // Drives run on the angular motor rows (applyDrive), all three once any axis is driven.
    const bool anyDrive = desc.drive[0] || desc.drive[1] || desc.drive[2];
    for (int i = 0; i < 3; ++i)
        constraint_->enableMotor(kAngular + i, anyDrive);
    applyDrive(0);

    // Bullet's own breaking threshold is a single impulse over all rows; force and torque limits are
    // checked separately from the feedback instead (checkBreak).
    feedback_ = std::make_unique<btJointFeedback>();
    constraint_->setJointFeedback(feedback_.get());

    world.addConstraint(constraint_.get(), true);
    action_ = std::make_unique<Action>(*this);
    world.addAction(action_.get());
}

D6Joint::~D6Joint() {
    if (!valid_)
        return;
    world_->removeAction(action_.get());
    world_->removeConstraint(constraint_.get());
    // A body the joint held may have gone to sleep hanging in the air: it must feel the loss.
    desc_.body1->activate();
    if (desc_.body0)
        desc_.body0->activate();
}

bool D6Joint::valid() const { return valid_; }
bool D6Joint::broken() const { return broken_; }
btTypedConstraint& D6Joint::constraint() { return *constraint_; }
const D6JointDesc& D6Joint::desc() const { return desc_; }

void D6Joint::setAxisLimit(int index, bool enabled, float low, float high) {
    lockedAxis_[index] = false;
    if (!enabled) {
        constraint_->setLimit(index, 1, -1);  // lower above upper: free
        return;
    }
    if (low > high)
        std::swap(low, high);
    if (index >= kAngular) {
        const float bound = index == kAngular + 1 ? kMiddleAngleMax : kPi;
        low = std::clamp(low, -bound, bound);
        high = std::clamp(high, -bound, bound);
    }
    lockedAxis_[index] = low == high;
    if (index >= kAngular)
        constraint_->setLimit(index, -high, -low);  // Bullet measures frame 0 relative to frame 1
    else
        constraint_->setLimit(index, low, high);
}

void D6Joint::setRotationLimit(int axis, bool enabled, float low, float high) {
    if (!valid_)
        return;
    if (axis < 0 || axis > 2 || !finite(low) || !finite(high)) {
        logWrite("Physics: joint rotation limit refused, axis " + std::to_string(axis) +
                 " or its limits are invalid\n");
        return;
    }
    setAxisLimit(kAngular + axis, enabled, low, high);
    desc_.body1->activate();
}

void D6Joint::setTranslationLimit(int axis, bool enabled, float low, float high) {
    if (!valid_)
        return;
    if (axis < 0 || axis > 2 || !finite(low) || !finite(high)) {
        logWrite("Physics: joint translation limit refused, axis " + std::to_string(axis) +
                 " or its limits are invalid\n");
        return;
    }
    setAxisLimit(kLinear + axis, enabled, low, high);
    desc_.body1->activate();
}

void D6Joint::setFrame(int actor, const btTransform& frame) {
    if (!valid_)
        return;
    if ((actor != 0 && actor != 1) || !finite(frame)) {
        logWrite("Physics: joint frame refused, actor " + std::to_string(actor) + " or its frame is invalid\n");
        return;
    }
    (actor == 0 ? desc_.frame0 : desc_.frame1) = frame;
    constraint_->setFrames(desc_.frame0, desc_.frame1);
    desc_.body1->activate();
}

void D6Joint::setDriveOrientation(const btQuaternion& target) {
    if (!valid_)
        return;
    if (!finite(target) || target.length2() < btScalar(1e-12)) {
        logWrite("Physics: joint drive orientation refused, it is not a rotation\n");
        return;
    }
    driveTarget_ = target.normalized();
    applyDrive(0);
}

void D6Joint::setDriveAngularVelocity(const btVector3& velocity) {
    if (!valid_)
        return;
    if (!finite(velocity)) {
        logWrite("Physics: joint drive velocity refused, it is not a finite vector\n");
        return;
    }
    driveVelocity_ = velocity;
    applyDrive(0);
}

// The drive is a damped spring per enabled axis of frame 0, limited to the force limit:
//   torque = spring * (angle to target) + damping * (target velocity - relative velocity).
// The torque is computed after each internal step from the new state and handed to the constraint's
// motor row of that axis for the next step: maximum force |torque|, target velocity the one that
// torque would reach in one step. Applying it inside the solver matters at a limit: a torque impulse
// added between steps arrives as a speed the limit has not seen yet, and the body rattles short of
// its limit instead of resting on it. The spring part is explicit, which goes unstable once
// spring * dt^2 or damping * dt approach the inertia about the axis; both gains are capped below that,
// so a stiff drive becomes as stiff as the step allows instead of exploding.
void D6Joint::applyDrive(float dt) {
    if (!valid_ || broken_ || !(desc_.drive[0] || desc_.drive[1] || desc_.drive[2]))
        return;
    if (dt > 0)
        lastDt_ = dt;
    dt = lastDt_;
    btRigidBody* body0 = desc_.body0;
    btRigidBody* body1 = desc_.body1;
    const btTransform world0 = (body0 ? body0->getCenterOfMassTransform() : btTransform::getIdentity()) * desc_.frame0;
    const btTransform world1 = body1->getCenterOfMassTransform() * desc_.frame1;
    const btMatrix3x3& axes = world0.getBasis();

    btQuaternion relative;
    (axes.transpose() * world1.getBasis()).getRotation(relative);
    const btVector3 error = desc_.drivePosition ? rotationVector(driveTarget_ * relative.inverse()) : btVector3(0, 0, 0);
    const btVector3 spin = body1->getAngularVelocity() - (body0 ? body0->getAngularVelocity() : btVector3(0, 0, 0));
    const btVector3 localSpin = axes.transpose() * spin;

    btVector3 torque(0, 0, 0);
    const btMatrix3x3 inverseInertia =
        body1->getInvInertiaTensorWorld() + (movable(body0) ? body0->getInvInertiaTensorWorld() : btMatrix3x3(0, 0, 0, 0, 0, 0, 0, 0, 0));
    for (int i = 0; i < 3; ++i) {
        if (!desc_.drive[i])
            continue;
        const btVector3 axis = axes.getColumn(i);
        const btScalar inverse = axis.dot(inverseInertia * axis);
        if (!(inverse > 0))
            continue;
        const btScalar inertia = 1 / inverse;
        const btScalar spring = std::min<btScalar>(desc_.driveSpring, btScalar(0.25) * inertia / (dt * dt));
        const btScalar damping = std::min<btScalar>(desc_.driveDamping, inertia / dt);
        const btScalar value = spring * error[i] + damping * (driveVelocity_[i] - localSpin[i]);
        torque += axis * std::clamp<btScalar>(value, -desc_.driveForceLimit, desc_.driveForceLimit);
    }

    // Bullet's angular rows run along the axes of its angle decomposition, which leave frame 0's axes
    // once the joint is turned. Each row gets the part of the torque along it (the torque written in
    // those axes) and the relative spin, along it, that the whole torque would give in one step.
    constraint_->calculateTransforms();
    const btMatrix3x3 rows(constraint_->getAxis(0).x(), constraint_->getAxis(1).x(), constraint_->getAxis(2).x(),
                           constraint_->getAxis(0).y(), constraint_->getAxis(1).y(), constraint_->getAxis(2).y(),
                           constraint_->getAxis(0).z(), constraint_->getAxis(1).z(), constraint_->getAxis(2).z());
    const bool invertible = std::fabs(rows.determinant()) > btScalar(1e-3);
    const btVector3 rowTorque = invertible ? rows.inverse() * torque : rows.transpose() * torque;
    const btVector3 nextSpin = spin + inverseInertia * torque * dt;
    for (int j = 0; j < 3; ++j) {
        // The motor's velocity has the sign of Bullet's angles, the opposite of ours.
        constraint_->setTargetVelocity(kAngular + j, -constraint_->getAxis(j).dot(nextSpin));
        constraint_->setMaxMotorForce(kAngular + j, std::fabs(rowTorque[j]));
    }
    const bool driving = !torque.isZero();
    if (driving) {
        body1->activate();
        if (movable(body0))
            body0->activate();
    }
}

// Projection: the solver leaves a residual error under heavy load or after a large impulse. Bullet has
// no projection step, so we approximate it in two ways: stiffer limits (stop ERP above) and, after
// every internal step, moving body 1 back onto the joint when every linear axis is locked and the
// anchors drifted more than projectionDistance, or turning it back when every angular axis is locked
// and the frames differ by more than projectionAngle. Velocities are kept; partially locked sets of
// axes rely on the stiffer limits only.
void D6Joint::project() {
    if (!valid_ || broken_ || !desc_.projection || !movable(desc_.body1))
        return;
    btRigidBody* body1 = desc_.body1;
    const btTransform world0 = (desc_.body0 ? desc_.body0->getCenterOfMassTransform() : btTransform::getIdentity()) * desc_.frame0;
    btTransform pose = body1->getCenterOfMassTransform();
    bool moved = false;

    if (lockedAxis_[3] && lockedAxis_[4] && lockedAxis_[5]) {
        btQuaternion relative;
        (world0.getBasis().transpose() * (pose * desc_.frame1).getBasis()).getRotation(relative);
        if (rotationVector(relative).length() > desc_.projectionAngle) {
            // Turn about the anchor, so the linear correction below only removes real drift.
            const btVector3 anchor = pose * desc_.frame1.getOrigin();
            pose.setBasis(world0.getBasis() * desc_.frame1.getBasis().transpose());
            pose.setOrigin(pose.getOrigin() + anchor - pose * desc_.frame1.getOrigin());
            moved = true;
        }
    }
    if (lockedAxis_[0] && lockedAxis_[1] && lockedAxis_[2]) {
        const btVector3 drift = world0.getOrigin() - pose * desc_.frame1.getOrigin();
        if (drift.length() > desc_.projectionDistance) {
            pose.setOrigin(pose.getOrigin() + drift);
            moved = true;
        }
    }
    if (moved)
        body1->setCenterOfMassTransform(pose);
}

// The body has turned since the solve, and a fast swing would otherwise show a torque of |force|
// times the turn of one step. The constraint still holds the joint frame the solver used; the drive
// recomputes it afterwards, so the lever is taken first.
void D6Joint::keepSolvedLever() {
    const btMatrix3x3 basis = constraint_->getCalculatedTransformB().getBasis() * desc_.frame1.getBasis().transpose();
    solvedLever_ = basis * desc_.frame1.getOrigin();
}

bool D6Joint::checkBreak(float dt, float* impulse) {
    if (!valid_ || broken_ || !desc_.breakable)
        return false;
    // Feedback holds the constraint's force and torque on body 1 in the last internal step, the torque
    // about body 1's centre of mass. A joint that transmits only a force (a ball joint under a swinging
    // body) still shows torque there from the lever arm; the torque the joint itself carries is taken
    // about its anchor, with the lever of the solve (keepSolvedLever).
    const btVector3 force = feedback_->m_appliedForceBodyB;
    const btVector3 torque = feedback_->m_appliedTorqueBodyB - solvedLever_.cross(force);
    const float forceMagnitude = force.length();
    const float torqueMagnitude = torque.length();
    const bool forceBreaks = forceMagnitude > desc_.breakForce;
    if (!forceBreaks && !(torqueMagnitude > desc_.breakTorque))
        return false;

    broken_ = true;
    constraint_->setEnabled(false);
    desc_.body1->activate();
    if (desc_.body0)
        desc_.body0->activate();
    if (impulse)
        *impulse = (forceBreaks ? forceMagnitude : torqueMagnitude) * (dt > 0 ? dt : 0.0f);
    return true;
}

} // namespace talven
