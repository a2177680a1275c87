// A material with a custom shader of two LOD levels, drawn through the real shader library, the
// builder and the compile layer: the near level is the plain generated shading, the far level
// injects code that paints the material's custom parameter.
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "render/CustomShader.h"
#include "render/Material.h"
#include "render/RenderContext.h"
#include "resource/Texture.h"
#include "scenegraph/Shape.h"
#include "shader/Shader.h"
#include "shader/ShaderBuilder.h"
#include "support/ImageCompare.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace talven {
namespace {

// Only one LodLevel is written, starting at distance 50, yet the test expects two loaded levels
// with the first on code set 0, so distances below 50 use a level without injections. The far
// level adds a tint field to the fragment input and overwrites the final result with its rgb at
// full alpha.
constexpr const char* kCustomShader = R"(<CustomShader>
  <LodLevel startDistance="50">
    <Parameters><Parameter name="tint" target="In.tint"/></Parameters>
    <CodeInjections>
      <CodeInjection position="FS_INPUT">float4 tint;</CodeInjection>
      <CodeInjection position="fragmentEnd">result = float4(In.tint.rgb, 1.0);</CodeInjection>
    </CodeInjections>
  </LodLevel>
</CustomShader>)";

TEST(CustomShaderRender, TwoLodLevelsWithAnInjectionMatchReference) {
    // The 64 x 32 size matches the context width and height set below and the pixel offsets
    // checked after the draw.
    ASSERT_NE(test::openOffscreenWindow(64, 32), nullptr);
    IRenderDevice* device = getRenderDevice();
    test::TempDir dir;
    test::writeFile(dir / "tinted.xml", kCustomShader);
    // The temporary directory holding tinted.xml is added as a loader root before the source
    // tree's data folder.
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 5));
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 10));
    MaterialManager& manager = MaterialManager::instance();
    // The user profile folder also points at the temporary directory.
    manager.setUserProfileFolder(dir.path());
    {
        CustomShader* custom = manager.getCustomShader("tinted.xml");
        ASSERT_EQ(custom->levels().size(), 2u);
        EXPECT_EQ(custom->levels()[0].codeSetIndex, 0);
        // The far level gets a nonzero code-set index because it carries injected code.
        EXPECT_GT(custom->levels()[1].codeSetIndex, 0);

        MaterialDesc desc;
        const float white[4] = {1, 1, 1, 1};
        desc.baseMap = getSingleColorTexture(white, false);
        desc.customShader = custom;
        const float magenta[4] = {1, 0, 1, 1};
        desc.addCustomParameter("tint", magenta);
        Material* material = manager.getMaterial(desc);
        // Releasing the test's reference right after getMaterial relies on the material having
        // taken its own.
        desc.baseMap->release();  // the material holds its own reference
        // 10 lies below the far level's start distance of 50 and selects level 0; 60 lies above it
        // and selects level 1.
        EXPECT_EQ(material->selectLod(10.0f), 0);
        EXPECT_EQ(material->selectLod(60.0f), 1);
        // The levels differ only in the code-set index of their variants.
        EXPECT_EQ(material->variant(ROW_BASE, 0) & 0x1FFFFFF, material->variant(ROW_BASE, 1) & 0x1FFFFFF);
        // Since the low 25 bits match but the full values differ, the code-set index must sit in
        // the bits above 0x1FFFFFF.
        EXPECT_NE(material->variant(ROW_BASE, 0), material->variant(ROW_BASE, 1));

        // Eight floats per vertex: position at byte 0, normal at 12, texture coordinate at 24,
        // matching the declaration elements.
        struct Vertex {
            float x, y, z, nx, ny, nz, u, v;
        };
        // Two triangles cover the square from -1 to 1 in x and y, with normals along +z.
        const Vertex quad[6] = {{-1, -1, 0, 0, 0, 1, 0, 0}, {1, -1, 0, 0, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 1, 1},
                                {-1, -1, 0, 0, 0, 1, 0, 0}, {1, 1, 0, 0, 0, 1, 1, 1}, {-1, 1, 0, 0, 0, 1, 0, 1}};
        std::unique_ptr<IVertexBuffer> buffer(device->createVertexBuffer(sizeof quad, BUFFER_STATIC, quad));
        const VertexElement elements[] = {{0, 0, VET_FLOAT3, VEU_POSITION, 0},
                                          {0, 12, VET_FLOAT3, VEU_NORMAL, 0},
                                          {0, 24, VET_FLOAT2, VEU_TEXCOORD, 0}};
        std::unique_ptr<IVertexDeclaration> declaration(device->createVertexDeclaration(elements, 3));

        RenderSettings settings;
        // With a white base map, an ambient of 0.5 gives the near level a grey of about 128.
        settings.ambientColor[0] = settings.ambientColor[1] = settings.ambientColor[2] = 0.5f;
        RenderContext context;
        context.settings = &settings;
        context.width = 64;
        context.height = 32;
        Shape shape("quad", nullptr);
        const float black[4] = {0, 0, 0, 1};
        // The target starts black; culling and depth testing are off so both quads draw whatever
        // their winding or order.
        device->clear(CLEAR_COLOR | CLEAR_DEPTH, black, 1.0f, 0);
        device->setCullMode(CULL_NONE);
        device->disableDepthTest();
        for (int lod = 0; lod < 2; ++lod) {
            // The key takes this level's variant and zeroes every other field.
            const ShaderKey key = ShaderKey::make(material->variant(ROW_BASE, lod), 0, 0, 0, 0, false);
            auto [vertex, fragment] = manager.shaderBuilder()->build(key);
            // On a compile failure the device's last compiler listing is printed with the level.
            ASSERT_NE(vertex, nullptr) << "lod " << lod << ": " << device->getLastCompilerListing();
            ASSERT_NE(fragment, nullptr) << "lod " << lod << ": " << device->getLastCompilerListing();
            // Left half for the near level, right half for the far one.
            context.world = composeTransform({lod == 0 ? -0.5f : 0.5f, 0, 0}, {}, {0.4f, 0.8f, 1});
            MaterialBindParameters parameters;
            parameters.lod = lod;
            parameters.context = &context;
            parameters.vertex = vertex;
            parameters.fragment = fragment;
            ASSERT_TRUE(material->bind(parameters, true));
            material->setObjectParameters(shape, parameters);
            device->setVertexBuffer(0, buffer.get());
            device->setVertexDeclaration(declaration.get());
            device->draw(6, 0, PRIM_TRIANGLES);
            // The declaration is cleared and the material unbound after each pass, so the next
            // level binds from scratch.
            device->clearVertexDeclaration();
            material->unbind(parameters);
        }
        // The programs are unbound only after both levels have drawn.
        device->unbindVertexProgram();
        device->unbindFragmentProgram();

        IRenderWindow* window = device->getWindow();
        test::Image8 image;
        image.width = window->getWidth();
        image.height = window->getHeight();
        image.channels = 3;
        // The buffer size comes from the window itself, while channels is set to 3 for the file.
        image.pixels.resize(window->getReadBufferSize());
        window->readPixels(image.pixels.data());
        // Rows come bottom first: flip for the file.
        test::Image8 flipped = image;
        // At 64 pixels wide a row is 192 bytes; source row y goes to row height - 1 - y.
        const size_t rowBytes = size_t(image.width) * 3;
        for (int y = 0; y < image.height; ++y)
            std::copy_n(image.pixels.begin() + std::ptrdiff_t(size_t(y) * rowBytes), rowBytes,
                        flipped.pixels.begin() + std::ptrdiff_t(size_t(image.height - 1 - y) * rowBytes));
        // The far level paints the custom parameter; the near one shades white with the ambient light.
        const size_t right = (size_t(16) * image.width + 48) * 3, left = (size_t(16) * image.width + 16) * 3;
        // The far level writes the tint unlit, so magenta must come out exactly as 255, 0, 255.
        EXPECT_EQ(image.pixels[right], 255);
        EXPECT_EQ(image.pixels[right + 1], 0);
        EXPECT_EQ(image.pixels[right + 2], 255);
        // 0.5 times white is 127.5, so 128 within 2; blue is left unchecked.
        EXPECT_NEAR(image.pixels[left], 128, 2);
        EXPECT_NEAR(image.pixels[left + 1], 128, 2);
        const std::string actual = test::testOutputDir() + "/custom_shader_lods.png";
        ASSERT_TRUE(test::writePng(actual, flipped));
        // The written PNG is compared with the stored reference image under the {4, 0.002}
        // tolerance.
        const test::CompareResult result = test::compareWithReference(actual, "custom_shader_lods.png", {4, 0.002});
        EXPECT_TRUE(result.matches) << result.message;
        // Teardown runs in reverse order of setup: the material, then the manager, the loaders and
        // the device.
        manager.releaseMaterial(material);
    }
    manager.shutdown();
    FileSystem::instance().clear();
    destroyRenderDevice();
}

} // namespace
} // namespace talven
