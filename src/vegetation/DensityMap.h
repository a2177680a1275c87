#pragma once
// Where plants and detail grow on a terrain: a square map of up to eight one-bit channels per pixel,
// packed without padding (bit (v * width + u) * channels + c, least significant bit first), so one
// pixel's channels may straddle a byte. Row 0 is the image file's bottom row and lies along the
// terrain's -z edge; columns grow with +x.
//
// Everything a script can reach is checked here: channels outside the map, NaN or enormous
// coordinates and degenerate shapes touch no memory outside the bits and end with a logged error or
// an empty result.

#include <cstdint>
#include <string>
#include <vector>

namespace talven {

// The pixel rectangle an edit touched: columns col0 ... col0 + columns - 1, likewise rows.
struct DensityFrame {
    int col0 = 0, row0 = 0, columns = 0, rows = 0;
};

// The pixels of a parallelogram in a map of width W, row by row. The corners are clamped to the map
// (as floats), so every covered pixel lies inside it. A parallelogram with a corner that is not a
// number, an edge of zero length after clamping or no extent across rows covers nothing.
class ParallelogramRaster {
public:
    // Origin and both edges in density pixels.
    ParallelogramRaster(float x, float z, float dx1, float dz1, float dx2, float dz2, uint32_t width);

    bool empty() const { return rowCount_ <= 0; }
    const DensityFrame& frame() const { return frame_; }
    // Row i of the frame (0 ... rows - 1): false when the row has no pixel, otherwise the absolute
    // first and last column.
    bool span(int i, int& first, int& last) const;
    // Counts the pixels.
    int64_t pixelCount() const;

private:
    int rowCount_ = 0;
    DensityFrame frame_;
    float slopeL_ = 0, startL_ = 0, afterL_ = 0, zL_ = 0;
    float slopeR_ = 0, startR_ = 0, afterR_ = 0, zR_ = 0;
    bool usableL_ = false, usableR_ = false;
    int lastCol_ = 0;
};

class DensityMap {
public:
    static constexpr uint32_t kMaxChannels = 8;

    // Reads a square image through the file system (bit c of each pixel's first byte is channel c;
    // 16-bit images give their high byte). False, with the map left empty, when it cannot be read,
    // is not square or is block-compressed; the reason is logged by whoever reads the image or here.
    bool load(const std::string& path, uint32_t channels);
    // An empty map of width x width pixels, for tools and tests.
    void create(uint32_t width, uint32_t channels);
    // Writes one 8-bit grey value per pixel (the sum of 2^c over its set channels) to a native path,
    // bottom row first, replacing an earlier file whole (a failure leaves it as it was). The caller
    // has picked the path and format.
    bool save(const std::string& nativePath) const;

    bool hasData() const { return width_ > 0 && channels_ > 0; }
    uint32_t width() const { return width_; }
    uint32_t channels() const { return channels_; }
    const std::string& fileName() const { return fileName_; }
    const std::vector<uint8_t>& bits() const { return bits_; }

    // Unchecked access: u, v < width, c < channels.
    bool bit(uint32_t u, uint32_t v, uint32_t c) const {
        const size_t b = (size_t(v) * width_ + u) * channels_ + c;
        return (bits_[b >> 3] >> (b & 7)) & 1u;
    }
    void setBit(uint32_t u, uint32_t v, uint32_t c, bool on) {
        const size_t b = (size_t(v) * width_ + u) * channels_ + c;
        const uint8_t mask = uint8_t(1u << (b & 7));
        bits_[b >> 3] = on ? uint8_t(bits_[b >> 3] | mask) : uint8_t(bits_[b >> 3] & ~mask);
    }
    // count channels from first on, lowest bit first (growth states); first + count <= channels.
    uint32_t readBits(uint32_t u, uint32_t v, uint32_t first, uint32_t count) const;
    void writeBits(uint32_t u, uint32_t v, uint32_t first, uint32_t count, uint32_t value);

    // Set pixels of a channel over the parallelogram (density pixels).
    int64_t countParallelogram(const ParallelogramRaster& raster, uint32_t channel) const;
    // Sets (on) or clears one channel, or all with channel -1, over the parallelogram. For one
    // channel the result counts the pixels that were set before; for all, the bits that changed.
    int64_t setParallelogram(const ParallelogramRaster& raster, int channel, bool on);
    // The same, only where the mask map's maskChannel is set at the corresponding pixel (the mask may
    // have another width; its pixel is found by scaling). The result counts the bits that changed.
    int64_t setMaskedParallelogram(const ParallelogramRaster& raster, int channel, const DensityMap& mask,
                                   uint32_t maskChannel, bool on);
    // Set pixels over columns u0 ... u0 + columns - 1 and rows v0 ... v0 + rows - 1, where positions
    // outside the map count the nearest edge pixel again. Repeats are counted arithmetically, so any
    // rectangle costs at most the map's pixels; a rectangle without columns or rows counts 0.
    int64_t countRegion(int64_t u0, int64_t v0, int64_t columns, int64_t rows, uint32_t channel) const;

private:
    std::vector<uint8_t> bits_;
    uint32_t width_ = 0;
    uint32_t channels_ = 0;
    std::string fileName_;
};

// Float to integer for pixel positions: trunc(value + 0.5), with NaN as 0 and values beyond
// +-2^40 held there, so later arithmetic cannot overflow.
int64_t roundPixel(double value);

} // namespace talven
