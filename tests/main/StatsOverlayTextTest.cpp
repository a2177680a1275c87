// The texts of the render and effects statistics screens, from known counters and entities.
#include "base/Entity.h"
#include "main/EffectsStatsOverlay.h"
#include "render/RenderContext.h"
#include "render/StatsOverlay.h"

#include <gtest/gtest.h>

#include <string>

namespace talven {
namespace {

// Stands in for a particle system: the class bit and a statistics line as its name text.
class FakeParticles final : public Entity {
public:
    FakeParticles(const std::string& name, uint32_t bits) : Entity(name, true) { addTypeFlags(bits); }
    std::string getName() const override { return name() + ": 12 particles\n"; }
};

TEST(EffectsStatsTextTest, ListsEveryParticleSystemInIdOrder) {
    const std::string before = effectsStatsText();
    ASSERT_EQ(before.rfind("Effects stats\n\n", 0), 0u);
    FakeParticles first("smoke", kParticleSystemBit);
    FakeParticles other("lamp", kLightSourceBit);
    FakeParticles second("sparks", kParticleSystemBit | kShapeBit);
    EXPECT_EQ(effectsStatsText(), before + "smoke: 12 particles\nsparks: 12 particles\n");
}

TEST(RenderStatsTextTest, CountersMemoryAndTheLightsPerObjectRatio) {
    struct Case {
        uint32_t objects, lights;
        const char* ratioLine;
    };
    const Case cases[] = {
        {0, 3, "Lights/Object: 0\n"},
        {3, 2, "Lights/Object: 0.67\n"},
        {4, 2, "Lights/Object: 0.5\n"},
        {1, 12, "Lights/Object: 12\n"},
    };
    for (const Case& c : cases) {
        RenderSettings settings;  // no device: memory reads 0
        settings.stats.objects = c.objects;
        settings.stats.lights = c.lights;
        settings.stats.materials = 7;
        settings.stats.drawCalls = 9;
        settings.stats.triangles = 1200;
        settings.stats.vertices = 3600;
        settings.stats.detailCells = 2;
        settings.stats.totalDetailCells = 40;
        const std::string text = renderStatsText(settings, 5);
        EXPECT_NE(text.find(c.ratioLine), std::string::npos) << text;
        EXPECT_EQ(text, std::string("Render stats\n\n") + "Num objects:   " + std::to_string(c.objects) +
                            "\nNum materials: 7\nNum lights:    " + std::to_string(c.lights) + "\n" + c.ratioLine +
                            "Rendered VBs:      9\nRendered tris:     1200\nRendered vertices: 3600\n"
                            "Texture memory used:       0KB\nVertexBuffer memory used:  0KB\n"
                            "IndexBuffer memory used:   0KB\nShaders built:          5\n"
                            "Uploaded detail cells:  2  total: 40\nUploaded foliage cells: 0  total: 0\n");
    }
}

} // namespace
} // namespace talven
