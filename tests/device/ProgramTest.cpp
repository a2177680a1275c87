// The program compile layer, proven by drawing: each case compiles a small Cg program pair, draws
// a quad with it and reads the pixels back.
#include "base/3d/PixelFormat.h"
#include "base/Math.h"
#include "device/IRenderDevice.h"
#include "device/gl/CgCompiler.h"
#include "support/OffscreenDevice.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace talven {
namespace {

// Fixture sharing one 16x16 offscreen window and one device across the suite. Its helpers compile
// a program pair, draw a quad and read pixels back. Every test unbinds its programs, so the next
// one starts from fixed-function state.
class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        window_ = test::openOffscreenWindow(16, 16);
        ASSERT_NE(window_, nullptr);
        device_ = getRenderDevice();
    }
    static void TearDownTestSuite() { destroyRenderDevice(); }

    // The entry point is fixed by stage (main_vp or main_fp), and the level is the one the device
    // reports for that stage. On failure the result is null, and the reason can be read from
    // getLastCompilerListing.
    std::unique_ptr<IShaderObject> compile(const std::string& source, int stage) {
        ProgramDesc desc;
        desc.stage = stage;
        desc.source = source;
        desc.entryPoint = stage == PROGRAM_VERTEX ? "main_vp" : "main_fp";
        desc.level = stage == PROGRAM_VERTEX ? device_->getVertexProgramLevel() : device_->getFragmentProgramLevel();
        return std::unique_ptr<IShaderObject>(device_->createProgram(desc));
    }

    // A quad from (-s, -s) to (s, s) at z 0 with texture coordinates 0..1, colour white.
    void drawQuad(float s = 1.0f) {
        struct Vertex {
            float x, y, z, u, v;
            uint32_t color;
        };
        const uint32_t white = IRenderDevice::packColor(255, 255, 255, 255);
        const Vertex vertices[6] = {{-s, -s, 0, 0, 0, white}, {s, -s, 0, 1, 0, white}, {s, s, 0, 1, 1, white},
                                    {-s, -s, 0, 0, 0, white}, {s, s, 0, 1, 1, white},  {-s, s, 0, 0, 1, white}};
        // The buffer and the declaration are local and destroyed on return. For that reason both
        // are unbound after the draw, so the device keeps no pointer to them.
        std::unique_ptr<IVertexBuffer> buffer(device_->createVertexBuffer(sizeof vertices, BUFFER_STATIC, vertices));
        // Position takes 12 bytes at offset 0, uv takes 8 at offset 12, and the colour sits at 20,
        // for a stride of 24 bytes.
        const VertexElement elements[] = {{0, 0, VET_FLOAT3, VEU_POSITION, 0},
                                          {0, 12, VET_FLOAT2, VEU_TEXCOORD, 0},
                                          {0, 20, VET_COLOR_UBYTE4, VEU_COLOR, 0}};
        std::unique_ptr<IVertexDeclaration> declaration(device_->createVertexDeclaration(elements, 3));
        device_->setCullMode(CULL_NONE);
        // Depth testing is off so that the quad lands whatever depth earlier draws or clears left
        // behind.
        device_->disableDepthTest();
        device_->setVertexBuffer(0, buffer.get());
        device_->setVertexDeclaration(declaration.get());
        device_->draw(6, 0, PRIM_TRIANGLES);
        device_->clearVertexDeclaration();
        device_->setVertexBuffer(0, nullptr);
    }

    void clear() {
        const float black[4] = {0, 0, 0, 1};
        device_->clear(CLEAR_COLOR | CLEAR_DEPTH, black, 1.0f, 0);
    }

    // RGB of a pixel, x and y from the bottom left.
    std::vector<int> pixel(int x, int y) {
        std::vector<uint8_t> pixels(window_->getReadBufferSize());
        window_->readPixels(pixels.data());
        // Rows count up from the bottom, with 3 bytes per pixel. On the 16-wide window, pixel (8,
        // 8) starts at byte (8 * 16 + 8) * 3 = 408.
        const size_t i = (size_t(y) * window_->getWidth() + x) * 3;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }

    void unbind() {
        device_->unbindVertexProgram();
        device_->unbindFragmentProgram();
    }

    // Clears, then draws the full quad with the two programs.
    void drawQuadWith(IShaderObject* vertex, IShaderObject* fragment) {
        device_->bindVertexProgram(vertex);
        device_->bindFragmentProgram(fragment);
        clear();
        drawQuad();
        unbind();
    }

    static IRenderDevice* device_;
    static IRenderWindow* window_;
};
IRenderDevice* ProgramTest::device_ = nullptr;
IRenderWindow* ProgramTest::window_ = nullptr;

// Vertex program that copies position, uv and colour through unchanged. Tests pair it with the
// fragment program they are checking.
constexpr const char* kPassVertex = R"(
struct VsIn { float4 position : POSITION; float2 uv : TEXCOORD0; float4 color : COLOR0; };
struct VsOut { float4 position : POSITION; float2 uv : TEXCOORD0; float4 color : COLOR0; };
VsOut main_vp(VsIn i) { VsOut o; o.position = i.position; o.uv = i.uv; o.color = i.color; return o; }
)";

TEST_F(ProgramTest, MatrixParametersFollowTheEngineConvention) {
    // The engine's matrices are used with row vectors (p * M); setMatrix stores them transposed, so
    // mul(M, p) in the program gives the engine's p * M.
    auto vertex = compile(R"(
struct Params { float4x4 transform; };
float4 main_vp(float4 position : POSITION, uniform Params In) : POSITION { return mul(In.transform, position); }
)",
                          PROGRAM_VERTEX);
    auto fragment = compile("float4 main_fp() : COLOR { return float4(1, 1, 1, 1); }", PROGRAM_FRAGMENT);
    ASSERT_NE(vertex, nullptr) << device_->getLastCompilerListing();
    ASSERT_NE(fragment, nullptr) << device_->getLastCompilerListing();
    device_->bindVertexProgram(vertex.get());
    device_->bindFragmentProgram(fragment.get());
    // A small quad moved to the right half: translation lives in row 3.
    const Matrix4x4 moveRight = composeTransform({0.5f, 0.0f, 0.0f}, {}, {1, 1, 1});
    // The name reaches the matrix member through the struct parameter In.
    device_->setMatrixByName(PROGRAM_VERTEX, "In.transform", moveRight);
    clear();
    drawQuad(0.25f);
    unbind();
    // A quad of half-size 0.25 moved by 0.5 covers clip x from 0.25 to 0.75. That is the centres
    // of columns 10 to 13, so column 12 is lit and column 8, at clip x near 0, is not.
    EXPECT_EQ(pixel(12, 8)[0], 255);  // x = 0.5 in clip space
    EXPECT_EQ(pixel(8, 8)[0], 0);     // the centre stays empty
}

TEST_F(ProgramTest, RowVectorProductAndParameterRows) {
    // mul(p, M) uses M's rows directly: rows written with setParameterRows.
    auto vertex = compile(R"(
struct Params { float4x4 rowsMatrix; };
float4 main_vp(float4 position : POSITION, uniform Params In) : POSITION { return mul(position, In.rowsMatrix); }
)",
                          PROGRAM_VERTEX);
    auto fragment = compile("float4 main_fp() : COLOR { return float4(0, 1, 0, 1); }", PROGRAM_FRAGMENT);
    ASSERT_NE(vertex, nullptr) << device_->getLastCompilerListing();
    device_->bindVertexProgram(vertex.get());
    device_->bindFragmentProgram(fragment.get());
    const Matrix4x4 moveUp = composeTransform({0.0f, 0.5f, 0.0f}, {}, {1, 1, 1});
    // The last argument writes all four rows. The rows go in as given, so mul(position, M) picks
    // up the translation stored in row 3.
    device_->setParameterRowsByName(PROGRAM_VERTEX, "In.rowsMatrix", moveUp, 4);
    clear();
    drawQuad(0.25f);
    unbind();
    // Moved up by 0.5 in clip space, so row 12 is green and the centre row 8 stays black.
    EXPECT_EQ(pixel(8, 12)[1], 255);
    EXPECT_EQ(pixel(8, 8)[1], 0);
}

TEST_F(ProgramTest, ParametersByRegisterIndexAndArrayElements) {
    auto vertex = compile(kPassVertex, PROGRAM_VERTEX);
    auto fragment = compile(R"(
struct Params { float4 tint; float4 colors[3]; float scale; };
float4 main_fp(float4 color : COLOR0, uniform Params In) : COLOR { return color * In.tint * In.colors[2] * In.scale; }
)",
                            PROGRAM_FRAGMENT);
    ASSERT_NE(vertex, nullptr) << device_->getLastCompilerListing();
    ASSERT_NE(fragment, nullptr) << device_->getLastCompilerListing();
    device_->bindVertexProgram(vertex.get());
    device_->bindFragmentProgram(fragment.get());
    // getParameterIndex returns a register index, or -1 for a name the program does not have.
    const int tint = device_->getParameterIndex(PROGRAM_FRAGMENT, "In.tint");
    const int third = device_->getParameterIndex(PROGRAM_FRAGMENT, "In.colors[2]");
    const int first = device_->getParameterIndex(PROGRAM_FRAGMENT, "In.colors[0]");
    ASSERT_GE(tint, 0);
    ASSERT_GE(first, 0);
    EXPECT_EQ(third, first + 2);  // an array owns consecutive registers
    EXPECT_EQ(device_->getParameterIndex(PROGRAM_FRAGMENT, "In.missing"), -1);
    // White vertex colour times tint (1, 0.5, 1, 1), times colors[2] (1, 1, 0, 1), times scale 1,
    // gives (1, 0.5, 0, 1). That reads back as 255, about 128, and 0.
    device_->setParameter(PROGRAM_FRAGMENT, tint, 1.0f, 0.5f, 1.0f, 1.0f);
    device_->setParameter(PROGRAM_FRAGMENT, third, 1.0f, 1.0f, 0.0f, 1.0f);
    device_->setParameter(PROGRAM_FRAGMENT, first, 0.0f, 0.0f, 0.0f, 0.0f);  // must not matter
    // The parameter is a single float, so only the first component is used.
    device_->setParameterByName(PROGRAM_FRAGMENT, "In.scale", 1.0f, 0, 0, 0);
    clear();
    drawQuad();
    unbind();
    const std::vector<int> rgb = pixel(8, 8);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_NEAR(rgb[1], 128, 1);
    EXPECT_EQ(rgb[2], 0);
}

TEST_F(ProgramTest, ParameterBlocksApplySetEntries) {
    auto vertex = compile(kPassVertex, PROGRAM_VERTEX);
    auto fragment = compile(R"(
struct Params { float4 a; float4 b; };
float4 main_fp(uniform Params In) : COLOR { return In.a + In.b; }
)",
                            PROGRAM_FRAGMENT);
    ASSERT_NE(fragment, nullptr) << device_->getLastCompilerListing();
    // The block has one entry per parameter, two here. An entry counts as set only after it is
    // written.
    std::unique_ptr<IShaderParameters> block(fragment->createParameterBlock());
    ASSERT_EQ(block->getSize(), 2);
    const float red[4] = {1, 0, 0, 1};
    block->setParameter(fragment->getParameterIndex("In.a"), red);
    EXPECT_FALSE(block->isSet(fragment->getParameterIndex("In.b")));
    device_->bindVertexProgram(vertex.get());
    device_->bindFragmentProgram(fragment.get());
    // In.b is set to blue before the block is applied. The block only has In.a set, so applying it
    // must leave In.b alone. Red plus blue reads back as 255, 0, 255.
    device_->setParameterByName(PROGRAM_FRAGMENT, "In.b", 0, 0, 1, 0);
    device_->setParameterBlock(PROGRAM_FRAGMENT, block.get());
    clear();
    drawQuad();
    unbind();
    EXPECT_EQ(pixel(8, 8), (std::vector<int>{255, 0, 255}));
}

TEST_F(ProgramTest, VaryingsMeetBySemanticAcrossIndependentPrograms) {
    // The stages are compiled apart and declare their varyings in different orders.
    auto vertex = compile(R"(
struct VsOut { float4 position : POSITION; float4 first : TEXCOORD3; float4 second : COLOR0; };
VsOut main_vp(float4 position : POSITION) {
  VsOut o; o.position = position; o.first = float4(0, 0, 1, 1); o.second = float4(1, 0, 0, 1); return o;
}
)",
                          PROGRAM_VERTEX);
    // This program lists COLOR0 before TEXCOORD3, the reverse of the vertex program's output
    // order, so matching has to go by semantic.
    auto fragment = compile(R"(
float4 main_fp(float4 color : COLOR0, float4 coord : TEXCOORD3) : COLOR { return color + coord * 0.5; }
)",
                            PROGRAM_FRAGMENT);
    ASSERT_NE(vertex, nullptr) << device_->getLastCompilerListing();
    ASSERT_NE(fragment, nullptr) << device_->getLastCompilerListing();
    drawQuadWith(vertex.get(), fragment.get());
    // (1, 0, 0, 1) plus half of (0, 0, 1, 1) is (1, 0, 0.5, 1.5), so red is 255 and blue is about
    // 128.
    const std::vector<int> rgb = pixel(8, 8);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_NEAR(rgb[2], 128, 1);
}

TEST_F(ProgramTest, ScalarCastsFillWholeMatrices) {
    // A scalar cast to a matrix type fills every element. The front end used to leave the matrix of
    // an integer or bool constant unfilled, so it held whatever its memory did (zeros most runs,
    // NaN or infinity in others): each case is compiled several times to meet such a run.
    struct Case {
        const char* declaration;
        int expected;  // the pixel's red and green: 0.25 + element * 0.5
    };
    // Element 0 gives 0.25 * 255, about 64. Element 1 gives 0.75 * 255, about 191. true counts as
    // 1.
    const Case cases[] = {
        {"float3x4 m = (float3x4)0;", 64},   {"float3x4 m = (float3x4)1;", 191},
        {"float4x4 m = (float4x4)(1);", 191}, {"half2x2 m = (half2x2)true;", 191},
        {"float3x3 m = (float3x3)0u;", 64},  {"float2x4 m = (float2x4)0.0;", 64},
    };
    auto vertex = compile(kPassVertex, PROGRAM_VERTEX);
    ASSERT_NE(vertex, nullptr) << device_->getLastCompilerListing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        const std::string source = std::string("float4 main_fp(float4 color : COLOR0) : COLOR { ") + c.declaration +
                                   " return float4(m[0][0], m[1][1], 0, 1) * 0.5 * color + 0.25; }";
        // Every round compiles and draws afresh. The ASSERTs stop at the first wrong pixel and
        // name the round.
        for (int round = 0; round < 8; ++round) {
            auto fragment = compile(source, PROGRAM_FRAGMENT);
            ASSERT_NE(fragment, nullptr) << device_->getLastCompilerListing();
            drawQuadWith(vertex.get(), fragment.get());
            const std::vector<int> rgb = pixel(8, 8);
            ASSERT_NEAR(rgb[0], c.expected, 1) << "round " << round;
            ASSERT_NEAR(rgb[1], c.expected, 1) << "round " << round;
        }
    }
}

// castIntegerMatrixConstants rewrites source text. An integer or bool literal cast to a float,
// half, fixed or double matrix gets an extra cast to that element type. Spacing, a leading minus,
// parentheses and suffixes are kept, and each such cast in the string is rewritten.
TEST(CgSourceRewrite, IntegerConstantsCastToFloatMatricesGetAScalarCast) {
    const std::pair<const char*, const char*> cases[] = {
        {"m = (float3x4)0;", "m = (float3x4)(float)0;"},
        {"m = ( float4x4 ) -1 + n;", "m = ( float4x4 )(float) -1 + n;"},
        {"m = (half2x2)(0);", "m = (half2x2)(half)(0);"},
        {"m = (fixed3x3)true;", "m = (fixed3x3)(fixed)true;"},
        {"m = (double4x4)0x1Fu;", "m = (double4x4)(double)0x1Fu;"},
        {"a = (float2x2)0; b = (float2x2)1;", "a = (float2x2)(float)0; b = (float2x2)(float)1;"},
        // Float constants, other operands and other types fold correctly and stay as written.
        {"m = (float3x4)0.0;", nullptr},
        {"m = (float3x4)1e3;", nullptr},
        {"m = (float3x4)zero;", nullptr},
        {"m = (float3x4)(1 + x);", nullptr},
        {"v = (float4)0;", nullptr},
        {"m = (int2x2)0;", nullptr},
        {"m = (float5x4)0;", nullptr},
        {"m = (float3x4x)0;", nullptr},
        {"void f(float3x4) ;", nullptr},
        {"m = (float3x4)", nullptr},
    };
    // A null expectation means the text must come back exactly as it went in.
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(castIntegerMatrixConstants(source), expected ? expected : source) << source;
}

TEST_F(ProgramTest, TextureLookupsOnTheirUnits) {
    // Unit 0: a 2D texture, red left and green right; unit 1: a cube map, blue on +X.
    const uint8_t twoD[2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255};
    TextureDesc desc2d;
    desc2d.data = twoD;
    desc2d.dataSize = sizeof twoD;
    desc2d.width = 2;
    desc2d.height = 1;
    desc2d.format = PF_BYTE_RGBA32;
    // One level, point filtering and clamping, so each half of the quad samples exactly one texel.
    desc2d.highestMipLevel = 0;
    desc2d.minFilter = desc2d.magFilter = FILTER_POINT;
    desc2d.addressS = desc2d.addressT = ADDRESS_CLAMP;
    std::unique_ptr<ITextureObject> texture(device_->createTexture(desc2d));
    std::vector<uint8_t> cube(6 * 4, 0);
    // Six 1x1 RGBA faces stored one after another, each with alpha 255. Byte 2 is the blue of the
    // first face.
    for (int face = 0; face < 6; ++face) cube[size_t(face) * 4 + 3] = 255;
    cube[2] = 255;  // +X is blue
    // Copies the 2D settings (single level, point filter, clamp), then changes the data, the size
    // and the type.
    TextureDesc descCube = desc2d;
    descCube.data = cube.data();
    descCube.dataSize = cube.size();
    descCube.width = descCube.height = 1;
    descCube.type = TEXTURE_CUBE;
    std::unique_ptr<ITextureObject> cubeTexture(device_->createTexture(descCube));
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(cubeTexture, nullptr);

    auto vertex = compile(kPassVertex, PROGRAM_VERTEX);
    auto fragment = compile(R"(
float4 main_fp(float2 uv : TEXCOORD0, uniform sampler2D baseMap : TEXUNIT0, uniform samplerCUBE env : TEXUNIT1) : COLOR {
  float4 flat = tex2D(baseMap, uv);
  float4 projected = tex2Dproj(baseMap, float4(uv.x * 2.0, 0.5, 0.0, 2.0));
  return flat * 0.5 + projected * 0.25 + texCUBE(env, float3(1, 0, 0)) * 0.25;
}
)",
                            PROGRAM_FRAGMENT);
    ASSERT_NE(fragment, nullptr) << device_->getLastCompilerListing();
    // Sampler names are reported with an In.samplers. prefix, in the order they are declared.
    EXPECT_EQ(fragment->samplerNames(), (std::vector<std::string>{"In.samplers.baseMap", "In.samplers.env"}));
    device_->setTexture(0, texture.get());
    device_->setTexture(1, cubeTexture.get());
    drawQuadWith(vertex.get(), fragment.get());
    device_->setTexture(0, nullptr);
    device_->setTexture(1, nullptr);
    // tex2Dproj divides by w = 2, giving (uv.x, 0.25), the same texel as tex2D. On the left, red
    // is 0.5 + 0.25 = 0.75 (about 191) and blue is 0.25 from the cube (about 64). On the right,
    // green is 0.75.
    const std::vector<int> left = pixel(2, 8), right = pixel(13, 8);
    EXPECT_NEAR(left[0], 191, 2);   // red from both 2D lookups
    EXPECT_NEAR(left[2], 64, 2);    // blue from the cube's +X face
    EXPECT_NEAR(right[1], 191, 2);  // green: the right texel
}

TEST_F(ProgramTest, DepthShadowMapComparesDepth) {
    // A 1x1 depth texture holding 0.5: references below it pass, above it fail.
    const float depth = 0.5f;
    TextureDesc desc;
    desc.width = desc.height = 1;
    desc.format = PF_DEPTH32;
    desc.highestMipLevel = 0;
    desc.minFilter = desc.magFilter = FILTER_POINT;
    std::unique_ptr<ITextureObject> shadow(device_->createTexture(desc));
    ASSERT_NE(shadow, nullptr);
    (void)depth;
    auto vertex = compile(kPassVertex, PROGRAM_VERTEX);
    auto fragment = compile(R"(
float4 main_fp(float2 uv : TEXCOORD0, uniform sampler2D depthShadowMap : TEXUNIT0) : COLOR {
  float reference = uv.x;   // 0 on the left, 1 on the right
  return tex2Dproj(depthShadowMap, float4(0.5, 0.5, reference, 1.0));
}
)",
                            PROGRAM_FRAGMENT);
    ASSERT_NE(fragment, nullptr) << device_->getLastCompilerListing();
    // Fill the depth texture by clearing a frame and copying its depth in.
    const float black[4] = {0, 0, 0, 1};
    // The depth buffer is cleared to 0.5. glCopyTexSubImage2D then copies the framebuffer pixel at
    // the origin into level 0 of the texture bound to GL_TEXTURE_2D, which the test expects to be
    // shadow after setTexture(0, ...).
    device_->clear(CLEAR_COLOR | CLEAR_DEPTH, black, 0.5f, 0);
    device_->setTexture(0, shadow.get());
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 1, 1);
    drawQuadWith(vertex.get(), fragment.get());
    device_->setTexture(0, nullptr);
    EXPECT_EQ(pixel(2, 8)[0], 255);  // reference 0.1 <= 0.5: lit
    EXPECT_EQ(pixel(13, 8)[0], 0);   // reference 0.85 > 0.5: in shadow
}

TEST_F(ProgramTest, CompileErrorsComeBackAsListing) {
    EXPECT_EQ(compile("float4 main_vp() : POSITION { return undefinedThing; }", PROGRAM_VERTEX), nullptr);
    // Bad source gives RD_ERROR_SHADER_CODE, and the listing names the offending identifier.
    EXPECT_EQ(device_->getLastError(), RD_ERROR_SHADER_CODE);
    EXPECT_NE(device_->getLastCompilerListing().find("undefinedThing"), std::string::npos);
    // A vertex input without a semantic cannot be fed from a vertex declaration.
    EXPECT_EQ(compile("float4 main_vp(float4 p) : POSITION { return p; }", PROGRAM_VERTEX), nullptr);
    EXPECT_NE(device_->getLastCompilerListing().find("has no semantic"), std::string::npos);
    // A kind value the device does not accept is refused before any compiling, with
    // RD_ERROR_SHADER_FORMAT instead of a code error.
    ProgramDesc wrongKind;
    wrongKind.kind = 3;
    EXPECT_EQ(device_->createProgram(wrongKind), nullptr);
    EXPECT_EQ(device_->getLastError(), RD_ERROR_SHADER_FORMAT);
}

TEST_F(ProgramTest, CompiledTextReloadsWithItsParameterTable) {
    ProgramDesc desc;
    desc.stage = PROGRAM_FRAGMENT;
    desc.entryPoint = "main_fp";
    // keepText makes the compiled text available afterwards from getLastProgramText.
    desc.keepText = true;
    desc.source = "struct Params { float4 a; float4 b; };\n"
                  "float4 main_fp(uniform Params In) : COLOR { return In.a + In.b; }\n";
    std::unique_ptr<IShaderObject> first(device_->createProgram(desc));
    ASSERT_NE(first, nullptr);
    const std::string text = device_->getLastProgramText();
    ProgramDesc again;
    // The text is reloaded as PROGRAM_GLSL with no entry point. Its registers then follow whatever
    // table is given.
    again.kind = PROGRAM_GLSL;
    again.stage = PROGRAM_FRAGMENT;
    again.source = text;
    std::unique_ptr<IShaderObject> second(device_->createProgram(again));
    ASSERT_NE(second, nullptr);
    // A table from a file may order the registers its own way; the program follows it.
    second->setParameterTable({{"In.a", 1}, {"In.b", 0}});
    EXPECT_EQ(second->getParameterIndex("In.a"), 1);
    EXPECT_EQ(second->getParameterIndex("In.b"), 0);
    auto vertex = compile(kPassVertex, PROGRAM_VERTEX);
    device_->bindVertexProgram(vertex.get());
    device_->bindFragmentProgram(second.get());
    // Under the table, register 1 is In.a, set to green, and register 0 is In.b, set to zero.
    // Their sum reads back as 0, 255, 0.
    device_->setParameter(PROGRAM_FRAGMENT, 1, 0, 1, 0, 0);
    device_->setParameter(PROGRAM_FRAGMENT, 0, 0, 0, 0, 0);
    clear();
    drawQuad();
    unbind();
    EXPECT_EQ(pixel(8, 8), (std::vector<int>{0, 255, 0}));
}

} // namespace
} // namespace talven
