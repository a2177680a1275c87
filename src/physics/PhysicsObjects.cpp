#include "physics/PhysicsObjects.h"

#include "physics/PhysicsContextImpl.h"
#include "scenegraph/Node.h"

namespace talven {

// --- PhysicsRBObject ---

PhysicsRBObject::PhysicsRBObject(RawTransformGroup& owner) : node(&owner) { properties = PO_RIGID_BODY | PO_COLLISION; }

PhysicsRBObject::~PhysicsRBObject() {
    if (context && actor) {
        ScenegraphNode::removeListener(node->localTransformListeners, this);
        context->impl().releaseActor(actor);
    }
}

std::unique_ptr<PhysicsObject> PhysicsRBObject::clone(RawTransformGroup& copyNode) const {
    auto copy = std::make_unique<PhysicsRBObject>(copyNode);
    copy->properties = properties;
    copy->dirty = 0xFFFFFFFFu;
    copy->collisionMask = collisionMask;
    copy->restitution = restitution;
    copy->staticFriction = staticFriction;
    copy->dynamicFriction = dynamicFriction;
    copy->skinWidth = skinWidth;
    copy->density = density;
    copy->centerOfMass = centerOfMass;
    copy->pendingMass = pendingMass;
    return copy;
}

void PhysicsRBObject::actionPerformed(Entity*, int event, int origin, int) {
    if (event != localTransformActionId() || !context || !actor) return;
    // The simulation's own write-back must not come back as a forced pose; a kinematic body is
    // never written back, so whatever moves its node is a real move.
    if (origin == PHYSICS_UPDATE_ORIGIN && !actor->kinematic) return;
    ScenegraphPhysicsContext::Impl& impl = context->impl();
    if (impl.simulating || context->parallel) {
        impl.forcedPoses.push_back(node->getId());
        actor->forcedPosePending = true;
        return;
    }
    impl.setActorPose(*actor, worldFromLocal(*node));
}

// --- PhysicsJointObject ---

PhysicsJointObject::PhysicsJointObject(RawTransformGroup& owner) : node(&owner) { properties = PO_JOINT; }

PhysicsJointObject::~PhysicsJointObject() {
    if (context && jointIndex != 0) context->removeJoint(jointIndex);
}

std::unique_ptr<PhysicsObject> PhysicsJointObject::clone(RawTransformGroup& copyNode) const {
    auto copy = std::make_unique<PhysicsJointObject>(copyNode);
    copy->properties = properties;
    copy->dirty = 0xFFFFFFFFu;
    copy->projDistance = projDistance;
    copy->projAngle = projAngle;
    copy->driveForceLimit = driveForceLimit;
    copy->driveSpring = driveSpring;
    copy->driveDamping = driveDamping;
    for (int i = 0; i < 3; ++i) {
        copy->rotLimited[i] = rotLimited[i];
        copy->rotMin[i] = rotMin[i];
        copy->rotMax[i] = rotMax[i];
        copy->transLimited[i] = transLimited[i];
        copy->transMin[i] = transMin[i];
        copy->transMax[i] = transMax[i];
    }
    copy->jointBreakForce = jointBreakForce;
    copy->jointBreakTorque = jointBreakTorque;
    return copy;
}

void PhysicsJointObject::actionPerformed(Entity*, int event, int, int) {
    // The joint frames follow the node; they are recomputed in the step, when its world is current.
    if (event != localTransformActionId() || !context || !jointIndex) return;
    context->impl().jointChanges.push_back({jointIndex, 3, 0, true, 0, 0, node->getId()});
}

PhysicsRBObject* rigidBodyOf(RawTransformGroup* node) {
    return node ? dynamic_cast<PhysicsRBObject*>(node->physicsObject.get()) : nullptr;
}

PhysicsJointObject* jointOf(RawTransformGroup* node) {
    return node ? dynamic_cast<PhysicsJointObject*>(node->physicsObject.get()) : nullptr;
}

} // namespace talven
