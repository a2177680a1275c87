#pragma once
// The physics objects nodes carry: rigid bodies and joints. Scripts and the scene loader change
// their fields; the context hands the changes to the simulation in its step (dirty bits), so
// nothing here touches the world outside the step.

#include "base/Math.h"
#include "scenegraph/PhysicsObject.h"

#include <cstdint>
#include <memory>

namespace talven {

class RawTransformGroup;
class ScenegraphPhysicsContext;
struct PhysicsActor;

// Dirty bits of a rigid body (the body-type bits reuse the property bits).
enum PhysicsDirty : uint32_t {
    PD_RIGID_BODY = 0x1,
    PD_STATIC = 0x2,
    PD_DYNAMIC = 0x4,
    PD_KINEMATIC = 0x8,
    PD_COLLISION = 0x40,
    PD_TRIGGER = 0x80,
    PD_COLLISION_MASK = 0x10000,
    PD_RESTITUTION = 0x20000,
    PD_STATIC_FRICTION = 0x40000,
    PD_DYNAMIC_FRICTION = 0x80000,
    PD_SKIN_WIDTH = 0x100000,
    PD_MASS = 0x200000,
    PD_CENTER_OF_MASS = 0x400000,
};

class PhysicsRBObject final : public PhysicsObject {
public:
    explicit PhysicsRBObject(RawTransformGroup& node);
    // Hands the actor, if any, to the context for release and stops listening to the node.
    ~PhysicsRBObject() override;

    std::unique_ptr<PhysicsObject> clone(RawTransformGroup& node) const override;
    // The node's local transform changed: moves the actor there (at once or queued), unless the
    // change came from the simulation's own write-back.
    void actionPerformed(Entity* source, int event, int a, int b) override;

    bool isStatic() const { return (properties & PO_STATIC) != 0; }
    bool isDynamic() const { return (properties & PO_DYNAMIC) != 0; }
    bool isKinematic() const { return (properties & PO_KINEMATIC) != 0; }

    ScenegraphPhysicsContext* context = nullptr;  // set once the actor exists
    RawTransformGroup* node;
    PhysicsActor* actor = nullptr;  // owned by the context

    uint32_t collisionMask = 255;
    float restitution = 0.0f;
    float staticFriction = 0.5f;
    float dynamicFriction = 0.5f;
    float skinWidth = 0.01f;
    float density = 1.0f;
    // In the node's space; read back from the actor once it exists (dynamic bodies).
    Vector3 centerOfMass;
    // A mass set before the actor existed: the actor is built with it (0 = none). Without an actor
    // there is no mass to take the density from, so the density is kept until then.
    float pendingMass = 0.0f;
};

class PhysicsJointObject final : public PhysicsObject {
public:
    explicit PhysicsJointObject(RawTransformGroup& node);
    // Releases the joint, if any.
    ~PhysicsJointObject() override;

    std::unique_ptr<PhysicsObject> clone(RawTransformGroup& node) const override;
    // The joint node moved: the joint frames follow.
    void actionPerformed(Entity* source, int event, int a, int b) override;

    ScenegraphPhysicsContext* context = nullptr;
    RawTransformGroup* node;
    int jointIndex = 0;  // 0 until the joint exists

    float projDistance = 0.01f;
    float projAngle = 0.01f;
    float driveForceLimit = 100000.0f;
    float driveSpring = 1.0f;
    float driveDamping = 0.01f;
    bool rotLimited[3] = {false, false, false};
    float rotMin[3] = {0, 0, 0};  // degrees
    float rotMax[3] = {0, 0, 0};
    bool transLimited[3] = {false, false, false};
    float transMin[3] = {0, 0, 0};
    float transMax[3] = {0, 0, 0};
    float jointBreakForce = 100000.0f;
    float jointBreakTorque = 100000.0f;
};

// The rigid body of a node, or null (no node, a plain object or a joint).
PhysicsRBObject* rigidBodyOf(RawTransformGroup* node);
PhysicsJointObject* jointOf(RawTransformGroup* node);

} // namespace talven
