#pragma once
// Inside the physics library only: what the context keeps per actor, and what the joint, wheel and
// controller parts of the context need from it.

#include <LinearMath/btTransform.h>

#include <cstdint>

class btCollisionObject;
class btRigidBody;

namespace talven {

// One actor: a rigid body (dynamic or kinematic) or a static collision object, built from a node
// (a shape, a compound or a terrain). Bullet puts a body's frame at its centre of mass on its
// principal axes; the node keeps its own frame, so the actor remembers the offset between them.
struct PhysicsActor {
    btCollisionObject* object = nullptr;  // always set; the body itself when there is one
    btRigidBody* body = nullptr;          // null for static actors
    // bodyWorld = nodeWorld * nodeToBody (identity for static actors).
    btTransform nodeToBody = btTransform::getIdentity();
    int32_t nodeId = 0;  // the node that owns the physics object
    bool kinematic = false;
};

} // namespace talven
