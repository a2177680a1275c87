// What the development views add to the debug queue: spheres of a size-dependent number of
// segments, light gizmos by light type, and the colours of the categories.
#include "render/DebugDrawQueue.h"
#include "render/RenderContext.h"
#include "scenegraph/LightSource.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talven {
namespace {

TEST(DebugDrawQueueTest, SphereSegmentsGrowWithTheRadiusWithinLimits) {
    struct Case {
        float radius;
        int segments;
    };
    // Read together, the cases give eight segments per unit of radius, truncated and clamped to
    // 8..128: 2 gives 16, 15.9 gives 127.2 cut to 127, 16 and above give 128. Zero and NaN get the
    // minimum of 8.
    const Case cases[] = {{0.0f, 8}, {0.5f, 8}, {1.0f, 8}, {2.0f, 16}, {15.9f, 127}, {16.0f, 128}, {500.0f, 128},
                          {std::nanf(""), 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(DebugDrawQueue::sphereSegments(c.radius), c.segments) << c.radius;
        DebugDrawQueue queue;
        queue.addSphere({1, 2, 3}, c.radius, kDebugBoundsColor);
        // Three circles of lines; nothing for a radius that is not positive.
        const bool drawn = c.radius > 0.0f && std::isfinite(c.radius);
        EXPECT_EQ(queue.lineCount(), drawn ? 3 * c.segments : 0) << c.radius;
    }
}

TEST(DebugDrawQueueTest, SphereLinesLieOnTheSphereInTheirColour) {
    DebugDrawQueue queue;
    queue.addSphere({1, 2, 3}, 2.0f, kDebugAudioColor);
    const std::vector<float>& v = queue.lineVertices();
    // Each line has two vertices of kFloatsPerVertex floats: three of position, then four of
    // colour.
    ASSERT_EQ(v.size(), size_t(queue.lineCount()) * 2 * DebugDrawQueue::kFloatsPerVertex);
    for (size_t i = 0; i < v.size(); i += DebugDrawQueue::kFloatsPerVertex) {
        const float d = length(Vector3{v[i] - 1, v[i + 1] - 2, v[i + 2] - 3});
        ASSERT_NEAR(d, 2.0f, 1e-4f) << i;
        // kDebugAudioColor must come out as red with alpha 0.95.
        EXPECT_EQ(v[i + 3], 1.0f);
        EXPECT_EQ(v[i + 4], 0.0f);
        EXPECT_EQ(v[i + 5], 0.0f);
        EXPECT_EQ(v[i + 6], 0.95f);
    }
    queue.clear();
    EXPECT_EQ(queue.lineCount(), 0);
}

TEST(DebugDrawQueueTest, LightGizmosByType) {
    // A range of 4 gives 32 segments per circle, so 96 lines for the range sphere.
    const int sphere = 3 * DebugDrawQueue::sphereSegments(4.0f);
    const int arrow = 5;  // the shaft and four strokes of its head
    struct Case {
        int type;
        const char* what;
        int lines;
    };
    const Case cases[] = {
        {LIGHT_POINT, "point: range sphere", sphere},
        {LIGHT_SPOT, "spot: sphere, arrow, four cone edges, rim circle",
         sphere + arrow + 4 + DebugDrawQueue::sphereSegments(10.0f * std::tan(0.5f))},
        {LIGHT_DIRECTIONAL, "directional: sphere and four arrows", sphere + 4 * arrow},
    };
    for (const Case& c : cases) {
        LightDescription desc;
        desc.type = c.type;
        desc.range = 4.0f;
        // coneAngle is the full angle in degrees, twice the half-angle: about 57.3.
        desc.coneAngle = 2.0f * 0.5f * 180.0f / 3.14159265f;  // half-angle 0.5 rad
        LightSource light("light", desc);
        DebugDrawQueue queue;
        Matrix4x4 world;
        // Row 3 of the world matrix places the light at (0, 5, 0); every light type also adds
        // exactly one point.
        setRow(world, 3, {0, 5, 0});
        addLightGizmo(queue, light, world);
        EXPECT_EQ(queue.pointCount(), 1) << c.what;
        EXPECT_EQ(queue.lineCount(), c.lines) << c.what;
    }
}

TEST(DebugDrawQueueTest, CategoriesNeedTheSwitchExceptPhysics) {
    struct Case {
        bool on;
        uint32_t mask, category;
        bool wanted;
    };
    // With the switch on, mask 0x16 admits lights and audio but not bounds, which 0x08 admits.
    // Physics is wanted with the switch off under mask 0x40 and refused under 0x16 with the switch
    // on, so physics depends on its mask bit alone.
    const Case cases[] = {
        {false, 0x16, DEBUG_DRAW_LIGHTS, false}, {true, 0x16, DEBUG_DRAW_LIGHTS, true},
        {true, 0x16, DEBUG_DRAW_AUDIO, true},    {true, 0x16, DEBUG_DRAW_BOUNDS, false},
        {true, 0x08, DEBUG_DRAW_BOUNDS, true},   {false, 0x40, DEBUG_DRAW_PHYSICS, true},
        {true, 0x16, DEBUG_DRAW_PHYSICS, false}, {true, 0x00, DEBUG_DRAW_LIGHTS, false},
    };
    for (const Case& c : cases) {
        RenderSettings settings;
        settings.debugDraw = c.on;
        settings.debugDrawMask = c.mask;
        EXPECT_EQ(settings.debugWants(c.category), c.wanted) << c.on << " " << c.mask << " " << c.category;
    }
}

} // namespace
} // namespace talven
