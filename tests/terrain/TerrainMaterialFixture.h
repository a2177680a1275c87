#pragma once
// A device on SDL's offscreen driver, the shipped shader library as file source and the material
// manager's builder with a temporary profile folder: what terrain materials need to generate,
// compile and bind their programs. The terrain's code sets are forgotten around every test, so
// each test decides its lighting before generating.

#include "file/File.h"
#include "render/Material.h"
#include "resource/Texture.h"
#include "shader/ShaderBuilder.h"
#include "shader/ShaderKey.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"
#include "terrain/TerrainMaterial.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace talven::test {

class TerrainMaterialFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        window_ = openOffscreenWindow(64, 32);
        FileSystem::instance().clear();
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 10));
        profile_ = new TempDir();
        MaterialManager::instance().setUserProfileFolder(profile_->path());
    }
    static void TearDownTestSuite() {
        resetTerrainCodes();
        MaterialManager::instance().shutdown();
        delete profile_;
        profile_ = nullptr;
        FileSystem::instance().clear();
        destroyRenderDevice();
    }
    void SetUp() override {
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(builder()->hasSharedSources());
        resetTerrainCodes();
        setTerrainVertexLighting(false);
    }
    void TearDown() override { resetTerrainCodes(); }

    static ShaderBuilder* builder() { return MaterialManager::instance().shaderBuilder(); }
    static IRenderDevice* device() { return getRenderDevice(); }

    // A 1x1 texture of one colour, one reference for the caller.
    static Texture* color(float r, float g, float b, float a = 1.0f) {
        const float rgba[4] = {r, g, b, a};
        return getSingleColorTexture(rgba, a < 1.0f);
    }

    // The key the render queues form for a material's variant in a row.
    static ShaderKey keyFor(uint32_t variant, uint32_t lightCode = 0) {
        return ShaderKey::make(variant, 0, lightCode, 0, 0, false);
    }

    static IRenderWindow* window_;
    static TempDir* profile_;
};

inline IRenderWindow* TerrainMaterialFixture::window_ = nullptr;
inline TempDir* TerrainMaterialFixture::profile_ = nullptr;

// Light codes as the light manager packs them.
inline uint32_t lightCodeOf(int directional, int point, int spot, bool shadowed = false) {
    return uint32_t(directional) << 29 | uint32_t(point) << 26 | uint32_t(spot) << 23 | (shadowed ? 2u : 0u);
}

} // namespace talven::test
