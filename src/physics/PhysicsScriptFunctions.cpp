// The global physics functions of the script API.

#include "physics/PhysicsScriptApi.h"

#include "base/Log.h"
#include "physics/Physics.h"
#include "physics/PhysicsObjects.h"
#include "physics/PhysicsScriptCallbacks.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "scenegraph/Node.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"
#include "script/ScriptVector.h"

#include <cmath>
#include <string>

namespace talven {

namespace {

using namespace script_types;

ScenegraphPhysicsContext& context() { return *getPhysicsContext(); }

// Set at registration; the engine manager's, which lives until the process ends.
PhysicsScriptCallbacks* g_callbacks = nullptr;
PhysicsScriptCallbacks& scriptCallbacks() { return *g_callbacks; }

RawTransformGroup* nodeArg(ScriptCallFrame& frame, int index) {
    Entity* entity = EntityRegistry::instance().find(argInt(frame.arg(index)));
    if (!entity || !(entity->getTypeFlags() & kRawTransformGroupBit)) return nullptr;
    return static_cast<RawTransformGroup*>(static_cast<Node*>(entity));
}

void releaseTarget(ScriptReference* target) {
    if (!target) return;
    if (IScriptSystem* scripts = getScriptSystem()) scripts->releaseReference(target);
    else delete target;
}

// A query's callback and the target it owns for the query's length.
struct ScriptQuery final : IRaycastReport, IOverlapReport {
    ScriptQuery(const char* function, ScriptReference* target) : function(function ? function : ""), target(target) {}
    ~ScriptQuery() override { releaseTarget(target); }
    bool onHit(Entity* node, const Vector3& point, float distance) override {
        return scriptCallbacks().raycastHit(function, target, node, point, distance);
    }
    void onOverlap(Entity* node) override { scriptCallbacks().overlapHit(function, node); }

    std::string function;
    ScriptReference* target;
};

void raycast(ScriptCallFrame& frame, bool all) {
    const char* name = all ? "raycastAll" : "raycastClosest";
    frame.result(0).setInt(0);
    ScriptQuery query(argString(frame.arg(6)), takeReference(frame.arg(8)));
    if (!finitePhysicsArguments(frame, 0, 6, name, "origin and direction") ||
        !finitePhysicsArguments(frame, 7, 1, name, "the distance"))
        return;
    const Vector3 direction = argVector(frame, 3);
    const float maxDistance = argFloat(frame.arg(7));
    if (lengthSquared(direction) <= 0.0f || maxDistance < 0.0f) {
        logWrite(std::string("Error: ") + name + ", the direction must not be zero nor the distance negative\n");
        return;
    }
    ScenegraphPhysicsContext& physics = context();
    const Vector3 origin = argVector(frame, 0);
    const Vector3 unit = normalize(direction);
    frame.result(0).setInt(all ? physics.raycastAll(origin, unit, maxDistance, query)
                               : physics.raycastClosest(origin, unit, maxDistance, query));
}

void raycastAll(void*, ScriptCallFrame& frame) { raycast(frame, true); }
void raycastClosest(void*, ScriptCallFrame& frame) { raycast(frame, false); }

void overlapSphere(void*, ScriptCallFrame& frame) {
    frame.result(0).setInt(0);
    if (!finitePhysicsArguments(frame, 0, 4, "overlapSphere", "centre and radius")) return;
    const float radius = argFloat(frame.arg(3));
    if (radius <= 0.0f) {
        logWrite("Error: overlapSphere, the radius must be positive\n");
        return;
    }
    ScriptQuery query(argString(frame.arg(4)), nullptr);
    frame.result(0).setInt(context().overlapSphere(argVector(frame, 0), radius, query));
}

void simulatePhysics(void*, ScriptCallFrame& frame) { context().simulationEnabled = argBool(frame.arg(0)); }

// A script asking for hours of simulation in one call would stall the game for minutes.
constexpr float kMaxExtraUpdateMs = 600000.0f;

void extraUpdatePhysics(void*, ScriptCallFrame& frame) {
    if (!finitePhysicsArguments(frame, 0, 1, "extraUpdatePhysics", "the time")) return;
    float ms = argFloat(frame.arg(0));
    if (ms > kMaxExtraUpdateMs) {
        logWrite("Warning: extraUpdatePhysics, " + std::to_string(ms) + " ms is limited to " +
                 std::to_string(kMaxExtraUpdateMs) + " ms\n");
        ms = kMaxExtraUpdateMs;
    }
    context().extraUpdate(ms);
}

void simulatePhysicsTimeScale(void*, ScriptCallFrame& frame) {
    const float scale = argFloat(frame.arg(0));
    if (!std::isfinite(scale) || scale < 0.0f) {
        logWrite("Error: simulatePhysicsTimeScale, the scale must be a finite number of at least 0\n");
        return;
    }
    context().timeScale = scale;
}

void createCCT(void*, ScriptCallFrame& frame) {
    RawTransformGroup* node = nodeArg(frame, 0);
    if (!node) return;  // no entity: no result
    frame.result(0).setInt(0);
    if (!finitePhysicsArguments(frame, 1, 5, "createCCT", "sizes and angles") ||
        !finitePhysicsArguments(frame, 7, 1, "createCCT", "the push factor"))
        return;
    const float radius = argFloat(frame.arg(1)), height = argFloat(frame.arg(2)), stepOffset = argFloat(frame.arg(3));
    const float skinWidth = argFloat(frame.arg(5));
    if (radius <= 0.0f || height < 0.0f || stepOffset < 0.0f || skinWidth < 0.0f) {
        logWrite("Error: createCCT, the radius must be positive and height, step offset and skin width not "
                 "negative\n");
        return;
    }
    frame.result(0).setInt(context().createCCT(*node, radius, height, stepOffset, argFloat(frame.arg(4)), skinWidth,
                                               uint32_t(argInt(frame.arg(6))), argFloat(frame.arg(7))));
}

void moveCCT(void*, ScriptCallFrame& frame) {
    if (!finitePhysicsArguments(frame, 1, 3, "moveCCT", "the displacement")) return;
    context().moveCCT(argInt(frame.arg(0)), argVector(frame, 1), uint32_t(argInt(frame.arg(4))));
}

void removeCCT(void*, ScriptCallFrame& frame) { context().removeCCT(argInt(frame.arg(0))); }

void getCCTCollisionFlags(void*, ScriptCallFrame& frame) {
    const uint32_t flags = context().getCCTCollisionFlags(argInt(frame.arg(0)));
    frame.result(0).setBool((flags & CCT_COLLISION_SIDES) != 0);
    frame.result(1).setBool((flags & CCT_COLLISION_UP) != 0);
    frame.result(2).setBool((flags & CCT_COLLISION_DOWN) != 0);
}

void addTrigger(void*, ScriptCallFrame& frame) {
    ScriptReference* target = takeReference(frame.arg(2));
    RawTransformGroup* node = nodeArg(frame, 0);
    const PhysicsRBObject* body = rigidBodyOf(node);
    if (!node || !body || !(body->properties & PO_TRIGGER)) {
        if (node)
            logWrite("Physics: Add trigger callback failed, object " + node->name() + " is not a physics trigger\n");
        releaseTarget(target);
        return;
    }
    const char* function = argString(frame.arg(1));
    scriptCallbacks().addTriggerCallback(node, function ? function : "", target);
}

void removeTrigger(void*, ScriptCallFrame& frame) {
    if (RawTransformGroup* node = nodeArg(frame, 0)) scriptCallbacks().removeTriggerCallback(node);
}

void addContactReport(void*, ScriptCallFrame& frame) {
    ScriptReference* target = takeReference(frame.arg(2));
    RawTransformGroup* node = nodeArg(frame, 0);
    if (!node || node->physicsFlags() == 0) {
        if (node)
            logWrite("Physics: Add contact report callback failed, object " + node->name() +
                     " is not a physics object\n");
        releaseTarget(target);
        return;
    }
    context().enableContactReport(*node, true);
    const char* function = argString(frame.arg(1));
    scriptCallbacks().addContactCallback(node, function ? function : "", target);
}

void removeContactReport(void*, ScriptCallFrame& frame) {
    RawTransformGroup* node = nodeArg(frame, 0);
    if (!node) return;
    if (node->physicsFlags() != 0) context().enableContactReport(*node, false);
    scriptCallbacks().removeContactCallback(node);
}

// Zeros for a node without a dynamic or kinematic body, so a script can do arithmetic with the
// answer whatever the node is.
void velocityResult(ScriptCallFrame& frame, bool angular) {
    Vector3 velocity(0, 0, 0);
    if (RawTransformGroup* node = nodeArg(frame, 0)) {
        if (angular)
            context().getAngularVelocity(*node, &velocity);
        else
            context().getLinearVelocity(*node, &velocity);
    }
    frame.result(0).setFloat(velocity.x);
    frame.result(1).setFloat(velocity.y);
    frame.result(2).setFloat(velocity.z);
}

void getLinearVelocity(void*, ScriptCallFrame& frame) { velocityResult(frame, false); }
void getAngularVelocity(void*, ScriptCallFrame& frame) { velocityResult(frame, true); }

void removeJoint(void*, ScriptCallFrame& frame) { context().removeJoint(argInt(frame.arg(0))); }

bool limitArguments(ScriptCallFrame& frame, const char* function) {
    const int axis = argInt(frame.arg(1));
    if (axis < 0 || axis > 2) {
        logWrite(std::string("Error: ") + function + ", axis must be 0, 1 or 2, not " + std::to_string(axis) + "\n");
        return false;
    }
    return finitePhysicsArguments(frame, 3, 2, function, "limits");
}

void setJointRotationLimit(void*, ScriptCallFrame& frame) {
    if (!limitArguments(frame, "setJointRotationLimit")) return;
    context().setJointRotationLimit(argInt(frame.arg(0)), argInt(frame.arg(1)), argBool(frame.arg(2)),
                                    argFloat(frame.arg(3)), argFloat(frame.arg(4)));
}

void setJointTranslationLimit(void*, ScriptCallFrame& frame) {
    if (!limitArguments(frame, "setJointTranslationLimit")) return;
    context().setJointTranslationLimit(argInt(frame.arg(0)), argInt(frame.arg(1)), argBool(frame.arg(2)),
                                       argFloat(frame.arg(3)), argFloat(frame.arg(4)));
}

void setJointFrame(void*, ScriptCallFrame& frame) {
    const int actor = argInt(frame.arg(1));
    if (actor != 0 && actor != 1) {
        logWrite("Error: setJointFrame, actor must be 0 or 1\n");
        return;
    }
    if (RawTransformGroup* node = nodeArg(frame, 2)) context().setJointFrame(argInt(frame.arg(0)), actor, *node);
}

} // namespace

void registerPhysicsScriptFunctions(IScriptSystem& scripts, PhysicsScriptCallbacks& callbacks) {
    g_callbacks = &callbacks;
    const std::initializer_list<int32_t> rayArgs = {kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kString, kFloat, kAny};
    scripts.registerFunction(Method("raycastAll", raycastAll, rayArgs, {kInt}));
    scripts.registerFunction(Method("raycastClosest", raycastClosest, rayArgs, {kInt}));
    scripts.registerFunction(Method("overlapSphere", overlapSphere, {kFloat, kFloat, kFloat, kFloat, kString}, {kInt}));
    scripts.registerFunction(Method("simulatePhysics", simulatePhysics, {kBool}, {}));
    scripts.registerFunction(Method("extraUpdatePhysics", extraUpdatePhysics, {kFloat}, {}));
    scripts.registerFunction(Method("simulatePhysicsTimeScale", simulatePhysicsTimeScale, {kFloat}, {}));
    scripts.registerFunction(
        Method("createCCT", createCCT, {kInt, kFloat, kFloat, kFloat, kFloat, kFloat, kInt, kFloat}, {kInt}));
    scripts.registerFunction(Method("moveCCT", moveCCT, {kInt, kFloat, kFloat, kFloat, kInt}, {}));
    scripts.registerFunction(Method("removeCCT", removeCCT, {kInt}, {}));
    scripts.registerFunction(Method("getCCTCollisionFlags", getCCTCollisionFlags, {kInt}, {kBool, kBool, kBool}));
    scripts.registerFunction(Method("addTrigger", addTrigger, {kInt, kString, kAny}, {}));
    scripts.registerFunction(Method("removeTrigger", removeTrigger, {kInt}, {}));
    scripts.registerFunction(Method("addContactReport", addContactReport, {kInt, kString, kAny}, {}));
    scripts.registerFunction(Method("removeContactReport", removeContactReport, {kInt}, {}));
    scripts.registerFunction(Method("getLinearVelocity", getLinearVelocity, {kInt}, {kFloat, kFloat, kFloat}));
    scripts.registerFunction(Method("getAngularVelocity", getAngularVelocity, {kInt}, {kFloat, kFloat, kFloat}));
    scripts.registerFunction(Method("removeJoint", removeJoint, {kInt}, {}));
    scripts.registerFunction(
        Method("setJointRotationLimit", setJointRotationLimit, {kInt, kInt, kBool, kFloat, kFloat}, {}));
    scripts.registerFunction(
        Method("setJointTranslationLimit", setJointTranslationLimit, {kInt, kInt, kBool, kFloat, kFloat}, {}));
    scripts.registerFunction(Method("setJointFrame", setJointFrame, {kInt, kInt, kInt}, {}));
}

} // namespace talven
