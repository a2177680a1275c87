// Joints as scenes and scripts make them: from a joint node between its bodies (limits in degrees),
// from a JointConstructor (limits in radians), their drives, limit and frame changes, breaks and
// removal. The six-degree-of-freedom joint itself does the Bullet side.

#include "base/Log.h"
#include "physics/PhysicsContextImpl.h"
#include "physics/PhysicsObjects.h"
#include "scenegraph/Node.h"

#include <algorithm>
#include <cmath>

namespace talven {

namespace {

constexpr float kDegToRad = 0.017453292f;

RawTransformGroup* findJointNode(int32_t id) {
    Entity* entity = id ? EntityRegistry::instance().find(id) : nullptr;
    return entity && (entity->getTypeFlags() & kRawTransformGroupBit) ? static_cast<RawTransformGroup*>(entity)
                                                                      : nullptr;
}

// A built dynamic or kinematic body of a node, or null (a static actor holds like the world).
PhysicsActor* bodyActorOf(RawTransformGroup* node) {
    PhysicsRBObject* object = rigidBodyOf(node);
    return object && object->actor && object->actor->body ? object->actor : nullptr;
}

bool hasActor(RawTransformGroup* node) {
    PhysicsRBObject* object = rigidBodyOf(node);
    return object && object->actor;
}

// Frame from a node's world matrix: its position and its X and Y axes, normalised.
btTransform frameOf(RawTransformGroup& node) { return toBtTransform(node.getWorldMatrix()); }

} // namespace

btTransform ScenegraphPhysicsContext::Impl::frameIn(const PhysicsActor* actor, const btTransform& world) const {
    return actor && actor->body ? actor->body->getWorldTransform().inverse() * world : world;
}

bool ScenegraphPhysicsContext::Impl::addJoint(int index, int32_t jointNode, PhysicsActor* a0, PhysicsActor* a1,
                                              const D6JointDesc& given, const std::string& name) {
    D6JointDesc desc = given;
    if (!a1) {
        // The joint needs its second body: a joint to the world alone turns round.
        std::swap(a0, a1);
        std::swap(desc.frame0, desc.frame1);
    }
    if (!a1) return false;
    desc.body0 = a0 ? a0->body : nullptr;
    desc.body1 = a1->body;
    auto joint = std::make_unique<D6Joint>(*world, desc);
    if (!joint->valid()) {
        logWrite("Physics: joint " + name + " failed\n");
        return false;
    }
    auto record = std::make_unique<JointRecord>();
    record->index = index;
    record->jointNode = jointNode;
    record->actors[0] = a0;
    record->actors[1] = a1;
    record->joint = std::move(joint);
    joints[index] = std::move(record);
    return true;
}

void ScenegraphPhysicsContext::Impl::buildAttributeJoint(RawTransformGroup& node) {
    PhysicsJointObject* object = jointOf(&node);
    if (!object || object->jointIndex != 0) return;
    // Actor 0: a parent shape with a body, else the first sibling group with one; actor 1: the
    // first child group with one.
    RawTransformGroup* first = nullptr;
    RawTransformGroup* second = nullptr;
    Node* parent = node.getParent();
    if (parent && (parent->getTypeFlags() & kShapeBit) && hasActor(static_cast<RawTransformGroup*>(parent))) {
        first = static_cast<RawTransformGroup*>(parent);
    } else if (parent) {
        for (Node* sibling : parent->children())
            if (sibling != &node && (sibling->getTypeFlags() & kTransformGroupBit) &&
                hasActor(static_cast<RawTransformGroup*>(sibling))) {
                first = static_cast<RawTransformGroup*>(sibling);
                break;
            }
    }
    for (Node* child : node.children())
        if ((child->getTypeFlags() & kTransformGroupBit) && hasActor(static_cast<RawTransformGroup*>(child))) {
            second = static_cast<RawTransformGroup*>(child);
            break;
        }
    if (!first && !second) return;
    PhysicsActor* a0 = bodyActorOf(first);
    PhysicsActor* a1 = bodyActorOf(second);
    const btTransform world = frameOf(node);
    D6JointDesc desc;
    desc.frame0 = frameIn(a0, world);
    desc.frame1 = frameIn(a1, world);
    // Rotation limits are given in degrees; equal ends lock the axis. The swings are symmetric.
    const auto rotation = [&](int axis) {
        if (!object->rotLimited[axis]) return D6Motion::Free;
        return object->rotMin[axis] == object->rotMax[axis] ? D6Motion::Locked : D6Motion::Limited;
    };
    desc.twist = rotation(0);
    desc.swing1 = rotation(1);
    desc.swing2 = rotation(2);
    desc.twistLow = object->rotMin[0] * kDegToRad;
    desc.twistHigh = object->rotMax[0] * kDegToRad;
    desc.swing1Limit = (object->rotMax[1] - object->rotMin[1]) * kDegToRad * 0.5f;
    desc.swing2Limit = (object->rotMax[2] - object->rotMin[2]) * kDegToRad * 0.5f;
    // A translation limit on an axis locks it; its values are not used.
    for (int i = 0; i < 3; ++i) desc.linear[i] = object->transLimited[i] ? D6Motion::Locked : D6Motion::Free;
    desc.projection = (object->properties & PO_PROJECTION) != 0;
    desc.projectionDistance = object->projDistance;
    desc.projectionAngle = object->projAngle;
    desc.breakable = (object->properties & PO_BREAKABLE) != 0;
    if (desc.breakable) {
        desc.breakForce = object->jointBreakForce;
        desc.breakTorque = object->jointBreakTorque;
    }
    desc.drive[0] = (object->properties & PO_X_AXIS_DRIVE) != 0;
    desc.drive[1] = (object->properties & PO_Y_AXIS_DRIVE) != 0;
    desc.drive[2] = (object->properties & PO_Z_AXIS_DRIVE) != 0;
    desc.drivePosition = (object->properties & PO_DRIVE_POS) != 0;
    desc.driveForceLimit = object->driveForceLimit;
    desc.driveSpring = object->driveSpring;
    desc.driveDamping = object->driveDamping;
    const int index = ++jointCounter;
    if (!addJoint(index, node.getId(), a0, a1, desc, node.name())) return;
    if (desc.drive[0] || desc.drive[1] || desc.drive[2]) joints[index]->joint->setDriveOrientation(btQuaternion::getIdentity());
    object->context = &self;
    object->jointIndex = index;
    node.localTransformListeners.push_back(object);
}

void ScenegraphPhysicsContext::Impl::buildConstructorJoint(int index, const JointConstructorDesc& c) {
    RawTransformGroup* nodes[2] = {findJointNode(c.actors[0]), findJointNode(c.actors[1])};
    RawTransformGroup* frames[2] = {findJointNode(c.frameNodes[0]), findJointNode(c.frameNodes[1])};
    if (!nodes[0] || !nodes[1] || !frames[0] || !frames[1]) return;  // something went since finalize
    PhysicsActor* a0 = bodyActorOf(nodes[0]);
    PhysicsActor* a1 = bodyActorOf(nodes[1]);
    D6JointDesc desc;
    desc.frame0 = frameIn(a0, frameOf(*frames[0]));
    desc.frame1 = frameIn(a1, frameOf(*frames[1]));
    // Limits here are radians; equal ends lock, swings are symmetric about the middle.
    const auto rotation = [&](int axis) {
        if (!c.rotationSet[axis]) return D6Motion::Free;
        return c.rotationLow[axis] == c.rotationHigh[axis] ? D6Motion::Locked : D6Motion::Limited;
    };
    desc.twist = rotation(0);
    desc.swing1 = rotation(1);
    desc.swing2 = rotation(2);
    desc.twistLow = c.rotationLow[0];
    desc.twistHigh = c.rotationHigh[0];
    desc.swing1Limit = (c.rotationHigh[1] - c.rotationLow[1]) * 0.5f;
    desc.swing2Limit = (c.rotationHigh[2] - c.rotationLow[2]) * 0.5f;
    bool anyLimited = false;
    float smallest = 3.4e38f;
    for (int i = 0; i < 3; ++i) {
        const float range = c.translationHigh[i] - c.translationLow[i];
        if (!c.translationEnabled[i])
            desc.linear[i] = D6Motion::Free;
        else if (std::fabs(range) < 0.001f)
            desc.linear[i] = D6Motion::Locked;
        else {
            desc.linear[i] = D6Motion::Limited;
            anyLimited = true;
        }
        smallest = std::min(smallest, range);
    }
    if (anyLimited) desc.linearLimit = 0.5f * smallest;
    desc.breakable = c.breakable;
    desc.breakForce = c.breakable ? c.breakForce : 3.4028235e38f;
    desc.breakTorque = c.breakable ? c.breakTorque : 3.4028235e38f;
    addJoint(index, 0, a0, a1, desc, nodes[0]->name() + "-" + nodes[1]->name());
}

void ScenegraphPhysicsContext::Impl::applyDrives() {
    for (const DriveRequest& request : drives) {
        PhysicsJointObject* object = jointOf(findJointNode(request.node));
        if (!object || !object->jointIndex) continue;
        auto it = joints.find(object->jointIndex);
        if (it == joints.end()) continue;
        if (object->properties & PO_DRIVE_POS) {
            const Vector3 axis = normalize(request.vector);
            if (lengthSquared(axis) == 0.0f) continue;
            it->second->joint->setDriveOrientation(btQuaternion(toBt(axis), request.angle * kDegToRad));
        } else {
            it->second->joint->setDriveAngularVelocity(toBt(request.vector));
        }
    }
    drives.clear();
}

void ScenegraphPhysicsContext::Impl::applyJointChanges() {
    for (const JointChange& change : jointChanges) {
        auto it = joints.find(change.joint);
        if (it == joints.end()) continue;
        JointRecord& record = *it->second;
        switch (change.kind) {
        case 0: record.joint->setRotationLimit(change.axis, change.enabled, change.low, change.high); break;
        case 1: record.joint->setTranslationLimit(change.axis, change.enabled, change.low, change.high); break;
        case 2:
        case 3: {
            RawTransformGroup* node = findJointNode(change.frameNode);
            if (!node) break;
            const btTransform world = frameOf(*node);
            // The joint may have been turned round when it had only one body.
            for (int side = 0; side < 2; ++side)
                if (change.kind == 3 || change.axis == side)
                    record.joint->setFrame(side, frameIn(record.actors[side], world));
            break;
        }
        default: break;
        }
    }
    jointChanges.clear();
}

void ScenegraphPhysicsContext::Impl::checkJointBreaks() {
    for (auto& entry : joints) {
        JointRecord& record = *entry.second;
        float impulse = 0.0f;
        if (!record.joint->checkBreak(config.timestep, &impulse) || record.reportedBreak) continue;
        record.reportedBreak = true;
        if (!jointBreakReport) continue;
        InCallback inCallback(*this);
        jointBreakReport->onJointBreak(record.index, impulse);
    }
}

void ScenegraphPhysicsContext::Impl::removeJoints() {
    for (int index : jointsToRemove) {
        auto it = joints.find(index);
        if (it == joints.end()) continue;
        if (PhysicsJointObject* object = jointOf(findJointNode(it->second->jointNode))) {
            if (object->jointIndex == index) {
                ScenegraphNode::removeListener(object->node->localTransformListeners, object);
                object->jointIndex = 0;
                object->context = nullptr;
            }
        }
        joints.erase(it);
    }
    jointsToRemove.clear();
    // Joints on bodies about to go go first: a joint must leave the world before its bodies.
    if (releaseQueue.empty()) return;
    for (auto it = joints.begin(); it != joints.end();) {
        const JointRecord& record = *it->second;
        const bool loses = std::any_of(releaseQueue.begin(), releaseQueue.end(), [&](PhysicsActor* actor) {
            return actor == record.actors[0] || actor == record.actors[1];
        });
        if (!loses) {
            ++it;
            continue;
        }
        if (PhysicsJointObject* object = jointOf(findJointNode(record.jointNode))) {
            if (object->jointIndex == record.index) {
                ScenegraphNode::removeListener(object->node->localTransformListeners, object);
                object->jointIndex = 0;
                object->context = nullptr;
            }
        }
        it = joints.erase(it);
    }
}

// --- the context's joint calls ---

void ScenegraphPhysicsContext::setJointDrive(RawTransformGroup& node, float angleDegrees,
                                             const Vector3& axisOrVelocity) {
    if (!jointOf(&node)) return;
    if (!std::isfinite(angleDegrees) || !isFinite(axisOrVelocity)) {
        logWrite("Physics: setJointDrive refused for " + node.name() + ", the values must be finite numbers\n");
        return;
    }
    impl_->drives.push_back({node.getId(), angleDegrees, axisOrVelocity});
}

int ScenegraphPhysicsContext::finalizeJoint(const JointConstructorDesc& desc) {
    for (int i = 0; i < 2; ++i)
        if (!rigidBodyOf(findJointNode(desc.actors[i])) || !findJointNode(desc.frameNodes[i])) return 0;
    bool finite = std::isfinite(desc.breakForce) || desc.breakForce == 3.4028235e38f;
    for (int i = 0; i < 3; ++i)
        finite = finite && std::isfinite(desc.rotationLow[i]) && std::isfinite(desc.rotationHigh[i]) &&
                 std::isfinite(desc.translationLow[i]) && std::isfinite(desc.translationHigh[i]);
    if (!finite) {
        logWrite("Physics: JointConstructor refused, its limits must be finite numbers\n");
        return 0;
    }
    const int index = ++impl_->jointCounter;
    impl_->constructorJoints.emplace_back(index, desc);
    return index;
}

void ScenegraphPhysicsContext::removeJoint(int joint) {
    if (joint > 0) impl_->jointsToRemove.push_back(joint);
}

void ScenegraphPhysicsContext::setJointRotationLimit(int joint, int axis, bool enabled, float low, float high) {
    if (axis < 0 || axis > 2 || !std::isfinite(low) || !std::isfinite(high)) {
        logWrite("Physics: setJointRotationLimit refused, axis 0 to 2 and finite limits\n");
        return;
    }
    impl_->jointChanges.push_back({joint, 0, axis, enabled, low, high, 0});
}

void ScenegraphPhysicsContext::setJointTranslationLimit(int joint, int axis, bool enabled, float low, float high) {
    if (axis < 0 || axis > 2 || !std::isfinite(low) || !std::isfinite(high)) {
        logWrite("Physics: setJointTranslationLimit refused, axis 0 to 2 and finite limits\n");
        return;
    }
    impl_->jointChanges.push_back({joint, 1, axis, enabled, low, high, 0});
}

void ScenegraphPhysicsContext::setJointFrame(int joint, int actor, RawTransformGroup& frameNode) {
    if (actor < 0 || actor > 1) return;
    impl_->jointChanges.push_back({joint, 2, actor, true, 0, 0, frameNode.getId()});
}

} // namespace talven
