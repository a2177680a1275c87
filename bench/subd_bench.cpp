// Subdivision of a closed 5 000-triangle control mesh (a 50 x 50 torus) to level 4: the corner
// tables with the Butterfly scheme (what a "subd_" mesh builds the first time the camera comes
// close) beside a plain 1-to-4 midpoint split of the same mesh to the same depth, which only
// finds each edge once and writes positions and indices. Counters: "MB" the memory the result
// holds (all five corner tables; the plain split's last level), "triangles" of level 4.
// BM_SplineWorldPosition is the C++ side of getSplinePosition alone (a 16-point closed curve
// sampled in small steps), to set beside the Lua call in bench_script_calls.
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/SplineGeometry.h"
#include "subd/CornerTable.h"
#include "subd/SubdivisionScheme.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace talven;

namespace {

constexpr int kRings = 50, kSides = 50;  // 2 * 50 * 50 = 5 000 triangles
constexpr int kLevels = 4;

MeshData torus() {
    MeshData mesh;
    const float pi = 3.14159265f;
    for (int i = 0; i < kRings; ++i)
        for (int j = 0; j < kSides; ++j) {
            const float u = 2 * pi * float(i) / kRings, v = 2 * pi * float(j) / kSides;
            const float r = 3.0f + std::cos(v);
            mesh.positions.emplace_back(r * std::cos(u), std::sin(v), r * std::sin(u));
        }
    auto at = [](int i, int j) { return uint32_t((i % kRings) * kSides + (j % kSides)); };
    for (int i = 0; i < kRings; ++i)
        for (int j = 0; j < kSides; ++j) {
            MeshTriangle a, b;
            a.vertex[0] = at(i, j), a.vertex[1] = at(i + 1, j), a.vertex[2] = at(i + 1, j + 1);
            b.vertex[0] = at(i, j), b.vertex[1] = at(i + 1, j + 1), b.vertex[2] = at(i, j + 1);
            mesh.triangles.push_back(a);
            mesh.triangles.push_back(b);
        }
    return mesh;
}

// One plain 1-to-4 split: edges found by sorting, one midpoint each, four triangles per triangle.
void splitMidpoints(std::vector<Vector3>& positions, std::vector<uint32_t>& indices) {
    struct Edge {
        uint64_t key;
        uint32_t slot;  // triangle * 3 + corner of the edge's first vertex
    };
    std::vector<Edge> edges(indices.size());
    for (uint32_t s = 0; s < indices.size(); ++s) {
        const uint32_t a = indices[s], b = indices[s - s % 3 + (s + 1) % 3];
        edges[s] = {uint64_t(std::min(a, b)) << 32 | std::max(a, b), s};
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.key < y.key; });
    std::vector<uint32_t> midpoint(indices.size());
    for (size_t k = 0; k < edges.size(); ++k) {
        if (k == 0 || edges[k].key != edges[k - 1].key) {
            const uint32_t a = uint32_t(edges[k].key >> 32), b = uint32_t(edges[k].key);
            positions.push_back((positions[a] + positions[b]) * 0.5f);
        }
        midpoint[edges[k].slot] = uint32_t(positions.size() - 1);
    }
    std::vector<uint32_t> out;
    out.reserve(indices.size() * 4);
    for (size_t t = 0; t < indices.size(); t += 3) {
        const uint32_t v0 = indices[t], v1 = indices[t + 1], v2 = indices[t + 2];
        const uint32_t m01 = midpoint[t], m12 = midpoint[t + 1], m20 = midpoint[t + 2];
        out.insert(out.end(), {v0, m01, m20, m01, v1, m12, m01, m12, m20, m20, m12, v2});
    }
    indices.swap(out);
}

void BM_ButterflyToLevel4(benchmark::State& state) {
    const MeshData mesh = torus();
    const ButterflyScheme scheme;
    size_t bytes = 0, triangles = 0;
    for (auto _ : state) {
        std::vector<CornerTable> levels(1);
        if (!buildControlTable(mesh, levels[0], nullptr)) {
            state.SkipWithError("the torus is not closed");
            return;
        }
        for (int level = 1; level <= kLevels; ++level) levels.push_back(subdivide(levels.back(), scheme));
        bytes = 0;
        for (const CornerTable& table : levels) bytes += table.memoryBytes();
        triangles = levels.back().triangleCount();
        benchmark::DoNotOptimize(levels.back().smoothed.data());
    }
    state.counters["MB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_ButterflyToLevel4)->Unit(benchmark::kMillisecond);

void BM_PlainSplitToLevel4(benchmark::State& state) {
    const MeshData mesh = torus();
    size_t bytes = 0, triangles = 0;
    for (auto _ : state) {
        std::vector<Vector3> positions = mesh.positions;
        std::vector<uint32_t> indices;
        for (const MeshTriangle& t : mesh.triangles) indices.insert(indices.end(), t.vertex, t.vertex + 3);
        for (int level = 1; level <= kLevels; ++level) splitMidpoints(positions, indices);
        bytes = positions.capacity() * sizeof(Vector3) + indices.capacity() * sizeof(uint32_t);
        triangles = indices.size() / 3;
        benchmark::DoNotOptimize(indices.data());
    }
    state.counters["MB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_PlainSplitToLevel4)->Unit(benchmark::kMillisecond);

void BM_SplineWorldPosition(benchmark::State& state) {
    std::vector<Vector3> points;
    for (int i = 0; i < 16; ++i) {
        const float angle = 6.2831853f * float(i) / 16.0f;
        points.emplace_back(10.0f * std::cos(angle), float(i % 3), 10.0f * std::sin(angle));
    }
    const SplineCurve curve = makeCurve(points.data(), int(points.size()), true);
    const Matrix4x4 world = composeTransform(Vector3(5, 0, -5), Vector3(0, 0.5f, 0), Vector3(1, 1, 1));
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.0001f;
        if (t > 1.0f) t = 0.0f;
        benchmark::DoNotOptimize(splineWorldPosition(curve, world, t));
    }
}
BENCHMARK(BM_SplineWorldPosition);

} // namespace

BENCHMARK_MAIN();
