// Screenshots written over earlier ones: the new picture appears whole or not at all, and no
// temporary file is left in the folder either way.
#include "resource/Screenshot.h"

#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace talven {
namespace {

// A target that shows a fixed picture of noise, so that no image format can pack it small.
class NoiseTarget final : public IRenderTarget {
public:
    NoiseTarget(int width, int height) : width_(width), height_(height), pixels_(size_t(width) * height * 3) {
        uint32_t state = 20240607;
        for (uint8_t& byte : pixels_) {
            state = state * 1664525u + 1013904223u;
            byte = uint8_t(state >> 24);
        }
    }
    bool isRenderTexture() const override { return false; }
    int getWidth() const override { return width_; }
    int getHeight() const override { return height_; }
    bool readPixels(uint8_t* buffer) override {
        std::memcpy(buffer, pixels_.data(), pixels_.size());
        return true;
    }
    size_t getReadBufferSize() const override { return pixels_.size(); }
    // Rows bottom first, as readPixels gives them.
    const std::vector<uint8_t>& pixels() const { return pixels_; }

private:
    int width_, height_;
    std::vector<uint8_t> pixels_;
};

TEST(ScreenshotTest, AScreenshotReplacesThePreviousOneWholeOrNotAtAll) {
    NoiseTarget target(96, 64);
    for (const char* name : {"shot.png", "shot.bmp", "shot.tga"}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const std::string path = dir / name;
        test::writeFile(path, "the previous screenshot");
        // The disk fills up (or the game is killed) 1 KiB into the new file.
        const std::optional<bool> halfway = test::runWithFileSizeLimit(1024, [&] { return saveScreenshot(target, path); });
        ASSERT_TRUE(halfway.has_value()) << "the writer crashed";
        EXPECT_FALSE(*halfway);
        EXPECT_EQ(test::readFile(path), "the previous screenshot");
        EXPECT_EQ(test::folderNames(dir.path()), std::vector<std::string>{name});

        ASSERT_TRUE(saveScreenshot(target, path));
        EXPECT_EQ(test::folderNames(dir.path()), std::vector<std::string>{name});
        if (std::strcmp(name, "shot.png") == 0) {
            const test::Image8 saved = test::loadPng(path);
            ASSERT_EQ(saved.width, 96);
            ASSERT_EQ(saved.height, 64);
            const size_t row = 96 * 3;
            for (int r = 0; r < 64; ++r)
                ASSERT_EQ(std::memcmp(&saved.pixels[size_t(r) * row], &target.pixels()[size_t(63 - r) * row], row), 0)
                    << "row " << r;
        }
    }
}

} // namespace
} // namespace talven
