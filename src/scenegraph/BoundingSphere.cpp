/*
 * Implements the sphere operations behind scene bounds: merging a child's sphere into a parent's
 * through a matrix, and tests against other spheres, frustum planes, lines and points. Every
 * incoming volume is cast to a sphere without a check, so only BoundingSphere instances may be
 * passed. A sphere with non-zero ignored is skipped as the source of assign, merge and intersects.
 * Merge also skips radius 0, treating it as empty.
 */
#include "scenegraph/BoundingSphere.h"

#include <cmath>
#include <limits>

namespace talven {

namespace {
// An unchecked static_cast, so any other BoundingVolume subclass here is undefined behaviour.
const BoundingSphere& asSphere(const BoundingVolume& volume) { return static_cast<const BoundingSphere&>(volume); }
} // namespace

void BoundingSphere::assign(const BoundingVolume& other) {
    const BoundingSphere& o = asSphere(other);
    if (o.ignored) return;
    center = o.center;
    radius = o.radius;
}

void BoundingSphere::merge(const BoundingVolume& other, const Matrix4x4& matrix) {
    const BoundingSphere& o = asSphere(other);
    // An empty sphere adds nothing. Taken as a point it would drag every ancestor's sphere to the
    // origin of each node that has nothing of this kind (groups, cameras, the lights in geometry
    // bounds), mixing the kinds and loosening culling.
    if (o.ignored || o.radius == 0.0f) return;
    const Vector3 otherCenter = transformPoint(o.center, matrix);
    const float otherRadius = o.radius * maxAxisScale(matrix);
    if (radius == 0.0f) {
        center = otherCenter;
        radius = otherRadius;
        return;
    }
    const float distanceSquared = lengthSquared(center - otherCenter);
    const float gap = radius - otherRadius;
    // If the distance between centres exceeds the radius difference, neither sphere holds the
    // other, and the result spans both far edges. For example, this sphere at 0 with radius 1 and
    // the other at (4,0,0) with radius 1 give d = 4 and k = 0.5, so the centre becomes (2,0,0) and
    // the radius 3, covering -1 to 5.
    if (distanceSquared > gap * gap) {
        const float d = std::sqrt(distanceSquared);
        const float k = (d + radius - otherRadius) / (2.0f * d);
        center = otherCenter + (center - otherCenter) * k;
        radius = (otherRadius + d + radius) * 0.5f;
    } else if (radius < otherRadius) {
        center = otherCenter;  // the other sphere holds this one
        radius = otherRadius;
    }
}

bool BoundingSphere::intersects(const BoundingVolume& other) const {
    const BoundingSphere& o = asSphere(other);
    if (o.ignored) return false;
    const float reach = radius + o.radius;
    return lengthSquared(center - o.center) <= reach * reach;
}

bool BoundingSphere::intersectsFrustum(const Plane planes[6]) const {
    for (int i = 0; i < 6; ++i)
        if (dot(planes[i].normal, center) + planes[i].d <= -radius) return false;
    return true;
}

bool BoundingSphere::intersectsRay(const Vector3& origin, const Vector3& direction) const {
    const Vector3 offset = origin - center;
    const float b = dot(direction, offset);
    // The discriminant of the line-sphere quadratic, which assumes a unit-length direction.
    return b * b - (lengthSquared(offset) - radius * radius) >= 0.0f;
}

bool BoundingSphere::rayDistance(const Vector3& origin, const Vector3& direction, float* distance) const {
    const Vector3 offset = origin - center;
    const float b = dot(direction, offset);
    const float s = b * b - (lengthSquared(offset) - radius * radius);
    if (s < 0.0f) {
        *distance = std::numeric_limits<float>::infinity();
        return false;
    }
    *distance = -b - std::sqrt(s);
    return true;
}

bool BoundingSphere::containsPoint(const Vector3& point) const {
    return lengthSquared(point - center) <= radius * radius;
}

void BoundingSphere::transform(const Matrix4x4& matrix) {
    center = transformPoint(center, matrix);
    // Scaling by the largest axis scale keeps the sphere enclosing under non-uniform scale.
    radius *= maxAxisScale(matrix);
}

} // namespace talven
