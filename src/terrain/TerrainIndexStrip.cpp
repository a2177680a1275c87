#include "terrain/TerrainIndexStrip.h"

#include <cstddef>

namespace talven {

int terrainLodLevels(uint32_t patchSize) {
    int levels = 0;
    for (uint32_t n = patchSize - 1; n > 2; n /= 2) ++levels;
    return levels;
}

void generatePatchIndexStrip(uint32_t patchSize, int lod, int edgeFlags, std::vector<uint16_t>& out) {
    const int N = int(patchSize), L = N - 1, s = 1 << lod, t = 2 * s;
    const int n = L / s;
    out.clear();
    out.reserve(size_t(3 * (n * (2 * n + 3) + 2)));
    const auto emit = [&out, N](int column, int row) { out.push_back(uint16_t(row * N + column)); };
    const bool top = edgeFlags & TOP_COARSER, bottom = edgeFlags & BOTTOM_COARSER;
    const bool left = edgeFlags & LEFT_COARSER, right = edgeFlags & RIGHT_COARSER;
    // Moves an odd coordinate of a coarser edge back onto the coarser grid.
    const auto snap = [s, t](int value, bool apply) { return (apply && value % t != 0) ? value - s : value; };

    // Rows go in pairs: left to right over the first row of quads, right to left over the second,
    // joined by repeated indices (degenerate triangles) at the turns so one strip draws the patch.
    for (int z = 0; z < L; z += 2 * s) {
        const int zb = z + s;
        for (int x = 0; x < L; x += s) {
            const int x1 = x + s;
            const bool topEdge = top && z == 0;
            const bool leftEdge = left && x == 0;
            const bool rightEdge = right && x == L - s;
            const int tx0 = snap(x, topEdge), tx1 = snap(x1, topEdge);
            const int lr0 = snap(z, leftEdge), lr1 = snap(zb, leftEdge);
            const int rr0 = snap(z, rightEdge), rr1 = snap(zb, rightEdge);
            if (x == 0) emit(tx0, lr0);
            emit(x, lr1);
            emit(tx1, rr0);
            if (x == L - s) {
                emit(x1, rr1);
                if (z < L - s) {
                    emit(x1, rr1);
                    emit(x1, rr1);
                }
            }
        }
        const int zt = zb, zbot = zt + s;
        for (int x = L; x > 0; x -= s) {
            const int xp = x - s;
            const int bx = (bottom && zt == L - s && x % t != 0) ? xp : x;
            const bool leftEdge = left && x == s;
            const int ltop = snap(zt, leftEdge), lbot = snap(zbot, leftEdge);
            const int rb = snap(zbot, right && x == L);
            emit(bx, rb);
            emit(xp, ltop);
            if (x == s) {
                emit(0, lbot);
                if (zt < L - s) emit(0, lbot);
            }
        }
    }
}

} // namespace talven
