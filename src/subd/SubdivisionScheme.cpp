/*
 * Places the vertices of a finer level from the smoothed positions of the current one, reached
 * through the corner table's V (corner to vertex) and O (corner to opposite corner) arrays.
 * Butterfly keeps old vertices and computes only edge vertices; Loop moves old vertices as well.
 */
#include "subd/SubdivisionScheme.h"

#include <cmath>

namespace talven {

namespace {

using CT = CornerTable;

// Every rule reads the smoothed positions, never the raw ones, through the vertex of a corner.
const Vector3& position(const CornerTable& table, uint32_t c) { return table.smoothed[table.V[c]]; }

} // namespace

Vector3 ButterflyScheme::vertexRule(const CornerTable& table, uint32_t c) const { return position(table, c); }

Vector3 ButterflyScheme::edgeRule(const CornerTable& table, uint32_t c) const {
    const uint32_t o = table.O[c];
    const Vector3 ends = position(table, CT::next(c)) + position(table, CT::prev(c));
    const Vector3 opposite = position(table, c) + position(table, o);
    const Vector3 wings = position(table, table.O[CT::next(c)]) + position(table, table.O[CT::prev(c)]) +
                          position(table, table.O[CT::next(o)]) + position(table, table.O[CT::prev(o)]);
    // The weights 8, 8, 2, 2 and four times -1 sum to 16, so after the scaling a flat
    // neighbourhood maps its edge vertex onto the plane.
    return (ends * 8.0f + opposite * 2.0f - wings) * (1.0f / 16.0f);
}

Vector3 LoopScheme::edgeRule(const CornerTable& table, uint32_t c) const {
    const Vector3 ends = position(table, CT::next(c)) + position(table, CT::prev(c));
    const Vector3 opposite = position(table, c) + position(table, table.O[c]);
    // The ends weigh 3/8 each and the two opposite vertices 1/8 each, which sums to 1.
    return (ends * 3.0f + opposite) * (1.0f / 8.0f);
}

Vector3 LoopScheme::vertexRule(const CornerTable& table, uint32_t c) const {
    const uint32_t v = table.V[c];
    const Vector3& p = table.smoothed[v];
    // Walk the triangles around v: leave each through the edge from v to `out`, whose opposite
    // corner is the one at the vertex we came in by. The walk is bounded, so a corrupt or pinched
    // neighbourhood ends it instead of circling forever.
    Vector3 sum;
    int k = 0;
    uint32_t at = c;
    uint32_t in = table.V[CT::prev(c)];
    const size_t limit = table.cornerCount();
    for (size_t step = 0; step <= limit; ++step) {
        const bool nextIsIn = table.V[CT::next(at)] == in;
        const uint32_t out = nextIsIn ? table.V[CT::prev(at)] : table.V[CT::next(at)];
        sum = sum + table.smoothed[out];
        ++k;
        const uint32_t across = table.O[nextIsIn ? CT::next(at) : CT::prev(at)];
        if (across >= table.cornerCount()) return p;
        const uint32_t n = CT::next(across), pr = CT::prev(across);
        // Picks the corner at v in the neighbouring triangle; if neither of its other corners
        // holds v, the ring is broken and v keeps its place.
        at = table.V[n] == v ? n : (table.V[pr] == v ? pr : across);
        if (table.V[at] != v) return p;
        in = out;
        if (at == c) {
            // k is v's valence. For k = 6: the cosine is 0.5, (3 + 1)^2 = 16, beta = 24 / 64 / 6 =
            // 1/16, and the result is 0.625 p plus the neighbour sum over 16.
            const float cosine = std::cos(2.0f * 3.14159265358979f / float(k));
            const float beta = (40.0f - (3.0f + 2.0f * cosine) * (3.0f + 2.0f * cosine)) / 64.0f / float(k);
            return p * (1.0f - float(k) * beta) + sum * beta;
        }
    }
    return p;
}

} // namespace talven
