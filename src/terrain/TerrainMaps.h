#pragma once
// The image work of a terrain that needs no render device: heights from a heightmap image, the
// weight-map normalisation, the per-patch layer choice, the average colour of a detail image and
// the bilinear height lookup. The terrain (GeoMipMappingTerrain) builds on these.

#include "resource/Image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace talven {

// Heights from a heightmap image read top row first: one 16-bit channel as it is, one 8-bit channel
// as the byte (0-255, not widened), more channels as first byte * 256 + second byte of each pixel
// (of a 16-bit image, the first channel's value). The image must be square with a side of n^2 or
// n^2 + 1 samples; a side of n^2 gains a last row and column that repeat their neighbours. Logs the
// reason and returns false otherwise; heights and size are set only on success. path names the
// file in messages.
bool heightsFromImage(const Image& image, const std::string& path, std::vector<uint16_t>& heights, uint32_t& size);

// Makes the layers' weights add up to about 255 at every pixel: a pixel where all are 0 becomes 255
// in the first layer. Each map holds pixelCount bytes.
void normaliseWeights(const std::vector<uint8_t*>& maps, size_t pixelCount);

// Up to four layers for a patch, strongest first: the layers whose weights summed over the
// rectangle (x, y, width, height) of the maps exceed 1, by falling sum and, on equal sums, lower
// index. None: the first layer alone. maps are 8-bit single-channel images of equal size (at least
// one); returns how many indices were written to out.
int selectPatchLayers(const std::vector<const Image*>& maps, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                      int out[4]);

// The colour a detail image shows from far away: a running byte-wise halving over its pixels in
// memory order from (128, 128, 128), leaving out the last pixel, so later pixels weigh more.
// Images with fewer than three channels count their first channel as grey; block-compressed
// images contribute the mean of each block's two end colours.
void averageDetailColour(const Image& image, uint8_t rgb[3]);

// The height at heightmap position (px, pz) in local units, interpolated between the four samples
// around it; 0 outside [0, size] on either axis, for NaN and for an empty heightmap.
float bilinearHeight(const uint16_t* heights, uint32_t size, float heightUnit, float px, float pz);

} // namespace talven
