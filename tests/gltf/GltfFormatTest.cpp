// What real glTF files use beyond the Blender fixtures: sparse accessors, primitives without
// normals, texture coordinates by value and light intensities in the units each exporter writes.
#include "GltfTestFiles.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace talven::test {
namespace {

class GltfFormatTest : public GltfFileTest {
protected:
    std::string i3d() { return readFile(tmp / "out/scene.i3d"); }
};

// The numbers of an attribute's value, from its opening quote at `at` to the closing one.
std::vector<double> numbersAt(const std::string& text, size_t at) {
    std::vector<double> values;
    const char* p = text.c_str() + at + 1;
    while (*p && *p != '"') {
        char* next = nullptr;
        values.push_back(std::strtod(p, &next));
        if (next == p) break;
        p = next;
        while (*p == ' ') ++p;
    }
    return values;
}

// The numbers of an attribute of the element whose name attribute is `name`.
std::vector<double> numbersOf(const std::string& i3d, const std::string& name, const std::string& attribute) {
    const size_t element = i3d.find("name=\"" + name + "\"");
    if (element == std::string::npos) return {};
    const size_t at = i3d.find(" " + attribute + "=\"", element);
    if (at == std::string::npos || at > i3d.find('>', element)) return {};
    return numbersAt(i3d, at + attribute.size() + 2);
}

// The numbers of one attribute of every element that starts with `start`, in order (empty where
// an element lacks it).
std::vector<std::vector<double>> allNumbers(const std::string& i3d, const std::string& start, const std::string& attribute) {
    std::vector<std::vector<double>> all;
    for (size_t at = i3d.find(start); at != std::string::npos; at = i3d.find(start, at + 1)) {
        const size_t a = i3d.find(" " + attribute + "=\"", at);
        all.push_back(a != std::string::npos && a < i3d.find('>', at) ? numbersAt(i3d, a + attribute.size() + 2)
                                                                          : std::vector<double>());
    }
    return all;
}

template <class T>
void put(std::string& bytes, size_t offset, std::initializer_list<T> values) {
    for (T v : values) {
        std::memcpy(bytes.data() + offset, &v, sizeof v);
        offset += sizeof v;
    }
}

// sparse.bin: element indices {0, 2} as bytes (0), shorts (4) and ints (8); two VEC3 values,
// (0 0 2) and (0 3 0), at 16; the indices {0, 7} as bytes at 40.
std::string sparseBytes() {
    std::string bytes(44, '\0');
    put<uint8_t>(bytes, 0, {0, 2});
    put<uint16_t>(bytes, 4, {0, 2});
    put<uint32_t>(bytes, 8, {0, 2});
    put<float>(bytes, 16, {0, 0, 2, 0, 3, 0});
    put<uint8_t>(bytes, 40, {0, 7});
    return bytes;
}

// The triangle's positions made sparse; base is "bufferView": 0 or nothing (zeros).
std::string sparseTriangle(const std::string& base, const std::string& sparse) {
    return replaced(kTriangle,
                    {{R"("buffers": [{"uri": "tri.bin", "byteLength": 44}])",
                      R"("buffers": [{"uri": "tri.bin", "byteLength": 44}, {"uri": "sparse.bin", "byteLength": 44}])"},
                     {R"({"buffer": 0, "byteOffset": 36, "byteLength": 6}])",
                      R"({"buffer": 0, "byteOffset": 36, "byteLength": 6},
                         {"buffer": 1, "byteOffset": 0, "byteLength": 16}, {"buffer": 1, "byteOffset": 16, "byteLength": 24},
                         {"buffer": 1, "byteOffset": 40, "byteLength": 2}])"},
                     {R"({"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",)",
                      "{" + base + R"("componentType": 5126, "count": 3, "type": "VEC3", "sparse": )" + sparse + ","}});
}

TEST_F(GltfFormatTest, SparseAccessorsReplaceElementsOfTheirBaseOrOfZeros) {
    writeFile(tmp / "in/sparse.bin", sparseBytes());
    struct Case {
        const char* what;
        std::string base, indices;
        std::vector<std::vector<double>> expected;
    };
    const std::vector<std::vector<double>> overBase = {{0, 0, 2}, {1, 0, 0}, {0, 3, 0}};
    const std::vector<std::vector<double>> overZeros = {{0, 0, 2}, {0, 0, 0}, {0, 3, 0}};
    const Case cases[] = {
        {"byte indices over the base", R"("bufferView": 0, )", R"({"bufferView": 2, "componentType": 5121})", overBase},
        {"short indices over the base", R"("bufferView": 0, )", R"({"bufferView": 2, "byteOffset": 4, "componentType": 5123})",
         overBase},
        {"int indices over the base", R"("bufferView": 0, )", R"({"bufferView": 2, "byteOffset": 8, "componentType": 5125})",
         overBase},
        {"short indices over zeros", "", R"({"bufferView": 2, "byteOffset": 4, "componentType": 5123})", overZeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const gltf::ConvertResult result =
            convert(sparseTriangle(c.base, R"({"count": 2, "indices": )" + c.indices + R"(, "values": {"bufferView": 3}})"));
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(allNumbers(i3d(), "<v ", "c"), c.expected);
    }
}

TEST_F(GltfFormatTest, HostileSparseAccessorsEndWithTheirMessageAndNoOutput) {
    writeFile(tmp / "in/sparse.bin", sparseBytes());
    struct Case {
        const char* what;
        std::string sparse;
        const char* message;
    };
    const std::string bytes = R"("indices": {"bufferView": 2, "componentType": 5121})";
    const std::string values = R"("values": {"bufferView": 3})";
    const Case cases[] = {
        {"no elements", R"({"count": 0, )" + bytes + ", " + values + "}", "sparse count 0 is not between 1 and its count 3"},
        {"more elements than the accessor", R"({"count": 4, )" + bytes + ", " + values + "}", "sparse count 4"},
        {"a count beyond any buffer", R"({"count": 2147483647, )" + bytes + ", " + values + "}", "sparse count 2147483647"},
        {"float indices", R"({"count": 2, "indices": {"bufferView": 2, "componentType": 5126}, )" + values + "}",
         "sparse indices are not of an unsigned integer type"},
        {"indices in a missing view", R"({"count": 2, "indices": {"bufferView": 9, "componentType": 5121}, )" + values + "}",
         "sparse indices name a missing buffer view"},
        {"values in a missing view", R"({"count": 2, )" + bytes + R"(, "values": {"bufferView": -3}})",
         "sparse values name a missing buffer view"},
        {"indices past their view", R"({"count": 2, "indices": {"bufferView": 2, "byteOffset": 12, "componentType": 5125}, )" +
                                        values + "}",
         "sparse indices lie outside their buffer view"},
        {"indices before their view", R"({"count": 2, "indices": {"bufferView": 2, "byteOffset": -8, "componentType": 5121}, )" +
                                          values + "}",
         "sparse indices lie outside their buffer view"},
        {"values past their view", R"({"count": 2, )" + bytes + R"(, "values": {"bufferView": 3, "byteOffset": 4}})",
         "sparse values lie outside their buffer view"},
        {"an index past the elements", R"({"count": 2, "indices": {"bufferView": 4, "componentType": 5121}, )" + values + "}",
         "sparse index 7 is past its count of 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string base : {R"("bufferView": 0, )", ""}) {
            const gltf::ConvertResult result = convert(sparseTriangle(base, c.sparse));
            EXPECT_FALSE(result.ok);
            EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
            EXPECT_TRUE(filesIn(tmp / "out").empty()) << ::testing::PrintToString(filesIn(tmp / "out"));
        }
    }
}

TEST_F(GltfFormatTest, PrimitivesWithoutNormalsGetFlatFaceNormals) {
    // A quad folded along its diagonal: the two triangles share two vertices but face +Z and +Y.
    // The fourth vertex lies 2 away, so an unnormalized cross product would show.
    std::string bin(60, '\0');
    put<float>(bin, 0, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2});
    put<uint16_t>(bin, 48, {0, 1, 2, 0, 3, 1});
    writeFile(tmp / "in/quad.bin", bin);
    const std::string quad = replaced(
        kTriangle, {{R"("uri": "tri.bin", "byteLength": 44)", R"("uri": "quad.bin", "byteLength": 60)"},
                    {R"("byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 6})",
                     R"("byteOffset": 0, "byteLength": 48}, {"buffer": 0, "byteOffset": 48, "byteLength": 12})"},
                    {R"("count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0])", R"("count": 4, "type": "VEC3")"},
                    {R"("count": 3, "type": "SCALAR")", R"("count": 6, "type": "SCALAR")"}});
    const std::vector<double> up{0, 0, 1, 0, 0, 1, 0, 0, 1}, side{0, 1, 0, 0, 1, 0, 0, 1, 0};
    const std::vector<double> down{0, 0, -1, 0, 0, -1, 0, 0, -1}, back{0, -1, 0, 0, -1, 0, 0, -1, 0};

    gltf::ConvertResult result = convert(quad);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(allNumbers(i3d(), "<f ", "n"), (std::vector<std::vector<double>>{up, side}));
    EXPECT_EQ(allNumbers(i3d(), "<v ", "c").size(), 4u);

    // Double-sided: the turned-round copies face the other way.
    result = convert(replaced(quad, {{R"({"name": "Plain"})", R"({"name": "Plain", "doubleSided": true})"}}));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(allNumbers(i3d(), "<f ", "n"), (std::vector<std::vector<double>>{up, side, down, back}));

    // Normals in the file are kept as they are.
    std::string withNormals = bin + std::string(48, '\0');
    put<float>(withNormals, 60, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0});
    writeFile(tmp / "in/quad.bin", withNormals);
    result = convert(replaced(
        quad, {{R"("byteLength": 60)", R"("byteLength": 108)"},
               {R"({"buffer": 0, "byteOffset": 48, "byteLength": 12})",
                R"({"buffer": 0, "byteOffset": 48, "byteLength": 12}, {"buffer": 0, "byteOffset": 60, "byteLength": 48})"},
               {R"("count": 6, "type": "SCALAR"})",
                R"("count": 6, "type": "SCALAR"}, {"bufferView": 2, "componentType": 5126, "count": 4, "type": "VEC3"})"},
               {R"("attributes": {"POSITION": 0})", R"("attributes": {"POSITION": 0, "NORMAL": 2})"}}));
    ASSERT_TRUE(result.ok) << result.error;
    const std::vector<double> x{1, 0, 0, 1, 0, 0, 1, 0, 0};
    EXPECT_EQ(allNumbers(i3d(), "<f ", "n"), (std::vector<std::vector<double>>{x, x}));
}

// The lights' colour (1, 0.5, 0.25) times factor.
// glTF puts the texture origin at the image's top left, the engine at its bottom left: v becomes
// 1 - v in both coordinate sets, u stays. Every value is exact in binary, so the written numbers
// are known exactly.
TEST_F(GltfFormatTest, TextureCoordinatesTurnToTheEnginesOrigin) {
    // A unit quad (two triangles 0 1 2 and 0 2 3), its corners mapped to different places of the
    // texture in each set, and none of them symmetric about v = 0.5.
    std::string bin(124, '\0');
    put<float>(bin, 0, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    put<uint16_t>(bin, 48, {0, 1, 2, 0, 2, 3});
    put<float>(bin, 60, {0.125f, 0.25f, 0.875f, 0.25f, 0.875f, 0.625f, 0.125f, 0.625f});
    put<float>(bin, 92, {0, 0, 0.5f, 0, 0.5f, 0.125f, 0, 0.125f});
    writeFile(tmp / "in/quad.bin", bin);
    const gltf::ConvertResult result = convert(replaced(
        kTriangle,
        {{R"("uri": "tri.bin", "byteLength": 44)", R"("uri": "quad.bin", "byteLength": 124)"},
         {R"("byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 6})",
          R"("byteOffset": 0, "byteLength": 48}, {"buffer": 0, "byteOffset": 48, "byteLength": 12},
             {"buffer": 0, "byteOffset": 60, "byteLength": 32}, {"buffer": 0, "byteOffset": 92, "byteLength": 32})"},
         {R"("count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0])", R"("count": 4, "type": "VEC3")"},
         {R"("count": 3, "type": "SCALAR"})", R"("count": 6, "type": "SCALAR"},
             {"bufferView": 2, "componentType": 5126, "count": 4, "type": "VEC2"},
             {"bufferView": 3, "componentType": 5126, "count": 4, "type": "VEC2"})"},
         {R"("attributes": {"POSITION": 0})", R"("attributes": {"POSITION": 0, "TEXCOORD_0": 2, "TEXCOORD_1": 3})"}}));
    ASSERT_TRUE(result.ok) << result.error;
    // Corners 0 1 2, then 0 2 3; v of (u, v) written as 1 - v.
    EXPECT_EQ(allNumbers(i3d(), "<f ", "t0"), (std::vector<std::vector<double>>{
                                                  {0.125, 0.75, 0.875, 0.75, 0.875, 0.375},
                                                  {0.125, 0.75, 0.875, 0.375, 0.125, 0.375}}));
    EXPECT_EQ(allNumbers(i3d(), "<f ", "t1"), (std::vector<std::vector<double>>{
                                                  {0, 1, 0.5, 1, 0.5, 0.875},
                                                  {0, 1, 0.5, 0.875, 0, 0.875}}));
}

void expectColour(const std::vector<double>& rgb, double factor) {
    ASSERT_EQ(rgb.size(), 3u);
    EXPECT_NEAR(rgb[0], factor, 1e-5 * factor);
    EXPECT_NEAR(rgb[1], factor * 0.5, 1e-5 * factor);
    EXPECT_NEAR(rgb[2], factor * 0.25, 1e-5 * factor);
}

// A file with a lamp, a spot and a sun, all coloured (1, 0.5, 0.25), written by generator.
std::string lightScene(const std::string& generator, double lamp, double spot, double sun) {
    const auto number = [](double v) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v);
        return std::string(text);
    };
    const std::string light = R"(, "color": [1, 0.5, 0.25], "intensity": )";
    return replaced(
        kTriangle,
        {{R"("asset": {"version": "2.0"},)",
          R"("asset": {"version": "2.0")" + (generator.empty() ? std::string() : ", \"generator\": \"" + generator + "\"") +
              R"(}, "extensionsUsed": ["KHR_lights_punctual"], "extensions": {"KHR_lights_punctual": {"lights": [
                {"type": "point")" + light + number(lamp) + R"(},
                {"type": "spot", "spot": {"outerConeAngle": 0.5})" + light + number(spot) + R"(},
                {"type": "directional")" + light + number(sun) + R"(}]}},)"},
         {R"("scenes": [{"nodes": [0]}])", R"("scenes": [{"nodes": [0, 1, 2, 3]}])"},
         {R"("nodes": [{"name": "Tri", "mesh": 0}])",
          R"("nodes": [{"name": "Tri", "mesh": 0}, {"name": "Lamp", "extensions": {"KHR_lights_punctual": {"light": 0}}},
                       {"name": "Spot", "extensions": {"KHR_lights_punctual": {"light": 1}}},
                       {"name": "Sun", "extensions": {"KHR_lights_punctual": {"light": 2}}}])"}});
}

TEST_F(GltfFormatTest, LightIntensitiesBecomeTheColoursTheirExporterMeant) {
    // What Blender's exporter writes for a lamp of W watts and a sun of S W/m^2: from 3.4 on
    // W / 4 pi * 683 candela and S * 683 lux, before that W and S themselves. Blender shows a
    // 1000 W lamp and a sun of strength pi (about 3) as full colour on a white surface; a glTF
    // viewer does that for a lamp of 1000 lm (79.6 cd) and a sun of pi lux.
    const auto candela = [](double watts) { return watts / (4 * M_PI) * 683; };
    struct Case {
        const char* generator;
        double lamp, spot, sun;  // intensities in the file
        double lampColour, spotColour, sunColour;
    };
    const Case cases[] = {
        {"Khronos glTF Blender I/O v4.2.70", candela(1000), candela(500), 3 * 683.0, 1.0, 0.5, 3 / M_PI},
        {"Khronos glTF Blender I/O v3.4.50", candela(1000), candela(2000), M_PI * 683, 1.0, 2.0, 1.0},
        {"Khronos glTF Blender I/O", candela(1000), candela(1000), M_PI * 683, 1.0, 1.0, 1.0},
        {"Khronos glTF Blender I/O v3.3.27", 1000, 250, 3, 1.0, 0.25, 3 / M_PI},
        {"Khronos glTF Blender I/O v1.8.19", 1000, 250, 3, 1.0, 0.25, 3 / M_PI},
        {"", 1000 / (4 * M_PI), 500 / (4 * M_PI), M_PI, 1.0, 0.5, 1.0},
        {"THREE.GLTFExporter", 1000 / (4 * M_PI), 100 / (4 * M_PI), 2 * M_PI, 1.0, 0.1, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generator);
        const gltf::ConvertResult result = convert(lightScene(c.generator, c.lamp, c.spot, c.sun));
        ASSERT_TRUE(result.ok) << result.error;
        const std::string scene = i3d();
        for (const auto& [name, colour] : {std::pair<const char*, double>{"Lamp", c.lampColour},
                                           {"Spot", c.spotColour}, {"Sun", c.sunColour}}) {
            SCOPED_TRACE(name);
            for (const char* attribute : {"diffuseColor", "specularColor"}) {
                SCOPED_TRACE(attribute);
                expectColour(numbersOf(scene, name, attribute), colour);
            }
        }
    }
}

TEST_F(GltfFormatTest, TheLightScaleOptionMultipliesEveryLight) {
    const std::string tool = TALVEN_GLTF2I3D;
    writeFile(tmp / "in/lights.gltf", lightScene("Khronos glTF Blender I/O v4.2.70", 1000 / (4 * M_PI) * 683, 0, M_PI * 683));
    const auto run = [&](const std::string& options) {
        return runCommand(tool + " " + options + " '" + (tmp / "in/lights.gltf") + "' '" + (tmp / "out/scene.i3d") +
                          "' 2>&1; echo \"exit $?\"");
    };
    for (const char* option : {"--light-scale 2.5", "--light-scale=2.5"}) {
        SCOPED_TRACE(option);
        std::remove((tmp / "out/scene.i3d").c_str());
        const std::string output = run(option);
        EXPECT_NE(output.find("exit 0"), std::string::npos) << output;
        expectColour(numbersOf(i3d(), "Lamp", "diffuseColor"), 2.5);
        expectColour(numbersOf(i3d(), "Sun", "diffuseColor"), 2.5);
    }
    for (const char* bad : {"--light-scale 0", "--light-scale -1", "--light-scale abc", "--light-scale nan",
                            "--light-scale=", "--light-scale 1e999"}) {
        SCOPED_TRACE(bad);
        std::remove((tmp / "out/scene.i3d").c_str());
        const std::string output = run(bad);
        EXPECT_NE(output.find("Error: --light-scale needs a positive number"), std::string::npos) << output;
        EXPECT_NE(output.find("exit 1"), std::string::npos) << output;
        EXPECT_TRUE(filesIn(tmp / "out").empty());
    }
    // The usage text names the option.
    const std::string usage = runCommand(tool + " 2>&1; echo \"exit $?\"");
    EXPECT_NE(usage.find("--light-scale FACTOR"), std::string::npos) << usage;
    EXPECT_NE(usage.find("exit 1"), std::string::npos) << usage;

    // The library takes the same factor and refuses what the option refuses.
    gltf::ConvertOptions options;
    options.lightScale = 0.5;
    ASSERT_TRUE(gltf::convertFile(tmp / "in/lights.gltf", tmp / "out/scene.i3d", options).ok);
    expectColour(numbersOf(i3d(), "Sun", "diffuseColor"), 0.5);
    options.lightScale = -2;
    const gltf::ConvertResult refused = gltf::convertFile(tmp / "in/lights.gltf", tmp / "out/other.i3d", options);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("light scale"), std::string::npos) << refused.error;
}

} // namespace
} // namespace talven::test
