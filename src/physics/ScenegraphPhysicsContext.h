#pragma once
// The one physics world and its step. Scripts, the scene loader and node changes only queue work
// or mark it dirty on their objects; update() applies all of it between two simulation steps, in a
// fixed order, so nothing outside the step touches the world while it simulates (with
// parallelRenderingAndPhysics the step runs on a worker thread while the frame renders).
//
// Queues hold entity ids and joint, wheel and controller ids, never node pointers: a node deleted
// while it has queued work simply drops that work when the step looks it up. Ids handed out here
// start at 1, so 0 always means "refused".
//
// How the world is built on Bullet, and where it behaves differently from a simulation that
// computes everything itself:
// - World: btDiscreteDynamicsWorld with a sequential impulse solver, the configured gravity, and
//   stepSimulation(dt, maxIter, timestep) at the fixed step. Finite world bounds (each within
//   1e7) select a 32-bit sweep-and-prune broadphase over them; the default unbounded world uses
//   the dynamic AABB tree. Difference: objects leaving a sweep-and-prune world are clamped to its
//   border instead of being dropped.
// - Collision rule: every object gets group = mask = its collision mask, so Bullet's filter
//   (a.group & b.mask) && (b.group & a.mask) is exactly "the masks share a bit". Collision
//   disabled: mask 0 and no contact response (the body still moves and answers queries).
// - The simulation thread: one engine worker thread, started on the first parallel step and woken
//   by a condition variable; fetchResults waits for it. Serial mode steps inline.
// - Dynamic and kinematic actors: btRigidBody; kinematic ones carry CF_KINEMATIC_OBJECT, mass 0
//   for the solver and never sleep; their velocity comes from the last two poses. Static actors are
//   plain collision objects. The body frame sits at the centre of mass on the principal axes; the
//   node frame is kept through nodeToBody. Difference: Bullet's inertia is diagonal, so bodies are
//   turned onto their principal axes; a centre of mass set by script keeps those axes and the
//   inertia about the new centre is not recomputed.
// - Convex shapes: btConvexHullShape of the source mesh's hull (btConvexHullComputer), cached per
//   geometry and margin, with polyhedral features and SAT clipping against hulls and triangles so
//   face contacts lie on the hull itself. Difference: rays and sweeps against a hull meet it one
//   margin (skin width) early; contacts of hulls do not.
// - Triangle meshes (static shapes, scaled by the world scale): one btBvhTriangleMeshShape per
//   actor, one mesh part per collected shape (the part names the shape node in hits). Its margin
//   is the skin width. Difference: a convex sweep (the character controller) sees the mesh one
//   margin thicker, so controllers stand one skin width higher on static meshes.
// - Heightfields: btHeightfieldTerrainShape over float heights (sample x heightUnit), scaled by
//   unitsPerPixel in x and z, centred by Bullet on its height range (nodeToBody holds that
//   offset). Difference: Bullet splits each cell into two triangles where the terrain's own height
//   lookup is bilinear; on a cell whose four corners are not coplanar the two differ by up to a
//   quarter of the cell's height twist.
// - Compounds: btCompoundShape of the hulls posed in the body frame; a lone hull already centred
//   on the body goes in without a compound.
// - Mass: density x hull volume per shape, combined with the parts' inertia and principal axes
//   (MassProperties); trigger-only bodies mass 1, inertia 1. setMass before the actor exists keeps
//   the density and applies the mass when the actor is built.
// - Materials: restitution as given; Bullet has one friction coefficient per object, which takes
//   the static friction. Difference: Bullet multiplies the two objects' coefficients where an
//   average would be used otherwise; dynamic friction is not separate.
// - Skin width: the collision margin of hulls, meshes and heightfields (never Bullet's 0.04). A new
//   skin width rebuilds the actor, since hulls are shared.
// - Triggers: CF_NO_CONTACT_RESPONSE; enter/stay/leave come from the dispatcher's manifolds with a
//   penetrating point after each fetched step; pairs of two triggers report nothing.
// - Contacts: from the same manifolds for pairs where one object reports; start+touching on the
//   first step, touching while it lasts, end once; forces are the applied impulses over the fixed
//   step (normal along the contact normal, friction from both friction directions). Difference:
//   with two sub-steps in one update only the last sub-step's impulses are summed.
// - Joints: D6Joint on btGeneric6DofSpring2Constraint, separate force and torque breaking checked
//   after each fetched step. A joint with only one body is turned round (the world as body 0).
// - Wheels: WheelShape actions on their body; controllers: CharacterController capsules on convex
//   sweeps (the capsule's collision object names the controller's node in queries and events).
// - Queries: rayTest with every hit collected (all masks, triggers included), one hit per shape at
//   its nearest, sorted by distance, the report deciding whether to go on; rays are cut at 1e6 m.
//   Sphere overlaps: contactTest with a sphere, each shape node once.
// - Debug lines: a btIDebugDraw adapter hands world->debugDrawWorld()'s lines to the drawer while
//   it asks for them. Statistics: actor and pair counts from the world; the profile columns are
//   this context's own phase timings (microseconds) since the last refresh.
// - Remote debugger and memory statistics: Bullet has neither; with vrdEnabled the development
//   key's request logs that the connection failed, and memoryStats does nothing.

#include "base/Math.h"
#include "physics/Physics.h"

#include <cstdint>
#include <memory>
#include <string>

namespace talven {

class Entity;
class RawTransformGroup;

// Events the step reports; the engine manager implements them for scripts (PhysicsScriptCallbacks). Entities may be null
// (none); an earlier callback may have deleted anything it names, so receivers look nodes up by
// the pointers given and the context looks each one up again right before each call.
// Status bits of a trigger event.
enum TriggerStatus : uint32_t { TRIGGER_ENTER = 0x1, TRIGGER_LEAVE = 0x2, TRIGGER_STAY = 0x4 };
// Flags of a contact event.
enum ContactFlags : uint32_t { CONTACT_START_TOUCH = 0x1, CONTACT_END_TOUCH = 0x2, CONTACT_TOUCH = 0x4 };

class ITriggerReport {
public:
    virtual ~ITriggerReport() = default;
    // status: TriggerStatus bits.
    virtual void onTrigger(Entity* trigger, Entity* other, Entity* otherShape, uint32_t status) = 0;
};

class IContactReport {
public:
    virtual ~IContactReport() = default;
    // flags: ContactFlags. Forces summed over the pair's contacts.
    virtual void onContact(Entity* first, Entity* second, uint32_t flags, const Vector3& normalForce,
                           const Vector3& frictionForce) = 0;
};

class IJointBreakReport {
public:
    virtual ~IJointBreakReport() = default;
    // The answer is ignored by this simulation: a joint over its limits breaks.
    virtual bool onJointBreak(int jointIndex, float impulse) = 0;
};

// One query's receiver. A raycast goes on to the next hit only while onHit returns true.
class IRaycastReport {
public:
    virtual ~IRaycastReport() = default;
    virtual bool onHit(Entity* node, const Vector3& point, float distance) = 0;
};

class IOverlapReport {
public:
    virtual ~IOverlapReport() = default;
    virtual void onOverlap(Entity* node) = 0;
};

// Where the physics debug lines go while the renderer asks for them (its physics debug bit).
class IPhysicsDebugDrawer {
public:
    virtual ~IPhysicsDebugDrawer() = default;
    virtual bool wantsPhysicsLines() const = 0;
    // Colour as 0xRRGGBB.
    virtual void drawLine(const Vector3& from, const Vector3& to, uint32_t rgb) = 0;
};

enum RigidBodyType : int { RB_NONE = 0, RB_STATIC = 1, RB_DYNAMIC = 2, RB_KINEMATIC = 3 };

enum ControllerCollisionFlags : uint32_t {
    CCT_COLLISION_SIDES = 0x1,
    CCT_COLLISION_UP = 0x2,
    CCT_COLLISION_DOWN = 0x4,
};

// What a script's JointConstructor collected. Ids are entity ids (0 = not set).
struct JointConstructorDesc {
    int32_t actors[2] = {0, 0};
    int32_t frameNodes[2] = {0, 0};
    bool breakable = false;
    float breakForce = 3.4028235e38f;
    float breakTorque = 3.4028235e38f;
    bool rotationSet[3] = {false, false, false};  // x twist, y and z swings; radians
    float rotationLow[3] = {0, 0, 0};
    float rotationHigh[3] = {0, 0, 0};
    bool translationSet[3] = {false, false, false};
    bool translationEnabled[3] = {false, false, false};
    float translationLow[3] = {0, 0, 0};
    float translationHigh[3] = {0, 0, 0};
};

class ScenegraphPhysicsContext {
public:
    explicit ScenegraphPhysicsContext(const PhysicsConfig& config);
    // Waits for a running step, then releases controllers, joints, actors and the world.
    ~ScenegraphPhysicsContext();

    ScenegraphPhysicsContext(const ScenegraphPhysicsContext&) = delete;
    ScenegraphPhysicsContext& operator=(const ScenegraphPhysicsContext&) = delete;

    // The frame's step, dt in milliseconds (see the .cpp for the order of its phases). Refused with
    // a logged error while a listener or query report of this context is being called: the step
    // would refill the lists the dispatch is walking. A frame longer than maxIter steps is
    // reported once per context: the world drops what its steps do not cover.
    void update(float dtMs);
    // Starts a step of dtMs (scaled already) unless one runs, dt is not positive or simulation is off.
    void simulate(float dtMs);
    // Waits for the running step, if any.
    void fetchResults();
    // `extraUpdatePhysics`: trunc(ms / 16.666668) serial updates of 16.666668 ms; refused like
    // update() inside a callback.
    void extraUpdate(float ms);

    // Steps started so far, and whether one is running or waiting to be fetched.
    uint64_t stepCount() const;
    bool isSimulating() const;

    bool simulationEnabled = true;
    float timeScale = 1.0f;
    bool parallel = true;         // console variable parallelRenderingAndPhysics
    bool oneShotRequest = false;  // development key F9: connect the remote debugger

    void addTriggerReport(ITriggerReport* report);
    void addContactReport(IContactReport* report);
    void setJointBreakReport(IJointBreakReport* report);
    void setDebugDrawer(IPhysicsDebugDrawer* drawer);

    // Queues every physics object of a new subtree (scene loader, clone) for "create new objects".
    void registerSubtree(RawTransformGroup& root);

    // --- node methods (scripts); nodes without the right kind of object are ignored ---
    void setRigidBodyType(RawTransformGroup& node, RigidBodyType type);
    // Refused for static bodies; before the actor exists only the density changes.
    void setMass(RawTransformGroup& node, float mass);
    float getMass(RawTransformGroup& node) const;
    // Dynamic bodies only, in the node's frame; the body's frame moves there at the next update.
    void setCenterOfMass(RawTransformGroup& node, const Vector3& centre);
    bool getCenterOfMass(RawTransformGroup& node, Vector3* centre) const;
    // local: position in the body's space and an impulse; otherwise a world force at a world point.
    void addForce(RawTransformGroup& node, const Vector3& force, const Vector3& position, bool local);
    void setJointDrive(RawTransformGroup& node, float angleDegrees, const Vector3& axisOrVelocity);
    // The body's velocity at its centre of mass (world units per second) and its angular velocity
    // (radians per second about world axes), as the last step left them; a kinematic body's come
    // from its last two poses. False with zeros for a node without a dynamic or kinematic body or
    // before its body is built.
    bool getLinearVelocity(RawTransformGroup& node, Vector3* velocity);
    bool getAngularVelocity(RawTransformGroup& node, Vector3* velocity);
    void enableContactReport(RawTransformGroup& node, bool on);

    // --- wheels; index 0 = refused ---
    int createWheelShape(RawTransformGroup& node, const Vector3& position, float radius, float suspensionTravel,
                         float spring, float damper, float wheelMass);
    void setWheelShapeProps(RawTransformGroup& node, int wheel, float motorTorque, float brakeTorque,
                            float steerAngle);
    // Degrees per second; 0 when the node has no such wheel.
    float getWheelShapeAxleSpeed(RawTransformGroup& node, int wheel);
    bool getWheelShapeContactPoint(RawTransformGroup& node, int wheel, Vector3* point);
    bool getWheelShapePosition(RawTransformGroup& node, int wheel, Vector3* position);

    // --- joints; index 0 = refused ---
    int finalizeJoint(const JointConstructorDesc& desc);
    void removeJoint(int joint);
    void setJointRotationLimit(int joint, int axis, bool enabled, float low, float high);
    void setJointTranslationLimit(int joint, int axis, bool enabled, float low, float high);
    void setJointFrame(int joint, int actor, RawTransformGroup& frameNode);

    // --- character controllers; id 0 = refused ---
    int createCCT(RawTransformGroup& node, float radius, float height, float stepOffset, float slopeLimitDegrees,
                  float skinWidth, uint32_t collisionMask, float pushFactor);
    void moveCCT(int controller, const Vector3& displacement, uint32_t collisionMask);
    void removeCCT(int controller);
    // CCT_COLLISION_* bits of the last move; 0 for an unknown id.
    uint32_t getCCTCollisionFlags(int controller) const;
    // The cosine the slope limit was stored as; 0 for an unknown id.
    float getCCTSlopeLimit(int controller) const;

    // --- queries (they wait for a running step first); results count the hits reported ---
    int raycastAll(const Vector3& origin, const Vector3& direction, float maxDistance, IRaycastReport& report);
    int raycastClosest(const Vector3& origin, const Vector3& direction, float maxDistance, IRaycastReport& report);
    int overlapSphere(const Vector3& centre, float radius, IOverlapReport& report);

    // --- statistics for the PhysicsStats overlay ---
    // The overlay sets the request when drawn; the step then rebuilds the texts.
    bool statsRefreshRequest = false;
    const std::string& statsText() const;
    const std::string& statsZoneText() const;
    const std::string& statsNumberText() const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace talven
