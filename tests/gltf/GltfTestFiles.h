#pragma once
// Small glTF files for the converter's tests: one triangle, edited in place per case.

#include "Gltf2I3d.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace talven::test {

inline const std::string kFixtures = std::string(TALVEN_SOURCE_DIR) + "/tests/gltf/fixtures/";

// One triangle: three float positions and three 16-bit indices (44 bytes with padding).
inline std::string triangleBytes() {
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[4] = {0, 1, 2, 0};
    std::string bytes(44, '\0');
    std::memcpy(bytes.data(), positions, 36);
    std::memcpy(bytes.data() + 36, indices, 8);
    return bytes;
}

inline const std::string kTriangle = R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"nodes": [0]}],
  "nodes": [{"name": "Tri", "mesh": 0}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 0}]}],
  "materials": [{"name": "Plain"}],
  "buffers": [{"uri": "tri.bin", "byteLength": 44}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
                {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}]
})";

inline std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
        const size_t at = text.find(from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "fixture text not found: " << from;
            continue;
        }
        text.replace(at, from.size(), to);
    }
    return text;
}

inline std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A temporary folder with in/ (holding tri.bin) and an empty out/.
class GltfFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir((tmp / "in").c_str(), 0755);
        mkdir((tmp / "out").c_str(), 0755);
        writeFile(tmp / "in/tri.bin", triangleBytes());
    }
    gltf::ConvertResult convert(const std::string& json, const std::string& name = "scene.gltf") {
        writeFile(tmp / ("in/" + name), json);
        return gltf::convertFile(tmp / ("in/" + name), tmp / "out/scene.i3d");
    }
    TempDir tmp;
};

} // namespace talven::test
