// The terrain's generated code sets: their injection points, their sampler order, which lighting
// they carry, and that every set compiles through the shipped shader library, the builder and the
// device. What the lighting looks like is the render test's (TerrainMaterialRenderTest): these
// tests check the structure the shader library relies on, not the wording of the code.
#include "shader/Preprocessor.h"
#include "shader/Shader.h"
#include "terrain/TerrainMaterialFixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace talven {
namespace {

using test::lightCodeOf;

std::vector<std::string> pointsOf(const std::vector<CodeInjection>& pairs) {
    std::vector<std::string> names;
    for (const CodeInjection& pair : pairs) names.push_back(pair.position);
    return names;
}

const std::string& codeAt(const std::vector<CodeInjection>& pairs, const std::string& point) {
    static const std::string none;
    for (const CodeInjection& pair : pairs)
        if (pair.position == point) return pair.code;
    return none;
}

// Sampler names in declaration order.
std::vector<std::string> samplersDeclared(const std::string& code) {
    static const std::regex declaration(R"(uniform\s+sampler2D\s+(\w+)\s*:\s*TEXUNITN)");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), declaration); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1].str());
    return names;
}

std::string preprocess(const std::string& source) {
    std::string output;
    PreprocessorJob job;
    job.setInput(source);
    job.fileName = "shared/shader/tempFile.cg";
    job.outputText = &output;
    EXPECT_TRUE(job.run());
    return output;
}

// The coordinate sets the vertex lighting hands its per-vertex light in: present in a program's
// source exactly when its code set was generated with vertex lighting.
constexpr const char* kVertexLightingSet = "VERTEXLIGHTING_TEXCOORD";

TEST(TerrainCodeText, NinePairsInOrderWithTheLodFadeOnlyWhenLayersMeetTheLodMap) {
    for (int n = 0; n <= 4; ++n) {
        for (int mode = 0; mode <= 1; ++mode) {
            for (bool lighting : {false, true}) {
                SCOPED_TRACE("layers " + std::to_string(n) + " mode " + std::to_string(mode) +
                             (lighting ? " vertex lighting" : ""));
                const std::vector<CodeInjection> pairs = terrainCodeInjections(n, mode, lighting);
                const bool fades = n > 0 && mode == 1;
                EXPECT_EQ(pointsOf(pairs),
                          (std::vector<std::string>{"NUM_TEXCOORDS", "VS_INPUT", "VS_OUTPUT", "POST_SET_TEXCOORDS_VS",
                                                    fades ? "VS_END" : "", "SAMPLERS", "POST_ALBEDO_FS",
                                                    "DIFFUSE_LIGHTING_DIR_FS", "HAS_TEXTURES"}));
                if (!fades) {
                    EXPECT_EQ(pairs[4].code, "");
                }
                EXPECT_EQ(codeAt(pairs, "HAS_TEXTURES"), "#define _HAS_TEXTURES");
            }
        }
    }
}

TEST(TerrainCodeText, SamplersAndCoordinateSetsFollowLayerOrderThenWeightsThenLodMap) {
    struct Case {
        int n, mode;
        std::vector<std::string> samplers;
    } const cases[] = {
        {3, 1, {"layer0Map", "layer1Map", "layer2Map", "weightsMap", "lodMap"}},
        {3, 0, {"layer0Map", "layer1Map", "layer2Map", "weightsMap"}},
        {0, 1, {"lodMap"}},
        {4, 1, {"layer0Map", "layer1Map", "layer2Map", "layer3Map", "weightsMap", "lodMap"}},
        {1, 0, {"layer0Map", "weightsMap"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("layers " + std::to_string(c.n) + " mode " + std::to_string(c.mode));
        const std::vector<CodeInjection> pairs = terrainCodeInjections(c.n, c.mode, false);
        EXPECT_EQ(samplersDeclared(codeAt(pairs, "SAMPLERS")), c.samplers);
        // Each layer claims a coordinate set, then the weights; the colour map reuses the albedo set.
        const std::string& sets = codeAt(pairs, "NUM_TEXCOORDS");
        size_t at = 0;
        for (int i = 0; i < c.n; ++i) {
            at = sets.find("#defeval TERRAINLAYER" + std::to_string(i) + "_TEXCOORD NEXT_TEXCOORD\n", at);
            ASSERT_NE(at, std::string::npos) << sets;
        }
        EXPECT_EQ(sets.find("TERRAINBLENDWEIGHTS_TEXCOORD", at) != std::string::npos, c.n > 0) << sets;
        // Every layer is summed with its channel of the weights texture.
        const std::string& albedo = codeAt(pairs, "POST_ALBEDO_FS");
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(albedo.find("terrainBlendWeights[" + std::to_string(i) + "]") != std::string::npos, i < c.n);
        EXPECT_EQ(albedo.find("lodMap") != std::string::npos, c.mode == 1);
    }
}

// Vertex lighting claims one coordinate set per directional light, writes them in the vertex
// program and replaces the per-pixel diffuse term; without it those points stay empty.
TEST(TerrainCodeText, VertexLightingClaimsACoordinateSetPerDirectionalLightAndReplacesTheDiffuseTerm) {
    for (bool lighting : {false, true}) {
        SCOPED_TRACE(lighting ? "vertex lighting" : "pixel lighting");
        const std::vector<CodeInjection> pairs = terrainCodeInjections(2, 1, lighting);
        EXPECT_EQ(codeAt(pairs, "NUM_TEXCOORDS").find("VERTEXLIGHTING_TEXCOORD NEXT_I_TEXCOORD(NUM_DIRECTIONAL_LIGHTS)") !=
                      std::string::npos,
                  lighting);
        EXPECT_EQ(codeAt(pairs, "POST_SET_TEXCOORDS_VS").find(kVertexLightingSet) != std::string::npos, lighting);
        EXPECT_EQ(codeAt(pairs, "DIFFUSE_LIGHTING_DIR_FS").find(kVertexLightingSet) != std::string::npos, lighting);
        EXPECT_EQ(codeAt(pairs, "DIFFUSE_LIGHTING_DIR_FS").empty(), !lighting);
    }
}

using TerrainCodeTest = test::TerrainMaterialFixture;

TEST_F(TerrainCodeTest, SetsAreMadeOncePerLayerCountAndModeAndNoLayersWithoutLodMapHasNone) {
    EXPECT_EQ(terrainCode(0, 0), 0);
    std::vector<int> seen;
    for (int n = 0; n <= 4; ++n) {
        for (int mode = 0; mode <= 1; ++mode) {
            if (n == 0 && mode == 0) continue;
            const int code = terrainCode(n, mode);
            EXPECT_GT(code, 0);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), code), 0) << "layers " << n << " mode " << mode;
            seen.push_back(code);
            EXPECT_EQ(terrainCode(n, mode), code);
        }
    }
    EXPECT_EQ(seen.size(), 9u);
    // More layers than a patch can sample count as four.
    EXPECT_EQ(terrainCode(7, 1), terrainCode(4, 1));
}

TEST_F(TerrainCodeTest, ANewBuilderGetsItsOwnSets) {
    terrainCode(2, 0);
    terrainCode(2, 1);
    // The manager replaces its builder; the new one has never heard of the old indices.
    MaterialManager::instance().shutdown();
    builder()->registerCodeSet({{"fragmentEnd", "// another material's code\n"}}, {});
    const int code = terrainCode(2, 1);
    const uint32_t variant = (VARIANT_ALWAYS | VARIANT_AMBIENT) | uint32_t(code) << 25;
    const std::string source = builder()->assembleSource(keyFor(variant));
    EXPECT_NE(source.find("uniform sampler2D   weightsMap"), std::string::npos);
    EXPECT_EQ(source.find("another material's code"), std::string::npos);
}

TEST_F(TerrainCodeTest, LightingKeyDecidesTheGeneratedLightingAtFirstGenerationOnly) {
    struct Case {
        const char* value;  // null: key absent
        bool vertexLighting;
    } const cases[] = {{nullptr, false}, {"true", false}, {"false", true}, {"TRUE", true}, {"", true}, {"0", true}};
    const uint32_t lightCode = lightCodeOf(1, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("absent"));
        resetTerrainCodes();
        setTerrainVertexLighting(false);
        setTerrainVertexLightingConfig(terrainVertexLightingFromKey(c.value));
        // The configuration only takes effect when a terrain adopts it.
        EXPECT_FALSE(terrainVertexLighting());
        applyTerrainVertexLightingConfig();
        EXPECT_EQ(terrainVertexLighting(), c.vertexLighting);

        const uint32_t variant = (VARIANT_ALWAYS | VARIANT_AMBIENT | VARIANT_LIGHT) | uint32_t(terrainCode(2, 1)) << 25;
        const std::string source = builder()->assembleSource(keyFor(variant, lightCode));
        EXPECT_EQ(source.find(kVertexLightingSet) != std::string::npos, c.vertexLighting);
    }
    // Generated sets keep the lighting they were made with.
    resetTerrainCodes();
    setTerrainVertexLighting(true);
    const int code = terrainCode(1, 0);
    setTerrainVertexLighting(false);
    EXPECT_EQ(terrainCode(1, 0), code);
    const uint32_t variant = (VARIANT_ALWAYS | VARIANT_AMBIENT | VARIANT_LIGHT) | uint32_t(code) << 25;
    EXPECT_NE(builder()->assembleSource(keyFor(variant, lightCode)).find(kVertexLightingSet), std::string::npos);
}

TEST_F(TerrainCodeTest, SamplerUnitsOfTheBlendProgramFollowTheCodeAndPrecedeTheShadowMap) {
    const uint32_t features = VARIANT_ALWAYS | VARIANT_AMBIENT | VARIANT_LIGHT | VARIANT_FOG;
    const uint32_t variant = features | uint32_t(terrainCode(3, 1)) << 25;
    const std::string text = preprocess(builder()->assembleSource(keyFor(variant, lightCodeOf(1, 0, 0, true))));
    static const std::regex declaration(R"(sampler\w*\s+(\w+)\s*:\s*TEXUNIT(\d+))");
    std::vector<std::pair<std::string, int>> units;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it)
        units.emplace_back((*it)[1].str(), std::stoi((*it)[2]));
    EXPECT_EQ(units, (std::vector<std::pair<std::string, int>>{{"layer0Map", 0}, {"layer1Map", 1}, {"layer2Map", 2},
                                                               {"weightsMap", 3}, {"lodMap", 4}, {"depthShadowMap", 5}}));
    auto [vertex, fragment] = builder()->build(keyFor(variant, lightCodeOf(1, 0, 0, true)));
    ASSERT_NE(vertex, nullptr) << device()->getLastCompilerListing();
    ASSERT_NE(fragment, nullptr) << device()->getLastCompilerListing();
    // The compiled program keeps every one of them, so the material's consecutive units meet them.
    EXPECT_EQ(fragment->program()->samplerNames(),
              (std::vector<std::string>{"In.samplers.layer0Map", "In.samplers.layer1Map", "In.samplers.layer2Map",
                                        "In.samplers.weightsMap", "In.samplers.lodMap", "In.samplers.depthShadowMap"}));
    for (const char* name : {"In.terrainLayerRepeat", "In.terrainLodBlendInfosWorldOffsetInvScale"})
        EXPECT_GE(vertex->program()->getParameterIndex(name), 0) << name;
}

// Every set the terrain can make, with either lighting, compiles with the light groups, fog and
// rows a patch meets.
TEST_F(TerrainCodeTest, EveryLayerCountModeAndLightingCompiles) {
    const uint32_t features = VARIANT_ALWAYS | VARIANT_AMBIENT | VARIANT_LIGHT | VARIANT_FOG | VARIANT_VOLUME_FOG;
    struct Lights {
        const char* name;
        uint32_t code;
    } const lightCases[] = {{"unlit", 0},
                            {"one directional", lightCodeOf(1, 0, 0)},
                            {"shadowed directional, point", lightCodeOf(1, 1, 0, true)},
                            {"four directionals", lightCodeOf(4, 0, 0)},
                            {"spot", lightCodeOf(0, 0, 1)}};
    int programs = 0;
    for (bool lighting : {false, true}) {
        // A fresh builder, so no program of the other lighting is taken from its map.
        resetTerrainCodes();
        MaterialManager::instance().shutdown();
        setTerrainVertexLighting(lighting);
        for (int n = 0; n <= 4; ++n) {
            for (int mode = 0; mode <= 1; ++mode) {
                const uint32_t code = uint32_t(terrainCode(n, mode));
                for (const Lights& lights : lightCases) {
                    for (int row : {int(ROW_BASE), int(ROW_EXTRA_LIGHTS)}) {
                        if (row == ROW_EXTRA_LIGHTS && lights.code == 0) continue;
                        const uint32_t variant = adjustVariantForRow(features | code << 25, row);
                        ShaderKey key = ShaderKey::make(variant, 0, lights.code, 1, 1, false);
                        auto [vertex, fragment] = builder()->build(key);
                        const std::string what = "layers " + std::to_string(n) + " mode " + std::to_string(mode) +
                                                 (lighting ? " vertex" : " pixel") + " lighting, " + lights.name +
                                                 ", row " + std::to_string(row);
                        ASSERT_NE(vertex, nullptr) << what << "\n" << device()->getLastCompilerListing();
                        ASSERT_NE(fragment, nullptr) << what << "\n" << device()->getLastCompilerListing();
                        ++programs;
                    }
                }
            }
        }
    }
    EXPECT_EQ(programs, 2 * 10 * 9);
}

} // namespace
} // namespace talven
