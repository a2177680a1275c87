// The Blender sample game run by the real executable, headless at a fixed time step: its converted
// scene draws as the reference image shows and animates along the curves of the glTF file, and the
// committed conversion is what the converter makes of the committed export.
#include "GltfOracle.h"
#include "Gltf2I3d.h"

#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace talven::test {
namespace {

const std::string kShowcase = std::string(TALVEN_SOURCE_DIR) + "/tests/gltf/fixtures/showcase.glb";

TEST(EngineBlenderSample, DrawsTheConvertedSceneAndPlaysItsActions) {
    TestGame game;
    game.writeGameXml(smallWindowGameXml());
    TestGame::Options options;
    options.args = {"-script", "blender/scripts/main.lua"};
    options.env["TALVEN_SAMPLE_FRAMES"] = "40";
    options.env["TALVEN_FIXED_FRAME_MS"] = "16";
    options.env["TALVEN_MAX_FRAMES"] = "100";  // a backstop; the script ends itself
    const EngineRun run = game.run(options);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;

    // "ball at T ms: x y z"
    const std::vector<std::string> words = wordsAfter(run.log, "ball at ");
    ASSERT_EQ(words.size(), 5u) << run.log;
    const double ms = std::atof(words[0].c_str());
    EXPECT_GT(ms, 300.0);  // the clip really played
    tinygltf::Model model;
    tinygltf::TinyGLTF reader;
    std::string error, warning;
    ASSERT_TRUE(reader.LoadBinaryFromFile(&model, &error, &warning, kShowcase)) << error;
    const tinygltf::Animation* bounce = nullptr;
    for (const auto& a : model.animations)
        if (a.name == "Bounce") bounce = &a;
    ASSERT_NE(bounce, nullptr);
    int ball = -1;
    for (size_t i = 0; i < model.nodes.size(); ++i)
        if (model.nodes[i].name == "Ball") ball = int(i);
    ASSERT_GE(ball, 0);
    const gltf::Trs expected = gltf::animatedTrs(model, *bounce, ball, ms / 1000.0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::atof(words[size_t(k + 2)].c_str()), expected.t[size_t(k)], 1e-3) << k;

    const CompareResult result = compareWithReference(game.gameDir() + "/blender.png", "gltf_blender_sample.png", {8, 0.003});
    EXPECT_TRUE(result.matches) << result.message;
}

TEST(EngineBlenderSample, TheCommittedSceneIsTheConversionOfTheCommittedExport) {
    TempDir tmp;
    const talven::gltf::ConvertResult result = talven::gltf::convertFile(kShowcase, tmp / "showcase.i3d");
    ASSERT_TRUE(result.ok) << result.error;
    const std::string data = std::string(TALVEN_SOURCE_DIR) + "/data/blender/scenes/";
    for (const char* file : {"showcase.i3d", "showcase_checker_opaque.png", "showcase_holes_mask.png"}) {
        SCOPED_TRACE(file);
        const std::string fresh = readFile(tmp / file);
        ASSERT_FALSE(fresh.empty());
        EXPECT_TRUE(fresh == readFile(data + file))
            << "regenerate with: talven-gltf2i3d tests/gltf/fixtures/showcase.glb data/blender/scenes/showcase.i3d";
    }
}

} // namespace
} // namespace talven::test
