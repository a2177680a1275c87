#include "physics/PhysicsScriptApi.h"

#include "base/Log.h"
#include "physics/Physics.h"
#include "physics/PhysicsObjects.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "scenegraph/Node.h"
#include "script/ScriptClass.h"
#include "script/ScriptVector.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace talven {

namespace {

using namespace script_types;

// Dispatch guarantees the class: the object is a TransformGroup.
RawTransformGroup& nodeOf(void* object) { return *static_cast<RawTransformGroup*>(static_cast<Entity*>(object)); }

ScenegraphPhysicsContext& context() { return *getPhysicsContext(); }

// --- TransformGroup ---

// addForce and addImpulse are one operation: the flag picks a local impulse or a world force.
void push(void* object, ScriptCallFrame& frame, const char* name) {
    if (!finitePhysicsArguments(frame, 0, 6, name, "force and position")) return;
    context().addForce(nodeOf(object), argVector(frame, 0), argVector(frame, 3), argBool(frame.arg(6)));
}
void addForce(void* object, ScriptCallFrame& frame) { push(object, frame, "addForce"); }
void addImpulse(void* object, ScriptCallFrame& frame) { push(object, frame, "addImpulse"); }

void setJointDrive(void* object, ScriptCallFrame& frame) {
    if (!finitePhysicsArguments(frame, 0, 4, "setJointDrive", "angle and axis")) return;
    context().setJointDrive(nodeOf(object), argFloat(frame.arg(0)), argVector(frame, 1));
}

void createWheelShape(void* object, ScriptCallFrame& frame) {
    frame.result(0).setInt(0);
    if (!finitePhysicsArguments(frame, 0, 8, "createWheelShape", "position, radius and suspension values")) return;
    const float travel = argFloat(frame.arg(4)), spring = argFloat(frame.arg(5)), damper = argFloat(frame.arg(6));
    const float wheelMass = argFloat(frame.arg(7));
    if (travel < 0.0f || spring < 0.0f || damper < 0.0f || wheelMass <= 0.0f) {
        logWrite("Error: createWheelShape, suspension travel, spring and damper must not be negative and the "
                 "wheel mass must be positive\n");
        return;
    }
    frame.result(0).setInt(context().createWheelShape(nodeOf(object), argVector(frame, 0), argFloat(frame.arg(3)),
                                                      travel, spring, damper, wheelMass));
}

void setWheelShapeProps(void* object, ScriptCallFrame& frame) {
    if (!finitePhysicsArguments(frame, 1, 3, "setWheelShapeProps", "torques and steer angle")) return;
    context().setWheelShapeProps(nodeOf(object), argInt(frame.arg(0)), argFloat(frame.arg(1)), argFloat(frame.arg(2)),
                                 argFloat(frame.arg(3)));
}

void getWheelShapeAxleSpeed(void* object, ScriptCallFrame& frame) {
    frame.result(0).setFloat(context().getWheelShapeAxleSpeed(nodeOf(object), argInt(frame.arg(0))));
}

void getWheelShapeContactPoint(void* object, ScriptCallFrame& frame) {
    Vector3 point;
    if (context().getWheelShapeContactPoint(nodeOf(object), argInt(frame.arg(0)), &point)) setVectorResult(frame, point);
}

void getWheelShapePosition(void* object, ScriptCallFrame& frame) {
    Vector3 position;
    if (context().getWheelShapePosition(nodeOf(object), argInt(frame.arg(0)), &position)) setVectorResult(frame, position);
}

void setRigidBodyType(void* object, ScriptCallFrame& frame) {
    // Exact, case-sensitive names; anything else removes the rigid body.
    const char* text = argString(frame.arg(0));
    RigidBodyType type = RB_NONE;
    if (text && std::strcmp(text, "Static") == 0) type = RB_STATIC;
    else if (text && std::strcmp(text, "Dynamic") == 0) type = RB_DYNAMIC;
    else if (text && std::strcmp(text, "Kinematic") == 0) type = RB_KINEMATIC;
    context().setRigidBodyType(nodeOf(object), type);
}

void getRigidBodyType(void* object, ScriptCallFrame& frame) {
    const PhysicsRBObject* body = rigidBodyOf(&nodeOf(object));
    const char* text = "NoRigidBody";
    if (body && (body->properties & PO_RIGID_BODY)) text = body->isStatic() ? "Static" : body->isDynamic() ? "Dynamic" : "Kinematic";
    frame.result(0).setString(text);
}

void setCollisionMask(void* object, ScriptCallFrame& frame) {
    if (PhysicsRBObject* body = rigidBodyOf(&nodeOf(object))) {
        body->collisionMask = uint32_t(argInt(frame.arg(0)));
        body->dirty |= PD_COLLISION_MASK;
    }
}

void getCollisionMask(void* object, ScriptCallFrame& frame) {
    const PhysicsRBObject* body = rigidBodyOf(&nodeOf(object));
    frame.result(0).setInt(body ? int32_t(body->collisionMask) : 0);
}

PhysicsRBObject* dynamicBodyOf(void* object) {
    PhysicsRBObject* body = rigidBodyOf(&nodeOf(object));
    return body && (body->properties & PO_RIGID_BODY) && body->isDynamic() ? body : nullptr;
}

void getCenterOfMass(void* object, ScriptCallFrame& frame) {
    if (const PhysicsRBObject* body = dynamicBodyOf(object)) setVectorResult(frame, body->centerOfMass);
}

void setCenterOfMass(void* object, ScriptCallFrame& frame) {
    PhysicsRBObject* body = dynamicBodyOf(object);
    if (!body || !finitePhysicsArguments(frame, 0, 3, "setCenterOfMass", "coordinates")) return;
    body->centerOfMass = argVector(frame, 0);
    body->dirty |= PD_CENTER_OF_MASS;
}

void setMass(void* object, ScriptCallFrame& frame) {
    const float mass = argFloat(frame.arg(0));
    if (!finitePhysicsArguments(frame, 0, 1, "setMass", "the mass")) return;
    if (mass <= 0.0f) {
        logWrite("Error: setMass, the mass must be positive, not " + std::to_string(mass) + "\n");
        return;
    }
    context().setMass(nodeOf(object), mass);
}

void getMass(void* object, ScriptCallFrame& frame) { frame.result(0).setFloat(context().getMass(nodeOf(object))); }

// --- JointConstructor ---

struct JointConstructorObject final : ScriptObject {
    JointConstructorDesc desc;
};

JointConstructorDesc& descOf(void* object) { return static_cast<JointConstructorObject*>(static_cast<ScriptObject*>(object))->desc; }

void* newJointConstructor(ScriptCallFrame&) { return static_cast<ScriptObject*>(new JointConstructorObject); }

bool jointAxis(int axis, const char* function) {
    if (axis >= 0 && axis <= 2) return true;
    logWrite(std::string("Error: ") + function + ", axis must be 0, 1 or 2, not " + std::to_string(axis) + "\n");
    return false;
}

void jcSetActors(void* object, ScriptCallFrame& frame) {
    descOf(object).actors[0] = argInt(frame.arg(0));
    descOf(object).actors[1] = argInt(frame.arg(1));
}

void jcSetJointTransforms(void* object, ScriptCallFrame& frame) {
    descOf(object).frameNodes[0] = argInt(frame.arg(0));
    descOf(object).frameNodes[1] = argInt(frame.arg(1));
}

void jcSetBreakable(void* object, ScriptCallFrame& frame) {
    const float force = argFloat(frame.arg(0)), torque = argFloat(frame.arg(1));
    if (std::isnan(force) || std::isnan(torque) || force < 0.0f || torque < 0.0f) {
        logWrite("Error: setBreakable, force and torque must not be negative or NaN\n");
        return;
    }
    JointConstructorDesc& desc = descOf(object);
    desc.breakable = true;
    desc.breakForce = force;
    desc.breakTorque = torque;
}

void jcSetRotationLimit(void* object, ScriptCallFrame& frame) {
    const int axis = argInt(frame.arg(0));
    if (!jointAxis(axis, "setRotationLimit") || !finitePhysicsArguments(frame, 1, 2, "setRotationLimit", "limits"))
        return;
    JointConstructorDesc& desc = descOf(object);
    desc.rotationSet[axis] = true;
    desc.rotationLow[axis] = argFloat(frame.arg(1));
    desc.rotationHigh[axis] = argFloat(frame.arg(2));
}

void jcSetTranslationLimit(void* object, ScriptCallFrame& frame) {
    const int axis = argInt(frame.arg(0));
    if (!jointAxis(axis, "setTranslationLimit") ||
        !finitePhysicsArguments(frame, 2, 2, "setTranslationLimit", "limits"))
        return;
    JointConstructorDesc& desc = descOf(object);
    desc.translationSet[axis] = true;
    desc.translationEnabled[axis] = argBool(frame.arg(1));
    desc.translationLow[axis] = argFloat(frame.arg(2));
    desc.translationHigh[axis] = argFloat(frame.arg(3));
}

void jcFinalize(void* object, ScriptCallFrame& frame) { frame.result(0).setInt(context().finalizeJoint(descOf(object))); }

} // namespace

bool finitePhysicsArguments(ScriptCallFrame& frame, int first, int count, const char* function, const char* what) {
    for (int i = first; i < first + count; ++i) {
        if (std::isfinite(argFloat(frame.arg(i)))) continue;
        logWrite(std::string("Error: ") + function + ", " + what + " must be finite\n");
        return false;
    }
    return true;
}

void registerPhysicsScriptClasses() {
    ClassRegistry& registry = ClassRegistry::instance();
    if (Class* tg = registry.find("TransformGroup")) {
        tg->addMethod("addForce", addForce, {kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kBool}, {});
        tg->addMethod("addImpulse", addImpulse, {kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kBool}, {});
        tg->addMethod("setJointDrive", setJointDrive, {kFloat, kFloat, kFloat, kFloat}, {});
        tg->addMethod("createWheelShape", createWheelShape,
                      {kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat}, {kInt});
        tg->addMethod("setWheelShapeProps", setWheelShapeProps, {kInt, kFloat, kFloat, kFloat}, {});
        tg->addMethod("getWheelShapeAxleSpeed", getWheelShapeAxleSpeed, {kInt}, {kFloat});
        tg->addMethod("getWheelShapeContactPoint", getWheelShapeContactPoint, {kInt}, {kFloat, kFloat, kFloat});
        tg->addMethod("getWheelShapePosition", getWheelShapePosition, {kInt}, {kFloat, kFloat, kFloat});
        tg->addMethod("setRigidBodyType", setRigidBodyType, {kString}, {});
        tg->addMethod("getRigidBodyType", getRigidBodyType, {}, {kString});
        tg->addMethod("setCollisionMask", setCollisionMask, {kInt}, {});
        tg->addMethod("getCollisionMask", getCollisionMask, {}, {kInt});
        tg->addMethod("getCenterOfMass", getCenterOfMass, {}, {kFloat, kFloat, kFloat});
        tg->addMethod("setCenterOfMass", setCenterOfMass, {kFloat, kFloat, kFloat}, {});
        tg->addMethod("setMass", setMass, {kFloat}, {});
        tg->addMethod("getMass", getMass, {}, {kFloat});
    }
    auto joint = std::make_unique<Class>("JointConstructor", newJointConstructor, nullptr);
    joint->setEntityClass(false);
    joint->addMethod("setActors", jcSetActors, {kInt, kInt}, {});
    joint->addMethod("setJointTransforms", jcSetJointTransforms, {kInt, kInt}, {});
    joint->addMethod("setBreakable", jcSetBreakable, {kFloat, kFloat}, {});
    joint->addMethod("setRotationLimit", jcSetRotationLimit, {kInt, kFloat, kFloat}, {});
    joint->addMethod("setTranslationLimit", jcSetTranslationLimit, {kInt, kBool, kFloat, kFloat}, {});
    joint->addMethod("finalize", jcFinalize, {}, {kInt});
    registry.add(std::move(joint));
}

} // namespace talven
