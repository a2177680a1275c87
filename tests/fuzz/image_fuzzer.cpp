// libFuzzer target for the image readers: any bytes as an image file. Input starting with the DDS
// magic goes to the engine's DDS reader (both row orders, since only bottom-up flips levels and
// blocks), everything else to the generic decoder behind it (PNG, TGA, JPEG, BMP, GIF, PSD, HDR,
// PNM ...). A decoded image must hold exactly the bytes its description promises.
#include "fuzz/FuzzSupport.h"
#include "resource/Image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <strings.h>

namespace {

using talven::Image;

uint64_t expectedBytes(const Image& image) {
    if (image.imageFormat >= talven::IMAGE_DXT1) {
        const uint64_t block = image.imageFormat == talven::IMAGE_DXT1 ? 8 : 16;
        uint64_t total = 0;
        for (uint32_t level = 0, w = image.width, h = image.height; level <= image.mipLevels; ++level) {
            total += ((w + 3) / 4) * uint64_t((h + 3) / 4) * block;
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
        }
        return total * (image.isCubeMap ? 6 : 1);
    }
    const uint64_t component = image.componentType == talven::IMAGE_UNSIGNED_SHORT ? 2 : 1;
    uint64_t total = 0;
    for (uint32_t level = 0, w = image.width, h = image.height; level <= image.mipLevels; ++level) {
        total += uint64_t(w) * h * image.channels * component;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    return total * (image.isCubeMap ? 6 : 1);
}

void check(const Image& image) {
    if (!image.valid) return;
    if (image.width == 0 || image.height == 0 || image.data.size() != expectedBytes(image)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    talven::fuzz::logWhenAsked();
    const bool dds = size >= 4 && strncasecmp(reinterpret_cast<const char*>(data), "DDS ", 4) == 0;
    if (dds) {
        check(talven::loadImageFromMemory("fuzz/image.dds", data, size, false));
        check(talven::loadImageFromMemory("fuzz/image.dds", data, size, true));
    } else {
        check(talven::loadImageFromMemory("fuzz/image.png", data, size, true));
    }
    return 0;
}
