#include "physics/MassProperties.h"

#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cmath>

namespace talven {

namespace {

struct Vec { double x, y, z; };

Vec sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(const Vec& a, const Vec& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec toVec(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

} // namespace

bool convexHullMass(const btVector3* points, int count, float density, MassProperties* out) {
    if (!points || !out || count < 4 || !std::isfinite(density) || density <= 0.0f)
        return false;
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(points[i].x()) || !std::isfinite(points[i].y()) || !std::isfinite(points[i].z()))
            return false;

    btConvexHullComputer hull;
    hull.compute(&points[0].x(), int(sizeof(btVector3)), count, 0, 0);
    const int vertexCount = hull.vertices.size();
    if (vertexCount < 4 || hull.faces.size() < 4 || hull.original_vertex_index.size() != vertexCount)
        return false;
    // The hull computer works on quantised coordinates and hands back rounded vertices (a turned box
    // comes out about 1e-4 too heavy); integrate over the input points the hull vertices came from.
    auto vertex = [&](int i) { return toVec(points[hull.original_vertex_index[i]]); };

    // Integrate about a point inside the hull (the mean of its vertices) rather than the origin: far
    // from the origin the tetrahedra grow long and thin and single-precision input would lose the
    // volume in cancellation.
    Vec ref{0, 0, 0};
    double extent = 0;
    for (int i = 0; i < vertexCount; ++i) {
        const Vec v = vertex(i);
        ref = {ref.x + v.x, ref.y + v.y, ref.z + v.z};
    }
    ref = {ref.x / vertexCount, ref.y / vertexCount, ref.z / vertexCount};
    for (int i = 0; i < vertexCount; ++i) {
        const Vec d = sub(vertex(i), ref);
        extent = std::max({extent, std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
    }

    // Every face is a planar polygon; fan it into triangles and each triangle with the reference
    // point into a tetrahedron. For a tetrahedron (0, a, b, c) with d = a . (b x c):
    //   volume = d / 6, first moment = volume (a + b + c) / 4,
    //   second moment integral of x x^T = d / 120 * (sum of v v^T over a, b, c + (a+b+c)(a+b+c)^T).
    double volume = 0;
    Vec first{0, 0, 0};
    double second[3][3] = {};
    for (int f = 0; f < hull.faces.size(); ++f) {
        const btConvexHullComputer::Edge* start = &hull.edges[hull.faces[f]];
        const Vec a = sub(vertex(start->getSourceVertex()), ref);
        const btConvexHullComputer::Edge* edge = start->getNextEdgeOfFace();
        // A face has at most as many edges as the hull; the bound keeps a corrupt hull from looping.
        for (int guard = 0; edge != start && guard < hull.edges.size(); ++guard) {
            const Vec b = sub(vertex(edge->getSourceVertex()), ref);
            const Vec c = sub(vertex(edge->getTargetVertex()), ref);
            edge = edge->getNextEdgeOfFace();
            if (edge == start)
                break;  // the closing edge ends at a: no triangle
            const double d = dot(a, cross(b, c));
            volume += d / 6.0;
            first = {first.x + d * (a.x + b.x + c.x) / 24.0, first.y + d * (a.y + b.y + c.y) / 24.0,
                     first.z + d * (a.z + b.z + c.z) / 24.0};
            const double va[3] = {a.x, a.y, a.z}, vb[3] = {b.x, b.y, b.z}, vc[3] = {c.x, c.y, c.z};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    const double s = va[i] + vb[i] + vc[i], t = va[j] + vb[j] + vc[j];
                    second[i][j] += d / 120.0 * (va[i] * va[j] + vb[i] * vb[j] + vc[i] * vc[j] + s * t);
                }
        }
    }

    // The face winding fixes the sign; take the magnitude so either orientation works.
    if (volume < 0) {
        volume = -volume;
        first = {-first.x, -first.y, -first.z};
        for (auto& row : second)
            for (double& v : row)
                v = -v;
    }
    // Coplanar or collinear input gives a flat hull: its volume vanishes against its size.
    if (!(volume > 1e-6 * extent * extent * extent) || !std::isfinite(volume))
        return false;

    const Vec c{first.x / volume, first.y / volume, first.z / volume};
    const double vc[3] = {c.x, c.y, c.z};
    double central[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            central[i][j] = second[i][j] - volume * vc[i] * vc[j];
    const double trace = central[0][0] + central[1][1] + central[2][2];
    double inertia[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inertia[i][j] = density * ((i == j ? trace : 0.0) - central[i][j]);

    out->mass = float(density * volume);
    out->centre = btVector3(btScalar(ref.x + c.x), btScalar(ref.y + c.y), btScalar(ref.z + c.z));
    out->inertia.setValue(btScalar(inertia[0][0]), btScalar(inertia[0][1]), btScalar(inertia[0][2]),
                          btScalar(inertia[1][0]), btScalar(inertia[1][1]), btScalar(inertia[1][2]),
                          btScalar(inertia[2][0]), btScalar(inertia[2][1]), btScalar(inertia[2][2]));
    return true;
}

MassProperties combineMass(const MassProperties* parts, const btTransform* poses, int count) {
    MassProperties result;
    if (!parts || !poses || count <= 0)
        return result;
    double mass = 0;
    btVector3 weighted(0, 0, 0);
    for (int i = 0; i < count; ++i) {
        if (!(parts[i].mass > 0))
            continue;
        mass += parts[i].mass;
        weighted += poses[i](parts[i].centre) * parts[i].mass;
    }
    if (!(mass > 0))
        return result;
    result.mass = float(mass);
    result.centre = weighted / btScalar(mass);

    btMatrix3x3 total(0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (int i = 0; i < count; ++i) {
        if (!(parts[i].mass > 0))
            continue;
        const btMatrix3x3& r = poses[i].getBasis();
        // Rotate the part's tensor into the common frame, then move it from the part's centre to the
        // common centre (parallel axis theorem: m (|d|^2 E - d d^T)).
        const btMatrix3x3 rotated = r * parts[i].inertia * r.transpose();
        const btVector3 d = poses[i](parts[i].centre) - result.centre;
        const btScalar m = parts[i].mass;
        const btScalar dd = d.length2();
        const btMatrix3x3 shift(m * (dd - d.x() * d.x()), -m * d.x() * d.y(), -m * d.x() * d.z(),
                                -m * d.y() * d.x(), m * (dd - d.y() * d.y()), -m * d.y() * d.z(),
                                -m * d.z() * d.x(), -m * d.z() * d.y(), m * (dd - d.z() * d.z()));
        total = total + rotated + shift;
    }
    result.inertia = total;
    return result;
}

void principalAxes(const MassProperties& mass, btTransform* frame, btVector3* diagonalInertia) {
    btMatrix3x3 diagonal = mass.inertia;
    btMatrix3x3 rotation;
    // inertia = rotation * diagonal * rotation^T: the columns of rotation are the principal axes.
    // Jacobi rotations compose to a proper rotation, so the frame is never mirrored.
    diagonal.diagonalize(rotation, btScalar(1e-7), 64);
    if (frame)
        *frame = btTransform(rotation, mass.centre);
    if (diagonalInertia)
        *diagonalInertia = btVector3(diagonal[0][0], diagonal[1][1], diagonal[2][2]);
}

} // namespace talven
