#pragma once
// The script side of physics events: the trigger and contact registrations scripts make, and the
// calls into script functions for triggers, contacts, joint breaks, raycast hits and overlaps. The
// engine manager owns one and forwards the physics context's reports to it.

#include "script/ScriptValue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace talven {

class Entity;
struct Vector3;

class PhysicsScriptCallbacks {
public:
    PhysicsScriptCallbacks() = default;
    ~PhysicsScriptCallbacks();
    PhysicsScriptCallbacks(const PhysicsScriptCallbacks&) = delete;
    PhysicsScriptCallbacks& operator=(const PhysicsScriptCallbacks&) = delete;

    // A registration names a script function and optionally a target table (the function is then
    // called as that table's method); it owns the target reference and releases it when it ends:
    // when removed, replaced by a new registration for the same node, when the node is destroyed,
    // or by clear(). A node has at most one trigger and one contact registration.
    void addTriggerCallback(Entity* node, const std::string& function, ScriptReference* target);
    // False when the node had no registration.
    bool removeTriggerCallback(Entity* node);
    bool hasTriggerCallback(const Entity* node) const;
    void addContactCallback(Entity* node, const std::string& function, ScriptReference* target);
    bool removeContactCallback(Entity* node);
    bool hasContactCallback(const Entity* node) const;
    // Ends every registration; whatever holds script references goes before the script system.
    void clear();

    // The physics events. Nodes may be null ("none", id 0 for the script). The callbacks may remove
    // registrations and destroy nodes, including the ones passed here.
    //
    // Trigger event: calls the trigger's callback with (trigger id, other id, entered, staying, left,
    // other shape id); the status holds TriggerStatus bits. No result is read.
    void triggerEvent(Entity* trigger, Entity* other, Entity* otherShape, uint32_t status);
    // Contact between two nodes: the first node's callback, then the second's, each with (own id,
    // other id, the CONTACT_START_TOUCH bit of flags, length of the normal force, length of the
    // friction force).
    void contactEvent(Entity* first, Entity* second, uint32_t flags, const Vector3& normalForce,
                      const Vector3& frictionForce);
    // A broken joint. Scripts have no way to register joint-break callbacks, so the answer is
    // always false.
    bool jointBreakEvent(int jointIndex, float impulse);
    // One hit of a raycast query, reported to the query's callback with (node id, x, y, z,
    // distance); true only when the callback returned the boolean true. The query owns the target.
    bool raycastHit(const std::string& function, ScriptReference* target, Entity* node, const Vector3& point,
                    float distance);
    // One object found by an overlap query: the callback receives its node id.
    void overlapHit(const std::string& function, Entity* node);

private:
    struct Registration;
    // Keyed by node id, not address: ids are never reused, so a registration can never reach a
    // later node that happens to live at a destroyed one's address. Shared so a dispatch keeps the
    // registration it is calling alive when the callback ends it.
    using RegistrationMap = std::map<int32_t, std::shared_ptr<Registration>>;
    static void add(RegistrationMap& map, Entity* node, const std::string& function, ScriptReference* target);

    RegistrationMap triggerCallbacks_;
    RegistrationMap contactCallbacks_;
};

} // namespace talven
