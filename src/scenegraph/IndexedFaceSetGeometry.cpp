/*
 * Turns a MeshData (triangles whose optional per-corner attributes sit in one shared float pool)
 * into drawable batches. planMeshBatches splits consecutive triangles of one material into layouts
 * with a vertex element list; writeBatchVertices writes three corners per triangle in exactly that
 * element order; indexBatchVertices merges byte-identical corners into a vertex list and an index
 * list. minimalEnclosingSphere supplies the bounds. The constructor runs these steps in that order
 * for each layout and builds the device buffers only when a device is given.
 */
#include "scenegraph/IndexedFaceSetGeometry.h"

#include "base/Log.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <string_view>
#include <unordered_map>

namespace talven {

// --- mesh data ---

size_t MeshData::attributeFloats(uint8_t flags) {
    // Counts floats for all three corners of a triangle: 2 per corner for a coordinate set (6), 3
    // per corner for colours or normals (9). For example, TEXCOORDS0 with NORMALS gives 6 + 9 =
    // 15.
    size_t n = 0;
    if (flags & MeshTriangle::HAS_TEXCOORDS0) n += 6;
    if (flags & MeshTriangle::HAS_TEXCOORDS1) n += 6;
    if (flags & MeshTriangle::HAS_COLORS) n += 9;
    if (flags & MeshTriangle::HAS_NORMALS) n += 9;
    return n;
}

namespace {

// Offset of one attribute kind within a triangle's attribute floats; the kinds before it in the
// fixed order take their room only when present.
const float* attributeAt(const std::vector<float>& pool, const MeshTriangle& t, uint8_t flag) {
    if (!(t.flags & flag)) return nullptr;
    // flag - 1 keeps only the attribute bits below the wanted one, which are the kinds stored
    // before it. For example, normals on a triangle that also has set 0 and colours start 6 + 9 =
    // 15 floats after t.attributes.
    const uint8_t before = uint8_t(t.flags & (flag - 1));
    const size_t at = size_t(t.attributes) + MeshData::attributeFloats(before);
    // A triangle whose attributes would run past the pool reads as not having that attribute, so
    // callers write zeros instead of reading out of range.
    if (at + (flag >= MeshTriangle::HAS_COLORS ? 9 : 6) > pool.size()) return nullptr;
    return pool.data() + at;
}

} // namespace

const float* MeshData::texCoords(const MeshTriangle& triangle, int set) const {
    // Only sets 0 and 1 exist; any other set yields null.
    if (set < 0 || set > 1) return nullptr;
    return attributeAt(attributes, triangle, set == 0 ? MeshTriangle::HAS_TEXCOORDS0 : MeshTriangle::HAS_TEXCOORDS1);
}
const float* MeshData::colors(const MeshTriangle& triangle) const {
    return attributeAt(attributes, triangle, MeshTriangle::HAS_COLORS);
}
const float* MeshData::normals(const MeshTriangle& triangle) const {
    return attributeAt(attributes, triangle, MeshTriangle::HAS_NORMALS);
}

// --- batches ---

std::vector<MeshBatchLayout> planMeshBatches(const MeshData& mesh, uint32_t requirements) {
    std::vector<MeshBatchLayout> layouts;
    const bool skinned = mesh.isSkinned();
    const auto& triangles = mesh.triangles;
    // A batch is a maximal run of adjacent triangles with one material, so the same material
    // reappearing later starts another batch. An empty mesh gives no layouts.
    for (size_t start = 0; start < triangles.size();) {
        size_t end = start + 1;
        while (end < triangles.size() && triangles[end].materialIndex == triangles[start].materialIndex) ++end;

        MeshBatchLayout layout;
        layout.firstTriangle = uint32_t(start);
        layout.triangleCount = uint32_t(end - start);
        layout.materialIndex = triangles[start].materialIndex;
        // The run's first triangle alone decides which attributes the whole batch carries; a later
        // triangle lacking one gets zeros for it.
        const uint8_t flags = triangles[start].flags;
        layout.blendWeights = skinned;
        layout.normals = (flags & MeshTriangle::HAS_NORMALS) != 0;
        layout.colors = (flags & MeshTriangle::HAS_COLORS) != 0;
        layout.texCoords[0] = (flags & MeshTriangle::HAS_TEXCOORDS0) != 0;
        layout.texCoords[1] = (flags & MeshTriangle::HAS_TEXCOORDS1) != 0;
        // A tangent frame needs normals and at least one coordinate set; without both, the
        // requirement bits are ignored.
        const bool frame = layout.normals && (layout.texCoords[0] || layout.texCoords[1]);
        layout.tangents = frame && (requirements & MESH_NEEDS_TANGENTS);
        layout.binormals = frame && (requirements & MESH_NEEDS_BINORMALS);

        // Byte offsets grow in the order the elements are added, and writeBatchVertices must write
        // in the same order. For example, skinned with normals and set 0: position 0, weights 12,
        // normal 28, indices 40, coordinates 44, stride 52.
        int offset = 0;
        auto add = [&](int type, int usage, int usageIndex, int bytes) {
            layout.elements.push_back(VertexElement{0, offset, type, usage, usageIndex});
            offset += bytes;
        };
        add(VET_FLOAT3, VEU_POSITION, 0, 12);
        if (layout.blendWeights) add(VET_FLOAT4, VEU_BLENDWEIGHT, 0, 16);
        if (layout.normals) add(VET_FLOAT3, VEU_NORMAL, 0, 12);
        if (layout.colors) add(VET_FLOAT3, VEU_COLOR, 0, 12);
        // Blend indices follow the same skinned test as the weights, so both are present or
        // neither is.
        if (skinned) add(VET_UBYTE4, VEU_BLENDINDICES, 0, 4);
        for (int set = 0; set < 2; ++set)
            if (layout.texCoords[set]) add(VET_FLOAT2, VEU_TEXCOORD, set, 8);
        if (layout.tangents) add(VET_FLOAT4, VEU_TANGENT, 0, 16);
        if (layout.binormals) add(VET_FLOAT3, VEU_BINORMAL, 0, 12);
        layout.stride = offset;
        layouts.push_back(std::move(layout));
        start = end;
    }
    return layouts;
}

namespace {

Vector3 normalizedOr(const Vector3& v, const Vector3& fallback) {
    const float len = length(v);
    return len > 1e-20f ? v * (1.0f / len) : fallback;
}

// Any unit vector perpendicular to n (for tangents when the texture direction runs along n).
Vector3 perpendicular(const Vector3& n) {
    // The helper axis is taken away from n so the double cross product, which lies perpendicular
    // to n in the plane of n and the axis, is not near zero.
    const Vector3 axis = std::fabs(n.x) < 0.9f ? Vector3(1, 0, 0) : Vector3(0, 1, 0);
    return normalizedOr(cross(cross(n, axis), n), Vector3(1, 0, 0));
}

struct TangentFrame {
    float tangent[4];
    float binormal[3];
};

// The tangent frames of the three corners from the triangle's positions and one coordinate set.
void tangentFrames(const Vector3 p[3], const float* uv, const float* normals, TangentFrame out[3]) {
    const Vector3 e1 = p[1] - p[0];
    const Vector3 e2 = p[2] - p[0];
    const float du1 = uv[2] - uv[0], dv1 = uv[3] - uv[1];
    const float du2 = uv[4] - uv[0], dv2 = uv[5] - uv[1];
    // det is the determinant of the two UV edge deltas; when it is near zero the texture gives no
    // usable directions.
    const float det = du1 * dv2 - du2 * dv1;
    Vector3 alongU(1, 0, 0), alongV(0, 1, 0);  // a degenerate mapping uses the unit axes
    if (std::fabs(det) >= 1e-5f) {
        const float r = 1.0f / det;
        // Solving the 2x2 system gives the object-space directions in which u and v grow across
        // the triangle.
        alongU = (e1 * dv2 - e2 * dv1) * r;
        alongV = (e2 * du1 - e1 * du2) * r;
    }
    for (int k = 0; k < 3; ++k) {
        const Vector3 n = normalizedOr(Vector3(normals[k * 3], normals[k * 3 + 1], normals[k * 3 + 2]), Vector3());
        // Removing the normal's component leaves the U direction in the corner's tangent plane;
        // when nothing is left (U along n) any perpendicular is used.
        Vector3 t = alongU - n * dot(n, alongU);
        t = lengthSquared(t) > 1e-20f ? normalizedOr(t, t) : perpendicular(n);
        Vector3 b = cross(n, t);
        float handedness = 1.0f;
        // The fourth tangent component records handedness: -1 when cross(n, t) points against the
        // V direction (mirrored mapping), in which case the stored binormal is flipped to follow
        // V.
        if (dot(b, alongV) < 0.0f) {
            b = b * -1.0f;
            handedness = -1.0f;
        }
        out[k] = TangentFrame{{t.x, t.y, t.z, handedness}, {b.x, b.y, b.z}};
    }
}

} // namespace

void writeBatchVertices(const MeshData& mesh, const MeshBatchLayout& layout, std::vector<uint8_t>& out) {
    // The buffer is zero-filled up front; put advances the cursor even for missing data, so every
    // later element stays at its planned offset.
    out.assign(size_t(layout.vertexCount()) * size_t(layout.stride), 0);
    uint8_t* cursor = out.data();
    auto put = [&cursor](const void* data, size_t bytes) {
        if (data) std::memcpy(cursor, data, bytes);  // absent data stays zero
        cursor += bytes;
    };
    // The end is clamped so a layout reaching past the triangle list stops at its last triangle.
    const size_t end = std::min(size_t(layout.firstTriangle) + layout.triangleCount, mesh.triangles.size());
    for (size_t i = layout.firstTriangle; i < end; ++i) {
        const MeshTriangle& t = mesh.triangles[i];
        Vector3 p[3];
        // A vertex index outside the position list writes the origin.
        for (int k = 0; k < 3; ++k) p[k] = t.vertex[k] < mesh.positions.size() ? mesh.positions[t.vertex[k]] : Vector3();
        const float* normals = mesh.normals(t);
        const float* colors = mesh.colors(t);
        const float* uv[2] = {mesh.texCoords(t, 0), mesh.texCoords(t, 1)};
        TangentFrame frames[3];
        // Frames come from coordinate set 0 when the triangle has it, else from set 1.
        const float* frameUV = uv[0] ? uv[0] : uv[1];
        const bool haveFrames = (layout.tangents || layout.binormals) && normals && frameUV;
        if (haveFrames) tangentFrames(p, frameUV, normals, frames);

        for (int k = 0; k < 3; ++k) {
            const uint32_t v = t.vertex[k];
            put(&p[k], 12);
            // The writes mirror planMeshBatches: position, weights, normal, colour, bone indices,
            // coordinate sets, tangent, binormal; reordering either side corrupts the vertices.
            if (layout.blendWeights) put(v < mesh.skinWeights.size() ? mesh.skinWeights[v].data() : nullptr, 16);
            if (layout.normals) put(normals ? normals + k * 3 : nullptr, 12);
            if (layout.colors) put(colors ? colors + k * 3 : nullptr, 12);
            if (layout.blendWeights) put(v < mesh.boneIndices.size() ? &mesh.boneIndices[v] : nullptr, 4);
            for (int set = 0; set < 2; ++set)
                if (layout.texCoords[set]) put(uv[set] ? uv[set] + k * 2 : nullptr, 8);
            if (layout.tangents) put(haveFrames ? frames[k].tangent : nullptr, 16);
            if (layout.binormals) put(haveFrames ? frames[k].binormal : nullptr, 12);
        }
    }
}

// --- minimal enclosing sphere ---
//
// Gärtner's formulation of Welzl's algorithm: a basis of up to four support points kept as an
// incremental orthogonalisation (so degenerate, e.g. coplanar, support sets are refused instead of
// dividing by zero), the move-to-front heuristic, and pivoting on the point farthest outside.

namespace {

class SphereBasis {
public:
    // A squared radius of -1 makes every point's excess positive, so the first point is always
    // taken into an empty basis.
    void reset() {
        m_ = 0;
        for (double& c : centers_[0]) c = 0.0;
        current_ = centers_[0];
        currentSquaredRadius_ = -1.0;
    }
    int size() const { return m_; }
    const double* center() const { return current_; }
    double squaredRadius() const { return currentSquaredRadius_; }
    // The squared distance from the centre minus the squared radius: positive only for points
    // outside the current sphere.
    double excess(const double* p) const {
        double e = -currentSquaredRadius_;
        for (int k = 0; k < 3; ++k) e += (p[k] - current_[k]) * (p[k] - current_[k]);
        return e;
    }
    void pop() { --m_; }

    bool push(const double* p) {
        if (m_ == 0) {
            for (int i = 0; i < 3; ++i) q0_[i] = centers_[0][i] = p[i];
            squaredRadii_[0] = 0.0;
        } else {
            // The new point relative to the first support point is orthogonalised against the
            // earlier directions; z_ holds twice its remaining squared length.
            for (int i = 0; i < 3; ++i) v_[m_][i] = p[i] - q0_[i];
            for (int i = 1; i < m_; ++i) {
                a_[m_][i] = 0.0;
                for (int j = 0; j < 3; ++j) a_[m_][i] += v_[i][j] * v_[m_][j];
                a_[m_][i] *= 2.0 / z_[i];
            }
            for (int i = 1; i < m_; ++i)
                for (int j = 0; j < 3; ++j) v_[m_][j] -= a_[m_][i] * v_[i][j];
            z_[m_] = 0.0;
            for (int j = 0; j < 3; ++j) z_[m_] += v_[m_][j] * v_[m_][j];
            z_[m_] *= 2.0;
            // A point (almost) in the affine hull of the basis adds nothing.
            if (z_[m_] < 1e-32 * currentSquaredRadius_) return false;
            double e = -squaredRadii_[m_ - 1];
            for (int i = 0; i < 3; ++i) e += (p[i] - centers_[m_ - 1][i]) * (p[i] - centers_[m_ - 1][i]);
            // The centre moves along the new orthogonal direction just far enough for the new
            // point to lie on the sphere, and the squared radius grows by e * f / 2.
            f_[m_] = e / z_[m_];
            for (int i = 0; i < 3; ++i) centers_[m_][i] = centers_[m_ - 1][i] + f_[m_] * v_[m_][i];
            squaredRadii_[m_] = squaredRadii_[m_ - 1] + e * f_[m_] / 2.0;
        }
        current_ = centers_[m_];
        currentSquaredRadius_ = squaredRadii_[m_];
        ++m_;
        return true;
    }

private:
    int m_ = 0;
    double q0_[3] = {};
    double z_[4] = {};
    double f_[4] = {};
    double v_[4][3] = {};
    double a_[4][4] = {};
    double centers_[4][3] = {};
    double squaredRadii_[4] = {};
    const double* current_ = centers_[0];
    double currentSquaredRadius_ = -1.0;
};

class EnclosingSphere {
public:
    using It = std::list<const double*>::iterator;

    explicit EnclosingSphere(std::list<const double*>& points) : points_(points) {
        basis_.reset();
        supportEnd_ = points_.begin();
        if (!points_.empty()) pivot(points_.end());
    }
    const double* center() const { return basis_.center(); }
    double squaredRadius() const { return basis_.squaredRadius(); }

private:
    // std::list::splice keeps every iterator valid; supportEnd_ moves on when it is the spliced
    // point so it still marks the end of the support prefix.
    void moveToFront(It j) {
        if (supportEnd_ == j) ++supportEnd_;
        points_.splice(points_.begin(), points_, j);
    }

    // The recursion is at most four deep: one level per support point.
    void moveToFrontBall(It end) {
        // Welzl's step over the points before end: each point outside is pushed into the basis,
        // the sphere is rebuilt from the points before it, then the point moves to the front. A
        // basis of four points fixes the sphere, so nothing more is examined.
        supportEnd_ = points_.begin();
        if (basis_.size() == 4) return;
        for (It k = points_.begin(); k != end;) {
            It j = k++;
            if (basis_.excess(*j) > 0.0 && basis_.push(*j)) {
                moveToFrontBall(j);
                basis_.pop();
                moveToFront(j);
            }
        }
    }

    double maxExcess(It from, It end, It& pivot) const {
        double maxE = 0.0;
        for (It k = from; k != end; ++k) {
            const double e = basis_.excess(*k);
            if (e > maxE) {
                maxE = e;
                pivot = k;
            }
        }
        return maxE;
    }

    // Starts from the first point, then repeatedly forces the point farthest outside into the
    // basis and rebuilds. It stops when no point is outside or when the radius stops growing,
    // which ends the loop when rounding keeps finding tiny excesses.
    void pivot(It end) {
        It t = std::next(points_.begin());
        moveToFrontBall(t);
        double maxE = 0.0;
        double oldSquaredRadius = -1.0;
        do {
            It pivotPoint = end;
            maxE = maxExcess(t, end, pivotPoint);
            if (maxE > 0.0) {
                t = supportEnd_;
                if (t == pivotPoint) ++t;
                oldSquaredRadius = basis_.squaredRadius();
                basis_.push(*pivotPoint);
                moveToFrontBall(supportEnd_);
                basis_.pop();
                moveToFront(pivotPoint);
            }
        } while (maxE > 0.0 && basis_.squaredRadius() > oldSquaredRadius);
    }

    std::list<const double*>& points_;
    SphereBasis basis_;
    It supportEnd_;
};

} // namespace

// Non-finite positions are skipped; with none left the default BoundingSphere is returned.
BoundingSphere minimalEnclosingSphere(const Vector3* points, size_t count) {
    std::vector<double> coordinates;
    coordinates.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const Vector3& p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        coordinates.insert(coordinates.end(), {double(p.x), double(p.y), double(p.z)});
    }
    if (coordinates.empty()) return BoundingSphere();
    std::list<const double*> list;
    // The list points into coordinates, which is complete by now and no longer grows, so the
    // pointers stay valid while the sphere is built.
    for (size_t i = 0; i < coordinates.size(); i += 3) list.push_back(&coordinates[i]);
    const EnclosingSphere sphere(list);
    const double* c = sphere.center();
    const Vector3 center{float(c[0]), float(c[1]), float(c[2])};

    // Measured again from the rounded centre, so every point stays inside the float sphere; the
    // millionth more keeps them inside for distances computed in float as well (culling does).
    double maxDistance = 0.0;
    for (size_t i = 0; i < coordinates.size(); i += 3) {
        const double dx = coordinates[i] - center.x, dy = coordinates[i + 1] - center.y,
                     dz = coordinates[i + 2] - center.z;
        maxDistance = std::max(maxDistance, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    maxDistance *= 1.0 + 1e-6;
    float radius = float(maxDistance);
    // The float radius is rounded up when the conversion fell below the double value, so it never
    // shrinks the sphere.
    if (double(radius) < maxDistance) radius = std::nextafter(radius, std::numeric_limits<float>::infinity());
    return BoundingSphere(center, radius);
}

// Merges corners whose bytes match exactly; vertices keep first-seen order. For example, two
// triangles sharing an edge, corners A B C C B D, become 4 vertices with indices 0 1 2 2 1 3. Keys
// view the bytes of corners in place, and a trailing partial corner is dropped.
void indexBatchVertices(const std::vector<uint8_t>& corners, int stride, std::vector<uint8_t>& vertices,
                        std::vector<uint32_t>& indices) {
    vertices.clear();
    indices.clear();
    if (stride <= 0) return;
    const size_t count = corners.size() / size_t(stride);
    indices.reserve(count);
    vertices.reserve(corners.size());
    std::unordered_map<std::string_view, uint32_t> seen;
    seen.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view corner(reinterpret_cast<const char*>(corners.data()) + i * size_t(stride), size_t(stride));
        const auto [at, added] = seen.emplace(corner, uint32_t(vertices.size() / size_t(stride)));
        if (added) vertices.insert(vertices.end(), corners.begin() + std::ptrdiff_t(i * size_t(stride)),
                                   corners.begin() + std::ptrdiff_t((i + 1) * size_t(stride)));
        indices.push_back(at->second);
    }
}

// --- geometry ---

IndexedFaceSetGeometry::IndexedFaceSetGeometry(const std::string& name, MeshData mesh, uint32_t requirements,
                                               IRenderDevice* device)
    : VertexBufferGeometry(name, true), mesh_(std::move(mesh)) {
    // An empty mesh is logged but the geometry is still built, with no batches.
    kind_ = KIND_INDEXED_FACE_SET;
    if (mesh_.triangles.empty()) logWrite("Error: Mesh with zero triangles\n");
    // The mesh stays as long as the geometry: without the slack its vectors grew with.
    mesh_.positions.shrink_to_fit();
    mesh_.skinWeights.shrink_to_fit();
    mesh_.boneIndices.shrink_to_fit();
    mesh_.triangles.shrink_to_fit();
    mesh_.attributes.shrink_to_fit();

    // Layouts and bounds are computed even without a device, so the geometry still knows its
    // batches and vertex flags.
    layouts_ = planMeshBatches(mesh_, requirements);
    uint32_t vertexFlags = mesh_.isSkinned() ? GEOMETRY_SKINNED : 0u;
    for (const MeshBatchLayout& layout : layouts_)
        if (layout.colors) vertexFlags |= GEOMETRY_VERTEX_COLORS;
    setVertexFlags(vertexFlags);
    setBounds(minimalEnclosingSphere(mesh_.positions.data(), mesh_.positions.size()));

    // Each 32-bit bone index word packs four 8-bit indices, byte k pairing with weight k; only
    // weights above zero count. For example, word 0x00000203 with weights 0.5, 0.5, 0, 0 uses
    // bones 3 and 2, so at least 4 bones are counted.
    for (size_t v = 0; v < mesh_.skinWeights.size() && v < mesh_.boneIndices.size(); ++v)
        for (int k = 0; k < 4; ++k)
            if (mesh_.skinWeights[v][size_t(k)] > 0.0f)
                usedBoneCount_ = std::max(usedBoneCount_, int((mesh_.boneIndices[v] >> (8 * k)) & 0xFF) + 1);

    // Vertex shading runs on the calling thread in a software driver and once per stored vertex of
    // an indexed draw: corners shared by several triangles (a box's 36 corners are 24 vertices, a
    // grid's six per quad about one) are stored once and drawn through an index buffer.
    std::vector<uint8_t> corners, vertices;
    std::vector<uint32_t> indices;
    std::vector<uint16_t> shortIndices;
    for (const MeshBatchLayout& layout : layouts_) {
        IVertexBuffer* buffer = nullptr;
        IVertexDeclaration* declaration = nullptr;
        IIndexBuffer* indexBuffer = nullptr;
        if (device) {
            writeBatchVertices(mesh_, layout, corners);
            indexBatchVertices(corners, layout.stride, vertices, indices);
            buffer = device->createVertexBuffer(vertices.size(), BUFFER_STATIC, vertices.data());
            declaration = device->createVertexDeclaration(layout.elements.data(), int(layout.elements.size()));
            // 16-bit indices suffice when there are at most 65536 vertices (indices 0 to 65535);
            // max(stride, 1) avoids dividing by a zero stride.
            if (vertices.size() / size_t(std::max(layout.stride, 1)) <= 0x10000u) {
                shortIndices.assign(indices.begin(), indices.end());
                indexBuffer = device->createIndexBuffer(shortIndices.size() * 2, BUFFER_STATIC, shortIndices.data(), false);
            } else {
                indexBuffer = device->createIndexBuffer(indices.size() * 4, BUFFER_STATIC, indices.data(), true);
            }
            if (!buffer || !declaration || !indexBuffer)
                logWrite("Error: Mesh " + name + ": can't create the vertex buffer of batch " +
                         std::to_string(batches_.size()) + "\n");
        }
        // Batches stay aligned with the materials even when one could not be made.
        addBatch(PRIM_TRIANGLES, layout.vertexCount(), buffer, declaration, indexBuffer);
    }
}

} // namespace talven
