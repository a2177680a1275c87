/*
 * Checks the float routines of base/Math against the double-precision reference helpers from
 * SceneTestSupport, which share no code with them. The tests cover the reciprocal square root,
 * normalization at extreme magnitudes, transform composition and its rotation order, Euler
 * extraction, the affine and general inverses, the two projections, point and direction transforms
 * and affine products. transformCases is one table reused by several tests, so a case added there
 * is checked by each of them. Matrices follow the row-vector convention p' = p * M, with the
 * translation in row 3.
 */
#include "scenegraph/SceneTestSupport.h"

#include "base/Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace talven;
using namespace talven::test;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Reinterprets the bit pattern through memcpy, the defined way to read an integer's bytes as a
// float.
float floatFromBits(uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(Math, ReciprocalSqrtIsAccurateOverAllMagnitudes) {
    // Every 4099th positive finite float, denormals included: all exponents, odd and even, and
    // mantissas spread over both halves of the table.
    int checked = 0;
    double worst = 0.0;
    float worstInput = 0.0f;
    // Bit patterns below 0x7F800000, the IEEE 754 pattern of positive infinity, are exactly the
    // positive finite floats; starting at 1 skips zero, whose reciprocal root is infinite.
    for (uint64_t bits = 1; bits < 0x7F800000u; bits += 4099) {
        const float x = floatFromBits(uint32_t(bits));
        const double expected = 1.0 / std::sqrt(double(x));
        // Relative error in double, so large and tiny results weigh the same.
        const double error = std::fabs(double(reciprocalSqrt(x)) - expected) / expected;
        // Written as a negated comparison so that a NaN error also replaces the worst and then
        // fails the final check, where error > worst would let it slip by unrecorded.
        if (!(error <= worst)) {
            worst = error;
            worstInput = x;
        }
        ++checked;
    }
    // 2139095040 / 4099 gives about 521,859 samples, so this guards against the loop being cut
    // short.
    EXPECT_GT(checked, 500000);
    EXPECT_LT(worst, 1e-6) << "at x = " << worstInput;
    // The extremes of the normal range and exact powers of four.
    for (float x : {1.0f, 4.0f, 0.25f, 2.0f, 3.9999998f, 1.17549435e-38f, 3.40282347e38f}) {
        const double expected = 1.0 / std::sqrt(double(x));
        EXPECT_LT(std::fabs(reciprocalSqrt(x) - expected) / expected, 1e-6) << x;
    }
}

TEST(Math, NormalizeGivesUnitVectorsAndKeepsZero) {
    struct Case {
        Vector3 input;
        Vector3 expected;
    };
    // In float, 1e-30 squared (1e-60) and 1e-20 squared (1e-40) fall to zero or a denormal, and
    // 3e25 or 1e20 squared pass the largest float, so a plain sum of squares would lose these
    // cases; each still expects the unit direction.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{3, 4, 0}, {0.6f, 0.8f, 0}},
        {{0, 0, -2}, {0, 0, -1}},
        {{1, 2, 2}, {1.0f / 3, 2.0f / 3, 2.0f / 3}},
        // Squared lengths below and above the float range.
        {{1e-30f, 2e-30f, 2e-30f}, {1.0f / 3, 2.0f / 3, 2.0f / 3}},
        {{1e-20f, 0, 0}, {1, 0, 0}},
        {{3e25f, 0, -4e25f}, {0.6f, 0, -0.8f}},
        {{1e20f, 1e20f, 0}, {0.70710678f, 0.70710678f, 0}},
    };
    for (const Case& c : cases) {
        const Vector3 result = normalize(c.input);
        EXPECT_TRUE(vectorNear(result, c.expected)) << "input " << c.input.x << ", " << c.input.y << ", " << c.input.z;
    }
    // Checked exactly, so a zero vector must come back as zero rather than NaN or a tiny nonzero
    // value.
    const Vector3 zero = normalize({0, 0, 0});
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
}

struct Transform {
    Vector3 translation;
    Vector3 rotation;
    // Defaults to unit scale, so brace-initialized cases that give only translation and rotation
    // stay unscaled.
    Vector3 scale{1, 1, 1};
};

const std::vector<Transform>& transformCases() {
    // Built once as a function-local static and shared by the compose, inverse, point and product
    // tests: identity, pure translation, single-axis turns, mixed turns with non-uniform and
    // negative scale, and quarter turns on all three axes.
    static const std::vector<Transform> cases = {
        {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {{1, -2, 3}, {0, 0, 0}, {1, 1, 1}},
        {{0, 0, 0}, {0.3f, 0, 0}, {1, 1, 1}},
        {{0, 0, 0}, {0, -0.7f, 0}, {1, 1, 1}},
        {{0, 0, 0}, {0, 0, 1.1f}, {1, 1, 1}},
        {{4, 5, -6}, {0.3f, 0.2f, 0.1f}, {2, 3, 0.5f}},
        {{-1, 0.5f, 8}, {-2.5f, 1.2f, 3.0f}, {1, -1, 2}},
        {{0, 0, 0}, {1.5707964f, 1.5707964f, 1.5707964f}, {1, 1, 1}},
    };
    return cases;
}

TEST(Math, ComposeTransformMatchesSeparateAxisRotations) {
    for (const Transform& c : transformCases()) {
        // refTransform builds Rx * Ry * Rz with each row scaled and the translation in row 3, so
        // agreement fixes both the rotation order and where scale and translation go.
        EXPECT_TRUE(matrixNear(composeTransform(c.translation, c.rotation, c.scale),
                               refTransform(c.translation, c.rotation, c.scale)))
            << "rotation " << c.rotation.x << ", " << c.rotation.y << ", " << c.rotation.z;
    }
}

TEST(Math, ComposeTransformTurnsAboutXThenYThenZ) {
    const float quarter = float(kPi / 2);
    struct Case {
        Transform transform;
        Vector3 point;
        Vector3 expected;
    };
    // For the last case: (1, 0, 0) scaled by (2, 1, 1) is (2, 0, 0), the quarter turn about Z maps
    // x to y giving (0, 2, 0), and the translation adds (5, 0, 0) to reach (5, 2, 0).
    const Case cases[] = {
        {{{}, {0, 0, quarter}}, {1, 0, 0}, {0, 1, 0}},
        {{{}, {quarter, 0, 0}}, {0, 1, 0}, {0, 0, 1}},
        {{{}, {0, quarter, 0}}, {0, 0, 1}, {1, 0, 0}},
        // X first: y -> z, then Y: z -> x.
        {{{}, {quarter, quarter, 0}}, {0, 1, 0}, {1, 0, 0}},
        // Y first: z -> x, then Z: x -> y.
        {{{}, {0, quarter, quarter}}, {0, 0, 1}, {0, 1, 0}},
        // Scale before rotation, translation last.
        {{{5, 0, 0}, {0, 0, quarter}, {2, 1, 1}}, {1, 0, 0}, {5, 2, 0}},
    };
    for (const Case& c : cases) {
        const Matrix4x4 m = composeTransform(c.transform.translation, c.transform.rotation, c.transform.scale);
        EXPECT_TRUE(vectorNear(transformPoint(c.point, m), c.expected));
        // The reference agrees on the same points, so the two are not wrong in the same way.
        EXPECT_TRUE(vectorNear(refPoint(c.point, refTransform(c.transform.translation, c.transform.rotation,
                                                               c.transform.scale)),
                               c.expected));
    }
}

TEST(Math, ExtractEulerRoundTripsAndPutsTheRollInXAtNinetyDegrees) {
    const float half = float(kPi / 2);
    struct Case {
        Vector3 angles;
        Vector3 expected;
    };
    // Away from y = +-90 degrees the angles come back unchanged, including x and z near +-3 and y
    // at +-1.5. At y = +90 the expected x is x - z, so (0.5, half, 0.2) gives 0.3 and (-2, half,
    // 1) gives -3; at y = -90 it is x + z, so (0.5, -half, 0.2) gives 0.7.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{0.3f, 0.2f, 0.1f}, {0.3f, 0.2f, 0.1f}},
        {{-1.2f, 0.7f, 2.5f}, {-1.2f, 0.7f, 2.5f}},
        {{3.0f, -1.4f, -3.0f}, {3.0f, -1.4f, -3.0f}},
        {{0.5f, 1.5f, -0.4f}, {0.5f, 1.5f, -0.4f}},
        {{-0.5f, -1.5f, 0.4f}, {-0.5f, -1.5f, 0.4f}},
        // Y at +-90 degrees: z becomes 0 and x takes the whole roll (x - z, or x + z below).
        {{0, half, 0}, {0, half, 0}},
        {{0.5f, half, 0.2f}, {0.3f, half, 0}},
        {{-2.0f, half, 1.0f}, {-3.0f, half, 0}},
        {{0.5f, -half, 0.2f}, {0.7f, -half, 0}},
    };
    for (const Case& c : cases) {
        // The matrix comes from the reference rather than composeTransform, so a fault in
        // composition cannot hide one in extraction.
        const Matrix4x4 m = toMatrix(refTransform({}, c.angles, {1, 1, 1}));
        const Vector3 angles = extractEuler(m);
        EXPECT_TRUE(vectorNear(angles, c.expected))
            << "angles " << c.angles.x << ", " << c.angles.y << ", " << c.angles.z;
        // Whatever the angles, they must give back the same orientation.
        EXPECT_TRUE(matrixNear(m, refTransform({}, angles, {1, 1, 1})));
    }
}

TEST(Math, AffineInverseUndoesTheMatrix) {
    for (const Transform& c : transformCases()) {
        const Matrix4x4 m = composeTransform(c.translation, c.rotation, c.scale);
        Matrix4x4 inverse;
        ASSERT_TRUE(inverseAffine(m, &inverse));
        // RefMatrix{} is the identity, so both products must come back to it; checking both orders
        // covers an inverse that works on one side only.
        EXPECT_TRUE(matrixNear(toMatrix(refMultiply(toRef(m), toRef(inverse))), RefMatrix{}));
        EXPECT_TRUE(matrixNear(toMatrix(refMultiply(toRef(inverse), toRef(m))), RefMatrix{}));
    }
    // A small but regular scale is still invertible.
    Matrix4x4 inverse;
    // Uniform scale commutes with the turn, so the expected inverse is the reverse turn of -0.4
    // with scale 1000. The determinant is (1e-3)^3 = 1e-9, and the loose 1e-2 tolerance allows for
    // float error on entries near 1000.
    const Matrix4x4 small = composeTransform({}, {0.4f, 0, 0}, {1e-3f, 1e-3f, 1e-3f});
    ASSERT_TRUE(inverseAffine(small, &inverse));
    EXPECT_TRUE(matrixNear(inverse, refTransform({}, {-0.4f, 0, 0}, {1000, 1000, 1000}), 1e-2));
}

TEST(Math, SingularMatricesHaveNoInverseAndGiveIdentity) {
    // Copying row 0 into row 2 makes two rows equal, so the determinant is zero though the matrix
    // still looks affine.
    Matrix4x4 sameRows = composeTransform({1, 2, 3}, {}, {1, 1, 1});
    setRow(sameRows, 2, row(sameRows, 0));
    struct Case {
        Matrix4x4 matrix;
        bool singularAsGeneral;
    };
    const Case cases[] = {
        {composeTransform({1, 2, 3}, {0.3f, 0.2f, 0.1f}, {1, 0, 1}), true},
        {sameRows, true},
        // Determinant 1e-39: at or below the affine inverse's 1e-36 limit, but regular in general.
        {composeTransform({0, 0, 0}, {}, {1e-13f, 1e-13f, 1e-13f}), false},
    };
    for (const Case& c : cases) {
        // Filled with a non-identity matrix first, so the exact identity check below proves that a
        // failed inverse overwrites the output rather than leaving it as it was.
        Matrix4x4 out = composeTransform({7, 7, 7}, {1, 1, 1}, {3, 3, 3});
        EXPECT_FALSE(inverseAffine(c.matrix, &out));
        EXPECT_TRUE(matrixNear(out, RefMatrix{}, 0.0));
        // The third case is regular for the general inverse, so only the affine inverse is
        // expected to refuse it.
        if (!c.singularAsGeneral) continue;
        out = composeTransform({7, 7, 7}, {1, 1, 1}, {3, 3, 3});
        EXPECT_FALSE(inverse4x4(c.matrix, &out));
        EXPECT_TRUE(matrixNear(out, RefMatrix{}, 0.0));
    }
    // A projection with a zero row has no inverse either.
    Matrix4x4 flat = perspective(60, 1, 0.1f, 100);
    // Row 1 of a perspective has only its [1][1] entry nonzero, per the expected matrix in
    // PerspectiveMapsTheFrustumOntoClipSpace, so writing zeros into it leaves a whole zero row.
    setRow(flat, 1, {0, 0, 0});
    Matrix4x4 out;
    EXPECT_FALSE(inverse4x4(flat, &out));
    EXPECT_TRUE(matrixNear(out, RefMatrix{}, 0.0));
}

TEST(Math, GeneralInverseHandlesProjections) {
    Matrix4x4 general = composeTransform({1, -2, 0.5f}, {0.2f, -0.4f, 0.9f}, {1.5f, 0.7f, 2});
    // Nonzero entries in column 3 make the matrix non-affine, so only the general inverse can
    // handle it.
    general.at(0, 3) = 0.25f;
    general.at(2, 3) = -0.5f;
    general.at(3, 3) = 2.0f;
    const Matrix4x4 cases[] = {perspective(60, 1.5f, 0.1f, 100), perspective(90, 1, 0.25f, 10000),
                               orthographic(0, 640, 0, 480, -1, 1), general};
    for (const Matrix4x4& m : cases) {
        Matrix4x4 inverse;
        ASSERT_TRUE(inverse4x4(m, &inverse));
        // The 1e-4 tolerance allows for float error with projection entries such as a far clip of
        // 10000.
        EXPECT_TRUE(matrixNear(toMatrix(refMultiply(toRef(m), toRef(inverse))), RefMatrix{}, 1e-4));
        EXPECT_TRUE(matrixNear(toMatrix(refMultiply(toRef(inverse), toRef(m))), RefMatrix{}, 1e-4));
    }
}

TEST(Math, PerspectiveMapsTheFrustumOntoClipSpace) {
    struct Case {
        float fov, aspect, nearClip, farClip;
    };
    const Case cases[] = {{55, 4.0f / 3.0f, 0.25f, 10000}, {90, 1, 0.1f, 50}, {30, 2.0f, 1, 100}};
    for (const Case& c : cases) {
        const Matrix4x4 m = perspective(c.fov, c.aspect, c.nearClip, c.farClip);
        // f is the cotangent of half the field of view, which is given in degrees: fov * pi / 360
        // is that half angle in radians. For fov 90, aspect 1, near 0.1 and far 50, f = 1, [2][2]
        // = -50.1 / 49.9 (about -1.004) and [3][2] = -10 / 49.9 (about -0.2004).
        const double f = 1.0 / std::tan(c.fov * kPi / 360.0);
        RefMatrix expected;
        for (auto& r : expected.m)
            for (double& v : r) v = 0.0;
        expected.m[0][0] = f / c.aspect;
        expected.m[1][1] = f;
        expected.m[2][2] = -(double(c.farClip) + c.nearClip) / (double(c.farClip) - c.nearClip);
        // With row vectors, w' = z * [2][3] = -z, so points in front of the camera at negative z
        // get a positive w.
        expected.m[2][3] = -1.0;
        expected.m[3][2] = -2.0 * c.farClip * c.nearClip / (double(c.farClip) - c.nearClip);
        EXPECT_TRUE(matrixNear(m, expected, 1e-4)) << "fov " << c.fov;

        // The camera looks along -Z: the near and far planes land on -1 and +1, the top edge of the
        // view at any depth on y = +1, the right edge on x = +1.
        auto ndc = [&m](float x, float y, float z) {
            const float in[4] = {x, y, z, 1.0f};
            float out[4];
            transformVector4(in, m, out);
            // The divide by w turns clip coordinates into normalized device coordinates.
            return Vector3{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
        };
        const float depth = 0.5f * (c.nearClip + c.farClip);
        // At depth d the view reaches up to y = d * tan(half fov); the matrix gives clip y = top *
        // f = d and w = d, so the divided y is 1. The right edge is the same value times the
        // aspect.
        const float top = depth * float(std::tan(c.fov * kPi / 360.0));
        EXPECT_NEAR(ndc(0, 0, -c.nearClip).z, -1.0f, 1e-4);
        EXPECT_NEAR(ndc(0, 0, -c.farClip).z, 1.0f, 1e-4);
        EXPECT_NEAR(ndc(0, top, -depth).y, 1.0f, 1e-5);
        EXPECT_NEAR(ndc(top * c.aspect, 0, -depth).x, 1.0f, 1e-5);
    }
}

TEST(Math, OrthographicMapsTheBoxOntoClipSpace) {
    const Matrix4x4 m = orthographic(0, 640, 0, 480, -1, 1);
    // The arguments read as left 0, right 640, bottom 0, top 480 and near and far -1 and 1, as
    // these points show: z = +1 lands on -1 and z = -1 on +1, so z is flipped as it is for the
    // perspective.
    EXPECT_TRUE(vectorNear(transformPoint({0, 0, 1}, m), {-1, -1, -1}));
    EXPECT_TRUE(vectorNear(transformPoint({640, 480, -1}, m), {1, 1, 1}));
    EXPECT_TRUE(vectorNear(transformPoint({320, 240, 0}, m), {0, 0, 0}));
}

TEST(Math, PointsTakeTheTranslationAndDirectionsDoNot) {
    for (const Transform& c : transformCases()) {
        const Matrix4x4 m = composeTransform(c.translation, c.rotation, c.scale);
        const RefMatrix r = refTransform(c.translation, c.rotation, c.scale);
        for (const Vector3& p : {Vector3{1, 0, 0}, Vector3{-2, 3.5f, 0.25f}, Vector3{0, 0, 0}}) {
            EXPECT_TRUE(vectorNear(transformPoint(p, m), refPoint(p, r)));
            // The direction must equal the difference of the images of p and the origin, in which
            // the translation cancels; for p = 0 it must be zero.
            EXPECT_TRUE(vectorNear(transformDirection(p, m), refPoint(p, r) - refPoint({0, 0, 0}, r)));
        }
    }
}

TEST(Math, AffineProductIsRowVectorOrder) {
    const auto& cases = transformCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Transform& a = cases[i];
        // Pairs each case with the one three further on, wrapping round, so every case is used on
        // both sides of the product.
        const Transform& b = cases[(i + 3) % cases.size()];
        const Matrix4x4 product = multiplyAffine(composeTransform(a.translation, a.rotation, a.scale),
                                                 composeTransform(b.translation, b.rotation, b.scale));
        // refMultiply(A, B) applies A first to a row vector, so multiplyAffine(a, b) must mean a
        // then b; the 1e-4 tolerance allows for the larger products of scaled cases.
        EXPECT_TRUE(matrixNear(product, refMultiply(refTransform(a.translation, a.rotation, a.scale),
                                                    refTransform(b.translation, b.rotation, b.scale)),
                               1e-4));
    }
}

} // namespace
