// Detail layers on a small real terrain with a custom shader: the channel define sets are made once
// per custom shader and shared, every cell draws with a private copy of the layer's material whose
// density sampler is the cell's own texture, and a loaded cell's variants name exactly the channels
// present in its density (with the border pixel).
#include "vegetation/TerrainDetailTransformGroup.h"

#include "render/CustomShader.h"
#include "render/PassState.h"
#include "shader/ShaderKey.h"
#include "support/ImageCompare.h"
#include "vegetation/FlatTerrainTest.h"
#include "terrain/TerrainTransformGroup.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace talven {
namespace {

constexpr const char* kDetailShader = R"(<CustomShader>
  <LodLevel startDistance="0">
    <Textures><Texture name="cellDensity"/></Textures>
    <CodeInjections>
      <CodeInjection position="SAMPLERS">uniform sampler2D cellDensity : TEXUNITN;</CodeInjection>
      <CodeInjection position="POST_ALBEDO_FS">
#ifdef TERRAIN_DETAIL_CHANNEL_3
albedo.rgb = tex2D(cellDensity, getTexCoords(In, globals, ALBEDOMAP_TEXCOORD).xy).rgb;
#endif
      </CodeInjection>
    </CodeInjections>
  </LodLevel>
</CustomShader>)";

class DetailLayerTest : public test::FlatTerrainTest {
protected:
    void SetUp() override {
        FlatTerrainTest::SetUp();
        if (HasFatalFailure()) return;
        // 33 x 33 flat samples one unit apart: 4 x 4 cells of 8 samples, 4 density pixels a cell.
        buildFlatTerrain();
        if (HasFatalFailure()) return;
        // Channel 2 alone in columns 0-4, channels 0 and 1 from column 5 on: the first column of
        // cells (density columns 0-3 with the border -1..4) holds channel 2 only, the second both
        // kinds, the others channels 0 and 1.
        writeGrey("channels.png", 16, [](int c, int) { return c <= 4 ? 4 : 3; });
        test::writeFile(dir / "detail.xml", kDetailShader);

        shader = MaterialManager::instance().getCustomShader("detail.xml");
        ASSERT_NE(shader, nullptr);
        ASSERT_EQ(shader->levels().size(), 1u);
        ASSERT_GT(shader->levels()[0].codeSetIndex, 0);
        MaterialDesc materialDesc;
        materialDesc.customShader = shader;
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        placeholder = getSingleColorTexture(grey, false);
        ASSERT_TRUE(materialDesc.addCustomTexture("cellDensity", placeholder));
        material = MaterialManager::instance().getMaterial(materialDesc);
    }
    void TearDown() override {
        terrain.reset();
        if (material) material->release();
        if (placeholder) placeholder->release();
        FlatTerrainTest::TearDown();
    }

    TerrainDetailTransformGroup* build(const std::string& name, const std::string& densityMap = "channels.png") {
        DetailLayerDesc d;
        d.densityMapPath = d.densityMapName = densityMap;
        d.numDensityMapChannels = 3;
        d.densityMapShaderName = "cellDensity";
        d.material = material;
        d.cellSize = 8.0f;
        d.viewDistance = 40.0f;
        auto* layer = new TerrainDetailTransformGroup(name, *terrain, d);
        terrain->addChild(layer);
        return layer;
    }

    // The channel mask each loaded, drawn cell's variants name, by cell coordinates.
    std::map<std::pair<int, int>, int> cellMasks(const TerrainDetailTransformGroup& layer) {
        std::map<std::pair<int, int>, int> masks;
        const DetailDefineSets* sets = layer.defineSets();
        if (!sets) return masks;
        for (const LocalGeometryShape* cell : layer.levels()[0].grid) {
            if (!(cell->cellFlags & CELL_LOADED) || (cell->renderFlags() & SHAPE_NON_RENDERABLE)) continue;
            const uint32_t variant = cell->materials()[0]->variant(ROW_BASE, 0);
            for (int mask = 1; mask <= 15; ++mask)
                if (sets->levels[0][size_t(mask - 1)] == int(variantDefineSet(variant)))
                    masks[{cell->cellX, cell->cellZ}] = mask;
        }
        return masks;
    }

    test::LogCapture log;
    CustomShader* shader = nullptr;
    Texture* placeholder = nullptr;
    Material* material = nullptr;
};

TEST(DetailChannelDefinesTest, MasksNameTheirChannelsInOrder) {
    struct Case {
        int mask;
        const char* text;
    };
    const Case cases[] = {
        {1, "#define TERRAIN_DETAIL_CHANNEL_1\n"},
        {4, "#define TERRAIN_DETAIL_CHANNEL_3\n"},
        {13, "#define TERRAIN_DETAIL_CHANNEL_1\n#define TERRAIN_DETAIL_CHANNEL_3\n#define TERRAIN_DETAIL_CHANNEL_4\n"},
        {15, "#define TERRAIN_DETAIL_CHANNEL_1\n#define TERRAIN_DETAIL_CHANNEL_2\n#define TERRAIN_DETAIL_CHANNEL_3\n"
             "#define TERRAIN_DETAIL_CHANNEL_4\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(detailChannelDefines(c.mask), c.text) << c.mask;
}

TEST_F(DetailLayerTest, DefineSetsAreSharedPerCustomShaderAndReleasedWithTheLastLayer) {
    TerrainDetailTransformGroup* first = build("pebbles");
    ASSERT_TRUE(first->usable());
    const DetailDefineSets* sets = first->defineSets();
    ASSERT_NE(sets, nullptr);
    ASSERT_EQ(sets->levels.size(), 1u);
    const std::set<int> indices(sets->levels[0].begin(), sets->levels[0].end());
    EXPECT_EQ(indices.size(), 15u);
    EXPECT_GT(*indices.begin(), 0);
    EXPECT_LE(*indices.rbegin(), 15);

    TerrainDetailTransformGroup* second = build("stones");
    EXPECT_EQ(second->defineSets(), sets);
    EXPECT_EQ(sets->references, 2);
    first->unlink();
    delete first;
    ASSERT_EQ(findDetailDefineSets(shader), sets);
    EXPECT_EQ(sets->references, 1);
    second->unlink();
    delete second;
    EXPECT_EQ(findDetailDefineSets(shader), nullptr);
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
}

TEST_F(DetailLayerTest, EachCellDrawsWithItsOwnMaterialDensityTextureAndChannelDefines) {
    TerrainDetailTransformGroup* layer = build("pebbles");
    ASSERT_TRUE(layer->usable());
    const DetailDefineSets* sets = layer->defineSets();
    ASSERT_NE(sets, nullptr);
    layer->update({0.0f, 0.0f, 0.0f}, 0.0f);

    std::set<const Material*> materials;
    std::set<const Texture*> densityTextures;
    int checked = 0;
    for (const LocalGeometryShape* cell : layer->levels()[0].grid) {
        ASSERT_EQ(cell->materials().size(), 1u);
        const Material* cellMaterial = cell->materials()[0];
        ASSERT_NE(cellMaterial, material);
        materials.insert(cellMaterial);
        const MaterialDesc& d = cellMaterial->description();
        EXPECT_EQ(d.customShader, shader);
        ASSERT_EQ(d.customTextureCount, 1);
        const Texture* density = d.customTextures[0].texture;
        ASSERT_NE(density, nullptr);
        EXPECT_NE(density, placeholder);
        EXPECT_EQ(density->getName(), cell->getName() + "_DensityMap");
        ASSERT_NE(density->textureObject(), nullptr);
        EXPECT_EQ(density->textureObject()->getWidth(), 4);
        densityTextures.insert(density);

        if (!(cell->cellFlags & CELL_LOADED) || (cell->renderFlags() & SHAPE_NON_RENDERABLE)) continue;
        const int cx = cell->cellX + 2;  // density columns 4 cx ... 4 cx + 3
        const int mask = cx == 0 ? 4 : cx == 1 ? 7 : 3;
        for (int row = 0; row < ROW_COUNT; ++row) {
            const uint32_t variant = cellMaterial->variant(row, 0);
            if (variant == 0) continue;
            EXPECT_EQ(int(variantDefineSet(variant)), sets->levels[0][size_t(mask - 1)])
                << "cell " << cell->cellX << "," << cell->cellZ << " row " << row;
            EXPECT_EQ(variant & ~(0xFu << 21), material->variant(row, 0));
            ++checked;
        }
    }
    EXPECT_EQ(materials.size(), layer->levels()[0].grid.size());
    EXPECT_EQ(densityTextures.size(), layer->levels()[0].grid.size());
    EXPECT_GT(checked, 16);
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
}

// A detail cell reads one pixel beyond its square on every side (its density texture and its
// channel defines take the neighbours' border pixels), so an edit of a pixel next to a cell border
// must reload the cells on both sides of that border, not only the cell holding the pixel.
TEST_F(DetailLayerTest, AnEditNextToACellBorderReloadsTheCellsOnBothSides) {
    writeGrey("pairs.png", 16, [](int, int) { return 3; });  // channels 0 and 1 everywhere, never 2
    // 4 x 4 cells of 4 density pixels: cell column cx (cellX = cx - 2) holds density columns
    // 4 cx ... 4 cx + 3 and reads 4 cx - 1 ... 4 cx + 4; rows likewise.
    struct Case {
        const char* what;
        int u, v;                               // the density pixel given channel 2
        std::set<std::pair<int, int>> reached;  // (cellX, cellZ) of the cells whose window holds it
    } const cases[] = {
        {"last column of cell column 1", 7, 9, {{-1, 0}, {0, 0}}},
        {"first column of cell column 2", 8, 9, {{-1, 0}, {0, 0}}},
        {"last row of cell row 0", 10, 3, {{0, -2}, {0, -1}}},
        {"first row of cell row 3", 10, 12, {{0, 0}, {0, 1}}},
        {"a corner shared by four cells", 4, 4, {{-2, -2}, {-1, -2}, {-2, -1}, {-1, -1}}},
        {"inside a cell", 10, 10, {{0, 0}}},
    };
    int layers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerrainDetailTransformGroup* layer = build("pebbles" + std::to_string(layers++), "pairs.png");
        ASSERT_TRUE(layer->usable());
        layer->update({0.0f, 0.0f, 0.0f}, 0.0f);
        const std::map<std::pair<int, int>, int> before = cellMasks(*layer);
        ASSERT_EQ(before.size(), 16u);
        for (const auto& [cell, mask] : before) ASSERT_EQ(mask, 3) << cell.first << "," << cell.second;
        // Local x = 2 u - 16 is density column u (2 units a pixel, the map's column 0 at x = -16):
        // a parallelogram 0.4 pixels a side at the pixel's centre covers that pixel alone.
        const float x = 2.0f * float(c.u) - 16.0f, z = 2.0f * float(c.v) - 16.0f;
        EXPECT_EQ(layer->setDensityParallelogram(x, z, 0.8f, 0.0f, 0.0f, 0.8f, 2, 1.0f), 0);
        ASSERT_EQ(layer->getDensityRegion(0, 0, 16, 16, 2), 1);
        ASSERT_EQ(layer->getDensityRegion(float(c.u), float(c.v), 1, 1, 2), 1);
        layer->update({0.0f, 0.0f, 0.0f}, 16.0f);
        const std::map<std::pair<int, int>, int> after = cellMasks(*layer);
        ASSERT_EQ(after.size(), 16u);
        for (const auto& [cell, mask] : after)
            EXPECT_EQ(mask, c.reached.count(cell) ? 7 : 3) << "cell " << cell.first << "," << cell.second;
        layer->unlink();
        delete layer;
    }
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
}

// Saving a density map: only formats that keep every bit, one 8-bit grey value per pixel that adds
// 2^c for each set channel c, and the map's row 0 as the image's bottom row, so the file reads back
// as the map it came from, edits included.
TEST_F(DetailLayerTest, SavedDensityMapsAreLosslessEightBitGreyBitSumsWithRowZeroAtTheBottom) {
    // File value (c + 2 r) mod 8 at file column c, row r from the top: map row 15 - r.
    const auto fileValue = [](int c, int r) { return (c + 2 * r) % 8; };
    writeGrey("mixed.png", 16, fileValue);
    TerrainDetailTransformGroup* layer = build("pebbles", "mixed.png");
    ASSERT_TRUE(layer->usable());
    ASSERT_EQ(layer->densityMap().channels(), 3u);
    // Map pixel (u, v) = (3, 1) is file column 3, row 14: 3 + 28 = 31, mod 8 = 7, all three channels.
    ASSERT_EQ(layer->densityMap().readBits(3, 1, 0, 3), 7u);
    // An edit in memory that the file must carry: channel 1 off at map pixel (3, 1) leaves 1 + 4 = 5.
    EXPECT_EQ(layer->setDensityParallelogram(2.0f * 3 - 16.0f, 2.0f * 1 - 16.0f, 0.8f, 0, 0, 0.8f, 1, 0.0f), 1);
    const auto expected = [&](int c, int r) { return c == 3 && r == 14 ? 5 : fileValue(c, r); };

    test::TempDir saves;
    setDensityMapSaveFolder(saves.path());
    struct Case {
        const char* name;
        bool saved;
    } const cases[] = {
        {"kept.png", true},  {"kept.bmp", true},   {"kept.tga", true},   {"KEPT2.PNG", true},
        {"lossy.jpg", false}, {"lossy.JPEG", false}, {"lossy.dds", false}, {"other.gif", false},
        {"noExtension", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.take();
        EXPECT_EQ(layer->saveDensityMapToFile(c.name), c.saved);
        const std::string path = saves / c.name;
        if (!c.saved) {
            EXPECT_FALSE(test::fileExists(path));
            EXPECT_NE(log.text().find(std::string("Error: saveDensityMapToFile: '") + c.name + "'"), std::string::npos)
                << log.text();
            continue;
        }
        EXPECT_EQ(log.text(), "");
        // Decoded as stored (three channels for the bmp, whose writer repeats the grey in each).
        const test::Image8 image = test::loadPng(path, 3);
        ASSERT_EQ(image.width, 16);
        ASSERT_EQ(image.height, 16);
        int wrong = 0;
        for (int r = 0; r < 16; ++r)
            for (int col = 0; col < 16; ++col)
                for (int k = 0; k < 3; ++k)
                    wrong += image.pixels[(size_t(r) * 16 + size_t(col)) * 3 + size_t(k)] != expected(col, r);
        EXPECT_EQ(wrong, 0);
        // The bottom row is map row 0.
        for (uint32_t u = 0; u < 16; ++u)
            EXPECT_EQ(image.pixels[(size_t(15) * 16 + u) * 3], layer->densityMap().readBits(u, 0, 0, 3)) << u;
    }
    // The png and tga files hold one 8-bit grey channel: the PNG header's bit depth 8 and colour
    // type 0; the TGA header's image type 3 (or 11, run-length encoded) and 8 bits a pixel.
    const std::string png = test::readFile(saves / "kept.png");
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(int(png[24]), 8);
    EXPECT_EQ(int(png[25]), 0);
    const std::string tga = test::readFile(saves / "kept.tga");
    ASSERT_GT(tga.size(), 18u);
    EXPECT_TRUE(tga[2] == 3 || tga[2] == 11) << int(tga[2]);
    EXPECT_EQ(int(tga[16]), 8);
    // Only the files themselves: nothing half-written or left over beside them.
    EXPECT_EQ(test::folderNames(saves.path()),
              (std::vector<std::string>{"KEPT2.PNG", "kept.bmp", "kept.png", "kept.tga"}));

    // Without a name the map goes back where it came from (its name in the save folder), replacing
    // an earlier file whole, and loads back with the same bits.
    test::writeFile(saves / "mixed.png", "an earlier save");
    EXPECT_TRUE(layer->saveDensityMapToFile(""));
    const test::Image8 back = test::loadPng(saves / "mixed.png", 1);
    ASSERT_TRUE(back.valid());
    for (int r = 0; r < 16; ++r)
        for (int col = 0; col < 16; ++col) ASSERT_EQ(back.pixels[size_t(r) * 16 + size_t(col)], expected(col, r));
    setDensityMapSaveFolder("");
}

} // namespace
} // namespace talven
