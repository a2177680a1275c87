#pragma once
// The triangle strip that draws one terrain patch at one level of detail, with the vertices of the
// edges that border a coarser neighbour pulled onto that neighbour's grid so no crack opens between
// them. Pure index arithmetic: the terrain uploads and caches the result per (lod, edge flags).

#include <cstdint>
#include <vector>

namespace talven {

// Which neighbours of a patch draw one level coarser than the patch itself.
enum TerrainEdgeFlags : int {
    TOP_COARSER = 1,     // the neighbour at row - 1 (row 0 of the patch)
    BOTTOM_COARSER = 2,  // row + 1 (the patch's last row)
    LEFT_COARSER = 4,    // column - 1 (column 0)
    RIGHT_COARSER = 8,   // column + 1 (the last column)
    EDGE_FLAG_COMBINATIONS = 16,
};

// The highest level of detail of a patch with that many samples per side: each level halves the
// quads per side, down to two.
int terrainLodLevels(uint32_t patchSize);

// Writes the strip of a patch of patchSize x patchSize vertices (vertex (c, r) has index
// r * patchSize + c) at a level of detail, which steps 2^lod samples. patchSize - 1 must be a power of
// two of at least 2 and lod at most terrainLodLevels(patchSize); the caller checks that. out is
// replaced.
void generatePatchIndexStrip(uint32_t patchSize, int lod, int edgeFlags, std::vector<uint16_t>& out);

} // namespace talven
