// Terrains built from image files on a real GL device (offscreen driver): the patch grid with its
// shapes and neighbours, vertices and weights coordinates, layer weights and per-patch layer
// choice, distance LOD with edge flags, and every refusal of bad input with its message while the
// node stays usable.
#include "terrain/GeoMipMappingTerrain.h"
#include "terrain/GeoMipMappingTerrainPatch.h"
#include "terrain/TerrainIndexStrip.h"
#include "terrain/TerrainMaterial.h"
#include "terrain/TerrainTransformGroup.h"

#include "device/IRenderDevice.h"
#include "file/File.h"
#include "render/Material.h"
#include "render/RenderContext.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "support/ImageCompare.h"
#include "support/DeviceDataTest.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace talven {
namespace {

using test::LogCapture;

class TerrainBuildTest : public test::DeviceDataTest {
protected:
    void SetUp() override {
        DeviceDataTest::SetUp();
        if (HasFatalFailure()) return;
        test::Image8 detail{4, 4, 3, {}};
        for (int i = 0; i < 16; ++i) detail.pixels.insert(detail.pixels.end(), {uint8_t(i * 16), 120, 40});
        ASSERT_TRUE(test::writePng(dir / "detail.png", detail));
    }
    void TearDown() override {
        nodes.clear();
        DeviceDataTest::TearDown();
    }

    void writeGrey(const std::string& name, int width, int height, const std::function<int(int, int)>& value) {
        test::Image8 image{width, height, 1, {}};
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) image.pixels.push_back(uint8_t(value(c, r)));
        ASSERT_TRUE(test::writePng(dir / name, image));
    }
    static TerrainLayerDesc layer(const std::string& weights, float unitSize = 4.0f) {
        TerrainLayerDesc desc;
        desc.detailMapPath = "detail.png";
        desc.weightMapPath = weights;
        desc.unitSize = unitSize;
        return desc;
    }
    TerrainTransformGroup* build(const TerrainDesc& desc, const std::string& name = "land") {
        nodes.emplace_back(new TerrainTransformGroup(name, desc));
        return nodes.back().get();
    }
    // 33 x 33 samples rising 1 per column and 2 per row (one unit per byte), 2 units apart, in
    // 2 x 2 patches of 17, with one layer weighted by a 16 x 16 map.
    TerrainDesc slopeDesc() {
        writeGrey("slope.png", 33, 33, [](int c, int r) { return c + 2 * r; });
        writeGrey("full.png", 16, 16, [](int, int) { return 255; });
        TerrainDesc desc;
        desc.heightMapPath = "slope.png";
        desc.unitsPerPixel = 2.0f;
        desc.heightScale = 65535.0f;
        desc.layers = {layer("full.png")};
        return desc;
    }

    LogCapture log;
    std::vector<std::unique_ptr<TerrainTransformGroup>> nodes;
};

TEST_F(TerrainBuildTest, A513HeightmapMakes32x32PatchShapesWithFourLods) {
    writeGrey("big.png", 512, 512, [](int c, int r) { return (c + r) % 256; });
    writeGrey("w.png", 64, 64, [](int, int) { return 255; });
    TerrainDesc desc;
    desc.heightMapPath = "big.png";
    desc.layers = {layer("w.png")};
    TerrainTransformGroup* node = build(desc, "big");
    const GeoMipMappingTerrain& terrain = node->terrain();
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(terrain.size(), 513u);
    EXPECT_EQ(terrain.numPatches(), 32u);
    EXPECT_EQ(terrain.numLodLevels(), 3);
    EXPECT_FLOAT_EQ(terrain.halfExtent(), 256.0f);
    EXPECT_FLOAT_EQ(terrain.heightUnit(), 6553.6f / 65535.0f);
    EXPECT_TRUE(node->getTypeFlags() & kTerrainTransformGroupBit);
    ASSERT_EQ(node->getNumChildren(), 32 * 32);
    // Row by row, column by column, named row x column.
    EXPECT_EQ(node->getChildAt(0)->name(), "bigPatch0x0");
    EXPECT_EQ(node->getChildAt(1)->name(), "bigPatch0x1");
    EXPECT_EQ(node->getChildAt(32)->name(), "bigPatch1x0");
    auto* shape = static_cast<TerrainPatchShape*>(node->getChildAt(33));
    EXPECT_TRUE(shape->getTypeFlags() & kTerrainPatchShapeBit);
    EXPECT_TRUE(shape->renderFlags() & SHAPE_RECEIVES_SHADOWS);
    EXPECT_EQ(shape->geometry(), terrain.patch(1, 1));
    EXPECT_EQ(shape->geometry()->name(), "untitledTerrainPatch");
    // Neighbours, null at the terrain's edges.
    const GeoMipMappingTerrainPatch* p = terrain.patch(1, 1);
    EXPECT_EQ(p->top, terrain.patch(1, 0));
    EXPECT_EQ(p->bottom, terrain.patch(1, 2));
    EXPECT_EQ(p->left, terrain.patch(0, 1));
    EXPECT_EQ(p->right, terrain.patch(2, 1));
    const GeoMipMappingTerrainPatch* corner = terrain.patch(31, 31);
    EXPECT_EQ(corner->bottom, nullptr);
    EXPECT_EQ(corner->right, nullptr);
    EXPECT_EQ(terrain.patch(0, 0)->top, nullptr);
    EXPECT_EQ(terrain.patch(0, 0)->left, nullptr);
    // One buffer of 17 x 17 vertices of 28 bytes per patch, and a colour texture.
    EXPECT_EQ(terrain.vertexMemory(), size_t(32 * 32) * 17 * 17 * 28);
    ASSERT_NE(terrain.colorTexture(), nullptr);
    EXPECT_EQ(terrain.colorTexture()->name().rfind("BaseTerrainColorTexture", 0), 0u);
    EXPECT_EQ(terrain.colorTexture()->textureObject()->getWidth(), 512);
    ASSERT_NE(p->weightsTexture(), nullptr);
    EXPECT_EQ(p->weightsTexture()->name().rfind("GeoMipMappingTerrainPatchDetailLayerWeightsTexture", 0), 0u);
    EXPECT_EQ(p->weightsTexture()->textureObject()->getWidth(), 2);  // 64 texels over 32 patches
}

TEST_F(TerrainBuildTest, VerticesFollowTheHeightsWithNormalsAndWeightCoordinates) {
    TerrainTransformGroup* node = build(slopeDesc());
    const GeoMipMappingTerrain& terrain = node->terrain();
    ASSERT_EQ(terrain.numPatches(), 2u);
    GeoMipMappingTerrainPatch* patch = terrain.patch(1, 0);  // columns 16..32, rows 0..16
    std::vector<TerrainVertex> vertices(17 * 17);
    ASSERT_TRUE(patch->vertexBuffer()->read(0, vertices.size() * sizeof(TerrainVertex), vertices.data()));
    const auto vertex = [&](int c, int r) -> const TerrainVertex& { return vertices[size_t(c - 16 + (r * 17))]; };
    // Sample (20, 5): x = 2 (20 - 16), z = 2 (5 - 16), height 20 + 10.
    const TerrainVertex& v = vertex(20, 5);
    EXPECT_FLOAT_EQ(v.position[0], 8.0f);
    EXPECT_FLOAT_EQ(v.position[1], 30.0f);
    EXPECT_FLOAT_EQ(v.position[2], -22.0f);
    // Interior slope: gx = 0.2 * 4 * (-1 - 1) per side, gz likewise with 2 per row.
    const float k = 1.0f / (1.6f * 1.6f + 1.0f + 3.2f * 3.2f);
    EXPECT_NEAR(v.normal[0], -1.6f * k, 1e-5f);
    EXPECT_NEAR(v.normal[1], k, 1e-5f);
    EXPECT_NEAR(v.normal[2], -3.2f * k, 1e-5f);
    // Row 0 has no row above: the difference spans one row instead of two.
    const float k0 = 1.0f / (1.6f * 1.6f + 1.0f + 1.6f * 1.6f);
    EXPECT_NEAR(vertex(20, 0).normal[2], -1.6f * k0, 1e-5f);
    // Weights coordinates run from 1/w' to 1 - 1/w' of the 8 texels per patch, times 32767.
    EXPECT_EQ(vertex(16, 0).weightUV[0], 4095);
    EXPECT_EQ(vertex(32, 16).weightUV[0], 28671);
    EXPECT_EQ(vertex(32, 16).weightUV[1], 28671);
    EXPECT_EQ(vertex(24, 8).weightUV[0], 16383);
    // The bounds hold every vertex.
    const BoundingSphere& bounds = patch->boundingSphere();
    for (const TerrainVertex& each : vertices) {
        const Vector3 p{each.position[0], each.position[1], each.position[2]};
        ASSERT_LE(length(p - bounds.center), bounds.radius);
    }
}

TEST_F(TerrainBuildTest, WeightsAreNormalisedAndPatchesPickTheirStrongestLayers) {
    TerrainDesc desc = slopeDesc();
    // A: the left half, except a shared pixel; B: that pixel and the top-right quarter;
    // C: the top rows of the top-right quarter; the bottom-right quarter has no weight at all.
    writeGrey("a.png", 16, 16, [](int c, int r) { return c == 0 && r == 0 ? 100 : c < 8 ? 255 : 0; });
    writeGrey("b.png", 16, 16, [](int c, int r) { return c == 0 && r == 0 ? 100 : c >= 8 && r < 8 ? 255 : 0; });
    writeGrey("c.png", 16, 16, [](int c, int r) { return c >= 8 && r < 4 ? 128 : 0; });
    desc.layers = {layer("a.png"), layer("b.png"), layer("c.png")};
    TerrainTransformGroup* node = build(desc);
    const GeoMipMappingTerrain& terrain = node->terrain();
    ASSERT_EQ(terrain.layers().size(), 3u);
    const auto weight = [&](int l, int c, int r) { return int(terrain.layers()[size_t(l)].weightImage.data[size_t(r * 16 + c)]); };
    EXPECT_EQ(weight(0, 0, 0), 127);
    EXPECT_EQ(weight(1, 0, 0), 127);
    EXPECT_EQ(weight(0, 12, 12), 255);  // nothing anywhere: the first layer
    EXPECT_EQ(weight(1, 12, 12), 0);
    EXPECT_EQ(weight(1, 12, 2), 169);   // 255 and 128: 255 * 255 / 383
    EXPECT_EQ(weight(2, 12, 2), 85);
    const TerrainLayer* a = &terrain.layers()[0];
    const TerrainLayer* b = &terrain.layers()[1];
    const TerrainLayer* c = &terrain.layers()[2];
    const auto selected = [&](uint32_t column, uint32_t row) {
        const GeoMipMappingTerrainPatch* p = terrain.patch(column, row);
        return std::vector<const TerrainLayer*>(p->selectedLayers, p->selectedLayers + 4);
    };
    EXPECT_EQ(selected(0, 0), (std::vector<const TerrainLayer*>{a, b, nullptr, nullptr}));
    EXPECT_EQ(selected(1, 0), (std::vector<const TerrainLayer*>{b, c, nullptr, nullptr}));
    EXPECT_EQ(selected(0, 1), (std::vector<const TerrainLayer*>{a, nullptr, nullptr, nullptr}));
    EXPECT_EQ(selected(1, 1), (std::vector<const TerrainLayer*>{a, nullptr, nullptr, nullptr}));
    // Repeat across the terrain: 32 samples of 2 units over a unit size of 4.
    EXPECT_FLOAT_EQ(a->repeat, 16.0f);

    // Each patch shape draws with a terrain material of its patch's layers and textures.
    const auto materialOf = [&](int child) {
        auto* shape = static_cast<TerrainPatchShape*>(node->getChildAt(child));
        EXPECT_EQ(shape->materials().size(), 1u);
        return shape->materials().empty() ? nullptr : dynamic_cast<TerrainMaterial*>(shape->materials()[0]);
    };
    const TerrainMaterial* topRight = materialOf(1);
    ASSERT_NE(topRight, nullptr);
    EXPECT_EQ(topRight->layerCount(), 2);
    EXPECT_EQ(topRight->layerTexture(0), b->detailTexture);
    EXPECT_EQ(topRight->weightsTexture(), terrain.patch(1, 0)->weightsTexture());
    EXPECT_EQ(topRight->lodMapTexture(), terrain.colorTexture());
    EXPECT_EQ(materialOf(2)->layerCount(), 1);

    // Repainting a rectangle refreshes the patches it touches, borders included, and their shapes
    // rebuild their materials: samples 20..23 of row 2 lie in the right column of the top row only.
    struct Counter final : ActionListener {
        int calls = 0;
        void actionPerformed(Entity*, int event, int, int) override { calls += event == terrainLayersChangedActionId(); }
    } counters[4];
    for (uint32_t i = 0; i < 4; ++i) terrain.patches()[i]->changeListeners.push_back(&counters[i]);
    node->terrain().updateLayerWeights(20, 2, 4, 1);
    EXPECT_EQ(std::vector<int>({counters[0].calls, counters[1].calls, counters[2].calls, counters[3].calls}),
              std::vector<int>({0, 1, 0, 0}));
    EXPECT_EQ(materialOf(1)->layerCount(), 2);
    // Sample 16 is shared by both columns.
    node->terrain().updateLayerWeights(16, 20, 1, 1);
    EXPECT_EQ(std::vector<int>({counters[0].calls, counters[1].calls, counters[2].calls, counters[3].calls}),
              std::vector<int>({0, 1, 1, 1}));
    for (GeoMipMappingTerrainPatch* patch : terrain.patches()) patch->changeListeners.resize(1);
}

TEST_F(TerrainBuildTest, LodFollowsDistanceAndEdgesSnapTowardsCoarserNeighbours) {
    TerrainTransformGroup* node = build(slopeDesc());
    GeoMipMappingTerrain& terrain = node->terrain();
    GeoMipMappingTerrainPatch* patch = terrain.patch(0, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float distance;
        int lod;
    } cases[] = {{0, 0}, {53.4f, 1}, {106.7f, 2}, {159.9f, 2}, {160, 3}, {1e9f, 3}, {-5, 0}, {nan, 0}, {120, 2}};
    for (const auto& c : cases) {
        GeometryDrawInfo info;
        info.distance = c.distance;
        EXPECT_EQ(patch->selectBatch(info), nullptr);
        EXPECT_EQ(patch->lod(), c.lod) << c.distance;
    }
    // A full-detail pass draws at LOD 0 whatever the distance.
    RenderSettings settings;
    settings.fullDetailPass = true;
    RenderContext context;
    context.settings = &settings;
    GeometryDrawInfo info;
    info.distance = 500;
    info.context = &context;
    patch->selectBatch(info);
    EXPECT_EQ(patch->lod(), 0);

    // Only neighbours drawing coarser set flags.
    GeoMipMappingTerrainPatch* right = terrain.patch(1, 0);
    GeoMipMappingTerrainPatch* below = terrain.patch(0, 1);
    patch->setLod(1);
    right->setLod(1);
    below->setLod(0);
    EXPECT_EQ(patch->edgeFlags(), 0);
    right->setLod(2);
    EXPECT_EQ(patch->edgeFlags(), RIGHT_COARSER);
    below->setLod(3);
    EXPECT_EQ(patch->edgeFlags(), RIGHT_COARSER | BOTTOM_COARSER);
    EXPECT_EQ(right->edgeFlags(), 0);
    EXPECT_EQ(below->edgeFlags(), 0);
    EXPECT_EQ(terrain.patch(1, 1)->edgeFlags(), TOP_COARSER | LEFT_COARSER);

    // Strips are made once per (lod, flags) and shared.
    const PatchIndexStrip* strip = terrain.indexStrip(1, RIGHT_COARSER);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(terrain.indexStrip(1, RIGHT_COARSER), strip);
    EXPECT_NE(terrain.indexStrip(1, 0), strip);
    EXPECT_EQ(terrain.cachedStripCount(), 2u);
    EXPECT_EQ(terrain.indexStrip(4, 0), nullptr);  // beyond the coarsest level
    EXPECT_EQ(terrain.indexStrip(0, 16), nullptr);
    std::vector<uint16_t> expected;
    generatePatchIndexStrip(17, 1, RIGHT_COARSER, expected);
    EXPECT_EQ(strip->count, int(expected.size()));
}

TEST_F(TerrainBuildTest, UnusableInputIsRefusedWithAMessageAndTheNodeStaysUsable) {
    writeGrey("h33.png", 33, 33, [](int, int) { return 200; });
    writeGrey("w16.png", 16, 16, [](int, int) { return 255; });
    writeGrey("w1.png", 1, 1, [](int, int) { return 255; });
    test::Image8 rgb{16, 16, 3, std::vector<uint8_t>(16 * 16 * 3, 9)};
    ASSERT_TRUE(test::writePng(dir / "rgb.png", rgb));
    writeGrey("w8.png", 8, 8, [](int, int) { return 255; });
    struct Case {
        const char* what;
        std::function<void(TerrainDesc&)> change;
        std::vector<std::string> messages;
        uint32_t patches;
    };
    const Case cases[] = {
        {"missing heightmap", [](TerrainDesc& d) { d.heightMapPath = "none.png"; }, {"faild to load heightmap 'none.png'\n"}, 0},
        {"no heightmap at all", [](TerrainDesc& d) { d.heightMapPath.clear(); }, {}, 0},
        {"patch size not 2^n+1", [](TerrainDesc& d) { d.patchSize = 18; },
         {"Error: terrain 'land': patchSize 18 must be 2^n+1 between 3 and 129\n"}, 0},
        {"patch size too large for indices", [](TerrainDesc& d) { d.patchSize = 257; },
         {"Error: terrain 'land': patchSize 257 must be 2^n+1 between 3 and 129\n"}, 0},
        {"patch size of 2", [](TerrainDesc& d) { d.patchSize = 2; },
         {"Error: terrain 'land': patchSize 2 must be 2^n+1 between 3 and 129\n"}, 0},
        {"patch larger than the terrain", [](TerrainDesc& d) { d.patchSize = 65; },
         {"Error: terrain 'land': patchSize 65 is larger than the heightmap (33 samples)\n"}, 0},
        {"weight map narrower than the patches", [](TerrainDesc& d) { d.patchSize = 3; },
         {"Error: terrain 'land': weight map 'w8.png' (8x8) is smaller than the 16 patches per side\n"}, 0},
        {"no layer survives", [](TerrainDesc& d) { d.layers = {layer("rgb.png"), layer("missing.png")}; },
         {"Error: Terrain weightmap 'rgb.png' incorrect format. Must be 8bit single channel.\n",
          "Error: terrain 'land' has no usable layer; it is drawn white\n"}, 2},
        {"layers of another size", [](TerrainDesc& d) { d.layers.push_back(layer("w16.png")); },
         {"Error: Terrain weightmap 'w16.png' size incorrect. Same size is needed.\n"}, 2},
        {"a layer without a unit size", [](TerrainDesc& d) { d.layers.push_back(layer("w8.png", 0.0f)); },
         {"Error: Terrain layer 'detail.png' dropped: unitSize must be above 0\n"}, 2},
        {"max LOD distance of 0", [](TerrainDesc& d) { d.maxLODDistance = 0; },
         {"Warning: terrain 'land': maxLODDistance 0 must be above 0, 160 is used\n"}, 2},
        {"negative max LOD distance", [](TerrainDesc& d) { d.maxLODDistance = -3; },
         {"Warning: terrain 'land': maxLODDistance -3 must be above 0, 160 is used\n"}, 2},
        {"LOD texture of no size", [](TerrainDesc& d) { d.lodTextureSize = 0; },
         {"Warning: terrain 'land': lodTextureSize 0 is out of range, 512 is used\n"}, 2},
        {"global layer map of one channel", [](TerrainDesc& d) { d.globalLayerMapPath = "w8.png"; },
         {"Error: global layer map 'w8.png' does not have 3 channels\n"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerrainDesc desc;
        desc.heightMapPath = "h33.png";
        desc.heightScale = 65535.0f;
        desc.unitsPerPixel = 1.0f;
        desc.layers = {layer("w8.png")};
        c.change(desc);
        log.take();
        TerrainTransformGroup* node = build(desc);
        std::string text = log.take();
        for (const std::string& message : c.messages) {
            EXPECT_NE(text.find(message), std::string::npos) << text;
            if (text.find(message) != std::string::npos) text.erase(text.find(message), message.size());
        }
        EXPECT_EQ(text, "") << "unexpected lines";
        EXPECT_EQ(node->terrain().numPatches(), c.patches);
        EXPECT_EQ(node->getNumChildren(), int(c.patches * c.patches));
        // Still a node that moves and answers height queries.
        node->setTranslation({5, 6, 7});
        EXPECT_EQ(node->getWorldMatrix().at(3, 0), 5.0f);
        const float height = node->heightAtWorldPosition({5, 0, 7});
        EXPECT_EQ(height, node->terrain().size() ? 200.0f : 0.0f);
    }
    // Refused terrains still hold their heights; a terrain without patches still has its maxLOD.
    TerrainDesc desc;
    desc.heightMapPath = "h33.png";
    desc.layers = {layer("w8.png")};
    desc.maxLODDistance = std::numeric_limits<float>::quiet_NaN();
    log.take();
    build(desc);
    EXPECT_NE(log.text().find("maxLODDistance nan must be above 0"), std::string::npos) << log.text();
}

TEST_F(TerrainBuildTest, PatchesOutliveTheirTerrainWithoutDrawing) {
    TerrainTransformGroup* node = build(slopeDesc());
    auto* shape = static_cast<TerrainPatchShape*>(node->getChildAt(0));
    GeoMipMappingTerrainPatch* patch = shape->patch();
    shape->unlink();
    nodes.clear();  // the terrain goes; the unlinked shape keeps its patch
    EXPECT_EQ(patch->terrain(), nullptr);
    EXPECT_EQ(patch->weightsTexture(), nullptr);
    GeometryDrawInfo info;
    info.device = getRenderDevice();
    info.distance = 100;
    patch->selectBatch(info);
    patch->draw(info);  // nothing to draw with, and no crash
    Entity::destroy(shape);
}

} // namespace
} // namespace talven

namespace talven {
namespace {

// Each patch shape draws with a terrain material of its own selected layers, its weights texture
// and the terrain's colour map; it makes a new one whenever the patch's layers change.
TEST_F(TerrainBuildTest, PatchShapesDrawWithTerrainMaterialsOfTheirSelectedLayers) {
    TerrainDesc desc = slopeDesc();
    writeGrey("all.png", 16, 16, [](int, int) { return 255; });
    writeGrey("none.png", 16, 16, [](int, int) { return 0; });
    test::Image8 other{2, 2, 3, std::vector<uint8_t>(12, 200)};
    ASSERT_TRUE(test::writePng(dir / "other.png", other));
    desc.layers = {layer("all.png"), layer("all.png"), layer("all.png"), layer("none.png")};
    desc.layers[1].detailMapPath = "other.png";
    desc.lodBlendStart = 40.0f;
    desc.lodBlendEnd = 90.0f;
    setTerrainVertexLighting(false);
    setTerrainVertexLightingConfig(true);
    TerrainTransformGroup* node = build(desc);
    // The terrain adopted the configured lighting before its materials made their code.
    EXPECT_TRUE(terrainVertexLighting());
    setTerrainVertexLightingConfig(false);
    const GeoMipMappingTerrain& terrain = node->terrain();
    ASSERT_EQ(node->getNumChildren(), 4);
    for (int i = 0; i < 4; ++i) {
        auto* shape = static_cast<TerrainPatchShape*>(node->getChildAt(i));
        SCOPED_TRACE(shape->name());
        ASSERT_EQ(shape->materials().size(), 1u);
        auto* material = dynamic_cast<TerrainMaterial*>(shape->materials()[0]);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->name(), shape->name() + "_material");
        const GeoMipMappingTerrainPatch* patch = shape->patch();
        ASSERT_EQ(material->layerCount(), 3);
        for (int l = 0; l < 3; ++l) {
            EXPECT_EQ(material->layerTexture(l), patch->selectedLayers[l]->detailTexture);
            EXPECT_FLOAT_EQ(material->layerRepeats()[l], patch->selectedLayers[l]->repeat);
        }
        EXPECT_NE(material->layerTexture(0), material->layerTexture(1));
        EXPECT_EQ(material->weightsTexture(), patch->weightsTexture());
        EXPECT_EQ(material->lodMapTexture(), terrain.colorTexture());
        EXPECT_EQ(material->codes()[0], terrainCode(3, 0));
        EXPECT_EQ(material->codes()[1], terrainCode(3, 1));
        EXPECT_EQ(material->codes()[2], terrainCode(0, 1));
        // 32 samples of 2 units across.
        const float* infos = material->lodBlendInfos();
        EXPECT_FLOAT_EQ(infos[0], 40.0f);
        EXPECT_FLOAT_EQ(infos[1], 90.0f);
        EXPECT_FLOAT_EQ(infos[2], 32.0f);
        EXPECT_FLOAT_EQ(infos[3], 1.0f / 64.0f);
    }

    auto* shape = static_cast<TerrainPatchShape*>(node->getChildAt(0));
    Material* before = shape->materials()[0];
    before->addRef();
    shape->patch()->updateWeights();
    ASSERT_EQ(shape->materials().size(), 1u);
    EXPECT_NE(shape->materials()[0], before);
    EXPECT_EQ(before->getRefCount(), 1);  // the shape let go of it
    before->release();
    resetTerrainCodes();
    setTerrainVertexLighting(false);
}

} // namespace
} // namespace talven
