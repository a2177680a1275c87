#pragma once
// The engine's vector and matrix helpers. Matrices use row vectors (p' = p * M): rows 0-2 are the
// axes, row 3 the translation, World = Local * ParentWorld. Angles are radians.

#include "base/Matrix4x4.h"

#include <cmath>

namespace talven {

struct Vector3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    Vector3() = default;
    constexpr Vector3(float xValue, float yValue, float zValue) : x(xValue), y(yValue), z(zValue) {}

    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vector3 operator-() const { return {-x, -y, -z}; }
    bool operator==(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

inline float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const Vector3& v) { return std::sqrt(dot(v, v)); }
inline float lengthSquared(const Vector3& v) { return dot(v, v); }

// 1/sqrt(x) from a 512-entry table indexed by the top mantissa bits, refined by two Newton-Raphson
// steps; close to float precision and cheap in the inner loops of culling and normalisation.
float reciprocalSqrt(float x);
// Unit vector in the same direction; the zero vector stays zero.
Vector3 normalize(const Vector3& v);

// Row i (0..3) of a matrix as a vector (the first three elements).
inline Vector3 row(const Matrix4x4& m, int i) { return {m.at(i, 0), m.at(i, 1), m.at(i, 2)}; }
inline void setRow(Matrix4x4& m, int i, const Vector3& v) {
    m.at(i, 0) = v.x;
    m.at(i, 1) = v.y;
    m.at(i, 2) = v.z;
}

// Product of two affine matrices (the fourth column is taken as 0, 0, 0, 1).
Matrix4x4 multiplyAffine(const Matrix4x4& a, const Matrix4x4& b);
// p * M as a point (translation applied) and as a direction (upper 3x3 only).
Vector3 transformPoint(const Vector3& p, const Matrix4x4& m);
Vector3 transformDirection(const Vector3& d, const Matrix4x4& m);
// Full 4x4 product of (x, y, z, w) with the matrix.
void transformVector4(const float in[4], const Matrix4x4& m, float out[4]);

float determinant3x3(const Matrix4x4& m);
// Inverse of an affine matrix; false (and identity in out) when the determinant's magnitude is at or
// below 1e-36.
bool inverseAffine(const Matrix4x4& m, Matrix4x4* out);
// Inverse of a general 4x4 matrix (projections); false when singular.
bool inverse4x4(const Matrix4x4& m, Matrix4x4* out);
Matrix4x4 transpose(const Matrix4x4& m);

// The largest length of rows 0-2: how much the matrix scales a sphere.
float maxAxisScale(const Matrix4x4& m);

// Rotation rows Rx * Ry * Rz (row-vector form: turned about X first, then Y, then Z, all about the
// parent's axes), then scaled per row, with the translation in row 3.
Matrix4x4 composeTransform(const Vector3& translation, const Vector3& rotation, const Vector3& scale);
// Euler angles of a matrix whose rows 0-2 are unit axes; y lies in [-pi/2, pi/2].
Vector3 extractEuler(const Matrix4x4& m);

// Perspective projection for row vectors: f = 1/tan(fov/2), fov vertical in degrees.
Matrix4x4 perspective(float fovDegrees, float aspect, float nearClip, float farClip);
Matrix4x4 orthographic(float left, float right, float bottom, float top, float nearClip, float farClip);

} // namespace talven
