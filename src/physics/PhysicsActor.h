#pragma once
// Inside the physics library only: what the context keeps per actor, and what the joint, wheel and
// controller parts of the context need from it.

#include <LinearMath/btTransform.h>

#include <cstdint>
#include <memory>
#include <vector>

class btCollisionObject;
class btCollisionShape;
class btRigidBody;
class btStridingMeshInterface;

namespace talven {

class PhysicsRBObject;

// How a hit on the actor's collision object names the shape node that was hit. A dynamic compound
// reports the child index, a static triangle mesh the mesh part (one part per collected shape);
// every other actor has one shape.
enum class ShapeIndexing : uint8_t { Single, ByChild, ByPart };

// One actor: a rigid body (dynamic or kinematic) or a static collision object, built from a node
// (a shape, a compound or a terrain). Bullet puts a body's frame at its centre of mass on its
// principal axes; the node keeps its own frame, so the actor remembers the offset between them.
struct PhysicsActor {
    PhysicsActor();
    ~PhysicsActor();
    PhysicsActor(const PhysicsActor&) = delete;
    PhysicsActor& operator=(const PhysicsActor&) = delete;

    btCollisionObject* object = nullptr;  // always set; the body itself when there is one
    btRigidBody* body = nullptr;          // null for static actors
    // bodyWorld = nodeWorld * nodeToBody (identity for static actors but terrains).
    btTransform nodeToBody = btTransform::getIdentity();
    int32_t nodeId = 0;  // the node that owns the physics object
    bool kinematic = false;
    bool trigger = false;
    bool contactReport = false;
    bool forcedPosePending = false;  // the node moved while the world was busy
    bool released = false;           // waits for "remove objects"; no more events
    // The object that built the actor; cleared when the object goes (the actor then waits for its
    // release in "remove objects").
    PhysicsRBObject* owner = nullptr;

    // Shape nodes hits are reported with, indexed as `indexing` says.
    ShapeIndexing indexing = ShapeIndexing::Single;
    std::vector<int32_t> shapeNodeIds;

    // Mass as built (density x hull volume per shape) and the density it was built with, so a new
    // density scales it; the diagonal inertia on the principal axes.
    float mass = 0.0f;
    float builtDensity = 1.0f;
    btVector3 inertia{0, 0, 0};

    // What the actor owns beyond shared convex hulls: its own shapes (compounds, meshes, scaled
    // hulls, heightfields) and the data they point into.
    std::vector<std::unique_ptr<btCollisionShape>> ownedShapes;
    std::unique_ptr<btStridingMeshInterface> meshInterface;
    std::vector<float> vertexData;
    std::vector<int32_t> indexData;
    std::vector<float> heightData;
    // Convex children in the node's frame, kept so a new centre of mass can rebuild the compound.
    std::vector<btCollisionShape*> childShapes;
    std::vector<btTransform> childPoses;
};

} // namespace talven
