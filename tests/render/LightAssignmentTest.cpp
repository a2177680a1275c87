// Lights handed to shapes in groups, their codes, their order, and the render-target pool's slots.
#include "base/3d/PixelFormat.h"
#include "render/LightManager.h"
#include "render/RenderTargetPool.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"
#include "scenegraph/VertexBufferGeometry.h"
#include "shader/ShaderKey.h"

#include <gtest/gtest.h>

#include <limits>

#include <memory>
#include <vector>

namespace talven {
namespace {

// One shape with a unit bounding sphere at the origin, receiving and casting shadows, hangs under
// a fresh root.
class LightAssignmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_unique<TransformGroup>("root");
        auto* geometry = new VertexBufferGeometry("unit", false);
        geometry->setBounds(BoundingSphere({0, 0, 0}, 1.0f));
        shape = new Shape("shape", geometry);
        shape->addRenderFlags(SHAPE_RECEIVES_SHADOWS | SHAPE_CASTS_SHADOWS);
        root->addChild(shape);
    }

    // The record's distance is the light's distance from the origin, where the shape sits; records
    // keep the order of creation.
    LightSource* light(int type, bool shadows, const Vector3& position, float range = 50.0f) {
        LightDescription desc;
        desc.type = type;
        desc.castShadowMap = shadows;
        desc.range = range;
        auto* node = new LightSource("light" + std::to_string(records.size()), desc);
        node->setTranslation(position);
        root->addChild(node);
        LightRecord& record = lightRecordOf(*node);
        record.distance = length(position);
        records.push_back(&record);
        return node;
    }

    // A fresh manager sorts a copy of the records before the lights are assigned to the shape at
    // the given distance and shadow quality.
    std::vector<LightGroup> assign(float shadowQuality = 1.0f, float distance = 5.0f) {
        LightManager manager;
        manager.lights = records;
        manager.sortLights();
        std::vector<LightGroup> groups;
        assignLights(manager.lights, *shape, distance, shadowQuality, groups);
        return groups;
    }

    // Only filled slots count, since group.lights is a fixed array that may hold null entries.
    static int lightCount(const LightGroup& group) {
        int n = 0;
        for (const LightSource* l : group.lights) n += l != nullptr;
        return n;
    }

    std::unique_ptr<TransformGroup> root;
    Shape* shape = nullptr;
    std::vector<LightRecord*> records;
};

// Each shadowed light gets a group of its own in sorted order (s1 at 5 - 50 = -45 before s2 at
// -44), and every unshadowed light goes into one final group.
TEST_F(LightAssignmentTest, ShadowedLightsGetOwnGroupsThenOnePlainGroup) {
    LightSource* s1 = light(LIGHT_SPOT, true, {0, 5, 0});
    LightSource* p1 = light(LIGHT_POINT, false, {3, 0, 0});
    LightSource* s2 = light(LIGHT_DIRECTIONAL, true, {0, 6, 0});
    LightSource* p2 = light(LIGHT_DIRECTIONAL, false, {0, 7, 0});
    const std::vector<LightGroup> groups = assign();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].lights[0], s1);
    EXPECT_EQ(groups[1].lights[0], s2);
    EXPECT_EQ(lightCount(groups[0]), 1);
    EXPECT_EQ(lightCount(groups[1]), 1);
    EXPECT_EQ(lightCodeShadowed(groups[0].lightCode), 1u);
    EXPECT_EQ(lightCodeSpots(groups[0].lightCode), 1u);
    EXPECT_EQ(lightCodeDirectionals(groups[1].lightCode), 1u);
    // The plain group: sorted directional before point, not shadowed.
    EXPECT_EQ(groups[2].lights[0], p2);
    EXPECT_EQ(groups[2].lights[1], p1);
    EXPECT_EQ(lightCodeShadowed(groups[2].lightCode), 0u);
    EXPECT_EQ(lightCodeDirectionals(groups[2].lightCode), 1u);
    EXPECT_EQ(lightCodePoints(groups[2].lightCode), 1u);
}

TEST_F(LightAssignmentTest, AtMostFourLightsAndAmbientNeverTakesASlot) {
    light(LIGHT_AMBIENT, false, {0, 1, 0});
    // Six reachable point lights plus an ambient one, but a group holds four and the ambient light
    // never takes a slot.
    for (int i = 0; i < 6; ++i) light(LIGHT_POINT, false, {float(i), 2, 0});
    const std::vector<LightGroup> groups = assign();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(lightCount(groups[0]), 4);
    for (const LightSource* l : groups[0].lights) EXPECT_NE(l->lightType, LIGHT_AMBIENT);
    EXPECT_EQ(lightCodePoints(groups[0].lightCode), 4u);
}

TEST_F(LightAssignmentTest, ShadowedLightsJoinThePlainGroupWhenShadowsDoNotApply) {
    struct Case {
        const char* what;
        float quality;
        bool receives;
        int type;
        float distance;
    };
    // Each case makes a shadowed light fall back into the plain group. The directional case uses
    // 121, just past 1.5 times the shadow far distance of 80.
    const Case cases[] = {
        {"shadow quality 0", 0.0f, true, LIGHT_SPOT, 5.0f},
        {"shape does not receive", 1.0f, false, LIGHT_SPOT, 5.0f},
        {"directional light, shape beyond 1.5 x shadow far distance", 1.0f, true, LIGHT_DIRECTIONAL, 121.0f},
    };
    for (const Case& c : cases) {
        // SetUp rebuilds the root and the shape, and records is cleared so lights from earlier
        // cases do not carry over.
        SetUp();
        records.clear();
        // Only the receive flag is cleared; the shape still casts shadows.
        if (!c.receives) shape->setRenderFlags(shape->renderFlags() & ~uint32_t(SHAPE_RECEIVES_SHADOWS));
        light(c.type, true, {0, 5, 0});
        light(LIGHT_POINT, false, {0, 3, 0});
        const std::vector<LightGroup> groups = assign(c.quality, c.distance);
        ASSERT_EQ(groups.size(), 1u) << c.what;
        EXPECT_EQ(lightCount(groups[0]), 2) << c.what;
        EXPECT_EQ(lightCodeShadowed(groups[0].lightCode), 0u) << c.what;
    }
    // At exactly 1.5 x the shadow far distance (80) the directional light still shadows.
    SetUp();
    records.clear();
    light(LIGHT_DIRECTIONAL, true, {0, 5, 0});
    // 120 equals the limit exactly and still shadows, so the comparison includes the limit.
    EXPECT_EQ(lightCodeShadowed(assign(1.0f, 120.0f).at(0).lightCode), 1u);
}

TEST_F(LightAssignmentTest, LightsOutOfReachAndSwitchedOffAreSkipped) {
    // At distance 30 a range of 5 reaches no nearer than 25, well outside the unit shape.
    light(LIGHT_POINT, false, {30, 0, 0}, 5.0f);  // its range misses the shape
    LightSource* off = light(LIGHT_POINT, false, {0, 2, 0});
    off->lightFlags &= ~uint32_t(LIGHT_CONTRIBUTES);
    // With no usable light, no group is produced at all, not even an empty one.
    EXPECT_TRUE(assign().empty());
}

TEST_F(LightAssignmentTest, LightsSortByNearestReach) {
    light(LIGHT_POINT, false, {10, 0, 0}, 2.0f);   // reach 10 - 2 = 8
    light(LIGHT_POINT, false, {20, 0, 0}, 18.0f);  // 20 - 18 = 2
    light(LIGHT_POINT, false, {5, 0, 0}, 1.0f);    // 5 - 1 = 4
    LightManager manager;
    manager.lights = records;
    const uint32_t stamp = manager.stamp;
    // Lights sort by ascending reach, distance minus range: 2, 4, 8, giving records 1, 2, 0. Each
    // sort advances the stamp by one.
    manager.sortLights();
    EXPECT_EQ(manager.stamp, stamp + 1);
    EXPECT_EQ(manager.lights[0], records[1]);
    EXPECT_EQ(manager.lights[1], records[2]);
    EXPECT_EQ(manager.lights[2], records[0]);
}

TEST(LightCode, CountsLightsAndSpecularOnlyLightsByType) {
    LightDescription desc;
    desc.type = LIGHT_POINT;
    desc.emitDiffuse = false;
    LightSource specularPoint("p", desc);
    // Clearing LIGHT_EMITS_DIFFUSE makes this point light specular-only, whatever emitDiffuse says
    // in the description.
    specularPoint.lightFlags &= ~uint32_t(LIGHT_EMITS_DIFFUSE);
    desc.type = LIGHT_DIRECTIONAL;
    LightSource directional("d", desc);
    directional.lightFlags |= LIGHT_EMITS_DIFFUSE;
    LightGroup group;
    group.lights[0] = &directional;
    group.lights[1] = &specularPoint;
    const uint32_t code = makeLightCode(group, false);
    EXPECT_EQ(lightCodeDirectionals(code), 1u);
    EXPECT_EQ(lightCodePoints(code), 1u);
    EXPECT_EQ(lightCodePointSpecularOnly(code), 1u);
    EXPECT_EQ(lightCodeDirectionalSpecularOnly(code), 0u);
    // The mask covers bits that no light count or flag may set; bit 1 is outside it, kept for the
    // shadowed flag.
    EXPECT_EQ(code & 0x007E00FDu, 0u);  // the reserved bits stay clear
    // Passing true for shadowing only adds bit 0x2 to the code.
    EXPECT_EQ(makeLightCode(group, true), code | 0x2u);
}

TEST(RenderTargetPool, SlotsBySizeClassAndDepth) {
    struct Case {
        int width, format, slot;
    };
    // Colour widths below 256 use slot 0, and each doubling adds one up to slot 5 from 4096; the
    // colour format does not matter. Depth formats start at slot 6, 512 is 8, and 4096 or more is
    // 11.
    const Case cases[] = {
        {64, PF_BYTE_RGB24, 0},   {128, PF_BYTE_RGB24, 0},  {255, PF_BYTE_RGBA32, 0}, {256, PF_BYTE_RGB24, 1},
        {300, PF_BYTE_RGB24, 1},  {512, PF_SHORT_RGBA64, 2}, {1024, PF_BYTE_RGB24, 3}, {2048, PF_BYTE_RGB24, 4},
        {4096, PF_BYTE_RGB24, 5}, {8192, PF_BYTE_RGB24, 5}, {64, PF_DEPTH24, 6},      {512, PF_DEPTH16, 8},
        {2048, PF_DEPTH24, 10},   {4096, PF_DEPTH32, 11},   {1 << 20, PF_DEPTH32, 11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderTargetPool::slotFor(c.width, c.format), c.slot) << c.width << " format " << c.format;
}

TEST(ShadowMapSize, SmallestPowerOfTwoNotBelowQualityTimesResolution) {
    // 0.7 x 512 = 358.4 rounds up to 512, 300 rounds up to 512, and 0.512 rounds up to 1.
    EXPECT_EQ(shadowMapSize(1.0f, 512), 512);
    EXPECT_EQ(shadowMapSize(0.5f, 512), 256);
    EXPECT_EQ(shadowMapSize(0.7f, 512), 512);
    EXPECT_EQ(shadowMapSize(1.0f, 300), 512);
    EXPECT_EQ(shadowMapSize(0.001f, 512), 1);
}

TEST(ShadowMapSize, StopsAtWhatTheDeviceCanHold) {
    struct Case {
        float quality;
        int resolution, maxTextureSize, size;
    };
    // 1000 x 512 stops at 8192; with a 3000 limit the largest power of two within it is 2048. A
    // limit of 0 and a NaN quality still yield 1, and an infinite quality stops at the 4096 limit.
    const Case cases[] = {
        {1000.0f, 512, 16384, 8192},  // never above the engine's largest map
        {4.0f, 512, 2048, 2048},      {4.0f, 512, 3000, 2048},  // the largest power of two within the limit
        {1.0f, 512, 8192, 512},       {2.0f, 8192, 1 << 20, 8192},
        {1.0f, 512, 0, 1},            // a device reporting nothing still gets a valid size
        {std::numeric_limits<float>::infinity(), 512, 4096, 4096},
        {std::numeric_limits<float>::quiet_NaN(), 512, 4096, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shadowMapSize(c.quality, c.resolution, c.maxTextureSize), c.size)
            << c.quality << " x " << c.resolution << " within " << c.maxTextureSize;
}

} // namespace
} // namespace talven
