// Subdivision of closed control meshes: level sizes, the corner links of every level, the vertex
// rules against positions worked out by hand, the distance-to-level rule, refusal of meshes that
// cannot be refined, and per-shape levels on a real device.

#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "render/RenderContext.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/Shape.h"
#include "subd/CornerTable.h"
#include "subd/SubDsGeometry.h"
#include "subd/SubdivisionScheme.h"
#include "support/DeviceDataTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace talven {
namespace {

constexpr float kTolerance = 1e-5f;

MeshData meshOf(std::vector<Vector3> positions, const std::vector<std::array<uint32_t, 3>>& triangles) {
    MeshData mesh;
    mesh.positions = std::move(positions);
    for (const auto& t : triangles) {
        MeshTriangle triangle;
        for (int k = 0; k < 3; ++k) triangle.vertex[k] = t[size_t(k)];
        mesh.triangles.push_back(triangle);
    }
    return mesh;
}

// A regular tetrahedron (4 vertices, 6 edges), wound outwards.
MeshData tetrahedron() {
    return meshOf({{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}});
}

// The octahedron of the unit axes: 0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z.
MeshData octahedron() {
    return meshOf({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                  {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}});
}

CornerTable controlTable(const MeshData& mesh) {
    CornerTable table;
    std::string error;
    EXPECT_TRUE(buildControlTable(mesh, table, &error)) << error;
    return table;
}

std::pair<uint32_t, uint32_t> edgeOf(const CornerTable& t, uint32_t c) {
    const uint32_t a = t.V[CornerTable::next(c)], b = t.V[CornerTable::prev(c)];
    return {std::min(a, b), std::max(a, b)};
}

void expectNear(const Vector3& actual, const Vector3& expected, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
}

TEST(CornerTableTest, TetrahedronLevelsHaveTheirSizesAndConsistentOppositeCorners) {
    struct Expected {
        size_t vertices, triangles;
    };
    const Expected expected[] = {{4, 4}, {10, 16}, {34, 64}, {130, 256}, {514, 1024}};
    const ButterflyScheme butterfly;
    CornerTable table = controlTable(tetrahedron());
    for (int level = 0; level <= 4; ++level) {
        if (level > 0) table = subdivide(table, butterfly);
        EXPECT_EQ(table.vertexCount(), expected[level].vertices) << "level " << level;
        EXPECT_EQ(table.triangleCount(), expected[level].triangles) << "level " << level;
        ASSERT_EQ(table.O.size(), table.cornerCount());
        // Every corner faces the same edge as its opposite, in another triangle, and the links
        // pair up: what the next level's split and the wing lookups rely on.
        size_t wrong = 0;
        for (uint32_t c = 0; c < table.cornerCount(); ++c) {
            const uint32_t o = table.O[c];
            if (o >= table.cornerCount() || table.O[o] != c || o / 3 == c / 3 || edgeOf(table, c) != edgeOf(table, o) ||
                table.V[c] == table.V[o])
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "level " << level;
        for (uint32_t v : table.V) ASSERT_LT(v, table.vertexCount()) << "level " << level;
    }
}

TEST(CornerTableTest, MixedWindingNeighboursStillLinkTheirHalves) {
    // The octahedron with two triangles turned the other way: edges still pair, and the children
    // along each old edge must meet the neighbour's children at the same old vertex.
    MeshData mesh = octahedron();
    std::swap(mesh.triangles[1].vertex[0], mesh.triangles[1].vertex[1]);
    std::swap(mesh.triangles[6].vertex[1], mesh.triangles[6].vertex[2]);
    const CornerTable level1 = subdivide(controlTable(mesh), ButterflyScheme());
    for (uint32_t c = 0; c < level1.cornerCount(); ++c)
        ASSERT_EQ(edgeOf(level1, c), edgeOf(level1, level1.O[c])) << "corner " << c;
}

TEST(CornerTableTest, ButterflyRulesPlaceVerticesAsWorkedOut) {
    const ButterflyScheme butterfly;
    // Tetrahedron: the four wings of every edge are its two opposite vertices twice, so the
    // weights cancel to the midpoint. Octahedron: edge (+x, +y) has opposite vertices +-z and wings
    // -x, -y twice: (8 (x + y) - 2 x - 2 y) / 16 = 0.625 (x + y); every edge alike.
    struct Case {
        const char* name;
        MeshData mesh;
        float edgeScale;  // smoothed = edgeScale * unsmoothed for each edge vertex
    };
    const Case cases[] = {{"tetrahedron", tetrahedron(), 1.0f}, {"octahedron", octahedron(), 1.25f}};
    for (const Case& c : cases) {
        const CornerTable level0 = controlTable(c.mesh);
        const CornerTable level1 = subdivide(level0, butterfly);
        std::set<uint32_t> oldVertices;
        for (uint32_t t = 0; t < level1.triangleCount(); t += 4) {
            // Corners 0, 4 and 11 of each four children sit on the old triangle's vertices.
            for (uint32_t k : {0u, 4u, 11u}) oldVertices.insert(level1.V[t * 3 + k]);
        }
        ASSERT_EQ(oldVertices.size(), level0.vertexCount()) << c.name;
        for (uint32_t v = 0; v < level1.vertexCount(); ++v) {
            const Vector3& s = level1.smoothed[v];
            const Vector3& u = level1.unsmoothed[v];
            if (oldVertices.count(v)) {
                // Interpolating: old vertices never move.
                expectNear(s, u, std::string(c.name) + " old vertex " + std::to_string(v));
            } else {
                expectNear(s, u * c.edgeScale, std::string(c.name) + " edge vertex " + std::to_string(v));
            }
        }
    }
    // One edge of the octahedron by hand, and its unsmoothed place on the midpoint.
    const CornerTable oct = controlTable(octahedron());
    uint32_t corner = 0;
    while (edgeOf(oct, corner) != std::make_pair(0u, 2u)) ++corner;
    expectNear(butterfly.edgeRule(oct, corner), Vector3(0.625f, 0.625f, 0), "edge +x +y");
}

TEST(CornerTableTest, BlendZeroLiesOnThePreviousLevel) {
    // Level 2's unsmoothed positions: its old vertices where level 1 has them, its edge vertices
    // on the midpoints of level 1's edges.
    const ButterflyScheme butterfly;
    const CornerTable level1 = subdivide(controlTable(octahedron()), butterfly);
    const CornerTable level2 = subdivide(level1, butterfly);
    for (uint32_t t = 0; t < level1.triangleCount(); ++t) {
        const uint32_t* v1 = &level1.V[t * 3];
        const uint32_t* v2 = &level2.V[t * 12];
        for (int k = 0; k < 3; ++k) {
            const uint32_t at[3] = {0, 4, 11};  // the children's corners on old vertex k
            expectNear(level2.unsmoothed[v2[at[k]]], level1.smoothed[v1[k]], "old vertex");
        }
        // Corner 5 of the children lies on the edge opposite old corner 0, and so on.
        const uint32_t edgeCorner[3] = {5, 2, 1};
        for (int k = 0; k < 3; ++k) {
            const Vector3 mid = (level1.smoothed[v1[(k + 1) % 3]] + level1.smoothed[v1[(k + 2) % 3]]) * 0.5f;
            expectNear(level2.unsmoothed[v2[edgeCorner[k]]], mid, "edge vertex");
        }
    }
}

TEST(CornerTableTest, CornerAttributesFollowTheirCornersAndAverageAlongEdges) {
    MeshData mesh = tetrahedron();
    // The first triangle decides: texture coordinates and colours, no normals.
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        mesh.triangles[t].flags = MeshTriangle::HAS_TEXCOORDS0 | MeshTriangle::HAS_COLORS;
        mesh.triangles[t].attributes = uint32_t(mesh.attributes.size());
        const float base = float(t) * 10.0f;
        for (int k = 0; k < 3; ++k) mesh.attributes.insert(mesh.attributes.end(), {base + float(k), base - float(k)});
        for (int k = 0; k < 3; ++k) mesh.attributes.insert(mesh.attributes.end(), {float(k), 0.5f, 0.25f * float(t)});
    }
    const ButterflyScheme butterfly;
    CornerTable table = controlTable(mesh);
    for (int level = 0; level <= 2; ++level) {
        if (level > 0) table = subdivide(table, butterfly);
        for (const CornerAttributes& a : table.attributes) {
            ASSERT_EQ(a.normal[0], 1.0f) << "level " << level;
            ASSERT_EQ(a.normal[1], 0.0f) << "level " << level;
            ASSERT_EQ(a.normal[2], 0.0f) << "level " << level;
        }
    }
    // Level 1, first triangle: corner 0 keeps the old corner's values; corner 1 (edge v0-v1)
    // averages the old corners 0 and 1 of the same triangle.
    const CornerTable level1 = subdivide(controlTable(mesh), butterfly);
    EXPECT_EQ(level1.attributes[0].texCoord[0], 0.0f);
    EXPECT_EQ(level1.attributes[1].texCoord[0], 0.5f);
    EXPECT_EQ(level1.attributes[1].texCoord[1], -0.5f);
    EXPECT_EQ(level1.attributes[1].color[0], 0.5f);
    // Triangle 3's centre child: its corner on edge v1-v2 (opposite old corner 0) averages 1 and 2.
    EXPECT_EQ(level1.attributes[3 * 12 + 7].texCoord[0], 31.5f);
    EXPECT_EQ(level1.attributes[3 * 12 + 7].color[2], 0.75f);
}

TEST(CornerTableTest, LoopRulesOnTheOctahedron) {
    // Valence 4: beta = (40 - (3 + 2 cos(pi/2))^2) / 64 / 4 = 31/256; the neighbours of +x sum to 0,
    // so +x moves to (1 - 4 beta) = 132/256. Edge (+x, +y): (3 (x + y) + z - z) / 8.
    const LoopScheme loop;
    const CornerTable oct = controlTable(octahedron());
    uint32_t corner = 0;
    while (oct.V[corner] != 0) ++corner;
    expectNear(loop.vertexRule(oct, corner), Vector3(132.0f / 256.0f, 0, 0), "vertex +x");
    while (edgeOf(oct, corner) != std::make_pair(0u, 2u)) ++corner;
    expectNear(loop.edgeRule(oct, corner), Vector3(0.375f, 0.375f, 0), "edge +x +y");
    // A whole level: the refined octahedron keeps its eight-fold symmetry.
    const CornerTable level1 = subdivide(oct, loop);
    for (const Vector3& p : level1.smoothed) {
        const float r = std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z);
        EXPECT_TRUE(std::fabs(r - 0.515625f) < kTolerance || std::fabs(r - 0.75f) < kTolerance) << r;
    }
}

TEST(CornerTableTest, MeshesThatCannotBeRefinedAreRefusedWithTheReason) {
    MeshData threeOnOneEdge = tetrahedron();
    threeOnOneEdge.positions.push_back({0, 0, 5});
    threeOnOneEdge.triangles.push_back(meshOf({}, {{0, 1, 4}}).triangles[0]);
    MeshData missingVertex = tetrahedron();
    missingVertex.triangles[2].vertex[1] = 99;
    MeshData repeatedVertex = tetrahedron();
    repeatedVertex.triangles[3].vertex[2] = repeatedVertex.triangles[3].vertex[0];
    MeshData openBox = tetrahedron();
    openBox.triangles.pop_back();
    struct Case {
        const char* name;
        MeshData mesh;
        const char* reason;
    };
    const Case cases[] = {
        {"one triangle", meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}), "it is open"},
        {"open tetrahedron", openBox, "it is open"},
        {"three triangles on one edge", threeOnOneEdge, "it is not manifold"},
        {"missing vertex", missingVertex, "names a missing vertex"},
        {"repeated vertex", repeatedVertex, "names one vertex twice"},
        {"no triangles", MeshData(), "no triangles"},
    };
    for (const Case& c : cases) {
        CornerTable table;
        std::string error;
        EXPECT_FALSE(buildControlTable(c.mesh, table, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(table.cornerCount(), 0u) << c.name;
    }
}

TEST(SubdivisionLevelTest, DistanceBandsBlendsAndLimits) {
    struct Case {
        const char* name;
        float distance;
        float active;
        int maxLevel;
        int levelOverride;
        bool showControlMesh;
        int level;
        float blend;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        // Defaults: A = 96 in 2 bands of 48.
        {"outer band", 90, 96, 2, 0, false, 1, 0.25f},
        {"inner band", 40, 96, 2, 0, false, 2, 1.0f / 3.0f},
        {"blend full half-way", 60, 96, 2, 0, false, 1, 1.0f},
        {"at the active distance", 96, 96, 2, 0, false, 0, 0.0f},
        {"far", 1000, 96, 2, 0, false, 0, 0.0f},
        // Inside the bounding sphere the renderer's distance is negative: the innermost band, whole.
        {"inside the bounds", -5, 96, 2, 0, false, 2, 1.0f},
        {"at distance 0", 0, 96, 2, 0, false, 2, 1.0f},
        {"no distance", nan, 96, 2, 0, false, 0, 0.0f},
        {"control mesh shown", 40, 96, 2, 0, true, 0, 0.0f},
        {"override beyond the active distance", 500, 96, 2, 2, false, 2, 1.0f},
        {"override with the control mesh shown", 40, 96, 2, 2, true, 2, 1.0f},
        // Five bands or an override of 5 would ask for a level the tables do not have.
        {"override 5", 40, 96, 2, 5, false, 4, 1.0f},
        {"five bands, innermost", 10, 96, 5, 0, false, 4, 2.0f * (86.0f - 4.0f * 19.2f) / 19.2f},
        {"four bands at distance 0", 0, 96, 4, 0, false, 4, 1.0f},
        // No active distance (0, or a divisor of 0 in the band width): nothing refines.
        {"active distance 0", 0, 0, 2, 0, false, 0, 0.0f},
        {"infinite active distance", 5, std::numeric_limits<float>::infinity(), 2, 0, false, 2, 1.0f},
    };
    for (const Case& c : cases) {
        RenderSettings settings;
        settings.subdsActiveDistance = c.active;
        settings.subdsMaxLevel = c.maxLevel;
        settings.subdsLevelOverride = c.levelOverride;
        settings.showControlMeshSubds = c.showControlMesh;
        const SubdivisionLevel result = chooseSubdivisionLevel(settings, c.distance);
        EXPECT_EQ(result.level, c.level) << c.name;
        EXPECT_NEAR(result.blend, c.blend, 1e-5f) << c.name;
    }
}

TEST(SubdivisionLevelTest, BlendBucketsSplitAtTheirEdges) {
    struct Case {
        int level;
        float blend;
        int bucket;
    };
    // Levels 0-4 split the blend into 2, 5, 3, 1 and 1 steps.
    const Case cases[] = {{1, 0.0f, 0}, {1, 0.19999f, 0}, {1, 0.2f, 1}, {1, 0.6f, 3}, {1, 0.99999f, 4}, {1, 1.0f, 5},
                          {2, 0.33333f, 0}, {2, 1.0f / 3.0f, 1}, {2, 0.66667f, 2}, {2, 1.0f, 3},
                          {3, 0.99999f, 0}, {3, 1.0f, 1}, {4, 0.5f, 0}, {4, 1.0f, 1}, {0, 0.5f, 1},
                          {9, 1.0f, 1}, {1, 7.0f, 5}, {1, -1.0f, 0}};
    for (const Case& c : cases) EXPECT_EQ(blendBucket(c.level, c.blend), c.bucket) << c.level << " " << c.blend;
    // The band edges of the distance rule land in the buckets: d = 91.2 is blend 0.2 of level 1.
    RenderSettings settings;
    EXPECT_EQ(blendBucket(1, chooseSubdivisionLevel(settings, 91.2f).blend), 1);
    EXPECT_EQ(blendBucket(1, chooseSubdivisionLevel(settings, 91.3f).blend), 0);
}

TEST(SubdivisionLevelTest, LargeControlMeshesStopShortOfLevelFour) {
    // 2^21 triangles at most on a level: 4^L times the control triangles.
    const std::pair<size_t, int> cases[] = {{4, 4},         {5000, 4},   {8192, 4}, {8193, 3}, {32768, 3},
                                            {32769, 2},     {131072, 2}, {524288, 1}, {524289, 0},
                                            {size_t(1) << 40, 0}};
    for (const auto& [triangles, level] : cases) EXPECT_EQ(deepestSubdivisionLevel(triangles), level) << triangles;
}

// SubDsGeometry on a real device: level buffers are read back.
class SubDsGeometryTest : public test::DeviceDataTest {
protected:
    IRenderDevice* device() { return getRenderDevice(); }

    // Lets the geometry choose for the shape at a distance, as a render pass does, then draws.
    const void* drawAt(SubDsGeometry& geometry, Shape* shape, float distance, bool shadow = false) {
        context.settings = &settings;
        context.shadowGeneration = shadow;
        GeometryDrawInfo info;
        info.distance = distance;
        info.context = &context;
        info.device = device();
        info.stats = &settings.stats;
        info.shape = shape;
        const void* batch = geometry.selectBatch(info);
        geometry.draw(info);
        return batch;
    }

    // The positions of a level buffer (11 floats per vertex, position first).
    std::vector<Vector3> positions(const void* batch) {
        auto* buffer = static_cast<IVertexBuffer*>(const_cast<void*>(batch));
        std::vector<float> data(buffer->getSize() / sizeof(float));
        EXPECT_TRUE(buffer->read(0, buffer->getSize(), data.data()));
        std::vector<Vector3> out;
        for (size_t i = 0; i + 11 <= data.size(); i += 11) out.emplace_back(data[i], data[i + 1], data[i + 2]);
        return out;
    }

    RenderSettings settings;
    RenderContext context;
};

TEST_F(SubDsGeometryTest, InstancesAtDifferentDistancesEachDrawTheirOwnLevel) {
    auto* control = new IndexedFaceSetGeometry("subd_tetra", tetrahedron(), 0, device());
    auto* geometry = new SubDsGeometry("subd_tetra", *control);
    ASSERT_TRUE(geometry->refinable());
    EXPECT_EQ(geometry->kind(), uint32_t(Geometry::KIND_SUBDS));
    Shape near("near", geometry), far("far", geometry), outside("outside", geometry);

    // One frame: the queue selects every instance's batch before any is drawn.
    settings.frameCounter = 1;
    const void* nearBatch = drawAt(*geometry, &near, 40.0f);    // level 2, blend 1/3
    const void* farBatch = drawAt(*geometry, &far, 90.0f);      // level 1, blend 0.25
    const void* outsideBatch = drawAt(*geometry, &outside, 200.0f);
    EXPECT_EQ(geometry->shapeLevel(&near).level, 2);
    EXPECT_EQ(geometry->shapeLevel(&far).level, 1);
    EXPECT_EQ(geometry->shapeLevel(&outside).level, 0);
    ASSERT_NE(nearBatch, nullptr);
    ASSERT_NE(farBatch, nullptr);
    EXPECT_NE(nearBatch, farBatch);
    EXPECT_EQ(outsideBatch, control->batches()[0].vertexBuffer.get());

    settings.stats = RenderStats();
    drawAt(*geometry, &near, 40.0f);
    EXPECT_EQ(settings.stats.triangles, 64u);
    EXPECT_EQ(settings.stats.vertices, 192u);
    settings.stats = RenderStats();
    drawAt(*geometry, &far, 90.0f);
    EXPECT_EQ(settings.stats.triangles, 16u);
    settings.stats = RenderStats();
    drawAt(*geometry, &outside, 200.0f);
    EXPECT_EQ(settings.stats.triangles, 4u);

    // Each buffer holds its own level, geomorphed by its own blend: the level-1 buffer at 0.25.
    const CornerTable& level1 = *geometry->level(1);
    const std::vector<Vector3> farPositions = positions(farBatch);
    ASSERT_EQ(farPositions.size(), level1.cornerCount());
    ASSERT_EQ(positions(nearBatch).size(), geometry->level(2)->cornerCount());
    for (size_t c = 0; c < level1.cornerCount(); ++c) {
        const uint32_t v = level1.V[c];
        expectNear(farPositions[c], level1.smoothed[v] * 0.25f + level1.unsmoothed[v] * 0.75f, "far corner");
    }

    // A shadow pass keeps the camera's level whatever distance it measures.
    drawAt(*geometry, &far, 5.0f, true);
    EXPECT_EQ(geometry->shapeLevel(&far).level, 1);
    // A changed setting takes effect although the distance did not change.
    settings.subdsLevelOverride = 3;
    drawAt(*geometry, &far, 90.0f);
    EXPECT_EQ(geometry->shapeLevel(&far).level, 3);
    EXPECT_EQ(geometry->builtLevels(), 4);
}

TEST_F(SubDsGeometryTest, BlendBucketsShareBuffersWithinAFrameAndReuseThemAcrossFrames) {
    auto* control = new IndexedFaceSetGeometry("subd_oct", octahedron(), 0, device());
    auto* geometry = new SubDsGeometry("subd_oct", *control);
    Shape a("a", geometry), b("b", geometry), c("c", geometry);
    settings.frameCounter = 1;
    // Two shapes in one bucket of level 1 share its buffer; a third in another bucket gets its own.
    const void* first = drawAt(*geometry, &a, 95.0f);   // blend 1/24, bucket 0
    const void* second = drawAt(*geometry, &b, 94.0f);  // blend 1/12, bucket 0
    const void* third = drawAt(*geometry, &c, 70.0f);   // blend 1, bucket 5
    EXPECT_EQ(first, second);
    EXPECT_NE(first, third);
    EXPECT_EQ(geometry->levelBufferCount(1), 2u);
    // Next frame, only c moves into a new bucket: a buffer left over from the last frame is
    // rewritten instead of a third one being made.
    settings.frameCounter = 2;
    const void* moved = drawAt(*geometry, &c, 88.0f);  // blend 1/3, bucket 1
    EXPECT_EQ(geometry->levelBufferCount(1), 2u);
    const std::vector<Vector3> written = positions(moved);
    const CornerTable& level1 = *geometry->level(1);
    const float blend = geometry->shapeLevel(&c).blend;
    for (size_t k = 0; k < level1.cornerCount(); ++k) {
        const uint32_t v = level1.V[k];
        expectNear(written[k], level1.smoothed[v] * blend + level1.unsmoothed[v] * (1.0f - blend), "moved corner");
    }
}

TEST_F(SubDsGeometryTest, MeshesThatCannotBeRefinedWarnOnceAndDrawTheirControlMesh) {
    struct Case {
        const char* name;
        MeshData mesh;
    };
    MeshData skinned = tetrahedron();
    skinned.skinWeights.assign(4, {1, 0, 0, 0});
    skinned.boneIndices.assign(4, 0);
    const Case cases[] = {{"open", meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}})}, {"skinned", skinned}};
    for (const Case& c : cases) {
        test::LogCapture log;
        auto* control = new IndexedFaceSetGeometry(std::string("subd_") + c.name, c.mesh, 0, device());
        auto* geometry = new SubDsGeometry(std::string("subd_") + c.name, *control);
        Shape shape("shape", geometry);
        EXPECT_FALSE(geometry->refinable()) << c.name;
        for (float distance : {200.0f, 50.0f, 1.0f, -3.0f}) {
            settings.frameCounter++;
            settings.stats = RenderStats();
            EXPECT_EQ(drawAt(*geometry, &shape, distance), control->batches()[0].vertexBuffer.get()) << c.name;
            EXPECT_EQ(settings.stats.triangles, uint32_t(c.mesh.triangles.size())) << c.name;
        }
        settings.subdsLevelOverride = 4;
        drawAt(*geometry, &shape, 10.0f);
        settings.subdsLevelOverride = 0;
        EXPECT_EQ(geometry->shapeLevel(&shape).level, 0) << c.name;
        const std::string expected = std::string("Warning: Subdivision surface subd_") + c.name + " can't be refined";
        EXPECT_EQ(log.text().find(expected), 0u) << log.text();
        EXPECT_EQ(log.count("Warning"), 1) << log.text();
    }
}

} // namespace
} // namespace talven
