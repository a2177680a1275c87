#pragma once
// Inside the physics library only: the world, the worker thread, the actors and the queues behind
// ScenegraphPhysicsContext.

#include "base/Entity.h"
#include "physics/CharacterController.h"
#include "physics/D6Joint.h"
#include "physics/WheelShape.h"
#include "physics/PhysicsActor.h"
#include "physics/ScenegraphPhysicsContext.h"

#include <btBulletDynamicsCommon.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talven {

class PhysicsRBObject;
class Shape;

// Conversions between the engine's row-vector matrices and Bullet's transforms. Rows 0-2 of an
// engine matrix are the images of the axes, which are the columns of Bullet's basis.
btTransform toBtTransform(const Matrix4x4& m);  // the rows are normalised: scale is dropped
Matrix4x4 fromBtTransform(const btTransform& t);
inline btVector3 toBt(const Vector3& v) { return {v.x, v.y, v.z}; }
inline Vector3 fromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
bool isFinite(const Vector3& v);
// The lengths of rows 0-2: the scale a matrix applies along each of its axes.
Vector3 axisScales(const Matrix4x4& m);
bool isScaled(const Matrix4x4& m);
// The node's world matrix after its local matrix changed but before its own cached world was
// invalidated (local transform listeners are told first).
Matrix4x4 worldFromLocal(RawTransformGroup& node);

// A character controller as the context keeps it: the capsule (built in the step), its queued
// moves, and what scripts read back. Its node is named by id; a record whose node is gone is
// removed in the next step.
struct ControllerRecord final : CharacterHitReport, ActionListener {
    ScenegraphPhysicsContext::Impl* impl = nullptr;
    int id = 0;
    int32_t nodeId = 0;
    CharacterControllerDesc desc;
    float pushFactor = 0.0f;
    std::unique_ptr<CharacterController> controller;
    // Names the node to queries and events through the capsule's user pointer; owns no object.
    PhysicsActor proxy;
    struct Move {
        Vector3 displacement;
        uint32_t mask;
    };
    std::vector<Move> moves;
    uint32_t collisionFlags = 0;
    bool teleport = false;
    bool removed = false;
    RawTransformGroup* listenedNode = nullptr;  // while its listener is registered

    void onShapeHit(const btCollisionObject& other, const Vector3& point, const Vector3& normal,
                    const Vector3& direction, float length) override;
    void actionPerformed(Entity* source, int event, int a, int b) override;
    void stopListening();
};

struct ScenegraphPhysicsContext::Impl {
    Impl(ScenegraphPhysicsContext& owner, const PhysicsConfig& config);
    ~Impl();

    ScenegraphPhysicsContext& self;
    PhysicsConfig config;
    std::unique_ptr<btDefaultCollisionConfiguration> collisionConfig;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btBroadphaseInterface> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> world;

    // --- the step and its worker ---
    bool simulating = false;
    bool posesApplied = false;
    bool stepFetched = false;  // this update fetched a finished step: events are due
    uint64_t steps = 0;
    float lastStepSeconds = 0.0f;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake, done;
    bool jobPending = false;
    bool quit = false;
    float jobSeconds = 0.0f;
    void startWorker();
    void workerLoop();
    void runStep(float seconds);
    // Blocks until a step handed to the worker has finished; the world is free afterwards.
    void waitForStep();
    // Set once the frame time has outrun maxIter steps: the game is told once per context.
    bool toldSlowerThanClock = false;
    void checkFrameTime(float frameMs);

    // --- callbacks out of the context ---
    // Depth of reports to listeners (events, query hits) in progress. While it is above 0 the
    // step refuses to run: the dispatch walks the step's own pair lists, which a step would refill.
    int callbackDepth = 0;
    struct InCallback {
        explicit InCallback(Impl& impl) : impl(impl) { ++impl.callbackDepth; }
        ~InCallback() { --impl.callbackDepth; }
        Impl& impl;
    };
    // True (with the logged refusal) when a callback is running.
    bool refuseStepInCallback(const char* caller);

    // --- actors ---
    std::vector<std::unique_ptr<PhysicsActor>> actors;
    struct HullInfo {
        btConvexHullShape* shape = nullptr;
    };
    struct CachedHull {
        std::unique_ptr<btConvexHullShape> shape;
        HullInfo info;
    };
    // Hulls of unscaled geometry, by geometry id and margin (ids are never reused).
    std::map<std::pair<int32_t, float>, CachedHull> hullCache;

    void createActors(RawTransformGroup& root);
    void createActorsIn(RawTransformGroup& node, bool scaledAbove);
    void buildCompoundActor(RawTransformGroup& node, PhysicsRBObject& object, bool scaled);
    void buildShapeActor(Shape& shape, PhysicsRBObject& object, bool scaled);
    void buildHeightfieldActor(RawTransformGroup& node, PhysicsRBObject& object, bool scaled);
    // Builds a dynamic or kinematic actor from shapes posed in the node's frame; false when no
    // shape could be made.
    bool buildDynamicActor(RawTransformGroup& node, PhysicsRBObject& object, const std::vector<Shape*>& shapes,
                           const std::vector<Matrix4x4>& poses);
    void buildStaticActor(RawTransformGroup& node, PhysicsRBObject& object, const std::vector<Shape*>& shapes,
                          const std::vector<Matrix4x4>& poses);
    // The hull of the shape's mesh; with a transform its points are multiplied by it and the hull
    // belongs to the actor, otherwise it is shared through the cache. False (logged) when the
    // geometry cannot make one.
    bool convexHullOf(Shape& shape, const Matrix4x4* transform, float margin, PhysicsActor& owner, HullInfo* out);
    void attach(PhysicsRBObject& object, std::unique_ptr<PhysicsActor> actor);
    void addToWorld(PhysicsActor& actor, const PhysicsRBObject& object);
    void removeFromWorld(PhysicsActor& actor);
    // The body's shape from the actor's convex children for its current nodeToBody.
    void rebuildBodyShape(PhysicsActor& actor);
    void applyMassProps(PhysicsActor& actor);
    void setActorPose(PhysicsActor& actor, const Matrix4x4& nodeWorld);
    int32_t shapeNodeOf(const btCollisionObject* object, int part, int index) const;
    PhysicsActor* actorOf(const btCollisionObject* object) const {
        return object ? static_cast<PhysicsActor*>(object->getUserPointer()) : nullptr;
    }
    void releaseActor(PhysicsActor* actor);

    // --- queues (entity ids, never pointers) ---
    std::vector<int32_t> createQueue;
    std::vector<int32_t> createQueueWork;
    std::vector<int32_t> jointNodes;  // joint nodes met while creating actors
    struct ForceRequest {
        int32_t node;
        btVector3 force, position;
        bool local;
    };
    std::vector<ForceRequest> forces;
    std::vector<int32_t> forcedPoses;
    std::vector<std::pair<int32_t, bool>> contactSwitches;
    std::vector<PhysicsActor*> releaseQueue;

    void createNewObjects();
    void updateAllObjects();
    void applyDirty(PhysicsActor& actor, PhysicsRBObject& object);
    void writeBack();
    void applyForces();
    void applyForcedPoses();
    void removeObjects();

    // --- wheels ---
    struct WheelRecord {
        int index = 0;
        int32_t nodeId = 0;
        Vector3 position;  // top of travel in the node's frame
        float radius = 1, travel = 0, spring = 0, damper = 0, wheelMass = 1;
        PhysicsActor* actor = nullptr;
        std::unique_ptr<WheelShape> wheel;
    };
    std::map<int, std::unique_ptr<WheelRecord>> wheels;
    int wheelCounter = 0;
    std::vector<int> wheelsToCreate;
    struct WheelControl {
        int wheel;
        float motor, brake, steer;
    };
    std::vector<WheelControl> wheelControls;
    void createWheels();
    void applyWheelControls();
    void removeWheelsOf(const std::vector<PhysicsActor*>& going);
    // The node's wheel of that index, built or still queued; null (logged) when it has none.
    WheelRecord* wheelOf(RawTransformGroup& node, int index);

    // --- joints ---
    struct JointRecord {
        int index = 0;
        int32_t jointNode = 0;  // the node of a joint object; 0 for JointConstructor joints
        PhysicsActor* actors[2] = {nullptr, nullptr};  // null: the world
        std::unique_ptr<D6Joint> joint;
        bool reportedBreak = false;
    };
    std::map<int, std::unique_ptr<JointRecord>> joints;
    int jointCounter = 0;
    std::vector<std::pair<int, JointConstructorDesc>> constructorJoints;
    struct DriveRequest {
        int32_t node;
        float angle;
        Vector3 vector;
    };
    std::vector<DriveRequest> drives;
    struct JointChange {
        int joint;
        int kind;  // 0 rotation limit, 1 translation limit, 2 frame, 3 frames from the joint node
        int axis;
        bool enabled;
        float low, high;
        int32_t frameNode;
    };
    std::vector<JointChange> jointChanges;
    std::vector<int> jointsToRemove;
    void buildAttributeJoint(RawTransformGroup& node);
    void buildConstructorJoint(int index, const JointConstructorDesc& desc);
    // Adds the joint under its index; false (logged) when D6Joint refused it.
    bool addJoint(int index, int32_t jointNode, PhysicsActor* a0, PhysicsActor* a1, const D6JointDesc& desc,
                  const std::string& name);
    void applyDrives();
    void applyJointChanges();
    void checkJointBreaks();
    void removeJoints();
    // Joint frame: a node's world pose in an actor's body frame (world space without an actor).
    btTransform frameIn(const PhysicsActor* actor, const btTransform& world) const;

    // --- character controllers ---
    std::map<int, std::unique_ptr<ControllerRecord>> controllers;
    int controllerCounter = 0;
    std::vector<int> controllersToCreate, controllersToRemove;
    void updateControllers();
    void removeControllers();

    // --- events ---
    std::vector<ITriggerReport*> triggerReports;
    std::vector<IContactReport*> contactReports;
    IJointBreakReport* jointBreakReport = nullptr;
    IPhysicsDebugDrawer* debugDrawer = nullptr;
    struct TriggerPair {
        int32_t triggerShape, otherShape, otherNode;
        bool operator<(const TriggerPair& o) const {
            return triggerShape != o.triggerShape ? triggerShape < o.triggerShape : otherShape < o.otherShape;
        }
        bool sameAs(const TriggerPair& o) const { return triggerShape == o.triggerShape && otherShape == o.otherShape; }
    };
    std::vector<TriggerPair> triggerPairs, triggerPairsBefore;
    struct ContactPair {
        int32_t first, second;
        btVector3 normalForce, frictionForce;
        bool operator<(const ContactPair& o) const { return first != o.first ? first < o.first : second < o.second; }
        bool sameAs(const ContactPair& o) const { return first == o.first && second == o.second; }
    };
    std::vector<ContactPair> contactPairs, contactPairsBefore;
    void collectAndDispatchEvents();
    void dispatchTrigger(const TriggerPair& pair, uint32_t status);
    void dispatchContact(const ContactPair& pair, uint32_t flags);

    // --- statistics and debug lines ---
    std::string statsText, statsZoneText, statsNumberText;
    int maxDynamic = 0, maxStatic = 0, maxPairs = 0, maxJoints = 0;
    // The step's timed phases, in the order update() runs them.
    enum Phase : int {
        PHASE_FETCH_RESULTS,
        PHASE_EVENTS,
        PHASE_CREATE_NEW_OBJECTS,
        PHASE_UPDATE_ALL_OBJECTS,
        PHASE_UPDATE_DYNAMIC_OBJECTS,
        PHASE_UPDATE_CHARACTER_CONTROLLERS,
        PHASE_UPDATE_FORCED_OBJECT_POSE,
        PHASE_REMOVE_OBJECTS,
        PHASE_STATISTICS,
        PHASE_COUNT
    };
    double phaseMicros[PHASE_COUNT] = {};
    int phaseCalls[PHASE_COUNT] = {};
    void buildStats();
    std::unique_ptr<btIDebugDraw> debugAdapter;
    void drawDebugLines();
};

} // namespace talven
