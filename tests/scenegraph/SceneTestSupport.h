#pragma once
// Helpers for the scene-graph tests: a double-precision reference for the matrix conventions that
// does not share code with base/Math, a geometry with a chosen bounding sphere, and a log capture.

#include "base/Log.h"
#include "base/Math.h"
#include "scenegraph/Geometry.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace talven::test {

constexpr float kTolerance = 1e-5f;

// A 4x4 matrix in double precision for row vectors (p' = p * M).
struct RefMatrix {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

inline RefMatrix refMultiply(const RefMatrix& a, const RefMatrix& b) {
    RefMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

// Right-handed turns written out element by element: the row is the image of that unit axis.
inline RefMatrix refRotateX(double a) {
    RefMatrix r;
    r.m[1][1] = std::cos(a), r.m[1][2] = std::sin(a);   // y -> (0, c, s)
    r.m[2][1] = -std::sin(a), r.m[2][2] = std::cos(a);  // z -> (0, -s, c)
    return r;
}
inline RefMatrix refRotateY(double a) {
    RefMatrix r;
    r.m[0][0] = std::cos(a), r.m[0][2] = -std::sin(a);  // x -> (c, 0, -s)
    r.m[2][0] = std::sin(a), r.m[2][2] = std::cos(a);   // z -> (s, 0, c)
    return r;
}
inline RefMatrix refRotateZ(double a) {
    RefMatrix r;
    r.m[0][0] = std::cos(a), r.m[0][1] = std::sin(a);   // x -> (c, s, 0)
    r.m[1][0] = -std::sin(a), r.m[1][1] = std::cos(a);  // y -> (-s, c, 0)
    return r;
}

// Rows Rx * Ry * Rz, each row scaled, translation in row 3.
inline RefMatrix refTransform(const Vector3& t, const Vector3& r, const Vector3& s) {
    RefMatrix m = refMultiply(refMultiply(refRotateX(r.x), refRotateY(r.y)), refRotateZ(r.z));
    const double scale[3] = {s.x, s.y, s.z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[i][j] *= scale[i];
    m.m[3][0] = t.x, m.m[3][1] = t.y, m.m[3][2] = t.z;
    return m;
}

inline RefMatrix toRef(const Matrix4x4& m) {
    RefMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m.at(i, j);
    return r;
}

inline Matrix4x4 toMatrix(const RefMatrix& r) {
    Matrix4x4 m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m.at(i, j) = float(r.m[i][j]);
    return m;
}

inline Vector3 refPoint(const Vector3& p, const RefMatrix& m) {
    double out[3];
    for (int j = 0; j < 3; ++j) out[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
    return {float(out[0]), float(out[1]), float(out[2])};
}

inline ::testing::AssertionResult matrixNear(const Matrix4x4& actual, const RefMatrix& expected,
                                              double tolerance = kTolerance) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(std::fabs(actual.at(i, j) - expected.m[i][j]) <= tolerance))
                return ::testing::AssertionFailure()
                       << "element (" << i << ", " << j << ") is " << actual.at(i, j) << ", expected "
                       << expected.m[i][j];
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult vectorNear(const Vector3& actual, const Vector3& expected,
                                              double tolerance = kTolerance) {
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance))
            return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z
                                                 << ") differs from (" << expected.x << ", " << expected.y
                                                 << ", " << expected.z << ") in component " << i;
    return ::testing::AssertionSuccess();
}

// A geometry with a fixed bounding sphere; tells a flag when it is destroyed.
class TestGeometry final : public Geometry {
public:
    TestGeometry(const Vector3& center, float radius, uint32_t flags = 0, bool* destroyed = nullptr)
        : Geometry("testGeometry", false), destroyed_(destroyed) {
        bounds_ = BoundingSphere(center, radius);
        geometryFlags_ = flags;
    }
    ~TestGeometry() override {
        if (destroyed_) *destroyed_ = true;
    }
    void draw(const GeometryDrawInfo&) override {}
    

private:
    bool* destroyed_;
};

// Collects everything logged while it exists.

} // namespace talven::test
