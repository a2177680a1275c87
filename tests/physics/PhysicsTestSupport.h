#pragma once
// A physics world with nodes built in code: box meshes without a render device, shapes carrying
// rigid bodies, and a serial context stepped at the configured fixed step.

#include "physics/PhysicsActor.h"
#include "physics/PhysicsContextImpl.h"
#include "physics/PhysicsObjects.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/Shape.h"
#include "support/TestSupport.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

namespace talven::test {

// An axis-aligned box centred on the origin: 8 corners, 12 outward-facing triangles.
inline MeshData boxMeshData(const Vector3& half) {
    MeshData mesh;
    for (int i = 0; i < 8; ++i)
        mesh.positions.push_back({(i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z});
    const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        MeshTriangle a, b;
        a.vertex[0] = f[0], a.vertex[1] = f[1], a.vertex[2] = f[2];
        b.vertex[0] = f[0], b.vertex[1] = f[2], b.vertex[2] = f[3];
        mesh.triangles.push_back(a);
        mesh.triangles.push_back(b);
    }
    return mesh;
}

class PhysicsTest : public ::testing::Test {
protected:
    static constexpr float kStepMs = 16.6f;  // one fixed step of 0.0166 s per update

    void SetUp() override {
        context = std::make_unique<ScenegraphPhysicsContext>(PhysicsConfig{});
        context->parallel = false;
        root = std::make_unique<TransformGroup>("root");
    }
    void TearDown() override {
        root.reset();
        context.reset();
        for (auto& entry : geometries) entry.second->release();
    }

    // One geometry per size, shared like the meshes of a scene file.
    Geometry* box(const Vector3& half) {
        auto key = std::make_tuple(half.x, half.y, half.z);
        auto it = geometries.find(key);
        if (it != geometries.end()) return it->second;
        auto* geometry = new IndexedFaceSetGeometry("box", boxMeshData(half), 0, nullptr);
        geometry->addRef();
        geometries[key] = geometry;
        return geometry;
    }

    // A box shape under parent at a position, with a rigid body of the given property bits (0:
    // no physics object).
    Shape* addBox(RawTransformGroup* parent, const std::string& name, const Vector3& half, const Vector3& position,
                  uint32_t bodyBits) {
        auto* shape = new Shape(name, box(half));
        shape->setTranslation(position);
        if (bodyBits) {
            auto object = std::make_unique<PhysicsRBObject>(*shape);
            object->properties |= bodyBits;
            shape->physicsObject = std::move(object);
        }
        (parent ? parent : root.get())->addChild(shape);
        return shape;
    }
    TransformGroup* addGroup(RawTransformGroup* parent, const std::string& name, const Vector3& position,
                             uint32_t bodyBits) {
        auto* group = new TransformGroup(name);
        group->setTranslation(position);
        if (bodyBits) {
            auto object = std::make_unique<PhysicsRBObject>(*group);
            object->properties |= bodyBits;
            group->physicsObject = std::move(object);
        }
        (parent ? parent : root.get())->addChild(group);
        return group;
    }
    // A static floor whose top face lies at y = 0.
    Shape* addFloor(float halfSize = 20.0f) {
        return addBox(nullptr, "floor", {halfSize, 0.5f, halfSize}, {0, -0.5f, 0}, PO_STATIC);
    }

    void step(int updates = 1) {
        for (int i = 0; i < updates; ++i) context->update(kStepMs);
    }
    static PhysicsActor* actorOf(RawTransformGroup* node) {
        PhysicsRBObject* object = rigidBodyOf(node);
        return object ? object->actor : nullptr;
    }
    static Vector3 position(RawTransformGroup* node) { return row(node->getWorldMatrix(), 3); }

    LogCapture log;
    std::unique_ptr<ScenegraphPhysicsContext> context;
    std::unique_ptr<TransformGroup> root;
    std::map<std::tuple<float, float, float>, Geometry*> geometries;
};

} // namespace talven::test
