#include "ImageFiles.h"
#include "base/3d/PixelFormat.h"
#include "file/File.h"
#include "resource/Image.h"
#include "resource/ResourceManager.h"
#include "resource/Screenshot.h"
#include "resource/Texture.h"
#include "support/TestSupport.h"

#include <stb/stb_image_write.h>

#include "support/OffscreenDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace talven {
namespace {

using test::LogCapture;

Image imageOf(uint32_t width, uint32_t height, uint32_t channels, int imageFormat) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.imageFormat = imageFormat;
    image.data.assign(size_t(width) * height * channels, 0);
    image.valid = true;
    return image;
}

TEST(TextureDescTest, ImagesOutsideTheDeviceLimitsAreRefused) {
    struct Case {
        const char* label;
        uint32_t width, height;
        int componentType;
        TextureDeviceLimits limits;
        const char* error;  // null: accepted
    };
    const Case cases[] = {
        {"NPOT without support", 300, 256, IMAGE_UNSIGNED_BYTE, {false, 4096},
         "Error: Texture, width or height doesn't equal 2^n\n"},
        {"NPOT height without support", 256, 3, IMAGE_UNSIGNED_BYTE, {false, 4096},
         "Error: Texture, width or height doesn't equal 2^n\n"},
        {"NPOT with support", 300, 256, IMAGE_UNSIGNED_BYTE, {true, 4096}, nullptr},
        {"powers of two", 1, 512, IMAGE_UNSIGNED_BYTE, {false, 512}, nullptr},
        {"wider than the maximum", 1024, 512, IMAGE_UNSIGNED_BYTE, {false, 512},
         "Error: Texture, width or height to big\n"},
        {"taller than the maximum", 16, 1024, IMAGE_UNSIGNED_BYTE, {true, 512},
         "Error: Texture, width or height to big\n"},
        {"16-bit components", 16, 16, IMAGE_UNSIGNED_SHORT, {true, 512},
         "Error: Texture, invalid component type, only unsigned byte supported (maps/h.png)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Image image = imageOf(c.width, c.height, 3, IMAGE_RGB);
        image.componentType = c.componentType;
        TextureDesc desc;
        std::string error;
        EXPECT_EQ(describeTexture(image, "maps/h.png", c.limits, {}, desc, error), c.error == nullptr);
        EXPECT_EQ(error, c.error ? c.error : "");
    }
}

TEST(TextureDescTest, PixelFormatFollowsChannelsAndImageFormat) {
    struct Case {
        uint32_t channels;
        int imageFormat;
        int pixelFormat;    // 0: refused with the message
        const char* error;
    };
    const Case cases[] = {
        {4, IMAGE_RGBA, PF_BYTE_RGBA32, nullptr},
        {4, IMAGE_BGRA, PF_BYTE_BGRA32, nullptr},
        {4, IMAGE_DXT1, PF_DXT1_A, nullptr},
        {4, IMAGE_DXT3, PF_DXT3, nullptr},
        {4, IMAGE_DXT5, PF_DXT5, nullptr},
        {4, IMAGE_RGB, 0, "Error: Texture, invalid 4-channel format (t.png)\n"},
        {3, IMAGE_RGB, PF_BYTE_RGB24, nullptr},
        {3, IMAGE_BGR, PF_BYTE_BGR24, nullptr},
        {3, IMAGE_DXT1, PF_DXT1, nullptr},
        {3, IMAGE_DXT5, 0, "Error: Texture, invalid 3-channel format (t.png)\n"},
        {3, IMAGE_RGBA, 0, "Error: Texture, invalid 3-channel format (t.png)\n"},
        {1, IMAGE_LUMINANCE, 0, "Error: Texture, invalid number of channels (t.png)\n"},
        {2, IMAGE_RGB, 0, "Error: Texture, invalid number of channels (t.png)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, image format " << c.imageFormat);
        const Image image = imageOf(8, 8, c.channels, c.imageFormat);
        TextureDesc desc;
        std::string error;
        const bool accepted = describeTexture(image, "t.png", {true, 64}, {}, desc, error);
        EXPECT_EQ(accepted, c.pixelFormat != 0);
        EXPECT_EQ(error, c.error ? c.error : "");
        if (accepted) {
            EXPECT_EQ(desc.format, c.pixelFormat);
            EXPECT_EQ(desc.type, TEXTURE_2D);
            EXPECT_EQ(desc.width, 8);
            EXPECT_EQ(desc.height, 8);
            EXPECT_EQ(desc.data, image.data.data());
            EXPECT_EQ(desc.dataSize, image.data.size());
            EXPECT_EQ(desc.addressS, ADDRESS_REPEAT);
            EXPECT_EQ(desc.addressT, ADDRESS_REPEAT);
        }
    }
}

TEST(TextureDescTest, FiltersFollowTheConfiguration) {
    struct Case {
        TextureFilterSettings settings;
        int minFilter, magFilter, mipFilter;
        float anisotropy;
    };
    const Case cases[] = {
        {{false, 0.0f}, FILTER_LINEAR, FILTER_LINEAR, FILTER_POINT, 1.0f},
        {{true, 0.0f}, FILTER_LINEAR, FILTER_LINEAR, FILTER_LINEAR, 1.0f},
        {{false, 4.0f}, FILTER_ANISOTROPIC, FILTER_ANISOTROPIC, FILTER_LINEAR, 4.0f},
        {{true, 16.0f}, FILTER_ANISOTROPIC, FILTER_ANISOTROPIC, FILTER_LINEAR, 16.0f},
        {{false, -2.0f}, FILTER_LINEAR, FILTER_LINEAR, FILTER_POINT, 1.0f},
    };
    const Image image = imageOf(4, 4, 4, IMAGE_RGBA);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.settings.trilinear << " " << c.settings.anisotropy);
        TextureDesc desc;
        std::string error;
        ASSERT_TRUE(describeTexture(image, "t.png", {true, 64}, c.settings, desc, error));
        EXPECT_EQ(desc.minFilter, c.minFilter);
        EXPECT_EQ(desc.magFilter, c.magFilter);
        EXPECT_EQ(desc.mipFilter, c.mipFilter);
        EXPECT_FLOAT_EQ(desc.maxAnisotropy, c.anisotropy);
    }
}

TEST(TextureDescTest, OwnMipLevelsAreUploadedAndCubeMapsGiveTheirFirstFace) {
    Image chain = imageOf(4, 4, 4, IMAGE_DXT5);
    chain.mipLevels = 2;
    chain.data.assign(48, 0);
    TextureDesc desc;
    std::string error;
    ASSERT_TRUE(describeTexture(chain, "t.dds", {true, 64}, {}, desc, error));
    EXPECT_EQ(desc.mipLevelsInData, 2u);
    EXPECT_EQ(desc.highestMipLevel, ~0u);

    Image cube = chain;
    cube.isCubeMap = true;
    cube.data.assign(6 * 48, 0);
    ASSERT_TRUE(describeTexture(cube, "t.dds", {true, 64}, {}, desc, error));
    EXPECT_EQ(desc.type, TEXTURE_2D);
    EXPECT_EQ(desc.data, cube.data.data());
    EXPECT_EQ(desc.dataSize, 48u);
}

// --- with the real device ---

void appendTo(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::string png(int width, int height, int channels) {
    std::string file;
    const std::string pixels = test::patternBytes(size_t(width) * height * channels);
    stbi_write_png_to_func(appendTo, &file, width, height, channels, pixels.data(), width * channels);
    return file;
}

std::string dds(const char* code, uint32_t size, uint32_t mipCount, bool cubeMap = false) {
    test::DdsLayout layout;
    layout.fourCC = code;
    layout.width = layout.height = size;
    layout.mipCount = mipCount;
    layout.cubeMap = cubeMap;
    const size_t blockBytes = std::string(code) == "DXT1" ? 8 : 16;
    size_t bytes = 0;
    for (uint32_t level = 0, s = size; level < std::max(1u, mipCount); ++level, s = std::max(1u, s / 2))
        bytes += size_t((s + 3) / 4) * ((s + 3) / 4) * blockBytes;
    return test::ddsHeader(layout) + test::patternBytes(bytes * (cubeMap ? 6 : 1));
}

class TextureDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        window_ = test::openOffscreenWindow(64, 48);
        device_ = getRenderDevice();
    }
    static void TearDownTestSuite() {
        destroyRenderDevice();
        device_ = nullptr;
        window_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(window_, nullptr) << "no GL window with the offscreen video driver";
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
        resources.registerLoader(std::make_unique<GenericResourceLoader<Texture, RESOURCE_TEXTURE>>());
        baselineMemory = device_->getTextureMemory();
    }
    void TearDown() override {
        for (Resource* resource : held) resources.releaseResource(resource);
        resources.shutdown();
        FileSystem::instance().clear();
        setTextureFilterSettings({});
    }

    Texture* get(const std::string& name) {
        Resource* resource = resources.getResource(name, RESOURCE_TEXTURE, true);
        if (resource) held.push_back(resource);
        return static_cast<Texture*>(resource);
    }
    void release(Texture* texture) {
        held.erase(std::find(held.begin(), held.end(), texture));
        resources.releaseResource(texture);
    }

    static inline IRenderDevice* device_ = nullptr;
    static inline IRenderWindow* window_ = nullptr;
    ResourceManager& resources = ResourceManager::instance();
    std::vector<Resource*> held;
    test::TempDir dir;
    size_t baselineMemory = 0;
};

TEST_F(TextureDeviceTest, FilesBecomeTexturesOfTheirFormat) {
    struct Case {
        const char* name;
        std::string contents;
        int format;
        int size;  // width; height is 256 for the NPOT case, the same otherwise
        uint32_t maxMipLevel;
        bool alpha;
    };
    test::DdsLayout bgra;
    bgra.fourCC = nullptr;
    bgra.pixelFlags = test::DDPF_RGB | test::DDPF_ALPHAPIXELS;
    bgra.bitCount = 32;
    bgra.masks[0] = 0xFF0000;
    bgra.masks[1] = 0xFF00;
    bgra.masks[2] = 0xFF;
    bgra.masks[3] = 0xFF000000;
    const Case cases[] = {
        {"rgb.png", png(8, 8, 3), PF_BYTE_RGB24, 8, 3, false},
        {"rgba.png", png(16, 16, 4), PF_BYTE_RGBA32, 16, 4, true},
        {"bgra.dds", test::ddsHeader(bgra) + test::patternBytes(64), PF_BYTE_BGRA32, 4, 2, true},
        {"dxt1.dds", dds("DXT1", 16, 5), PF_DXT1_A, 16, 4, false},
        {"dxt3.dds", dds("DXT3", 8, 0), PF_DXT3, 8, 0, true},
        {"dxt5.dds", dds("DXT5", 8, 4), PF_DXT5, 8, 3, true},
        {"wide.png", png(300, 256, 3), PF_BYTE_RGB24, 300, 8, false},
    };
    ASSERT_TRUE(device_->supportsNonPowerOfTwo());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir / c.name, c.contents);
        LogCapture log;
        Texture* texture = get(c.name);
        ASSERT_NE(texture, nullptr) << log.text();
        EXPECT_EQ(log.text(), "");
        EXPECT_TRUE(texture->isActive());
        EXPECT_FALSE(texture->isLoaded());
        EXPECT_EQ(texture->image(), nullptr);  // dropped once uploaded
        ITextureObject* object = texture->textureObject();
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->getType(), TEXTURE_2D);
        EXPECT_EQ(object->getFormat(), c.format);
        EXPECT_EQ(object->getWidth(), c.size);
        EXPECT_EQ(object->getHeight(), c.size == 300 ? 256 : c.size);
        EXPECT_EQ(object->getMaxMipLevel(), c.maxMipLevel);
        EXPECT_EQ(hasAlpha(*texture), c.alpha);
    }
}

TEST_F(TextureDeviceTest, ADdsBesideTheFileTakesPrecedence) {
    test::writeFile(dir / "grass.png", png(8, 8, 4));
    test::writeFile(dir / "grass.dds", dds("DXT1", 32, 6));
    test::writeFile(dir / "sub.dir/stone", png(4, 4, 4));  // no extension: no sibling looked for
    test::writeFile(dir / "sub.dds", dds("DXT1", 32, 0));  // what cutting at the first dot would find
    Texture* grass = get("grass.png");
    ASSERT_NE(grass, nullptr);
    EXPECT_EQ(grass->name(), "grass.png");
    EXPECT_EQ(grass->textureObject()->getFormat(), PF_DXT1_A);
    EXPECT_EQ(grass->textureObject()->getWidth(), 32);
    EXPECT_FALSE(hasAlpha(*grass));

    Texture* stone = get("sub.dir/stone");
    ASSERT_NE(stone, nullptr);
    EXPECT_EQ(stone->textureObject()->getFormat(), PF_BYTE_RGBA32);
}

TEST_F(TextureDeviceTest, ACubeMapGivesA2DTextureOfItsFirstFace) {
    test::writeFile(dir / "sky.dds", dds("DXT5", 8, 4, true));
    const Image image = loadImage("sky.dds", true);
    ASSERT_TRUE(image.valid);
    EXPECT_TRUE(image.isCubeMap);
    EXPECT_EQ(image.data.size(), 6u * (4 + 1 + 1 + 1) * 16);

    Texture* sky = get("sky.dds");
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->textureObject()->getType(), TEXTURE_2D);
    EXPECT_EQ(sky->textureObject()->getWidth(), 8);
    EXPECT_EQ(sky->textureObject()->getMaxMipLevel(), 3u);
}

TEST_F(TextureDeviceTest, RefusedImagesAreLoggedAndNotRegistered) {
    struct Case {
        const char* name;
        std::string contents;
        const char* error;  // the texture's or the image reader's message; null: no file at all
    };
    std::string corrupt = dds("DXT1", 8, 0);
    corrupt.pop_back();
    const Case cases[] = {
        {"grey.png", png(4, 4, 1), "Error: Texture, invalid number of channels (grey.png)\n"},
        {"height.png", test::pngFile(1, 1, 16, test::PNG_GREY, {std::string("\x12\x34", 2)}),
         "Error: Texture, invalid component type, only unsigned byte supported (height.png)\n"},
        {"greyalpha.png", png(4, 4, 2), "Error loading 'greyalpha.png': grey with alpha has no texture format\n"},
        {"missing.png", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.contents.empty()) test::writeFile(dir / c.name, c.contents);
        LogCapture log;
        EXPECT_EQ(get(c.name), nullptr);
        EXPECT_EQ(log.text(), std::string(c.error ? c.error : "") + "Error: Can't load resource: " +
                                c.name + "\n");
    }
    test::writeFile(dir / "short.dds", corrupt);
    LogCapture log;
    EXPECT_EQ(get("short.dds"), nullptr);
    EXPECT_EQ(log.text(), "Error loading 'short.dds': Corrupt dds image file.\nError: Can't load resource: short.dds\n");
    EXPECT_TRUE(resources.snapshotResources().empty());
    EXPECT_EQ(device_->getTextureMemory(), baselineMemory);
}

TEST_F(TextureDeviceTest, ReloadReplacesTheTextureInPlaceAndReleaseFreesIt) {
    test::writeFile(dir / "sign.png", png(4, 4, 3));
    Texture* sign = get("sign.png");
    ASSERT_NE(sign, nullptr);
    EXPECT_GT(device_->getTextureMemory(), baselineMemory);

    test::writeFile(dir / "sign.png", png(16, 8, 4));
    EXPECT_TRUE(resources.reloadResource("sign.png"));
    ASSERT_TRUE(sign->isActive());
    EXPECT_EQ(sign->textureObject()->getWidth(), 16);
    EXPECT_EQ(sign->textureObject()->getFormat(), PF_BYTE_RGBA32);
    EXPECT_EQ(get("sign.png"), sign);
    EXPECT_EQ(sign->getRefCount(), 2);

    release(sign);
    EXPECT_TRUE(sign->isActive());
    release(sign);
    EXPECT_TRUE(resources.snapshotResources().empty());
    EXPECT_EQ(device_->getTextureMemory(), baselineMemory);
}

TEST_F(TextureDeviceTest, AGeneratedTextureIsActiveOwnedAndNeverReloaded) {
    TextureDesc desc;
    desc.width = desc.height = 16;
    desc.format = PF_BYTE_RGB24;
    ITextureObject* object = device_->createTexture(desc);
    ASSERT_NE(object, nullptr);
    auto* generated = new Texture("BaseTerrainColorTexture1", object);
    EXPECT_TRUE(generated->isLoaded());
    EXPECT_TRUE(generated->isActive());
    EXPECT_TRUE(generated->ownsTextureObject());
    EXPECT_FALSE(hasAlpha(*generated));

    resources.addResource(generated);
    generated->addRef();
    EXPECT_TRUE(resources.reloadResource("BaseTerrainColorTexture1"));
    EXPECT_EQ(generated->textureObject(), object);
    EXPECT_TRUE(generated->isActive());

    resources.releaseResource(generated);  // the last reference: deactivated, unregistered, deleted
    EXPECT_TRUE(resources.snapshotResources().empty());
    EXPECT_EQ(device_->getTextureMemory(), baselineMemory);
}

TEST_F(TextureDeviceTest, AScreenshotSavesWhatTheWindowShows) {
    // The upper half in one colour, the lower half in another, so that the orientation shows.
    const int width = window_->getWidth(), height = window_->getHeight();
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 1);
    const float lower[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    const float upper[4] = {1.0f, 0.0f, 0.2f, 1.0f};
    device_->clear(CLEAR_COLOR | CLEAR_DEPTH, lower, 1.0f, 0);
    device_->setScissor(0, 0, width, height / 2);  // y from the top
    device_->clear(CLEAR_COLOR, upper, 1.0f, 0);
    device_->disableScissor();
    std::vector<uint8_t> pixels(window_->getReadBufferSize());
    ASSERT_TRUE(window_->readPixels(pixels.data()));

    ASSERT_TRUE(saveScreenshot(*window_, dir / "shot.png"));
    const Image bottomUp = loadImage("shot.png", true);
    ASSERT_TRUE(bottomUp.valid);
    EXPECT_EQ(bottomUp.width, uint32_t(width));
    EXPECT_EQ(bottomUp.height, uint32_t(height));
    EXPECT_EQ(bottomUp.imageFormat, IMAGE_RGB);
    EXPECT_EQ(bottomUp.data, pixels);

    const Image topDown = loadImage("shot.png", false);
    ASSERT_TRUE(topDown.valid);
    const size_t rowBytes = size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        const std::vector<uint8_t> expected = y < height / 2 ? std::vector<uint8_t>{255, 0, 51}
                                                             : std::vector<uint8_t>{51, 102, 153};
        for (int x = 0; x < width; ++x) {
            const uint8_t* pixel = topDown.data.data() + y * rowBytes + x * 3;
            ASSERT_EQ(std::vector<uint8_t>(pixel, pixel + 3), expected) << x << "," << y;
        }
    }

    LogCapture log;
    EXPECT_FALSE(saveScreenshot(*window_, dir / "no-folder/shot.png"));
    EXPECT_EQ(log.text(), "Error: Can't save image file '" + (dir / "no-folder/shot.png") + "'\n");
}

} // namespace
} // namespace talven
