#pragma once
// Pieces the converter's source files share: checked accessor reads, the warning list and the
// number formatting of the i3d writer.

#include "ConvertMath.h"

#include <tiny_gltf.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace talven::gltf {

// Collects what cannot be converted, one entry per kind with how often it was met, and the first
// hard error.
class Problems {
public:
    void warn(const std::string& kind) { ++kinds_[kind]; }
    bool fail(const std::string& message) {
        if (error_.empty()) error_ = message;
        return false;
    }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    std::vector<std::string> warningLines() const;

private:
    std::map<std::string, int> kinds_;
    std::string error_;
};

// Accessor reads that check every index and byte range against the buffers first; a bad accessor
// fails with a message naming it and what it was read for.
class AccessorReader {
public:
    AccessorReader(const tinygltf::Model& model, Problems& problems) : model_(model), problems_(problems) {}
    // Components of the accessor's type (1 for SCALAR ... 16 for MAT4); 0 for an invalid index.
    int components(int accessor) const;
    size_t count(int accessor) const;
    // Values as floats (normalized integers mapped to 0..1 or -1..1), components per element.
    bool readFloats(int accessor, int wantComponents, std::vector<float>& out, const std::string& what);
    // Unsigned integer values (indices, joints), components per element.
    bool readUints(int accessor, int wantComponents, std::vector<uint32_t>& out, const std::string& what);

private:
    // Where an accessor's elements are: base (null for all zeros) and its stride, then the sparse
    // substitutions, if any: count indices of indexSize bytes and as many tightly packed values.
    struct Located {
        const unsigned char* base = nullptr;
        size_t stride = 0;
        size_t componentSize = 0;
        size_t sparseCount = 0;
        const unsigned char* sparseIndices = nullptr;
        size_t indexSize = 0;
        const unsigned char* sparseValues = nullptr;
    };
    bool locate(int accessor, int wantComponents, const std::string& what, Located& at);
    bool locateSparse(const tinygltf::Accessor& a, const std::string& name, size_t elementSize, Located& at);
    // Reads every element through decode(component bytes) into out, components per element.
    template <class T, class Decode>
    bool readElements(int accessor, const Located& at, const std::string& what, std::vector<T>& out, Decode decode);
    const tinygltf::Model& model_;
    Problems& problems_;
};

// Shortest text that reads back as the same float (the engine reads numbers as floats).
inline void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) value = 0;
    float f = float(value);
    if (f == 0) f = 0;  // no "-0"
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, f);
    if (ec != std::errc()) {
        out += '0';
        return;
    }
    out.append(text, end);
}

inline void appendNumbers(std::string& out, const double* values, int n) {
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        appendNumber(out, values[i]);
    }
}

inline void appendUint(std::string& out, uint64_t value) {
    char text[24];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

// Attribute text with the five XML specials escaped and control characters dropped.
std::string xmlEscape(const std::string& text);

// Animation: one character set of all animated nodes with one clip per glTF animation, written as
// the i3d Animation element. nodeNames are the i3d names of the glTF nodes; restPose the nodes'
// local translation, rotation (quaternion) and scale.
struct RestPose {
    Vec3 translation{};
    Quat rotation{0, 0, 0, 1};
    Vec3 scale{1, 1, 1};
};
bool writeAnimations(const tinygltf::Model& model, const std::vector<std::string>& nodeNames,
                     const std::vector<RestPose>& restPose, const std::vector<bool>& nodeInScene,
                     const std::string& setName, AccessorReader& reader, Problems& problems, std::string& out);

} // namespace talven::gltf
