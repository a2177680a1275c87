#include "ImageFiles.h"
#include "file/File.h"
#include "resource/Image.h"
#include "support/TestSupport.h"

#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

namespace talven {
namespace {

using test::LogCapture;

std::string bytesOf(const Image& image) { return std::string(image.data.begin(), image.data.end()); }

Image decode(const std::string& file, bool bottomUp, const std::string& path = "image.png") {
    return loadImageFromMemory(path, reinterpret_cast<const uint8_t*>(file.data()), file.size(), bottomUp);
}

void appendTo(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// PNG written by the common writer; pixels top row first.
std::string writtenPng(int width, int height, int channels, const std::string& pixels) {
    std::string file;
    stbi_write_png_to_func(appendTo, &file, width, height, channels, pixels.data(), width * channels);
    return file;
}

// The same rows in the other vertical order.
std::string reversedRows(const std::string& pixels, size_t rowBytes) {
    std::string out;
    for (size_t row = pixels.size() / rowBytes; row-- > 0;) out += pixels.substr(row * rowBytes, rowBytes);
    return out;
}

TEST(ImageTest, EightBitImagesKeepTheirChannelsAndOrigin) {
    struct Case {
        int channels;
        int imageFormat;
    };
    for (const Case c : {Case{1, IMAGE_LUMINANCE}, Case{3, IMAGE_RGB}, Case{4, IMAGE_RGBA}}) {
        SCOPED_TRACE(c.channels);
        const int width = 3, height = 2;
        const std::string pixels = test::patternBytes(size_t(width) * height * c.channels);
        const std::string file = writtenPng(width, height, c.channels, pixels);

        const Image topDown = decode(file, false);
        ASSERT_TRUE(topDown.valid);
        EXPECT_EQ(topDown.width, 3u);
        EXPECT_EQ(topDown.height, 2u);
        EXPECT_EQ(topDown.channels, uint32_t(c.channels));
        EXPECT_EQ(topDown.imageFormat, c.imageFormat);
        EXPECT_EQ(topDown.componentType, IMAGE_UNSIGNED_BYTE);
        EXPECT_EQ(topDown.mipLevels, 0u);
        EXPECT_FALSE(topDown.isCubeMap);
        EXPECT_EQ(bytesOf(topDown), pixels);

        const Image bottomUp = decode(file, true);
        ASSERT_TRUE(bottomUp.valid);
        EXPECT_EQ(bytesOf(bottomUp), reversedRows(pixels, size_t(width) * c.channels));
    }
}

TEST(ImageTest, SixteenBitGreyscaleKeepsItsPrecision) {
    // 2x3 heightmap; samples are big-endian in the file and native in memory.
    const uint16_t samples[3][2] = {{0x0102, 0xFFFE}, {0x8000, 0x0001}, {0x1234, 0xABCD}};
    std::vector<std::string> rows;
    for (const auto& row : samples) {
        std::string bytes;
        for (uint16_t sample : row) {
            bytes += static_cast<char>(sample >> 8);
            bytes += static_cast<char>(sample & 0xFF);
        }
        rows.push_back(bytes);
    }
    const std::string file = test::pngFile(2, 3, 16, test::PNG_GREY, rows);
    for (const bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp);
        const Image image = decode(file, bottomUp, "terrain/height.png");
        ASSERT_TRUE(image.valid);
        EXPECT_EQ(image.channels, 1u);
        EXPECT_EQ(image.imageFormat, IMAGE_LUMINANCE);
        EXPECT_EQ(image.componentType, IMAGE_UNSIGNED_SHORT);
        ASSERT_EQ(image.data.size(), 12u);
        const auto* values = reinterpret_cast<const uint16_t*>(image.data.data());
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(values[y * 2 + x], samples[bottomUp ? 2 - y : y][x]) << x << "," << y;
    }
}

TEST(ImageTest, PaletteImagesExpandToTheirColours) {
    std::string palette;
    test::appendChunk(palette, "PLTE", std::string("\x10\x20\x30" "\x40\x50\x60" "\x70\x80\x90", 9));
    const std::vector<std::string> indices = {std::string("\x00\x01", 2), std::string("\x02\x00", 2)};

    const Image opaque = decode(test::pngFile(2, 2, 8, test::PNG_PALETTE, indices, palette), false);
    ASSERT_TRUE(opaque.valid);
    EXPECT_EQ(opaque.channels, 3u);
    EXPECT_EQ(opaque.imageFormat, IMAGE_RGB);
    EXPECT_EQ(bytesOf(opaque), std::string("\x10\x20\x30\x40\x50\x60" "\x70\x80\x90\x10\x20\x30", 12));

    std::string withAlpha = palette;
    test::appendChunk(withAlpha, "tRNS", std::string("\x00\x80", 2));  // the third entry stays opaque
    const Image translucent = decode(test::pngFile(2, 2, 8, test::PNG_PALETTE, indices, withAlpha), true);
    ASSERT_TRUE(translucent.valid);
    EXPECT_EQ(translucent.channels, 4u);
    EXPECT_EQ(translucent.imageFormat, IMAGE_RGBA);
    EXPECT_EQ(bytesOf(translucent), std::string("\x70\x80\x90\xFF\x10\x20\x30\x00"
                                                "\x10\x20\x30\x00\x40\x50\x60\x80", 16));
}

TEST(ImageTest, UnusableInputsGiveInvalidImagesAndSayWhy) {
    struct Case {
        const char* label;
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"grey with alpha", writtenPng(2, 2, 2, test::patternBytes(8)), "grey with alpha has no texture format"},
        {"not an image", "not an image at all", "unknown image type"},
        {"truncated", writtenPng(4, 4, 3, test::patternBytes(48)).substr(0, 40), ""},
        {"empty", "", ""},
        // A grey PNM whose width has no digits: the decoder hands back a "decoded" 0x0 image.
        {"no pixels", std::string("P5\0\x19\0\x0b" "8\x04T\xb4\0\0\0\0\xff\0\x01\0\xff", 19),
         "the image has no pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        const Image image = decode(c.file, true, "textures/bad.png");
        EXPECT_FALSE(image.valid);
        EXPECT_EQ(image.width, 0u);
        EXPECT_TRUE(image.data.empty());
        // Every failure names the file; the decoder's own reason where it is a stable one.
        EXPECT_EQ(log.text().rfind("Error loading 'textures/bad.png': " + c.message, 0), 0u) << log.text();
        EXPECT_EQ(log.count("\n"), 1) << log.text();
    }

    test::TempDir dir;
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
    EXPECT_FALSE(loadImage("missing.png", true).valid);
    test::writeFile(dir / "present.png", writtenPng(1, 1, 3, "abc"));
    EXPECT_TRUE(loadImage("present.png", true).valid);
    FileSystem::instance().clear();
}

// A header is all the decoder needs to size its output: a 16-byte GIF asked for a 1.5 GB canvas
// and the copy the image keeps. Sizes beyond what any texture or map uses are refused before
// decoding; the largest accepted ones still load.
TEST(ImageTest, HeadersClaimingHugeImagesAreRefusedBeforeDecoding) {
    auto tgaHeader = [](uint16_t width, uint16_t height, uint8_t bits) {
        std::string header(18, '\0');
        header[2] = 10;  // run-length encoded true colour: a few bytes fill any size
        header[12] = char(width & 0xFF), header[13] = char(width >> 8);
        header[14] = char(height & 0xFF), header[15] = char(height >> 8);
        header[16] = char(bits);
        return header;
    };
    auto runs = [](size_t pixels, size_t pixelBytes) {  // 128-pixel runs of one colour
        std::string data;
        for (size_t done = 0; done < pixels; done += 128) data += '\xFF' + std::string(pixelBytes, '\x40');
        return data;
    };
    struct Case {
        const char* label;
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"GIF canvas", std::string("GIF87a\x03" "DXT1\x02" "5\x01\x05\x06", 16), "image too large (17411 x 21592)"},
        {"side", tgaHeader(16385, 1, 24) + runs(16385, 3), "image too large (16385 x 1)"},
        {"bytes", tgaHeader(16384, 4097, 32), "image too large (16384 x 4097)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        EXPECT_FALSE(decode(c.file, true, "huge.tga").valid);
        EXPECT_EQ(log.text(), "Error loading 'huge.tga': " + c.message + "\n");
    }
    LogCapture log;
    const Image widest = decode(tgaHeader(16384, 2, 24) + runs(2 * 16384, 3), true, "wide.tga");
    EXPECT_TRUE(widest.valid) << log.text();
    EXPECT_EQ(widest.data.size(), size_t(16384) * 2 * 3);
}

// The decoder fills a Huffman table's 256-entry arrays without checking the table's symbol count;
// a count above 256 overwrote the decoder's state. Such a table is refused wherever it stands:
// before the frame, or between the scan and the end of the image, and also when fill bytes come
// before the start-of-image marker (the decoder skips them).
TEST(ImageTest, JpegWithAnImpossibleHuffmanTableIsRefused) {
    std::string jpeg;
    std::string pixels;
    for (int i = 0; i < 16 * 8; ++i) pixels += std::string("\xC8\x64\x32", 3);
    ASSERT_TRUE(stbi_write_jpg_to_func(appendTo, &jpeg, 16, 8, 3, pixels.data(), 90));
    ASSERT_TRUE(decode(jpeg, true, "ok.jpg").valid);
    // 16 counts of 255: 4080 symbols in a table of 256.
    const std::string badTable = std::string("\xFF\xC4\x00\x13\x00", 5) + std::string(16, '\xFF');
    const size_t end = jpeg.rfind("\xFF\xD9");
    ASSERT_NE(end, std::string::npos);
    for (const std::string& file : {jpeg.substr(0, 2) + badTable + jpeg.substr(2),
                                    jpeg.substr(0, end) + badTable + jpeg.substr(end),
                                    "\xFF\xFF\xFF" + jpeg.substr(1, 1) + badTable + jpeg.substr(2)}) {
        LogCapture log;
        EXPECT_FALSE(decode(file, true, "bad.jpg").valid);
        EXPECT_EQ(log.text(), "Error loading 'bad.jpg': bad Huffman table\n");
    }
}

class SaveImageTest : public ::testing::Test {
protected:
    test::TempDir dir;
    LogCapture log;
};

TEST_F(SaveImageTest, LosslessFilesReadBackAsWritten) {
    struct Case {
        const char* file;
        uint32_t channels;
        int imageFormat;
    };
    const Case cases[] = {
        {"l.png", 1, IMAGE_LUMINANCE}, {"rgb.png", 3, IMAGE_RGB},   {"rgba.png", 4, IMAGE_RGBA},
        {"rgb.bmp", 3, IMAGE_RGB},     {"rgba.bmp", 4, IMAGE_RGBA}, {"rgb.tga", 3, IMAGE_RGB},
        {"RGBA.TGA", 4, IMAGE_RGBA},
    };
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const uint32_t width = 5, height = 3;  // odd width: BMP rows are padded
        const std::string pixels = test::patternBytes(size_t(width) * height * c.channels);
        ASSERT_TRUE(saveImage(dir / c.file, width, height, c.channels, c.imageFormat, pixels.data()));
        // Saved bottom row first, read back bottom row first: the same bytes.
        const Image image = loadImage(c.file, true);
        ASSERT_TRUE(image.valid);
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        ASSERT_EQ(image.channels, c.channels);
        EXPECT_EQ(bytesOf(image), pixels);
        // Top row first in the file.
        EXPECT_EQ(bytesOf(loadImage(c.file, false)), reversedRows(pixels, size_t(width) * c.channels));
    }
    FileSystem::instance().clear();
    EXPECT_EQ(log.text(), "");
}

TEST_F(SaveImageTest, BlueFirstInputIsStoredRedFirst) {
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
    const std::string bgr("\x01\x02\x03\x04\x05\x06", 6);
    ASSERT_TRUE(saveImage(dir / "bgr.png", 2, 1, 3, IMAGE_BGR, bgr.data()));
    EXPECT_EQ(bytesOf(loadImage("bgr.png", true)), std::string("\x03\x02\x01\x06\x05\x04", 6));
    const std::string bgra("\x01\x02\x03\x04", 4);
    ASSERT_TRUE(saveImage(dir / "bgra.png", 1, 1, 4, IMAGE_BGRA, bgra.data()));
    EXPECT_EQ(bytesOf(loadImage("bgra.png", true)), std::string("\x03\x02\x01\x04", 4));
    FileSystem::instance().clear();
}

TEST_F(SaveImageTest, JpegKeepsTheImageApproximately) {
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
    const uint32_t width = 16, height = 8;
    std::string pixels;
    for (uint32_t i = 0; i < width * height; ++i) pixels += std::string("\xC8\x64\x32", 3);
    ASSERT_TRUE(saveImage(dir / "shot.jpeg", width, height, 3, IMAGE_RGB, pixels.data()));
    const Image image = loadImage("shot.jpeg", true);
    ASSERT_TRUE(image.valid);
    ASSERT_EQ(image.data.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_NEAR(int(image.data[i]), int(uint8_t(pixels[i])), 4) << i;
    FileSystem::instance().clear();
}

TEST_F(SaveImageTest, FailuresLeaveNoFile) {
    const std::string pixels = test::patternBytes(64);
    struct Case {
        const char* file;
        uint32_t channels;
        int imageFormat;
        const char* message;
    };
    const Case cases[] = {
        {"dxt.png", 4, IMAGE_DXT1, "Format not supported"},
        {"zero.png", 3, 0, "Format not supported"},
        {"mismatch.png", 3, IMAGE_RGBA, "Format not supported"},
        {"unknown.xyz", 3, IMAGE_RGB, nullptr},
        {"no-extension", 3, IMAGE_RGB, nullptr},
        {"missing-folder/a.png", 3, IMAGE_RGB, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        log.take();
        const std::string path = dir / c.file;
        EXPECT_FALSE(saveImage(path, 2, 2, c.channels, c.imageFormat, pixels.data()));
        const std::string expected = c.message ? "Error: Can't save image file '" + path + "'. " + c.message + "\n"
                                               : "Error: Can't save image file '" + path + "'\n";
        EXPECT_EQ(log.text(), expected);
        EXPECT_FALSE(test::fileExists(path));
    }
}

} // namespace
} // namespace talven
