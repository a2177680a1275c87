// Descriptions of patch materials: defaults, and what a patch's layers make of them.
#include "terrain/TerrainMaterial.h"

#include <gtest/gtest.h>

namespace talven {
namespace {

TEST(TerrainMaterialDesc, ResetRestoresEveryDefaultIncludingTheBase) {
    TerrainMaterialDesc desc;
    desc.name = "changed";
    desc.cosPower = 3.0f;
    desc.allowFog = false;
    desc.layerRepeats[2] = 5.0f;
    desc.layerPlanes[1] = 1.0f;
    desc.codes[1] = 7;
    desc.lodBlendStart = desc.lodBlendEnd = desc.terrainSize = 1.0f;
    desc.reset();
    EXPECT_EQ(desc.name, "Unknown");
    EXPECT_FLOAT_EQ(desc.cosPower, 20.0f);
    EXPECT_TRUE(desc.allowFog);
    for (int i = 0; i < TerrainMaterialDesc::kMaxLayers; ++i) {
        EXPECT_EQ(desc.layerTextures[i], nullptr);
        EXPECT_FLOAT_EQ(desc.layerRepeats[i], 64.0f);
        EXPECT_FLOAT_EQ(desc.layerPlanes[i], 0.0f);
    }
    EXPECT_EQ(desc.weightsTexture, nullptr);
    EXPECT_EQ(desc.lodMapTexture, nullptr);
    EXPECT_EQ(desc.codes[0] | desc.codes[1] | desc.codes[2], 0);
    EXPECT_FLOAT_EQ(desc.lodBlendStart, 100.0f);
    EXPECT_FLOAT_EQ(desc.lodBlendEnd, 220.0f);
    EXPECT_FLOAT_EQ(desc.terrainSize, 512.0f);
}

} // namespace
} // namespace talven
