#include "subd/CornerTable.h"

#include "scenegraph/IndexedFaceSetGeometry.h"
#include "subd/SubdivisionScheme.h"

#include <algorithm>

namespace talven {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// The child corner that lies on one half of an old edge. Row i is the old triangle's corner i (the
// edge opposite it); column 0 is the half at V[next(c)], column 1 the half at V[prev(c)]. Offsets
// are into the 12 corners of the four children.
constexpr uint32_t kHalfEdgeCorner[3][2] = {{3, 9}, {10, 1}, {2, 5}};

template <class T>
size_t bytesOf(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

CornerAttributes average(const CornerAttributes& a, const CornerAttributes& b) {
    CornerAttributes r;
    for (int k = 0; k < 3; ++k) r.normal[k] = (a.normal[k] + b.normal[k]) * 0.5f;
    for (int k = 0; k < 2; ++k) r.texCoord[k] = (a.texCoord[k] + b.texCoord[k]) * 0.5f;
    for (int k = 0; k < 3; ++k) r.color[k] = (a.color[k] + b.color[k]) * 0.5f;
    return r;
}

} // namespace

size_t CornerTable::memoryBytes() const {
    return bytesOf(smoothed) + bytesOf(unsmoothed) + bytesOf(V) + bytesOf(O) + bytesOf(attributes);
}

bool buildControlTable(const MeshData& mesh, CornerTable& table, std::string* error) {
    table = CornerTable();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        table = CornerTable();
        return false;
    };
    if (mesh.triangles.empty()) return fail("it has no triangles");
    const size_t vertices = mesh.positions.size();
    const size_t corners = mesh.triangles.size() * 3;
    table.smoothed = mesh.positions;
    table.unsmoothed = mesh.positions;
    table.V.resize(corners);
    table.O.assign(corners, kNone);
    table.attributes.resize(corners);

    const uint8_t present = mesh.triangles.front().flags;
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        const MeshTriangle& triangle = mesh.triangles[t];
        const float* normals = (present & MeshTriangle::HAS_NORMALS) ? mesh.normals(triangle) : nullptr;
        const float* uv = (present & MeshTriangle::HAS_TEXCOORDS0) ? mesh.texCoords(triangle, 0) : nullptr;
        const float* colors = (present & MeshTriangle::HAS_COLORS) ? mesh.colors(triangle) : nullptr;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = triangle.vertex[k];
            if (v >= vertices) return fail("triangle " + std::to_string(t) + " names a missing vertex");
            const size_t c = t * 3 + size_t(k);
            table.V[c] = v;
            CornerAttributes& a = table.attributes[c];
            for (int i = 0; i < 3; ++i) a.normal[i] = normals ? normals[k * 3 + i] : (i == 0 ? 1.0f : 0.0f);
            for (int i = 0; i < 2; ++i) a.texCoord[i] = uv ? uv[k * 2 + i] : 0.0f;
            for (int i = 0; i < 3; ++i) a.color[i] = colors ? colors[k * 3 + i] : 1.0f;
        }
        if (triangle.vertex[0] == triangle.vertex[1] || triangle.vertex[1] == triangle.vertex[2] ||
            triangle.vertex[0] == triangle.vertex[2])
            return fail("triangle " + std::to_string(t) + " names one vertex twice");
    }

    // Pair the corners facing the same edge: sorted by their edge, the two of each edge are
    // neighbours. Each pair is checked, so an edge of one triangle (a hole) or of three or more
    // (non-manifold) is found instead of pairing unrelated corners.
    struct EdgeEntry {
        uint64_t key;
        uint32_t corner;
    };
    std::vector<EdgeEntry> edges(corners);
    for (uint32_t c = 0; c < corners; ++c) {
        const uint32_t a = table.V[CornerTable::next(c)], b = table.V[CornerTable::prev(c)];
        edges[c] = {uint64_t(std::min(a, b)) << 32 | std::max(a, b), c};
    }
    std::sort(edges.begin(), edges.end(), [](const EdgeEntry& x, const EdgeEntry& y) {
        return x.key != y.key ? x.key < y.key : x.corner < y.corner;
    });
    for (size_t i = 0; i < corners; i += 2) {
        const bool paired = i + 1 < corners && edges[i].key == edges[i + 1].key &&
                            (i + 2 >= corners || edges[i + 2].key != edges[i].key);
        if (!paired) {
            const bool open = i + 1 >= corners || edges[i].key != edges[i + 1].key;
            return fail(std::string(open ? "it is open: the edge " : "it is not manifold: the edge ") +
                        std::to_string(edges[i].key >> 32) + "-" + std::to_string(edges[i].key & 0xFFFFFFFFu) +
                        (open ? " has one triangle" : " has more than two triangles"));
        }
        table.O[edges[i].corner] = edges[i + 1].corner;
        table.O[edges[i + 1].corner] = edges[i].corner;
    }
    return true;
}

CornerTable subdivide(const CornerTable& table, const SubdivisionScheme& scheme) {
    const size_t corners = table.cornerCount();
    const size_t triangles = corners / 3;
    CornerTable out;
    const size_t maxVertices = table.vertexCount() + corners / 2;
    out.smoothed.resize(maxVertices);
    out.unsmoothed.resize(maxVertices);
    out.V.resize(corners * 4);
    out.O.resize(corners * 4);
    out.attributes.resize(corners * 4);

    std::vector<uint32_t> vertexIndex(table.vertexCount(), kNone);
    std::vector<uint32_t> edgeIndex(corners, kNone);
    uint32_t count = 0;
    for (uint32_t t = 0; t < triangles; ++t) {
        uint32_t v[3], e[3];
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t c = t * 3 + k;
            const uint32_t old = table.V[c];
            if (vertexIndex[old] == kNone) {
                vertexIndex[old] = count;
                out.smoothed[count] = scheme.vertexRule(table, c);
                out.unsmoothed[count] = table.smoothed[old];
                ++count;
            }
            v[k] = vertexIndex[old];
            if (edgeIndex[c] == kNone) {
                edgeIndex[c] = edgeIndex[table.O[c]] = count;
                out.smoothed[count] = scheme.edgeRule(table, c);
                out.unsmoothed[count] = (table.smoothed[table.V[CornerTable::next(c)]] +
                                         table.smoothed[table.V[CornerTable::prev(c)]]) * 0.5f;
                ++count;
            }
            e[k] = edgeIndex[c];
        }

        // Children (v0, e2, e1), (e2, v1, e0), (e2, e0, e1), (e1, e0, v2); e_k lies opposite v_k.
        const uint32_t base = t * 12;
        const uint32_t vertexOf[12] = {v[0], e[2], e[1], e[2], v[1], e[0], e[2], e[0], e[1], e[1], e[0], v[2]};
        const CornerAttributes* a = &table.attributes[t * 3];
        const CornerAttributes edgeAttributes[3] = {average(a[1], a[2]), average(a[2], a[0]), average(a[0], a[1])};
        // Which old vertex (0-2) or edge (3-5) each child corner sits on.
        static constexpr int kSource[12] = {0, 5, 4, 5, 1, 3, 5, 3, 4, 4, 3, 2};
        for (uint32_t k = 0; k < 12; ++k) {
            out.V[base + k] = vertexOf[k];
            out.attributes[base + k] = kSource[k] < 3 ? a[kSource[k]] : edgeAttributes[kSource[k] - 3];
        }
        // The centre child meets each corner child across an inner edge.
        const uint32_t inner[3][2] = {{0, 7}, {4, 8}, {11, 6}};
        for (const auto& pair : inner) {
            out.O[base + pair[0]] = base + pair[1];
            out.O[base + pair[1]] = base + pair[0];
        }
        // Each outer half-edge meets the child of the neighbour that touches the same old vertex.
        // Matching by vertex rather than by position in the triangle keeps this right where the
        // neighbour's winding runs the other way.
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t c = t * 3 + i;
            const uint32_t o = table.O[c];
            const uint32_t j = o % 3, neighbour = (o / 3) * 12;
            for (uint32_t side = 0; side < 2; ++side) {
                const uint32_t at = table.V[side == 0 ? CornerTable::next(c) : CornerTable::prev(c)];
                const uint32_t otherSide = table.V[CornerTable::next(o)] == at ? 0 : 1;
                out.O[base + kHalfEdgeCorner[i][side]] = neighbour + kHalfEdgeCorner[j][otherSide];
            }
        }
    }
    // Vertices no triangle uses are dropped.
    out.smoothed.resize(count);
    out.unsmoothed.resize(count);
    out.smoothed.shrink_to_fit();
    out.unsmoothed.shrink_to_fit();
    return out;
}

} // namespace talven
