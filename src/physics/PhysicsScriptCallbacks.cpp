#include "physics/PhysicsScriptCallbacks.h"

#include "base/Entity.h"
#include "base/Math.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "script/IScriptSystem.h"

namespace talven {

// Watches its node: a destroyed node ends its registrations, which would otherwise keep their
// target tables until shutdown.
struct PhysicsScriptCallbacks::Registration final : ActionListener {
    Registration(RegistrationMap& owner, Entity* node, const std::string& function, ScriptReference* target)
        : owner(owner), node(node), nodeId(node->getId()), function(function), target(target) {
        node->addDeleteListener(this);
    }

    ~Registration() override {
        if (node) node->removeDeleteListener(this);
        if (!target) return;
        if (IScriptSystem* scripts = getScriptSystem()) scripts->releaseReference(target);
        else delete target;
    }

    void actionPerformed(Entity* source, int event, int, int) override {
        if (event != entityDeletedEvent() || source != node) return;
        node = nullptr;
        // May destroy this object: nothing may follow.
        auto it = owner.find(nodeId);
        if (it != owner.end() && it->second.get() == this) owner.erase(it);
    }

    RegistrationMap& owner;
    Entity* node;
    int32_t nodeId;
    std::string function;
    ScriptReference* target;
};

namespace {

int32_t idOf(const Entity* node) { return node ? node->getId() : 0; }

} // namespace

PhysicsScriptCallbacks::~PhysicsScriptCallbacks() = default;

void PhysicsScriptCallbacks::add(RegistrationMap& map, Entity* node, const std::string& function,
                                 ScriptReference* target) {
    if (!node) {
        if (IScriptSystem* scripts = getScriptSystem()) scripts->releaseReference(target);
        else delete target;
        return;
    }
    // Replacing ends the old registration, releasing its target.
    map[node->getId()] = std::make_shared<Registration>(map, node, function, target);
}

void PhysicsScriptCallbacks::addTriggerCallback(Entity* node, const std::string& function, ScriptReference* target) {
    add(triggerCallbacks_, node, function, target);
}

bool PhysicsScriptCallbacks::removeTriggerCallback(Entity* node) {
    return node && triggerCallbacks_.erase(node->getId()) > 0;
}

bool PhysicsScriptCallbacks::hasTriggerCallback(const Entity* node) const {
    return node && triggerCallbacks_.count(node->getId()) > 0;
}

void PhysicsScriptCallbacks::addContactCallback(Entity* node, const std::string& function, ScriptReference* target) {
    add(contactCallbacks_, node, function, target);
}

bool PhysicsScriptCallbacks::removeContactCallback(Entity* node) {
    return node && contactCallbacks_.erase(node->getId()) > 0;
}

bool PhysicsScriptCallbacks::hasContactCallback(const Entity* node) const {
    return node && contactCallbacks_.count(node->getId()) > 0;
}

void PhysicsScriptCallbacks::clear() {
    triggerCallbacks_.clear();
    contactCallbacks_.clear();
}

void PhysicsScriptCallbacks::triggerEvent(Entity* trigger, Entity* other, Entity* otherShape, uint32_t status) {
    IScriptSystem* scripts = getScriptSystem();
    if (!scripts || !trigger) return;
    auto it = triggerCallbacks_.find(trigger->getId());
    if (it == triggerCallbacks_.end()) return;
    const std::shared_ptr<Registration> callback = it->second;
    ScriptCallFrame frame;
    frame.arg(0).setInt(trigger->getId());
    frame.arg(1).setInt(idOf(other));
    frame.arg(2).setBool((status & TRIGGER_ENTER) != 0);
    frame.arg(3).setBool((status & TRIGGER_STAY) != 0);
    frame.arg(4).setBool((status & TRIGGER_LEAVE) != 0);
    frame.arg(5).setInt(idOf(otherShape));
    scripts->callFunction(callback->function.c_str(), frame, 6, 0, callback->target);
}

void PhysicsScriptCallbacks::contactEvent(Entity* first, Entity* second, uint32_t flags, const Vector3& normalForce,
                                 const Vector3& frictionForce) {
    IScriptSystem* scripts = getScriptSystem();
    if (!scripts) return;
    // Ids now: the first callback may destroy either node.
    const int32_t ids[2] = {idOf(first), idOf(second)};
    const bool flag = (flags & CONTACT_START_TOUCH) != 0;
    const float normal = length(normalForce);
    const float friction = length(frictionForce);
    for (int side = 0; side < 2; ++side) {
        if (ids[side] == 0) continue;
        auto it = contactCallbacks_.find(ids[side]);
        if (it == contactCallbacks_.end()) continue;
        const std::shared_ptr<Registration> callback = it->second;
        ScriptCallFrame frame;
        frame.arg(0).setInt(ids[side]);
        frame.arg(1).setInt(ids[1 - side]);
        frame.arg(2).setBool(flag);
        frame.arg(3).setFloat(normal);
        frame.arg(4).setFloat(friction);
        scripts->callFunction(callback->function.c_str(), frame, 5, 0, callback->target);
    }
}

bool PhysicsScriptCallbacks::jointBreakEvent(int, float) { return false; }

bool PhysicsScriptCallbacks::raycastHit(const std::string& function, ScriptReference* target, Entity* node,
                               const Vector3& point, float distance) {
    IScriptSystem* scripts = getScriptSystem();
    if (!scripts) return false;
    ScriptCallFrame frame;
    frame.arg(0).setInt(idOf(node));
    frame.arg(1).setFloat(point.x);
    frame.arg(2).setFloat(point.y);
    frame.arg(3).setFloat(point.z);
    frame.arg(4).setFloat(distance);
    if (!scripts->callFunction(function.c_str(), frame, 5, 1, target)) return false;
    // As with timers, only the boolean true counts: a number or nothing returned means false.
    const ScriptValue& result = frame.result(0);
    return result.type == SCRIPT_BOOLEAN && result.b;
}

void PhysicsScriptCallbacks::overlapHit(const std::string& function, Entity* node) {
    IScriptSystem* scripts = getScriptSystem();
    if (!scripts) return;
    ScriptCallFrame frame;
    frame.arg(0).setInt(idOf(node));
    scripts->callFunction(function.c_str(), frame, 1, 0, nullptr);
}

} // namespace talven
