#include "base/Math.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace talven {

namespace {

// Table of 1/sqrt over [1, 4): even exponents use the first half ([1, 2)), odd ones the second
// ([2, 4)), so that halving the exponent stays exact.
std::array<float, 512> makeReciprocalSqrtTable() {
    std::array<float, 512> table{};
    for (int i = 0; i < 512; ++i) {
        const double mantissa = 1.0 + (double((i & 255)) + 0.5) / 256.0;
        const double value = (i < 256) ? mantissa : mantissa * 2.0;
        table[size_t(i)] = static_cast<float>(1.0 / std::sqrt(value));
    }
    return table;
}
const std::array<float, 512> kReciprocalSqrt = makeReciprocalSqrtTable();

} // namespace

float reciprocalSqrt(float x) {
    if (!(x > 0.0f) || !std::isfinite(x)) {
        if (x == 0.0f) return INFINITY;
        return x == INFINITY ? 0.0f : NAN;
    }
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const int exponent = int((bits >> 23) & 0xFF) - 127;
    if (exponent == -127) return 1.0f / std::sqrt(x);  // denormals: rare, take the slow path
    const int odd = exponent & 1;
    const uint32_t index = (uint32_t(odd) << 8) | ((bits >> 15) & 0xFF);
    // x = m * 2^e with e even (m in [1, 4)): 1/sqrt(x) = table(m) * 2^(-e/2).
    const int half = -(exponent - odd) / 2;
    float estimate = std::ldexp(kReciprocalSqrt[index], half);
    const float halfX = 0.5f * x;
    estimate = estimate * (1.5f - halfX * estimate * estimate);
    estimate = estimate * (1.5f - halfX * estimate * estimate);
    return estimate;
}

Vector3 normalize(const Vector3& v) {
    const float squared = lengthSquared(v);
    if (squared >= std::numeric_limits<float>::min() && squared < INFINITY) return v * reciprocalSqrt(squared);
    // The squared length overflowed, or underflowed into the denormals where it keeps few bits,
    // although the vector itself may be fine (components beyond about 1e19 or below 1e-19): bring
    // the largest component near 1 first. Powers of two keep the direction exact.
    const float largest = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
    if (!(largest > 0.0f) || !std::isfinite(largest)) return {};
    int exponent = 0;
    std::frexp(largest, &exponent);
    const Vector3 scaled{std::ldexp(v.x, -exponent), std::ldexp(v.y, -exponent), std::ldexp(v.z, -exponent)};
    return scaled * reciprocalSqrt(lengthSquared(scaled));
}

Matrix4x4 multiplyAffine(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i) {
        const float w = (i == 3) ? 1.0f : 0.0f;
        for (int j = 0; j < 3; ++j)
            r.at(i, j) = a.at(i, 0) * b.at(0, j) + a.at(i, 1) * b.at(1, j) + a.at(i, 2) * b.at(2, j) + w * b.at(3, j);
        r.at(i, 3) = w;
    }
    return r;
}

Vector3 transformPoint(const Vector3& p, const Matrix4x4& m) {
    return {p.x * m.at(0, 0) + p.y * m.at(1, 0) + p.z * m.at(2, 0) + m.at(3, 0),
            p.x * m.at(0, 1) + p.y * m.at(1, 1) + p.z * m.at(2, 1) + m.at(3, 1),
            p.x * m.at(0, 2) + p.y * m.at(1, 2) + p.z * m.at(2, 2) + m.at(3, 2)};
}

Vector3 transformDirection(const Vector3& d, const Matrix4x4& m) {
    return {d.x * m.at(0, 0) + d.y * m.at(1, 0) + d.z * m.at(2, 0),
            d.x * m.at(0, 1) + d.y * m.at(1, 1) + d.z * m.at(2, 1),
            d.x * m.at(0, 2) + d.y * m.at(1, 2) + d.z * m.at(2, 2)};
}

void transformVector4(const float in[4], const Matrix4x4& m, float out[4]) {
    for (int j = 0; j < 4; ++j)
        out[j] = in[0] * m.at(0, j) + in[1] * m.at(1, j) + in[2] * m.at(2, j) + in[3] * m.at(3, j);
}

float determinant3x3(const Matrix4x4& m) {
    return m.at(0, 0) * (m.at(1, 1) * m.at(2, 2) - m.at(1, 2) * m.at(2, 1)) -
           m.at(0, 1) * (m.at(1, 0) * m.at(2, 2) - m.at(1, 2) * m.at(2, 0)) +
           m.at(0, 2) * (m.at(1, 0) * m.at(2, 1) - m.at(1, 1) * m.at(2, 0));
}

bool inverseAffine(const Matrix4x4& m, Matrix4x4* out) {
    const float det = determinant3x3(m);
    if (std::fabs(det) <= 1e-36f) {
        *out = Matrix4x4::identity();
        return false;
    }
    const float inv = 1.0f / det;
    Matrix4x4 r;
    r.at(0, 0) = (m.at(1, 1) * m.at(2, 2) - m.at(1, 2) * m.at(2, 1)) * inv;
    r.at(0, 1) = (m.at(0, 2) * m.at(2, 1) - m.at(0, 1) * m.at(2, 2)) * inv;
    r.at(0, 2) = (m.at(0, 1) * m.at(1, 2) - m.at(0, 2) * m.at(1, 1)) * inv;
    r.at(1, 0) = (m.at(1, 2) * m.at(2, 0) - m.at(1, 0) * m.at(2, 2)) * inv;
    r.at(1, 1) = (m.at(0, 0) * m.at(2, 2) - m.at(0, 2) * m.at(2, 0)) * inv;
    r.at(1, 2) = (m.at(0, 2) * m.at(1, 0) - m.at(0, 0) * m.at(1, 2)) * inv;
    r.at(2, 0) = (m.at(1, 0) * m.at(2, 1) - m.at(1, 1) * m.at(2, 0)) * inv;
    r.at(2, 1) = (m.at(0, 1) * m.at(2, 0) - m.at(0, 0) * m.at(2, 1)) * inv;
    r.at(2, 2) = (m.at(0, 0) * m.at(1, 1) - m.at(0, 1) * m.at(1, 0)) * inv;
    const Vector3 t = -transformDirection(row(m, 3), r);
    setRow(r, 3, t);
    r.at(0, 3) = r.at(1, 3) = r.at(2, 3) = 0.0f;
    r.at(3, 3) = 1.0f;
    *out = r;
    return true;
}

bool inverse4x4(const Matrix4x4& matrix, Matrix4x4* out) {
    // Gauss-Jordan with partial pivoting in double precision.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = matrix.at(i, j);
            a[i][j + 4] = (i == j) ? 1.0 : 0.0;
        }
    for (int column = 0; column < 4; ++column) {
        int pivot = column;
        for (int i = column + 1; i < 4; ++i)
            if (std::fabs(a[i][column]) > std::fabs(a[pivot][column])) pivot = i;
        if (std::fabs(a[pivot][column]) < 1e-30) {
            *out = Matrix4x4::identity();
            return false;
        }
        if (pivot != column)
            for (int j = 0; j < 8; ++j) std::swap(a[pivot][j], a[column][j]);
        const double scale = 1.0 / a[column][column];
        for (int j = 0; j < 8; ++j) a[column][j] *= scale;
        for (int i = 0; i < 4; ++i) {
            if (i == column) continue;
            const double factor = a[i][column];
            for (int j = 0; j < 8; ++j) a[i][j] -= factor * a[column][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->at(i, j) = static_cast<float>(a[i][j + 4]);
    return true;
}

Matrix4x4 transpose(const Matrix4x4& m) {
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.at(i, j) = m.at(j, i);
    return r;
}

float maxAxisScale(const Matrix4x4& m) {
    const float a = lengthSquared(row(m, 0)), b = lengthSquared(row(m, 1)), c = lengthSquared(row(m, 2));
    return std::sqrt(std::fmax(a, std::fmax(b, c)));
}

Matrix4x4 composeTransform(const Vector3& translation, const Vector3& rotation, const Vector3& scale) {
    Matrix4x4 m;
    setRow(m, 3, translation);
    // Each step turns two axis rows a, b into (c a + s b, c b - s a).
    auto turn = [&m](int a, int b, float angle) {
        const float c = std::cos(angle), s = std::sin(angle);
        const Vector3 ra = row(m, a), rb = row(m, b);
        setRow(m, a, ra * c + rb * s);
        setRow(m, b, rb * c - ra * s);
    };
    turn(0, 1, rotation.z);
    turn(2, 0, rotation.y);
    turn(1, 2, rotation.x);
    setRow(m, 0, row(m, 0) * scale.x);
    setRow(m, 1, row(m, 1) * scale.y);
    setRow(m, 2, row(m, 2) * scale.z);
    return m;
}

Vector3 extractEuler(const Matrix4x4& m) {
    const float sy = -m.at(0, 2);
    const float q = 1.0f - sy * sy;
    float x = 0.0f, z = 0.0f, cy = 0.0f;
    if (std::fabs(q) > 1e-6f) {
        cy = std::sqrt(q);
        x = std::atan2(m.at(1, 2) / cy, m.at(2, 2) / cy);
        z = std::atan2(m.at(0, 1) / cy, m.at(0, 0) / cy);
    } else {
        x = std::atan2(-m.at(2, 1), m.at(1, 1));
    }
    return {x, std::atan2(sy, cy), z};
}

Matrix4x4 perspective(float fovDegrees, float aspect, float nearClip, float farClip) {
    const float f = 1.0f / std::tan(fovDegrees * 3.14159265f / 360.0f);
    Matrix4x4 m;
    for (float& value : m.m) value = 0.0f;
    m.at(0, 0) = f / aspect;
    m.at(1, 1) = f;
    m.at(2, 2) = -(farClip + nearClip) / (farClip - nearClip);
    m.at(2, 3) = -1.0f;
    m.at(3, 2) = -2.0f * farClip * nearClip / (farClip - nearClip);
    return m;
}

Matrix4x4 orthographic(float left, float right, float bottom, float top, float nearClip, float farClip) {
    Matrix4x4 m;
    m.at(0, 0) = 2.0f / (right - left);
    m.at(1, 1) = 2.0f / (top - bottom);
    m.at(2, 2) = -2.0f / (farClip - nearClip);
    m.at(3, 0) = -(right + left) / (right - left);
    m.at(3, 1) = -(top + bottom) / (top - bottom);
    m.at(3, 2) = -(farClip + nearClip) / (farClip - nearClip);
    return m;
}

} // namespace talven
