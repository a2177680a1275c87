#pragma once
// Emitter meshes for the particle tests: triangles with corner normals, built without a device.

#include "base/Math.h"
#include "scenegraph/IndexedFaceSetGeometry.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace talven::test {

struct EmitterTriangle {
    Vector3 corners[3];
    Vector3 normal{0, 1, 0};  // of every corner
};

// A counted mesh geometry over the triangles; the caller releases it.
inline IndexedFaceSetGeometry* makeEmitter(const std::vector<EmitterTriangle>& triangles, bool normals = true) {
    MeshData mesh;
    for (const EmitterTriangle& t : triangles) {
        MeshTriangle triangle;
        for (int k = 0; k < 3; ++k) {
            triangle.vertex[k] = uint32_t(mesh.positions.size());
            mesh.positions.push_back(t.corners[k]);
        }
        if (normals) {
            triangle.flags = MeshTriangle::HAS_NORMALS;
            triangle.attributes = uint32_t(mesh.attributes.size());
            for (int k = 0; k < 3; ++k) mesh.attributes.insert(mesh.attributes.end(), {t.normal.x, t.normal.y, t.normal.z});
        }
        mesh.triangles.push_back(triangle);
    }
    auto* geometry = new IndexedFaceSetGeometry("emitter", std::move(mesh), 0, nullptr);
    geometry->addRef();
    return geometry;
}

// A floor triangle of the given area in the y = 0 plane, wound to face up, its right angle at
// (x, 0, 0).
inline EmitterTriangle floorTriangle(float x, float area) {
    const float side = std::sqrt(2.0f * area);
    return EmitterTriangle{{Vector3(x, 0, 0), Vector3(x + side, 0, 0), Vector3(x, 0, -side)}, Vector3(0, 1, 0)};
}

// Holds one reference to a counted object and drops it at the end of the scope.
template <class T>
struct Counted {
    explicit Counted(T* object) : get(object) {
        if (get) get->addRef();
    }
    ~Counted() {
        if (get) get->release();
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    T* operator->() const { return get; }
    T* get;
};

} // namespace talven::test
