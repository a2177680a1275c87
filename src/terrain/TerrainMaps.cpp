#include "terrain/TerrainMaps.h"

#include "base/Log.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace talven {

namespace {

bool isBlockCompressed(const Image& image) {
    return image.imageFormat == IMAGE_DXT1 || image.imageFormat == IMAGE_DXT3 || image.imageFormat == IMAGE_DXT5;
}

} // namespace

bool heightsFromImage(const Image& image, const std::string& path, std::vector<uint16_t>& heights, uint32_t& size) {
    const std::string prefix = "load heightmap '" + path + "': ";
    if (isBlockCompressed(image)) {
        // Compressed blocks hold colours interpolated per 4x4 block, not samples.
        logWrite(prefix + "block-compressed images can not be heightmaps\n");
        return false;
    }
    const uint32_t W = image.width;
    if (image.height != W) {
        logWrite(prefix + "height must equal width\n");
        return false;
    }
    uint32_t side = 0;
    if (W > 0 && std::has_single_bit(W))
        side = W + 1;
    else if (W > 1 && std::has_single_bit(W - 1))
        side = W;
    if (side == 0 || side > 65537) {
        logWrite(prefix + "width must either be n^2 or n^2+1\n");
        return false;
    }
    const size_t componentBytes = image.componentType == IMAGE_UNSIGNED_SHORT ? 2 : 1;
    const size_t pixelBytes = size_t(image.channels) * componentBytes;
    if (image.channels == 0 || image.data.size() < size_t(W) * W * pixelBytes) {
        logWrite(prefix + "the image holds fewer pixels than its size says\n");
        return false;
    }

    std::vector<uint16_t> out(size_t(side) * side);
    const uint8_t* pixels = image.data.data();
    for (uint32_t r = 0; r < W; ++r) {
        uint16_t* row = out.data() + size_t(r) * side;
        const uint8_t* source = pixels + size_t(r) * W * pixelBytes;
        if (componentBytes == 2) {
            // Native byte order; of several channels the first.
            for (uint32_t c = 0; c < W; ++c) std::memcpy(&row[c], source + c * pixelBytes, 2);
        } else if (image.channels == 1) {
            for (uint32_t c = 0; c < W; ++c) row[c] = source[c];
        } else {
            for (uint32_t c = 0; c < W; ++c)
                row[c] = uint16_t(source[c * pixelBytes] << 8 | source[c * pixelBytes + 1]);
        }
    }
    if (side == W + 1) {
        uint16_t* last = out.data() + size_t(W) * side;
        std::memcpy(last, last - side, W * sizeof(uint16_t));
        for (uint32_t r = 0; r < W; ++r) out[size_t(r) * side + W] = out[size_t(r) * side + W - 1];
        last[W] = uint16_t((out[size_t(W - 1) * side + W] + last[W - 1]) >> 1);
    }
    heights = std::move(out);
    size = side;
    return true;
}

void normaliseWeights(const std::vector<uint8_t*>& maps, size_t pixelCount) {
    if (maps.empty()) return;
    for (size_t i = 0; i < pixelCount; ++i) {
        int sum = 0;
        for (const uint8_t* map : maps) sum += map[i];
        if (sum == 0) {
            maps[0][i] = 255;
            continue;
        }
        const float factor = 1.0f / (float(sum) / 255.0f);
        for (uint8_t* map : maps) map[i] = uint8_t(std::min(255.0f, float(map[i]) * factor));
    }
}

int selectPatchLayers(const std::vector<const Image*>& maps, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                      int out[4]) {
    struct Entry {
        int layer;
        uint64_t sum;
    };
    std::vector<Entry> entries;
    entries.reserve(maps.size());
    for (size_t i = 0; i < maps.size(); ++i) {
        const Image& map = *maps[i];
        const uint32_t x1 = std::min(map.width, x + width), y1 = std::min(map.height, y + height);
        uint64_t sum = 0;
        for (uint32_t row = y; row < y1; ++row) {
            const uint8_t* bytes = map.data.data() + size_t(row) * map.width;
            for (uint32_t column = x; column < x1; ++column) sum += bytes[column];
        }
        entries.push_back({int(i), sum});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.sum > b.sum; });
    int count = 0;
    for (const Entry& entry : entries) {
        if (count == 4 || entry.sum <= 1) break;
        out[count++] = entry.layer;
    }
    if (count == 0) out[count++] = 0;
    return count;
}

void averageDetailColour(const Image& image, uint8_t rgb[3]) {
    unsigned running[3] = {128, 128, 128};
    const auto add = [&running](unsigned r, unsigned g, unsigned b) {
        running[0] = (running[0] + r) / 2;
        running[1] = (running[1] + g) / 2;
        running[2] = (running[2] + b) / 2;
    };
    if (isBlockCompressed(image)) {
        // Each block starts (DXT1) or ends (DXT3/5, after the alpha half) with two RGB565 colours.
        const size_t blockBytes = image.imageFormat == IMAGE_DXT1 ? 8 : 16;
        const size_t colourOffset = blockBytes - 8;
        const size_t blocks = size_t((image.width + 3) / 4) * ((image.height + 3) / 4);
        const size_t usable = std::min(blocks, image.data.size() / blockBytes);
        const auto expand = [](unsigned packed, unsigned shift, unsigned bits) {
            const unsigned value = (packed >> shift) & ((1u << bits) - 1);
            return value * 255 / ((1u << bits) - 1);
        };
        for (size_t i = 0; i + 1 < usable; ++i) {
            const uint8_t* colours = image.data.data() + i * blockBytes + colourOffset;
            const unsigned c0 = colours[0] | colours[1] << 8, c1 = colours[2] | colours[3] << 8;
            add((expand(c0, 11, 5) + expand(c1, 11, 5)) / 2, (expand(c0, 5, 6) + expand(c1, 5, 6)) / 2,
                (expand(c0, 0, 5) + expand(c1, 0, 5)) / 2);
        }
    } else if (image.channels > 0) {
        const size_t componentBytes = image.componentType == IMAGE_UNSIGNED_SHORT ? 2 : 1;
        const size_t pixelBytes = image.channels * componentBytes;
        const size_t high = componentBytes - 1;  // the high byte of a native 16-bit component
        const size_t pixels = std::min(size_t(image.width) * image.height, image.data.size() / pixelBytes);
        const bool blueFirst = image.imageFormat == IMAGE_BGR || image.imageFormat == IMAGE_BGRA;
        for (size_t i = 0; i + 1 < pixels; ++i) {
            const uint8_t* p = image.data.data() + i * pixelBytes;
            if (image.channels < 3) {
                add(p[high], p[high], p[high]);
            } else {
                const unsigned a = p[high], b = p[componentBytes + high], c = p[2 * componentBytes + high];
                blueFirst ? add(c, b, a) : add(a, b, c);
            }
        }
    }
    for (int k = 0; k < 3; ++k) rgb[k] = uint8_t(running[k]);
}

float bilinearHeight(const uint16_t* heights, uint32_t size, float heightUnit, float px, float pz) {
    // Written so NaN fails every comparison and lands on 0.
    if (!heights || size == 0 || !(px >= 0.0f) || !(pz >= 0.0f) || !(px <= float(size)) || !(pz <= float(size)))
        return 0.0f;
    const uint32_t c = std::min(uint32_t(px), size - 1), r = std::min(uint32_t(pz), size - 1);
    const float fx = px - float(c), fz = pz - float(r);
    const auto sample = [&](uint32_t column, uint32_t row) { return float(heights[size_t(row) * size + column]) * heightUnit; };
    const float h00 = sample(c, r);
    const bool right = c + 1 <= size - 1, below = r + 1 <= size - 1;
    const float h10 = right ? sample(c + 1, r) : h00;
    const float h01 = below ? sample(c, r + 1) : h00;
    const float h11 = right && below ? sample(c + 1, r + 1) : h00;
    return (h10 * fx + h00 * (1.0f - fx)) * (1.0f - fz) + fz * (fx * h11 + (1.0f - fx) * h01);
}

} // namespace talven
