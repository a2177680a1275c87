#pragma once
// The rules that place the vertices of the next level. Both read the table's smoothed positions,
// V and O; the table must be closed and two-manifold (buildControlTable checks level 0).

#include "subd/CornerTable.h"

namespace talven {

class SubdivisionScheme {
public:
    virtual ~SubdivisionScheme() = default;
    // The new position of the vertex V[c].
    virtual Vector3 vertexRule(const CornerTable& table, uint32_t c) const = 0;
    // The position of the new vertex on the edge opposite c (from V[next(c)] to V[prev(c)]).
    virtual Vector3 edgeRule(const CornerTable& table, uint32_t c) const = 0;
};

// Interpolating: old vertices stay; an edge vertex weighs the edge's ends 8, the two opposite
// vertices 2 and the four wing vertices -1, over 16.
class ButterflyScheme final : public SubdivisionScheme {
public:
    Vector3 vertexRule(const CornerTable& table, uint32_t c) const override;
    Vector3 edgeRule(const CornerTable& table, uint32_t c) const override;
};

// Approximating: an edge vertex is (3 (a + b) + c + d) / 8; an old vertex of valence k moves to
// (1 - k beta) p + beta (sum of its neighbours). A vertex whose one-ring does not close within the
// mesh (a pinched, non-manifold vertex) keeps its place.
class LoopScheme final : public SubdivisionScheme {
public:
    Vector3 vertexRule(const CornerTable& table, uint32_t c) const override;
    Vector3 edgeRule(const CornerTable& table, uint32_t c) const override;
};

} // namespace talven
