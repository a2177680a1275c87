#include "physics/WheelShape.h"

#include "base/Log.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <LinearMath/btIDebugDraw.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace talven {

namespace {

// Slip ratios divide by the ground speed; below this the slip is measured per metre per second of
// slip velocity instead, so it stays finite and meaningful at standstill.
constexpr float kSlipReferenceSpeed = 1.0f;
// Up to this ground speed the tire grips statically (fading out with speed); the slip curves alone
// would need a small creep velocity to produce any force, and a braked car would crawl.
constexpr float kStaticGripSpeed = 0.5f;
// Grip never exceeds the load times this at the curve's extremum.
constexpr float kPeakFriction = 1.0f;
// Share of the overlap the bump stop removes per step: enough to recover within a few steps
// without adding visible bounce.
constexpr float kBumpStopRecovery = 0.2f;
// Spring stiffness against the mass it carries, as spring * dt^2 / mass at the contact, up to which
// the spring's force is taken at the start of the step. That explicit step is exact enough for a
// car (a 1200 kg car on 30 kN/m springs is near 0.03) but grows without bound from 4 on, and sooner
// when several wheels push the same body within one step (each sees the whole body's mass); 0.25
// keeps a margin for 16 wheels on one body. Stiffer springs are integrated implicitly.
constexpr float kExplicitSpringLimit = 0.25f;
// 2^-32 of the bracket: far below float resolution, and a fixed count keeps runs identical.
constexpr int kBisections = 32;

// The curve without its stiffness: rises to the extremum, eases to the asymptote, then stays.
float curveShape(const TireFunction& f, float slip) {
    if (std::isnan(slip)) return 0.0f;
    const float s = std::fabs(slip);
    const float extremumSlip = std::max(f.extremumSlip, 1e-6f);
    const float asymptoteSlip = std::max(f.asymptoteSlip, extremumSlip);
    float y;
    if (s < extremumSlip) {
        const float t = s / extremumSlip;
        y = f.extremumValue * (1.5f * t - 0.5f * t * t * t);
    } else if (s < asymptoteSlip) {
        const float u = (s - extremumSlip) / (asymptoteSlip - extremumSlip);
        y = f.extremumValue + (f.asymptoteValue - f.extremumValue) * (u * u * (3.0f - 2.0f * u));
    } else {
        y = f.asymptoteValue;
    }
    return slip < 0.0f ? -y : y;
}

// The tire's force law for one direction at one contact: the curve with its stiffness capped by
// the load, plus the low-speed static grip.
struct TireLaw {
    const TireFunction* curve;
    float stiffness;   // effective, newtons per unit of curve value
    float staticGrip;  // newtons, reached by any slip of either sign

    float force(float slip) const {
        const float f = curveShape(*curve, slip) * stiffness;
        if (slip > 0.0f) return std::max(f, staticGrip);
        if (slip < 0.0f) return std::min(f, -staticGrip);
        return 0.0f;
    }
    float maxForce() const {
        const float peak = std::max(std::fabs(curve->extremumValue), std::fabs(curve->asymptoteValue));
        return std::max(peak * stiffness, staticGrip);
    }
};

TireLaw makeLaw(const TireFunction& curve, float load, float staticGrip) {
    float stiffness = std::max(curve.stiffnessFactor, 0.0f);
    if (curve.extremumValue > 0.0f) stiffness = std::min(stiffness, kPeakFriction * load / curve.extremumValue);
    return {&curve, std::isfinite(stiffness) ? stiffness : 0.0f, staticGrip};
}

// The impulse J (along the direction) with J = dt * F(slip after J). slipAfter(J) must decrease
// as J grows. Bisection from the zero side never returns an impulse that reverses the slip.
template <class SlipAfter>
float solveTireImpulse(const TireLaw& law, float dt, SlipAfter slipAfter) {
    const float s0 = slipAfter(0.0f);
    if (!(s0 != 0.0f)) return 0.0f;  // also NaN
    const float dir = s0 > 0.0f ? 1.0f : -1.0f;
    float lo = 0.0f, hi = law.maxForce() * dt;
    if (!(hi > 0.0f) || !std::isfinite(hi)) return 0.0f;
    for (int i = 0; i < kBisections; ++i) {
        const float mid = 0.5f * (lo + hi);
        const float excess = mid - dir * dt * law.force(slipAfter(dir * mid));
        if (excess < 0.0f) lo = mid;
        else hi = mid;
    }
    return dir * lo;
}

bool finite(const btVector3& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

Vector3 toVector3(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

// The suspension ray: the wheel's own body and objects without contact response are not ground.
struct WheelRayCallback final : btCollisionWorld::ClosestRayResultCallback {
    WheelRayCallback(const btVector3& from, const btVector3& to, const btCollisionObject* self, uint32_t mask)
        : ClosestRayResultCallback(from, to), self(self) {
        m_collisionFilterGroup = static_cast<int>(mask);
        m_collisionFilterMask = static_cast<int>(mask);
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        if (!ClosestRayResultCallback::needsCollision(proxy)) return false;
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return object != self && object->hasContactResponse();
    }
    const btCollisionObject* self;
};

// The context validates scene and script input; these catch what slips through.
float checked(float value, float fallback, bool positive, const char* name) {
    if (std::isfinite(value) && (positive ? value > 0.0f : value >= 0.0f)) return value;
    logWrite("Physics: wheel shape " + std::string(name) + " " + std::to_string(value) + " is invalid, using " +
             std::to_string(fallback) + "\n");
    return fallback;
}

} // namespace

float TireFunction::evaluate(float slip) const { return curveShape(*this, slip) * stiffnessFactor; }

WheelShape::WheelShape(btRigidBody& body, const WheelShapeDesc& desc) : body_(&body), desc_(desc) {
    desc_.radius = checked(desc.radius, 1.0f, true, "radius");
    desc_.suspensionTravel = checked(desc.suspensionTravel, 0.0f, false, "suspension travel");
    desc_.spring = checked(desc.spring, 0.0f, false, "spring");
    desc_.damper = checked(desc.damper, 0.0f, false, "damper");
    desc_.wheelMass = checked(desc.wheelMass, 1.0f, true, "mass");
    if (!std::isfinite(desc.targetValue)) desc_.targetValue = checked(desc.targetValue, 0.0f, false, "target value");
    if (!finite(desc_.pose.getOrigin()) || !finite(desc_.pose.getBasis().getRow(0)) ||
        !finite(desc_.pose.getBasis().getRow(1)) || !finite(desc_.pose.getBasis().getRow(2))) {
        logWrite("Physics: wheel shape pose is not finite, using the body's origin\n");
        desc_.pose.setIdentity();
    }
}

void WheelShape::updateAction(btCollisionWorld* world, btScalar dt) {
    if (!world || !(dt > 0.0f) || !std::isfinite(dt)) return;
    // Controls are checked by the caller; a bad one here still must not reach the body.
    const float motor = std::isfinite(motorTorque) ? motorTorque : 0.0f;
    const float brake = std::isnan(brakeTorque) ? 0.0f : std::max(brakeTorque, 0.0f);
    const float steer = std::isfinite(steerAngle) ? steerAngle : 0.0f;

    if (!body_->isActive()) {
        // A sleeping body integrates nothing, so impulses would pile up and fire on waking.
        if (motor == 0.0f) return;
        body_->activate();
    }

    const float r = desc_.radius;
    const float invInertia = 1.0f / (desc_.wheelMass * r * r);
    const float brakeSpin = brake * dt * invInertia;  // the most the brake takes off the spin this step
    const float drivenSpin = spin_ + motor * dt * invInertia;
    // The clutch-like brake: holds the wheel when it can, never turns it past zero.
    auto brakedSpin = [brakeSpin](float w) {
        if (std::fabs(w) <= brakeSpin) return 0.0f;
        return w > 0.0f ? w - brakeSpin : w + brakeSpin;
    };

    const btTransform& com = body_->getCenterOfMassTransform();
    const btMatrix3x3 basis = com.getBasis() * desc_.pose.getBasis();
    const btVector3 origin = com * desc_.pose.getOrigin();
    const btVector3 axisY = basis.getColumn(1);
    const float reach = desc_.suspensionTravel + r;
    const btVector3 rayEnd = origin - axisY * reach;

    WheelRayCallback ray(origin, rayEnd, body_, desc_.collisionMask);
    world->rayTest(origin, rayEnd, ray);
    if (!ray.hasHit() || !finite(ray.m_hitPointWorld) || !finite(ray.m_hitNormalWorld)) {
        contact_ = false;
        contactObject_ = nullptr;
        length_ = desc_.suspensionTravel;
        spin_ = brakedSpin(drivenSpin);
        return;
    }

    const btVector3 point = ray.m_hitPointWorld;
    btVector3 normal = ray.m_hitNormalWorld;
    if (normal.fuzzyZero()) normal = axisY;
    normal.normalize();
    if (normal.dot(axisY) < 0.0f) normal = -normal;
    const float length = ray.m_closestHitFraction * reach - r;
    const bool hadContact = contact_;
    const float previousLength = length_;
    contact_ = true;
    contactPoint_ = point;
    contactNormal_ = normal;
    contactObject_ = ray.m_collisionObject;
    length_ = std::max(length, 0.0f);

    const btVector3 rel = point - com.getOrigin();
    btVector3 groundVelocity(0, 0, 0);
    if (const btRigidBody* ground = btRigidBody::upcast(ray.m_collisionObject))
        groundVelocity = ground->getVelocityInLocalPoint(point - ground->getCenterOfMassPosition());
    auto relativeVelocity = [&] { return body_->getVelocityInLocalPoint(rel) - groundVelocity; };
    auto apply = [&](const btVector3& impulse) {
        if (finite(impulse)) body_->applyImpulse(impulse, rel);
    };

    // Suspension: spring and damper, then the bump stop when the travel is used up.
    const float kNormal = body_->computeImpulseDenominator(point, normal);
    const float approach = relativeVelocity().dot(normal);  // negative while compressing
    const float compression = desc_.suspensionTravel - length_;
    const float springForce = desc_.spring * (compression - desc_.targetValue * desc_.suspensionTravel);
    float load;
    if (desc_.spring * dt * dt * kNormal <= kExplicitSpringLimit) {
        // The damper follows how the travel changed over the last step. The velocity at the
        // contact would do on its own, but it already holds the impulses that the wheels before
        // this one applied in this step, and a rear wheel would damp the pitch from the front
        // springs: the car would sit tilted and, through the tilt, slowly turn. The velocity still
        // caps the push so that a teleported body gets no kick and one step never reverses the
        // approach.
        const float rate = hadContact ? (previousLength - length_) / dt : -approach;
        float damperForce = desc_.damper * rate;
        if (damperForce > 0.0f && kNormal > 0.0f)
            damperForce = std::min(damperForce, std::max(-approach, 0.0f) / (kNormal * dt));
        load = std::max(springForce + damperForce, 0.0f);
    } else {
        // A spring too stiff for the mass it carries: the forces at the end of the step, where the
        // load's own impulse J has changed the approach to u' = u + J * kNormal and so the
        // compression by -u' * dt:
        //   J = dt * (spring * (compression - target - u' * dt) - damper * u')
        // solved for J. Both terms must see the velocity as it is now, including what gravity and
        // the wheels before this one did in this step: with the travel's lagging rate instead,
        // the damper fights the spring a step late and the body rocks over.
        const float damping = desc_.damper + desc_.spring * dt;
        load = std::max((springForce - damping * approach) / (1.0f + dt * kNormal * damping), 0.0f);
    }
    if (!std::isfinite(load)) load = 0.0f;
    apply(normal * (load * dt));
    if (length < 0.0f && kNormal > 0.0f) {
        const float stop = (-relativeVelocity().dot(normal) - kBumpStopRecovery * length / dt) / kNormal;
        if (stop > 0.0f && std::isfinite(stop)) {
            apply(normal * stop);
            load += stop / dt;
        }
    }

    // Tire directions in the ground plane.
    const btMatrix3x3 steered = basis * btMatrix3x3(btQuaternion(btVector3(0, 1, 0), steer));
    btVector3 forward = steered.getColumn(2);
    forward -= normal * normal.dot(forward);
    if (forward.length2() < 1e-8f) {  // wheel lying flat on the ground: it cannot roll
        spin_ = brakedSpin(drivenSpin);
        return;
    }
    forward.normalize();
    const btVector3 lateral = normal.cross(forward);

    // Slip comes from the body's motion in the ground plane: its velocity plus its turn about the
    // normal. Roll and pitch rates move the contact point too, but that is the suspension
    // working, not the tire sliding; counting it would let the other wheels' spring impulses of
    // this step show up as slip and make a parked car crawl.
    const float yawRate = body_->getAngularVelocity().dot(normal);
    const btVector3 v = body_->getLinearVelocity() + normal.cross(rel) * yawRate - groundVelocity;
    const float yawInverseInertia = normal.dot(body_->getInvInertiaTensorWorld() * normal);
    // How much an impulse along a direction at the contact changes that planar velocity.
    auto planarInverseMass = [&](const btVector3& direction) {
        const float arm = normal.dot(rel.cross(direction));
        return body_->getInvMass() + arm * arm * yawInverseInertia;
    };
    const float vForward = v.dot(forward);
    const float vLateral = v.dot(lateral);
    const float groundSpeed = std::sqrt(vForward * vForward + vLateral * vLateral);
    const float staticGrip =
        load * kPeakFriction * std::clamp(1.0f - groundSpeed / kStaticGripSpeed, 0.0f, 1.0f);
    const float slipScale = 1.0f / std::max(std::fabs(vForward), kSlipReferenceSpeed);

    // Rolling direction: the impulse moves the body and, in reaction, the wheel's spin.
    const float kForward = planarInverseMass(forward);
    auto spinAfter = [&](float j) { return brakedSpin(drivenSpin - j * r * invInertia); };
    const TireLaw longLaw = makeLaw(desc_.longitudinal, load, staticGrip);
    float jForward = solveTireImpulse(longLaw, dt, [&](float j) {
        return (spinAfter(j) * r - (vForward + j * kForward)) * slipScale;
    });

    const float kLateral = planarInverseMass(lateral);
    const TireLaw latLaw = makeLaw(desc_.lateral, load, staticGrip);
    float jLateral = solveTireImpulse(latLaw, dt, [&](float j) {
        return std::atan2(-(vLateral + j * kLateral), 1.0f / slipScale);
    });

    // Both directions share one contact patch and so one load.
    const float limit = kPeakFriction * load * dt;
    const float total = std::sqrt(jForward * jForward + jLateral * jLateral);
    if (total > limit) {
        const float scale = total > 0.0f ? limit / total : 0.0f;
        jForward *= scale;
        jLateral *= scale;
    }
    if (!std::isfinite(jForward) || !std::isfinite(jLateral)) jForward = jLateral = 0.0f;
    apply(forward * jForward + lateral * jLateral);
    const float newSpin = spinAfter(jForward);
    spin_ = std::isfinite(newSpin) ? newSpin : 0.0f;
}

void WheelShape::debugDraw(btIDebugDraw* drawer) {
    if (!drawer) return;
    const btTransform& com = body_->getCenterOfMassTransform();
    const btMatrix3x3 basis = com.getBasis() * desc_.pose.getBasis() *
                              btMatrix3x3(btQuaternion(btVector3(0, 1, 0), steerAngle));
    const btVector3 origin = com * desc_.pose.getOrigin();
    const btVector3 centre = origin - basis.getColumn(1) * length_;
    const btVector3 up = basis.getColumn(1) * desc_.radius;
    const btVector3 ahead = basis.getColumn(2) * desc_.radius;
    const btVector3 colour = contact_ ? btVector3(0, 1, 0) : btVector3(1, 0, 0);
    drawer->drawLine(origin, centre, colour);
    constexpr int kSegments = 16;
    btVector3 previous = centre + ahead;
    for (int i = 1; i <= kSegments; ++i) {
        const float a = 6.2831853f * float(i) / float(kSegments);
        const btVector3 next = centre + ahead * std::cos(a) + up * std::sin(a);
        drawer->drawLine(previous, next, colour);
        previous = next;
    }
    if (contact_) drawer->drawLine(contactPoint_, contactPoint_ + contactNormal_ * desc_.radius, colour);
}

float WheelShape::axleSpeed() const { return spin_; }
bool WheelShape::hasContact() const { return contact_; }
Vector3 WheelShape::contactPoint() const { return toVector3(contactPoint_); }
const btCollisionObject* WheelShape::contactObject() const { return contact_ ? contactObject_ : nullptr; }

Vector3 WheelShape::globalPosition() const {
    return toVector3(body_->getCenterOfMassTransform() * desc_.pose.getOrigin());
}

Vector3 WheelShape::globalAxisY() const {
    return toVector3((body_->getCenterOfMassTransform().getBasis() * desc_.pose.getBasis()).getColumn(1));
}

const WheelShapeDesc& WheelShape::desc() const { return desc_; }
btRigidBody& WheelShape::body() { return *body_; }

} // namespace talven
