// Turning node trees into actors: compounds, single shapes and terrains, their convex hulls,
// triangle meshes and heightfields, and the mass of dynamic bodies.

#include "base/Log.h"
#include "physics/MassProperties.h"
#include "physics/PhysicsContextImpl.h"
#include "physics/PhysicsObjects.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/Shape.h"
#include "terrain/TerrainTransformGroup.h"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cmath>

namespace talven {

// --- conversions ---

btTransform toBtTransform(const Matrix4x4& m) {
    Vector3 axes[3];
    for (int i = 0; i < 3; ++i) {
        axes[i] = row(m, i);
        const float len = length(axes[i]);
        if (len > 0.0f && std::isfinite(len)) axes[i] = axes[i] * (1.0f / len);
    }
    btMatrix3x3 basis(axes[0].x, axes[1].x, axes[2].x, axes[0].y, axes[1].y, axes[2].y, axes[0].z, axes[1].z,
                      axes[2].z);
    return btTransform(basis, toBt(row(m, 3)));
}

Matrix4x4 fromBtTransform(const btTransform& t) {
    Matrix4x4 m;
    const btMatrix3x3& b = t.getBasis();
    for (int i = 0; i < 3; ++i) setRow(m, i, fromBt(b.getColumn(i)));
    setRow(m, 3, fromBt(t.getOrigin()));
    return m;
}

bool isFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vector3 axisScales(const Matrix4x4& m) { return {length(row(m, 0)), length(row(m, 1)), length(row(m, 2))}; }

bool isScaled(const Matrix4x4& m) {
    const Vector3 s = axisScales(m);
    // Rotations composed in float keep their rows within a few ulps of unit length.
    constexpr float kTolerance = 1e-4f;
    return std::fabs(s.x - 1.0f) > kTolerance || std::fabs(s.y - 1.0f) > kTolerance ||
           std::fabs(s.z - 1.0f) > kTolerance;
}

Matrix4x4 worldFromLocal(RawTransformGroup& node) {
    Node* parent = node.getParent();
    if (node.inheritsTransform() && isRawTransformGroup(parent))
        return multiplyAffine(node.getLocalMatrix(), static_cast<RawTransformGroup*>(parent)->getWorldMatrix());
    if (!node.inheritsTransform() && !node.isWorldDirty()) return node.getWorldMatrix();
    return node.getLocalMatrix();
}

namespace {

bool isShape(const Node* node) { return node && (node->getTypeFlags() & kShapeBit); }
bool isLod(const Node* node) { return node && (node->getTypeFlags() & kLODTransformGroupBit); }
bool isTerrain(const Node* node) { return node && (node->getTypeFlags() & kTerrainTransformGroupBit); }

void scaleRefused(const std::string& name) {
    logWrite("Physics: " + name + " failed. Scale not allowed for kinematic or dynamic objects.\n");
}

const IndexedFaceSetGeometry* meshGeometryOf(Shape& shape) {
    Geometry* geometry = shape.geometry();
    if (!geometry || geometry->kind() != Geometry::KIND_INDEXED_FACE_SET) return nullptr;
    return static_cast<const IndexedFaceSetGeometry*>(geometry);
}

// Collects the shapes a compound takes: the one collection starts at, and below it every shape
// marked as a compound child, without entering nested compounds.
void collectCompoundShapes(RawTransformGroup& node, bool start, std::vector<Shape*>& out) {
    if (isShape(&node)) {
        PhysicsRBObject* object = rigidBodyOf(&node);
        if (start || (object && (object->properties & PO_COMPOUND_CHILD))) out.push_back(static_cast<Shape*>(&node));
    }
    for (Node* child : node.children()) {
        if (!isRawTransformGroup(child)) continue;
        auto* group = static_cast<RawTransformGroup*>(child);
        if (group->physicsFlags() & PO_COMPOUND) continue;
        collectCompoundShapes(*group, false, out);
    }
}

} // namespace

// --- walking the tree ---

void ScenegraphPhysicsContext::Impl::createActors(RawTransformGroup& root) {
    bool scaledAbove = false;
    for (Node* n = root.getParent(); isRawTransformGroup(n); n = n->getParent())
        if (isScaled(static_cast<RawTransformGroup*>(n)->getLocalMatrix())) scaledAbove = true;
    createActorsIn(root, scaledAbove);
}

void ScenegraphPhysicsContext::Impl::createActorsIn(RawTransformGroup& node, bool scaledAbove) {
    const bool scaled = scaledAbove || isScaled(node.getLocalMatrix());
    if (jointOf(&node)) jointNodes.push_back(node.getId());
    PhysicsRBObject* object = rigidBodyOf(&node);
    if (object && (object->properties & PO_RIGID_BODY) && !object->actor) {
        if ((object->properties & PO_COMPOUND) || isLod(&node))
            buildCompoundActor(node, *object, scaled);
        else if (isShape(&node))
            buildShapeActor(static_cast<Shape&>(node), *object, scaled);
        else if (isTerrain(&node) && (object->properties & PO_STATIC))
            buildHeightfieldActor(node, *object, scaled);
    }
    if (isLod(&node)) return;
    // By index: building never changes the tree, but a copy keeps this safe if it ever does.
    for (size_t i = 0; i < node.children().size(); ++i) {
        Node* child = node.children()[i];
        if (isRawTransformGroup(child)) createActorsIn(*static_cast<RawTransformGroup*>(child), scaled);
    }
}

void ScenegraphPhysicsContext::Impl::buildCompoundActor(RawTransformGroup& node, PhysicsRBObject& object, bool scaled) {
    std::vector<Shape*> collected;
    if (isLod(&node)) {
        Node* last = node.getChildAt(node.getNumChildren() - 1);
        if (isRawTransformGroup(last)) collectCompoundShapes(*static_cast<RawTransformGroup*>(last), true, collected);
    } else {
        collectCompoundShapes(node, true, collected);
    }
    const bool isStaticActor = (object.properties & PO_STATIC) != 0;
    if (!isStaticActor && scaled && isScaled(node.getWorldMatrix())) {
        scaleRefused(node.name());
        object.properties &= ~uint32_t(PO_RIGID_BODY);
        object.dirty |= PD_RIGID_BODY;
        return;
    }
    Matrix4x4 inverseNode;
    inverseAffine(fromBtTransform(toBtTransform(node.getWorldMatrix())), &inverseNode);
    std::vector<Shape*> shapes;
    std::vector<Matrix4x4> poses;
    for (Shape* shape : collected) {
        const Matrix4x4 pose = multiplyAffine(shape->getWorldMatrix(), inverseNode);
        if (!isStaticActor && isScaled(pose)) {
            scaleRefused(shape->name());
            continue;
        }
        shapes.push_back(shape);
        poses.push_back(pose);
    }
    if (isStaticActor)
        buildStaticActor(node, object, shapes, poses);
    else
        buildDynamicActor(node, object, shapes, poses);
}

void ScenegraphPhysicsContext::Impl::buildShapeActor(Shape& shape, PhysicsRBObject& object, bool scaled) {
    if (object.properties & PO_COMPOUND_CHILD) return;  // its compound takes it
    const std::vector<Shape*> shapes{&shape};
    if (object.properties & PO_STATIC) {
        // The pose carries the node's world scale; the actor itself sits at the unscaled pose.
        Matrix4x4 inverseRigid;
        inverseAffine(fromBtTransform(toBtTransform(shape.getWorldMatrix())), &inverseRigid);
        buildStaticActor(shape, object, shapes, {multiplyAffine(shape.getWorldMatrix(), inverseRigid)});
        return;
    }
    if (scaled || isScaled(shape.getWorldMatrix())) {
        scaleRefused(shape.name());
        object.properties &= ~uint32_t(PO_RIGID_BODY);
        object.dirty |= PD_RIGID_BODY;
        return;
    }
    buildDynamicActor(shape, object, shapes, {Matrix4x4::identity()});
}

bool ScenegraphPhysicsContext::Impl::convexHullOf(Shape& shape, const Matrix4x4* transform, float margin,
                                                  PhysicsActor& owner, HullInfo* out) {
    const IndexedFaceSetGeometry* geometry = meshGeometryOf(shape);
    const auto fail = [&] {
        logWrite("Physics: " + shape.name() + " failed. Too many vertices or bad geometry.\n");
        return false;
    };
    if (!geometry) return fail();
    const std::pair<int32_t, float> key{geometry->getId(), margin};
    if (!transform) {
        auto it = hullCache.find(key);
        if (it != hullCache.end()) {
            *out = it->second.info;
            return true;
        }
    }
    const MeshData& mesh = geometry->mesh();
    if (mesh.positions.size() < 3 || mesh.triangles.empty()) return fail();
    std::vector<float> points;
    points.reserve(mesh.positions.size() * 3);
    for (const Vector3& p : mesh.positions) {
        const Vector3 q = transform ? transformPoint(p, *transform) : p;
        if (!isFinite(q)) return fail();
        points.insert(points.end(), {q.x, q.y, q.z});
    }
    const int count = int(mesh.positions.size());
    btConvexHullComputer full;
    full.compute(points.data(), 3 * int(sizeof(float)), count, 0.0f, 0.0f);
    if (full.vertices.size() < 3) return fail();
    HullInfo info;
    auto hull = std::make_unique<btConvexHullShape>();
    for (int i = 0; i < full.vertices.size(); ++i) hull->addPoint(full.vertices[i], false);
    hull->recalcLocalAabb();
    hull->setMargin(margin);
    // Faces and edges let Bullet clip whole contact faces against other hulls and mesh triangles
    // instead of gathering one point per step, which is what keeps landing boxes flat and stacks
    // still. Those face contacts lie on the hull itself, so the hull is not shrunk by its margin.
    hull->initializePolyhedralFeatures();
    info.shape = hull.get();
    if (transform) {
        owner.ownedShapes.push_back(std::move(hull));
    } else {
        CachedHull& cached = hullCache[key];
        cached.shape = std::move(hull);
        cached.info = info;
    }
    *out = info;
    return true;
}

bool ScenegraphPhysicsContext::Impl::buildDynamicActor(RawTransformGroup& node, PhysicsRBObject& object,
                                                       const std::vector<Shape*>& shapes,
                                                       const std::vector<Matrix4x4>& poses) {
    auto actor = std::make_unique<PhysicsActor>();
    actor->kinematic = (object.properties & PO_KINEMATIC) && !(object.properties & PO_DYNAMIC);
    actor->trigger = (object.properties & PO_TRIGGER) != 0;
    const float margin = object.skinWidth > 0.0f ? object.skinWidth : config.skinWidth;
    std::vector<HullInfo> hulls;
    std::vector<btTransform> hullPoses;
    std::vector<float> densities;
    for (size_t i = 0; i < shapes.size(); ++i) {
        HullInfo info;
        if (!convexHullOf(*shapes[i], nullptr, margin, *actor, &info)) continue;
        hulls.push_back(info);
        hullPoses.push_back(toBtTransform(poses[i]));
        // A compound child with its own rigid-body values carries its own density.
        PhysicsRBObject* own = rigidBodyOf(shapes[i]);
        densities.push_back(own && own != &object ? own->density : object.density);
        actor->childShapes.push_back(info.shape);
        actor->childPoses.push_back(hullPoses.back());
        actor->shapeNodeIds.push_back(shapes[i]->getId());
    }
    if (hulls.empty()) return false;
    btTransform principal = btTransform::getIdentity();
    if (actor->trigger) {
        // Triggers carry no mass of their own.
        actor->mass = 1.0f;
        actor->inertia = btVector3(1, 1, 1);
    } else {
        std::vector<MassProperties> parts(hulls.size());
        for (size_t i = 0; i < hulls.size(); ++i)
            convexHullMass(hulls[i].shape->getUnscaledPoints(), hulls[i].shape->getNumPoints(), densities[i], &parts[i]);
        const MassProperties total = combineMass(parts.data(), hullPoses.data(), int(parts.size()));
        if (total.mass > 0.0f && std::isfinite(total.mass)) {
            actor->mass = total.mass;
            principalAxes(total, &principal, &actor->inertia);
        } else {
            // Flat meshes enclose no volume: they still fall, as a unit mass.
            actor->mass = 1.0f;
            actor->inertia = btVector3(1, 1, 1);
        }
    }
    actor->builtDensity = object.density;
    if (object.pendingMass > 0.0f && !actor->trigger) {
        // A mass set before the actor existed: the density follows it now.
        const float factor = object.pendingMass / actor->mass;
        object.density *= factor;
        actor->builtDensity = object.density;
        actor->mass = object.pendingMass;
        actor->inertia *= factor;
    }
    object.pendingMass = 0.0f;
    // The body frame sits at the centre of mass on the principal axes, unless a centre was set.
    if ((object.dirty & PD_CENTER_OF_MASS) && isFinite(object.centerOfMass))
        principal.setOrigin(toBt(object.centerOfMass));
    actor->nodeToBody = principal;
    object.centerOfMass = fromBt(principal.getOrigin());

    // The shape goes on once the body exists (rebuildBodyShape), mass and inertia with applyMassProps.
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, nullptr, btVector3(0, 0, 0));
    info.m_restitution = object.restitution;
    info.m_friction = object.staticFriction;
    info.m_startWorldTransform = toBtTransform(node.getWorldMatrix()) * actor->nodeToBody;
    auto* body = new btRigidBody(info);
    actor->body = body;
    actor->object = body;
    rebuildBodyShape(*actor);
    applyMassProps(*actor);
    attach(object, std::move(actor));
    return true;
}

void ScenegraphPhysicsContext::Impl::buildStaticActor(RawTransformGroup& node, PhysicsRBObject& object,
                                                      const std::vector<Shape*>& shapes,
                                                      const std::vector<Matrix4x4>& poses) {
    auto actor = std::make_unique<PhysicsActor>();
    actor->trigger = (object.properties & PO_TRIGGER) != 0;
    const float margin = object.skinWidth > 0.0f ? object.skinWidth : config.skinWidth;
    btCollisionShape* shape = nullptr;
    if (actor->trigger) {
        // Triggers need a volume, so static triggers are hulls too (in their compound's frame).
        auto compound = std::make_unique<btCompoundShape>(true, int(shapes.size()));
        for (size_t i = 0; i < shapes.size(); ++i) {
            HullInfo info;
            if (!convexHullOf(*shapes[i], &poses[i], margin, *actor, &info)) continue;
            compound->addChildShape(btTransform::getIdentity(), info.shape);
            actor->shapeNodeIds.push_back(shapes[i]->getId());
        }
        if (actor->shapeNodeIds.empty()) return;
        actor->indexing = ShapeIndexing::ByChild;
        shape = compound.get();
        actor->ownedShapes.push_back(std::move(compound));
    } else {
        // One triangle mesh for every shape, one mesh part each, baked into the node's frame.
        std::vector<std::pair<size_t, size_t>> parts;  // first vertex float, first index
        for (size_t i = 0; i < shapes.size(); ++i) {
            const IndexedFaceSetGeometry* geometry = meshGeometryOf(*shapes[i]);
            if (!geometry || geometry->mesh().triangles.empty()) {
                logWrite("Physics: " + shapes[i]->name() + " failed. Too many vertices or bad geometry.\n");
                continue;
            }
            const MeshData& mesh = geometry->mesh();
            const size_t firstFloat = actor->vertexData.size(), firstIndex = actor->indexData.size();
            bool good = true;
            for (const Vector3& p : mesh.positions) {
                const Vector3 q = transformPoint(p, poses[i]);
                good = good && isFinite(q);
                actor->vertexData.insert(actor->vertexData.end(), {q.x, q.y, q.z});
            }
            for (const MeshTriangle& t : mesh.triangles)
                for (uint32_t v : t.vertex) {
                    good = good && v < mesh.positions.size();
                    actor->indexData.push_back(int32_t(v));
                }
            if (!good) {
                logWrite("Physics: " + shapes[i]->name() + " failed. Too many vertices or bad geometry.\n");
                actor->vertexData.resize(firstFloat);
                actor->indexData.resize(firstIndex);
                continue;
            }
            parts.emplace_back(firstFloat, firstIndex);
            actor->shapeNodeIds.push_back(shapes[i]->getId());
        }
        if (parts.empty()) return;
        auto array = std::make_unique<btTriangleIndexVertexArray>();
        for (size_t i = 0; i < parts.size(); ++i) {
            const size_t floatEnd = i + 1 < parts.size() ? parts[i + 1].first : actor->vertexData.size();
            const size_t indexEnd = i + 1 < parts.size() ? parts[i + 1].second : actor->indexData.size();
            btIndexedMesh part;
            part.m_numVertices = int((floatEnd - parts[i].first) / 3);
            part.m_vertexBase = reinterpret_cast<const unsigned char*>(actor->vertexData.data() + parts[i].first);
            part.m_vertexStride = 3 * int(sizeof(float));
            part.m_vertexType = PHY_FLOAT;
            part.m_numTriangles = int((indexEnd - parts[i].second) / 3);
            part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(actor->indexData.data() + parts[i].second);
            part.m_triangleIndexStride = 3 * int(sizeof(int32_t));
            part.m_indexType = PHY_INTEGER;
            array->addIndexedMesh(part, PHY_INTEGER);
        }
        auto mesh = std::make_unique<btBvhTriangleMeshShape>(array.get(), true, true);
        mesh->setMargin(margin);
        actor->indexing = ShapeIndexing::ByPart;
        shape = mesh.get();
        actor->meshInterface = std::move(array);
        actor->ownedShapes.push_back(std::move(mesh));
    }
    auto* collisionObject = new btCollisionObject();
    collisionObject->setCollisionShape(shape);
    collisionObject->setWorldTransform(toBtTransform(node.getWorldMatrix()));
    collisionObject->setRestitution(object.restitution);
    collisionObject->setFriction(object.staticFriction);
    actor->object = collisionObject;
    attach(object, std::move(actor));
}

void ScenegraphPhysicsContext::Impl::buildHeightfieldActor(RawTransformGroup& node, PhysicsRBObject& object,
                                                           bool scaled) {
    if (scaled || isScaled(node.getWorldMatrix())) {
        logWrite("Physics: " + node.name() + " failed. Scale not allowed for terrain.\n");
        return;
    }
    const GeoMipMappingTerrain& terrain = static_cast<TerrainTransformGroup&>(node).terrain();
    const uint32_t size = terrain.size();
    if (size < 2 || terrain.heights().size() < size_t(size) * size) return;  // no heightmap (logged by the terrain)
    auto actor = std::make_unique<PhysicsActor>();
    actor->heightData.resize(size_t(size) * size);
    float lowest = 3.4e38f, highest = -3.4e38f;
    for (size_t i = 0; i < actor->heightData.size(); ++i) {
        const float h = float(terrain.heights()[i]) * terrain.heightUnit();
        actor->heightData[i] = h;
        lowest = std::min(lowest, h);
        highest = std::max(highest, h);
    }
    // Heights are row-major with the column along x, as Bullet reads them (up axis y). Bullet
    // centres the field on its bounding box; the terrain is centred on its node in x and z only.
    auto field = std::make_unique<btHeightfieldTerrainShape>(int(size), int(size), actor->heightData.data(), lowest,
                                                              highest, 1, false);
    const float upp = terrain.unitsPerPixel();
    field->setLocalScaling(btVector3(upp, 1.0f, upp));
    field->setMargin(object.skinWidth > 0.0f ? object.skinWidth : config.skinWidth);
    actor->nodeToBody = btTransform(btMatrix3x3::getIdentity(), btVector3(0, (lowest + highest) * 0.5f, 0));
    auto* collisionObject = new btCollisionObject();
    collisionObject->setCollisionShape(field.get());
    collisionObject->setWorldTransform(toBtTransform(node.getWorldMatrix()) * actor->nodeToBody);
    collisionObject->setRestitution(object.restitution);
    collisionObject->setFriction(object.staticFriction);
    actor->ownedShapes.push_back(std::move(field));
    actor->shapeNodeIds.push_back(node.getId());
    actor->object = collisionObject;
    attach(object, std::move(actor));
}

void ScenegraphPhysicsContext::Impl::rebuildBodyShape(PhysicsActor& actor) {
    const btTransform bodyFromNode = actor.nodeToBody.inverse();
    btCollisionShape* shape = nullptr;
    // A lone part already centred on the body frame needs no compound around it.
    if (actor.childShapes.size() == 1) {
        const btTransform local = bodyFromNode * actor.childPoses[0];
        if (local.getOrigin().length2() < 1e-12f && (local.getBasis().getRow(0) - btVector3(1, 0, 0)).length2() < 1e-12f &&
            (local.getBasis().getRow(1) - btVector3(0, 1, 0)).length2() < 1e-12f)
            shape = actor.childShapes[0];
    }
    if (!shape) {
        auto compound = std::make_unique<btCompoundShape>(true, int(actor.childShapes.size()));
        for (size_t i = 0; i < actor.childShapes.size(); ++i)
            compound->addChildShape(bodyFromNode * actor.childPoses[i], actor.childShapes[i]);
        shape = compound.get();
        // An earlier compound of this actor goes; hulls of the cache are not in ownedShapes.
        actor.ownedShapes.erase(std::remove_if(actor.ownedShapes.begin(), actor.ownedShapes.end(),
                                               [](const std::unique_ptr<btCollisionShape>& s) {
                                                   return s->getShapeType() == COMPOUND_SHAPE_PROXYTYPE;
                                               }),
                                actor.ownedShapes.end());
        actor.ownedShapes.push_back(std::move(compound));
    }
    actor.indexing = shape->getShapeType() == COMPOUND_SHAPE_PROXYTYPE ? ShapeIndexing::ByChild : ShapeIndexing::Single;
    if (actor.body) actor.body->setCollisionShape(shape);
}

} // namespace talven
