#pragma once
// Double-precision transforms for the converter, in glTF's convention: column vectors, matrices
// stored column by column (m[column * 4 + row]), quaternions (x, y, z, w).

#include <array>
#include <cmath>

namespace talven::gltf {

using Vec3 = std::array<double, 3>;
using Quat = std::array<double, 4>;

struct Mat4 {
    std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double& at(int row, int column) { return m[size_t(column * 4 + row)]; }
    double at(int row, int column) const { return m[size_t(column * 4 + row)]; }
};

inline Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a.at(row, k) * b.at(k, column);
            r.at(row, column) = sum;
        }
    return r;
}

inline Quat normalized(const Quat& q) {
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(length > 1e-12) || !std::isfinite(length)) return {0, 0, 0, 1};
    return {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}

// The rotation part of a unit quaternion.
inline Mat4 rotationMatrix(const Quat& unit) {
    const double x = unit[0], y = unit[1], z = unit[2], w = unit[3];
    Mat4 r;
    r.at(0, 0) = 1 - 2 * (y * y + z * z);
    r.at(0, 1) = 2 * (x * y - z * w);
    r.at(0, 2) = 2 * (x * z + y * w);
    r.at(1, 0) = 2 * (x * y + z * w);
    r.at(1, 1) = 1 - 2 * (x * x + z * z);
    r.at(1, 2) = 2 * (y * z - x * w);
    r.at(2, 0) = 2 * (x * z - y * w);
    r.at(2, 1) = 2 * (y * z + x * w);
    r.at(2, 2) = 1 - 2 * (x * x + y * y);
    return r;
}

// T * R * S, glTF's node transform.
inline Mat4 composeTrs(const Vec3& t, const Quat& q, const Vec3& s) {
    Mat4 r = rotationMatrix(normalized(q));
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row) r.at(row, column) *= s[size_t(column)];
    r.at(0, 3) = t[0];
    r.at(1, 3) = t[1];
    r.at(2, 3) = t[2];
    return r;
}

// Inverse of an affine matrix (last row 0 0 0 1); identity when it is singular.
inline Mat4 inverseAffine(const Mat4& a) {
    const double a00 = a.at(0, 0), a01 = a.at(0, 1), a02 = a.at(0, 2);
    const double a10 = a.at(1, 0), a11 = a.at(1, 1), a12 = a.at(1, 2);
    const double a20 = a.at(2, 0), a21 = a.at(2, 1), a22 = a.at(2, 2);
    const double c00 = a11 * a22 - a12 * a21, c01 = a02 * a21 - a01 * a22, c02 = a01 * a12 - a02 * a11;
    const double det = a00 * c00 + a10 * c01 + a20 * c02;
    Mat4 r;
    if (std::fabs(det) < 1e-300) return r;
    const double inv = 1.0 / det;
    r.at(0, 0) = c00 * inv;
    r.at(0, 1) = c01 * inv;
    r.at(0, 2) = c02 * inv;
    r.at(1, 0) = (a12 * a20 - a10 * a22) * inv;
    r.at(1, 1) = (a00 * a22 - a02 * a20) * inv;
    r.at(1, 2) = (a02 * a10 - a00 * a12) * inv;
    r.at(2, 0) = (a10 * a21 - a11 * a20) * inv;
    r.at(2, 1) = (a01 * a20 - a00 * a21) * inv;
    r.at(2, 2) = (a00 * a11 - a01 * a10) * inv;
    for (int row = 0; row < 3; ++row)
        r.at(row, 3) = -(r.at(row, 0) * a.at(0, 3) + r.at(row, 1) * a.at(1, 3) + r.at(row, 2) * a.at(2, 3));
    return r;
}

inline Vec3 transformPoint(const Mat4& a, const Vec3& p) {
    Vec3 r{};
    for (int row = 0; row < 3; ++row)
        r[size_t(row)] = a.at(row, 0) * p[0] + a.at(row, 1) * p[1] + a.at(row, 2) * p[2] + a.at(row, 3);
    return r;
}

inline Vec3 transformDirection(const Mat4& a, const Vec3& d) {
    Vec3 r{};
    for (int row = 0; row < 3; ++row)
        r[size_t(row)] = a.at(row, 0) * d[0] + a.at(row, 1) * d[1] + a.at(row, 2) * d[2];
    return r;
}

inline double maxDifference(const Mat4& a, const Mat4& b) {
    double worst = 0;
    for (size_t i = 0; i < 16; ++i) worst = std::fmax(worst, std::fabs(a.m[i] - b.m[i]));
    return worst;
}

// The engine's Euler angles (radians) of a rotation matrix with unit axes. The engine composes a
// node's rotation as Rz * Ry * Rx (about X first, all about the parent's axes) and reads angles
// back with exactly this branch structure, so a converted rotation reloads as the same matrix,
// including the Y = +-90 degree case where X and Z share one axis.
inline Vec3 engineEuler(const Mat4& r) {
    // The engine's matrices are the transpose (row vectors): its m[i][j] is our at(j, i).
    const double sy = -r.at(2, 0);
    const double q = 1 - sy * sy;
    double x, z, cy;
    if (std::fabs(q) > 1e-6) {
        cy = std::sqrt(q);
        x = std::atan2(r.at(2, 1) / cy, r.at(2, 2) / cy);
        z = std::atan2(r.at(1, 0) / cy, r.at(0, 0) / cy);
    } else {
        cy = 0;
        x = std::atan2(-r.at(1, 2), r.at(1, 1));
        z = 0;
    }
    return {x, std::atan2(sy, cy), z};
}

inline Mat4 eulerMatrix(const Vec3& e) {
    const double cx = std::cos(e[0]), sx = std::sin(e[0]), cy = std::cos(e[1]), sy = std::sin(e[1]);
    const double cz = std::cos(e[2]), sz = std::sin(e[2]);
    Mat4 r;  // Rz * Ry * Rx
    r.at(0, 0) = cz * cy;
    r.at(0, 1) = cz * sy * sx - sz * cx;
    r.at(0, 2) = cz * sy * cx + sz * sx;
    r.at(1, 0) = sz * cy;
    r.at(1, 1) = sz * sy * sx + cz * cx;
    r.at(1, 2) = sz * sy * cx - cz * sx;
    r.at(2, 0) = -sy;
    r.at(2, 1) = cy * sx;
    r.at(2, 2) = cy * cx;
    return r;
}

inline Vec3 quatToEuler(const Quat& q) { return engineEuler(rotationMatrix(normalized(q))); }

// Translation, Euler rotation and scale of an affine matrix. A mirroring matrix gets a negative X
// scale. sheared reports axes that are not perpendicular (the engine's node transform cannot hold
// shear).
struct Decomposed {
    Vec3 translation{};
    Vec3 rotation{};
    Vec3 scale{1, 1, 1};
    bool sheared = false;
};

inline Decomposed decompose(const Mat4& a) {
    Decomposed d;
    d.translation = {a.at(0, 3), a.at(1, 3), a.at(2, 3)};
    Vec3 axis[3];
    for (int column = 0; column < 3; ++column) {
        axis[column] = {a.at(0, column), a.at(1, column), a.at(2, column)};
        d.scale[size_t(column)] = std::sqrt(axis[column][0] * axis[column][0] + axis[column][1] * axis[column][1] +
                                            axis[column][2] * axis[column][2]);
    }
    const double det = a.at(0, 0) * (a.at(1, 1) * a.at(2, 2) - a.at(1, 2) * a.at(2, 1)) -
                       a.at(0, 1) * (a.at(1, 0) * a.at(2, 2) - a.at(1, 2) * a.at(2, 0)) +
                       a.at(0, 2) * (a.at(1, 0) * a.at(2, 1) - a.at(1, 1) * a.at(2, 0));
    if (det < 0) d.scale[0] = -d.scale[0];
    Mat4 r;
    for (int column = 0; column < 3; ++column) {
        const double s = d.scale[size_t(column)];
        if (std::fabs(s) < 1e-300) continue;
        for (int row = 0; row < 3; ++row) r.at(row, column) = axis[column][size_t(row)] / s;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            double dot = 0;
            for (int row = 0; row < 3; ++row) dot += r.at(row, i) * r.at(row, j);
            if (std::fabs(dot) > 1e-4) d.sheared = true;
        }
    d.rotation = engineEuler(r);
    return d;
}

// Spherical interpolation along the shorter arc.
inline Quat slerp(const Quat& a, Quat b, double t) {
    double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    if (dot < 0) {
        dot = -dot;
        for (double& c : b) c = -c;
    }
    double wa = 1 - t, wb = t;
    if (dot < 0.9995) {
        const double angle = std::acos(dot);
        const double s = std::sin(angle);
        wa = std::sin((1 - t) * angle) / s;
        wb = std::sin(t * angle) / s;
    }
    return normalized({wa * a[0] + wb * b[0], wa * a[1] + wb * b[1], wa * a[2] + wb * b[2], wa * a[3] + wb * b[3]});
}

// The angle between two rotations, in radians.
inline double rotationDistance(const Mat4& a, const Mat4& b) {
    // trace(A^T B) = 1 + 2 cos(angle)
    double trace = 0;
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 3; ++k) trace += a.at(k, row) * b.at(k, row);
    return std::acos(std::fmin(1.0, std::fmax(-1.0, (trace - 1) / 2)));
}

} // namespace talven::gltf
