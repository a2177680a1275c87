// Malformed, truncated and hostile glTF files: each ends with a clear error and no output, never a
// crash, and the converter reads and writes only inside its input and output folders.
#include "GltfTestFiles.h"
#include "Gltf2I3d.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace talven::test {
namespace {

class GltfBadInputTest : public GltfFileTest {};

TEST_F(GltfBadInputTest, TheBaseTriangleConverts) {
    // The control for the table below: each of its cases breaks this file in one place.
    const gltf::ConvertResult result = convert(kTriangle);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_NE(readFile(tmp / "out/scene.i3d").find("<f vi=\"0 1 2\""), std::string::npos);
}

TEST_F(GltfBadInputTest, HostileFilesEndWithTheirMessageAndNoOutput) {
    writeFile(tmp / "tri.bin", triangleBytes());  // what ".." would reach
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
        const char* message;
    };
    const std::string absoluteBin = tmp / "in/tri.bin";
    const Case cases[] = {
        {"huge count", {{R"("count": 3, "type": "VEC3")", R"("count": 4000000000000, "type": "VEC3")"}}, "more than the converter takes"},
        {"accessor past its buffer view", {{R"("count": 3, "type": "VEC3")", R"("count": 4, "type": "VEC3")"}},
         "reaches past the end of its buffer view"},
        {"buffer view past its buffer", {{R"("byteOffset": 36, "byteLength": 6)", R"("byteOffset": 36, "byteLength": 600)"}},
         "buffer"},
        {"index past the vertices", {{R"("count": 3, "type": "VEC3")", R"("count": 2, "type": "VEC3")"}}, "names vertex 2 of 2"},
        {"cycle in the node graph",
         {{R"("nodes": [{"name": "Tri", "mesh": 0}])", R"("nodes": [{"name": "A", "children": [1]}, {"name": "B", "children": [0]}])"}},
         "cycle"},
        {"node that is its own child", {{R"({"name": "Tri", "mesh": 0})", R"({"name": "Tri", "mesh": 0, "children": [0]})"}},
         "reached twice"},
        {"child that does not exist", {{R"({"name": "Tri", "mesh": 0})", R"({"name": "Tri", "mesh": 0, "children": [7]})"}},
         "child 7, which does not exist"},
        {"mesh that does not exist", {{R"("name": "Tri", "mesh": 0)", R"("name": "Tri", "mesh": 5)"}}, "mesh 5 does not exist"},
        {"missing image",
         {{R"("materials": [{"name": "Plain"}])",
           R"("materials": [{"name": "Plain", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
              "textures": [{"source": 0}], "images": [{"uri": "nothere.png"}])"}},
         "image 0 ('nothere.png') could not be read"},
        {"absolute buffer URI", {{R"("uri": "tri.bin")", "\"uri\": \"" + absoluteBin + "\""}}, "leads outside the input folder"},
        {"'..' buffer URI", {{R"("uri": "tri.bin")", R"("uri": "../tri.bin")"}}, "leads outside the input folder"},
        {"'..' inside a buffer URI", {{R"("uri": "tri.bin")", R"("uri": "sub/../../tri.bin")"}}, "leads outside the input folder"},
        {"absolute image URI",
         {{R"("materials": [{"name": "Plain"}])",
           R"("materials": [{"name": "Plain", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
              "textures": [{"source": 0}], "images": [{"uri": "/etc/hostname"}])"}},
         "leads outside the input folder"},
        {"animation reading a vector as times",
         {{R"("materials": [{"name": "Plain"}])",
           R"("materials": [{"name": "Plain"}], "animations": [{"channels": [{"sampler": 0, "target": {"node": 0, "path": "translation"}}],
              "samplers": [{"input": 0, "output": 0}]}])"}},
         "has 3 components, 1 expected"},
        {"animation of a node that does not exist",
         {{R"("materials": [{"name": "Plain"}])",
           R"("materials": [{"name": "Plain"}], "animations": [{"channels": [{"sampler": 0, "target": {"node": 9, "path": "translation"}}],
              "samplers": [{"input": 0, "output": 0}]}])"}},
         "node 9"},
        {"required extension", {{R"("asset": {"version": "2.0"},)", R"("asset": {"version": "2.0"}, "extensionsRequired": ["EXT_unknown"],)"}},
         "requires the extension EXT_unknown"},
        {"skin without joints",
         {{R"({"name": "Tri", "mesh": 0})", R"({"name": "Tri", "mesh": 0, "skin": 0})"},
          {R"("materials": [{"name": "Plain"}])", R"("materials": [{"name": "Plain"}], "skins": [{"joints": []}])"}},
         "skin 0 has no joints"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const gltf::ConvertResult result = convert(replaced(kTriangle, c.edits));
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
        EXPECT_TRUE(filesIn(tmp / "out").empty()) << ::testing::PrintToString(filesIn(tmp / "out"));
    }
}

TEST_F(GltfBadInputTest, NodeChainsAreCheckedInOnePassAndLimitedInDepth) {
    // 200000 nodes each the child of the next: refused at once for its depth, without walking the
    // chain once per node; 900 levels are still a scene.
    const auto chain = [](int length) {
        std::string nodes;
        for (int i = 0; i < length; ++i)
            nodes += (i ? "," : "") + std::string("{\"name\": \"n") + std::to_string(i) + "\"" +
                     (i + 1 < length ? ", \"children\": [" + std::to_string(i + 1) + "]}" : std::string(", \"mesh\": 0}"));
        return replaced(kTriangle, {{R"("nodes": [{"name": "Tri", "mesh": 0}])", "\"nodes\": [" + nodes + "]"}});
    };
    const gltf::ConvertResult deep = convert(chain(200000));
    EXPECT_FALSE(deep.ok);
    EXPECT_NE(deep.error.find("deeper than 1000 levels"), std::string::npos) << deep.error;
    EXPECT_TRUE(filesIn(tmp / "out").empty());
    const gltf::ConvertResult fine = convert(chain(900));
    EXPECT_TRUE(fine.ok) << fine.error;
}

TEST_F(GltfBadInputTest, TruncatedFilesFailCleanlyAtEveryLength) {
    for (const char* name : {"armature.glb", "armature.gltf", "textured_cube.glb"}) {
        SCOPED_TRACE(name);
        const std::string whole = readFile(kFixtures + name);
        ASSERT_FALSE(whole.empty());
        if (std::string(name).find(".gltf") != std::string::npos)
            writeFile(tmp / "in/armature.bin", readFile(kFixtures + "armature.bin"));
        int failures = 0;
        for (size_t length = 0; length < whole.size(); length += 1 + length / 40) {
            const gltf::ConvertResult result = convert(whole.substr(0, length), name);
            if (result.ok) continue;  // a cut inside padding may leave a complete file
            ++failures;
            EXPECT_FALSE(result.error.empty());
            EXPECT_TRUE(filesIn(tmp / "out").empty()) << "cut at " << length;
        }
        EXPECT_GT(failures, 10);
    }
}

TEST_F(GltfBadInputTest, OutputStaysInItsFolderWhateverTheImagesAreCalled) {
    writeFile(tmp / "in/checker.png", readFile(kFixtures + "checker.png"));
    const std::string json = replaced(
        kTriangle, {{R"("materials": [{"name": "Plain"}])",
                     R"("materials": [{"name": "Plain", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
                        "textures": [{"source": 0}], "images": [{"uri": "checker.png", "name": "../../../escape/..\\x"}])"}});
    const gltf::ConvertResult result = convert(json);
    ASSERT_TRUE(result.ok) << result.error;
    for (const std::string& path : result.written) EXPECT_EQ(path.rfind(tmp / "out/", 0), 0u) << path;
    EXPECT_EQ(filesIn(tmp / "out").size(), 2u) << ::testing::PrintToString(filesIn(tmp / "out"));
    const std::vector<std::string> top = filesIn(tmp.path());
    EXPECT_EQ(top.size(), 2u) << ::testing::PrintToString(top);  // in and out only
}

TEST_F(GltfBadInputTest, WhatCannotBeConvertedIsListedOncePerKind) {
    const std::string json = replaced(
        kTriangle, {{R"("asset": {"version": "2.0"},)", R"("asset": {"version": "2.0"}, "extensionsUsed": ["EXT_fancy"],)"},
                    {R"("indices": 1, "material": 0})",
                     R"("indices": 1, "material": 0, "targets": [{"POSITION": 0}]}, {"attributes": {"POSITION": 0}, "mode": 0})"}});
    const gltf::ConvertResult result = convert(json);
    ASSERT_TRUE(result.ok) << result.error;
    const std::string all = ::testing::PrintToString(result.warnings);
    ASSERT_EQ(result.warnings.size(), 3u) << all;
    EXPECT_NE(all.find("extension EXT_fancy"), std::string::npos) << all;
    EXPECT_NE(all.find("morph targets"), std::string::npos) << all;
    EXPECT_NE(all.find("point and line primitives"), std::string::npos) << all;
}

TEST_F(GltfBadInputTest, TheProgramExitsWithAnErrorLineAndWritesNothing) {
    writeFile(tmp / "in/bad.gltf", replaced(kTriangle, {{R"("uri": "tri.bin")", R"("uri": "../tri.bin")"}}));
    const std::string command = std::string(TALVEN_GLTF2I3D) + " '" + (tmp / "in/bad.gltf") + "' '" + (tmp / "out/bad.i3d") +
                                "' 2>&1; echo \"exit $?\"";
    const std::string output = runCommand(command);
    EXPECT_NE(output.find("Error: the file reference '../tri.bin' leads outside the input folder"), std::string::npos) << output;
    EXPECT_NE(output.find("exit 1"), std::string::npos) << output;
    EXPECT_TRUE(filesIn(tmp / "out").empty());

    const std::string good = runCommand(std::string(TALVEN_GLTF2I3D) + " '" + kFixtures + "hierarchy.glb' '" +
                                        (tmp / "out/good.i3d") + "' 2>&1; echo \"exit $?\"");
    EXPECT_NE(good.find("exit 0"), std::string::npos) << good;
    EXPECT_TRUE(fileExists(tmp / "out/good.i3d"));
}

TEST_F(GltfBadInputTest, TheProgramCountsTheFilesItWrote) {
    writeFile(tmp / "in/tri.gltf", kTriangle);
    writeFile(tmp / "in/checker.png", readFile(kFixtures + "checker.png"));
    writeFile(tmp / "in/textured.gltf",
              replaced(kTriangle, {{R"("materials": [{"name": "Plain"}])",
                                    R"("materials": [{"name": "Plain", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
                                       "textures": [{"source": 0}], "images": [{"uri": "checker.png"}])"}}));
    const auto run = [&](const std::string& input, const std::string& output) {
        return runCommand(std::string(TALVEN_GLTF2I3D) + " '" + (tmp / input) + "' '" + (tmp / output) + "' 2>&1");
    };
    const std::string one = run("in/tri.gltf", "out/tri.i3d");
    EXPECT_NE(one.find("Wrote " + (tmp / "out/tri.i3d") + " (1 file)\n"), std::string::npos) << one;
    const std::string two = run("in/textured.gltf", "out/textured.i3d");
    EXPECT_NE(two.find("Wrote " + (tmp / "out/textured.i3d") + " (2 files)\n"), std::string::npos) << two;
}

// A pid that belonged to a process which has ended.
long endedPid() {
    return std::atol(runCommand("sh -c 'echo $$'").c_str());
}

TEST_F(GltfBadInputTest, StaleTemporaryFilesOfEndedWritersAreRemovedOthersKept) {
    const long ended = endedPid();
    ASSERT_GT(ended, 0);
    const std::string self = std::to_string(long(getpid()));
    const std::vector<std::string> stale = {
        "old.i3d.gltf2i3d-" + std::to_string(ended) + ".part",       // its writer has ended
        "old_checker.png.gltf2i3d-" + std::to_string(ended) + ".part",
        "ancient.i3d.gltf2i3d-1.part",                                // untouched for two days
    };
    const std::vector<std::string> kept = {
        "busy.i3d.gltf2i3d-" + self + ".part",  // a writer that still runs (this process)
        "notes.gltf2i3d-x.part", ".gltf2i3d-" + std::to_string(ended) + ".part",  // not names the converter gives
        "scene.i3d.part", "mine.part", "data.gltf2i3d-" + std::to_string(ended) + ".partial",
    };
    for (const std::string& name : stale) writeFile(tmp / ("out/" + name), "x");
    for (const std::string& name : kept) writeFile(tmp / ("out/" + name), "x");
    const struct timeval twoDaysAgo[2] = {{time(nullptr) - 2 * 24 * 3600, 0}, {time(nullptr) - 2 * 24 * 3600, 0}};
    ASSERT_EQ(utimes((tmp / "out/ancient.i3d.gltf2i3d-1.part").c_str(), twoDaysAgo), 0);

    const gltf::ConvertResult result = convert(kTriangle);
    ASSERT_TRUE(result.ok) << result.error;
    for (const std::string& name : stale) EXPECT_FALSE(fileExists(tmp / ("out/" + name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fileExists(tmp / ("out/" + name))) << name;
    EXPECT_TRUE(fileExists(tmp / "out/scene.i3d"));
}

TEST_F(GltfBadInputTest, AConversionKilledWhileWritingLeavesNothingAfterTheNextRun) {
    // A grid of 300 x 300 vertices without normals: about 180000 faces, megabytes of text, so the
    // converter is still writing when it is seen to have started.
    const int side = 300;
    std::string bin;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float p[3] = {float(x), float(y), 0};
            bin.append(reinterpret_cast<const char*>(p), sizeof p);
        }
    const size_t positionBytes = bin.size();
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const uint32_t a = uint32_t(y * side + x), b = a + 1, c = a + uint32_t(side), d = c + 1;
            const uint32_t quad[6] = {a, b, d, a, d, c};
            bin.append(reinterpret_cast<const char*>(quad), sizeof quad);
        }
    writeFile(tmp / "in/grid.bin", bin);
    const size_t indexCount = (bin.size() - positionBytes) / 4;
    writeFile(tmp / "in/grid.gltf",
              replaced(kTriangle, {{R"("uri": "tri.bin", "byteLength": 44)", "\"uri\": \"grid.bin\", \"byteLength\": " + std::to_string(bin.size())},
                                   {R"("byteOffset": 0, "byteLength": 36})", "\"byteOffset\": 0, \"byteLength\": " + std::to_string(positionBytes) + "}"},
                                   {R"("byteOffset": 36, "byteLength": 6})", "\"byteOffset\": " + std::to_string(positionBytes) +
                                                                             ", \"byteLength\": " + std::to_string(bin.size() - positionBytes) + "}"},
                                   {R"("count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0])",
                                    "\"count\": " + std::to_string(side * side) + ", \"type\": \"VEC3\""},
                                   {R"("componentType": 5123, "count": 3)", "\"componentType\": 5125, \"count\": " + std::to_string(indexCount)}}));
    // Killed as soon as a temporary file shows in the output folder.
    const std::string script = "cd '" + tmp.path() + "' && { '" + std::string(TALVEN_GLTF2I3D) +
                               "' in/grid.gltf out/grid.i3d >/dev/null 2>&1 & pid=$!; "
                               "i=0; while [ $i -lt 20000 ] && kill -0 $pid 2>/dev/null; do "
                               "  if ls out | grep -q 'part$'; then kill -9 $pid; break; fi; i=$((i + 1)); "
                               "done; wait $pid; echo \"status $?\"; ls out; } 2>/dev/null";
    const std::string killed = runCommand(script);
    ASSERT_NE(killed.find("status 137"), std::string::npos) << "the converter ended before it was killed: " << killed;
    ASSERT_NE(killed.find(".part"), std::string::npos) << killed;

    // The next conversion into the folder, of another scene, clears what the killed one left.
    const gltf::ConvertResult result = convert(kTriangle);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(filesIn(tmp / "out"), std::vector<std::string>{"scene.i3d"});
}

} // namespace
} // namespace talven::test
