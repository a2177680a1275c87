// The patch strips, checked as geometry: for every level of detail and every set of coarser
// neighbours the emitted triangles tile the patch's square exactly once with one winding, and an
// edge that borders a coarser neighbour is cut only at that neighbour's vertices, so the two
// surfaces meet without a crack or a T-junction.
#include "terrain/TerrainIndexStrip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace talven {
namespace {

struct Point {
    int c, r;
};

struct Triangle {
    Point a, b, c;
};

// Twice the signed area in (column, row) space.
long twiceArea(const Triangle& t) {
    return long(t.b.c - t.a.c) * (t.c.r - t.a.r) - long(t.b.r - t.a.r) * (t.c.c - t.a.c);
}

// The strip's triangles as GL draws them: odd triangles swap their first two vertices, so a
// consistent strip gives every triangle the same winding. Degenerate ones are left out.
std::vector<Triangle> triangles(const std::vector<uint16_t>& strip, int N) {
    std::vector<Triangle> out;
    const auto point = [N](uint16_t index) { return Point{index % N, index / N}; };
    for (size_t i = 0; i + 2 < strip.size(); ++i) {
        Triangle t{point(strip[i]), point(strip[i + 1]), point(strip[i + 2])};
        if (i % 2 == 1) std::swap(t.a, t.b);
        if (twiceArea(t) != 0) out.push_back(t);
    }
    return out;
}

bool contains(const Triangle& t, double x, double y) {
    const auto side = [x, y](Point p, Point q) { return (q.c - p.c) * (y - p.r) - (q.r - p.r) * (x - p.c); };
    const double d1 = side(t.a, t.b), d2 = side(t.b, t.c), d3 = side(t.c, t.a);
    return (d1 > 0 && d2 > 0 && d3 > 0) || (d1 < 0 && d2 < 0 && d3 < 0);
}

// The triangle edges lying on one side of the patch, as sorted (from, to) positions along it.
std::set<std::pair<int, int>> boundarySegments(const std::vector<Triangle>& tris, bool onRow, int line) {
    std::set<std::pair<int, int>> segments;
    for (const Triangle& t : tris) {
        const Point corners[3] = {t.a, t.b, t.c};
        for (int e = 0; e < 3; ++e) {
            const Point p = corners[e], q = corners[(e + 1) % 3];
            const bool on = onRow ? (p.r == line && q.r == line) : (p.c == line && q.c == line);
            if (!on) continue;
            const int u = onRow ? p.c : p.r, v = onRow ? q.c : q.r;
            segments.insert({std::min(u, v), std::max(u, v)});
        }
    }
    return segments;
}

std::set<std::pair<int, int>> evenSteps(int length, int step) {
    std::set<std::pair<int, int>> segments;
    for (int u = 0; u < length; u += step) segments.insert({u, u + step});
    return segments;
}

TEST(TerrainIndexStripTest, EveryLodAndEdgeSetTilesThePatchWithoutCracks) {
    constexpr int N = 17, L = N - 1;
    ASSERT_EQ(terrainLodLevels(N), 3);
    std::vector<uint16_t> strip;
    int winding = 0;  // of the first strip; every other must match it, or neighbours would cull differently
    for (int lod = 0; lod <= terrainLodLevels(N); ++lod) {
        const int s = 1 << lod;
        for (int flags = 0; flags < EDGE_FLAG_COMBINATIONS; ++flags) {
            SCOPED_TRACE("lod " + std::to_string(lod) + ", edge flags " + std::to_string(flags));
            generatePatchIndexStrip(N, lod, flags, strip);
            ASSERT_GE(strip.size(), 3u);
            const size_t n = size_t(L / s);
            EXPECT_LE(strip.size(), 3 * (n * (2 * n + 3) + 2));
            for (uint16_t index : strip) ASSERT_LT(index, N * N);
            const std::vector<Triangle> tris = triangles(strip, N);

            // One winding, and together exactly the square's area.
            ASSERT_FALSE(tris.empty());
            const bool negative = twiceArea(tris[0]) < 0;
            if (winding == 0) winding = negative ? -1 : 1;
            ASSERT_EQ(negative, winding < 0);
            long area = 0;
            for (const Triangle& t : tris) {
                ASSERT_EQ(twiceArea(t) < 0, negative) << "a triangle faces the other way";
                area += std::labs(twiceArea(t));
            }
            EXPECT_EQ(area, 2L * L * L);

            // Every cell covered once: two points per cell that lie on no possible triangle edge.
            for (int r = 0; r < L; ++r) {
                for (int c = 0; c < L; ++c) {
                    for (auto [fx, fy] : {std::pair{0.3141, 0.7071}, std::pair{0.8660, 0.1732}}) {
                        const double x = c + fx, y = r + fy;
                        const long hits = std::count_if(tris.begin(), tris.end(),
                                                        [x, y](const Triangle& t) { return contains(t, x, y); });
                        ASSERT_EQ(hits, 1) << "at (" << x << ", " << y << ")";
                    }
                }
            }

            // Each side is cut at the coarser neighbour's vertices when flagged, at every vertex of
            // the patch's own step otherwise.
            struct Side {
                int flag;
                bool onRow;
                int line;
            };
            for (const Side side : {Side{TOP_COARSER, true, 0}, Side{BOTTOM_COARSER, true, L},
                                    Side{LEFT_COARSER, false, 0}, Side{RIGHT_COARSER, false, L}}) {
                const int step = (flags & side.flag) ? 2 * s : s;
                EXPECT_EQ(boundarySegments(tris, side.onRow, side.line), evenSteps(L, std::min(step, L)))
                    << "side flag " << side.flag;
            }
        }
    }
}

TEST(TerrainIndexStripTest, LodLevelsHalveDownToTwoQuads) {
    for (auto [patchSize, levels] : {std::pair{3u, 0}, {5u, 1}, {9u, 2}, {17u, 3}, {33u, 4}, {129u, 6}})
        EXPECT_EQ(terrainLodLevels(patchSize), levels) << patchSize;
    // The coarsest level of a 17-sample patch draws 2 x 2 quads: 8 triangles.
    std::vector<uint16_t> strip;
    generatePatchIndexStrip(17, 3, 0, strip);
    EXPECT_EQ(triangles(strip, 17).size(), 8u);
}

} // namespace
} // namespace talven
