#pragma once
// A wheel on a rigid body: a suspension ray, a spring and damper, a spinning wheel driven by motor
// and brake torque, and tire forces from two slip curves. The wheel has no body of its own; it runs
// as a world action after each internal step and changes only its body's velocities.
//
// The model, per internal step dt (the body's frame is its centre of mass):
//
// Geometry. The pose's origin is the top of the suspension travel and its -Y axis points down. A
// ray from the origin along -Y over travel + radius finds the ground; the body itself and objects
// without a collision response are ignored, and an object counts only when its collision mask
// shares a bit with the wheel's. The wheel centre sits `length` below the origin (0..travel), the
// compression is travel - length. The wheel rolls along the pose's +Z axis turned by steerAngle
// about the pose's Y axis, so a positive steer angle turns the heading from +Z towards +X.
//
// Load. N = spring * (compression - targetValue * travel) + damper * compression rate, never
// below 0, along the ground normal at the contact point. The compression rate is the change of
// the travel over the last step (on the first step of a contact, the contact's velocity relative
// to the ground, which counts a moving rigid body's velocity). The damper never pushes out more
// than the velocity approaching the ground in one step. That is the load of a spring that is soft
// for the mass it carries (spring * dt^2 * the inverse mass at the contact up to 0.25, which holds
// for cars). A stiffer one, say a light cart on car springs, would gain energy with every bounce
// taken that way and throw its body away; its load is solved implicitly instead: the spring and
// damper forces at the end of the step, after the load's own impulse has changed the contact's
// velocity (and so the compression), which is stable for any spring, damper and mass. When the
// ground rises above the top of the travel (length < 0) a bump stop removes the approaching
// velocity and pushes the body out by a fifth of the overlap per step; that impulse counts as
// load too.
//
// Spin. The wheel's spin inertia is wheelMass * radius^2 (its mass at the rim), so 1 / wheelMass
// is what the contact patch feels. Motor torque adds to the spin; brake torque is a clutch on the
// axle that holds the wheel still when it can and otherwise slows it by brakeTorque * dt / inertia,
// never past zero.
//
// Tire. Two directions in the ground plane: rolling f (the wheel's heading projected onto the
// plane) and lateral l = normal x f. Slip velocities are s_f = spin * radius - v_f and s_l = -v_l
// with v the velocity relative to the ground of the body's motion in the ground plane at the
// contact: its linear velocity plus its turn about the normal (roll and pitch rates are the
// suspension working, not the tire sliding). Slips are ratios: longitudinal slip =
// s_f / max(|v_f|, 1 m/s) and lateral slip = atan2(s_l, max(|v_f|, 1 m/s)) (the slip angle in
// radians); the 1 m/s floor keeps them finite at standstill. The force along each direction is
// curve(slip) * min(stiffnessFactor, N / extremumValue): the curve in newtons, but never more
// than the load times the curve's shape (a friction coefficient of 1 at the extremum). Below a
// ground speed of 0.5 m/s the tire also grips statically with up to N, fading out linearly from
// standstill to that speed, so a braked car stands on its wheels instead of creeping.
//
// Stability. The curves are stiff (the defaults reach 20 kN at slip 1) and the spin inertia is
// small, so an explicit force from the slip at the start of the step would overshoot. Each
// direction is solved implicitly instead: the impulse J is the one for which J = dt * F(slip after
// J), where the slip after J accounts for the body's effective mass at the contact and, for the
// rolling direction, the spin response of the wheel including motor and brake. The root is found
// by bisection with a fixed number of halvings, which keeps the result deterministic and the force
// never larger than what removes the slip. The two impulses together are limited to N * dt.
//
// Where this can differ from a vehicle that solves all of its wheels in one place:
// - Each wheel is its own action and applies its impulses at once, so the wheels of one body act
//   one after the other within a step (a single Gauss-Seidel sweep); the order is the order in
//   which the actions were added, fixed and deterministic, and the remaining error is corrected in
//   the next step. A side effect: a wheel's grip reacts to the turn that the wheels before it gave
//   the body in the same step, so equal drive torque on all wheels lets a car veer slightly (about
//   8 mrad over 23 m, 16 mrad over 120 m of acceleration) where a joint solve would run straight.
// - The actions run after the constraint solver, so wheel impulses reach contacts and joints one
//   step later, and a body at rest reads an upward velocity of g * dt right after a step (the
//   suspension's impulse waits for the next step's gravity).
// - The implicit load of a spring too stiff for its body is solved per wheel too, and a strong
//   damper then takes each step's gravity at the first wheel and holds the body against springs
//   compressed further than its weight needs: a 0.125 kg cart on four 1000 N/m springs with
//   dampers of 100 settles 2 cm deep where the springs alone would sink 0.3 mm. It stays level
//   and at rest, and a car's springs never come here.
// - Forces act on the body at the contact point, with no reduction of the roll torque.
// - Nothing pushes back on the ground object, even when it is a dynamic body.
// - Steering is per wheel; no steering geometry links the wheels of one body.
// - The suspension is a single ray: a thin obstacle beside the ray, or an edge under the tire but
//   not under its centre, is not seen.
// - While the body sleeps the wheel does nothing (its spin and contact are kept), unless motor
//   torque is set, which wakes the body.
//
// Threading: called by the world's step on the physics thread only; queries are meant for the
// times when the world does not step. No allocation happens per step.

#include "base/Math.h"

#include <BulletDynamics/Dynamics/btActionInterface.h>
#include <LinearMath/btTransform.h>

#include <cstdint>

class btRigidBody;

namespace talven {

// A tire force curve over slip: rises from (0,0) to the extremum, falls to the asymptote, then stays.
struct TireFunction {
    float extremumSlip = 1.0f, extremumValue = 0.02f;
    float asymptoteSlip = 2.0f, asymptoteValue = 0.01f;
    float stiffnessFactor = 1000000.0f;
    // Odd in slip, scaled by stiffnessFactor. From 0 to the extremum the curve is
    // value * (1.5 t - 0.5 t^3) with t = slip / extremumSlip (steepest at 0, flat at the
    // extremum); from there to the asymptote a smoothstep between the two values; then constant.
    // A NaN slip gives 0.
    float evaluate(float slip) const;
};

struct WheelShapeDesc {
    btTransform pose;              // in the body's frame (its centre of mass); origin = top of travel, -Y = down
    float radius = 1.0f;
    float suspensionTravel = 0.0f;
    float spring = 0.0f, damper = 0.0f, targetValue = 0.0f;
    float wheelMass = 1.0f;        // of the wheel's spin; its inverse is what the simulation uses
    TireFunction longitudinal, lateral;
    uint32_t collisionMask = 255;  // the suspension ray sees objects sharing a bit
};

// One wheel on a body. The context adds it to the world as an action, so it runs every internal
// step: ray cast along -Y from the top of travel over travel + radius, suspension spring and
// damper, tire forces from the two curves at the contact, spin from motor and brake torque.
class WheelShape final : public btActionInterface {
public:
    // Out-of-range description values (radius or wheel mass not above 0, negative travel, spring
    // or damper, a non-finite number) are replaced by safe ones with a logged message.
    WheelShape(btRigidBody& body, const WheelShapeDesc& desc);
    void updateAction(btCollisionWorld* world, btScalar dt) override;
    void debugDraw(btIDebugDraw* drawer) override;
    float motorTorque = 0.0f;
    float brakeTorque = 100000.0f;  // parked until told otherwise
    float steerAngle = 0.0f;        // radians about the pose's Y axis
    float axleSpeed() const;        // radians per second
    bool hasContact() const;
    Vector3 contactPoint() const;   // world, valid with contact
    const btCollisionObject* contactObject() const;
    Vector3 globalPosition() const; // world position of the pose's origin (top of travel)
    Vector3 globalAxisY() const;    // world direction of the pose's Y axis
    const WheelShapeDesc& desc() const;
    btRigidBody& body();

private:
    btRigidBody* body_;
    WheelShapeDesc desc_;
    float spin_ = 0.0f;  // radians per second, positive rolls towards the heading
    bool contact_ = false;
    btVector3 contactPoint_{0, 0, 0};
    btVector3 contactNormal_{0, 1, 0};
    const btCollisionObject* contactObject_ = nullptr;
    float length_ = 0.0f;  // wheel centre below the top of travel, for drawing
};

} // namespace talven
