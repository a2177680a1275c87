#include "physics/CharacterController.h"

#include "base/Log.h"

#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace talven {

namespace {

// Slides per pass: enough for a corner of two walls plus the floor, small enough to bound a move.
constexpr int kMaxSlides = 4;
// Every stop backs off this much further (measured along the surface normal) than the skin the
// sweep shape already carries. Bullet's convex cast reports contact up to a millimetre before touching;
// starting the next sweep beyond that tolerance keeps a slide along the surface from being reported
// as a hit at distance zero.
constexpr float kContactGap = 0.001f;
// A grazing hit would need a long backoff along the move to gain kContactGap along the normal; the
// backoff is capped at ten times the gap.
constexpr float kMinBackoffCosine = 0.1f;
// With no slope limit, anything facing upward at all is ground.
constexpr float kMinWalkableY = 1e-3f;
// Ground probe below an edge contact: how far beyond the contact, and how far above and below it.
constexpr float kProbeOffset = 0.02f;
constexpr float kProbeReach = 0.05f;
// Normals closer than this (about 6 degrees) belong to one face; the sweep's normal is a little
// less exact than a ray's.
constexpr float kSameFace = 0.995f;
// Moves and remainders shorter than this are done.
constexpr float kMinTravel = 1e-6f;
// Hits kept per move for the report: up pass, two side passes and two down passes of kMaxSlides.
constexpr int kMaxHits = 1 + 4 * kMaxSlides;

btVector3 toBullet(const Vector3& v) { return {v.x, v.y, v.z}; }
Vector3 fromBullet(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
bool isFinite(float v) { return std::isfinite(v); }
bool isFinite(const Vector3& v) { return isFinite(v.x) && isFinite(v.y) && isFinite(v.z); }

// Whether a sweep or probe of this controller may hit an object: never itself, never a trigger, and
// only objects whose group shares a bit with the move's mask.
bool blocks(const btBroadphaseProxy* proxy, const btCollisionObject* self, uint32_t mask) {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (object == self) return false;
    if ((static_cast<uint32_t>(proxy->m_collisionFilterGroup) & mask) == 0) return false;
    return object == nullptr || object->hasContactResponse();
}

struct SweepCallback final : btCollisionWorld::ConvexResultCallback {
    SweepCallback(const btCollisionObject* self, uint32_t mask) : self_(self), mask_(mask) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override { return blocks(proxy, self_, mask_); }

    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
        if (result.m_hitFraction >= m_closestHitFraction) return m_closestHitFraction;
        m_closestHitFraction = result.m_hitFraction;
        object = result.m_hitCollisionObject;
        normal = normalInWorldSpace ? result.m_hitNormalLocal
                                    : object->getWorldTransform().getBasis() * result.m_hitNormalLocal;
        point = result.m_hitPointLocal;  // convex casts report the point in world space
        return result.m_hitFraction;
    }

    const btCollisionObject* object = nullptr;
    btVector3 normal{0, 0, 0};
    btVector3 point{0, 0, 0};

private:
    const btCollisionObject* self_;
    uint32_t mask_;
};

struct ProbeCallback final : btCollisionWorld::ClosestRayResultCallback {
    ProbeCallback(const btVector3& from, const btVector3& to, const btCollisionObject* self, uint32_t mask)
        : ClosestRayResultCallback(from, to), self_(self), mask_(mask) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override { return blocks(proxy, self_, mask_); }

private:
    const btCollisionObject* self_;
    uint32_t mask_;
};

struct Sweep {
    bool hit = false;
    float travel = 0.0f;  // how far along the direction the capsule may go
    Vector3 direction;
    Vector3 normal;       // facing the capsule
    Vector3 point;
    const btCollisionObject* object = nullptr;
};

} // namespace

struct CharacterController::MoveState {
    struct Hit {
        const btCollisionObject* object;
        Vector3 point;
        Vector3 normal;
    };

    btCollisionWorld* world = nullptr;
    const btConvexShape* shape = nullptr;
    const btCollisionObject* self = nullptr;
    uint32_t mask = 0;
    float walkableY = 0.0f;

    Vector3 position;
    uint32_t flags = 0;
    bool touchedSteep = false;  // the down pass met a surface steeper than the slope limit
    bool steppedTooHigh = false;  // the down pass came down on something above the raised foot
    Hit hits[kMaxHits];
    int hitCount = 0;

    void reset(const Vector3& start) {
        position = start;
        flags = 0;
        touchedSteep = false;
        steppedTooHigh = false;
        hitCount = 0;
    }

    bool walkable(const Vector3& normal) const { return normal.y >= walkableY; }

    void record(const Sweep& sweep) {
        if (hitCount < kMaxHits) hits[hitCount++] = {sweep.object, sweep.point, sweep.normal};
    }

    Sweep sweep(const Vector3& from, const Vector3& delta) const {
        Sweep result;
        const float distance = length(delta);
        if (distance < kMinTravel) return result;
        result.direction = delta * (1.0f / distance);
        btTransform start(btMatrix3x3::getIdentity(), toBullet(from));
        btTransform end(btMatrix3x3::getIdentity(), toBullet(from + delta));
        SweepCallback callback(self, mask);
        world->convexSweepTest(shape, start, end, callback);
        if (callback.object == nullptr) {
            result.travel = distance;
            return result;
        }
        result.hit = true;
        result.object = callback.object;
        result.point = fromBullet(callback.point);
        Vector3 normal = normalize(fromBullet(callback.normal));
        if (lengthSquared(normal) < 0.5f) normal = -result.direction;
        if (dot(normal, result.direction) > 0.0f) normal = -normal;
        result.normal = normal;
        const float approach = std::max(-dot(result.direction, normal), kMinBackoffCosine);
        result.travel = std::max(0.0f, callback.m_closestHitFraction * distance - kContactGap / approach);
        return result;
    }

    // The surface just beyond a contact, seen from above: a short ray straight down, a little
    // further from the capsule's axis than the contact. A sweep that meets the edge of a box gets the
    // edge's rounded normal; the probe finds the face beyond it (the top of a step), while on a true
    // slope or face it finds the very surface the sweep hit. False when there is nothing to find or
    // the ray starts inside something (a very steep slope), which tells nothing.
    bool probeSurface(const Sweep& hit, const Vector3& centre, Vector3* surface) const {
        Vector3 away(hit.point.x - centre.x, 0.0f, hit.point.z - centre.z);
        if (lengthSquared(away) < 1e-10f) return false;
        const Vector3 probe = hit.point + normalize(away) * kProbeOffset;
        const btVector3 from = toBullet(probe + Vector3(0.0f, kProbeReach, 0.0f));
        const btVector3 to = toBullet(probe - Vector3(0.0f, kProbeReach, 0.0f));
        ProbeCallback callback(from, to, self, mask);
        world->rayTest(from, to, callback);
        if (!callback.hasHit() || callback.m_closestHitFraction <= 0.0f) return false;
        *surface = normalize(fromBullet(callback.m_hitNormalWorld));
        return true;
    }

    // Whether what the down pass landed on can be stood on. A capsule hanging over the edge of a
    // step stands on the step's top, even though the edge's own normal is too steep.
    bool standsOn(const Sweep& hit, const Vector3& centre) const {
        if (walkable(hit.normal)) return true;
        Vector3 surface;
        return probeSurface(hit, centre, &surface) && walkable(surface);
    }

    // Whether the side pass may slide up along what it hit. Only a walkable face qualifies: the
    // rounded normal of an edge often looks walkable (the edge of a block a little above the step
    // offset meets the lower hemisphere at a shallow angle), and sliding up it would climb blocks
    // the step offset is meant to stop.
    bool climbable(const Sweep& hit, const Vector3& centre) const {
        if (!walkable(hit.normal)) return false;
        Vector3 surface;
        return probeSurface(hit, centre, &surface) && dot(surface, hit.normal) >= kSameFace;
    }
};

CharacterController::CharacterController(btCollisionWorld& world, const CharacterControllerDesc& desc,
                                         CharacterHitReport* report)
    : world_(world), desc_(desc), report_(report) {
    const CharacterControllerDesc defaults;
    auto check = [](float& value, float fallback, bool valid, const char* name) {
        if (valid) return;
        logWrite(std::string("Physics: character controller ") + name + " " + std::to_string(value) +
                 " is invalid, using " + std::to_string(fallback) + "\n");
        value = fallback;
    };
    check(desc_.radius, defaults.radius, isFinite(desc_.radius) && desc_.radius > 0.0f, "radius");
    check(desc_.height, defaults.height, isFinite(desc_.height) && desc_.height >= 0.0f, "height");
    check(desc_.stepOffset, defaults.stepOffset, isFinite(desc_.stepOffset) && desc_.stepOffset >= 0.0f,
          "step offset");
    check(desc_.skinWidth, defaults.skinWidth, isFinite(desc_.skinWidth) && desc_.skinWidth >= 0.0f,
          "skin width");
    check(desc_.slopeLimit, defaults.slopeLimit,
          isFinite(desc_.slopeLimit) && desc_.slopeLimit >= 0.0f && desc_.slopeLimit <= 1.0f, "slope limit");
    if (!isFinite(desc_.position)) {
        logWrite("Physics: character controller position is not finite, using the origin\n");
        desc_.position = Vector3();
    }
    position_ = desc_.position;

    shape_ = new btCapsuleShape(desc_.radius, desc_.height);
    sweepShape_ = new btCapsuleShape(desc_.radius + desc_.skinWidth, desc_.height);
    object_ = new btCollisionObject();
    object_->setCollisionShape(shape_);
    object_->setCollisionFlags(object_->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    // Dynamic bodies resting against the capsule must not fall asleep on it while it walks away.
    object_->setActivationState(DISABLE_DEACTIVATION);
    object_->setWorldTransform(btTransform(btMatrix3x3::getIdentity(), toBullet(position_)));
    const int group = static_cast<int>(desc_.collisionMask);
    world_.addCollisionObject(object_, group, group);
}

CharacterController::~CharacterController() {
    world_.removeCollisionObject(object_);
    delete object_;
    delete sweepShape_;
    delete shape_;
}

void CharacterController::runPasses(MoveState& state, const Vector3& start, const Vector3& displacement,
                                    float stepUp) const {
    state.reset(start);
    Vector3& at = state.position;
    const float rise = std::max(displacement.y, 0.0f);
    const float fall = std::max(-displacement.y, 0.0f);

    // Up: the step offset (so the side pass clears low obstacles) plus any upward part of the move.
    float raised = 0.0f;
    if (stepUp + rise > 0.0f) {
        const Sweep up = state.sweep(at, Vector3(0.0f, stepUp + rise, 0.0f));
        raised = up.travel;
        if (up.hit) {
            state.flags |= CHARACTER_UP;
            state.record(up);
        }
        at.y += raised;
    }

    // Sides: slide the horizontal part along what it meets. A surface too steep to walk on is a
    // wall here: only its horizontal normal is removed, so sliding along it never lifts the capsule.
    const Vector3 horizontal(displacement.x, 0.0f, displacement.z);
    Vector3 remaining = horizontal;
    for (int i = 0; i < kMaxSlides && length(remaining) >= kMinTravel; ++i) {
        const Sweep side = state.sweep(at, remaining);
        at = at + side.direction * side.travel;
        if (!side.hit) break;
        state.flags |= CHARACTER_SIDES;
        state.record(side);
        Vector3 rest = side.direction * (length(remaining) - side.travel);
        Vector3 normal = side.normal;
        if (!state.climbable(side, at)) {
            const Vector3 flat(normal.x, 0.0f, normal.z);
            if (lengthSquared(flat) > 1e-8f) normal = normalize(flat);
        }
        remaining = rest - normal * dot(rest, normal);
        // Turning back against the requested direction (into a corner) is jitter, not a slide.
        if (dot(remaining, horizontal) <= 0.0f) break;
    }

    // Down: take back the part of the rise that was only the step, plus the downward part of the
    // move. Ground within the slope limit stops it; steeper ground deflects it down the slope.
    const float stepTaken = raised - std::min(raised, rise);
    // Coming down from the step, the lower hemisphere can settle on the edge of a block taller than
    // the step offset that the side pass passed beside without touching; nothing may be stood on
    // that lies above where the foot was lifted to.
    const float raisedFoot = start.y - desc_.height * 0.5f - desc_.radius + raised;
    remaining = Vector3(0.0f, -(stepTaken + fall), 0.0f);
    for (int i = 0; i < kMaxSlides && length(remaining) >= kMinTravel; ++i) {
        const Sweep down = state.sweep(at, remaining);
        at = at + down.direction * down.travel;
        if (!down.hit) break;
        state.flags |= CHARACTER_DOWN;
        state.record(down);
        if (stepUp > 0.0f && down.point.y > raisedFoot + kContactGap) state.steppedTooHigh = true;
        if (state.standsOn(down, at)) break;
        state.touchedSteep = true;
        const Vector3 rest = down.direction * (length(remaining) - down.travel);
        remaining = rest - down.normal * dot(rest, down.normal);
        if (remaining.y >= 0.0f) break;
    }
}

uint32_t CharacterController::move(const Vector3& displacement, uint32_t collisionMask, float minDistance) {
    // A displacement whose length overflows is as unusable as a non-finite one.
    const float distance = length(displacement);
    if (!isFinite(displacement) || !isFinite(distance)) {
        if (!loggedBadMove_) {
            logWrite("Physics: character controller move by a non-finite displacement ignored "
                     "(further ones from this controller are ignored silently)\n");
            loggedBadMove_ = true;
        }
        return 0;
    }
    if (!(distance >= minDistance) || distance == 0.0f) {
        flags_ = 0;
        return 0;
    }

    MoveState state;
    state.world = &world_;
    state.shape = sweepShape_;
    state.self = object_;
    state.mask = collisionMask;
    state.walkableY = std::max(desc_.slopeLimit, kMinWalkableY);

    const bool sideways = displacement.x != 0.0f || displacement.z != 0.0f;
    const float stepUp = sideways ? desc_.stepOffset : 0.0f;
    runPasses(state, position_, displacement, stepUp);
    // The step exists to get onto walkable ground no higher than the step offset. When the stepped
    // move came down on a slope too steep to walk (it may have climbed part of it, or hopped over the
    // slope's foot instead of meeting it) or on top of something too tall, the move is done again
    // without stepping, so that the obstacle is a wall.
    if (stepUp > 0.0f && (state.touchedSteep || state.steppedTooHigh))
        runPasses(state, position_, displacement, 0.0f);

    position_ = state.position;
    flags_ = state.flags;
    placeObject();

    if (report_ != nullptr) {
        const Vector3 direction = displacement * (1.0f / distance);
        for (int i = 0; i < state.hitCount; ++i) {
            const MoveState::Hit& hit = state.hits[i];
            report_->onShapeHit(*hit.object, hit.point, hit.normal, direction, distance);
        }
    }
    return flags_;
}

void CharacterController::setPosition(const Vector3& centre) {
    if (!isFinite(centre)) {
        logWrite("Physics: character controller teleport to a non-finite position ignored\n");
        return;
    }
    position_ = centre;
    placeObject();
}

void CharacterController::placeObject() {
    object_->setWorldTransform(btTransform(btMatrix3x3::getIdentity(), toBullet(position_)));
    // Rays and the broadphase must see the capsule where it now is, not where the last step left it.
    world_.updateSingleAabb(object_);
}

Vector3 CharacterController::position() const { return position_; }
uint32_t CharacterController::collisionFlags() const { return flags_; }
btCollisionObject& CharacterController::collisionObject() { return *object_; }
const CharacterControllerDesc& CharacterController::desc() const { return desc_; }

} // namespace talven
