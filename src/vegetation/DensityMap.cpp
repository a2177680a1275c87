/*
 * Keeps one-bit density channels per pixel of a square map, packed into bytes, loaded from the low
 * bits of an image's first component and saved as a grey image of those bits. ParallelogramRaster
 * turns a parallelogram in map pixel coordinates, clamped into the map, into a frame of rows with
 * one column span per row. The count and set operations walk those spans. countRegion counts a
 * rectangle whose indices are clamped to the map's edge, so an edge pixel counts once for every
 * index clamped onto it.
 */
#include "vegetation/DensityMap.h"

#include "base/Log.h"
#include "resource/Image.h"

#include <algorithm>
#include <cmath>

namespace talven {

// Adds 0.5 and truncates towards zero: 2.4 gives 2 and 2.6 gives 3, but -0.7 gives 0. The clamp to
// ±2^40 keeps infinities convertible, and NaN gives 0.
int64_t roundPixel(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLimit = 1099511627776.0;  // 2^40
    return int64_t(std::trunc(std::clamp(value + 0.5, -kLimit, kLimit)));
}

// --- ParallelogramRaster ---

ParallelogramRaster::ParallelogramRaster(float x, float z, float dx1, float dz1, float dx2, float dz2,
                                         uint32_t width) {
    // Zero width or a non-finite input leaves every field at its default.
    if (width == 0) return;
    const float values[6] = {x, z, dx1, dz1, dx2, dz2};
    for (float value : values)
        if (!std::isfinite(value)) return;
    const float maxCoord = float(width - 1);
    // The corners follow the outline (start, +e1, +e1+e2, +e2), so neighbours in the arrays are
    // neighbours in the shape.
    float px[4] = {x, x + dx1, x + dx1 + dx2, x + dx2};
    float pz[4] = {z, z + dz1, z + dz1 + dz2, z + dz2};
    for (int k = 0; k < 4; ++k) {
        // Clamping squeezes any part outside the map onto its border.
        px[k] = std::clamp(px[k], 0.0f, maxCoord);
        pz[k] = std::clamp(pz[k], 0.0f, maxCoord);
    }
    float xmin = px[0], xmax = px[0], zmax = pz[0];
    int t = 0;
    for (int k = 1; k < 4; ++k) {
        xmin = std::min(xmin, px[k]), xmax = std::max(xmax, px[k]), zmax = std::max(zmax, pz[k]);
        // t is the corner with the smallest z; on a tie the earlier corner wins.
        if (pz[k] < pz[t]) t = k;
    }
    // n and p are the two corners next to t, stepping forwards and backwards around the outline;
    // for t = 0, n is 1 and p is 3.
    const int n = (t + 1) & 3, p = (t + 3) & 3;
    const float lengthN = std::hypot(px[n] - px[t], pz[n] - pz[t]);
    const float lengthP = std::hypot(px[p] - px[t], pz[p] - pz[t]);
    // A zero edge (also one squeezed flat against the map's border) leaves no direction to walk.
    if (!(lengthN > 0.0f) || !(lengthP > 0.0f)) return;
    int r = n, l = p;
    // The edge whose unit direction points further towards +x becomes the right edge r, and the
    // other becomes l.
    if ((px[n] - px[t]) / lengthN < (px[p] - px[t]) / lengthP) r = p, l = n;
    const float xt = px[t], zt = pz[t];
    zR_ = pz[r], zL_ = pz[l];
    // An edge rising by no more than 0.0001 counts as flat; its slope would divide by almost zero.
    usableR_ = std::fabs(zR_ - zt) > 0.0001f;
    usableL_ = std::fabs(zL_ - zt) > 0.0001f;
    // Both edges from the lowest corner run along a row: the shape has no height to fill.
    if (!usableR_ && !usableL_) return;
    if (usableR_) {
        // Along the right edge, x moves by slopeR_ per row from t's column. afterR_ is the
        // intercept of the line of that slope through corner l, and the left boundary follows it
        // once the rows pass zL_.
        slopeR_ = (px[r] - xt) / (zR_ - zt);
        startR_ = xt - xmin;
        afterR_ = (px[l] - xmin) - (zL_ - zt) * slopeR_;
    }
    if (usableL_) {
        slopeL_ = (px[l] - xt) / (zL_ - zt);
        startL_ = xt - xmin;
        afterL_ = (px[r] - xmin) - (zR_ - zt) * slopeL_;
    }
    // The frame spans the rounded lowest and highest z and the rounded extreme x; with corners at
    // x 2.3 to 7.6, col0 is 2, lastCol_ is 6 and there are 7 columns.
    frame_.row0 = int(roundPixel(zt));
    rowCount_ = int(roundPixel(zmax)) - frame_.row0 + 1;
    frame_.col0 = int(roundPixel(xmin));
    lastCol_ = int(roundPixel(xmax)) - frame_.col0;
    frame_.rows = rowCount_;
    frame_.columns = lastCol_ + 1;
}

bool ParallelogramRaster::span(int i, int& first, int& last) const {
    const float z = float(frame_.row0 + i);
    const float fi = float(i);
    // Each boundary follows its edge from t until the row passes that edge's far corner, then
    // follows the parallel side. When one edge from t is flat, the other edge's line serves every
    // row, because the opposite side is then flat too.
    const float left = ((z < zL_ && usableL_) || !usableR_) ? fi * slopeL_ + startL_ : fi * slopeR_ + afterR_;
    const float right = ((z < zR_ && usableR_) || !usableL_) ? fi * slopeR_ + startR_ : fi * slopeL_ + afterL_;
    const float maxCol = float(lastCol_);
    // Adding 0.5 rounds to the nearest column inside the frame; a left column past the right one
    // leaves the row empty.
    const int l = int(std::clamp(left + 0.5f, 0.0f, maxCol));
    const int r = int(std::clamp(right + 0.5f, 0.0f, maxCol));
    if (l > r) return false;
    first = frame_.col0 + l;
    last = frame_.col0 + r;
    return true;
}

int64_t ParallelogramRaster::pixelCount() const {
    int64_t count = 0;
    int first, last;
    for (int i = 0; i < rowCount_; ++i)
        if (span(i, first, last)) count += last - first + 1;
    return count;
}

// --- DensityMap ---

bool DensityMap::load(const std::string& path, uint32_t channels) {
    // State is cleared first, so every failed load leaves width 0 and no bits.
    bits_.clear();
    width_ = channels_ = 0;
    fileName_ = path;
    // Requests for more channels than kMaxChannels are capped.
    channels = std::min(channels, kMaxChannels);
    if (channels == 0) {
        logWrite("Error: density map '" + path + "' needs at least one channel\n");
        return false;
    }
    const Image image = loadImage(path, true);
    if (!image.valid) return false;
    if (image.width != image.height || image.width == 0) {
        logWrite("Error: density map '" + path + "' is " + std::to_string(image.width) + " x " +
                 std::to_string(image.height) + " pixels; it must be square\n");
        return false;
    }
    // Any format from IMAGE_DXT1 upwards is treated as block-compressed.
    if (image.imageFormat >= IMAGE_DXT1 || image.channels == 0) {
        logWrite("Error: density map '" + path + "' is block-compressed; it needs plain pixels\n");
        return false;
    }
    const size_t componentBytes = image.componentType == IMAGE_UNSIGNED_SHORT ? 2 : 1;
    const size_t stride = image.channels * componentBytes;
    const size_t pixels = size_t(image.width) * image.width;
    if (image.data.size() < pixels * stride) {
        logWrite("Error: density map '" + path + "' has fewer pixels than its size says\n");
        return false;
    }
    create(image.width, channels);
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t value;
        if (componentBytes == 2) {
            uint16_t sample;
            // The bytes are copied into a local sample, which avoids an unaligned read. Keeping
            // the high byte maps 16-bit data onto the 8-bit range: 0x0305 gives 3.
            std::copy_n(&image.data[i * stride], 2, reinterpret_cast<uint8_t*>(&sample));
            value = sample >> 8;
        } else {
            // Only the first component of each pixel is read.
            value = image.data[i * stride];
        }
        for (uint32_t c = 0; c < channels; ++c) {
            // Bit c of the value sets channel c; with three channels, the value 5 sets channels 0
            // and 2.
            if (!((value >> c) & 1u)) continue;
            // Bits are packed pixel after pixel, lowest bit first: with three channels, pixel 2
            // channel 1 is bit 7, the top bit of byte 0.
            const size_t b = i * channels + c;
            bits_[b >> 3] = uint8_t(bits_[b >> 3] | (1u << (b & 7)));
        }
    }
    return true;
}

void DensityMap::create(uint32_t width, uint32_t channels) {
    width_ = width;
    channels_ = std::min(channels, kMaxChannels);
    // The bit count is rounded up to whole bytes: width 3 with three channels needs 27 bits, which
    // is 4 bytes.
    bits_.assign((size_t(width) * width * channels_ + 7) / 8, 0);
}

bool DensityMap::save(const std::string& nativePath) const {
    if (!hasData()) return false;
    std::vector<uint8_t> grey(size_t(width_) * width_);
    for (uint32_t v = 0; v < width_; ++v)
        for (uint32_t u = 0; u < width_; ++u) grey[size_t(v) * width_ + u] = uint8_t(readBits(u, v, 0, channels_));
    return saveImage(nativePath, width_, width_, 1, IMAGE_LUMINANCE, grey.data());
}

uint32_t DensityMap::readBits(uint32_t u, uint32_t v, uint32_t first, uint32_t count) const {
    uint32_t value = 0;
    // Channel first ends up in bit 0 of the result.
    for (uint32_t k = 0; k < count; ++k) value |= uint32_t(bit(u, v, first + k)) << k;
    return value;
}

void DensityMap::writeBits(uint32_t u, uint32_t v, uint32_t first, uint32_t count, uint32_t value) {
    for (uint32_t k = 0; k < count; ++k) setBit(u, v, first + k, (value >> k) & 1u);
}

int64_t DensityMap::countParallelogram(const ParallelogramRaster& raster, uint32_t channel) const {
    // No data, a channel out of range or an empty raster counts 0.
    if (!hasData() || channel >= channels_ || raster.empty()) return 0;
    int64_t count = 0;
    int first, last;
    for (int i = 0; i < raster.frame().rows; ++i) {
        if (!raster.span(i, first, last)) continue;
        const uint32_t v = uint32_t(raster.frame().row0 + i);
        for (int u = first; u <= last; ++u) count += bit(uint32_t(u), v, channel);
    }
    return count;
}

int64_t DensityMap::setParallelogram(const ParallelogramRaster& raster, int channel, bool on) {
    // Channel -1 sets every channel and counts each bit that actually changes.
    if (!hasData() || channel < -1 || channel >= int(channels_) || raster.empty()) return 0;
    int64_t count = 0;
    int first, last;
    for (int i = 0; i < raster.frame().rows; ++i) {
        if (!raster.span(i, first, last)) continue;
        const uint32_t v = uint32_t(raster.frame().row0 + i);
        for (int u = first; u <= last; ++u) {
            if (channel >= 0) {
                count += bit(uint32_t(u), v, uint32_t(channel));
                setBit(uint32_t(u), v, uint32_t(channel), on);
                continue;
            }
            for (uint32_t c = 0; c < channels_; ++c) {
                count += bit(uint32_t(u), v, c) != on;
                setBit(uint32_t(u), v, c, on);
            }
        }
    }
    return count;
}

int64_t DensityMap::setMaskedParallelogram(const ParallelogramRaster& raster, int channel, const DensityMap& mask,
                                           uint32_t maskChannel, bool on) {
    if (!hasData() || !mask.hasData() || channel < 0 || channel >= int(channels_) || maskChannel >= mask.channels_ ||
        raster.empty())
        return 0;
    // The mask may have another width, so pixel indices are scaled and clamped: for a map of 1024
    // and a mask of 256, pixel 1023 reads mask pixel 255.
    const double ratio = double(mask.width_) / double(width_);
    const auto maskIndex = [&](int i) { return std::min(uint32_t(ratio * double(i)), mask.width_ - 1); };
    int64_t count = 0;
    int first, last;
    for (int i = 0; i < raster.frame().rows; ++i) {
        if (!raster.span(i, first, last)) continue;
        const uint32_t v = uint32_t(raster.frame().row0 + i);
        const uint32_t mv = maskIndex(int(v));
        for (int u = first; u <= last; ++u) {
            if (!mask.bit(maskIndex(u), mv, maskChannel)) continue;
            // Only bits that change are counted, and pixels whose mask bit is clear are left as
            // they are.
            count += bit(uint32_t(u), v, uint32_t(channel)) != on;
            setBit(uint32_t(u), v, uint32_t(channel), on);
        }
    }
    return count;
}

namespace {

// How often index k (0 ... width - 1) is visited when from ... from + count - 1 is walked with every
// index clamped into the map.
int64_t clampedRepeats(int64_t k, int64_t from, int64_t count, int64_t width) {
    const int64_t to = from + count - 1;
    // In a one-pixel map every walked index clamps to 0, so every index visits it.
    if (k == 0 && k == width - 1) return count;
    // Index 0 collects every walked index at or below 0: walking from -3 with count 5 (up to 1)
    // gives 4 visits.
    if (k == 0) return std::max<int64_t>(0, std::min<int64_t>(to, 0) - from + 1);
    // The last index collects every walked index at or above width - 1.
    if (k == width - 1) return std::max<int64_t>(0, to - std::max<int64_t>(from, width - 1) + 1);
    return (k >= from && k <= to) ? 1 : 0;
}

} // namespace

int64_t DensityMap::countRegion(int64_t u0, int64_t v0, int64_t columns, int64_t rows, uint32_t channel) const {
    if (!hasData() || channel >= channels_ || columns <= 0 || rows <= 0) return 0;
    // Bounds that keep every sum and product below 2^63; scripts see the result saturated anyway.
    constexpr int64_t kSpan = int64_t(1) << 31, kPosition = int64_t(1) << 40;
    columns = std::min(columns, kSpan), rows = std::min(rows, kSpan);
    u0 = std::clamp(u0, -kPosition, kPosition), v0 = std::clamp(v0, -kPosition, kPosition);
    const int64_t w = width_;
    const auto clampIndex = [w](int64_t k) { return std::clamp<int64_t>(k, 0, w - 1); };
    // Only distinct clamped indices are walked, each weighted by its repeats: for width 4, u0 -2
    // and 3 columns, all three indices clamp to column 0, so a set bit there counts 3 times.
    const int64_t uFirst = clampIndex(u0), uLast = clampIndex(u0 + columns - 1);
    const int64_t vFirst = clampIndex(v0), vLast = clampIndex(v0 + rows - 1);
    int64_t count = 0;
    for (int64_t v = vFirst; v <= vLast; ++v) {
        const int64_t rowRepeats = clampedRepeats(v, v0, rows, w);
        if (rowRepeats == 0) continue;
        int64_t rowCount = 0;
        for (int64_t u = uFirst; u <= uLast; ++u)
            if (bit(uint32_t(u), uint32_t(v), channel)) rowCount += clampedRepeats(u, u0, columns, w);
        // The total never exceeds columns × rows, at most 2^62, so it cannot overflow.
        count += rowCount * rowRepeats;
    }
    return count;
}

} // namespace talven
