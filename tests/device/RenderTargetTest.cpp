// Render targets on Mesa's software renderer, offscreen: the format probe, render textures of colour,
// cube and depth textures, shared depth renderbuffers, attachment slots and copies of the window.
#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "device/gl/GLRenderDevice.h"
#include "device/gl/GLRenderTarget.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talven {
namespace {

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

struct Rgb {
    int r, g, b;
};

// Pixel (x, y) of a bottom-row-first RGB image of the given width.
Rgb pixelAt(const std::vector<uint8_t>& image, int width, int x, int y) {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return {image[i], image[i + 1], image[i + 2]};
}

::testing::AssertionResult near(Rgb actual, Rgb expected, int tolerance) {
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << actual.r << ", " << actual.g << ", " << actual.b
                                         << "), expected (" << expected.r << ", " << expected.g << ", "
                                         << expected.b << ") within " << tolerance;
}

// --- pure parts ---

TEST(RenderTargetFormats, ChooseTakesTheFirstCandidateInTheSupportedSet) {
    const int shadowCandidates[] = {PF_DEPTH32, PF_DEPTH24, PF_DEPTH16, PF_SHORT_RGBA64, PF_FLOAT_RGBA64};
    const int colour[] = {PF_BYTE_RGBA32, PF_BYTE_RGB24};
    const RenderTargetFormatSet without32 = {{PF_DEPTH24, 0, 0}, {PF_DEPTH16, 0, 0}, {PF_SHORT_RGBA64, 0, 0}};
    const RenderTargetFormatSet all = {{PF_DEPTH32, 0, 0}, {PF_DEPTH24, 0, 0}, {PF_DEPTH16, 0, 0}};
    const RenderTargetFormatSet colourOnly = {{PF_SHORT_RGBA64, 0, 0}, {PF_BYTE_RGB24, 24, 0}};
    const RenderTargetFormatSet floatToo = {{PF_FLOAT_RGBA64, 0, 0}};
    struct Case {
        const char* what;
        const RenderTargetFormatSet* set;
        int depthBits, stencilBits;
        const int* candidates;
        int count;
        int expected;
    };
    const Case cases[] = {
        {"32-bit depth failed, 24 passed", &without32, 0, 0, shadowCandidates, 5, PF_DEPTH24},
        {"every depth texture passed", &all, 0, 0, shadowCandidates, 5, PF_DEPTH32},
        {"no depth texture: cube colour format", &colourOnly, 0, 0, shadowCandidates, 5, PF_SHORT_RGBA64},
        {"candidates past count are not looked at", &colourOnly, 0, 0, shadowCandidates, 3, PF_UNKNOWN},
        {"depth bits must match", &colourOnly, 24, 0, colour, 2, PF_BYTE_RGB24},
        {"stencil bits must match", &colourOnly, 24, 8, colour, 2, PF_UNKNOWN},
        {"empty set", &floatToo, 0, 0, colour, 0, PF_UNKNOWN},
        {"no candidates", &all, 0, 0, nullptr, 5, PF_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chooseRenderTargetFormat(*c.set, c.depthBits, c.stencilBits, c.candidates, c.count), c.expected);
    }
}

TEST(RenderTargetFormats, ProbeLineListsCombinationsOrSaysNotSupported) {
    EXPECT_EQ(renderTargetProbeLine("PF_BYTE_RGB24", {}), "PF_BYTE_RGB24: not supported\n");
    EXPECT_EQ(renderTargetProbeLine("PF_SHORT_RGBA64", {{0, 0}, {24, 8}, {32, 16}}),
              "PF_SHORT_RGBA64: D0S0 D24S8 D32S16\n");
}

TEST(RenderTargetCopy, ScratchIsThePowerOfTwoAboveTheSourceRectangle) {
    struct Case {
        int sw, sh;
        int width, height;
        float u, v;
    };
    const Case cases[] = {
        {1024, 768, 1024, 1024, 1.0f, 0.75f},
        {160, 120, 256, 128, 0.625f, 0.9375f},
        {513, 512, 1024, 512, 513.0f / 1024.0f, 1.0f},
        {1, 1, 1, 1, 1.0f, 1.0f},
        {0, -4, 1, 1, 1.0f, 1.0f},  // degenerate rectangles still give a usable texture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh);
        const ScaledCopyScratch scratch = scaledCopyScratch(c.sw, c.sh);
        EXPECT_EQ(scratch.width, c.width);
        EXPECT_EQ(scratch.height, c.height);
        EXPECT_FLOAT_EQ(scratch.u, c.u);
        EXPECT_FLOAT_EQ(scratch.v, c.v);
    }
}

// --- the probe on a verbose device ---

TEST(RenderTargetProbe, VerboseLogListsEachColourFormatAndDepthTexture) {
    std::string log;
    {
        test::LogCapture sink;
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        destroyRenderDevice();
        IRenderDevice* device = getRenderDevice();
        ASSERT_TRUE(device->init(true));
        DisplaySettings settings;
        settings.width = settings.height = 32;
        settings.fullscreen = false;
        settings.vsync = false;
        ASSERT_NE(device->createWindow(settings), nullptr);
        log = sink.text();
    }
    IRenderDevice* device = getRenderDevice();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));  // failed combinations leave no error behind

    const std::vector<std::string> lines = splitLines(log);
    size_t at = 0;
    while (at < lines.size() && lines[at] != "Supported fbo format depth/stencil combinations:") ++at;
    ASSERT_LT(at, lines.size()) << log;
    const int formats[] = {PF_BYTE_RGB24, PF_BYTE_BGR24, PF_BYTE_RGBA32, PF_BYTE_BGRA32, PF_SHORT_RGBA64};
    const std::regex entry(" D([0-9]+)S([0-9]+)");
    for (const int format : formats) {
        const std::string name = PixelFormatUtil::getDescription(format).name;
        ASSERT_LT(++at, lines.size());
        const std::string& line = lines[at];
        SCOPED_TRACE(line);
        ASSERT_EQ(line.rfind(name + ":", 0), 0u);
        const std::string rest = line.substr(name.size() + 1);
        EXPECT_TRUE(std::regex_match(rest, std::regex("( D[0-9]+S[0-9]+)+| not supported")));
        // Every listed combination is in the set, and nothing else of that format is.
        int listed = 0;
        for (std::sregex_iterator it(rest.begin(), rest.end(), entry), end; it != end; ++it, ++listed) {
            const int depthBits = std::stoi((*it)[1]), stencilBits = std::stoi((*it)[2]);
            EXPECT_EQ(device->chooseTextureFormat(depthBits, stencilBits, &format, 1), format);
        }
        int inSet = 0;
        for (const int depthBits : {0, 16, 24, 32})
            for (const int stencilBits : {0, 1, 4, 8, 16})
                inSet += device->chooseTextureFormat(depthBits, stencilBits, &format, 1) == format;
        EXPECT_EQ(listed, inSet);
    }
    for (const int bits : {16, 24, 32}) {
        ASSERT_LT(++at, lines.size());
        const int format = bits == 16 ? PF_DEPTH16 : bits == 24 ? PF_DEPTH24 : PF_DEPTH32;
        const bool supported = device->chooseTextureFormat(0, 0, &format, 1) == format;
        EXPECT_EQ(lines[at], "Depth-" + std::to_string(bits) + "bits: " + (supported ? "supported" : "not supported"));
    }
    // What the engine's passes need on this renderer.
    const int rgba = PF_BYTE_RGBA32, cube = PF_SHORT_RGBA64;
    EXPECT_EQ(device->chooseTextureFormat(24, 0, &rgba, 1), PF_BYTE_RGBA32);
    EXPECT_EQ(device->chooseTextureFormat(0, 0, &cube, 1), PF_SHORT_RGBA64);
    EXPECT_TRUE(device->supportsDepthTextures());
    const int shadow[] = {PF_DEPTH32, PF_DEPTH24, PF_DEPTH16, PF_SHORT_RGBA64, PF_FLOAT_RGBA64};
    EXPECT_TRUE(PixelFormatUtil::isDepth(device->chooseTextureFormat(0, 0, shadow, 5)));
    EXPECT_EQ(device->chooseTextureFormat(0, 0, &shadow[4], 1), PF_UNKNOWN);  // never probed
    destroyRenderDevice();
}

// --- render textures on a 160x120 window ---

class RenderTargetTest : public ::testing::Test {
protected:
    static constexpr int kWindowWidth = 160;
    static constexpr int kWindowHeight = 120;

    static void SetUpTestSuite() {
        test::LogCapture sink;
        window_ = test::openOffscreenWindow(kWindowWidth, kWindowHeight);
        ASSERT_NE(window_, nullptr);
        device_ = static_cast<GLRenderDevice*>(getRenderDevice());
        openLog_ = new std::string(sink.text());
    }
    static void TearDownTestSuite() {
        destroyRenderDevice();
        delete openLog_;
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        device_->setRenderTarget(nullptr);
    }

    static GLFboRenderTargetManager& manager() {
        return *static_cast<GLFboRenderTargetManager*>(device_->renderTargetManager());
    }

    // A texture to render into: one level unless asked, nearest filtering.
    static std::unique_ptr<ITextureObject> renderTexture(int format, int width, int height, int type = TEXTURE_2D,
                                                          uint32_t highestMipLevel = 0) {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.type = type;
        desc.format = format;
        desc.usage = TEXTURE_USAGE_RENDER_TARGET;
        desc.highestMipLevel = highestMipLevel;
        desc.minFilter = desc.magFilter = FILTER_POINT;
        desc.mipFilter = highestMipLevel ? FILTER_POINT : FILTER_NONE;
        desc.addressS = desc.addressT = ADDRESS_CLAMP;
        return std::unique_ptr<ITextureObject>(device_->createTexture(desc));
    }

    static std::unique_ptr<IRenderTexture> target(ITextureObject* texture, bool depth = true, int depthSelector = 2,
                                                  int cubeFace = 0) {
        RenderTargetDesc desc;
        desc.colorFormat = PF_BYTE_RGB24;
        desc.depthBuffer = depth;
        desc.depthSelector = depthSelector;
        desc.texture = texture;
        desc.cubeFace = cubeFace;
        return std::unique_ptr<IRenderTexture>(device_->createRenderTarget(desc));
    }

    // Makes the target current with a full viewport and clears it.
    static void clearTarget(IRenderTarget* target, float r, float g, float b) {
        device_->setRenderTarget(target);
        device_->setViewport(0, 0, target->getWidth(), target->getHeight());
        const float color[4] = {r, g, b, 1.0f};
        device_->clear(CLEAR_COLOR | CLEAR_DEPTH, color, 1.0f, 0);
    }

    static std::vector<uint8_t> read(IRenderTarget* target) {
        std::vector<uint8_t> pixels(target->getReadBufferSize());
        EXPECT_TRUE(target->readPixels(pixels.data()));
        return pixels;
    }

    static void resetMatrices() {
        device_->setProjectionMatrix(Matrix4x4::identity());
        device_->setViewMatrix(Matrix4x4::identity());
        device_->setWorldMatrix(Matrix4x4::identity());
    }

    static GLint boundFramebuffer() {
        GLint name = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
        return name;
    }

    static GLRenderDevice* device_;
    static IRenderWindow* window_;
    static std::string* openLog_;
};
GLRenderDevice* RenderTargetTest::device_ = nullptr;
IRenderWindow* RenderTargetTest::window_ = nullptr;
std::string* RenderTargetTest::openLog_ = nullptr;

TEST_F(RenderTargetTest, QuietProbeStillFillsTheSet) {
    EXPECT_EQ(openLog_->find("Supported fbo"), std::string::npos);
    EXPECT_EQ(openLog_->find("Depth-"), std::string::npos);
    const int rgb = PF_BYTE_RGB24;
    EXPECT_EQ(device_->chooseTextureFormat(24, 0, &rgb, 1), PF_BYTE_RGB24);
    EXPECT_EQ(device_->getRenderTarget(), window_);  // the window before any render texture
}

TEST_F(RenderTargetTest, ClearColourReachesTheTextureAndNotTheWindow) {
    const int formats[] = {PF_BYTE_RGB24, PF_BYTE_BGR24, PF_BYTE_RGBA32, PF_BYTE_BGRA32, PF_SHORT_RGBA64};
    clearTarget(window_, 0, 0, 0);
    for (const int format : formats) {
        SCOPED_TRACE(PixelFormatUtil::getDescription(format).name);
        auto texture = renderTexture(format, 64, 32);
        ASSERT_NE(texture, nullptr);
        auto rt = target(texture.get());
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->getStatus(), 0);
        EXPECT_EQ(rt->getAttachedTexture(), texture.get());
        EXPECT_EQ(rt->getWidth(), 64);
        EXPECT_EQ(rt->getHeight(), 32);
        EXPECT_EQ(rt->getReadBufferSize(), 64u * 32u * 3u);
        EXPECT_FALSE(rt->isFlipped());

        clearTarget(rt.get(), 0.2f, 0.4f, 0.6f);
        EXPECT_EQ(device_->getRenderTarget(), rt.get());
        const std::vector<uint8_t> pixels = read(rt.get());
        EXPECT_TRUE(near(pixelAt(pixels, 64, 0, 0), {51, 102, 153}, 1));
        EXPECT_TRUE(near(pixelAt(pixels, 64, 63, 31), {51, 102, 153}, 1));
        device_->setRenderTarget(nullptr);
        EXPECT_EQ(device_->getRenderTarget(), window_);
        EXPECT_TRUE(near(pixelAt(read(window_), kWindowWidth, 80, 60), {0, 0, 0}, 0));
    }
}

TEST_F(RenderTargetTest, RectanglesCountRowsFromTheTopOfTheCurrentTarget) {
    // 32 rows against the window's 120: measured from the window's height the band would miss.
    auto texture = renderTexture(PF_BYTE_RGBA32, 64, 32);
    auto rt = target(texture.get());
    ASSERT_NE(rt, nullptr);
    clearTarget(rt.get(), 1, 0, 0);
    device_->setScissor(0, 0, 64, 8);  // the top eight rows
    const float green[4] = {0, 1, 0, 1};
    device_->clear(CLEAR_COLOR, green, 1.0f, 0);
    device_->disableScissor();
    const std::vector<uint8_t> pixels = read(rt.get());
    EXPECT_TRUE(near(pixelAt(pixels, 64, 10, 31), {0, 255, 0}, 0));  // top row (read bottom-first)
    EXPECT_TRUE(near(pixelAt(pixels, 64, 10, 24), {0, 255, 0}, 0));
    EXPECT_TRUE(near(pixelAt(pixels, 64, 10, 23), {255, 0, 0}, 0));
    EXPECT_TRUE(near(pixelAt(pixels, 64, 10, 0), {255, 0, 0}, 0));
}

TEST_F(RenderTargetTest, CubeFacesAreRenderedOneAtATime) {
    auto cube = renderTexture(PF_SHORT_RGBA64, 32, 32, TEXTURE_CUBE);
    ASSERT_NE(cube, nullptr);
    auto rt = target(cube.get(), true, 2, 0);
    ASSERT_NE(rt, nullptr);
    clearTarget(rt.get(), 1, 0, 0);
    ASSERT_TRUE(rt->attachTexture(0, cube.get(), 3, 0));
    clearTarget(rt.get(), 0, 0, 1);
    EXPECT_TRUE(near(pixelAt(read(rt.get()), 32, 5, 5), {0, 0, 255}, 0));  // face 3
    ASSERT_TRUE(rt->attachTexture(0, cube.get(), 0, 0));
    EXPECT_TRUE(near(pixelAt(read(rt.get()), 32, 5, 5), {255, 0, 0}, 0));  // face 0 kept its colour
    // The other faces were never drawn into.
    std::vector<uint16_t> face(32 * 32 * 4, 0xFFFF);
    device_->setTexture(0, cube.get());
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + 1, 0, GL_RGBA, GL_UNSIGNED_SHORT, face.data());
    device_->setTexture(0, nullptr);
    EXPECT_NE(face[0], 0xFFFF);
    EXPECT_EQ(face[2], 0);  // not the blue of face 3
}

TEST_F(RenderTargetTest, DepthTextureTargetIsSampledWithADepthCompare) {
    const int candidates[] = {PF_DEPTH32, PF_DEPTH24, PF_DEPTH16};
    const int format = device_->chooseTextureFormat(0, 0, candidates, 3);
    ASSERT_NE(format, PF_UNKNOWN);
    auto depth = renderTexture(format, 64, 64);
    ASSERT_NE(depth, nullptr);
    const size_t renderbuffers = manager().renderbufferCount();
    auto rt = target(depth.get(), true);  // a depth texture needs no depth renderbuffer
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(manager().renderbufferCount(), renderbuffers);

    // Far plane everywhere, then a quad at depth 0.5 over the left half.
    device_->setRenderTarget(rt.get());
    device_->setViewport(0, 0, 64, 64);
    device_->clear(CLEAR_DEPTH, nullptr, 1.0f, 0);
    resetMatrices();
    device_->enableDepthTest();
    device_->enableDepthWrite();
    device_->setDepthFunc(CMP_LEQUAL);
    device_->setCullMode(CULL_NONE);
    const float quad[] = {-1, -1, 0, 0, -1, 0, -1, 1, 0, 0, 1, 0};
    device_->drawDebugPrimitives(quad, 12, nullptr, 0, DEBUG_TRIANGLE_STRIP, 4);
    device_->setCullMode(CULL_BACK);

    // Read back as grey: near is dark.
    const std::vector<uint8_t> pixels = read(rt.get());
    EXPECT_TRUE(near(pixelAt(pixels, 64, 10, 32), {128, 128, 128}, 2));
    EXPECT_TRUE(near(pixelAt(pixels, 64, 50, 32), {255, 255, 255}, 0));

    // Sampled through a shadow sampler into the window: 0.6 is behind the quad, in front of the far plane.
    const char* vertexSource =
        "#version 120\nvarying vec2 uv;\nvoid main() { uv = gl_MultiTexCoord0.xy; gl_Position = gl_Vertex; }\n";
    const char* fragmentSource = "#version 120\nuniform sampler2DShadow map;\nvarying vec2 uv;\n"
                                 "void main() { gl_FragColor = vec4(shadow2D(map, vec3(uv, 0.6)).rrr, 1.0); }\n";
    const GLuint program = glCreateProgram();
    for (const auto& [kind, source] : {std::pair{GLenum(GL_VERTEX_SHADER), vertexSource},
                                       std::pair{GLenum(GL_FRAGMENT_SHADER), fragmentSource}}) {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);
    device_->setRenderTarget(nullptr);
    device_->setViewport(0, 0, kWindowWidth, kWindowHeight);
    device_->disableDepthTest();
    device_->setTexture(0, depth.get());
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "map"), 0);
    glBegin(GL_QUADS);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& corner : corners) {
        glTexCoord2f(corner[0], corner[1]);
        glVertex2f(corner[0] * 2 - 1, corner[1] * 2 - 1);
    }
    glEnd();
    glUseProgram(0);
    glDeleteProgram(program);
    device_->setTexture(0, nullptr);
    device_->enableDepthTest();
    const std::vector<uint8_t> window = read(window_);
    EXPECT_TRUE(near(pixelAt(window, kWindowWidth, 20, 60), {0, 0, 0}, 0));
    EXPECT_TRUE(near(pixelAt(window, kWindowWidth, 140, 60), {255, 255, 255}, 0));
}

TEST_F(RenderTargetTest, EqualTargetsShareOneDepthRenderbuffer) {
    auto a = renderTexture(PF_BYTE_RGBA32, 64, 64), b = renderTexture(PF_BYTE_RGBA32, 64, 64);
    auto small = renderTexture(PF_BYTE_RGBA32, 32, 32);
    const size_t before = manager().renderbufferCount();
    auto first = target(a.get()), second = target(b.get());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(manager().renderbufferReferences(GL_DEPTH_COMPONENT24, 64, 64), 2);
    EXPECT_EQ(manager().renderbufferCount(), before + 1);
    auto other = target(small.get());                     // another size
    auto shallow = target(b.get(), true, 1);              // another format
    auto none = target(small.get(), false);               // none at all
    EXPECT_EQ(manager().renderbufferReferences(GL_DEPTH_COMPONENT24, 32, 32), 1);
    EXPECT_EQ(manager().renderbufferReferences(GL_DEPTH_COMPONENT16, 64, 64), 1);
    EXPECT_EQ(manager().renderbufferCount(), before + 3);

    first.reset();
    EXPECT_EQ(manager().renderbufferReferences(GL_DEPTH_COMPONENT24, 64, 64), 1);
    // The survivor still has a working depth buffer: a far quad behind a near one stays hidden.
    clearTarget(second.get(), 0, 0, 0);
    resetMatrices();
    device_->enableDepthTest();
    device_->setDepthFunc(CMP_LESS);
    device_->setCullMode(CULL_NONE);
    const float nearQuad[] = {-1, -1, -0.5f, 1, -1, -0.5f, -1, 1, -0.5f, 1, 1, -0.5f};
    const float farQuad[] = {-1, -1, 0.5f, 1, -1, 0.5f, -1, 1, 0.5f, 1, 1, 0.5f};
    device_->setDebugColor(0, 1, 0, 1);
    device_->drawDebugPrimitives(nearQuad, 12, nullptr, 0, DEBUG_TRIANGLE_STRIP, 4);
    device_->setDebugColor(1, 0, 0, 1);
    device_->drawDebugPrimitives(farQuad, 12, nullptr, 0, DEBUG_TRIANGLE_STRIP, 4);
    device_->setDepthFunc(CMP_LEQUAL);
    device_->setCullMode(CULL_BACK);
    EXPECT_TRUE(near(pixelAt(read(second.get()), 64, 32, 32), {0, 255, 0}, 0));

    second.reset();
    EXPECT_EQ(manager().renderbufferReferences(GL_DEPTH_COMPONENT24, 64, 64), 0);
    other.reset();
    shallow.reset();
    none.reset();
    EXPECT_EQ(manager().renderbufferCount(), before);
}

TEST_F(RenderTargetTest, AttachingPastTheLastSlotChangesNothing) {
    auto a = renderTexture(PF_BYTE_RGBA32, 32, 32), b = renderTexture(PF_BYTE_RGBA32, 32, 32);
    auto rt = target(a.get());
    ASSERT_NE(rt, nullptr);
    const int slots = device_->getMaxDrawBuffers();
    ASSERT_GE(slots, 1);
    EXPECT_FALSE(rt->attachTexture(slots, b.get(), 0, 0));
    EXPECT_FALSE(rt->attachTexture(-1, b.get(), 0, 0));
    EXPECT_EQ(rt->getAttachedTexture(), a.get());
    EXPECT_EQ(rt->getStatus(), 0);
    clearTarget(rt.get(), 1, 1, 0);
    EXPECT_TRUE(near(pixelAt(read(rt.get()), 32, 3, 3), {255, 255, 0}, 0));
}

TEST_F(RenderTargetTest, DrawBuffersFollowAttachAndDetach) {
    if (device_->getMaxDrawBuffers() < 2) GTEST_SKIP() << "one draw buffer";
    auto a = renderTexture(PF_BYTE_RGBA32, 32, 32), b = renderTexture(PF_BYTE_RGBA32, 32, 32);
    auto rt = target(a.get());
    ASSERT_NE(rt, nullptr);
    ASSERT_TRUE(rt->attachTexture(1, b.get(), 0, 0));
    clearTarget(rt.get(), 0, 0, 1);  // both draw buffers
    EXPECT_TRUE(near(pixelAt(read(rt.get()), 32, 3, 3), {0, 0, 255}, 0));
    auto bView = target(b.get(), false);
    ASSERT_NE(bView, nullptr);
    EXPECT_TRUE(near(pixelAt(read(bView.get()), 32, 3, 3), {0, 0, 255}, 0));

    rt->detachTexture(1);
    clearTarget(rt.get(), 1, 0, 0);  // slot 0 only now
    EXPECT_TRUE(near(pixelAt(read(rt.get()), 32, 3, 3), {255, 0, 0}, 0));
    EXPECT_TRUE(near(pixelAt(read(bView.get()), 32, 3, 3), {0, 0, 255}, 0));
}

TEST_F(RenderTargetTest, FailedCreationReturnsNullWithTheStatusAsError) {
    RenderTargetDesc desc;
    desc.depthBuffer = true;
    EXPECT_EQ(device_->createRenderTarget(desc), nullptr);  // no texture
    EXPECT_EQ(device_->getLastError(), RD_ERROR_NO_TEXTURE);
    EXPECT_STREQ(renderDeviceErrorName(device_->getLastError()), "ERROR UNKNOWN");

    // A stencil buffer next to the depth buffer: creation agrees with what the probe found.
    auto texture = renderTexture(PF_BYTE_RGBA32, 32, 32);
    desc.texture = texture.get();
    desc.depthSelector = 2;
    desc.stencilBuffer = true;
    desc.stencilSelector = 3;
    const size_t renderbuffers = manager().renderbufferCount();
    std::unique_ptr<IRenderTexture> rt(device_->createRenderTarget(desc));
    const int rgba = PF_BYTE_RGBA32;
    if (device_->chooseTextureFormat(24, 8, &rgba, 1) == PF_BYTE_RGBA32) {
        EXPECT_NE(rt, nullptr);
    } else {
        EXPECT_EQ(rt, nullptr);
        EXPECT_EQ(device_->getLastError(), RD_ERROR_DEPTH_BUFFER_FORMAT);
        EXPECT_EQ(manager().renderbufferCount(), renderbuffers);  // released with the failed target
    }
    rt.reset();

    std::unique_ptr<IRenderTexture> good(target(texture.get()));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(device_->getLastError(), RD_NO_ERROR);
    if (device_->supportsS3TC()) {
        // A compressed texture cannot be drawn into: false, status 2, the target stays alive.
        std::vector<uint8_t> blocks(32 * 32, 0);
        TextureDesc compressed;
        compressed.data = blocks.data();
        compressed.dataSize = blocks.size();
        compressed.width = compressed.height = 32;
        compressed.format = PF_DXT5;
        std::unique_ptr<ITextureObject> dxt(device_->createTexture(compressed));
        ASSERT_NE(dxt, nullptr);
        device_->setRenderTarget(nullptr);
        EXPECT_FALSE(good->attachTexture(0, dxt.get(), 0, 0));
        EXPECT_EQ(good->getStatus(), RD_ERROR_COLOR_BUFFER_FORMAT);
        EXPECT_EQ(boundFramebuffer(), 0);  // the window stays current
        EXPECT_EQ(target(dxt.get()), nullptr);
        EXPECT_EQ(device_->getLastError(), RD_ERROR_COLOR_BUFFER_FORMAT);
        good.reset();
    }
}

TEST_F(RenderTargetTest, MipmapsAreMadeAgainEachTimeTheTextureIsBound) {
    auto texture = renderTexture(PF_BYTE_RGBA32, 32, 32, TEXTURE_2D, ~0u);
    ASSERT_NE(texture, nullptr);
    ASSERT_GT(texture->getMaxMipLevel(), 0u);
    auto rt = target(texture.get(), false);
    ASSERT_NE(rt, nullptr);
    auto level1 = [&] {
        uint8_t pixels[16 * 16 * 4];
        device_->setTexture(0, texture.get());
        glGetTexImage(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        return Rgb{pixels[0], pixels[1], pixels[2]};
    };
    clearTarget(rt.get(), 1, 0, 0);
    EXPECT_TRUE(near(level1(), {255, 0, 0}, 0));
    clearTarget(rt.get(), 0, 1, 0);
    EXPECT_TRUE(near(level1(), {0, 255, 0}, 0));  // bound already, still made again
    device_->setTexture(0, nullptr);
}

TEST_F(RenderTargetTest, DestroyingTheCurrentTargetMakesTheWindowCurrent) {
    auto texture = renderTexture(PF_BYTE_RGBA32, 32, 32);
    auto rt = target(texture.get());
    ASSERT_NE(rt, nullptr);
    clearTarget(rt.get(), 1, 0, 0);
    rt.reset();
    EXPECT_EQ(device_->getRenderTarget(), window_);
    EXPECT_EQ(boundFramebuffer(), 0);
    clearTarget(window_, 0, 0, 1);
    EXPECT_TRUE(near(pixelAt(read(window_), kWindowWidth, 3, 3), {0, 0, 255}, 0));
}

TEST_F(RenderTargetTest, DestroyedTextureLeavesNoDanglingAttachment) {
    auto texture = renderTexture(PF_BYTE_RGBA32, 32, 32);
    auto rt = target(texture.get());
    ASSERT_NE(rt, nullptr);
    texture.reset();
    EXPECT_EQ(rt->getAttachedTexture(), nullptr);
    EXPECT_EQ(rt->getReadBufferSize(), 0u);
    uint8_t pixel[3];
    EXPECT_FALSE(rt->readPixels(pixel));
    // The target takes a new texture of its size.
    auto replacement = renderTexture(PF_BYTE_RGBA32, 32, 32);
    ASSERT_TRUE(rt->attachTexture(0, replacement.get(), 0, 0));
    clearTarget(rt.get(), 0, 1, 0);
    EXPECT_TRUE(near(pixelAt(read(rt.get()), 32, 3, 3), {0, 255, 0}, 0));
}

// The window in four quadrants: bottom-left red, bottom-right green, top-left blue, top-right white.
void paintQuadrants(IRenderDevice* device, IRenderWindow* window) {
    const int w = window->getWidth(), h = window->getHeight();
    device->setRenderTarget(nullptr);
    device->setViewport(0, 0, w, h);
    const float colours[4][4] = {{0, 0, 1, 1}, {1, 1, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        device->setScissor((i % 2) * w / 2, (i / 2) * h / 2, w / 2, h / 2);  // from the top
        device->clear(CLEAR_COLOR, colours[i], 1.0f, 0);
    }
    device->disableScissor();
}

TEST_F(RenderTargetTest, CopyOfTheWindowAtTheSameSizeIsExact) {
    paintQuadrants(device_, window_);
    auto texture = renderTexture(PF_BYTE_RGB24, kWindowWidth, kWindowHeight);
    auto rt = target(texture.get());
    ASSERT_NE(rt, nullptr);
    const ITextureObject* scratch = manager().scratchTexture();
    device_->copyRenderTarget(window_, 0, 0, kWindowWidth, kWindowHeight, rt.get(), 0, 0, kWindowWidth,
                              kWindowHeight);
    EXPECT_EQ(read(rt.get()), read(window_));
    EXPECT_EQ(manager().scratchTexture(), scratch);  // no scratch texture for a direct copy
    EXPECT_EQ(device_->getRenderTarget(), window_);
    EXPECT_EQ(device_->getTexture(0), nullptr);
}

TEST_F(RenderTargetTest, ScaledCopyOfTheWindowKeepsItsScratchTextureAndTheDeviceState) {
    paintQuadrants(device_, window_);
    auto texture = renderTexture(PF_BYTE_RGBA32, 64, 64);
    auto rt = target(texture.get());
    auto otherTexture = renderTexture(PF_BYTE_RGBA32, 32, 32);
    auto current = target(otherTexture.get());
    ASSERT_NE(rt, nullptr);
    ASSERT_NE(current, nullptr);
    clearTarget(current.get(), 0, 0, 0);
    device_->enableDepthTest();
    device_->setBlendFunc(BLEND_SRC_ALPHA, BLEND_INV_SRC_ALPHA);

    device_->copyRenderTarget(window_, 0, 0, kWindowWidth, kWindowHeight, rt.get(), 0, 0, 64, 64);
    const std::vector<uint8_t> pixels = read(rt.get());
    EXPECT_TRUE(near(pixelAt(pixels, 64, 10, 10), {255, 0, 0}, 8));
    EXPECT_TRUE(near(pixelAt(pixels, 64, 54, 10), {0, 255, 0}, 8));
    EXPECT_TRUE(near(pixelAt(pixels, 64, 10, 54), {0, 0, 255}, 8));
    EXPECT_TRUE(near(pixelAt(pixels, 64, 54, 54), {255, 255, 255}, 8));

    const ITextureObject* scratch = manager().scratchTexture();
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(scratch->getWidth(), 256);
    EXPECT_EQ(scratch->getHeight(), 128);
    EXPECT_EQ(scratch->getFormat(), PF_BYTE_RGB24);
    device_->copyRenderTarget(window_, 0, 0, kWindowWidth, kWindowHeight, rt.get(), 0, 0, 64, 64);
    EXPECT_EQ(manager().scratchTexture(), scratch);  // kept between calls
    device_->copyRenderTarget(window_, 0, 0, 40, 40, rt.get(), 0, 0, 64, 64);
    ASSERT_NE(manager().scratchTexture(), nullptr);
    EXPECT_EQ(manager().scratchTexture()->getWidth(), 64);
    EXPECT_TRUE(near(pixelAt(read(rt.get()), 64, 32, 32), {255, 0, 0}, 0));  // only the red corner

    // Drawing goes on where it was, with the state the device believes in.
    EXPECT_EQ(device_->getRenderTarget(), current.get());
    EXPECT_EQ(boundFramebuffer(), GLint(static_cast<GLFboRenderTexture*>(current.get())->framebuffer()));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(device_->getTexture(0), nullptr);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    device_->setBlendFunc(BLEND_ONE, BLEND_ZERO);
    EXPECT_TRUE(near(pixelAt(read(current.get()), 32, 3, 3), {0, 0, 0}, 0));  // not drawn into
}

TEST_F(RenderTargetTest, CopyFromARenderTextureDoesNothing) {
    auto a = renderTexture(PF_BYTE_RGBA32, 32, 32), b = renderTexture(PF_BYTE_RGBA32, 32, 32);
    auto from = target(a.get()), into = target(b.get());
    ASSERT_NE(from, nullptr);
    ASSERT_NE(into, nullptr);
    clearTarget(from.get(), 1, 0, 0);
    clearTarget(into.get(), 0, 1, 0);
    device_->copyRenderTarget(from.get(), 0, 0, 32, 32, into.get(), 0, 0, 32, 32);
    device_->copyRenderTarget(from.get(), 0, 0, 32, 32, into.get(), 0, 0, 16, 16);
    device_->copyRenderTarget(window_, 0, 0, 32, 32, window_, 0, 0, 16, 16);  // nor into the window
    EXPECT_TRUE(near(pixelAt(read(into.get()), 32, 3, 3), {0, 255, 0}, 0));
}

} // namespace
} // namespace talven
