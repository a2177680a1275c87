#pragma once
// Curve shapes from scene files: a uniform cubic B-spline over the control points, parametrised by
// arc length, that scripts sample to move objects along paths. What is drawn is the control
// polygon (a line strip), not the smooth curve.
//
// Open curves repeat their end points, so they start at (5A + B) / 6 and end at (A + 5B) / 6 of the
// first and last two points; closed curves wrap the points around.

#include "base/Math.h"
#include "scenegraph/VertexBufferGeometry.h"

#include <string>
#include <vector>

namespace talven {

class IRenderDevice;
class Shape;

struct SplineCurve {
    int closed = 0;
    int controlPointCount = 0;
    float totalLength = 0.0f;
    // Arc length at the start of each segment, n + 1 entries (the last also for open curves).
    std::vector<float> segmentStart;
    std::vector<Vector3> controlPoints;
    // The segment positionAt found last: paths are sampled in small steps, so the next call
    // usually lands in it again and skips the search.
    mutable int lastSegment = 0;
};

// The curve with its segment table; each segment's length is measured over 8 chords.
SplineCurve makeCurve(const Vector3* points, int count, bool closed);
// Segment i at t in 0 ... 1: the blend of its four control points (indices wrap or clamp).
Vector3 evaluateSegment(const SplineCurve& curve, int i, float t);
// The point at fraction u of the total length, in the curve's space; u above 1 reads as 1. A
// segment of zero length (a repeated control point) yields its start.
Vector3 positionAt(const SplineCurve& curve, float u);

// A script's curve parameter brought into 0 ... 1: whole turns are dropped, 1 stays 1 (and 2 reads
// as 1), NaN reads as 0, +infinity as 1 and -infinity as 0.
float wrapSplineParameter(float t);

// The world position and the orientation (Euler angles) at parameter t of a curve whose world
// matrix is given. The frame's -Z axis follows the direction of travel and its Y axis leans
// towards up; at the end of an open curve the direction is taken from just before the end.
Vector3 splineWorldPosition(const SplineCurve& curve, const Matrix4x4& world, float t);
Vector3 splineWorldOrientation(const SplineCurve& curve, const Matrix4x4& world, float t, const Vector3& up);

class SplineGeometry final : public VertexBufferGeometry {
public:
    // Registered as an entity under the curve's name. Without a device only the curve and bounds
    // are made (tools and tests).
    SplineGeometry(SplineCurve curve, const std::string& name, IRenderDevice* device);

    const SplineCurve& curve() const { return curve_; }

private:
    SplineCurve curve_;
};

// The curve of a shape, or null when its geometry is not a curve.
const SplineCurve* shapeSplineCurve(Shape& shape);

// The control polygon of a curve shape in world space as line segments, two points per segment
// (a closed curve includes the segment back to its first point), for the development view to draw.
// Returns false and leaves lines empty when the shape's geometry is not a curve.
bool splineControlPolygonLines(Shape& shape, std::vector<Vector3>& lines);

} // namespace talven
