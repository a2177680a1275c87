// A three-layer terrain drawn by the real executable and compared with reference images: patches
// in all three material classes (checkered layers near, the colour map far, the fade between),
// lit per pixel and, as game.xml asks, per vertex; a second run takes every program from the cache.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

// 65 x 65 samples 2 units apart (128 units across, centred on the node) in 4 x 4 patches of 32
// units. The camera stands above the near edge looking across. Patch bounds reach about 23 units
// from their centres, so with the fade between 55 and 80 the two patches in front of the camera lie
// wholly nearer than 55 (near), the far row wholly beyond 80 (far), and the rest straddle (blend).
constexpr const char* kScene = R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="terrainMaterial" version="1.5">
  <Files>
    <File name="height" filename="height.png"/>
    <File name="grass" filename="grass.png"/>
    <File name="rock" filename="rock.png"/>
    <File name="sand" filename="sand.png"/>
    <File name="grassWeights" filename="grassWeights.png"/>
    <File name="rockWeights" filename="rockWeights.png"/>
    <File name="sandWeights" filename="sandWeights.png"/>
  </Files>
  <Scene>
    <TerrainTransformGroup name="land" heightMap="height" patchSize="17" unitsPerPixel="2" heightScale="3000"
                           lodBlendStart="55" lodBlendEnd="80" lodTextureSize="64">
      <Layers>
        <Layer detailMap="grass" weightMap="grassWeights" unitSize="8"/>
        <Layer detailMap="rock" weightMap="rockWeights" unitSize="8"/>
        <Layer detailMap="sand" weightMap="sandWeights" unitSize="8"/>
      </Layers>
    </TerrainTransformGroup>
    <Light name="sun" type="directional" rotation="-40 30 0" diffuseColor="1 0.95 0.85" specularColor="0 0 0"/>
  </Scene>
</i3D>
)";

const test::SceneShot kShot = [] {
    test::SceneShot shot;
    shot.sceneFile = "terrain.i3d";
    shot.fov = 55.0f, shot.nearClip = 0.25f, shot.farClip = 300.0f;
    shot.position[0] = 0.0f, shot.position[1] = 18.0f, shot.position[2] = 70.0f;
    shot.pitch = -0.3f;
    shot.ambient[0] = 0.3f, shot.ambient[1] = 0.3f, shot.ambient[2] = 0.35f;
    shot.shotFrame = 3;
    return shot;
}();

std::string gameXml(const char* perPixelLighting) {
    if (!perPixelLighting) return test::smallWindowGameXml();
    return test::smallWindowGameXml(std::string("<scalability><terrain><perPixelLighting>") + perPixelLighting +
                                    "</perPixelLighting></terrain></scalability>");
}

void addTerrainFiles(TestGame& game) {
    const std::string dir = game.gameDir() + "/";
    ASSERT_TRUE(test::writePng(dir + "height.png", test::makeImage(65, 65, 1, [](int c, int r, int) {
        // Rolling hills with small bumps: between the bumps' vertices per-vertex and per-pixel
        // lighting part visibly.
        const double height = 120.0 + 90.0 * std::sin(c / 7.0) * std::cos(r / 9.0) + 14.0 * std::sin(c * 1.7) * std::sin(r * 2.3);
        return uint8_t(std::clamp(height, 0.0, 255.0));
    })));
    // Checkers of two tones, so the near class shows its layers and the far class (their average
    // colours) does not.
    ASSERT_TRUE(test::writePng(dir + "grass.png", test::makeImage(8, 8, 3, [](int c, int r, int k) {
        const bool dark = ((c / 2) + (r / 2)) % 2 == 0;
        const uint8_t tones[2][3] = {{70, 150, 50}, {40, 100, 30}};
        return tones[dark][k];
    })));
    ASSERT_TRUE(test::writePng(dir + "rock.png", test::makeImage(8, 8, 3, [](int c, int r, int k) {
        const bool dark = ((c / 4) + (r / 4)) % 2 == 0;
        const uint8_t tones[2][3] = {{150, 140, 130}, {90, 85, 80}};
        return tones[dark][k];
    })));
    ASSERT_TRUE(test::writePng(dir + "sand.png", test::makeImage(8, 8, 3, [](int c, int, int k) {
        const uint8_t tones[2][3] = {{220, 200, 140}, {180, 150, 90}};
        return tones[c % 2][k];
    })));
    // Grass on the left, rock in a slanted band in the middle, sand on the right, overlapping.
    ASSERT_TRUE(test::writePng(dir + "grassWeights.png", test::makeImage(64, 64, 1, [](int c, int, int) {
        return uint8_t(std::clamp(255.0 * (1.0 - std::abs(c - 8.0) / 24.0), 0.0, 255.0));
    })));
    ASSERT_TRUE(test::writePng(dir + "rockWeights.png", test::makeImage(64, 64, 1, [](int c, int r, int) {
        return uint8_t(std::clamp(255.0 * (1.0 - std::abs(c - 32.0 + (r - 32) * 0.25) / 24.0), 0.0, 255.0));
    })));
    ASSERT_TRUE(test::writePng(dir + "sandWeights.png", test::makeImage(64, 64, 1, [](int c, int, int) {
        return uint8_t(std::clamp(255.0 * (1.0 - std::abs(c - 56.0) / 24.0), 0.0, 255.0));
    })));
    game.addFile("terrain.i3d", kScene);
    game.addFile("main.lua", test::sceneShotScript(kShot));
}

EngineRun runTerrain(TestGame& game, const char* perPixelLighting) {
    game.writeGameXml(gameXml(perPixelLighting));
    return test::runShotGame(game);
}

void expectReference(const TestGame& game, const EngineRun& run, const std::string& reference) {
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("loaded true"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
    const test::CompareResult result = test::compareWithReference(game.gameDir() + "/shot.png", reference, {8, 0.003});
    EXPECT_TRUE(result.matches) << result.message;
}

// Every file of the user's shader cache with its modification time.
std::map<std::string, std::filesystem::file_time_type> cacheFiles(const TestGame& game) {
    std::map<std::string, std::filesystem::file_time_type> files;
    const std::filesystem::path folder = game.profileDir() + "shader_cache";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        files[entry.path().filename().string()] = entry.last_write_time();
    return files;
}

TEST(EngineTerrainRender, PerPixelLightingMatchesReferenceAndASecondRunCompilesNothing) {
    TestGame game;
    addTerrainFiles(game);
    const EngineRun run = runTerrain(game, "true");
    expectReference(game, run, "engine_terrain_per_pixel.png");

    const auto before = cacheFiles(game);
    EXPECT_FALSE(before.empty());
    const EngineRun again = runTerrain(game, "true");
    expectReference(game, again, "engine_terrain_per_pixel.png");
    EXPECT_EQ(cacheFiles(game), before);
}

TEST(EngineTerrainRender, VertexLightingFromGameXmlMatchesReference) {
    TestGame game;
    addTerrainFiles(game);
    const EngineRun run = runTerrain(game, "false");
    expectReference(game, run, "engine_terrain_per_vertex.png");
    // Per-vertex lighting makes programs of its own: the picture is not the per-pixel one.
    const test::Image8 shot = test::loadPng(game.gameDir() + "/shot.png");
    const test::Image8 perPixel = test::loadPng(test::referenceDir() + "/engine_terrain_per_pixel.png");
    ASSERT_TRUE(shot.valid());
    ASSERT_TRUE(perPixel.valid());
    ASSERT_EQ(shot.pixels.size(), perPixel.pixels.size());
    int differing = 0;
    for (size_t i = 0; i < shot.pixels.size(); ++i) differing += std::abs(shot.pixels[i] - perPixel.pixels[i]) > 2;
    EXPECT_GT(differing, 100);
}

} // namespace
} // namespace talven
