// Mesh building without a device: batches per run of material indices, the vertex format each
// run's first triangle decides, the written vertices with their tangent frames, and the smallest
// enclosing sphere against a brute-force search.
#include "scenegraph/IndexedFaceSetGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace talven {
namespace {

// A triangle with the given attributes; values are made up from the triangle's index.
void addTriangle(MeshData& mesh, uint32_t a, uint32_t b, uint32_t c, uint32_t material, uint8_t flags,
                 const std::vector<float>& attributes = {}) {
    // Appends the triangle's attribute floats to the shared mesh.attributes array and records
    // where they start.
    MeshTriangle t;
    t.vertex[0] = a, t.vertex[1] = b, t.vertex[2] = c;
    t.materialIndex = material;
    t.flags = flags;
    // The offset is taken before the insert, so it points at this triangle's first float.
    t.attributes = uint32_t(mesh.attributes.size());
    std::vector<float> values = attributes;
    // Pads a short list with 0.5 or cuts a long one to the size the flags call for, so every later
    // triangle's offset stays correct.
    values.resize(MeshData::attributeFloats(flags), 0.5f);
    mesh.attributes.insert(mesh.attributes.end(), values.begin(), values.end());
    mesh.triangles.push_back(t);
}

// A unit square in the z = 0 plane with corners in counter-clockwise order and no triangles yet;
// callers add their own triangles over its four positions.
MeshData quadMesh() {
    MeshData mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    return mesh;
}

// "usage.index:type@offset" for each element, e.g. "POSITION.0:FLOAT3@0".
std::string describe(const MeshBatchLayout& layout) {
    // The names are indexed straight by e.usage and e.type, so their order must follow the numeric
    // values of those fields.
    static const char* const kUsages[] = {"POSITION", "NORMAL", "COLOR", "TEXCOORD", "TANGENT", "BINORMAL",
                                          "BLENDWEIGHT", "BLENDINDICES"};
    static const char* const kTypes[] = {"FLOAT1", "FLOAT2", "FLOAT3", "FLOAT4", "COLOR", "SHORT2", "SHORT4", "UBYTE4"};
    std::string text;
    for (const VertexElement& e : layout.elements) {
        if (!text.empty()) text += " ";
        text += std::string(kUsages[e.usage]) + "." + std::to_string(e.usageIndex) + ":" + kTypes[e.type] + "@" +
                std::to_string(e.offset);
    }
    return text + " /" + std::to_string(layout.stride);
}

// Consecutive triangles with equal material indices share a batch. A material that comes back
// after another one starts a new batch instead of joining its earlier run. An empty mesh gives no
// batches.
TEST(MeshBuild, RunsOfMaterialIndicesBecomeBatchesInFileOrder) {
    struct Case {
        std::vector<uint32_t> materials;  // per triangle
        std::vector<uint32_t> batchMaterials;
        std::vector<uint32_t> batchTriangles;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0}, {3}},
        {{0, 1, 0}, {0, 1, 0}, {1, 1, 1}},  // 0, 1, 0 again: three batches
        {{1, 1, 0, 0}, {1, 0}, {2, 2}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        MeshData mesh = quadMesh();
        // Every triangle reuses corners 0, 1 and 2; only the material index varies between cases.
        for (uint32_t m : c.materials) addTriangle(mesh, 0, 1, 2, m, 0);
        std::vector<uint32_t> materials, triangles;
        for (const MeshBatchLayout& layout : planMeshBatches(mesh, 0)) {
            materials.push_back(layout.materialIndex);
            triangles.push_back(layout.triangleCount);
        }
        EXPECT_EQ(materials, c.batchMaterials);
        EXPECT_EQ(triangles, c.batchTriangles);
    }
}

// Offsets add up in 4-byte floats: FLOAT3 takes 12, FLOAT2 8, FLOAT4 16 and UBYTE4 4 bytes. In the
// "everything" case that gives 0, 12, 24, 36 and 44, and a stride of 52. A tangent frame is added
// only when the run has both normals and the first coordinate set.
TEST(MeshBuild, TheFirstTriangleOfARunDecidesItsVertexFormat) {
    using T = MeshTriangle;
    struct Case {
        const char* what;
        uint8_t flags;
        bool skinned;
        uint32_t requirements;
        const char* layout;
    };
    const Case cases[] = {
        {"positions only", 0, false, 0, "POSITION.0:FLOAT3@0 /12"},
        {"everything a file gives", T::HAS_NORMALS | T::HAS_COLORS | T::HAS_TEXCOORDS0 | T::HAS_TEXCOORDS1, false, 0,
         "POSITION.0:FLOAT3@0 NORMAL.0:FLOAT3@12 COLOR.0:FLOAT3@24 TEXCOORD.0:FLOAT2@36 TEXCOORD.1:FLOAT2@44 /52"},
        {"second set only", T::HAS_TEXCOORDS1, false, 0, "POSITION.0:FLOAT3@0 TEXCOORD.1:FLOAT2@12 /20"},
        {"skinned", T::HAS_NORMALS, true, 0,
         "POSITION.0:FLOAT3@0 BLENDWEIGHT.0:FLOAT4@12 NORMAL.0:FLOAT3@28 BLENDINDICES.0:UBYTE4@40 /44"},
        {"tangent frame", T::HAS_NORMALS | T::HAS_TEXCOORDS0, false, MESH_NEEDS_TANGENTS | MESH_NEEDS_BINORMALS,
         "POSITION.0:FLOAT3@0 NORMAL.0:FLOAT3@12 TEXCOORD.0:FLOAT2@24 TANGENT.0:FLOAT4@32 BINORMAL.0:FLOAT3@48 /60"},
        {"tangents only", T::HAS_NORMALS | T::HAS_TEXCOORDS0, false, MESH_NEEDS_TANGENTS,
         "POSITION.0:FLOAT3@0 NORMAL.0:FLOAT3@12 TEXCOORD.0:FLOAT2@24 TANGENT.0:FLOAT4@32 /48"},
        {"no frame without normals", T::HAS_TEXCOORDS0, false, MESH_NEEDS_TANGENTS | MESH_NEEDS_BINORMALS,
         "POSITION.0:FLOAT3@0 TEXCOORD.0:FLOAT2@12 /20"},
        {"no frame without coordinates", T::HAS_NORMALS, false, MESH_NEEDS_TANGENTS,
         "POSITION.0:FLOAT3@0 NORMAL.0:FLOAT3@12 /24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeshData mesh = quadMesh();
        // Skinning data is stored per position, one weight set and one packed bone index word for
        // each of the four corners.
        if (c.skinned) {
            mesh.skinWeights.assign(4, {1, 0, 0, 0});
            mesh.boneIndices.assign(4, 0);
        }
        addTriangle(mesh, 0, 1, 2, 0, c.flags);
        // This triangle has no attributes at all, yet the batch keeps the format chosen by the
        // first triangle.
        addTriangle(mesh, 0, 2, 3, 0, 0);  // a later triangle lacking attributes changes nothing
        const auto layouts = planMeshBatches(mesh, c.requirements);
        ASSERT_EQ(layouts.size(), 1u);
        EXPECT_EQ(describe(layouts[0]), c.layout);
        std::vector<uint8_t> bytes;
        writeBatchVertices(mesh, layouts[0], bytes);
        // Two triangles of three corners each give 6 vertices, written per corner with no sharing.
        EXPECT_EQ(bytes.size(), size_t(6 * layouts[0].stride));
    }
}

TEST(MeshBuild, VerticesFollowTheCornersWithZerosForMissingAttributes) {
    MeshData mesh = quadMesh();
    mesh.skinWeights = {{1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Each word packs the bytes corner*4 to corner*4+3, so byte 1 of corner 2 is 9.
    mesh.boneIndices = {0x03020100u, 0x07060504u, 0x0B0A0908u, 0x0F0E0D0Cu};
    // Triangle 0: normals and colours; triangle 1 only colours, so its normals are written as zeros.
    addTriangle(mesh, 0, 1, 2, 0, MeshTriangle::HAS_COLORS | MeshTriangle::HAS_NORMALS,
                {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    // The attribute floats hold colours first and normals after, nine of each, as the later checks
    // of v[1].color and v[2].normal show.
    addTriangle(mesh, 0, 2, 3, 0, MeshTriangle::HAS_COLORS, {1, 1, 1, 2, 2, 2, 3, 3, 3});
    const auto layouts = planMeshBatches(mesh, 0);
    ASSERT_EQ(layouts.size(), 1u);
    std::vector<uint8_t> bytes;
    writeBatchVertices(mesh, layouts[0], bytes);
    // position 12, weights 16, normal 12, colour 12, bones 4 = 56 bytes.
    ASSERT_EQ(layouts[0].stride, 56);
    struct Vertex {
        float position[3], weights[4], normal[3], color[3];
        uint8_t bones[4];
    };
    // 12 + 16 + 12 + 12 + 4 bytes with no padding, so the struct can read the written bytes in
    // place.
    static_assert(sizeof(Vertex) == 56);
    std::vector<Vertex> v(6);
    std::memcpy(v.data(), bytes.data(), bytes.size());
    const uint32_t corners[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Vector3& p = mesh.positions[corners[i]];
        EXPECT_EQ(Vector3(v[i].position[0], v[i].position[1], v[i].position[2]), p);
        EXPECT_EQ(v[i].weights[0], mesh.skinWeights[corners[i]][0]);
        EXPECT_EQ(v[i].bones[1], uint8_t(corners[i] * 4 + 1));
    }
    // Corner 1's colour starts at float 3 of triangle 0's list, which is 0.4.
    EXPECT_FLOAT_EQ(v[1].color[0], 0.4f);
    EXPECT_FLOAT_EQ(v[2].normal[2], 1.0f);
    EXPECT_FLOAT_EQ(v[5].color[2], 3.0f);
    // v[4] is corner 2 of triangle 1, which has no normals, so zeros are written.
    EXPECT_EQ(v[4].normal[2], 0.0f);
}

// Tangent w is the handedness: it is -1 when u runs against x, a mirrored mapping. When all
// corners share one coordinate, the frame falls back to the x and y axes. The normals have length
// 2, so the results are expected to be normalised.
TEST(MeshBuild, TangentFramesFollowTheTextureDirections) {
    struct Case {
        const char* what;
        std::vector<float> uv;  // corners (0, 1, 2) of the quad's first triangle
        float tangent[4];
        float binormal[3];
    };
    const Case cases[] = {
        {"u along x, v along y", {0, 0, 1, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 0}},
        {"u against x: mirrored", {1, 0, 0, 0, 0, 1}, {-1, 0, 0, -1}, {0, 1, 0}},
        {"u along y, v against x", {0, 0, 0, -1, 1, -1}, {0, 1, 0, 1}, {-1, 0, 0}},
        {"degenerate mapping: unit axes", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {1, 0, 0, 1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeshData mesh = quadMesh();
        std::vector<float> attributes = c.uv;
        for (int k = 0; k < 3; ++k) attributes.insert(attributes.end(), {0, 0, 2});  // unnormalised +z normals
        addTriangle(mesh, 0, 1, 2, 0, MeshTriangle::HAS_TEXCOORDS0 | MeshTriangle::HAS_NORMALS, attributes);
        const auto layouts = planMeshBatches(mesh, MESH_NEEDS_TANGENTS | MESH_NEEDS_BINORMALS);
        std::vector<uint8_t> bytes;
        writeBatchVertices(mesh, layouts[0], bytes);
        for (int corner = 0; corner < 3; ++corner) {
            const float* vertex = reinterpret_cast<const float*>(bytes.data() + corner * layouts[0].stride);
            // 8 floats are 32 bytes, the TANGENT offset, and 12 floats are 48 bytes, the BINORMAL
            // offset of the "tangent frame" layout.
            const float* tangent = vertex + 8;  // after position, normal and one coordinate set
            const float* binormal = vertex + 12;
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(tangent[i], c.tangent[i], 1e-5f) << "tangent " << i;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(binormal[i], c.binormal[i], 1e-5f) << "binormal " << i;
        }
    }
}

// Brute force: the smallest of the spheres through 2, 3 or 4 of the points that hold them all.
double bruteForceRadius(const std::vector<Vector3>& points) {
    // Allows a relative and an absolute slack of 1e-9 so that points on the sphere itself count as
    // inside.
    auto contains = [&](const double c[3], double r) {
        for (const Vector3& p : points) {
            const double d = std::sqrt((p.x - c[0]) * (p.x - c[0]) + (p.y - c[1]) * (p.y - c[1]) + (p.z - c[2]) * (p.z - c[2]));
            if (d > r * (1 + 1e-9) + 1e-9) return false;
        }
        return true;
    };
    double best = 1e300;
    const size_t n = points.size();
    auto consider = [&](const std::vector<size_t>& ids) {
        // The circumsphere centre in the affine hull of the chosen points, by solving the small
        // normal equations with Cramer's rule (via a Gram matrix of the edge vectors).
        const Vector3& o = points[ids[0]];
        // The centre is o plus a sum of lambda times the edges. Equal distance to o and to each
        // point gives G times lambda equal to half the squared edge lengths. For example, points
        // (0,0,0) and (4,0,0) give g 16 and rhs 8, so lambda is 0.5, the centre is (2,0,0) and r
        // is 2.
        const size_t m = ids.size() - 1;
        double e[3][3], g[3][3], rhs[3];
        for (size_t i = 0; i < m; ++i)
            for (int k = 0; k < 3; ++k) e[i][k] = double(points[ids[i + 1]][k]) - o[k];
        for (size_t i = 0; i < m; ++i) {
            rhs[i] = 0.5 * (e[i][0] * e[i][0] + e[i][1] * e[i][1] + e[i][2] * e[i][2]);
            for (size_t j = 0; j < m; ++j) g[i][j] = e[i][0] * e[j][0] + e[i][1] * e[j][1] + e[i][2] * e[j][2];
        }
        double lambda[3] = {0, 0, 0};
        if (m == 1) {
            // Coincident points, and below collinear or coplanar sets, have no unique centre and
            // are skipped.
            if (g[0][0] == 0) return;
            lambda[0] = rhs[0] / g[0][0];
        } else if (m == 2) {
            const double det = g[0][0] * g[1][1] - g[0][1] * g[1][0];
            if (std::fabs(det) < 1e-12) return;
            lambda[0] = (rhs[0] * g[1][1] - g[0][1] * rhs[1]) / det;
            lambda[1] = (g[0][0] * rhs[1] - rhs[0] * g[1][0]) / det;
        } else {
            const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                               g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                               g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
            if (std::fabs(det) < 1e-12) return;
            for (int col = 0; col < 3; ++col) {
                double h[3][3];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) h[i][j] = j == col ? rhs[i] : g[i][j];
                lambda[col] = (h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                               h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                               h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0])) /
                              det;
            }
        }
        double c[3] = {o.x, o.y, o.z};
        for (size_t i = 0; i < m; ++i)
            for (int k = 0; k < 3; ++k) c[k] += lambda[i] * e[i][k];
        const double r = std::sqrt((c[0] - o.x) * (c[0] - o.x) + (c[1] - o.y) * (c[1] - o.y) + (c[2] - o.z) * (c[2] - o.z));
        // The cheaper radius check runs first, so contains is only called for a candidate smaller
        // than the best so far.
        if (r < best && contains(c, r)) best = r;
    };
    // Every pair, triple and quadruple is tried, so the cost grows with the fourth power of the
    // count; the test keeps sets at 11 points or fewer.
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b) {
            consider({a, b});
            for (size_t c = b + 1; c < n; ++c) {
                consider({a, b, c});
                for (size_t d = c + 1; d < n; ++d) consider({a, b, c, d});
            }
        }
    return best;
}

TEST(MeshBuild, TheEnclosingSphereIsTheSmallestAndHoldsEveryPoint) {
    // A fixed seed makes every run draw the same 30 point sets.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // Sizes cycle from 3 to 11, and every third round puts all points in the z = 0 plane to
        // test the flat cases.
        std::vector<Vector3> points(size_t(3 + round % 9));
        for (Vector3& p : points) p = Vector3(coordinate(random), coordinate(random), round % 3 == 0 ? 0.0f : coordinate(random));
        const BoundingSphere sphere = minimalEnclosingSphere(points.data(), points.size());
        // Containment is checked with no tolerance; only the radius comparison allows a relative
        // 1e-4.
        for (const Vector3& p : points) EXPECT_LE(double(length(p - sphere.center)), double(sphere.radius));
        EXPECT_NEAR(sphere.radius, bruteForceRadius(points), 1e-4 * sphere.radius);
    }
}

TEST(MeshBuild, EnclosingSpheresOfSpecialPointSets) {
    struct Case {
        const char* what;
        std::vector<Vector3> points;
        Vector3 center;
        float radius;
    };
    // NaN and infinite coordinates are expected to be dropped, leaving the segment from 0 to 2
    // with centre 1 and radius 1.
    const Case cases[] = {
        {"nothing", {}, {0, 0, 0}, 0},
        {"one point", {{3, 4, 5}}, {3, 4, 5}, 0},
        {"the same point twice", {{1, 1, 1}, {1, 1, 1}}, {1, 1, 1}, 0},
        {"a segment", {{-1, 0, 0}, {3, 0, 0}}, {1, 0, 0}, 2},
        {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {10, 0, 0}}, {5, 0, 0}, 5},
        {"cube corners", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {2, 2, 2}},
         {1, 1, 1}, std::sqrt(3.0f)},
        {"an obtuse triangle: its longest side's midpoint", {{-2, 0, 0}, {2, 0, 0}, {0, 0.5f, 0}}, {0, 0, 0}, 2},
        {"non-finite points are left out", {{0, 0, 0}, {2, 0, 0}, {INFINITY, 0, 0}, {NAN, 1, 1}}, {1, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BoundingSphere sphere = minimalEnclosingSphere(c.points.data(), c.points.size());
        EXPECT_NEAR(sphere.center.x, c.center.x, 1e-5f);
        EXPECT_NEAR(sphere.center.y, c.center.y, 1e-5f);
        EXPECT_NEAR(sphere.center.z, c.center.z, 1e-5f);
        EXPECT_NEAR(sphere.radius, c.radius, 1e-5f);
    }
}

TEST(MeshBuild, WithoutADeviceTheGeometryKeepsItsLayoutsAndMesh) {
    MeshData mesh = quadMesh();
    addTriangle(mesh, 0, 1, 2, 0, 0);
    addTriangle(mesh, 0, 2, 3, 1, MeshTriangle::HAS_COLORS);
    // The mesh is moved into the geometry. A null device means no buffers are made, so the batches
    // carry counts but no vertex buffer.
    auto* geometry = new IndexedFaceSetGeometry("quad", std::move(mesh), 0, nullptr);
    // The test takes one reference after construction and gives it back at the end with release.
    geometry->addRef();
    EXPECT_EQ(geometry->kind(), uint32_t(Geometry::KIND_INDEXED_FACE_SET));
    EXPECT_EQ(geometry->batches().size(), 2u);
    EXPECT_EQ(geometry->layouts().size(), 2u);
    // The second triangle has a different material and forms its own batch of 3 corners.
    EXPECT_EQ(geometry->batches()[1].vertexCount, 3);
    EXPECT_EQ(geometry->batches()[1].vertexBuffer, nullptr);
    EXPECT_EQ(geometry->mesh().triangles.size(), 2u);
    // The flag is set because one of the triangles has colours.
    EXPECT_EQ(geometry->geometryFlags() & Geometry::GEOMETRY_VERTEX_COLORS, uint32_t(Geometry::GEOMETRY_VERTEX_COLORS));
    // Only corners 0 to 3 of the unit square are used, so the centre is (0.5,0.5,0) and every
    // corner lies sqrt(0.5) away.
    EXPECT_NEAR(geometry->boundingSphere().radius, std::sqrt(0.5f), 1e-6f);
    geometry->release();
}

// Corners become distinct vertices in order of first use; equal bytes share one, a single
// differing byte (here the last of the 4-byte corner) keeps them apart.
TEST(IndexBatchVertices, SharesCornersEqualByteForByte) {
    struct Case {
        const char* name;
        std::vector<uint8_t> corners;
        std::vector<uint8_t> vertices;
        std::vector<uint32_t> indices;
    };
    // a and b differ only in their last byte, which must be enough to keep them as separate
    // vertices.
    const std::vector<uint8_t> a = {1, 2, 3, 4}, b = {1, 2, 3, 5}, c = {9, 9, 9, 9};
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const Case cases[] = {
        {"empty", {}, {}, {}},
        {"all distinct", join({a, b, c}), join({a, b, c}), {0, 1, 2}},
        {"repeats", join({a, b, a, c, b, a}), join({a, b, c}), {0, 1, 0, 2, 1, 0}},
        {"one corner many times", join({c, c, c}), c, {0, 0, 0}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Both outputs start with a stray 7 to show the call replaces them rather than adding to
        // them.
        std::vector<uint8_t> vertices = {7};  // replaced, not appended to
        std::vector<uint32_t> indices = {7};
        // 4 is the corner size in bytes, so the byte lists are compared in steps of four.
        indexBatchVertices(test.corners, 4, vertices, indices);
        EXPECT_EQ(vertices, test.vertices);
        EXPECT_EQ(indices, test.indices);
    }
}

} // namespace
} // namespace talven
