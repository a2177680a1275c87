// The physics world's step. One update runs these phases in this order, each a profiler section
// under "physics":
//   fetch results (wait for the step started last frame, or run it now when not parallel),
//   events (triggers, contacts, joint breaks of the fetched step), debug lines,
//   create new objects (actors, then wheels, then joints), update all objects (dirty bits),
//   update dynamic objects (write-back, forces, joint drives, wheel controls, joint limits),
//   update character controllers, update forced object pose, remove objects, statistics,
//   and with parallel on the start of the next step on the worker thread.
// Everything that changes the world happens between the fetch and the next start, on the main
// thread; while the worker steps, the main thread only queues.

#include "physics/ScenegraphPhysicsContext.h"

#include "base/Log.h"
#include "base/Profiler.h"
#include "physics/PhysicsContextImpl.h"
#include "physics/PhysicsObjects.h"
#include "scenegraph/Node.h"

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talven {

namespace {

// The profiler sections, by ScenegraphPhysicsContext::Impl::Phase.
const char* const kPhaseNames[ScenegraphPhysicsContext::Impl::PHASE_COUNT] = {
    "fetch results",
    "events",
    "create new objects",
    "update all objects",
    "update dynamic objects",
    "update character controllers",
    "update forced object pose",
    "remove objects",
    "statistics",
};

// Times one phase into the context's statistics as well as the profiler.
class PhaseScope {
public:
    PhaseScope(ScenegraphPhysicsContext::Impl& impl, ScenegraphPhysicsContext::Impl::Phase phase)
        : impl_(impl), phase_(phase), section_(kPhaseNames[phase]), start_(std::chrono::steady_clock::now()) {}
    ~PhaseScope() {
        impl_.phaseMicros[phase_] +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_).count();
        ++impl_.phaseCalls[phase_];
    }

private:
    ScenegraphPhysicsContext::Impl& impl_;
    ScenegraphPhysicsContext::Impl::Phase phase_;
    ProfileScope section_;
    std::chrono::steady_clock::time_point start_;
};

RawTransformGroup* findNode(int32_t id) {
    Entity* entity = id ? EntityRegistry::instance().find(id) : nullptr;
    return entity && (entity->getTypeFlags() & kRawTransformGroupBit) ? static_cast<RawTransformGroup*>(entity)
                                                                      : nullptr;
}

Entity* findEntity(int32_t id) { return id ? EntityRegistry::instance().find(id) : nullptr; }

// Bullet's 32-bit filter words are ints; the engine's mask is the same bits.
int filterBits(uint32_t mask) { return static_cast<int>(mask); }

// Hands Bullet's debug lines to the engine's debug drawer.
class DebugDrawAdapter final : public btIDebugDraw {
public:
    explicit DebugDrawAdapter(IPhysicsDebugDrawer*& drawer) : drawer_(drawer) {}
    void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override {
        if (!drawer_) return;
        const auto channel = [](btScalar c) { return uint32_t(std::clamp(c, btScalar(0), btScalar(1)) * 255.0f + 0.5f); };
        drawer_->drawLine(fromBt(from), fromBt(to), channel(color.x()) << 16 | channel(color.y()) << 8 | channel(color.z()));
    }
    void drawContactPoint(const btVector3& point, const btVector3& normal, btScalar distance, int,
                          const btVector3& color) override {
        drawLine(point, point + normal * distance, color);
    }
    void reportErrorWarning(const char* text) override { logWrite(std::string("Physics: ") + text + "\n"); }
    void draw3dText(const btVector3&, const char*) override {}
    void setDebugMode(int mode) override { mode_ = mode; }
    int getDebugMode() const override { return mode_; }

private:
    IPhysicsDebugDrawer*& drawer_;
    int mode_ = DBG_DrawWireframe | DBG_DrawConstraints | DBG_DrawConstraintLimits;
};

// Every hit along a ray, with the mesh part or compound child it hit. Queries see all shapes,
// whatever their collision masks.
struct AllHits final : btCollisionWorld::RayResultCallback {
    struct Hit {
        const btCollisionObject* object;
        btScalar fraction;
        int part, index;
        btVector3 point;
    };
    btVector3 from, to;
    std::vector<Hit>& hits;
    AllHits(const btVector3& a, const btVector3& b, std::vector<Hit>& out) : from(a), to(b), hits(out) {
        m_flags = btTriangleRaycastCallback::kF_KeepUnflippedNormal;
    }
    bool needsCollision(btBroadphaseProxy*) const override { return true; }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool) override {
        Hit hit{r.m_collisionObject, r.m_hitFraction, -1, -1, from.lerp(to, r.m_hitFraction)};
        if (r.m_localShapeInfo) {
            hit.part = r.m_localShapeInfo->m_shapePart;
            hit.index = r.m_localShapeInfo->m_triangleIndex;
        }
        hits.push_back(hit);
        m_collisionObject = r.m_collisionObject;
        return m_closestHitFraction;  // keep every hit
    }
};

struct SphereContacts final : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* probe;
    std::vector<std::pair<const btCollisionObject*, std::pair<int, int>>>& found;
    SphereContacts(const btCollisionObject* p, std::vector<std::pair<const btCollisionObject*, std::pair<int, int>>>& out)
        : probe(p), found(out) {}
    bool needsCollision(btBroadphaseProxy*) const override { return true; }
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper* a, int partA, int indexA,
                             const btCollisionObjectWrapper* b, int partB, int indexB) override {
        if (a->getCollisionObject() == probe)
            found.push_back({b->getCollisionObject(), {partB, indexB}});
        else
            found.push_back({a->getCollisionObject(), {partA, indexA}});
        return 0;
    }
};

bool validDirection(const Vector3& v) { return isFinite(v) && lengthSquared(v) > 1e-20f; }

} // namespace

// --- PhysicsActor ---

PhysicsActor::PhysicsActor() = default;

PhysicsActor::~PhysicsActor() { delete object; }

// --- Impl: world and worker ---

ScenegraphPhysicsContext::Impl::Impl(ScenegraphPhysicsContext& owner, const PhysicsConfig& settings)
    : self(owner), config(settings) {
    collisionConfig = std::make_unique<btDefaultCollisionConfiguration>();
    dispatcher = std::make_unique<btCollisionDispatcher>(collisionConfig.get());
    bool finiteBounds = true;
    for (int i = 0; i < 3; ++i)
        finiteBounds = finiteBounds && std::fabs(config.boundsMin[i]) < 1e7f && std::fabs(config.boundsMax[i]) < 1e7f &&
                       config.boundsMin[i] < config.boundsMax[i];
    // A sweep-and-prune broadphase keeps to finite world bounds; the default unbounded world gets
    // the dynamic tree, which needs none.
    if (finiteBounds)
        broadphase = std::make_unique<bt32BitAxisSweep3>(
            btVector3(config.boundsMin[0], config.boundsMin[1], config.boundsMin[2]),
            btVector3(config.boundsMax[0], config.boundsMax[1], config.boundsMax[2]));
    else
        broadphase = std::make_unique<btDbvtBroadphase>();
    solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    world = std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(),
                                                      collisionConfig.get());
    world->setGravity(btVector3(config.gravity[0], config.gravity[1], config.gravity[2]));
    // Hulls against mesh triangles clip the whole touching face too (see the hulls' polyhedral
    // features), instead of one point per step that tips a landing box over.
    world->getDispatchInfo().m_enableSatConvex = true;
    if (!(config.timestep > 0.0f) || !std::isfinite(config.timestep)) config.timestep = 0.0166f;
    if (config.maxIter <= 0) config.maxIter = 2;
    debugAdapter = std::make_unique<DebugDrawAdapter>(debugDrawer);
    world->setDebugDrawer(debugAdapter.get());
    // Steady frames must not allocate: the queues keep their capacity.
    createQueue.reserve(256);
    createQueueWork.reserve(256);
    forces.reserve(256);
    forcedPoses.reserve(256);
    triggerPairs.reserve(256);
    triggerPairsBefore.reserve(256);
    contactPairs.reserve(1024);
    contactPairsBefore.reserve(1024);
    releaseQueue.reserve(64);
}

ScenegraphPhysicsContext::Impl::~Impl() {
    if (worker.joinable()) {
        waitForStep();
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        worker.join();
        LogManager::instance().flushPending();
    }
    for (auto& entry : controllers) entry.second->stopListening();
    controllers.clear();  // their capsules leave the world first
    for (auto& entry : joints)
        if (PhysicsJointObject* object = jointOf(findNode(entry.second->jointNode))) {
            ScenegraphNode::removeListener(object->node->localTransformListeners, object);
            object->jointIndex = 0;
            object->context = nullptr;
        }
    joints.clear();  // before the bodies they hold
    for (auto& entry : wheels)
        if (entry.second->wheel) world->removeAction(entry.second->wheel.get());
    wheels.clear();
    for (auto& actor : actors) {
        if (PhysicsRBObject* owner = actor->owner) {
            ScenegraphNode::removeListener(owner->node->localTransformListeners, owner);
            owner->actor = nullptr;
            owner->context = nullptr;
        }
        removeFromWorld(*actor);
    }
    actors.clear();  // also those waiting in releaseQueue, which does not own them
    releaseQueue.clear();
    world.reset();
}

void ScenegraphPhysicsContext::Impl::startWorker() {
    if (worker.joinable()) return;
    worker = std::thread([this] { workerLoop(); });
}

void ScenegraphPhysicsContext::Impl::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return jobPending || quit; });
        if (quit) return;
        const float seconds = jobSeconds;
        lock.unlock();
        runStep(seconds);
        lock.lock();
        jobPending = false;
        done.notify_all();
    }
}

void ScenegraphPhysicsContext::Impl::runStep(float seconds) {
    world->stepSimulation(seconds, config.maxIter, config.timestep);
}

void ScenegraphPhysicsContext::Impl::waitForStep() {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return !jobPending; });
}

void ScenegraphPhysicsContext::Impl::checkFrameTime(float frameMs) {
    // The world runs at most maxIter fixed steps per frame and drops the rest of a longer frame, so
    // the game would run in slow motion without a word. Bullet carries a step's remainder to the
    // next frame, so a frame a hair longer than maxIter steps loses only that hair: the engine's
    // 66.7 ms frame cap against the shipped four steps of 16.6 ms (66.4 ms) loses 0.4 %. Below 1 %
    // nothing is said.
    if (toldSlowerThanClock) return;
    const float stepMs = config.timestep * 1000.0f;
    const float coveredMs = stepMs * float(config.maxIter);
    if (!(frameMs > coveredMs * 1.01f)) return;
    toldSlowerThanClock = true;
    logPrintf("physics runs slower than the game clock: frame %.1f ms, step %.1f ms, maxiter %d (steps cover "
              "%.1f ms per frame); raise maxiter in physics.xml\n",
              double(frameMs), double(stepMs), config.maxIter, double(coveredMs));
}

bool ScenegraphPhysicsContext::Impl::refuseStepInCallback(const char* caller) {
    if (callbackDepth == 0) return false;
    logWrite(std::string("Error: ") + caller +
             " refused, the physics cannot be stepped from inside a physics callback (trigger, contact, joint "
             "break, raycast or overlap)\n");
    return true;
}

// --- Impl: actors in the world ---

void ScenegraphPhysicsContext::Impl::attach(PhysicsRBObject& object, std::unique_ptr<PhysicsActor> actor) {
    actor->nodeId = object.node->getId();
    actor->owner = &object;
    actor->object->setUserPointer(actor.get());
    actor->object->setUserIndex(actor->nodeId);
    addToWorld(*actor, object);
    object.context = &self;
    object.actor = actor.get();
    object.node->localTransformListeners.push_back(&object);
    // The actor was built from the current fields.
    object.dirty = 0;
    actors.push_back(std::move(actor));
}

void ScenegraphPhysicsContext::Impl::addToWorld(PhysicsActor& actor, const PhysicsRBObject& object) {
    const bool collides = (object.properties & PO_COLLISION) != 0;
    const int group = filterBits(object.collisionMask);
    // With collision off the object still simulates and answers queries, but pairs with nothing.
    const int mask = collides ? group : 0;
    int flags = actor.object->getCollisionFlags() &
                ~(btCollisionObject::CF_NO_CONTACT_RESPONSE | btCollisionObject::CF_KINEMATIC_OBJECT);
    if (actor.trigger || !collides) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    if (actor.body) {
        if (actor.kinematic) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
        actor.body->setCollisionFlags(flags);
        applyMassProps(actor);
        world->addRigidBody(actor.body, group, mask);
        // Kinematic bodies follow their nodes and must never fall asleep.
        actor.body->forceActivationState(actor.kinematic ? DISABLE_DEACTIVATION : ACTIVE_TAG);
        actor.body->setDeactivationTime(0);
    } else {
        actor.object->setCollisionFlags(flags | btCollisionObject::CF_STATIC_OBJECT);
        world->addCollisionObject(actor.object, group, mask);
    }
}

void ScenegraphPhysicsContext::Impl::removeFromWorld(PhysicsActor& actor) {
    if (!actor.object || !actor.object->getBroadphaseHandle()) return;
    if (actor.body)
        world->removeRigidBody(actor.body);
    else
        world->removeCollisionObject(actor.object);
}

void ScenegraphPhysicsContext::Impl::applyMassProps(PhysicsActor& actor) {
    if (!actor.body) return;
    if (actor.kinematic)
        actor.body->setMassProps(0.0f, btVector3(0, 0, 0));
    else
        actor.body->setMassProps(actor.mass, actor.inertia);
    actor.body->updateInertiaTensor();
}

void ScenegraphPhysicsContext::Impl::setActorPose(PhysicsActor& actor, const Matrix4x4& nodeWorld) {
    actor.forcedPosePending = false;
    const btTransform pose = toBtTransform(nodeWorld) * actor.nodeToBody;
    if (actor.body && actor.kinematic) {
        // Bullet derives the kinematic velocity from the last two poses when it steps.
        actor.body->setWorldTransform(pose);
        actor.body->activate(true);
    } else if (actor.body) {
        actor.body->setLinearVelocity(btVector3(0, 0, 0));
        actor.body->setAngularVelocity(btVector3(0, 0, 0));
        actor.body->clearForces();
        actor.body->setWorldTransform(pose);
        actor.body->setInterpolationWorldTransform(pose);
        actor.body->activate(true);
    } else {
        actor.object->setWorldTransform(pose);
    }
    if (actor.object->getBroadphaseHandle()) world->updateSingleAabb(actor.object);
}

int32_t ScenegraphPhysicsContext::Impl::shapeNodeOf(const btCollisionObject* object, int part, int index) const {
    const PhysicsActor* actor = actorOf(object);
    if (!actor || actor->shapeNodeIds.empty()) return 0;
    int at = 0;
    if (actor->indexing == ShapeIndexing::ByChild) at = index;
    if (actor->indexing == ShapeIndexing::ByPart) at = part;
    if (at < 0 || size_t(at) >= actor->shapeNodeIds.size()) at = 0;
    return actor->shapeNodeIds[size_t(at)];
}

void ScenegraphPhysicsContext::Impl::releaseActor(PhysicsActor* actor) {
    if (!actor) return;
    actor->owner = nullptr;
    actor->released = true;
    releaseQueue.push_back(actor);
}

// --- Impl: the phases ---

void ScenegraphPhysicsContext::Impl::createNewObjects() {
    // Building may queue more (a body-type switch inside a listener); those wait for the next update.
    createQueueWork.swap(createQueue);
    createQueue.clear();
    for (int32_t id : createQueueWork)
        if (RawTransformGroup* node = findNode(id)) createActors(*node);
    createQueueWork.clear();
    // Wheels and joints come here, after every actor exists.
    createWheels();
    for (int32_t id : jointNodes)
        if (RawTransformGroup* node = findNode(id)) buildAttributeJoint(*node);
    jointNodes.clear();
    for (const auto& queued : constructorJoints) buildConstructorJoint(queued.first, queued.second);
    constructorJoints.clear();
}

void ScenegraphPhysicsContext::Impl::updateAllObjects() {
    for (size_t i = 0; i < actors.size(); ++i) {
        PhysicsActor& actor = *actors[i];
        if (actor.owner && actor.owner->dirty) applyDirty(actor, *actor.owner);
    }
}

void ScenegraphPhysicsContext::Impl::applyDirty(PhysicsActor& actor, PhysicsRBObject& object) {
    uint32_t& dirty = object.dirty;
    if (dirty & PD_SKIN_WIDTH) {
        // Margins live in the (shared) hulls and meshes: a new skin width needs a new actor.
        RawTransformGroup& node = *object.node;
        dirty = 0;
        node.physicsObject = object.clone(node);  // releases this actor
        createQueue.push_back(node.getId());
        return;
    }
    if (dirty & (PD_STATIC | PD_DYNAMIC | PD_KINEMATIC)) {
        if (object.properties & PO_STATIC)
            object.properties &= ~uint32_t(PO_DYNAMIC | PO_KINEMATIC);
        else if (object.properties & PO_DYNAMIC)
            object.properties &= ~uint32_t(PO_KINEMATIC);
    }
    bool readd = (dirty & (PD_COLLISION | PD_TRIGGER | PD_COLLISION_MASK)) != 0;
    if (actor.body && (dirty & (PD_DYNAMIC | PD_KINEMATIC))) {
        const bool kinematic = (object.properties & PO_KINEMATIC) != 0;
        if (kinematic != actor.kinematic) {
            actor.kinematic = kinematic;
            readd = true;
            if (!kinematic) {
                actor.body->setLinearVelocity(btVector3(0, 0, 0));
                actor.body->setAngularVelocity(btVector3(0, 0, 0));
            }
        }
    }
    if (dirty & PD_TRIGGER) actor.trigger = (object.properties & PO_TRIGGER) != 0;
    if (dirty & PD_RESTITUTION) actor.object->setRestitution(object.restitution);
    if (dirty & PD_STATIC_FRICTION) actor.object->setFriction(object.staticFriction);
    if (actor.body && (dirty & PD_MASS) && !actor.trigger && actor.builtDensity > 0.0f && object.density > 0.0f) {
        const float factor = object.density / actor.builtDensity;
        actor.mass *= factor;
        actor.inertia *= factor;
        actor.builtDensity = object.density;
        applyMassProps(actor);
    }
    if (actor.body && (dirty & PD_CENTER_OF_MASS) && isFinite(object.centerOfMass)) {
        // The node stays where it is; the body frame moves under it.
        const btTransform nodeWorld = actor.body->getWorldTransform() * actor.nodeToBody.inverse();
        removeFromWorld(actor);
        actor.nodeToBody.setOrigin(toBt(object.centerOfMass));
        rebuildBodyShape(actor);
        const btTransform pose = nodeWorld * actor.nodeToBody;
        actor.body->setWorldTransform(pose);
        actor.body->setInterpolationWorldTransform(pose);
        addToWorld(actor, object);
        readd = false;
    }
    if (readd) {
        removeFromWorld(actor);
        addToWorld(actor, object);
    }
    dirty = 0;
}

void ScenegraphPhysicsContext::Impl::writeBack() {
    if (posesApplied) return;
    for (size_t i = 0; i < actors.size(); ++i) {
        PhysicsActor& actor = *actors[i];
        if (!actor.body || actor.kinematic || !actor.owner || !actor.body->isActive()) continue;
        if (actor.forcedPosePending && self.parallel) continue;
        RawTransformGroup& node = *actor.owner->node;
        const Matrix4x4 world = fromBtTransform(actor.body->getWorldTransform() * actor.nodeToBody.inverse());
        Matrix4x4 local = world;
        Node* parent = node.getParent();
        if (node.inheritsTransform() && isRawTransformGroup(parent)) {
            Matrix4x4 inverseParent;
            inverseAffine(static_cast<RawTransformGroup*>(parent)->getWorldMatrix(), &inverseParent);
            local = multiplyAffine(world, inverseParent);
        }
        node.setLocalMatrix(local, PHYSICS_UPDATE_ORIGIN);
    }
    posesApplied = true;
}

void ScenegraphPhysicsContext::Impl::applyForces() {
    for (const ForceRequest& request : forces) {
        PhysicsRBObject* object = rigidBodyOf(findNode(request.node));
        if (!object || !object->actor || !object->actor->body || object->actor->kinematic) continue;
        btRigidBody& body = *object->actor->body;
        body.activate(true);
        if (request.local) {
            // An impulse at a point given in the node's frame.
            const btTransform nodeWorld = body.getWorldTransform() * object->actor->nodeToBody.inverse();
            const btVector3 point = nodeWorld * request.position;
            body.applyImpulse(request.force, point - body.getCenterOfMassPosition());
        } else {
            body.applyForce(request.force, request.position - body.getCenterOfMassPosition());
        }
    }
    forces.clear();
}

void ScenegraphPhysicsContext::Impl::applyForcedPoses() {
    for (int32_t id : forcedPoses) {
        RawTransformGroup* node = findNode(id);
        PhysicsRBObject* object = rigidBodyOf(node);
        if (!object || !object->actor || !object->actor->forcedPosePending) continue;
        setActorPose(*object->actor, node->getWorldMatrix());
    }
    forcedPoses.clear();
}

void ScenegraphPhysicsContext::Impl::removeObjects() {
    if (releaseQueue.empty()) return;
    removeWheelsOf(releaseQueue);
    for (PhysicsActor* actor : releaseQueue) {
        removeFromWorld(*actor);
        auto it = std::find_if(actors.begin(), actors.end(),
                               [actor](const std::unique_ptr<PhysicsActor>& a) { return a.get() == actor; });
        if (it != actors.end()) {
            // Swap-and-pop: the order of actors carries no meaning.
            std::swap(*it, actors.back());
            actors.pop_back();
        }
    }
    releaseQueue.clear();
}

// --- Impl: events ---

void ScenegraphPhysicsContext::Impl::collectAndDispatchEvents() {
    triggerPairs.clear();
    contactPairs.clear();
    const float stepSeconds = config.timestep;
    const int manifolds = dispatcher->getNumManifolds();
    for (int m = 0; m < manifolds; ++m) {
        btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
        PhysicsActor* a = actorOf(manifold->getBody0());
        PhysicsActor* b = actorOf(manifold->getBody1());
        if (!a || !b || a->released || b->released || manifold->getNumContacts() == 0) continue;
        if (a->trigger || b->trigger) {
            if (a->trigger && b->trigger) continue;
            for (int p = 0; p < manifold->getNumContacts(); ++p) {
                const btManifoldPoint& point = manifold->getContactPoint(p);
                if (point.getDistance() > 0.0f) continue;
                const int32_t shapeA = shapeNodeOf(manifold->getBody0(), point.m_partId0, point.m_index0);
                const int32_t shapeB = shapeNodeOf(manifold->getBody1(), point.m_partId1, point.m_index1);
                triggerPairs.push_back(a->trigger ? TriggerPair{shapeA, shapeB, b->nodeId}
                                                  : TriggerPair{shapeB, shapeA, a->nodeId});
                break;
            }
            continue;
        }
        if (!a->contactReport && !b->contactReport) continue;
        ContactPair pair{a->nodeId, b->nodeId, btVector3(0, 0, 0), btVector3(0, 0, 0)};
        bool touching = false;
        for (int p = 0; p < manifold->getNumContacts(); ++p) {
            const btManifoldPoint& point = manifold->getContactPoint(p);
            if (point.getDistance() > 1e-3f) continue;
            touching = true;
            pair.normalForce += point.m_normalWorldOnB * (point.m_appliedImpulse / stepSeconds);
            pair.frictionForce += (point.m_lateralFrictionDir1 * point.m_appliedImpulseLateral1 +
                                   point.m_lateralFrictionDir2 * point.m_appliedImpulseLateral2) /
                                  stepSeconds;
        }
        if (!touching) continue;
        if (pair.second < pair.first) {
            std::swap(pair.first, pair.second);
            pair.normalForce = -pair.normalForce;
            pair.frictionForce = -pair.frictionForce;
        }
        contactPairs.push_back(pair);
    }
    // Compound children make several manifolds per pair: merge them.
    std::sort(triggerPairs.begin(), triggerPairs.end());
    triggerPairs.erase(std::unique(triggerPairs.begin(), triggerPairs.end(),
                                   [](const TriggerPair& x, const TriggerPair& y) { return x.sameAs(y); }),
                       triggerPairs.end());
    std::sort(contactPairs.begin(), contactPairs.end());
    size_t kept = 0;
    for (size_t i = 0; i < contactPairs.size(); ++i) {
        if (kept > 0 && contactPairs[kept - 1].sameAs(contactPairs[i])) {
            contactPairs[kept - 1].normalForce += contactPairs[i].normalForce;
            contactPairs[kept - 1].frictionForce += contactPairs[i].frictionForce;
        } else {
            contactPairs[kept++] = contactPairs[i];
        }
    }
    contactPairs.resize(kept);

    // Receivers may delete nodes; every pair is looked up again right before its call.
    size_t i = 0, j = 0;
    while (i < triggerPairsBefore.size() || j < triggerPairs.size()) {
        if (j == triggerPairs.size() || (i < triggerPairsBefore.size() && triggerPairsBefore[i] < triggerPairs[j])) {
            dispatchTrigger(triggerPairsBefore[i++], TRIGGER_LEAVE);
        } else if (i == triggerPairsBefore.size() || triggerPairs[j] < triggerPairsBefore[i]) {
            dispatchTrigger(triggerPairs[j++], TRIGGER_ENTER);
        } else {
            dispatchTrigger(triggerPairs[j++], TRIGGER_STAY);
            ++i;
        }
    }
    i = 0, j = 0;
    while (i < contactPairsBefore.size() || j < contactPairs.size()) {
        if (j == contactPairs.size() || (i < contactPairsBefore.size() && contactPairsBefore[i] < contactPairs[j])) {
            ContactPair ended = contactPairsBefore[i++];
            ended.normalForce = ended.frictionForce = btVector3(0, 0, 0);
            dispatchContact(ended, CONTACT_END_TOUCH);
        } else if (i == contactPairsBefore.size() || contactPairs[j] < contactPairsBefore[i]) {
            dispatchContact(contactPairs[j++], CONTACT_START_TOUCH | CONTACT_TOUCH);
        } else {
            dispatchContact(contactPairs[j++], CONTACT_TOUCH);
            ++i;
        }
    }
    triggerPairsBefore.swap(triggerPairs);
    contactPairsBefore.swap(contactPairs);
}

void ScenegraphPhysicsContext::Impl::dispatchTrigger(const TriggerPair& pair, uint32_t status) {
    for (size_t k = 0; k < triggerReports.size(); ++k) {
        Entity* trigger = findEntity(pair.triggerShape);
        Entity* other = findEntity(pair.otherNode);
        Entity* otherShape = findEntity(pair.otherShape);
        if (!trigger && !other) return;
        InCallback inCallback(*this);
        triggerReports[k]->onTrigger(trigger, other, otherShape, status);
    }
}

void ScenegraphPhysicsContext::Impl::dispatchContact(const ContactPair& pair, uint32_t flags) {
    for (size_t k = 0; k < contactReports.size(); ++k) {
        Entity* first = findEntity(pair.first);
        Entity* second = findEntity(pair.second);
        if (!first && !second) return;
        InCallback inCallback(*this);
        contactReports[k]->onContact(first, second, flags, fromBt(pair.normalForce), fromBt(pair.frictionForce));
    }
}

// --- Impl: statistics and debug lines ---

void ScenegraphPhysicsContext::Impl::buildStats() {
    int dynamic = 0, awake = 0, statics = 0;
    for (const auto& actor : actors) {
        if (actor->body) {
            ++dynamic;
            if (actor->body->isActive()) ++awake;
        } else {
            ++statics;
        }
    }
    const int joints = world->getNumConstraints();
    const int pairs = broadphase->getOverlappingPairCache()->getNumOverlappingPairs();
    maxDynamic = std::max(maxDynamic, dynamic);
    maxStatic = std::max(maxStatic, statics);
    maxJoints = std::max(maxJoints, joints);
    maxPairs = std::max(maxPairs, pairs);
    statsText = "Dynamic " + std::to_string(dynamic) + " Max " + std::to_string(maxDynamic) + " Sleeping " +
                std::to_string(dynamic - awake) + "\n" + "Static " + std::to_string(statics) + " Max " +
                std::to_string(maxStatic) + "\n" + "Joints " + std::to_string(joints) + " Max " +
                std::to_string(maxJoints) + "\n" + "Pairs " + std::to_string(pairs) + " Max " +
                std::to_string(maxPairs) + "\n";
    // The zones are this context's phases since the last refresh, under "physics".
    double total = 0.0;
    int updates = 0;
    for (int p = 0; p < PHASE_COUNT; ++p) {
        total += phaseMicros[p];
        updates = std::max(updates, phaseCalls[p]);
    }
    statsZoneText = "Profiler\nphysics\n";
    statsNumberText = "count %parent %total %self hier  self\n";
    const auto clampShown = [](double v) { return v > 100000.0 ? 0 : int(v); };
    char line[96];
    std::snprintf(line, sizeof(line), "%4d    %4.0f  %4.0f %4.0f %6d %6d\n", clampShown(updates), 100.0, 100.0, 0.0,
                  clampShown(total), 0);
    statsNumberText += line;
    for (int p = 0; p < PHASE_COUNT; ++p) {
        statsZoneText += std::string(" ") + kPhaseNames[p] + "\n";
        const double share = total > 0.0 ? 100.0 * phaseMicros[p] / total : 0.0;
        std::snprintf(line, sizeof(line), "%4d    %4.0f  %4.0f %4.0f %6d %6d\n", clampShown(phaseCalls[p]), share,
                      share, share, clampShown(phaseMicros[p]), clampShown(phaseMicros[p]));
        statsNumberText += line;
        phaseMicros[p] = 0.0;
        phaseCalls[p] = 0;
    }
}

void ScenegraphPhysicsContext::Impl::drawDebugLines() {
    if (!debugDrawer || !debugDrawer->wantsPhysicsLines()) return;
    world->debugDrawWorld();
}

// --- ScenegraphPhysicsContext ---

ScenegraphPhysicsContext::ScenegraphPhysicsContext(const PhysicsConfig& config)
    : impl_(std::make_unique<Impl>(*this, config)) {}

ScenegraphPhysicsContext::~ScenegraphPhysicsContext() = default;

void ScenegraphPhysicsContext::simulate(float dtMs) {
    Impl& d = *impl_;
    if (!(dtMs > 0.0f) || !std::isfinite(dtMs) || d.simulating || !simulationEnabled) return;
    d.simulating = true;
    d.lastStepSeconds = dtMs / 1000.0f;
    ++d.steps;
    if (!parallel) {
        d.runStep(d.lastStepSeconds);
        return;
    }
    d.startWorker();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.jobSeconds = d.lastStepSeconds;
        d.jobPending = true;
    }
    d.wake.notify_one();
}

void ScenegraphPhysicsContext::fetchResults() {
    Impl& d = *impl_;
    if (!d.simulating) return;
    d.waitForStep();
    // What the worker logged during the step (the simulation's warnings) is written now, on the
    // main thread, once per frame.
    LogManager::instance().flushPending();
    d.simulating = false;
    d.posesApplied = false;
    d.stepFetched = true;
}

void ScenegraphPhysicsContext::update(float dtMs) {
    Impl& d = *impl_;
    if (d.refuseStepInCallback("physics update")) return;
    ProfileScope section("physics");
    if (!std::isfinite(dtMs)) dtMs = 0.0f;
    const float scaledDt = timeScale * dtMs;
    if (simulationEnabled) d.checkFrameTime(scaledDt);
    {
        PhaseScope phase(d, Impl::PHASE_FETCH_RESULTS);
        if (!parallel) simulate(scaledDt);
        fetchResults();
    }
    if (d.stepFetched) {
        PhaseScope phase(d, Impl::PHASE_EVENTS);
        d.stepFetched = false;
        d.collectAndDispatchEvents();
        d.checkJointBreaks();
    }
    d.drawDebugLines();
    {
        PhaseScope phase(d, Impl::PHASE_CREATE_NEW_OBJECTS);
        d.createNewObjects();
    }
    {
        PhaseScope phase(d, Impl::PHASE_UPDATE_ALL_OBJECTS);
        d.updateAllObjects();
    }
    {
        PhaseScope phase(d, Impl::PHASE_UPDATE_DYNAMIC_OBJECTS);
        d.writeBack();
        d.applyForces();
        d.applyDrives();
        d.applyWheelControls();
        d.applyJointChanges();
    }
    {
        PhaseScope phase(d, Impl::PHASE_UPDATE_CHARACTER_CONTROLLERS);
        d.updateControllers();
    }
    {
        PhaseScope phase(d, Impl::PHASE_UPDATE_FORCED_OBJECT_POSE);
        d.applyForcedPoses();
    }
    {
        PhaseScope phase(d, Impl::PHASE_REMOVE_OBJECTS);
        d.removeControllers();
        d.removeJoints();
        d.removeObjects();
        for (const auto& change : d.contactSwitches)
            if (PhysicsRBObject* object = rigidBodyOf(findNode(change.first)))
                if (object->actor) object->actor->contactReport = change.second;
        d.contactSwitches.clear();
    }
    if (oneShotRequest) {
        // The development key asks for the remote debugger. Bullet has none to connect to, so a
        // game that enabled it learns that the connection failed.
        oneShotRequest = false;
        if (d.config.vrdEnabled)
            logWrite("  Visual Remote Debugger: connection failed (" + d.config.vrdHost + ":" +
                     std::to_string(d.config.vrdPort) + ")\n");
    }
    if (statsRefreshRequest) {
        PhaseScope phase(d, Impl::PHASE_STATISTICS);
        statsRefreshRequest = false;
        d.buildStats();
    }
    if (parallel) simulate(scaledDt);
}

void ScenegraphPhysicsContext::extraUpdate(float ms) {
    if (!std::isfinite(ms) || ms <= 0.0f) return;
    if (impl_->refuseStepInCallback("extraUpdatePhysics")) return;
    constexpr float kFrameMs = 16.666668f;
    const int count = int(ms / kFrameMs);
    // Extra updates run serially: each one steps, fetches and applies before the next.
    const bool wasParallel = parallel;
    fetchResults();
    parallel = false;
    for (int i = 0; i < count; ++i) update(kFrameMs);
    parallel = wasParallel;
}

uint64_t ScenegraphPhysicsContext::stepCount() const { return impl_->steps; }
bool ScenegraphPhysicsContext::isSimulating() const { return impl_->simulating; }

void ScenegraphPhysicsContext::addTriggerReport(ITriggerReport* report) {
    if (report) impl_->triggerReports.push_back(report);
}
void ScenegraphPhysicsContext::addContactReport(IContactReport* report) {
    if (report) impl_->contactReports.push_back(report);
}
void ScenegraphPhysicsContext::setJointBreakReport(IJointBreakReport* report) { impl_->jointBreakReport = report; }
void ScenegraphPhysicsContext::setDebugDrawer(IPhysicsDebugDrawer* drawer) { impl_->debugDrawer = drawer; }

void ScenegraphPhysicsContext::registerSubtree(RawTransformGroup& root) { impl_->createQueue.push_back(root.getId()); }

void ScenegraphPhysicsContext::setRigidBodyType(RawTransformGroup& node, RigidBodyType type) {
    PhysicsRBObject* object = rigidBodyOf(&node);
    if (type == RB_NONE) {
        if (object) node.physicsObject.reset();  // a plain object; the old one lets go of its actor
        return;
    }
    const uint32_t bit = type == RB_STATIC ? PO_STATIC : (type == RB_DYNAMIC ? PO_DYNAMIC : PO_KINEMATIC);
    const uint32_t typeBits = PO_STATIC | PO_DYNAMIC | PO_KINEMATIC;
    if (object) {
        const bool wasStatic = object->isStatic();
        object->dirty |= typeBits;
        object->properties = (object->properties & ~typeBits) | bit;
        if (wasStatic != (bit == PO_STATIC)) {
            // Bullet's static objects are no bodies: the actor is built anew, and a body that was
            // static has no centre of mass of its own yet.
            auto copy = object->clone(node);
            if (wasStatic) copy->dirty &= ~uint32_t(PD_CENTER_OF_MASS);
            node.physicsObject = std::move(copy);
            registerSubtree(node);
        }
        return;
    }
    auto created = std::make_unique<PhysicsRBObject>(node);
    created->properties |= bit;
    created->dirty |= typeBits;
    node.physicsObject = std::move(created);
    registerSubtree(node);
}

void ScenegraphPhysicsContext::setMass(RawTransformGroup& node, float mass) {
    PhysicsRBObject* object = rigidBodyOf(&node);
    if (!object || object->isStatic()) return;
    if (!std::isfinite(mass) || mass <= 0.0f) {
        logWrite("Physics: setMass refused, mass must be a positive number\n");
        return;
    }
    if (!object->actor) {
        object->pendingMass = mass;
        return;
    }
    const float current = object->actor->mass;
    if (current <= 0.0f || object->density <= 0.0f) return;
    object->density = mass / (current / object->density);
    object->dirty |= PD_MASS;
}

float ScenegraphPhysicsContext::getMass(RawTransformGroup& node) const {
    PhysicsRBObject* object = rigidBodyOf(&node);
    return object && object->actor && object->actor->body ? object->actor->mass : 0.0f;
}

void ScenegraphPhysicsContext::setCenterOfMass(RawTransformGroup& node, const Vector3& centre) {
    PhysicsRBObject* object = rigidBodyOf(&node);
    if (!object || !object->isDynamic()) return;
    if (!isFinite(centre)) {
        logWrite("Physics: setCenterOfMass refused, the position is not a finite number\n");
        return;
    }
    object->centerOfMass = centre;
    object->dirty |= PD_CENTER_OF_MASS;
}

bool ScenegraphPhysicsContext::getCenterOfMass(RawTransformGroup& node, Vector3* centre) const {
    PhysicsRBObject* object = rigidBodyOf(&node);
    if (!object || !object->isDynamic()) return false;
    *centre = object->centerOfMass;
    return true;
}

void ScenegraphPhysicsContext::addForce(RawTransformGroup& node, const Vector3& force, const Vector3& position,
                                        bool local) {
    if (!rigidBodyOf(&node)) return;
    if (!isFinite(force) || !isFinite(position)) {
        logWrite("Physics: addForce refused for " + node.name() + ", force and position must be finite numbers\n");
        return;
    }
    impl_->forces.push_back({node.getId(), toBt(force), toBt(position), local});
}

bool ScenegraphPhysicsContext::getLinearVelocity(RawTransformGroup& node, Vector3* velocity) {
    *velocity = Vector3(0, 0, 0);
    PhysicsRBObject* object = rigidBodyOf(&node);
    if (!object || !object->actor || !object->actor->body) return false;
    impl_->waitForStep();  // the worker writes the velocities
    *velocity = fromBt(object->actor->body->getLinearVelocity());
    return true;
}

bool ScenegraphPhysicsContext::getAngularVelocity(RawTransformGroup& node, Vector3* velocity) {
    *velocity = Vector3(0, 0, 0);
    PhysicsRBObject* object = rigidBodyOf(&node);
    if (!object || !object->actor || !object->actor->body) return false;
    impl_->waitForStep();
    *velocity = fromBt(object->actor->body->getAngularVelocity());
    return true;
}

void ScenegraphPhysicsContext::enableContactReport(RawTransformGroup& node, bool on) {
    impl_->contactSwitches.emplace_back(node.getId(), on);
}

// --- queries ---

int ScenegraphPhysicsContext::raycastAll(const Vector3& origin, const Vector3& direction, float maxDistance,
                                         IRaycastReport& report) {
    Impl& d = *impl_;
    if (!isFinite(origin) || !validDirection(direction) || !std::isfinite(maxDistance) || maxDistance <= 0.0f) {
        logWrite("Physics: raycast refused, origin, direction and distance must be finite and the direction not 0\n");
        return 0;
    }
    d.waitForStep();
    // Bullet's ray test works on finite segments; a million metres is beyond any scene.
    const float distance = std::min(maxDistance, 1.0e6f);
    const btVector3 from = toBt(origin), to = from + toBt(normalize(direction)) * distance;
    static thread_local std::vector<AllHits::Hit> hits;
    hits.clear();
    AllHits callback(from, to, hits);
    d.world->rayTest(from, to, callback);
    std::sort(hits.begin(), hits.end(), [](const AllHits::Hit& a, const AllHits::Hit& b) { return a.fraction < b.fraction; });
    // One hit per shape, its nearest: a ray through a mesh meets its front and back faces, and
    // two triangles where it crosses their shared edge. Copies: the report may run scripts that
    // change the world's actors.
    std::vector<std::pair<int32_t, std::pair<btVector3, float>>> found;
    found.reserve(hits.size());
    for (const AllHits::Hit& hit : hits) {
        const int32_t node = d.shapeNodeOf(hit.object, hit.part, hit.index);
        const bool seen = std::any_of(found.begin(), found.end(), [node](const auto& f) { return f.first == node; });
        if (node && !seen) found.push_back({node, {hit.point, hit.fraction * distance}});
    }
    int reported = 0;
    for (const auto& hit : found) {
        Entity* node = findEntity(hit.first);
        if (!node) continue;
        ++reported;
        Impl::InCallback inCallback(d);
        if (!report.onHit(node, fromBt(hit.second.first), hit.second.second)) break;
    }
    return reported;
}

int ScenegraphPhysicsContext::raycastClosest(const Vector3& origin, const Vector3& direction, float maxDistance,
                                             IRaycastReport& report) {
    // The closest hit is the first of all hits: report it alone.
    struct First final : IRaycastReport {
        IRaycastReport& inner;
        explicit First(IRaycastReport& r) : inner(r) {}
        bool onHit(Entity* node, const Vector3& point, float distance) override {
            inner.onHit(node, point, distance);
            return false;
        }
    } first(report);
    return raycastAll(origin, direction, maxDistance, first) > 0 ? 1 : 0;
}

int ScenegraphPhysicsContext::overlapSphere(const Vector3& centre, float radius, IOverlapReport& report) {
    Impl& d = *impl_;
    if (!isFinite(centre) || !std::isfinite(radius) || radius <= 0.0f) {
        logWrite("Physics: overlapSphere refused, centre and radius must be finite and the radius positive\n");
        return 0;
    }
    d.waitForStep();
    btSphereShape sphere(radius);
    btCollisionObject probe;
    probe.setCollisionShape(&sphere);
    probe.setWorldTransform(btTransform(btMatrix3x3::getIdentity(), toBt(centre)));
    std::vector<std::pair<const btCollisionObject*, std::pair<int, int>>> contacts;
    SphereContacts callback(&probe, contacts);
    d.world->contactTest(&probe, callback);
    std::vector<int32_t> nodes;
    for (const auto& contact : contacts) {
        const int32_t node = d.shapeNodeOf(contact.first, contact.second.first, contact.second.second);
        if (node && std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
    }
    int reported = 0;
    for (int32_t id : nodes) {
        Entity* node = findEntity(id);
        if (!node) continue;
        ++reported;
        Impl::InCallback inCallback(d);
        report.onOverlap(node);
    }
    return reported;
}

// --- statistics ---

const std::string& ScenegraphPhysicsContext::statsText() const { return impl_->statsText; }
const std::string& ScenegraphPhysicsContext::statsZoneText() const { return impl_->statsZoneText; }
const std::string& ScenegraphPhysicsContext::statsNumberText() const { return impl_->statsNumberText; }

} // namespace talven
