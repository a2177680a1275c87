#include "physics/MassProperties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace talven;

namespace {

// The eight corners of a box of full size (sx, sy, sz), placed by pose.
std::vector<btVector3> boxCorners(float sx, float sy, float sz, const btTransform& pose = btTransform::getIdentity()) {
    std::vector<btVector3> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back(pose(btVector3((i & 1 ? 0.5f : -0.5f) * sx, (i & 2 ? 0.5f : -0.5f) * sy,
                                         (i & 4 ? 0.5f : -0.5f) * sz)));
    return corners;
}

btVector3 boxInertiaDiagonal(float mass, float sx, float sy, float sz) {
    return btVector3(mass * (sy * sy + sz * sz) / 12, mass * (sx * sx + sz * sz) / 12,
                     mass * (sx * sx + sy * sy) / 12);
}

void expectMatrixNear(const btMatrix3x3& actual, const btMatrix3x3& expected, float tolerance) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << "element " << i << "," << j;
}

btMatrix3x3 diagonal(const btVector3& d) { return btMatrix3x3(d.x(), 0, 0, 0, d.y(), 0, 0, 0, d.z()); }

} // namespace

// Axis-aligned boxes against the analytic values; the offset case checks that the centre follows the
// points and that the inertia is about that centre, not the origin.
TEST(MassProperties, BoxesMatchAnalyticValues) {
    struct Case {
        const char* name;
        float sx, sy, sz, density;
        btVector3 offset;
    };
    const Case cases[] = {
        {"unit cube", 1, 1, 1, 1, {0, 0, 0}},
        {"unit cube, density 2.5", 1, 1, 1, 2.5f, {0, 0, 0}},
        {"1x2x3 box", 1, 2, 3, 1, {0, 0, 0}},
        {"1x2x3 box, density 0.3", 1, 2, 3, 0.3f, {0, 0, 0}},
        {"offset box", 2, 1, 4, 1.5f, {10, -3, 7}},
        {"far box", 1, 2, 3, 1, {1000, 2000, -500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        btTransform pose(btMatrix3x3::getIdentity(), c.offset);
        const std::vector<btVector3> points = boxCorners(c.sx, c.sy, c.sz, pose);
        MassProperties mass;
        ASSERT_TRUE(convexHullMass(points.data(), int(points.size()), c.density, &mass));
        const float expectedMass = c.density * c.sx * c.sy * c.sz;
        EXPECT_NEAR(mass.mass, expectedMass, 1e-4f * expectedMass);
        const float centreTolerance = 1e-5f * (1 + c.offset.length());
        EXPECT_NEAR(mass.centre.x(), c.offset.x(), centreTolerance);
        EXPECT_NEAR(mass.centre.y(), c.offset.y(), centreTolerance);
        EXPECT_NEAR(mass.centre.z(), c.offset.z(), centreTolerance);
        const btVector3 expected = boxInertiaDiagonal(expectedMass, c.sx, c.sy, c.sz);
        expectMatrixNear(mass.inertia, diagonal(expected), 1e-3f * expected.length());
    }
    // The plainest statement of the unit cube: mass = density, I = m / 6 about every axis.
    const std::vector<btVector3> cube = boxCorners(1, 1, 1);
    MassProperties unit;
    ASSERT_TRUE(convexHullMass(cube.data(), 8, 3.0f, &unit));
    EXPECT_NEAR(unit.mass, 3.0f, 1e-5f);
    EXPECT_NEAR(unit.inertia[0][0], 0.5f, 1e-5f);
    EXPECT_NEAR(unit.inertia[1][1], 0.5f, 1e-5f);
    EXPECT_NEAR(unit.inertia[2][2], 0.5f, 1e-5f);
}

// Interior points and duplicates are not part of the solid: they must not change the result.
TEST(MassProperties, InteriorAndDuplicatePointsAreIgnored) {
    std::vector<btVector3> points = boxCorners(1, 2, 3);
    points.push_back(btVector3(0, 0, 0));
    points.push_back(btVector3(0.1f, -0.3f, 0.9f));
    points.push_back(points[0]);
    points.push_back(points[5]);
    MassProperties mass;
    ASSERT_TRUE(convexHullMass(points.data(), int(points.size()), 1, &mass));
    EXPECT_NEAR(mass.mass, 6.0f, 1e-4f);
    EXPECT_NEAR(mass.centre.length(), 0.0f, 1e-5f);
    expectMatrixNear(mass.inertia, diagonal(boxInertiaDiagonal(6, 1, 2, 3)), 1e-3f);
}

// A tetrahedron is not symmetric: its centre is the mean of the corners and its tensor has
// off-diagonal terms, which a box never shows. Corner tetrahedron (0, a e1, a e2, a e3): volume
// a^3/6, centre a/4 per axis, and about the origin integral x^2 dV = a^5/60, integral xy dV = a^5/120;
// the expected tensor moves those to the centre.
TEST(MassProperties, TetrahedronHasProductsOfInertia) {
    const float a = 2.0f;
    const btVector3 points[] = {{0, 0, 0}, {a, 0, 0}, {0, a, 0}, {0, 0, a}};
    MassProperties mass;
    ASSERT_TRUE(convexHullMass(points, 4, 1, &mass));
    const double volume = a * a * a / 6.0;
    EXPECT_NEAR(mass.mass, volume, 1e-5);
    EXPECT_NEAR(mass.centre.x(), a / 4, 1e-5);
    EXPECT_NEAR(mass.centre.y(), a / 4, 1e-5);
    EXPECT_NEAR(mass.centre.z(), a / 4, 1e-5);
    const double xx = std::pow(a, 5) / 60 - volume * (a / 4) * (a / 4);   // about the centre
    const double xy = std::pow(a, 5) / 120 - volume * (a / 4) * (a / 4);
    EXPECT_NEAR(mass.inertia[0][0], 2 * xx, 1e-4);
    EXPECT_NEAR(mass.inertia[1][1], 2 * xx, 1e-4);
    EXPECT_NEAR(mass.inertia[0][1], -xy, 1e-4);
    EXPECT_NEAR(mass.inertia[1][2], -xy, 1e-4);
    EXPECT_NEAR(mass.inertia[2][0], -xy, 1e-4);
}

TEST(MassProperties, DegenerateInputIsRefusedAndNothingWritten) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<btVector3> cube = boxCorners(1, 1, 1);
    struct Case {
        const char* name;
        std::vector<btVector3> points;
        float density;
    };
    const Case cases[] = {
        {"no points", {}, 1},
        {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1},
        {"coplanar square", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5f, 0.5f, 0}}, 1},
        {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, 1},
        {"all equal", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, 1},
        {"infinite coordinate", {cube[0], cube[1], cube[2], cube[3], {inf, 0, 0}, cube[5]}, 1},
        {"NaN coordinate", {cube[0], cube[1], cube[2], {0, nan, 0}, cube[4], cube[7]}, 1},
        {"zero density", cube, 0},
        {"negative density", cube, -1},
        {"NaN density", cube, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MassProperties mass;
        mass.mass = 42;
        mass.centre = btVector3(7, 8, 9);
        EXPECT_FALSE(convexHullMass(c.points.data(), int(c.points.size()), c.density, &mass));
        EXPECT_EQ(mass.mass, 42);
        EXPECT_EQ(mass.centre, btVector3(7, 8, 9));
    }
    MassProperties mass;
    EXPECT_FALSE(convexHullMass(nullptr, 8, 1, &mass));
    EXPECT_FALSE(convexHullMass(cube.data(), -3, 1, &mass));
    EXPECT_FALSE(convexHullMass(cube.data(), 8, 1, nullptr));
}

// A box turned about an oblique axis: its principal frame must give back the box's own axes (up to
// sign) with the analytic diagonal, and be a proper rotation.
TEST(MassProperties, PrincipalFrameOfRotatedBoxRecoversBoxAxes) {
    const btQuaternion turn(btVector3(1, 2, -0.5f).normalized(), 0.83f);
    const btTransform pose(turn, btVector3(3, -1, 2));
    const std::vector<btVector3> points = boxCorners(1, 2, 3, pose);
    MassProperties mass;
    ASSERT_TRUE(convexHullMass(points.data(), 8, 2, &mass));
    // In the input frame the tensor is full; checking that guards against a trivially diagonal case.
    EXPECT_GT(std::fabs(mass.inertia[0][1]) + std::fabs(mass.inertia[0][2]) + std::fabs(mass.inertia[1][2]), 0.5f);

    btTransform frame;
    btVector3 principal;
    principalAxes(mass, &frame, &principal);
    EXPECT_NEAR(frame.getBasis().determinant(), 1.0f, 1e-5f);
    EXPECT_NEAR((frame.getOrigin() - btVector3(3, -1, 2)).length(), 0.0f, 1e-5f);

    const btVector3 expected = boxInertiaDiagonal(12, 1, 2, 3);
    const btMatrix3x3 boxAxes(turn);
    // Distinct values: each principal value belongs to exactly one box axis.
    for (int i = 0; i < 3; ++i) {
        int match = -1;
        for (int k = 0; k < 3; ++k)
            if (std::fabs(principal[i] - expected[k]) < 1e-3f)
                match = k;
        ASSERT_GE(match, 0) << "principal value " << principal[i] << " is no box value";
        const float alignment = std::fabs(frame.getBasis().getColumn(i).dot(boxAxes.getColumn(match)));
        EXPECT_NEAR(alignment, 1.0f, 1e-4f) << "axis " << i;
    }
    // The frame reproduces the tensor: I = R diag R^T.
    const btMatrix3x3& r = frame.getBasis();
    expectMatrixNear(r * diagonal(principal) * r.transpose(), mass.inertia, 1e-3f);
}

TEST(MassProperties, CombiningTwoCubesGivesTheLongBox) {
    const std::vector<btVector3> cube = boxCorners(1, 1, 1);
    MassProperties part;
    ASSERT_TRUE(convexHullMass(cube.data(), 8, 2, &part));
    const MassProperties parts[] = {part, part};
    const btTransform poses[] = {btTransform(btMatrix3x3::getIdentity(), btVector3(4.5f, 1, 0)),
                                 btTransform(btMatrix3x3::getIdentity(), btVector3(5.5f, 1, 0))};
    const MassProperties both = combineMass(parts, poses, 2);

    const std::vector<btVector3> longBox = boxCorners(2, 1, 1, poses[0] * btTransform(btMatrix3x3::getIdentity(), btVector3(0.5f, 0, 0)));
    MassProperties whole;
    ASSERT_TRUE(convexHullMass(longBox.data(), 8, 2, &whole));
    EXPECT_NEAR(both.mass, whole.mass, 1e-5f);
    EXPECT_NEAR(both.mass, 4.0f, 1e-5f);
    EXPECT_NEAR((both.centre - btVector3(5, 1, 0)).length(), 0.0f, 1e-5f);
    expectMatrixNear(both.inertia, whole.inertia, 1e-4f);
    expectMatrixNear(both.inertia, diagonal(boxInertiaDiagonal(4, 2, 1, 1)), 1e-4f);
}

// Rotated parts: a 1x2x3 box turned in its pose must add the same tensor as the box whose points
// were turned before integration. Zero-mass parts add nothing; no parts give zeros.
TEST(MassProperties, CombiningRotatesTensorsAndSkipsMasslessParts) {
    const btTransform pose(btQuaternion(btVector3(0.3f, -1, 0.7f).normalized(), 1.1f), btVector3(-2, 0.5f, 1));
    MassProperties local, turned;
    const std::vector<btVector3> localPoints = boxCorners(1, 2, 3);
    const std::vector<btVector3> turnedPoints = boxCorners(1, 2, 3, pose);
    ASSERT_TRUE(convexHullMass(localPoints.data(), 8, 1.5f, &local));
    ASSERT_TRUE(convexHullMass(turnedPoints.data(), 8, 1.5f, &turned));

    const MassProperties parts[] = {local, MassProperties{}};
    const btTransform poses[] = {pose, btTransform(btMatrix3x3::getIdentity(), btVector3(100, 0, 0))};
    const MassProperties combined = combineMass(parts, poses, 2);
    EXPECT_NEAR(combined.mass, turned.mass, 1e-5f);
    EXPECT_NEAR((combined.centre - turned.centre).length(), 0.0f, 1e-5f);
    expectMatrixNear(combined.inertia, turned.inertia, 1e-3f);

    const MassProperties none = combineMass(parts, poses, 0);
    EXPECT_EQ(none.mass, 0.0f);
    EXPECT_EQ(none.centre, btVector3(0, 0, 0));
    const MassProperties massless = combineMass(&parts[1], &poses[1], 1);
    EXPECT_EQ(massless.mass, 0.0f);
    EXPECT_EQ(massless.inertia[0][0], 0.0f);
    EXPECT_EQ(combineMass(nullptr, poses, 2).mass, 0.0f);
}
