// Wheel shapes as scripts see them: queued on a body, built after the actors, controlled with
// motor, brake and steer, queried for axle speed, contact and wheel centre, and taken away before
// their body goes.

#include "base/Log.h"
#include "physics/PhysicsContextImpl.h"
#include "physics/PhysicsObjects.h"
#include "scenegraph/Node.h"

#include <algorithm>
#include <cmath>

namespace talven {

void ScenegraphPhysicsContext::Impl::createWheels() {
    for (int index : wheelsToCreate) {
        auto it = wheels.find(index);
        if (it == wheels.end()) continue;
        WheelRecord& record = *it->second;
        Entity* entity = EntityRegistry::instance().find(record.nodeId);
        auto* node = entity && (entity->getTypeFlags() & kRawTransformGroupBit) ? static_cast<RawTransformGroup*>(entity)
                                                                                : nullptr;
        PhysicsRBObject* object = rigidBodyOf(node);
        if (!object || !object->actor || !object->actor->body) continue;
        WheelShapeDesc desc;
        // The wheel sits at a point of the node; the body's frame is its centre of mass.
        desc.pose = object->actor->nodeToBody.inverse() * btTransform(btMatrix3x3::getIdentity(), toBt(record.position));
        desc.radius = record.radius;
        desc.suspensionTravel = record.travel;
        desc.spring = record.spring;
        desc.damper = record.damper;
        desc.wheelMass = record.wheelMass;
        record.actor = object->actor;
        record.wheel = std::make_unique<WheelShape>(*object->actor->body, desc);
        world->addAction(record.wheel.get());
    }
    wheelsToCreate.clear();
}

void ScenegraphPhysicsContext::Impl::applyWheelControls() {
    for (const WheelControl& control : wheelControls) {
        auto it = wheels.find(control.wheel);
        if (it == wheels.end() || !it->second->wheel) {
            logWrite("Physics: enqueueControlWheelShape failed, wheel shape with index " + std::to_string(control.wheel) +
                     " doesn't exist\n");
            continue;
        }
        WheelShape& wheel = *it->second->wheel;
        wheel.motorTorque = control.motor;
        wheel.brakeTorque = control.brake;
        wheel.steerAngle = control.steer;
        wheel.body().activate(true);
    }
    wheelControls.clear();
}

void ScenegraphPhysicsContext::Impl::removeWheelsOf(const std::vector<PhysicsActor*>& going) {
    for (auto it = wheels.begin(); it != wheels.end();) {
        WheelRecord& record = *it->second;
        if (record.actor && std::find(going.begin(), going.end(), record.actor) != going.end()) {
            world->removeAction(record.wheel.get());
            it = wheels.erase(it);
        } else {
            ++it;
        }
    }
}

ScenegraphPhysicsContext::Impl::WheelRecord* ScenegraphPhysicsContext::Impl::wheelOf(RawTransformGroup& node,
                                                                                   int index) {
    auto it = wheels.find(index);
    if (it == wheels.end() || it->second->nodeId != node.getId()) {
        logWrite("Physics: wheel shape not found, object " + node.name() + " wheelShapeIndex " + std::to_string(index) +
                 "\n");
        return nullptr;
    }
    if (it->second->wheel) waitForStep();  // the wheel's state is written by the step
    return it->second.get();
}

int ScenegraphPhysicsContext::createWheelShape(RawTransformGroup& node, const Vector3& position, float radius,
                                               float suspensionTravel, float spring, float damper, float wheelMass) {
    PhysicsRBObject* object = rigidBodyOf(&node);
    if (!object || !(object->properties & PO_RIGID_BODY) || !(object->isDynamic() || object->isKinematic())) {
        logWrite("Physics: enqueueCreateWheelShape failed, object " + node.name() + " is not dynamic or kinematic\n");
        return 0;
    }
    if (!isFinite(position) || !std::isfinite(radius) || !std::isfinite(suspensionTravel) || !std::isfinite(spring) ||
        !std::isfinite(damper) || !std::isfinite(wheelMass) || suspensionTravel < 0.0f || spring < 0.0f ||
        damper < 0.0f || wheelMass <= 0.0f) {
        logWrite("Physics: createWheelShape refused for " + node.name() +
                 ", values must be finite, the wheel mass positive and the rest not negative\n");
        return 0;
    }
    Impl& d = *impl_;
    auto record = std::make_unique<Impl::WheelRecord>();
    record->index = ++d.wheelCounter;
    record->nodeId = node.getId();
    record->position = position;
    record->radius = radius > 0.0f ? radius : 1.0f;
    record->travel = suspensionTravel;
    record->spring = spring;
    record->damper = damper;
    record->wheelMass = wheelMass;
    const int index = record->index;
    d.wheels[index] = std::move(record);
    d.wheelsToCreate.push_back(index);
    return index;
}

void ScenegraphPhysicsContext::setWheelShapeProps(RawTransformGroup& node, int wheel, float motorTorque,
                                                  float brakeTorque, float steerAngle) {
    if (!std::isfinite(motorTorque) || !std::isfinite(brakeTorque) || !std::isfinite(steerAngle)) {
        logWrite("Physics: setWheelShapeProps refused for " + node.name() + ", values must be finite numbers\n");
        return;
    }
    impl_->wheelControls.push_back({wheel, motorTorque, brakeTorque, steerAngle});
}

// A wheel created but not yet built (it is built with the next update, after its body) answers
// as it will start: not turning, in the air, hanging at full travel below its mount.

float ScenegraphPhysicsContext::getWheelShapeAxleSpeed(RawTransformGroup& node, int index) {
    Impl::WheelRecord* record = impl_->wheelOf(node, index);
    return record && record->wheel ? record->wheel->axleSpeed() * 180.0f / 3.14159265f : 0.0f;
}

bool ScenegraphPhysicsContext::getWheelShapeContactPoint(RawTransformGroup& node, int index, Vector3* point) {
    Impl::WheelRecord* record = impl_->wheelOf(node, index);
    if (!record || !record->wheel || !record->wheel->hasContact()) return false;
    *point = record->wheel->contactPoint();
    return true;
}

bool ScenegraphPhysicsContext::getWheelShapePosition(RawTransformGroup& node, int index, Vector3* position) {
    Impl::WheelRecord* record = impl_->wheelOf(node, index);
    if (!record) return false;
    WheelShape* wheel = record->wheel.get();
    if (!wheel) {
        // The mount is a point of the node with the node's axes, as the built wheel will have it.
        const Matrix4x4& world = node.getWorldMatrix();
        *position = transformPoint(record->position, world) - normalize(row(world, 1)) * record->travel;
        return true;
    }
    const Vector3 a = wheel->globalAxisY();
    const Vector3 p = wheel->globalPosition();
    const float travel = wheel->desc().suspensionTravel, radius = wheel->desc().radius;
    if (!wheel->hasContact()) {
        *position = p - a * travel;
        return true;
    }
    // The contact point lifted by the radius, projected onto the suspension axis (all in world
    // space, so a moved or turned vehicle gives the same answer).
    const Vector3 c = wheel->contactPoint() + a * radius;
    *position = p + a * dot(c - p, a);
    return true;
}

} // namespace talven
