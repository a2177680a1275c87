// The shader builder against a real device: the generated source, the cache files it writes and
// finds again, and its failure reports. The "game" is a temporary folder with small shared sources.
#include "shader/ShaderBuilder.h"

#include "base/Log.h"
#include "base/Math.h"
#include "base/XMLConfigFile.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "shader/Preprocessor.h"
#include "shader/Shader.h"
#include "shader/ShaderCache.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace talven;
using talven::test::fileExists;
using talven::test::readFile;
using talven::test::TempDir;
using talven::test::writeFile;

namespace talven {
bool operator==(const ProgramParameter& a, const ProgramParameter& b) { return a.name == b.name && a.index == b.index; }
} // namespace talven

namespace {

// Both programs read one uniform struct named In; the skinned and albedo variants change the
// preprocessed text, other defines do not. TEXUNITN exercises the builder's unit counter.
constexpr const char* kSharedCg = R"(struct VsOut { float4 position : POSITION; float2 uv : TEXCOORD0; };
struct VsParams { float4x4 modelViewProjMatrix; float4 cameraPosition; };
VsOut main_vp(float4 position : POSITION, float2 uv : TEXCOORD0, uniform VsParams In) {
  VsOut o;
  o.position = mul(In.modelViewProjMatrix, position + In.cameraPosition);
  o.uv = uv;
#if NUM_BONES > 2
  o.uv *= 2.0;
#endif
  /*customPos_test*/
  //customPos_test
  return o;
}
struct FsParams { float4 fogColor; float4 time; };
float4 main_fp(float2 uv : TEXCOORD0, uniform FsParams In, uniform sampler2D baseMap : TEXUNITN) : COLOR {
  float4 color = In.fogColor * In.time.x;
#ifdef ALBEDO_MAP
  color *= tex2D(baseMap, uv);
#endif
  /*customPos_fragment*/
  return color;
}
)";

constexpr uint32_t kPlain = VARIANT_ALWAYS | VARIANT_AMBIENT | VARIANT_LIGHT;

ShaderKey makeKey(uint32_t variant, uint32_t renderBits = 0, uint32_t lightCode = 0, int fog = 0, int volumeFog = 0,
                  bool depthBlendRendering = false) {
    return ShaderKey::make(variant, renderBits, lightCode, fog, volumeFog, depthBlendRendering);
}

uint32_t withCodeSet(uint32_t variant, int codeSet, int defineSet = 0) {
    return variant | uint32_t(codeSet) << 25 | uint32_t(defineSet) << 21;
}

bool hasLine(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ShaderBuilderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        window_ = test::openOffscreenWindow(16, 16);
        device_ = getRenderDevice();
    }
    static void TearDownTestSuite() { destroyRenderDevice(); }

    void SetUp() override {
        ASSERT_NE(window_, nullptr);
        writeFile(game_ / "shared/shader/shared.cg", kSharedCg);
        for (const char* name : {"functions_vs.cg", "functions_fs.cg", "shaderbuilder.cg"})
            writeFile(game_ / (std::string("shared/shader/") + name), "");
        FileSystem::instance().clear();
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(game_.path() + "/", 10));
    }
    void TearDown() override { FileSystem::instance().clear(); }

    std::unique_ptr<ShaderBuilder> newBuilder() { return std::make_unique<ShaderBuilder>(device_, profile_.path()); }

    std::string userCache() const { return profile_.path() + "/shader_cache/"; }
    std::string sharedCache() const { return game_.path() + "/shared/shader/cache/"; }

    // The cache base name a key must end up under, derived here from the builder's source.
    static std::string baseNameOf(const ShaderBuilder& builder, const ShaderKey& key) {
        const std::string source = builder.assembleSource(key);
        std::string preprocessed;
        PreprocessorJob job;
        job.setInput(source);
        job.fileName = "shared/shader/tempFile.cg";
        job.outputText = &preprocessed;
        EXPECT_TRUE(job.run());
        return builder.cacheBaseName(preprocessed);
    }

    static int parameterIndex(const std::vector<Shader::Parameter>& parameters, int nameIndex) {
        for (const Shader::Parameter& parameter : parameters)
            if (parameter.nameIndex == nameIndex) return parameter.index;
        return -1;
    }

    // Draws a full-screen quad with the pair, setting the parameters through the indices the Shaders
    // found (as a material does), and returns the centre pixel.
    std::vector<int> drawWith(Shader* vertex, Shader* fragment) {
        const int mvp = parameterIndex(vertex->objectParameters(), SP_MODEL_VIEW_PROJ_MATRIX);
        const int camera = parameterIndex(vertex->globalParameters(), SP_CAMERA_POSITION);
        const int fog = parameterIndex(fragment->globalParameters(), SP_FOG_COLOR);
        const int time = parameterIndex(fragment->globalParameters(), SP_TIME);
        EXPECT_TRUE(mvp >= 0 && camera >= 0 && fog >= 0 && time >= 0);
        device_->bindVertexProgram(vertex->program());
        device_->bindFragmentProgram(fragment->program());
        device_->setMatrix(PROGRAM_VERTEX, mvp, Matrix4x4());
        device_->setParameter(PROGRAM_VERTEX, camera, 0, 0, 0, 0);
        device_->setParameter(PROGRAM_FRAGMENT, fog, 0, 1, 0, 1);
        device_->setParameter(PROGRAM_FRAGMENT, time, 1, 0, 0, 0);
        const float black[4] = {0, 0, 0, 1};
        device_->clear(CLEAR_COLOR | CLEAR_DEPTH, black, 1.0f, 0);
        const float quad[6][5] = {{-1, -1, 0, 0, 0}, {1, -1, 0, 1, 0}, {1, 1, 0, 1, 1},
                                  {-1, -1, 0, 0, 0}, {1, 1, 0, 1, 1},  {-1, 1, 0, 0, 1}};
        std::unique_ptr<IVertexBuffer> buffer(device_->createVertexBuffer(sizeof quad, BUFFER_STATIC, quad));
        const VertexElement elements[] = {{0, 0, VET_FLOAT3, VEU_POSITION, 0}, {0, 12, VET_FLOAT2, VEU_TEXCOORD, 0}};
        std::unique_ptr<IVertexDeclaration> declaration(device_->createVertexDeclaration(elements, 2));
        device_->setCullMode(CULL_NONE);
        device_->disableDepthTest();
        device_->setVertexBuffer(0, buffer.get());
        device_->setVertexDeclaration(declaration.get());
        device_->draw(6, 0, PRIM_TRIANGLES);
        device_->clearVertexDeclaration();
        device_->setVertexBuffer(0, nullptr);
        device_->unbindVertexProgram();
        device_->unbindFragmentProgram();
        std::vector<uint8_t> pixels(window_->getReadBufferSize());
        window_->readPixels(pixels.data());
        const size_t i = (size_t(8) * window_->getWidth() + 8) * 3;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }

    static IRenderDevice* device_;
    static IRenderWindow* window_;
    TempDir game_;
    TempDir profile_;
    test::LogCapture log_;
};
IRenderDevice* ShaderBuilderTest::device_ = nullptr;
IRenderWindow* ShaderBuilderTest::window_ = nullptr;

std::string vendorLine(int vendor) {
    return vendor == VENDOR_ATI ? "#define VENDOR_ATI" : vendor == VENDOR_NVIDIA ? "#define VENDOR_NVIDIA"
                                                                                 : "#define VENDOR_UNKNOWN";
}

TEST_F(ShaderBuilderTest, SourceStartsWithEveryDefineInOrder) {
    // Different shared files, in their fixed order, with carriage returns removed and a
    // backslash-CR-LF still continuing its line.
    writeFile(game_ / "shared/shader/functions_vs.cg", "// [vs]\r\n#define JOINED a \\\r\n b\r\n");
    writeFile(game_ / "shared/shader/functions_fs.cg", "// [fs]\n");
    writeFile(game_ / "shared/shader/shaderbuilder.cg", "// [builder]\n");
    auto builder = newBuilder();
    builder->setDepthShadowMapsAvailable(false);
    ASSERT_NE(device_->getVertexProgramLevel(), device_->getFragmentProgramLevel());

    const uint32_t everything = VARIANT_ALWAYS | VARIANT_AMBIENT | VARIANT_LIGHT | VARIANT_SPECULAR |
                                VARIANT_ALPHA_TESTED | VARIANT_BASE_MAP | VARIANT_NORMAL_MAP |
                                VARIANT_NORMAL_MAP_ALPHA | VARIANT_GLOSS_MAP | VARIANT_EMISSIVE_MAP |
                                VARIANT_CUBE_REFLECTION | VARIANT_REFRACTION | VARIANT_DEPTH_BLEND_MAP |
                                VARIANT_FOG | VARIANT_VOLUME_FOG;
    // Two directional lights (one specular only), one point light (specular only), one spot light,
    // shadowed.
    const uint32_t lightCode = 2u << 29 | 1u << 26 | 1u << 23 | 1u << 14 | 1u << 11 | 1u << 1;
    const std::string source = builder->assembleSource(makeKey(everything, 0x19, lightCode, 2, 1, true));
    const std::string level = std::to_string(device_->getVertexProgramLevel());
    const std::string expected =
        "\n#define ALBEDOMAP_INPUT_TEXCOORD 0\n#define NORMALMAP_INPUT_TEXCOORD 0\n"
        "#define GLOSSMAP_INPUT_TEXCOORD 0\n#define LIGHTMAP_INPUT_TEXCOORD 0\n\n"
        "#define ALBEDOMAP_TEXCOORD 0\n#define NORMALMAP_TEXCOORD 0\n#define GLOSSMAP_TEXCOORD 0\n"
        "#define LIGHTMAP_TEXCOORD 0\n\n#define NUM_TEXCOORDS 1\n"
        "#define curUnit 0\n"
        "#define IncrementCurUnit #defeval curUnit #eval curUnit+1\n"
        "#define TEXUNITN_(number) TEXUNIT#1\n"
        "#define TEXUNITN TEXUNITN_(curUnit) IncrementCurUnit\n"
        "#define INCREMENT_NUM_TEXCOORDS(step) #defeval NUM_TEXCOORDS #eval NUM_TEXCOORDS+step\n"
        "#define NEXT_TEXCOORD NUM_TEXCOORDS INCREMENT_NUM_TEXCOORDS(1)\n"
        "#define NEXT_I_TEXCOORD(step) NUM_TEXCOORDS INCREMENT_NUM_TEXCOORDS(step)\n"
        "#define VERTEXSHADER_VERSION " + level + "\n"
        "#define FRAGMENTSHADER_VERSION " + level + "\n" +
        vendorLine(device_->getVendor()) + "\n"
        "#define NUM_DIRECTIONAL_LIGHTS 2\n#define NUM_DIRECTIONAL_LIGHTS_SPECULAR_ONLY 1\n"
        "#define NUM_POINT_LIGHTS 1\n#define NUM_POINT_LIGHTS_SPECULAR_ONLY 1\n"
        "#define NUM_SPOT_LIGHTS 1\n#define NUM_SPOT_LIGHTS_SPECULAR_ONLY 0\n"
        "#define NUM_PROJECTIVE_POINT_LIGHTS 0\n#define NUM_PROJECTIVE_POINT_LIGHTS_SPECULAR_ONLY 0\n"
        "#define NUM_PROJECTIVE_SPOT_LIGHTS 0\n#define NUM_PROJECTIVE_SPOT_LIGHTS_SPECULAR_ONLY 0\n"
        "#define PERPIXEL\n#define AMBIENT\n#define DIFFUSE\n#define SPECULAR\n#define ALPHA_TESTED\n"
        "#define ALBEDO_MAP\n#define NORMAL_MAP\n#define PARALLAX_MAP\n#define GLOSS_MAP\n"
        "#define DEPTH_SHADOW_MAP\n#define EMISSIVE_MAP\n#define REFLECTION_MAP_CUBE\n#define REFRACTION_MAP\n"
        "#define DEPTH_BLEND_MAP\n#define LIGHT_MAP\n#define VERTEX_COLOR\n#define USE_COLOR_SHADOW_MAPS\n"
        "#define SKINNING\n#define NUM_BONES 40\n#define FOG_MODE 2\n#define VOLUME_FOG_MODE 1\n"
        "#define DEPTH_BLEND_MAP_RENDERING\n";
    EXPECT_EQ(source, expected + kSharedCg + "// [vs] \n#define JOINED a  \\\n b \n// [fs]\n// [builder]\n");
}

TEST_F(ShaderBuilderTest, FeatureDefinesFollowTheKey) {
    auto builder = newBuilder();
    struct Case {
        const char* label;
        ShaderKey key;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"nothing set: fog modes need their variant bits", makeKey(VARIANT_ALWAYS, 0, 0, 3, 2),
         {"#define NUM_BONES 2", "#define FOG_MODE 0", "#define VOLUME_FOG_MODE 0", "#define PERPIXEL",
          "#define NUM_DIRECTIONAL_LIGHTS 0"},
         {"#define SKINNING", "#define AMBIENT", "#define ALPHA_TESTED", "#define DEPTH_VIS",
          "#define USE_COLOR_SHADOW_MAPS", "#define DEPTH_SHADOW_MAP", "#define DEPTH_BLEND_MAP_RENDERING"}},
        {"skinned", makeKey(kPlain, 0x08), {"#define SKINNING", "#define NUM_BONES 40"}, {"#define NUM_BONES 2"}},
        {"blending wins over alpha test, planar over cube reflection",
         makeKey(VARIANT_ALWAYS | VARIANT_ALPHA_BLENDED | VARIANT_ALPHA_TESTED | VARIANT_PLANAR_REFLECTION |
                 VARIANT_CUBE_REFLECTION),
         {"#define ALPHA_BLENDED", "#define REFLECTION_MAP_2D"}, {"#define ALPHA_TESTED", "#define REFLECTION_MAP_CUBE"}},
        {"fog with its modes", makeKey(VARIANT_ALWAYS | VARIANT_FOG | VARIANT_VOLUME_FOG, 0, 0, 3, 2),
         {"#define FOG_MODE 3", "#define VOLUME_FOG_MODE 2"}, {}},
        {"colour shadow map rendering", makeKey(VARIANT_ALWAYS | VARIANT_SHADOW_MAP_RENDERING),
         {"#define DEPTH_VIS"}, {"#define PROJ_DEPTH_VIS"}},
        {"depth shadow map rendering",
         makeKey(VARIANT_ALWAYS | VARIANT_SHADOW_MAP_RENDERING | VARIANT_DEPTH_SHADOW_MAP),
         {"#define DEPTH_VIS\n#define PROJ_DEPTH_VIS"}, {}},
        {"the depth shadow bit alone draws no depth", makeKey(VARIANT_ALWAYS | VARIANT_DEPTH_SHADOW_MAP), {},
         {"#define DEPTH_VIS", "#define PROJ_DEPTH_VIS"}},
        {"three spot lights, two of them specular only", makeKey(kPlain, 0, 3u << 23 | 2u << 8),
         {"#define NUM_SPOT_LIGHTS 3", "#define NUM_SPOT_LIGHTS_SPECULAR_ONLY 2", "#define NUM_POINT_LIGHTS 0"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = builder->assembleSource(c.key);
        EXPECT_TRUE(hasLine(source, vendorLine(device_->getVendor())));
        for (const std::string& line : c.present) EXPECT_TRUE(hasLine(source, line)) << line;
        for (const std::string& line : c.absent) EXPECT_FALSE(hasLine(source, line)) << line;
    }
}

TEST_F(ShaderBuilderTest, CodeSetsInjectCodeAndDefineSets) {
    auto builder = newBuilder();
    const int set = builder->registerCodeSet(
        {{"test", "INJECT_A;"}, {"fragment", "INJECT_B;"}, {"missing", "INJECT_C;"}}, {"detailMap"});
    const int defines = builder->addDefineSet("#define DETAIL_LAYERS 3\n", set);
    ASSERT_EQ(set, 1);
    ASSERT_EQ(defines, 1);

    const std::string both = builder->assembleSource(makeKey(withCodeSet(kPlain, set, defines)));
    // "//" markers win even when a "/*" marker of the same name comes first; "/*" is the fallback.
    EXPECT_NE(both.find("/*customPos_test*/\n  \nINJECT_A;//customPos_test"), std::string::npos);
    EXPECT_NE(both.find("\nINJECT_B;/*customPos_fragment*/"), std::string::npos);
    EXPECT_EQ(both.find("INJECT_C"), std::string::npos);
    // The define set comes after the feature defines, before the shared sources.
    EXPECT_NE(both.find("#define VOLUME_FOG_MODE 0\n\n#define DETAIL_LAYERS 3\nstruct VsOut"), std::string::npos);

    const std::string codeOnly = builder->assembleSource(makeKey(withCodeSet(kPlain, set)));
    EXPECT_NE(codeOnly.find("INJECT_A"), std::string::npos);
    EXPECT_EQ(codeOnly.find("DETAIL_LAYERS"), std::string::npos);

    // Define-set bits without a code set select nothing.
    const std::string none = builder->assembleSource(makeKey(withCodeSet(kPlain, 0, defines)));
    EXPECT_EQ(none, builder->assembleSource(makeKey(kPlain)));
    EXPECT_EQ(none.find("INJECT"), std::string::npos);

    // A released code set injects nothing any more.
    builder->releaseCodeSet(set);
    EXPECT_EQ(builder->assembleSource(makeKey(withCodeSet(kPlain, set, defines))), none);
}

TEST_F(ShaderBuilderTest, RegistryReusesReleasedIndicesAndWarnsBeyondItsBits) {
    auto builder = newBuilder();
    EXPECT_EQ(builder->registerCodeSet({}, {}), 1);
    EXPECT_EQ(builder->registerCodeSet({}, {}), 2);
    EXPECT_EQ(builder->registerCodeSet({}, {}), 3);
    builder->releaseCodeSet(1);
    builder->releaseCodeSet(3);
    builder->releaseCodeSet(3);  // twice must not hand the index out twice
    EXPECT_EQ(builder->registerCodeSet({}, {}), 3);  // the most recently released first
    EXPECT_EQ(builder->registerCodeSet({}, {}), 1);
    EXPECT_EQ(builder->registerCodeSet({}, {}), 4);

    EXPECT_EQ(builder->addDefineSet("a", 0), 0);
    EXPECT_EQ(builder->addDefineSet("a", 5), 0);
    EXPECT_EQ(builder->addDefineSet("a", 2), 1);
    EXPECT_EQ(builder->addDefineSet("b", 2), 2);
    builder->releaseDefineSet(2, 1);
    EXPECT_EQ(builder->addDefineSet("c", 2), 1);
    EXPECT_EQ(builder->addDefineSet("d", 1), 1);  // counted per code set
    EXPECT_EQ(log_.text(), "");

    for (int i = 3; i <= 15; ++i) EXPECT_EQ(builder->addDefineSet("x", 2), i);
    EXPECT_EQ(log_.text(), "");
    EXPECT_EQ(builder->addDefineSet("x", 2), 16);
    EXPECT_EQ(log_.text(), "Error: too many custom defines\n");

    log_.take();
    for (int i = 5; i <= 127; ++i) EXPECT_EQ(builder->registerCodeSet({}, {}), i);
    EXPECT_EQ(log_.text(), "");
    EXPECT_EQ(builder->registerCodeSet({}, {}), 128);  // kept all the same
    EXPECT_EQ(log_.text(), "Error: too many custom defines\n");
}

TEST_F(ShaderBuilderTest, CacheBaseNameIsDigestWordsAndDeviceCapabilities) {
    auto builder = newBuilder();
    // MD5("") = d41d8cd9 8f00b204 e9800998 ecf8427e: each word little endian, no leading zeros.
    EXPECT_EQ(builder->cacheBaseName(""),
              "d98c1dd4_4b2008f_980980e9_7e42f8ec_" + std::to_string(device_->getVertexProgramLevel()) + "_" +
                  std::to_string(device_->getFragmentProgramLevel()) + "_" +
                  std::to_string(device_->getMaxVertexLocalParameters()) + "_" +
                  std::to_string(device_->getMaxFragmentLocalParameters()) + "_1_glsl4");
}

TEST_F(ShaderBuilderTest, FirstBuildCompilesAndSavesALaterRunLoadsWithoutCompiling) {
    auto first = newBuilder();
    EXPECT_TRUE(std::filesystem::is_directory(userCache()));
    const ShaderKey key = makeKey(kPlain);
    auto [vertex, fragment] = first->build(key);
    ASSERT_NE(vertex, nullptr) << log_.text();
    ASSERT_NE(fragment, nullptr) << log_.text();
    EXPECT_EQ(first->compileCount(), 2);
    EXPECT_EQ(first->buildCount(), 1);
    EXPECT_EQ(first->build(key), std::make_pair(vertex, fragment));  // kept, not built again
    EXPECT_EQ(first->buildCount(), 1);
    EXPECT_EQ(drawWith(vertex, fragment), (std::vector<int>{0, 255, 0}));

    const std::string base = baseNameOf(*first, key);
    EXPECT_EQ(filesIn(userCache()), (std::vector<std::string>{base + "_fs.xml", base + "_vs.xml"}));
    const std::string vsFile = readFile(userCache() + base + "_vs.xml");
    EXPECT_EQ(vsFile.rfind("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n\n<ShaderCache>\n"
                           "  <ShaderCode type=\"glsl\">\n<![CDATA[",
                           0),
              0u);
    // Parameters by name, whatever their registers.
    const size_t camera = vsFile.find("    <Parameter name=\"In.cameraPosition\" index=\"");
    const size_t mvp = vsFile.find("    <Parameter name=\"In.modelViewProjMatrix\" index=\"");
    EXPECT_TRUE(camera != std::string::npos && mvp != std::string::npos && camera < mvp) << vsFile;
    EXPECT_NE(vsFile.find("  </Parameters>\n\n  <Samplers>\n  </Samplers>\n\n</ShaderCache>\n"), std::string::npos);
    EXPECT_EQ(log_.text(), "");

    // A new process: the same programs come from the files.
    auto second = newBuilder();
    auto [loadedVertex, loadedFragment] = second->build(key);
    ASSERT_NE(loadedVertex, nullptr) << log_.text();
    ASSERT_NE(loadedFragment, nullptr) << log_.text();
    EXPECT_EQ(second->compileCount(), 0);
    EXPECT_EQ(second->buildCount(), 1);
    EXPECT_EQ(loadedVertex->program()->parameters(), vertex->program()->parameters());
    EXPECT_EQ(loadedFragment->program()->parameters(), fragment->program()->parameters());
    EXPECT_EQ(drawWith(loadedVertex, loadedFragment), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(log_.text(), "");
}

TEST_F(ShaderBuilderTest, SamplersAndCustomNamesSurviveTheCache) {
    const int codeSet = 1;
    const ShaderKey key = makeKey(withCodeSet(kPlain | VARIANT_BASE_MAP, codeSet));
    std::vector<Shader*> fragments;
    for (int run = 0; run < 2; ++run) {
        auto builder = newBuilder();
        // The code set names the base map as one of its textures; the other name is not sampled.
        ASSERT_EQ(builder->registerCodeSet({}, {"baseMap", "unused"}), codeSet);
        auto [vertex, fragment] = builder->build(key);
        ASSERT_NE(vertex, nullptr) << log_.text();
        ASSERT_NE(fragment, nullptr) << log_.text();
        EXPECT_EQ(builder->compileCount(), run == 0 ? 2 : 0);
        EXPECT_TRUE(fragment->usesSampler(SS_BASE));
        EXPECT_EQ(fragment->program()->samplerNames(), std::vector<std::string>{"In.samplers.baseMap"});
        EXPECT_EQ(fragment->customSamplers(), std::vector<std::string>{"baseMap"});
        EXPECT_TRUE(vertex->customSamplers().empty());
        EXPECT_EQ(vertex->customNames, (std::vector<std::string>{"baseMap", "unused"}));
        EXPECT_EQ(fragment->customNames, (std::vector<std::string>{"baseMap", "unused"}));
    }
    const std::string fsFile = readFile(userCache() + baseNameOf(*newBuilder(), key) + "_fs.xml");
    EXPECT_NE(fsFile.find("  <Samplers>\n    <Sampler name=\"In.samplers.baseMap\"/>\n  </Samplers>\n"),
              std::string::npos)
        << fsFile;
}

TEST_F(ShaderBuilderTest, KeysWithTheSamePreprocessedTextShareOneFile) {
    auto builder = newBuilder();
    ASSERT_NE(builder->build(makeKey(kPlain)).first, nullptr) << log_.text();
    // SPECULAR and the fog mode without its bit change nothing the shared source reads.
    const ShaderKey twin = makeKey(kPlain | VARIANT_SPECULAR, 0, 0, 2);
    auto [vertex, fragment] = builder->build(twin);
    ASSERT_NE(vertex, nullptr);
    ASSERT_NE(fragment, nullptr);
    EXPECT_EQ(vertex->key(), twin);
    EXPECT_EQ(builder->compileCount(), 2);
    EXPECT_EQ(builder->buildCount(), 2);
    EXPECT_EQ(filesIn(userCache()).size(), 2u);
    // A skinned shape reads differently: its own pair.
    ASSERT_NE(builder->build(makeKey(kPlain, 0x08)).first, nullptr);
    EXPECT_EQ(builder->compileCount(), 4);
    EXPECT_EQ(filesIn(userCache()).size(), 4u);
}

TEST_F(ShaderBuilderTest, SharedCacheFolderWinsOverTheUserFolder) {
    const ShaderKey key = makeKey(kPlain);
    const std::string base = baseNameOf(*newBuilder(), key);
    ASSERT_NE(newBuilder()->build(key).first, nullptr);
    // Ship the files with the game and spoil the user's copies: the shipped ones must be taken.
    for (const char* suffix : {"_vs.xml", "_fs.xml"}) {
        writeFile(sharedCache() + base + suffix, readFile(userCache() + base + suffix));
        writeFile(userCache() + base + suffix, "spoilt");
    }
    log_.take();
    auto builder = newBuilder();
    auto [vertex, fragment] = builder->build(key);
    EXPECT_NE(vertex, nullptr);
    EXPECT_NE(fragment, nullptr);
    EXPECT_EQ(builder->compileCount(), 0);
    EXPECT_EQ(log_.text(), "");
}

TEST_F(ShaderBuilderTest, BadCacheFilesAreReportedAndNotRecompiled) {
    const ShaderKey key = makeKey(kPlain);
    const std::string base = baseNameOf(*newBuilder(), key);
    ASSERT_NE(newBuilder()->build(key).first, nullptr);
    const std::string vsPath = userCache() + base + "_vs.xml";
    const std::string good = readFile(vsPath);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* label;
        std::string content;
        std::string extraMessage;
    };
    const Case cases[] = {
        {"not XML", "<ShaderCache><ShaderCode", ""},
        {"empty", "", ""},
        {"assembly from an older toolchain", replaced("type=\"glsl\"", "type=\"asm\""),
         "Error: invalid shader code type\n"},
        {"no code type", replaced(" type=\"glsl\"", ""), "Error: invalid shader code type\n"},
        {"GLSL the driver rejects", replaced("<![CDATA[", "<![CDATA[garbage "), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(vsPath, c.content);
        log_.take();
        auto builder = newBuilder();
        for (int attempt = 0; attempt < 2; ++attempt) {  // failures are not remembered: reported each time
            auto [vertex, fragment] = builder->build(key);
            EXPECT_EQ(vertex, nullptr);
            EXPECT_NE(fragment, nullptr);  // its file is fine
        }
        EXPECT_EQ(builder->compileCount(), 0);
        const std::string report = c.extraMessage + "Error: Failed to load '" + vsPath + "'\n";
        const std::string& text = log_.text();
        const size_t first = text.find(report);
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_NE(text.find(report, first + 1), std::string::npos) << text;
    }
}

TEST_F(ShaderBuilderTest, CacheFileParameterAndSamplerListsEndAtTheFirstIncompleteEntry) {
    const ShaderKey key = makeKey(kPlain);
    const std::string base = baseNameOf(*newBuilder(), key);
    ASSERT_NE(newBuilder()->build(key).first, nullptr);
    const std::string good = readFile(userCache() + base + "_vs.xml");
    const size_t open = good.find("  <Parameters>"), close = good.find("  </Parameters>\n");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
    const std::string head = good.substr(0, open), tail = good.substr(close + 16);
    struct Case {
        const char* label;
        std::string content;
        std::vector<ProgramParameter> parameters;
        std::vector<std::string> samplers;
    };
    const Case cases[] = {
        {"no Parameters element", head + tail, {}, {}},
        {"an entry without index ends the list",
         head + "  <Parameters>\n    <Parameter name=\"In.cameraPosition\" index=\"7\"/>\n"
                "    <Parameter name=\"In.modelViewProjMatrix\"/>\n    <Parameter name=\"In.x\" index=\"9\"/>\n"
                "  </Parameters>\n" + tail,
         {{"In.cameraPosition", 7}}, {}},
        {"samplers up to the first without name",
         head + tail.substr(0, tail.find("  <Samplers>")) +
             "  <Samplers>\n    <Sampler name=\"In.samplers.a\"/>\n    <Sampler/>\n"
             "    <Sampler name=\"In.samplers.b\"/>\n  </Samplers>\n</ShaderCache>\n",
         {}, {"In.samplers.a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = profile_ / "case.xml";
        writeFile(path, c.content);
        NativeFile file(path, FILE_READ);
        Shader shader(key, PROGRAM_VERTEX);
        ASSERT_TRUE(ShaderCache::loadProgram(*device_, &file, path, true, {}, LightCounts(), shader)) << log_.text();
        EXPECT_EQ(shader.program()->parameters(), c.parameters);
        EXPECT_EQ(shader.program()->samplerNames(), c.samplers);
    }
}

// The device sizes a program's register storage by the indices of its table: an index from a
// hostile or damaged file once asked it for gigabytes (or overflowed its count). Such a file is
// refused with a message naming the index; the last register of the stage still loads.
TEST_F(ShaderBuilderTest, CacheFileParameterIndexOutsideTheRegistersIsRefused) {
    const ShaderKey key = makeKey(kPlain);
    const std::string base = baseNameOf(*newBuilder(), key);
    ASSERT_NE(newBuilder()->build(key).first, nullptr);
    const std::string good = readFile(userCache() + base + "_vs.xml");
    const size_t open = good.find("  <Parameters>"), close = good.find("  </Parameters>\n");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
    auto withIndex = [&](const std::string& index) {
        return good.substr(0, open) + "  <Parameters>\n    <Parameter name=\"In.cameraPosition\" index=\"" + index +
               "\"/>\n" + good.substr(close);
    };
    const int registers = device_->getMaxVertexLocalParameters();
    ASSERT_GT(registers, 0);
    const std::string path = profile_ / "case_vs.xml";
    for (const std::string& index : {std::to_string(registers), std::string("1000000000"), std::string("2147483647"),
                                    std::string("99999999999"), std::string("-1"), std::string("7abc"),
                                    std::string(" 7"), std::string("")}) {
        SCOPED_TRACE("index \"" + index + "\"");
        writeFile(path, withIndex(index));
        log_.take();
        NativeFile file(path, FILE_READ);
        Shader shader(key, PROGRAM_VERTEX);
        EXPECT_FALSE(ShaderCache::loadProgram(*device_, &file, path, true, {}, LightCounts(), shader));
        EXPECT_EQ(shader.program(), nullptr);
        EXPECT_EQ(log_.text(), "Error: invalid shader parameter index '" + index + "' of 'In.cameraPosition'\n");
    }
    const std::string last = std::to_string(registers - 1);
    writeFile(path, withIndex(last));
    NativeFile file(path, FILE_READ);
    Shader shader(key, PROGRAM_VERTEX);
    ASSERT_TRUE(ShaderCache::loadProgram(*device_, &file, path, true, {}, LightCounts(), shader)) << log_.text();
    EXPECT_EQ(shader.program()->parameters(), (std::vector<ProgramParameter>{{"In.cameraPosition", registers - 1}}));
}

TEST_F(ShaderBuilderTest, ProgramTextWithCDataTerminatorStaysIntact) {
    ProgramDesc desc;
    desc.stage = PROGRAM_FRAGMENT;
    desc.entryPoint = "main_fp";
    desc.keepText = true;
    desc.source = "struct P { float4 a; };\nfloat4 main_fp(uniform P In) : COLOR { return In.a; }\n";
    Shader shader(makeKey(kPlain), PROGRAM_FRAGMENT);
    shader.setProgram(device_->createProgram(desc), LightCounts(), {});
    ASSERT_TRUE(shader.isCompiled()) << device_->getLastCompilerListing();
    std::string text = device_->getLastProgramText();
    text.insert(text.find('\n') + 1, "// a[b[0]]>c ]]> ]]]]>>\n");
    const std::string path = profile_ / "cdata_fs.xml";
    ASSERT_TRUE(ShaderCache::saveProgram(shader, path, text));
    EXPECT_EQ(filesIn(profile_.path()), std::vector<std::string>{"cdata_fs.xml"});  // nothing left aside

    {
        NativeFile written(path, FILE_READ);
        XMLConfigFile document(written, path);
        ASSERT_TRUE(document.isLoaded()) << log_.text();
        EXPECT_EQ(document.root().firstChild("ShaderCode").joinedText(), text);
    }

    NativeFile file(path, FILE_READ);
    Shader loaded(makeKey(kPlain), PROGRAM_FRAGMENT);
    EXPECT_TRUE(ShaderCache::loadProgram(*device_, &file, path, false, {}, LightCounts(), loaded)) << log_.text();
    EXPECT_EQ(loaded.program()->parameters(), (std::vector<ProgramParameter>{{"In.a", 0}}));
}

TEST_F(ShaderBuilderTest, CompileErrorWritesItsReportToTheUserCacheFolder) {
    auto builder = newBuilder();
    const int codeSet = builder->registerCodeSet({{"test", "this is not Cg;"}}, {});
    // Skinned, one directional light, fog mode 1: the two light words are 36 (high) and 8 (low).
    const ShaderKey key = makeKey(withCodeSet(kPlain | VARIANT_FOG, codeSet), 0x08, 1u << 29, 1);
    ASSERT_EQ(key.words[3], 36u);
    ASSERT_EQ(key.words[2], 8u);
    const std::string suffix = std::to_string(key.variantId()) + "_" + std::to_string((36ull << 32) | 8) + "_1.txt";

    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto [vertex, fragment] = builder->build(key);
        EXPECT_EQ(vertex, nullptr);
        EXPECT_EQ(fragment, nullptr);
        EXPECT_EQ(builder->compileCount(), 2 * attempt);  // tried again: failures are not kept
    }
    EXPECT_EQ(filesIn(userCache()), (std::vector<std::string>{"error_fs_" + suffix, "error_vs_" + suffix}));
    EXPECT_FALSE(fileExists(sharedCache()));

    std::string preprocessed;
    PreprocessorJob job;
    const std::string source = builder->assembleSource(key);
    job.setInput(source);
    job.fileName = "shared/shader/tempFile.cg";
    job.outputText = &preprocessed;
    ASSERT_TRUE(job.run());
    const std::string report = readFile(userCache() + "error_vs_" + suffix);
    const std::string head = "Shader Cache:\nCustom shader index: 1\n";
    const std::string separator = "\n\n\n------\n\n\n";
    ASSERT_EQ(report.rfind(head, 0), 0u) << report;
    const size_t at = report.find(separator);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, head.size());  // the compiler's listing sits between
    EXPECT_EQ(report.substr(at + separator.size()), preprocessed);
}

TEST_F(ShaderBuilderTest, PreprocessingFailureYieldsNoPrograms) {
    auto builder = newBuilder();
    const int codeSet = builder->registerCodeSet({{"test", "#endif\n"}}, {});
    auto [vertex, fragment] = builder->build(makeKey(withCodeSet(kPlain, codeSet)));
    EXPECT_EQ(vertex, nullptr);
    EXPECT_EQ(fragment, nullptr);
    EXPECT_EQ(builder->compileCount(), 0);
    EXPECT_NE(log_.text().find("shared/shader/tempFile.cg("), std::string::npos) << log_.text();
    EXPECT_NE(log_.text().find("Preprocession failed, check log\n"), std::string::npos);
    EXPECT_TRUE(filesIn(userCache()).empty());
}

TEST_F(ShaderBuilderTest, MissingSharedSourceDisablesTheBuilder) {
    std::filesystem::remove(game_ / "shared/shader/functions_fs.cg");
    auto builder = newBuilder();
    EXPECT_EQ(log_.text(), "Error: ShaderBuilder, can't read shared/shader/functions_fs.cg\n");
    EXPECT_FALSE(builder->hasSharedSources());
    EXPECT_EQ(builder->build(makeKey(kPlain)), (std::pair<Shader*, Shader*>(nullptr, nullptr)));
    EXPECT_EQ(builder->compileCount(), 0);
}

} // namespace
