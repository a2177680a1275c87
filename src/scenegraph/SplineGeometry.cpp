#include "scenegraph/SplineGeometry.h"

#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "scenegraph/Shape.h"

#include <algorithm>
#include <cmath>

namespace talven {

namespace {

// Step of the difference that gives the direction of travel, in fractions of the total length.
constexpr float kDirectionStep = 0.0005f;

int pointIndex(const SplineCurve& curve, int j) {
    const int n = curve.controlPointCount;
    if (!curve.closed) return std::clamp(j, 0, n - 1);
    // Segments reach one point before and two past their own: a step of n brings those back
    // without a division, which scripts sampling paths every frame would pay four times a call.
    if (j < 0) j += n;
    if (j >= n) j -= n;
    if (j >= n || j < 0) j = ((j % n) + n) % n;  // only for curves of one or two points
    return j;
}

float segmentLength(const SplineCurve& curve, int i) {
    float total = 0.0f;
    Vector3 previous = evaluateSegment(curve, i, 0.0f);
    for (int k = 1; k <= 8; ++k) {
        const Vector3 next = evaluateSegment(curve, i, float(k) / 8.0f);
        total += length(next - previous);
        previous = next;
    }
    return total;
}

// A unit vector at right angles to v (v itself of unit length).
Vector3 anyPerpendicular(const Vector3& v) {
    const Vector3 axis = std::fabs(v.x) < 0.9f ? Vector3(1, 0, 0) : Vector3(0, 1, 0);
    return normalize(cross(axis, v));
}

} // namespace

SplineCurve makeCurve(const Vector3* points, int count, bool closed) {
    SplineCurve curve;
    curve.closed = closed ? 1 : 0;
    curve.controlPointCount = std::max(count, 0);
    curve.controlPoints.assign(points, points + curve.controlPointCount);
    const int n = curve.controlPointCount;
    curve.segmentStart.assign(size_t(n) + 1, 0.0f);
    for (int i = 1; i <= n; ++i)
        curve.segmentStart[size_t(i)] = curve.segmentStart[size_t(i - 1)] + segmentLength(curve, i - 1);
    if (n > 0) curve.totalLength = curve.segmentStart[size_t(closed ? n : n - 1)];
    return curve;
}

Vector3 evaluateSegment(const SplineCurve& curve, int i, float t) {
    if (curve.controlPointCount <= 0) return Vector3();
    const float b[4] = {
        float((t * (t * (3.0f - t) - 3.0f) + 1.0f) / 6.0f),
        float((t * t * (3.0f * t - 6.0f) + 4.0f) / 6.0f),
        float((t * (t * (3.0f - 3.0f * t) + 3.0f) + 1.0f) / 6.0f),
        float(t * t * t / 6.0f),
    };
    Vector3 sum;
    for (int k = 0; k < 4; ++k) sum = sum + curve.controlPoints[size_t(pointIndex(curve, i - 1 + k))] * b[k];
    return sum;
}

Vector3 positionAt(const SplineCurve& curve, float u) {
    const int n = curve.controlPointCount;
    if (n <= 0) return Vector3();
    if (u > 1.0f) u = 1.0f;
    const float s = curve.totalLength * u;
    int lo = 0, hi = n;
    const int last = curve.lastSegment;
    if (n >= 2 && last >= 0 && last < n && curve.segmentStart[size_t(last)] <= s &&
        s < curve.segmentStart[size_t(last) + 1]) {
        // The search below would find the same segment: the last one at or before s.
        lo = last;
        hi = last + 1;
    } else if (n >= 2) {
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (curve.segmentStart[size_t(mid)] > s)
                hi = mid;
            else
                lo = mid;
        }
        curve.lastSegment = lo;
    } else {
        hi = 1;
    }
    // A repeated control point makes a segment of length 0: dividing by it would give NaN.
    const float span = curve.segmentStart[size_t(hi)] - curve.segmentStart[size_t(lo)];
    const float t = span > 0.0f ? (s - curve.segmentStart[size_t(lo)]) / span : 0.0f;
    return evaluateSegment(curve, lo, t);
}

float wrapSplineParameter(float t) {
    if (std::isnan(t)) return 0.0f;
    if (t >= 0.0f && t <= 1.0f) return t;
    if (std::isinf(t)) return t > 0.0f ? 1.0f : 0.0f;
    // One subtraction instead of stepping by 1: huge values would take forever (or never change).
    const float fraction = t - std::floor(t);
    if (t > 1.0f) return fraction == 0.0f ? 1.0f : fraction;
    return std::min(fraction, 1.0f);
}

Vector3 splineWorldPosition(const SplineCurve& curve, const Matrix4x4& world, float t) {
    return transformPoint(positionAt(curve, wrapSplineParameter(t)), world);
}

Vector3 splineWorldOrientation(const SplineCurve& curve, const Matrix4x4& world, float t, const Vector3& up) {
    t = wrapSplineParameter(t);
    float from = t, to = t + kDirectionStep;
    if (to > 1.0f) {
        // Past the end of an open curve both samples would be the end point; a closed one goes on
        // from its start.
        if (curve.closed) {
            to -= 1.0f;
        } else {
            from = t - kDirectionStep;
            to = t;
        }
    }
    const Vector3 w0 = transformPoint(positionAt(curve, from), world);
    const Vector3 w1 = transformPoint(positionAt(curve, to), world);
    Vector3 z = normalize(w0 - w1);  // back along the direction of travel
    if (lengthSquared(z) < 0.5f) z = Vector3(0, 0, 1);  // a curve of zero length
    // up x z (not z x up) keeps Y on the side of up: a path along -Z gives no roll.
    Vector3 x = normalize(cross(up, z));
    if (lengthSquared(x) < 0.5f) x = anyPerpendicular(z);  // up along the path, or no up
    const Vector3 y = normalize(cross(z, x));
    Matrix4x4 m;
    setRow(m, 0, x);
    setRow(m, 1, y);
    setRow(m, 2, z);
    return extractEuler(m);
}

SplineGeometry::SplineGeometry(SplineCurve curve, const std::string& name, IRenderDevice* device)
    : VertexBufferGeometry(name, true), curve_(std::move(curve)) {
    addTypeFlags(kSplineGeometryBit);
    kind_ = KIND_SPLINE;

    const float big = 3.4028235e38f;
    Vector3 lo(big, big, big), hi(-big, -big, -big);
    for (const Vector3& p : curve_.controlPoints)
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = std::min(lo[axis], p[axis]);
            hi[axis] = std::max(hi[axis], p[axis]);
        }
    if (!curve_.controlPoints.empty()) setBounds(BoundingSphere((lo + hi) * 0.5f, length(hi - lo) * 0.5f));

    // The polygon carries its colour per vertex; without the flag the material would light the
    // lines from whatever normal the device was left with, and they could come out black.
    setVertexFlags(GEOMETRY_VERTEX_COLORS);
    if (!device || curve_.controlPoints.empty()) return;
    std::vector<float> vertices;
    const size_t count = curve_.controlPoints.size() + (curve_.closed ? 1 : 0);
    vertices.reserve(count * 7);
    for (size_t i = 0; i < count; ++i) {
        const Vector3& p = curve_.controlPoints[i % curve_.controlPoints.size()];
        vertices.insert(vertices.end(), {p.x, p.y, p.z, 1.0f, 1.0f, 1.0f, 0.5f});
    }
    const VertexElement elements[] = {{0, 0, VET_FLOAT3, VEU_POSITION, 0}, {0, 12, VET_FLOAT4, VEU_COLOR, 0}};
    IVertexBuffer* buffer = device->createVertexBuffer(vertices.size() * sizeof(float), BUFFER_STATIC, vertices.data());
    IVertexDeclaration* declaration = device->createVertexDeclaration(elements, 2);
    if (!buffer || !declaration) logWrite("Error: Curve " + name + ": can't create its vertex buffer\n");
    addBatch(PRIM_LINE_STRIP, int(count), buffer, declaration);
}

const SplineCurve* shapeSplineCurve(Shape& shape) {
    Geometry* geometry = shape.geometry();
    if (!geometry || !(geometry->getTypeFlags() & kSplineGeometryBit)) return nullptr;
    return &static_cast<SplineGeometry*>(geometry)->curve();
}

bool splineControlPolygonLines(Shape& shape, std::vector<Vector3>& lines) {
    lines.clear();
    const SplineCurve* curve = shapeSplineCurve(shape);
    if (!curve) return false;
    const Matrix4x4& world = shape.getWorldMatrix();
    const size_t n = curve->controlPoints.size();
    const size_t segments = curve->closed ? n : (n > 0 ? n - 1 : 0);
    lines.reserve(segments * 2);
    for (size_t i = 0; i < segments; ++i) {
        lines.push_back(transformPoint(curve->controlPoints[i], world));
        lines.push_back(transformPoint(curve->controlPoints[(i + 1) % n], world));
    }
    return true;
}

} // namespace talven
