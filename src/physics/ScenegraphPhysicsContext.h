#pragma once
// The one physics world and its step. Scripts, the scene loader and node changes only queue work
// or mark it dirty on their objects; update() applies all of it between two simulation steps, in a
// fixed order, so nothing outside the step touches the world while it simulates (with
// parallelRenderingAndPhysics the step runs on a worker thread while the frame renders).
//
// Queues hold entity ids and joint, wheel and controller ids, never node pointers: a node deleted
// while it has queued work simply drops that work when the step looks it up. Ids handed out here
// start at 1, so 0 always means "refused".

#include "base/Math.h"
#include "physics/Physics.h"

#include <cstdint>
#include <memory>
#include <string>

namespace talven {

class Entity;
class RawTransformGroup;

// Events the step reports; the engine manager implements them for scripts. Entities may be null
// (none); an earlier callback may have deleted anything it names, so receivers look nodes up by
// the pointers given and the context looks each one up again right before each call.
class ITriggerReport {
public:
    virtual ~ITriggerReport() = default;
    // status: 1 enter, 2 leave, 4 stay.
    virtual void onTrigger(Entity* trigger, Entity* other, Entity* otherShape, uint32_t status) = 0;
};

class IContactReport {
public:
    virtual ~IContactReport() = default;
    // flags: 1 start of touch, 2 end of touch, 4 touching. Forces summed over the pair's contacts.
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

    // The frame's step, dt in milliseconds (see the .cpp for the order of its phases).
    void update(float dtMs);
    // Starts a step of dtMs (scaled already) unless one runs, dt is not positive or simulation is off.
    void simulate(float dtMs);
    // Waits for the running step, if any.
    void fetchResults();
    // `extraUpdatePhysics`: trunc(ms / 16.666668) serial updates of 16.666668 ms.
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
