// Curves sampled against values worked out by hand from the cubic B-spline basis, and the frame
// that scripts turn objects with.

#include "base/Math.h"
#include "scenegraph/Shape.h"
#include "scenegraph/SplineGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace talven {
namespace {

constexpr float kTolerance = 1e-4f;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kPi = 3.14159265f;

void expectNear(const Vector3& actual, const Vector3& expected, const char* what, float t) {
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what << " at t = " << t;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what << " at t = " << t;
    EXPECT_NEAR(actual.z, expected.z, kTolerance) << what << " at t = " << t;
}

SplineCurve curveOf(std::vector<Vector3> points, bool closed) {
    return makeCurve(points.data(), int(points.size()), closed);
}

// The rows of the rotation that the Euler angles describe: row 1 is the frame's Y axis, row 2 its
// Z axis (the direction of travel is -Z).
Vector3 rotationRow(const Vector3& euler, int i) { return row(composeTransform(Vector3(), euler, Vector3(1, 1, 1)), i); }

TEST(SplineCurveTest, TwoPointOpenCurveRepeatsItsEndsAndWrapsItsParameter) {
    // A = 0, B = 6 on x: the open curve runs from (5A + B) / 6 = 1 to (A + 5B) / 6 = 5 over one
    // segment, x(t) = 1 + 3t + 3t^2 - 2t^3, and its length is 4 (a straight line, monotone).
    const SplineCurve curve = curveOf({{0, 0, 0}, {6, 0, 0}}, false);
    EXPECT_NEAR(curve.totalLength, 4.0f, kTolerance);
    struct Case {
        float t;
        float x;
    };
    const Case cases[] = {
        {0.0f, 1.0f},     {0.25f, 1.90625f}, {0.5f, 3.0f},  {0.75f, 4.09375f}, {1.0f, 5.0f},
        {1.25f, 1.90625f}, {-0.25f, 4.09375f}, {2.0f, 5.0f}, {7.5f, 3.0f},      {-3.0f, 1.0f},
        {1e30f, 5.0f},     {-1e30f, 1.0f},     {kInf, 5.0f}, {-kInf, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
    };
    for (const Case& c : cases)
        expectNear(splineWorldPosition(curve, Matrix4x4(), c.t), Vector3(c.x, 0, 0), "position", c.t);
}

TEST(SplineCurveTest, ClosedSquareIsASmoothLoopInsideItsPoints) {
    const SplineCurve curve = curveOf({{1, 0, 1}, {-1, 0, 1}, {-1, 0, -1}, {1, 0, -1}}, true);
    // Four equal segments of 8 chords each, worked out once in double precision.
    EXPECT_NEAR(curve.totalLength, 5.8316763f, kTolerance);
    EXPECT_NEAR(curve.segmentStart[4], curve.totalLength, 0.0f);
    struct Case {
        float t;
        Vector3 expected;
    };
    // Segment starts are (P[i-1] + 4 P[i] + P[i+1]) / 6 = 2/3 of a corner; mid-segments are
    // (P[i-1] + 23 P[i] + 23 P[i+1] + P[i+2]) / 48 = 11/12 along an axis.
    const float a = 2.0f / 3.0f, m = 11.0f / 12.0f;
    const Case cases[] = {{0.0f, {a, 0, a}},    {0.125f, {0, 0, m}},  {0.25f, {-a, 0, a}}, {0.375f, {-m, 0, 0}},
                          {0.5f, {-a, 0, -a}}, {0.75f, {a, 0, -a}}, {1.0f, {a, 0, a}},    {1.5f, {-a, 0, -a}}};
    for (const Case& c : cases) expectNear(splineWorldPosition(curve, Matrix4x4(), c.t), c.expected, "position", c.t);
}

TEST(SplineCurveTest, WorldPositionAppliesTheShapeTransform) {
    const SplineCurve curve = curveOf({{0, 0, 0}, {6, 0, 0}}, false);
    const Matrix4x4 world = composeTransform(Vector3(10, 20, 30), Vector3(0, kPi / 2, 0), Vector3(2, 2, 2));
    const float t = 0.5f;
    expectNear(splineWorldPosition(curve, world, t), transformPoint(Vector3(3, 0, 0), world), "position", t);
}

TEST(SplineCurveTest, OrientationTurnsMinusZAlongTravelWithYTowardsUp) {
    struct Case {
        const char* name;
        std::vector<Vector3> points;
        bool closed;
        float t;
        Vector3 up;
        Vector3 travel;  // the expected -Z axis
    };
    const Case cases[] = {
        // Along -Z with up +Y the frame is the identity: no roll of pi.
        {"along -Z", {{0, 0, 0}, {0, 0, -10}}, false, 0.5f, {0, 1, 0}, {0, 0, -1}},
        // At the very end of an open curve the direction comes from just before it.
        {"along +X at the end", {{0, 0, 0}, {10, 0, 0}}, false, 1.0f, {0, 1, 0}, {1, 0, 0}},
        {"along +X at the start", {{0, 0, 0}, {10, 0, 0}}, false, 0.0f, {0, 1, 0}, {1, 0, 0}},
        {"along +Y with up +Z", {{0, 0, 0}, {0, 10, 0}}, false, 0.5f, {0, 0, 1}, {0, 1, 0}},
        // Past t = 1 a closed curve goes on from its start.
        {"closed square at its end", {{1, 0, 1}, {-1, 0, 1}, {-1, 0, -1}, {1, 0, -1}}, true, 1.0f, {0, 1, 0},
         normalize(Vector3(-1, 0, 1))},
    };
    for (const Case& c : cases) {
        const SplineCurve curve = curveOf(c.points, c.closed);
        const Vector3 euler = splineWorldOrientation(curve, Matrix4x4(), c.t, c.up);
        const Vector3 minusZ = -rotationRow(euler, 2), y = rotationRow(euler, 1);
        EXPECT_NEAR(minusZ.x, c.travel.x, 2e-3f) << c.name;
        EXPECT_NEAR(minusZ.y, c.travel.y, 2e-3f) << c.name;
        EXPECT_NEAR(minusZ.z, c.travel.z, 2e-3f) << c.name;
        // Y leans towards up: here up is at right angles to the path, so Y is up.
        EXPECT_NEAR(dot(y, c.up), 1.0f, 1e-3f) << c.name;
    }
    const SplineCurve minusZ = curveOf({{0, 0, 0}, {0, 0, -10}}, false);
    expectNear(splineWorldOrientation(minusZ, Matrix4x4(), 0.5f, Vector3(0, 1, 0)), Vector3(0, 0, 0), "angles", 0.5f);
}

TEST(SplineCurveTest, DegenerateCurvesGiveDefinedValues) {
    struct Case {
        const char* name;
        std::vector<Vector3> points;
        bool closed;
        Vector3 end;  // position at t = 1
    };
    const Case cases[] = {
        // The last segment has length 0: its start, not 0 / 0.
        {"duplicated end point", {{0, 0, 0}, {6, 0, 0}, {6, 0, 0}, {6, 0, 0}}, false, {6, 0, 0}},
        {"duplicated middle point", {{0, 0, 0}, {3, 0, 0}, {3, 0, 0}, {6, 0, 0}}, false, {5.5f, 0, 0}},
        {"all points equal", {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, true, {2, 2, 2}},
    };
    const float ts[] = {0.0f, 0.5f, 1.0f, kInf, -kInf, std::numeric_limits<float>::quiet_NaN()};
    for (const Case& c : cases) {
        const SplineCurve curve = curveOf(c.points, c.closed);
        expectNear(splineWorldPosition(curve, Matrix4x4(), 1.0f), c.end, c.name, 1.0f);
        for (float t : ts) {
            const Vector3 p = splineWorldPosition(curve, Matrix4x4(), t);
            const Vector3 r = splineWorldOrientation(curve, Matrix4x4(), t, Vector3(0, 1, 0));
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_TRUE(std::isfinite(p[axis])) << c.name << " position at " << t;
                EXPECT_TRUE(std::isfinite(r[axis])) << c.name << " angles at " << t;
            }
        }
    }
    // Up along the path leaves no side axis from up; the frame still follows the path.
    const SplineCurve vertical = curveOf({{0, 0, 0}, {0, 10, 0}}, false);
    const Vector3 euler = splineWorldOrientation(vertical, Matrix4x4(), 0.5f, Vector3(0, 1, 0));
    EXPECT_NEAR(-rotationRow(euler, 2).y, 1.0f, 1e-3f);
}

// The parameter runs along the arc: a curve whose segments differ tenfold in length is sampled by
// arc length, not by segment number (equal-segment curves would not tell the two apart).
TEST(SplineCurveTest, UnequalSegmentsAreSampledByArcLength) {
    // Points 0, 6, 60 on x, ends repeated: the segments run from 1 to 14 and from 14 to 51 (the
    // B-spline's knots (P0 + 4 P1 + P2) / 6), straight and monotone, so their lengths 13 and 37 are
    // exact and total 50. The middle of each segment, t = 1/2 with the weights 1/48, 23/48, 23/48,
    // 1/48, lies at 6 * 23/48 + 60/48 = 4.125 and (6 * 23 + 60 * 24) / 48 = 32.875.
    const SplineCurve line = curveOf({{0, 0, 0}, {6, 0, 0}, {60, 0, 0}}, false);
    EXPECT_NEAR(line.totalLength, 50.0f, kTolerance);
    struct Case {
        float t;
        float x;
    };
    const Case cases[] = {{0.0f, 1.0f}, {0.13f, 4.125f}, {0.26f, 14.0f}, {0.63f, 32.875f}, {1.0f, 51.0f}};
    for (const Case& c : cases)
        expectNear(splineWorldPosition(line, Matrix4x4(), c.t), Vector3(c.x, 0, 0), "position", c.t);

    // Doubled points make an L whose legs are straight: A to B (6 long, along -z) in the first
    // segments, a rounded corner, then B to C (60 long, along +x) from t = 0.24 to 0.85 of the
    // arc. The frame's Z axis points back along the way travelled.
    const Vector3 a(0, 0, 0), b(0, 0, -6), c(60, 0, -6);
    const SplineCurve corner = curveOf({a, a, b, b, c, c}, false);
    const struct {
        float t;
        Vector3 back;
    } legs[] = {{0.05f, {0, 0, 1}}, {0.3f, {-1, 0, 0}}, {0.6f, {-1, 0, 0}}, {0.8f, {-1, 0, 0}}};
    for (const auto& leg : legs) {
        const Vector3 euler = splineWorldOrientation(corner, Matrix4x4(), leg.t, Vector3(0, 1, 0));
        const Vector3 z = rotationRow(euler, 2);
        EXPECT_NEAR(z.x, leg.back.x, 1e-3f) << "t = " << leg.t;
        EXPECT_NEAR(z.y, leg.back.y, 1e-3f) << "t = " << leg.t;
        EXPECT_NEAR(z.z, leg.back.z, 1e-3f) << "t = " << leg.t;
        const Vector3 p = splineWorldPosition(corner, Matrix4x4(), leg.t);
        if (leg.back.z > 0.5f) EXPECT_NEAR(p.x, 0.0f, kTolerance) << "on the first leg at t = " << leg.t;
        else EXPECT_NEAR(p.z, -6.0f, kTolerance) << "on the second leg at t = " << leg.t;
    }
}

TEST(SplineCurveTest, PositionsDoNotDependOnWhatWasSampledBefore) {
    // The curve remembers the segment of its last sample; a repeated point makes a segment of
    // length 0 whose ends share one arc length, where the remembered segment must not win.
    const SplineCurve curve =
        curveOf({{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 1}, {-2, 1, 0}}, true);
    std::vector<float> ts;
    for (int i = 0; i <= 64; ++i) ts.push_back(float(i) / 64.0f);
    for (int k = 0; k <= 6; ++k) ts.push_back(curve.segmentStart[size_t(k)] / curve.totalLength);
    for (float first : ts) {
        for (float t : ts) {
            SplineCurve fresh = curve;
            fresh.lastSegment = 0;
            const Vector3 expected = positionAt(fresh, t);
            SplineCurve used = curve;
            positionAt(used, first);
            const Vector3 actual = positionAt(used, t);
            ASSERT_TRUE(actual == expected) << "t " << t << " after " << first;
        }
    }
}

TEST(SplineGeometryTest, BoundsKindAndControlPolygon) {
    // Entirely at negative coordinates: the box-based sphere keeps the origin out.
    auto* geometry = new SplineGeometry(curveOf({{-10, -10, -10}, {-4, -6, -10}, {-4, -10, -2}}, true), "path", nullptr);
    EXPECT_EQ(geometry->kind(), uint32_t(Geometry::KIND_SPLINE));
    EXPECT_TRUE(geometry->getTypeFlags() & kSplineGeometryBit);
    EXPECT_EQ(geometry->geometryFlags(), uint32_t(Geometry::GEOMETRY_VERTEX_COLORS));
    const BoundingSphere& bounds = geometry->boundingSphere();
    expectNear(bounds.center, Vector3(-7, -8, -6), "centre", 0.0f);
    EXPECT_NEAR(bounds.radius, length(Vector3(6, 4, 8)) * 0.5f, kTolerance);
    EXPECT_FALSE(bounds.containsPoint(Vector3(0, 0, 0)));

    Shape shape("rail", geometry);
    EXPECT_TRUE(shape.renderFlags() & SHAPE_VERTEX_COLORS);
    shape.setTranslation(Vector3(1, 0, 0));
    std::vector<Vector3> lines;
    ASSERT_TRUE(splineControlPolygonLines(shape, lines));
    // Closed: three segments, the last one back to the first point; in world space.
    const std::vector<Vector3> expected = {{-9, -10, -10}, {-3, -6, -10}, {-3, -6, -10},
                                           {-3, -10, -2},  {-3, -10, -2}, {-9, -10, -10}};
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) expectNear(lines[i], expected[i], "polygon point", float(i));

    Shape notACurve("box", nullptr);
    EXPECT_FALSE(splineControlPolygonLines(notACurve, lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(shapeSplineCurve(notACurve), nullptr);
}

} // namespace
} // namespace talven
