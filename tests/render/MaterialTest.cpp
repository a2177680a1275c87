#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "render/CustomShader.h"
#include "render/Material.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "shader/ShaderKey.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace talven {
namespace {

// A texture object of a given format, without a device behind it.
class FakeTextureObject final : public ITextureObject {
public:
    explicit FakeTextureObject(int format) : format_(format) {}
    int getWidth() const override { return 1; }
    int getHeight() const override { return 1; }
    int getDepth() const override { return 1; }
    int getType() const override { return TEXTURE_2D; }
    int getFormat() const override { return format_; }
    uint32_t getUsage() const override { return 0; }
    uint32_t getMaxMipLevel() const override { return 0; }
    bool updateLevel0(const void*, size_t) override { return false; }

private:
    int format_;
};

class MaterialTest : public ::testing::Test {
protected:
    void TearDown() override { MaterialManager::instance().shutdown(); }
    // A held texture of the format; released at the end of the test.
    Texture* texture(int format) {
        auto* t = new Texture("t" + std::to_string(textures.size()), new FakeTextureObject(format));
        t->addRef();
        textures.emplace_back(t, [](Texture* p) { p->release(); });
        return t;
    }
    std::vector<std::unique_ptr<Texture, void (*)(Texture*)>> textures;
    test::LogCapture sink;
};

TEST_F(MaterialTest, FeaturesFollowTheDescription) {
    struct Case {
        const char* what;
        int baseFormat;  // 0: no base map
        bool alphaBlending;
        float specular;
        bool glossMap;
        uint32_t expectedOn;
        uint32_t expectedOff;
    };
    const Case cases[] = {
        {"opaque base map, blending asked", PF_BYTE_RGB24, true, 0, false, VARIANT_BASE_MAP,
         VARIANT_ALPHA_BLENDED | VARIANT_ALPHA_TESTED},
        {"alpha base map blended", PF_BYTE_RGBA32, true, 0, false, VARIANT_ALPHA_BLENDED, VARIANT_ALPHA_TESTED},
        {"alpha base map tested", PF_DXT5, false, 0, false, VARIANT_ALPHA_TESTED, VARIANT_ALPHA_BLENDED},
        {"DXT1 with 1-bit alpha counts as opaque", PF_DXT1_A, false, 0, false, 0, VARIANT_ALPHA_TESTED},
        {"specular colour zero, no gloss", PF_BYTE_RGB24, false, 0, false, 0, VARIANT_SPECULAR},
        {"specular colour set", PF_BYTE_RGB24, false, 0.5f, false, VARIANT_SPECULAR, 0},
        {"gloss map", PF_BYTE_RGB24, false, 0, true, VARIANT_SPECULAR | VARIANT_GLOSS_MAP, 0},
    };
    for (const Case& c : cases) {
        MaterialDesc desc;
        if (c.baseFormat) desc.baseMap = texture(c.baseFormat);
        desc.alphaBlending = c.alphaBlending;
        desc.specularColor[1] = c.specular;
        if (c.glossMap) desc.glossMap = texture(PF_BYTE_RGB24);
        const uint32_t features = materialFeatures(desc);
        EXPECT_EQ(features & c.expectedOn, c.expectedOn) << c.what;
        EXPECT_EQ(features & c.expectedOff, 0u) << c.what;
        EXPECT_TRUE(features & VARIANT_ALWAYS) << c.what;
    }
}

TEST_F(MaterialTest, RowsTakeTheMaterialsTheyShouldAndStripFeatures) {
    MaterialDesc opaque;
    opaque.baseMap = texture(PF_BYTE_RGB24);
    opaque.normalMap = texture(PF_BYTE_RGB24);
    opaque.emissiveMap = texture(PF_BYTE_RGB24);
    MaterialDesc tested = opaque;
    tested.baseMap = texture(PF_BYTE_RGBA32);
    MaterialDesc blended = tested;
    blended.alphaBlending = true;
    MaterialDesc refracting = opaque;
    refracting.refractionMap = true;

    const uint32_t o = materialFeatures(opaque), t = materialFeatures(tested), b = materialFeatures(blended),
                   r = materialFeatures(refracting);
    // Which rows take part: opaque 0-5 (not 6), tested not in row 1, blended only in 7, refraction in 6.
    struct Row {
        int row;
        bool opaque, tested, blended, refracting;
    };
    const Row rows[] = {{0, 1, 1, 0, 1}, {1, 1, 0, 0, 1}, {2, 1, 1, 0, 1}, {3, 1, 1, 0, 1},
                        {4, 1, 1, 0, 1}, {5, 1, 1, 0, 1}, {6, 0, 0, 0, 1}, {7, 0, 0, 1, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(adjustVariantForRow(o, row.row) != 0, row.opaque) << "opaque, row " << row.row;
        EXPECT_EQ(adjustVariantForRow(t, row.row) != 0, row.tested) << "tested, row " << row.row;
        EXPECT_EQ(adjustVariantForRow(b, row.row) != 0, row.blended) << "blended, row " << row.row;
        EXPECT_EQ(adjustVariantForRow(r, row.row) != 0, row.refracting) << "refracting, row " << row.row;
    }
    // Shadow rows keep only what the alpha test needs.
    const uint32_t shadowTested = adjustVariantForRow(t, ROW_SHADOW_DEPTH);
    EXPECT_TRUE(shadowTested & VARIANT_BASE_MAP);
    EXPECT_TRUE(shadowTested & VARIANT_SHADOW_MAP_RENDERING);
    EXPECT_TRUE(shadowTested & VARIANT_DEPTH_SHADOW_MAP);
    EXPECT_FALSE(shadowTested & (VARIANT_EMISSIVE_MAP | VARIANT_NORMAL_MAP | VARIANT_LIGHT | VARIANT_AMBIENT));
    EXPECT_FALSE(adjustVariantForRow(o, ROW_SHADOW_DISTANCE) & (VARIANT_BASE_MAP | VARIANT_DEPTH_SHADOW_MAP));
    // The extra-lights row adds light only: no ambient, emissive, reflection or refraction.
    const uint32_t extra = adjustVariantForRow(o, ROW_EXTRA_LIGHTS);
    EXPECT_FALSE(extra & (VARIANT_AMBIENT | VARIANT_EMISSIVE_MAP));
    EXPECT_TRUE(extra & (VARIANT_LIGHT | VARIANT_NORMAL_MAP));
    EXPECT_TRUE(adjustVariantForRow(o, ROW_BASE) & VARIANT_EMISSIVE_MAP);
    EXPECT_TRUE(adjustVariantForRow(r, ROW_SCENE_COPY) & VARIANT_SCENE_COPY_RENDERING);
}

TEST_F(MaterialTest, EqualDescriptionsShareOneMaterial) {
    MaterialManager& manager = MaterialManager::instance();
    MaterialDesc a;
    a.name = "first";
    a.baseMap = texture(PF_BYTE_RGB24);
    a.cosPower = 30.0f;
    MaterialDesc b = a;
    b.name = "second";  // names do not count
    Material* first = manager.getMaterial(a);
    Material* second = manager.getMaterial(b);
    EXPECT_EQ(first, second);
    EXPECT_EQ(manager.materialCount(), 1u);
    b.cosPower = 31.0f;
    Material* third = manager.getMaterial(b);
    EXPECT_NE(first, third);
    EXPECT_EQ(manager.materialCount(), 2u);
    // The material holds its own texture reference.
    EXPECT_EQ(a.baseMap->getRefCount(), 1 + 2);
    for (Material* m : {first, second, third}) manager.releaseMaterial(m);
}

TEST_F(MaterialTest, CustomSlotLimitsAreLoggedAndEnforced) {
    MaterialDesc desc;
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(desc.addCustomTexture("tex" + std::to_string(i), nullptr));
    EXPECT_FALSE(desc.addCustomTexture("seventh", nullptr));
    EXPECT_EQ(sink.text(), "Error: too many custom textures! Maximal 6allowed.\n");
    sink.clear();
    const float value[4] = {1, 2, 0, 0};
    EXPECT_FALSE(desc.addCustomParameter(std::string(64, 'p'), value));
    EXPECT_EQ(sink.text(), "Error: too long custom parameter name '" + std::string(64, 'p') + "'! Maximal 64allowed.\n");
    EXPECT_TRUE(desc.addCustomParameter(std::string(63, 'p'), value));
    EXPECT_FLOAT_EQ(desc.customParameters[0].value[2], 0.0f);
}

TEST_F(MaterialTest, FresnelTermAndReflectionFlags) {
    MaterialDesc desc;
    desc.refractiveIndex = 1.5f;
    desc.reflectionMap = true;
    desc.reflectionCube = true;
    Material material(desc);
    EXPECT_NEAR(material.fresnelR0(), 0.04f, 1e-6f);
    EXPECT_TRUE(material.variant(ROW_BASE, 0) & VARIANT_CUBE_REFLECTION);
    EXPECT_FALSE(material.variant(ROW_BASE, 0) & VARIANT_PLANAR_REFLECTION);
    EXPECT_EQ(material.variant(ROW_BASE, 1), 0u);  // one level without a custom shader
    desc.refractiveIndex = -1.0f;
    EXPECT_EQ(Material(desc).fresnelR0(), 0.0f);
}

class CustomShaderTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
    }
    void TearDown() override {
        FileSystem::instance().clear();
        MaterialTest::TearDown();
    }
    test::TempDir dir;
};

TEST_F(CustomShaderTest, LevelsTexturesParametersAndInjections) {
    test::writeFile(dir / "water.xml", R"(<CustomShader>
  <LodLevel startDistance="50">
    <Textures><Texture name="waveMap"/><Texture name="foamMap"/></Textures>
    <Parameters><Parameter name="speed" target="In.waveSpeed"/><Parameter name="broken"/><Parameter name="late" target="x"/></Parameters>
    <CodeInjections>
      <CodeInjection position="albedo">albedo *= 0.5;</CodeInjection>
      <CodeInjection position="empty"></CodeInjection>
      <CodeInjection position="">never</CodeInjection>
      <CodeInjection position="after">never either</CodeInjection>
    </CodeInjections>
  </LodLevel>
</CustomShader>)");
    CustomShader shader("water.xml", nullptr);
    ASSERT_EQ(shader.levels().size(), 2u);  // a plain level from 0 comes first
    EXPECT_TRUE(shader.levels()[0].textures.empty());
    const CustomShader::Level& level = shader.levels()[1];
    EXPECT_EQ(level.textures, (std::vector<std::string>{"waveMap", "foamMap"}));
    ASSERT_EQ(level.parameters.size(), 1u);  // a parameter without target ends the list
    EXPECT_EQ(level.parameters[0].second, "In.waveSpeed");
    ASSERT_EQ(level.injections.size(), 1u);  // empty code skipped, empty position ends the list
    EXPECT_EQ(level.injections[0].position, "albedo");
    EXPECT_EQ(shader.selectLod(10.0f), 0);
    EXPECT_EQ(shader.selectLod(50.0f), 1);
}

TEST_F(CustomShaderTest, UnsortedDistancesAreLoggedOnceAndKept) {
    test::writeFile(dir / "lods.xml", R"(<CustomShader><LodLevel startDistance="0"/><LodLevel startDistance="100"/>
<LodLevel startDistance="100"/></CustomShader>)");
    CustomShader shader("lods.xml", nullptr);
    EXPECT_EQ(sink.text(), "Error: CustomShader, lod distances have to be sorted\n");
    ASSERT_EQ(shader.levels().size(), 3u);
    EXPECT_EQ(shader.selectLod(150.0f), 2);
    EXPECT_EQ(shader.selectLod(99.0f), 0);
    CustomShader missing("nothing.xml", nullptr);
    EXPECT_TRUE(missing.levels().empty());
    EXPECT_EQ(missing.selectLod(5.0f), 0);
}

} // namespace
} // namespace talven
