// A square of terrain drawn with its patch material through the shipped shader library: the layers
// blended by the weights texture near, the colour map far, the fade between them, and lighting
// per pixel and per vertex.
#include "base/3d/PixelFormat.h"
#include "render/RenderContext.h"
#include "resource/ResourceManager.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"
#include "shader/Shader.h"
#include "support/ImageCompare.h"
#include "terrain/TerrainMaterialFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talven {
namespace {

using test::lightCodeOf;

// Columns whose pixel centres fall inside the left and the right texel of the two-texel textures
// (columns 16 and 47 would already catch some of the other texel through linear filtering).
constexpr int kLeft = 15, kRight = 48;

// The patch vertex layout: position, normal, weights coordinate as 16-bit integers (x 32767).
struct PatchVertex {
    float x, y, z, nx, ny, nz;
    int16_t u, v;
};
static_assert(sizeof(PatchVertex) == 28);

// A texture of pixels in a row (RGBA bytes), registered with the resource manager; one reference
// for the caller.
Texture* rowTexture(const std::string& name, const std::vector<uint8_t>& rgba) {
    TextureDesc desc;
    desc.data = rgba.data();
    desc.dataSize = rgba.size();
    desc.width = int(rgba.size() / 4);
    desc.height = 1;
    desc.format = PF_BYTE_RGBA32;
    desc.highestMipLevel = 0;
    desc.mipFilter = FILTER_NONE;
    desc.addressS = desc.addressT = desc.addressR = ADDRESS_CLAMP;
    ITextureObject* object = getRenderDevice()->createTexture(desc);
    if (!object) return nullptr;
    auto* texture = new Texture(name, object);
    ResourceManager::instance().addResource(texture);
    texture->addRef();
    return texture;
}

class TerrainMaterialRenderTest : public test::TerrainMaterialFixture {
protected:
    void SetUp() override {
        test::TerrainMaterialFixture::SetUp();
        // The square -1..1 in x and z at height 0, facing up; the weights coordinates run 0..1 with x
        // and z.
        const PatchVertex corners[4] = {{-1, 0, -1, 0, 1, 0, 0, 0},
                                        {1, 0, -1, 0, 1, 0, 32767, 0},
                                        {1, 0, 1, 0, 1, 0, 32767, 32767},
                                        {-1, 0, 1, 0, 1, 0, 0, 32767}};
        const PatchVertex triangles[6] = {corners[0], corners[1], corners[2], corners[0], corners[2], corners[3]};
        buffer_.reset(device()->createVertexBuffer(sizeof triangles, BUFFER_STATIC, triangles));
        const VertexElement elements[] = {{0, 0, VET_FLOAT3, VEU_POSITION, 0},
                                          {0, 12, VET_FLOAT3, VEU_NORMAL, 0},
                                          {0, 24, VET_SHORT2, VEU_TEXCOORD, 0}};
        declaration_.reset(device()->createVertexDeclaration(elements, 3));

        // Layer 0 red, layer 1 green; the weights pick layer 0 on the left half and layer 1 on the
        // right; the colour map is blue on the left and yellow on the right.
        textures_ = {color(1, 0, 0), color(0, 1, 0), rowTexture("weights", {255, 0, 0, 0, 0, 255, 0, 0}),
                     rowTexture("colorMap", {0, 0, 255, 255, 255, 255, 0, 255})};
        for (Texture* texture : textures_) ASSERT_NE(texture, nullptr);

        // The square seen from above: world z runs up the screen, y is depth.
        Matrix4x4& m = context_.viewProjection;
        m = Matrix4x4();
        m.at(1, 1) = 0.0f;
        m.at(1, 2) = 0.5f;
        m.at(2, 1) = 1.0f;
        m.at(2, 2) = 0.0f;
        context_.settings = &settings_;
        context_.width = 64;
        context_.height = 32;
        context_.world = Matrix4x4();
        // Far above, so every vertex is about 1000 away: the fade is the same across the square.
        context_.cameraPosition = {0, 1000, 0};
    }
    void TearDown() override {
        for (Texture* texture : textures_)
            if (texture) ResourceManager::instance().releaseResource(texture);
        buffer_.reset();
        declaration_.reset();
        test::TerrainMaterialFixture::TearDown();
    }

    TerrainMaterial* makeMaterial(float lodBlendStart, float lodBlendEnd) {
        TerrainPatchMaterialInput input;
        input.shapeName = "square";
        input.layerCount = 2;
        input.layers[0].detailTexture = textures_[0];
        input.layers[1].detailTexture = textures_[1];
        input.weightsTexture = textures_[2];
        input.colorTexture = textures_[3];
        input.lodBlendStart = lodBlendStart;
        input.lodBlendEnd = lodBlendEnd;
        input.unitsPerPixel = 1.0f;
        input.heightmapSize = 3;  // terrain size 2: the colour map spans the square once
        return createTerrainPatchMaterial(input);
    }

    // Draws the square filling the window with the class's program.
    std::pair<test::Image8, bool> draw(TerrainMaterial& material, int lod, const LightGroup* lights) {
        const ShaderKey key = keyFor(material.variant(ROW_BASE, lod), lights ? lights->lightCode : 0);
        auto [vertex, fragment] = builder()->build(key);
        if (!vertex || !fragment) {
            ADD_FAILURE() << device()->getLastCompilerListing();
            return {{}, false};
        }
        const float black[4] = {0, 0, 0, 1};
        device()->clear(CLEAR_COLOR | CLEAR_DEPTH, black, 1.0f, 0);
        device()->setCullMode(CULL_NONE);
        device()->disableDepthTest();
        MaterialBindParameters parameters;
        parameters.lod = lod;
        parameters.context = &context_;
        parameters.lightGroup = lights;
        parameters.vertex = vertex;
        parameters.fragment = fragment;
        parameters.key = &key;
        if (!material.bind(parameters, true)) return {{}, false};
        Shape shape("square", nullptr);
        material.setObjectParameters(shape, parameters);
        device()->setVertexBuffer(0, buffer_.get());
        device()->setVertexDeclaration(declaration_.get());
        device()->draw(6, 0, PRIM_TRIANGLES);
        device()->clearVertexDeclaration();
        material.unbind(parameters);
        device()->unbindVertexProgram();
        device()->unbindFragmentProgram();
        IRenderWindow* window = device()->getWindow();
        test::Image8 image;
        image.width = window->getWidth();
        image.height = window->getHeight();
        image.channels = 3;
        image.pixels.resize(window->getReadBufferSize());
        window->readPixels(image.pixels.data());
        return {image, true};
    }

    static std::vector<int> pixel(const test::Image8& image, int x, int y) {
        const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }

    static void expectColor(const test::Image8& image, int x, const std::vector<int>& expected, const std::string& what) {
        const std::vector<int> actual = pixel(image, x, image.height / 2);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(actual[size_t(c)], expected[size_t(c)], 3)
                << what << " at x " << x << ": " << actual[0] << " " << actual[1] << " " << actual[2];
    }

    RenderSettings settings_;
    RenderContext context_;
    std::unique_ptr<IVertexBuffer> buffer_;
    std::unique_ptr<IVertexDeclaration> declaration_;
    std::vector<Texture*> textures_;
};

TEST_F(TerrainMaterialRenderTest, NearShowsWeightedLayersFarTheColourMapBlendFadesBetween) {
    settings_.ambientColor[0] = settings_.ambientColor[1] = settings_.ambientColor[2] = 1.0f;
    struct Case {
        float start, end;  // the fade: (1000 - start) / (end - start) of the colour map
        int lod;
        std::vector<int> left, right;
    } const cases[] = {
        {900, 1100, TERRAIN_LOD_NEAR, {255, 0, 0}, {0, 255, 0}},
        {900, 1100, TERRAIN_LOD_FAR, {0, 0, 255}, {255, 255, 0}},
        {900, 1100, TERRAIN_LOD_BLEND, {128, 0, 128}, {128, 255, 0}},
        {950, 1150, TERRAIN_LOD_BLEND, {191, 0, 64}, {64, 255, 0}},
        {2000, 3000, TERRAIN_LOD_BLEND, {255, 0, 0}, {0, 255, 0}},
        {100, 200, TERRAIN_LOD_BLEND, {0, 0, 255}, {255, 255, 0}},
    };
    for (const Case& c : cases) {
        const std::string what = "class " + std::to_string(c.lod) + " fade " + std::to_string(int(c.start)) + ".." +
                                 std::to_string(int(c.end));
        TerrainMaterial* material = makeMaterial(c.start, c.end);
        auto [image, drawn] = draw(*material, c.lod, nullptr);
        material->release();
        ASSERT_TRUE(drawn) << what;
        expectColor(image, kLeft, c.left, what);
        expectColor(image, kRight, c.right, what);
    }
}

// A directional light 60 degrees off the surface normal lights the square by half, per pixel as
// per vertex; the layers and the light combine the same way in both.
TEST_F(TerrainMaterialRenderTest, VertexLightingLightsLikePerPixelLightingOnAFlatPatch) {
    settings_.ambientColor[0] = settings_.ambientColor[1] = settings_.ambientColor[2] = 0.25f;
    LightDescription description;
    description.type = LIGHT_DIRECTIONAL;
    description.specular[0] = description.specular[1] = description.specular[2] = 0.0f;
    LightSource light("sun", description);
    // The light shines against its z axis; this one points 60 degrees away from straight up.
    Matrix4x4 orientation;
    const float s = std::sqrt(3.0f) * 0.5f;
    const float rows[3][3] = {{0, 0, 1}, {-0.5f, s, 0}, {s, 0.5f, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) orientation.at(r, c) = rows[r][c];
    light.setLocalMatrix(orientation, 0);
    LightGroup group;
    group.lights[0] = &light;
    group.lightCode = lightCodeOf(1, 0, 0);

    for (bool vertexLighting : {false, true}) {
        const std::string what = vertexLighting ? "per vertex" : "per pixel";
        resetTerrainCodes();
        setTerrainVertexLighting(vertexLighting);
        TerrainMaterial* material = makeMaterial(900, 1100);
        // Layers: ambient 0.25 plus half the light.
        auto [image, drawn] = draw(*material, TERRAIN_LOD_NEAR, &group);
        ASSERT_TRUE(drawn) << what;
        expectColor(image, kLeft, {191, 0, 0}, what);
        expectColor(image, kRight, {0, 191, 0}, what);
        // The colour map is lit the same way.
        auto [far, farDrawn] = draw(*material, TERRAIN_LOD_FAR, &group);
        ASSERT_TRUE(farDrawn) << what;
        expectColor(far, kLeft, {0, 0, 191}, what);
        material->release();
    }
}

// Where the normals differ across the patch the two lightings part: per vertex the light is worked
// out at the corners and blended across the triangle, per pixel the normal is blended and then lit.
// The left corners lean 60 degrees towards -x, the right ones 60 degrees towards +x; the light comes
// from straight above, with no ambient light. Every corner gets cos 60 = 0.5 of the light, so per
// vertex the whole square is lit by half: 128. Per pixel, the blended normal at column 15 (x =
// -0.516, a quarter of the way across) is (-0.516 sin 60, cos 60, 0) = (-0.447, 0.5, 0), of length
// 0.670, so it is lit by 0.5 / 0.670 = 0.746: 190. Column 48 mirrors it.
TEST_F(TerrainMaterialRenderTest, VertexLightingBlendsTheCornersLightWherePerPixelLightingBlendsTheNormal) {
    const float s = std::sqrt(3.0f) * 0.5f;
    const PatchVertex corners[4] = {{-1, 0, -1, -s, 0.5f, 0, 0, 0},
                                    {1, 0, -1, s, 0.5f, 0, 32767, 0},
                                    {1, 0, 1, s, 0.5f, 0, 32767, 32767},
                                    {-1, 0, 1, -s, 0.5f, 0, 0, 32767}};
    const PatchVertex triangles[6] = {corners[0], corners[1], corners[2], corners[0], corners[2], corners[3]};
    std::unique_ptr<IVertexBuffer> leaning(device()->createVertexBuffer(sizeof triangles, BUFFER_STATIC, triangles));
    ASSERT_NE(leaning, nullptr);
    buffer_.swap(leaning);
    settings_.ambientColor[0] = settings_.ambientColor[1] = settings_.ambientColor[2] = 0.0f;

    LightDescription description;
    description.type = LIGHT_DIRECTIONAL;
    description.specular[0] = description.specular[1] = description.specular[2] = 0.0f;
    LightSource light("sun", description);
    // The light shines against its z axis, here straight up.
    Matrix4x4 orientation;
    const float rows[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) orientation.at(r, c) = rows[r][c];
    light.setLocalMatrix(orientation, 0);
    LightGroup group;
    group.lights[0] = &light;
    group.lightCode = lightCodeOf(1, 0, 0);

    struct Case {
        bool vertexLighting;
        int lit;
    } const cases[] = {{false, 190}, {true, 128}};
    for (const Case& c : cases) {
        const std::string what = c.vertexLighting ? "per vertex" : "per pixel";
        resetTerrainCodes();
        setTerrainVertexLighting(c.vertexLighting);
        TerrainMaterial* material = makeMaterial(900, 1100);
        auto [image, drawn] = draw(*material, TERRAIN_LOD_NEAR, &group);
        material->release();
        ASSERT_TRUE(drawn) << what;
        expectColor(image, kLeft, {c.lit, 0, 0}, what);
        expectColor(image, kRight, {0, c.lit, 0}, what);
    }
    buffer_.swap(leaning);
}

} // namespace
} // namespace talven
