// The OpenGL device on Mesa's software renderer, offscreen.
#include "base/3d/PixelFormat.h"
#include "device/IRenderDevice.h"

#include <epoxy/gl.h>
#include "support/OffscreenDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace talven {
namespace {

// Fixture that opens one 32x32 offscreen window and takes the device once for the whole suite.
// Every test shares that GL context, so each test puts back the state it changes (blend, depth
// write, colour mask, cull mode) before it returns.
class GLRenderDeviceTest : public ::testing::Test {
protected:
    // Runs once before the first test. The window is opened before getRenderDevice is called, and
    // a failed open stops set-up at the assertion, leaving device_ null.
    static void SetUpTestSuite() {
        window_ = test::openOffscreenWindow(32, 32, true);
        ASSERT_NE(window_, nullptr);
        device_ = getRenderDevice();
    }
    // Runs after the last test. Only the device is destroyed here.
    static void TearDownTestSuite() { destroyRenderDevice(); }

    // Reads the whole window into a buffer sized by getReadBufferSize. The tests treat byte 0 as
    // the red of the first pixel read back.
    static std::vector<uint8_t> readWindow() {
        std::vector<uint8_t> pixels(window_->getReadBufferSize());
        window_->readPixels(pixels.data());
        return pixels;
    }

    // Static so that the suite-level set-up can fill them. They stay null until SetUpTestSuite
    // runs.
    static IRenderDevice* device_;
    static IRenderWindow* window_;
};
IRenderDevice* GLRenderDeviceTest::device_ = nullptr;
IRenderWindow* GLRenderDeviceTest::window_ = nullptr;

TEST_F(GLRenderDeviceTest, WindowAndCapabilities) {
    EXPECT_EQ(window_->getWidth(), 32);
    EXPECT_EQ(window_->getHeight(), 32);
    // The renderer string must name llvmpipe, so the suite expects the software renderer and fails
    // on any other driver.
    EXPECT_NE(device_->getRendererName().find("llvmpipe"), std::string::npos);
    EXPECT_GE(device_->getTextureUnitCount(), 4);
    // The unit count never exceeds kMaxTextureUnits. TextureUnitsBeyondTheCountAreIgnored relies
    // on this when it uses the count itself as the first invalid unit.
    EXPECT_LE(device_->getTextureUnitCount(), IRenderDevice::kMaxTextureUnits);
    EXPECT_GE(device_->getMaxTextureSize(), 2048);
    EXPECT_TRUE(device_->hasStencil());
    EXPECT_EQ(device_->createWindow(DisplaySettings{}), window_);  // one window per device
}

TEST_F(GLRenderDeviceTest, StateChangesFollowTheirRules) {
    // ONE/ZERO writes the source unchanged, which is the same as no blending, so the device turns
    // GL_BLEND off instead of setting that function.
    device_->setBlendFunc(BLEND_ONE, BLEND_ZERO);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    device_->setBlendFunc(BLEND_ONE, BLEND_ONE);  // additive
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint source = 0, destination = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    glGetIntegerv(GL_BLEND_DST_RGB, &destination);
    EXPECT_EQ(source, GL_ONE);
    EXPECT_EQ(destination, GL_ONE);
    // Back to the non-blending pair so that later draws are not additive.
    device_->setBlendFunc(BLEND_ONE, BLEND_ZERO);

    device_->setAlphaTest(CMP_GREATER, 0.5f);
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    // CMP_ALWAYS lets every fragment through, so the device disables the alpha test rather than
    // keeping it enabled with that comparison.
    device_->setAlphaTest(CMP_ALWAYS, 0.5f);
    EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));

    GLint face = 0;
    // A mirrored transform flips triangle winding, so with mirroring on, CULL_BACK reaches GL as
    // GL_FRONT. Turning mirroring off restores GL_BACK.
    device_->setCullMode(CULL_BACK);
    device_->setMirrored(true);
    glGetIntegerv(GL_CULL_FACE_MODE, &face);
    EXPECT_EQ(face, GL_FRONT);
    device_->setMirrored(false);
    glGetIntegerv(GL_CULL_FACE_MODE, &face);
    EXPECT_EQ(face, GL_BACK);

    // The getters return the last value set. Each state is then put back to CMP_LEQUAL and
    // FILL_SOLID for the tests that follow.
    device_->setDepthFunc(CMP_GREATER);
    EXPECT_EQ(device_->getDepthFunc(), CMP_GREATER);
    device_->setDepthFunc(CMP_LEQUAL);
    device_->setFillMode(FILL_LINES);
    EXPECT_EQ(device_->getFillMode(), FILL_LINES);
    device_->setFillMode(FILL_SOLID);
}

TEST_F(GLRenderDeviceTest, ClearReachesDepthAndColourEvenWhenMasked) {
    // Depth writes and all four colour channels are masked off first. The clear must still reach
    // both buffers, and the masks must read back unchanged afterwards.
    device_->disableDepthWrite();
    device_->setColorMask(false, false, false, false);
    const float red[4] = {1, 0, 0, 1};
    device_->clear(CLEAR_COLOR | CLEAR_DEPTH, red, 0.25f, 0);
    float depth = 0.0f;
    // Depth is read straight from GL at pixel (4, 4). The 1e-3 tolerance allows for the limited
    // precision of the stored depth.
    glReadPixels(4, 4, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_NEAR(depth, 0.25f, 1e-3f);
    EXPECT_EQ(readWindow()[0], 255);
    GLboolean writes = GL_TRUE, colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    EXPECT_FALSE(writes);  // restored
    EXPECT_FALSE(colorMask[0]);
    // Unmask both again so that later clears and draws reach the buffers.
    device_->enableDepthWrite();
    device_->setColorMask(true, true, true, true);
}

TEST_F(GLRenderDeviceTest, TextureUnitsBeyondTheCountAreIgnored) {
    const uint8_t pixel[4] = {1, 2, 3, 4};
    TextureDesc desc;
    desc.data = pixel;
    desc.dataSize = 4;
    desc.width = desc.height = 1;
    desc.format = PF_BYTE_RGBA32;
    // The test owns the texture through unique_ptr. Destroying it is what must release it from the
    // device.
    std::unique_ptr<ITextureObject> texture(device_->createTexture(desc));
    ASSERT_NE(texture, nullptr);
    // Units are numbered from 0, so the count is the first unit out of range. Setting a texture
    // there is dropped, and getTexture reports null for it.
    const int beyond = device_->getTextureUnitCount();
    device_->setTexture(beyond, texture.get());
    EXPECT_EQ(device_->getTexture(beyond), nullptr);
    device_->setTexture(0, texture.get());
    EXPECT_EQ(device_->getTexture(0), texture.get());
    texture.reset();  // destroying a bound texture unbinds it
    EXPECT_EQ(device_->getTexture(0), nullptr);
}

// Each case gives a format, a size, the requested highest mip level, the level the device settles
// on, and the bytes added to the device's texture-memory total.
TEST_F(GLRenderDeviceTest, TextureMipLevelsAndMemory) {
    struct Case {
        int format;
        int width, height;
        uint32_t requested;
        uint32_t maxLevel;
        size_t memory;
    };
    // ~0u asks for as many levels as the size allows. 64x16 halves to 32x8, 16x4, 8x2, 4x1, 2x1
    // and 1x1, which is six steps and so level 6. 4x4 goes to 2x2 and 1x1, giving level 2. A
    // request of 0 keeps only the base level, and 2 is honoured on 8x8 even though 3 would fit.
    const Case cases[] = {
        {PF_BYTE_RGBA32, 64, 16, ~0u, 6, 64 * 16 * 3},  // halvings until every side is 1
        {PF_BYTE_RGB24, 64, 16, 0, 0, 64 * 16 * 3},
        {PF_BYTE_RGB24, 8, 8, 2, 2, 8 * 8 * 3},
        {PF_DXT5, 16, 16, ~0u, 0, 16 * 16},             // compressed without levels: single level
        {PF_A8, 4, 4, ~0u, 2, 4 * 4 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PixelFormatUtil::getDescription(c.format).name);
        // The data is sized by the format's own size for one level and filled with 0x40. Only its
        // size matters here.
        std::vector<uint8_t> data(PixelFormatUtil::getMemorySize(c.format, c.width, c.height, 1), 0x40);
        TextureDesc desc;
        desc.data = data.data();
        desc.dataSize = data.size();
        desc.width = c.width;
        desc.height = c.height;
        desc.format = c.format;
        desc.highestMipLevel = c.requested;
        // Memory is checked as a change from the total before, so textures other tests left alive
        // do not disturb it. After reset, the total must return exactly to the earlier value.
        const size_t before = device_->getTextureMemory();
        std::unique_ptr<ITextureObject> texture(device_->createTexture(desc));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->getMaxMipLevel(), c.maxLevel);
        EXPECT_EQ(device_->getTextureMemory(), before + c.memory);
        texture.reset();
        EXPECT_EQ(device_->getTextureMemory(), before);
    }
}

TEST_F(GLRenderDeviceTest, FailedFactoryCallSetsTheErrorCodeUntilTheNextOne) {
    TextureDesc bad;
    bad.width = 4;
    bad.height = 4;
    // With an unknown format and no data, createTexture fails and returns null.
    bad.format = PF_UNKNOWN;
    EXPECT_EQ(device_->createTexture(bad), nullptr);
    EXPECT_EQ(device_->getLastError(), RD_ERROR_UNKNOWN);
    EXPECT_EQ(device_->getLastError(), RD_ERROR_UNKNOWN);  // reading does not clear it
    EXPECT_STREQ(renderDeviceErrorName(device_->getLastError()), "Error: UNKNOWN");
    // A successful factory call, here a 16-byte buffer with no initial data, resets the stored
    // error to RD_NO_ERROR.
    std::unique_ptr<IVertexBuffer> buffer(device_->createVertexBuffer(16, BUFFER_STATIC, nullptr));
    EXPECT_EQ(device_->getLastError(), RD_NO_ERROR);
    EXPECT_STREQ(renderDeviceErrorName(RD_ERROR_SHADER_CODE), "Error: INVALID SHADER CODE");
    // A code with no name of its own gets the generic string.
    EXPECT_STREQ(renderDeviceErrorName(42), "ERROR UNKNOWN");
}

TEST_F(GLRenderDeviceTest, BuffersWriteReadAndLock) {
    const size_t before = device_->getVertexBufferMemory();
    // The byte size passed in, 16, is added to the vertex-buffer total.
    std::unique_ptr<IVertexBuffer> buffer(device_->createVertexBuffer(16, BUFFER_DYNAMIC, nullptr));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(device_->getVertexBufferMemory(), before + 16);
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(buffer->write(0, 16, bytes, false));
    // This writes bytes[0..3] (values 1 to 4) at offset 4, which is why back[4] reads 1.
    EXPECT_TRUE(buffer->write(4, 4, bytes, false));
    // Offset 12 plus size 8 is 20, which is past the 16 bytes. The write is refused, and back[15]
    // still holds 16 from the first write.
    EXPECT_FALSE(buffer->write(12, 8, bytes, false));  // past the end
    uint8_t back[16] = {};
    ASSERT_TRUE(buffer->read(0, 16, back));
    EXPECT_EQ(back[4], 1);
    EXPECT_EQ(back[15], 16);
    // The pointer returned by lock starts at offset 8, which holds 9. A byte written through it
    // must be in the buffer once unlock returns.
    auto* mapped = static_cast<uint8_t*>(buffer->lock(8, 4, LOCK_READ_WRITE));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped[0], 9);
    mapped[0] = 99;
    buffer->unlock();
    ASSERT_TRUE(buffer->read(8, 1, back));
    EXPECT_EQ(back[0], 99);
    buffer.reset();
    EXPECT_EQ(device_->getVertexBufferMemory(), before);
}

TEST_F(GLRenderDeviceTest, DrawsThroughDeclarationAndIndexBuffer) {
    // A red quad over the whole window, drawn from indices.
    struct Vertex {
        float x, y, z;
        uint32_t color;
    };
    // packColor gives the 32-bit value that the declaration reads as VET_COLOR_UBYTE4.
    const uint32_t red = IRenderDevice::packColor(255, 0, 0, 255);
    const Vertex vertices[4] = {{-1, -1, 0, red}, {1, -1, 0, red}, {1, 1, 0, red}, {-1, 1, 0, red}};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    std::unique_ptr<IVertexBuffer> vb(device_->createVertexBuffer(sizeof vertices, BUFFER_STATIC, vertices));
    std::unique_ptr<IIndexBuffer> ib(device_->createIndexBuffer(sizeof indices, BUFFER_STATIC, indices, false));
    // Both elements come from stream 0: three floats of position at offset 0 (12 bytes) and the
    // packed colour at offset 12. That gives a stride of 16, matching sizeof(Vertex).
    const VertexElement elements[] = {{0, 0, VET_FLOAT3, VEU_POSITION, 0}, {0, 12, VET_COLOR_UBYTE4, VEU_COLOR, 0}};
    std::unique_ptr<IVertexDeclaration> declaration(device_->createVertexDeclaration(elements, 2));
    EXPECT_EQ(declaration->getStride(0), 16);

    // Identity matrices pass the positions through as clip coordinates, so the quad from -1 to 1
    // covers every pixel.
    device_->setProjectionMatrix(Matrix4x4::identity());
    device_->setWorldMatrix(Matrix4x4::identity());
    device_->setViewMatrix(Matrix4x4::identity());
    // Culling is off so that winding does not matter for these indices. It is set back to
    // CULL_BACK at the end.
    device_->setCullMode(CULL_NONE);
    const float black[4] = {0, 0, 0, 1};
    device_->clear(CLEAR_COLOR | CLEAR_DEPTH, black, 1.0f, 0);

    // The draw count is compared as a change, since earlier tests may have drawn already.
    const uint32_t draws = device_->statistics().drawCalls;
    device_->setVertexBuffer(0, vb.get());
    device_->setIndexBuffer(ib.get());
    device_->draw(6, 0, PRIM_TRIANGLES);  // no declaration yet: nothing happens
    EXPECT_EQ(device_->statistics().drawCalls, draws);
    // Nothing was drawn, so the black clear still shows.
    EXPECT_EQ(readWindow()[0], 0);

    device_->setVertexDeclaration(declaration.get());
    device_->draw(6, 0, PRIM_TRIANGLES);
    // Unbind the declaration and the index buffer before these objects are destroyed at the end of
    // the test, so that later draws do not pick them up.
    device_->clearVertexDeclaration();
    device_->setIndexBuffer(nullptr);
    EXPECT_EQ(device_->statistics().drawCalls, draws + 1);
    const std::vector<uint8_t> pixels = readWindow();
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    // pixels.size() - 3 is the red byte of the last pixel read, at the corner opposite the first.
    EXPECT_EQ(pixels[pixels.size() - 3], 255);
    device_->setCullMode(CULL_BACK);
}

} // namespace
} // namespace talven
