// Patch materials: their class by distance, the rows that get the terrain's code, the textures they
// hold, and the texture units they bind.
#include "render/RenderContext.h"
#include "resource/ResourceManager.h"
#include "scenegraph/Shape.h"
#include "scenegraph/VertexBufferGeometry.h"
#include "shader/Shader.h"
#include "terrain/TerrainMaterialFixture.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talven {
namespace {

using test::lightCodeOf;

TerrainMaterialDesc blendRange(float start, float end) {
    TerrainMaterialDesc desc;
    desc.entityFlag = 0;
    desc.lodBlendStart = start;
    desc.lodBlendEnd = end;
    return desc;
}

TEST(TerrainMaterialLod, ClassIsNearOnlyWhenTheWholePatchIsNearAndFarOnlyWhenItIsWhollyBeyond) {
    TerrainMaterial material(blendRange(100.0f, 220.0f));
    // Distances reach the nearest point of the bounding sphere, as the render queues measure them.
    struct Case {
        float distance, radius;
        int expected;
    } const cases[] = {
        {50.0f, 20.0f, TERRAIN_LOD_NEAR},    // farthest point 90
        {59.0f, 20.0f, TERRAIN_LOD_NEAR},    // farthest point 99
        {61.0f, 20.0f, TERRAIN_LOD_BLEND},   // farthest point 101: straddles the start
        {70.0f, 20.0f, TERRAIN_LOD_BLEND},   // centre at 90, nearer than the start
        {150.0f, 20.0f, TERRAIN_LOD_BLEND},
        {215.0f, 20.0f, TERRAIN_LOD_BLEND},  // straddles the end
        {221.0f, 20.0f, TERRAIN_LOD_FAR},
        {99.0f, 0.0f, TERRAIN_LOD_NEAR},
        {221.0f, 0.0f, TERRAIN_LOD_FAR},
        {-30.0f, 20.0f, TERRAIN_LOD_NEAR},   // camera inside a small patch's bounds
        {-30.0f, 200.0f, TERRAIN_LOD_BLEND}, // camera inside a patch that reaches beyond the start
    };
    for (const Case& c : cases)
        EXPECT_EQ(material.lodClass(c.distance, c.radius), c.expected) << "distance " << c.distance << " radius " << c.radius;
}

TEST(TerrainMaterialLod, SelectionTakesTheRadiusFromTheShapesBounds) {
    TerrainMaterial material(blendRange(100.0f, 220.0f));
    auto* geometry = new VertexBufferGeometry("patch", false);
    geometry->setBounds(BoundingSphere({8.0f, 0.0f, 8.0f}, 20.0f));
    Shape shape("patch", geometry);
    shape.setTranslation({500.0f, 3.0f, -40.0f});
    // Centre 90 away: nearer than the start, but the patch reaches to 110.
    EXPECT_EQ(material.selectLod(70.0f, &shape), TERRAIN_LOD_BLEND);
    EXPECT_EQ(material.selectLod(59.0f, &shape), TERRAIN_LOD_NEAR);
    EXPECT_EQ(material.selectLod(221.0f, &shape), TERRAIN_LOD_FAR);
    EXPECT_EQ(material.selectLod(70.0f), TERRAIN_LOD_NEAR);  // without a shape the patch is a point
}

TEST(TerrainMaterialRows, EachClassInjectsItsCodeWhereTheSurfaceIsShadedAndNothingElsewhere) {
    TerrainMaterialDesc desc = blendRange(100.0f, 220.0f);
    desc.codes[0] = 5;
    desc.codes[1] = 6;
    desc.codes[2] = 7;
    desc.allowVolumeFog = true;
    TerrainMaterial material(desc);
    struct Row {
        int row;
        bool drawn;
        bool code;
    } const rows[] = {{ROW_DEPTH_ONLY, true, false},     {ROW_TEXTURE_MAPS, true, true},
                      {ROW_SHADOW_DEPTH, true, false},   {ROW_SHADOW_DISTANCE, true, false},
                      {ROW_BASE, true, true},            {ROW_EXTRA_LIGHTS, true, true},
                      {ROW_SCENE_COPY, false, false},    {ROW_BLENDED, false, false}};
    for (const Row& r : rows) {
        for (int lod = 0; lod < TERRAIN_LOD_CLASSES; ++lod) {
            const uint32_t variant = material.variant(r.row, lod);
            EXPECT_EQ(variant != 0, r.drawn) << "row " << r.row << " class " << lod;
            EXPECT_EQ(variantCodeSet(variant), r.code ? uint32_t(desc.codes[lod]) : 0u) << "row " << r.row << " class " << lod;
            // The classes differ in nothing but their code.
            EXPECT_EQ(variant & 0x1FFFFFF, material.variant(r.row, 0) & 0x1FFFFFF);
        }
    }
    uint32_t features = VARIANT_ALWAYS;
    EXPECT_FALSE(material.lodFeatures(3, ROW_BASE, features));
    EXPECT_EQ(features, uint32_t(VARIANT_ALWAYS));
}

using TerrainMaterialTest = test::TerrainMaterialFixture;

TerrainPatchMaterialInput threeLayerPatch(Texture* const layers[3], Texture* weights, Texture* colorMap) {
    TerrainPatchMaterialInput input;
    input.shapeName = "patch_3_4";
    input.layerCount = 3;
    for (int i = 0; i < 3; ++i) input.layers[i] = {layers[i], 16.0f * float(i + 1), i == 1 ? 1.0f : 0.0f};
    input.weightsTexture = weights;
    input.colorTexture = colorMap;
    input.lodBlendStart = 80.0f;
    input.lodBlendEnd = 200.0f;
    input.unitsPerPixel = 2.0f;
    input.heightmapSize = 257;
    return input;
}

TEST_F(TerrainMaterialTest, PatchDescriptionTakesTheLayersCodesAndTerrainSize) {
    Texture* layers[3] = {color(1, 0, 0), color(0, 1, 0), color(0, 0, 1)};
    Texture* weights = color(1, 1, 0, 0.5f);
    Texture* colorMap = color(0.5f, 0.5f, 0.5f);
    TerrainMaterialDesc desc;
    fillTerrainMaterialDesc(desc, threeLayerPatch(layers, weights, colorMap));
    EXPECT_EQ(desc.name, "patch_3_4_material");
    EXPECT_EQ(desc.entityFlag, 0);
    EXPECT_TRUE(desc.allowVolumeFog);
    EXPECT_EQ(desc.cosPower, 0.0f);
    EXPECT_EQ(materialFeatures(desc) & VARIANT_SPECULAR, 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(desc.layerTextures[i], layers[i]);
        EXPECT_FLOAT_EQ(desc.layerRepeats[i], 16.0f * float(i + 1));
    }
    EXPECT_EQ(desc.layerTextures[3], nullptr);
    EXPECT_FLOAT_EQ(desc.layerPlanes[1], 1.0f);
    EXPECT_EQ(desc.weightsTexture, weights);
    EXPECT_EQ(desc.lodMapTexture, colorMap);
    EXPECT_EQ(desc.codes[0], terrainCode(3, 0));
    EXPECT_EQ(desc.codes[1], terrainCode(3, 1));
    EXPECT_EQ(desc.codes[2], terrainCode(0, 1));
    EXPECT_FLOAT_EQ(desc.terrainSize, 512.0f);

    // The material's blend vector: start, end, half the terrain size and its inverse.
    TerrainMaterial* material = createTerrainPatchMaterial(threeLayerPatch(layers, weights, colorMap));
    const float* infos = material->lodBlendInfos();
    EXPECT_FLOAT_EQ(infos[0], 80.0f);
    EXPECT_FLOAT_EQ(infos[1], 200.0f);
    EXPECT_FLOAT_EQ(infos[2], 256.0f);
    EXPECT_FLOAT_EQ(infos[3], 1.0f / 512.0f);
    EXPECT_EQ(material->layerCount(), 3);
    material->release();

    // A selected layer without a texture ends the list: the code must not sample past it.
    Texture* gap[3] = {layers[0], nullptr, layers[2]};
    test::LogCapture log;
    fillTerrainMaterialDesc(desc, threeLayerPatch(gap, weights, colorMap));
    EXPECT_EQ(desc.layerTextures[1], nullptr);
    EXPECT_EQ(desc.layerTextures[2], nullptr);
    EXPECT_EQ(desc.codes[0], terrainCode(1, 0));
    EXPECT_EQ(log.count("Warning: terrain layer 1 of 'patch_3_4' has no detail texture"), 1);

    for (Texture* texture : {layers[0], layers[1], layers[2], weights, colorMap})
        ResourceManager::instance().releaseResource(texture);
}

TEST_F(TerrainMaterialTest, TexturesAreHeldWhileTheMaterialLivesAndReleasedThroughTheResourceManager) {
    Texture* layers[3] = {color(1, 0, 0), color(0, 1, 0), color(0, 0, 1)};
    Texture* weights = color(1, 0, 0, 0.25f);
    Texture* colorMap = color(0.25f, 0.5f, 0.75f);
    std::vector<std::string> names;
    for (Texture* texture : {layers[0], layers[1], layers[2], weights, colorMap}) names.push_back(texture->getName());

    TerrainMaterial* material = createTerrainPatchMaterial(threeLayerPatch(layers, weights, colorMap));
    for (Texture* texture : {layers[0], layers[1], layers[2], weights, colorMap}) {
        EXPECT_EQ(texture->getRefCount(), 2) << texture->getName();
        ResourceManager::instance().releaseResource(texture);  // the test's own
    }
    // Only the material keeps them now.
    for (const std::string& name : names) EXPECT_NE(ResourceManager::instance().find(name), nullptr) << name;
    EXPECT_TRUE(material->release());
    for (const std::string& name : names) EXPECT_EQ(ResourceManager::instance().find(name), nullptr) << name;
}

// The GL texture bound to each unit, identified by binding the engine's textures one by one.
class UnitProbe {
public:
    explicit UnitProbe(IRenderDevice* device) : device_(device) {}
    GLint nameOf(Texture* texture) {
        device_->setTexture(7, texture->textureObject());
        const GLint name = boundAt(7);
        device_->setTexture(7, nullptr);
        return name;
    }
    static GLint boundAt(int unit) {
        GLint active = 0, name = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        glActiveTexture(GLenum(active));
        return name;
    }

private:
    IRenderDevice* device_;
};

// Three selected layers: each class binds consecutive units in the order its program declares
// its samplers, and the shadow map's unit follows them.
TEST_F(TerrainMaterialTest, EachClassBindsItsTexturesToTheUnitsItsProgramSamples) {
    Texture* layers[3] = {color(1, 0, 0), color(0, 1, 0), color(0, 0, 1)};
    Texture* weights = color(1, 0, 0, 0.5f);
    Texture* colorMap = color(1, 1, 0);
    TerrainMaterial* material = createTerrainPatchMaterial(threeLayerPatch(layers, weights, colorMap));
    UnitProbe probe(device());
    const GLint layer0 = probe.nameOf(layers[0]), layer1 = probe.nameOf(layers[1]), layer2 = probe.nameOf(layers[2]);
    const GLint weightsName = probe.nameOf(weights), lodName = probe.nameOf(colorMap);

    struct Case {
        int lod;
        std::vector<std::string> samplers;
        std::vector<GLint> units;
    } const cases[] = {
        {TERRAIN_LOD_NEAR, {"layer0Map", "layer1Map", "layer2Map", "weightsMap"}, {layer0, layer1, layer2, weightsName}},
        {TERRAIN_LOD_BLEND,
         {"layer0Map", "layer1Map", "layer2Map", "weightsMap", "lodMap"},
         {layer0, layer1, layer2, weightsName, lodName}},
        {TERRAIN_LOD_FAR, {"lodMap"}, {lodName}},
    };
    RenderSettings settings;
    RenderContext context;
    context.settings = &settings;
    const uint32_t shadowed = lightCodeOf(1, 0, 0, true);
    for (const Case& c : cases) {
        SCOPED_TRACE("class " + std::to_string(c.lod));
        const ShaderKey key = keyFor(material->variant(ROW_BASE, c.lod), shadowed);
        auto [vertex, fragment] = builder()->build(key);
        ASSERT_NE(vertex, nullptr) << device()->getLastCompilerListing();
        ASSERT_NE(fragment, nullptr) << device()->getLastCompilerListing();
        std::vector<std::string> expected;
        for (const std::string& name : c.samplers) expected.push_back("In.samplers." + name);
        expected.push_back("In.samplers.depthShadowMap");
        EXPECT_EQ(fragment->program()->samplerNames(), expected);

        for (int unit = 0; unit < 7; ++unit) device()->setTexture(unit, nullptr);
        MaterialBindParameters parameters;
        parameters.lod = c.lod;
        parameters.context = &context;
        parameters.vertex = vertex;
        parameters.fragment = fragment;
        parameters.key = &key;
        ASSERT_TRUE(material->bind(parameters, true));
        std::vector<GLint> bound;
        for (size_t unit = 0; unit < c.units.size() + 1; ++unit) bound.push_back(UnitProbe::boundAt(int(unit)));
        std::vector<GLint> want = c.units;
        want.push_back(0);  // the shadow map's unit is the shape's to fill
        EXPECT_EQ(bound, want);
        EXPECT_EQ(material->unitsInUse(), int(c.units.size()));
        material->unbind(parameters);
    }

    // Depth and shadow rows run the plain programs: no terrain unit is taken.
    for (int row : {int(ROW_DEPTH_ONLY), int(ROW_SHADOW_DEPTH)}) {
        const ShaderKey key = keyFor(material->variant(row, TERRAIN_LOD_BLEND));
        auto [vertex, fragment] = builder()->build(key);
        ASSERT_NE(vertex, nullptr);
        ASSERT_NE(fragment, nullptr);
        EXPECT_TRUE(fragment->program()->samplerNames().empty()) << "row " << row;
        MaterialBindParameters parameters;
        parameters.lod = TERRAIN_LOD_BLEND;
        parameters.context = &context;
        parameters.vertex = vertex;
        parameters.fragment = fragment;
        parameters.key = &key;
        ASSERT_TRUE(material->bind(parameters, true));
        EXPECT_EQ(material->unitsInUse(), 0) << "row " << row;
        material->unbind(parameters);
    }
    material->release();
    for (Texture* texture : {layers[0], layers[1], layers[2], weights, colorMap})
        ResourceManager::instance().releaseResource(texture);
}

// In depth-only and shadow rows the sources are exactly those of the same material without
// terrain code.
TEST_F(TerrainMaterialTest, DepthAndShadowPassesInjectNoCode) {
    Texture* layers[3] = {color(1, 0, 0), color(0, 1, 0), color(0, 0, 1)};
    Texture* weights = color(1, 0, 0, 0.5f);
    Texture* colorMap = color(1, 1, 0);
    TerrainMaterial* material = createTerrainPatchMaterial(threeLayerPatch(layers, weights, colorMap));
    TerrainMaterialDesc plainDesc;
    fillTerrainMaterialDesc(plainDesc, threeLayerPatch(layers, weights, colorMap));
    const uint32_t plainFeatures = materialFeatures(plainDesc);
    for (int row : {int(ROW_DEPTH_ONLY), int(ROW_SHADOW_DEPTH), int(ROW_SHADOW_DISTANCE)}) {
        for (int lod = 0; lod < TERRAIN_LOD_CLASSES; ++lod) {
            const std::string source = builder()->assembleSource(keyFor(material->variant(row, lod)));
            EXPECT_EQ(source, builder()->assembleSource(keyFor(adjustVariantForRow(plainFeatures, row))))
                << "row " << row << " class " << lod;
            EXPECT_EQ(source.find("terrainLodBlendInfosWorldOffsetInvScale"), std::string::npos);
        }
    }
    // The base row does carry it, so the comparison above can tell.
    EXPECT_NE(builder()->assembleSource(keyFor(material->variant(ROW_BASE, TERRAIN_LOD_FAR)))
                  .find("terrainLodBlendInfosWorldOffsetInvScale"),
              std::string::npos);
    material->release();
    for (Texture* texture : {layers[0], layers[1], layers[2], weights, colorMap})
        ResourceManager::instance().releaseResource(texture);
}

} // namespace
} // namespace talven
