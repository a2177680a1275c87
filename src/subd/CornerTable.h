#pragma once
// A triangle mesh in corner-table form, the data of one subdivision level, and the 1-to-4 split
// that makes the next level from it.
//
// Corner c belongs to triangle c / 3; next(c) and prev(c) are the other corners of its triangle.
// V[c] is the corner's vertex and O[c] the corner across the edge opposite c (from V[next(c)] to
// V[prev(c)]) in the neighbouring triangle. Every level keeps two positions per vertex: where the
// surface puts it ("smoothed") and where it lay on the previous level's surface ("unsmoothed"); a
// level drawn with a blend between the two morphs from the coarser surface to its own.

#include "base/Math.h"

#include <cstdint>
#include <string>
#include <vector>

namespace talven {

struct MeshData;

struct CornerAttributes {
    float normal[3];
    float texCoord[2];
    float color[3];
};

struct CornerTable {
    std::vector<Vector3> smoothed;
    std::vector<Vector3> unsmoothed;
    std::vector<uint32_t> V;
    std::vector<uint32_t> O;
    std::vector<CornerAttributes> attributes;

    size_t vertexCount() const { return smoothed.size(); }
    size_t cornerCount() const { return V.size(); }
    size_t triangleCount() const { return V.size() / 3; }
    // Bytes held by the arrays (capacity), for budgets and the benchmark.
    size_t memoryBytes() const;

    static uint32_t next(uint32_t c) { return c - c % 3 + (c + 1) % 3; }
    static uint32_t prev(uint32_t c) { return next(next(c)); }
};

// Level 0 from a loaded mesh: positions in both arrays; per corner the vertex, the triangle's
// normal (default (1, 0, 0)), first texture coordinate set (default (0, 0)) and colour (default
// (1, 1, 1)), each taken only when the first triangle has it. Opposite corners come from pairing
// the edges. Refinement needs a closed two-manifold mesh: false (and error says why, naming no
// mesh) when a triangle names a missing vertex or one vertex twice, or an edge is not shared by
// exactly two triangles (an open or non-manifold mesh).
bool buildControlTable(const MeshData& mesh, CornerTable& table, std::string* error);

class SubdivisionScheme;

// The next level: four triangles per triangle (children 4t ... 4t + 3 of triangle t, in the order
// corner v0, corner v1, centre, corner v2) and one new vertex per edge. New positions come from the
// scheme; the unsmoothed position of an old vertex is its old place, that of an edge vertex the
// edge's midpoint. Corner attributes at edge vertices average the edge's two corners of the same
// triangle, so seams survive. The table must be one buildControlTable accepted, or made from one.
CornerTable subdivide(const CornerTable& table, const SubdivisionScheme& scheme);

} // namespace talven
