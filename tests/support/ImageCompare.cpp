#include "support/ImageCompare.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

// Static copies: the engine's own libraries carry another instance of these readers.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#ifndef TALVEN_SOURCE_DIR
#define TALVEN_SOURCE_DIR "."
#endif

namespace fs = std::filesystem;

namespace talven::test {

std::string referenceDir() { return std::string(TALVEN_SOURCE_DIR) + "/tests/reference"; }

std::string testOutputDir() {
    const std::string dir = fs::current_path().string() + "/test-output";
    std::error_code error;
    fs::create_directories(dir, error);
    return dir;
}

Image8 loadPng(const std::string& path, int channels) {
    Image8 image;
    int width = 0, height = 0, present = 0;
    stbi_uc* data = stbi_load(path.c_str(), &width, &height, &present, channels);
    if (!data) return image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(data, data + size_t(width) * height * channels);
    stbi_image_free(data);
    return image;
}

bool writePng(const std::string& path, const Image8& image) {
    return stbi_write_png(path.c_str(), image.width, image.height, image.channels, image.pixels.data(),
                          image.width * image.channels) != 0;
}

int differingPixels(const Image8& a, const Image8& b, const PixelRect& rect, int tolerance) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return -1;
    int count = 0;
    for (int r = std::max(rect.r0, 0); r < std::min(rect.r1, a.height); ++r)
        for (int c = std::max(rect.c0, 0); c < std::min(rect.c1, a.width); ++c) {
            const size_t i = (size_t(r) * size_t(a.width) + size_t(c)) * size_t(a.channels);
            for (int k = 0; k < a.channels; ++k)
                if (std::abs(a.pixels[i + k] - b.pixels[i + k]) > tolerance) {
                    ++count;
                    break;
                }
        }
    return count;
}

CompareResult compareWithReference(const std::string& actualPath, const std::string& referenceName,
                                   const Tolerance& tolerance) {
    CompareResult result;
    const Image8 actual = loadPng(actualPath);
    if (!actual.valid()) {
        result.message = "no actual image at " + actualPath;
        return result;
    }
    const std::string referencePath = referenceDir() + "/" + referenceName;
    const char* update = std::getenv("TALVEN_UPDATE_REFERENCES");
    if (update && std::string(update) == "1") {
        std::error_code error;
        fs::create_directories(referenceDir(), error);
        result.matches = writePng(referencePath, actual);
        result.message = "reference updated: " + referencePath;
        return result;
    }
    const Image8 reference = loadPng(referencePath);
    const std::string stem = fs::path(referenceName).stem().string();
    const std::string actualCopy = testOutputDir() + "/" + stem + ".actual.png";
    if (!reference.valid()) {
        writePng(actualCopy, actual);
        result.message = "missing reference " + referencePath + " (actual written to " + actualCopy +
                         "; run tools/update-references.sh to accept it)";
        return result;
    }
    if (reference.width != actual.width || reference.height != actual.height) {
        writePng(actualCopy, actual);
        result.message = "size differs: reference " + std::to_string(reference.width) + "x" +
                         std::to_string(reference.height) + ", actual " + std::to_string(actual.width) + "x" +
                         std::to_string(actual.height) + " (actual written to " + actualCopy + ")";
        return result;
    }
    Image8 difference = actual;
    size_t differing = 0;
    int largest = 0;
    for (size_t pixel = 0; pixel < size_t(actual.width) * actual.height; ++pixel) {
        int worst = 0;
        for (int c = 0; c < 3; ++c) {
            const size_t i = pixel * 3 + size_t(c);
            worst = std::max(worst, std::abs(int(actual.pixels[i]) - int(reference.pixels[i])));
        }
        largest = std::max(largest, worst);
        const bool differs = worst > tolerance.channelTolerance;
        if (differs) ++differing;
        for (int c = 0; c < 3; ++c)
            difference.pixels[pixel * 3 + size_t(c)] = differs ? (c == 0 ? 255 : 0) : uint8_t(worst * 4 > 255 ? 255 : worst * 4);
    }
    const double share = double(differing) / double(size_t(actual.width) * actual.height);
    result.matches = share <= tolerance.maxDifferingShare;
    if (!result.matches) {
        const std::string differencePath = testOutputDir() + "/" + stem + ".difference.png";
        writePng(actualCopy, actual);
        writePng(differencePath, difference);
        result.message = std::to_string(differing) + " pixels (" + std::to_string(share * 100.0) +
                         "%) differ by more than " + std::to_string(tolerance.channelTolerance) +
                         " (largest difference " + std::to_string(largest) + "); actual: " + actualCopy +
                         ", difference: " + differencePath;
    }
    return result;
}

Image8 makeImage(int width, int height, int channels, uint8_t (*value)(int c, int r, int channel)) {
    Image8 result{width, height, channels, {}};
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            for (int k = 0; k < channels; ++k) result.pixels.push_back(value(c, r, k));
    return result;
}

} // namespace talven::test
