#pragma once
// A capsule that walks through the collision world without being simulated: each move sweeps the
// capsule up by the step offset, slides it sideways along whatever it meets and sweeps it back down,
// so it climbs steps, stops at walls, stands on walkable slopes and slides off steep ones. Main
// thread only, and never while the world is stepping (the sweeps read the broadphase).
//
// Up is +Y. The capsule keeps skinWidth (plus about a millimetre, so that sliding along a surface
// never starts in contact) between itself and the world. Walkable slopes are climbed both by the
// step and by sliding along them; a surface steeper than the slope limit is a wall for any upward
// motion and only lets gravity slide the capsule down. A capsule teleported into geometry is not
// pushed out; moves away from the overlap are allowed, moves deeper into it are stopped.

#include "base/Math.h"

#include <cstdint>

class btCollisionObject;
class btCollisionWorld;
class btCapsuleShape;

namespace talven {

struct CharacterControllerDesc {
    Vector3 position;               // capsule centre, world space
    float radius = 0.5f;
    float height = 1.0f;            // distance between the centres of the two hemispheres
    float stepOffset = 0.5f;        // highest step climbed without jumping
    float slopeLimit = 0.707f;      // cosine of the steepest walkable slope (0: no limit)
    float skinWidth = 0.01f;        // contact offset kept between the capsule and the world
    uint32_t collisionMask = 0xFFFFFFFFu;  // the capsule's own group/mask in the world
};

// Bits of the collision flags a move returns (the context and scripts read them as is).
enum CharacterCollision : uint32_t { CHARACTER_SIDES = 0x1, CHARACTER_UP = 0x2, CHARACTER_DOWN = 0x4 };

class CharacterHitReport {
public:
    virtual ~CharacterHitReport() = default;
    // A move touched another object (not necessarily stopped by it). direction is the move's unit
    // direction, length its full length. Called after the move has finished, so the receiver may
    // push bodies; it must not remove objects from the world inside the call.
    virtual void onShapeHit(const btCollisionObject& other, const Vector3& point, const Vector3& normal,
                            const Vector3& direction, float length) = 0;
};

class CharacterController {
public:
    // Adds a kinematic capsule collision object to the world (so rays and dynamic bodies see it).
    // Invalid sizes (non-finite, a radius not above 0, negative height, step or skin) are logged and
    // replaced by the defaults above; a non-finite position becomes the origin. The world and the
    // report (may be null) must outlive the controller.
    CharacterController(btCollisionWorld& world, const CharacterControllerDesc& desc, CharacterHitReport* report);
    ~CharacterController();  // removes and frees its collision object
    CharacterController(const CharacterController&) = delete;
    CharacterController& operator=(const CharacterController&) = delete;

    // Sweep-and-slide move; only objects whose group shares a bit with collisionMask block it.
    // Moves shorter than minDistance do nothing. Returns the CHARACTER_* flags of this move.
    // A non-finite displacement is logged (once per controller) and ignored: returns 0, changes nothing.
    uint32_t move(const Vector3& displacement, uint32_t collisionMask, float minDistance = 1e-6f);
    void setPosition(const Vector3& centre);   // teleport, no collision; non-finite ones are ignored
    Vector3 position() const;                  // capsule centre
    uint32_t collisionFlags() const;           // of the last move
    btCollisionObject& collisionObject();
    const CharacterControllerDesc& desc() const;

private:
    struct MoveState;  // one attempt at a move: where it got, its flags and the objects it touched
    void runPasses(MoveState& state, const Vector3& start, const Vector3& displacement, float stepUp) const;
    void placeObject();

    btCollisionWorld& world_;
    CharacterControllerDesc desc_;
    CharacterHitReport* report_;
    btCapsuleShape* shape_ = nullptr;       // what rays and bodies see: the true capsule
    btCapsuleShape* sweepShape_ = nullptr;  // the capsule grown by the skin width
    btCollisionObject* object_ = nullptr;
    Vector3 position_;
    uint32_t flags_ = 0;
    bool loggedBadMove_ = false;
};

} // namespace talven
