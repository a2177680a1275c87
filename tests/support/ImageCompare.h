#pragma once
// Reference-image checks for rendering tests. A screenshot matches its reference when no more than
// maxDifferingShare of the pixels have a channel that differs by more than channelTolerance.
// On a mismatch the actual image and a difference image are written next to the test output
// (build/test-output/); with TALVEN_UPDATE_REFERENCES=1 the reference is replaced by the actual
// image instead (a deliberate step: tools/update-references.sh), and the check passes.

#include <cstdint>
#include <string>
#include <vector>

namespace talven::test {

struct Image8 {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;  // top row first
    bool valid() const { return width > 0 && height > 0 && !pixels.empty(); }
};

Image8 loadPng(const std::string& path, int channels = 3);
bool writePng(const std::string& path, const Image8& image);
// An image whose every byte comes from value(column, row, channel), rows from the top.
Image8 makeImage(int width, int height, int channels, uint8_t (*value)(int c, int r, int channel));

struct Tolerance {
    int channelTolerance = 8;         // per channel, 0..255
    double maxDifferingShare = 0.002; // share of pixels allowed beyond the channel tolerance
};

struct CompareResult {
    bool matches = false;
    std::string message;  // why not, and where the actual and difference images went
};

// referenceName: file name under tests/reference/.
CompareResult compareWithReference(const std::string& actualPath, const std::string& referenceName,
                                   const Tolerance& tolerance = {});

// Pixels within columns [c0, c1) and rows [r0, r1) (from the top) whose colour differs by more than
// tolerance in some channel; both images must have the same size and channel count.
struct PixelRect {
    int c0, r0, c1, r1;
};
int differingPixels(const Image8& a, const Image8& b, const PixelRect& rect, int tolerance);

std::string referenceDir();
std::string testOutputDir();

} // namespace talven::test
