// Texture files the converter writes for each alpha mode and base colour factor: the engine tests
// any base map with alpha, blends only with alphaBlending and has no colour factor, so opaque maps
// lose their alpha, masks get their cutoff baked in and factors are multiplied into the pixels.
#include "GltfTestFiles.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace talven::test {
namespace {

class GltfTextureTest : public GltfFileTest {};

struct Decoded {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;  // four per pixel
};

Decoded decode(const std::string& bytes) {
    Decoded d;
    unsigned char* p = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                                             &d.width, &d.height, &d.channels, 4);
    if (p) d.pixels.assign(p, p + size_t(d.width) * size_t(d.height) * 4);
    stbi_image_free(p);
    return d;
}

void appendTo(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

TEST_F(GltfTextureTest, AlphaModesAndFactorsShapeTheWrittenBaseMap) {
    // Two pixels: an opaque orange one and a dark one at alpha 64.
    const unsigned char rgba[8] = {200, 100, 50, 255, 10, 20, 30, 64};
    std::string png;
    ASSERT_TRUE(stbi_write_png_to_func(appendTo, &png, 2, 1, 4, rgba, 8));
    writeFile(tmp / "in/two.png", png);

    struct Case {
        const char* what;
        const char* material;  // the material's JSON after its name
        int channels;
        std::array<int, 8> pixels;
    };
    const Case cases[] = {
        {"opaque drops alpha", R"("alphaMode": "OPAQUE")", 3, {200, 100, 50, 255, 10, 20, 30, 255}},
        {"mask at 0.5 cuts the dark pixel", R"("alphaMode": "MASK", "alphaCutoff": 0.5)", 4, {200, 100, 50, 255, 10, 20, 30, 0}},
        {"mask at 0.2 keeps it", R"("alphaMode": "MASK", "alphaCutoff": 0.2)", 4, {200, 100, 50, 255, 10, 20, 30, 255}},
        {"blend keeps the file", R"("alphaMode": "BLEND")", 4, {200, 100, 50, 255, 10, 20, 30, 64}},
        {"factor tints opaque", R"("alphaMode": "OPAQUE", "pbrMetallicRoughness": {"baseColorFactor": [0.5, 1, 0.2, 1]})", 3,
         {100, 100, 10, 255, 5, 20, 6, 255}},
        {"alpha factor fades blend", R"("alphaMode": "BLEND", "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 0.5]})", 4,
         {200, 100, 50, 128, 10, 20, 30, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string material = std::string(R"("materials": [{"name": "Plain", )") + c.material + "}]";
        // The factor goes into the texture's own pbr block when the case has one.
        const std::string textureRef = R"("baseColorTexture": {"index": 0})";
        if (material.find("pbrMetallicRoughness") != std::string::npos)
            material.replace(material.find("\"baseColorFactor\""), 0, textureRef + ", ");
        else
            material.insert(material.size() - 2, ", \"pbrMetallicRoughness\": {" + textureRef + "}");
        const std::string json = replaced(kTriangle, {{R"("materials": [{"name": "Plain"}])",
                                                       material + R"(, "textures": [{"source": 0}], "images": [{"uri": "two.png"}])"}});
        const gltf::ConvertResult result = convert(json);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.warnings.empty()) << ::testing::PrintToString(result.warnings);
        const std::string i3d = readFile(tmp / "out/scene.i3d");
        const size_t at = i3d.find("<Texture name=\"");
        ASSERT_NE(at, std::string::npos) << i3d;
        const std::string file = i3d.substr(at + 15, i3d.find('"', at + 15) - at - 15);
        const std::string written = readFile(tmp / ("out/" + file));
        if (std::string(c.what) == "blend keeps the file") {
            EXPECT_EQ(written, png);
        }
        const Decoded d = decode(written);
        ASSERT_EQ(d.width, 2);
        EXPECT_EQ(d.channels, c.channels);
        for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(int(d.pixels[i]), c.pixels[i], 1) << "byte " << i;
        for (const std::string& name : filesIn(tmp / "out")) std::remove((tmp / ("out/" + name)).c_str());
    }
}

} // namespace
} // namespace talven::test
