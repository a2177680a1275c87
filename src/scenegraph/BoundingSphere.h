#pragma once
// Bounding spheres of subtrees: geometry (frustum culling), light ranges (which lights touch an
// object) and audio ranges. A radius of 0 means empty.

#include "base/Math.h"

#include <cstdint>

namespace talven {

enum BoundsKind : int { BOUNDS_GEOMETRY = 0, BOUNDS_LIGHT = 1, BOUNDS_AUDIO = 2, BOUNDS_KIND_COUNT = 3 };

// A plane n.p + d with the inside where n.p + d > 0.
struct Plane {
    Vector3 normal;
    float d = 0.0f;
};

class BoundingVolume {
public:
    virtual ~BoundingVolume() = default;
    virtual void assign(const BoundingVolume& other) = 0;
    virtual void reset() = 0;
    virtual void merge(const BoundingVolume& other, const Matrix4x4& matrix) = 0;
    virtual bool intersects(const BoundingVolume& other) const = 0;
    virtual bool intersectsFrustum(const Plane planes[6]) const = 0;
    virtual bool intersectsRay(const Vector3& origin, const Vector3& direction) const = 0;
    virtual bool rayDistance(const Vector3& origin, const Vector3& direction, float* distance) const = 0;
    virtual bool containsPoint(const Vector3& point) const = 0;
    virtual void transform(const Matrix4x4& matrix) = 0;
    virtual Vector3 getCenter() const = 0;
    virtual float getRadius() const = 0;
};

class BoundingSphere final : public BoundingVolume {
public:
    BoundingSphere() = default;
    BoundingSphere(const Vector3& centerValue, float radiusValue) : center(centerValue), radius(radiusValue) {}

    void assign(const BoundingVolume& other) override;
    void reset() override {
        center = {};
        radius = 0.0f;
    }
    // Grows this sphere to hold the other one transformed by the matrix.
    void merge(const BoundingVolume& other, const Matrix4x4& matrix) override;
    bool intersects(const BoundingVolume& other) const override;
    bool intersectsFrustum(const Plane planes[6]) const override;
    // The infinite line through origin, in both directions.
    bool intersectsRay(const Vector3& origin, const Vector3& direction) const override;
    bool rayDistance(const Vector3& origin, const Vector3& direction, float* distance) const override;
    bool containsPoint(const Vector3& point) const override;
    void transform(const Matrix4x4& matrix) override;
    Vector3 getCenter() const override { return center; }
    float getRadius() const override { return radius; }

    // Non-zero: skipped as the source of assign and merge and never intersecting. The engine makes
    // every sphere with 0.
    int32_t ignored = 0;
    Vector3 center;
    float radius = 0.0f;
};

} // namespace talven
