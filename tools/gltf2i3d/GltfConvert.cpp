// glTF model to i3d text and texture files. The whole result is built in memory first and only
// written when nothing failed, so a bad input never leaves half a scene behind.

#include "ConvertInternal.h"
#include "Gltf2I3d.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace talven::gltf {

// --- shared pieces ---

std::vector<std::string> Problems::warningLines() const {
    std::vector<std::string> lines;
    for (const auto& [kind, n] : kinds_)
        lines.push_back("Warning: not converted: " + kind + (n > 1 ? " (" + std::to_string(n) + " times)" : ""));
    return lines;
}

std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

namespace {

// Far above any scene the engine can draw, far below what overflows the size arithmetic.
constexpr size_t kMaxElements = size_t(1) << 27;
// Nodes nest as XML elements and the engine walks them recursively; far deeper than any rig.
constexpr int kMaxDepth = 1000;

int typeComponents(int type) {
    switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
    }
}

size_t componentBytes(int componentType) {
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
    }
}

} // namespace

int AccessorReader::components(int accessor) const {
    if (accessor < 0 || size_t(accessor) >= model_.accessors.size()) return 0;
    return typeComponents(model_.accessors[size_t(accessor)].type);
}

size_t AccessorReader::count(int accessor) const {
    if (accessor < 0 || size_t(accessor) >= model_.accessors.size()) return 0;
    return model_.accessors[size_t(accessor)].count;
}

bool AccessorReader::locate(int index, int wantComponents, const std::string& what, Located& at) {
    const std::string name = "accessor " + std::to_string(index) + " (" + what + ")";
    if (index < 0 || size_t(index) >= model_.accessors.size()) return problems_.fail(name + " does not exist");
    const tinygltf::Accessor& a = model_.accessors[size_t(index)];
    const int n = typeComponents(a.type);
    at = Located{};
    at.componentSize = componentBytes(a.componentType);
    if (n == 0 || at.componentSize == 0) return problems_.fail(name + " has an unknown type");
    if (wantComponents > 0 && n != wantComponents)
        return problems_.fail(name + " has " + std::to_string(n) + " components, " + std::to_string(wantComponents) +
                              " expected");
    if (a.count > kMaxElements || a.count * size_t(n) > kMaxElements)
        return problems_.fail(name + " has a count of " + std::to_string(a.count) + ", more than the converter takes");
    const size_t elementSize = at.componentSize * size_t(n);
    if (a.sparse.isSparse && !locateSparse(a, name, elementSize, at)) return false;
    if (a.bufferView < 0) {
        at.base = nullptr;  // all zeros
        at.stride = elementSize;
        return true;
    }
    if (size_t(a.bufferView) >= model_.bufferViews.size()) return problems_.fail(name + " names a missing buffer view");
    const tinygltf::BufferView& view = model_.bufferViews[size_t(a.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model_.buffers.size())
        return problems_.fail(name + " lies in a missing buffer");
    const std::vector<unsigned char>& data = model_.buffers[size_t(view.buffer)].data;
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset)
        return problems_.fail(name + ": its buffer view reaches past the end of its buffer");
    at.stride = view.byteStride ? view.byteStride : elementSize;
    if (at.stride < elementSize) return problems_.fail(name + ": the buffer view's stride is shorter than an element");
    if (a.byteOffset % at.componentSize != 0) return problems_.fail(name + " is not aligned to its component size");
    if (a.count > 0) {
        if (a.byteOffset > view.byteLength) return problems_.fail(name + " starts past its buffer view");
        const size_t room = view.byteLength - a.byteOffset;
        // (count - 1) * stride + elementSize <= room, without overflowing
        if (elementSize > room || (a.count - 1) > (room - elementSize) / at.stride)
            return problems_.fail(name + " reaches past the end of its buffer view");
    }
    at.base = data.data() + view.byteOffset + a.byteOffset;
    return true;
}

// A sparse accessor replaces some elements of its base (zeros without a buffer view): count
// element indices and as many values, each tightly packed in a buffer view of its own.
bool AccessorReader::locateSparse(const tinygltf::Accessor& a, const std::string& name, size_t elementSize,
                                  Located& at) {
    const auto& sparse = a.sparse;
    if (sparse.count < 1 || size_t(sparse.count) > a.count)
        return problems_.fail(name + ": its sparse count " + std::to_string(sparse.count) +
                              " is not between 1 and its count " + std::to_string(a.count));
    switch (sparse.indices.componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: at.indexSize = 1; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: at.indexSize = 2; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: at.indexSize = 4; break;
    default: return problems_.fail(name + ": its sparse indices are not of an unsigned integer type");
    }
    at.sparseCount = size_t(sparse.count);
    // count <= the accessor's count, which is limited above: no product here overflows.
    const auto region = [&](int viewIndex, int byteOffset, size_t bytes, const char* part, const unsigned char*& start) {
        if (viewIndex < 0 || size_t(viewIndex) >= model_.bufferViews.size())
            return problems_.fail(name + ": its sparse " + part + " name a missing buffer view");
        const tinygltf::BufferView& view = model_.bufferViews[size_t(viewIndex)];
        if (view.buffer < 0 || size_t(view.buffer) >= model_.buffers.size())
            return problems_.fail(name + ": its sparse " + part + " lie in a missing buffer");
        const std::vector<unsigned char>& data = model_.buffers[size_t(view.buffer)].data;
        if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset)
            return problems_.fail(name + ": the buffer view of its sparse " + part + " reaches past the end of its buffer");
        if (byteOffset < 0 || size_t(byteOffset) > view.byteLength || bytes > view.byteLength - size_t(byteOffset))
            return problems_.fail(name + ": its sparse " + part + " lie outside their buffer view");
        start = data.data() + view.byteOffset + size_t(byteOffset);
        return true;
    };
    return region(sparse.indices.bufferView, sparse.indices.byteOffset, at.sparseCount * at.indexSize, "indices",
                  at.sparseIndices) &&
           region(sparse.values.bufferView, sparse.values.byteOffset, at.sparseCount * elementSize, "values",
                  at.sparseValues);
}

template <class T, class Decode>
bool AccessorReader::readElements(int index, const Located& at, const std::string& what, std::vector<T>& out,
                                  Decode decode) {
    const tinygltf::Accessor& a = model_.accessors[size_t(index)];
    const size_t n = size_t(typeComponents(a.type));
    out.assign(a.count * n, T(0));
    const auto element = [&](const unsigned char* bytes, size_t i) {
        for (size_t c = 0; c < n; ++c) out[i * n + c] = decode(bytes + c * at.componentSize);
    };
    if (at.base)
        for (size_t i = 0; i < a.count; ++i) element(at.base + i * at.stride, i);
    for (size_t k = 0; k < at.sparseCount; ++k) {
        const unsigned char* p = at.sparseIndices + k * at.indexSize;
        uint32_t target = 0;
        if (at.indexSize == 1) target = *p;
        else if (at.indexSize == 2) {
            uint16_t u;
            std::memcpy(&u, p, 2);
            target = u;
        } else
            std::memcpy(&target, p, 4);
        if (target >= a.count)
            return problems_.fail("accessor " + std::to_string(index) + " (" + what + "): sparse index " +
                                  std::to_string(target) + " is past its count of " + std::to_string(a.count));
        element(at.sparseValues + k * at.componentSize * n, target);
    }
    return true;
}

bool AccessorReader::readFloats(int index, int wantComponents, std::vector<float>& out, const std::string& what) {
    Located at;
    if (!locate(index, wantComponents, what, at)) return false;
    const tinygltf::Accessor& a = model_.accessors[size_t(index)];
    const int type = a.componentType;
    const bool normalized = a.normalized;
    return readElements(index, at, what, out, [type, normalized](const unsigned char* p) {
        float v = 0;
        switch (type) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: std::memcpy(&v, p, 4); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: v = normalized ? float(*p) / 255.0f : float(*p); break;
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const float s = float(static_cast<int8_t>(*p));
            v = normalized ? std::fmax(s / 127.0f, -1.0f) : s;
            break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            uint16_t u;
            std::memcpy(&u, p, 2);
            v = normalized ? float(u) / 65535.0f : float(u);
            break;
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            int16_t s;
            std::memcpy(&s, p, 2);
            v = normalized ? std::fmax(float(s) / 32767.0f, -1.0f) : float(s);
            break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
            uint32_t u;
            std::memcpy(&u, p, 4);
            v = float(u);
            break;
        }
        }
        return std::isfinite(v) ? v : 0.0f;
    });
}

bool AccessorReader::readUints(int index, int wantComponents, std::vector<uint32_t>& out, const std::string& what) {
    Located at;
    if (!locate(index, wantComponents, what, at)) return false;
    const tinygltf::Accessor& a = model_.accessors[size_t(index)];
    if (a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT || a.componentType == TINYGLTF_COMPONENT_TYPE_BYTE ||
        a.componentType == TINYGLTF_COMPONENT_TYPE_SHORT)
        return problems_.fail("accessor " + std::to_string(index) + " (" + what + ") is not of an unsigned integer type");
    const size_t size = at.componentSize;
    return readElements(index, at, what, out, [size](const unsigned char* p) {
        uint32_t v = 0;
        if (size == 1) v = *p;
        else if (size == 2) {
            uint16_t u;
            std::memcpy(&u, p, 2);
            v = u;
        } else
            std::memcpy(&v, p, 4);
        return v;
    });
}

// --- light units ---

namespace {

constexpr double kPi = 3.14159265358979323846;

// Blender's exporter turns watts into lumens at 683 lm/W, the luminous efficacy of 555 nm light.
constexpr double kBlenderLumensPerWatt = 683.0;

// Whether Blender's exporter wrote the file and, if so, whether it wrote photometric units: from
// 3.4 on its default ("Standard") lighting mode does; earlier ones wrote Blender's own numbers.
// A version that cannot be read counts as a recent one.
bool madeByBlender(const std::string& generator, bool& photometric) {
    static const std::string prefix = "Khronos glTF Blender I/O";
    if (generator.compare(0, prefix.size(), prefix) != 0) return false;
    photometric = true;
    const char* p = generator.c_str() + prefix.size();
    while (*p == ' ') ++p;
    if (*p == 'v' || *p == 'V') ++p;
    if (*p < '0' || *p > '9') return true;
    char* end = nullptr;
    const long major = std::strtol(p, &end, 10);
    long minor = 0;
    if (*end == '.' && end[1] >= '0' && end[1] <= '9') minor = std::strtol(end + 1, nullptr, 10);
    photometric = major > 3 || (major == 3 && minor >= 4);
    return true;
}

// The engine lights a surface by colour x N.L, alike everywhere for a sun and fading linearly to
// the range for a lamp. A light's colour is what a white diffuse surface facing it shows in a glTF
// viewer (or in Blender) without exposure: E / pi for an illuminance of E lux. A sun: lux / pi. A
// lamp's illuminance falls with the square of the distance; its colour is about that at 5 m,
// cd / (25 pi), taken as lumens / 1000 (4 pi cd / 1000, 1.3 % less).
// Blender's exporter writes its watts times 683; with that undone a sun is W/m^2 / pi (strength pi,
// about 3, is full colour, as Blender shows it) and a lamp W / 1000 (the default 1000 W lamp is
// full colour, as Blender shows it 5 m away).
double lightColourFactor(const std::string& type, double intensity, const std::string& generator) {
    if (!std::isfinite(intensity) || intensity < 0) intensity = 0;
    bool photometric = true;
    if (madeByBlender(generator, photometric))
        // Back to Blender's units: W/m^2 for a sun, W / 4 pi (watts per steradian) for a lamp.
        intensity = photometric ? intensity / kBlenderLumensPerWatt
                                : (type == "directional" ? intensity : intensity / (4 * kPi));
    if (type == "directional") return intensity / kPi;
    return intensity * 4 * kPi / 1000.0;
}

// --- temporary files ---

// "<file>.gltf2i3d-<pid>.part": the pid part of a name of that form, or -1.
long temporaryWriter(const std::string& name) {
    static const std::string tag = ".gltf2i3d-", suffix = ".part";
    if (name.size() <= tag.size() + suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const size_t digitsEnd = name.size() - suffix.size();
    const size_t at = name.rfind(tag, digitsEnd);
    if (at == std::string::npos || at == 0) return -1;
    const size_t digitsStart = at + tag.size();
    if (digitsEnd <= digitsStart || digitsEnd - digitsStart > 9) return -1;
    long pid = 0;
    for (size_t i = digitsStart; i < digitsEnd; ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

// A writer that crashed long ago may have had its pid given to a new process; a day without a
// write is stale whoever has the pid now (a conversion writes its file within seconds).
constexpr time_t kStaleSeconds = 24 * 60 * 60;

std::string temporaryPathFor(const std::string& path) {
    return path + ".gltf2i3d-" + std::to_string(long(getpid())) + ".part";
}

int removeStaleTemporaries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> stale;
    const time_t now = std::time(nullptr);
    const long self = long(getpid());
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const long pid = temporaryWriter(name);
        if (pid < 0) continue;
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        bool gone = now - info.st_mtime > kStaleSeconds;
        // Signal 0 only asks whether the process exists; pid 0 would mean our own group.
        if (!gone && pid != self && pid > 0) gone = kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        if (gone) stale.push_back(path);
    }
    closedir(dir);
    int removed = 0;
    for (const std::string& path : stale)
        if (unlink(path.c_str()) == 0) ++removed;
    return removed;
}

// --- names ---

// Node names end up in space-separated lists (skinBindNodes) and shader lists split at commas.
std::string cleanName(const std::string& name, const std::string& fallback) {
    std::string out;
    for (char c : name) out += (c == ' ' || c == '\t' || c == ',' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    return out.empty() ? fallback : out;
}

class UniqueNames {
public:
    std::string make(const std::string& wanted) {
        std::string name = wanted;
        for (int i = 2; used_.count(name); ++i) name = wanted + "_" + std::to_string(i);
        used_.insert(name);
        return name;
    }

private:
    std::unordered_set<std::string> used_;
};

// A plain file name: letters, digits, '-', '_' and '.', never starting with '.'.
std::string safeFileName(const std::string& wanted) {
    std::string out;
    for (char c : wanted) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        out += plain ? c : '_';
    }
    while (!out.empty() && out[0] == '.') out.erase(0, 1);
    if (out.size() > 80) out.resize(80);
    return out.empty() ? "image" : out;
}

std::string stemOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    if (dot != std::string::npos && dot > 0) file.resize(dot);
    return file;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

// --- images ---

enum class AlphaUse { Keep, Drop, Threshold };

struct TextureVariant {
    int image = -1;
    AlphaUse alpha = AlphaUse::Keep;
    double cutoff = 0.5;
    std::array<double, 4> tint{1, 1, 1, 1};  // multiplies the pixels (the base colour factor)
    std::string fileName;  // in the output folder
    std::vector<unsigned char> bytes;
};

bool isPng(const std::vector<unsigned char>& b) { return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G'; }
bool isJpeg(const std::vector<unsigned char>& b) { return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

void appendPngBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// --- the converter ---

struct ShapeKey {
    int mesh;
    int skin;
    bool operator<(const ShapeKey& o) const { return mesh != o.mesh ? mesh < o.mesh : skin < o.skin; }
};

struct PrimitiveData;

// Text written out in chunks, so a scene of hundreds of megabytes never sits in memory whole.
struct Sink {
    FILE* file = nullptr;
    std::string text;
    bool failed = false;
    void flush() {
        if (!text.empty() && (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size())) failed = true;
        text.clear();
    }
    void flushIfFull() {
        if (text.size() >= (size_t(1) << 20)) flush();
    }
};

class Converter {
public:
    Converter(const tinygltf::Model& model, const std::string& outputPath, const ConvertOptions& options)
        : m_(model), outputPath_(outputPath), options_(options), reader_(model, problems_) {}
    ConvertResult run();

private:
    bool checkStructure();
    bool checkNodes();
    void computeTransforms();
    void noteUnsupported();
    bool collectScene();
    std::string materialName(int material);
    bool writeMaterials(std::string& out);
    std::string textureFile(int textureIndex, AlphaUse alpha, double cutoff, const std::string& role,
                            const std::array<double, 4>& tint = {1, 1, 1, 1});
    bool makeTextureBytes(TextureVariant& v);
    bool readShape(const ShapeKey& key, std::vector<PrimitiveData>& primitives, bool& anySkinWeights);
    void writeShape(const ShapeKey& key, const std::vector<PrimitiveData>& primitives, bool anySkinWeights, Sink& out);
    void writeNode(int node, int depth, std::string& out);
    void writeCommon(int node, std::string& out, const Mat4* overrideLocal);
    bool skinnedLocal(int node, Mat4& local);
    bool writeTextures(std::vector<std::string>& written);

    const tinygltf::Model& m_;
    std::string outputPath_;
    ConvertOptions options_;
    Problems problems_;
    AccessorReader reader_;

    std::vector<int> parent_;
    std::vector<int> roots_;
    std::vector<bool> inScene_;
    std::vector<Mat4> local_, world_;
    std::vector<RestPose> rest_;
    std::vector<std::string> nodeNames_;
    std::map<ShapeKey, std::string> shapeNames_;
    std::map<ShapeKey, std::vector<int>> runMaterials_;  // the glTF material of each run
    std::vector<int> usedMaterials_;  // in first-use order; -1 the default material
    std::map<int, std::string> materialNames_;
    std::vector<TextureVariant> textures_;
    std::string stem_;
};

bool Converter::checkStructure() {
    const auto bad = [&](const std::string& what, int index, size_t size) {
        return index >= 0 && size_t(index) >= size ? !problems_.fail(what + " " + std::to_string(index) + " does not exist")
                                                   : false;
    };
    for (const auto& view : m_.bufferViews)
        if (view.buffer < 0 || size_t(view.buffer) >= m_.buffers.size())
            return problems_.fail("a buffer view names buffer " + std::to_string(view.buffer) + ", which does not exist");
    for (const auto& texture : m_.textures)
        if (bad("image", texture.source, m_.images.size())) return false;
    for (const auto& material : m_.materials) {
        for (int t : {material.pbrMetallicRoughness.baseColorTexture.index, material.normalTexture.index,
                      material.emissiveTexture.index, material.occlusionTexture.index,
                      material.pbrMetallicRoughness.metallicRoughnessTexture.index})
            if (bad("texture", t, m_.textures.size())) return false;
    }
    for (const auto& mesh : m_.meshes)
        for (const auto& primitive : mesh.primitives)
            if (bad("material", primitive.material, m_.materials.size())) return false;
    for (size_t i = 0; i < m_.skins.size(); ++i) {
        // The first joint places a skinned mesh: a skin needs one.
        if (m_.skins[i].joints.empty()) return problems_.fail("skin " + std::to_string(i) + " has no joints");
        for (int joint : m_.skins[i].joints)
            if (joint < 0 || size_t(joint) >= m_.nodes.size())
                return problems_.fail("skin joint " + std::to_string(joint) + " does not exist");
    }
    for (const auto& node : m_.nodes) {
        if (bad("mesh", node.mesh, m_.meshes.size()) || bad("camera", node.camera, m_.cameras.size()) ||
            bad("skin", node.skin, m_.skins.size()))
            return false;
        auto it = node.extensions.find("KHR_lights_punctual");
        if (it != node.extensions.end() && it->second.Has("light")) {
            const int light = it->second.Get("light").GetNumberAsInt();
            if (light < 0 || size_t(light) >= m_.lights.size())
                return problems_.fail("light " + std::to_string(light) + " does not exist");
        }
    }
    // Every image the scene may use has to be there: a missing file is an error, not a blank map.
    for (size_t i = 0; i < m_.images.size(); ++i) {
        const auto& image = m_.images[i];
        if (image.image.empty())
            return problems_.fail("image " + std::to_string(i) + (image.uri.empty() ? "" : " ('" + image.uri + "')") +
                                  " could not be read");
    }
    return true;
}

bool Converter::checkNodes() {
    const size_t n = m_.nodes.size();
    parent_.assign(n, -1);
    for (size_t i = 0; i < n; ++i)
        for (int child : m_.nodes[i].children) {
            if (child < 0 || size_t(child) >= n)
                return problems_.fail("node " + std::to_string(i) + " has child " + std::to_string(child) +
                                      ", which does not exist");
            if (size_t(child) == i || parent_[size_t(child)] >= 0)
                return problems_.fail("node " + std::to_string(child) +
                                      " is reached twice in the node graph (a cycle or two parents)");
            parent_[size_t(child)] = int(i);
        }
    // With one parent per node, a cycle is a chain of parents that comes back to itself. Each node
    // is walked once: its depth is known after the walk that first meets it.
    std::vector<int> depth(n, -1);  // -2 while on the current walk
    std::vector<int> walk;
    for (size_t i = 0; i < n; ++i) {
        walk.clear();
        int at = int(i);
        while (at >= 0 && depth[size_t(at)] == -1) {
            depth[size_t(at)] = -2;
            walk.push_back(at);
            at = parent_[size_t(at)];
        }
        if (at >= 0 && depth[size_t(at)] == -2)
            return problems_.fail("the node graph has a cycle through node " + std::to_string(at));
        int d = at < 0 ? 0 : depth[size_t(at)] + 1;
        for (auto it = walk.rbegin(); it != walk.rend(); ++it) depth[size_t(*it)] = d++;
        if (d > kMaxDepth)
            return problems_.fail("the node hierarchy is deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    if (!m_.scenes.empty()) {
        size_t scene = m_.defaultScene >= 0 && size_t(m_.defaultScene) < m_.scenes.size() ? size_t(m_.defaultScene) : 0;
        if (m_.scenes.size() > 1) problems_.warn("scenes other than the default one");
        for (int root : m_.scenes[scene].nodes) {
            if (root < 0 || size_t(root) >= n) return problems_.fail("scene node " + std::to_string(root) + " does not exist");
            if (parent_[size_t(root)] >= 0)
                return problems_.fail("scene node " + std::to_string(root) + " is also the child of another node");
            if (std::find(roots_.begin(), roots_.end(), root) != roots_.end())
                return problems_.fail("scene node " + std::to_string(root) + " is listed twice");
            roots_.push_back(root);
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            if (parent_[i] < 0) roots_.push_back(int(i));
    }
    inScene_.assign(n, false);
    std::vector<int> stack(roots_.begin(), roots_.end());
    while (!stack.empty()) {
        const int node = stack.back();
        stack.pop_back();
        inScene_[size_t(node)] = true;
        for (int child : m_.nodes[size_t(node)].children) stack.push_back(child);
    }
    return true;
}

void Converter::computeTransforms() {
    const size_t n = m_.nodes.size();
    local_.assign(n, Mat4{});
    world_.assign(n, Mat4{});
    rest_.assign(n, RestPose{});
    for (size_t i = 0; i < n; ++i) {
        const tinygltf::Node& node = m_.nodes[i];
        RestPose& r = rest_[i];
        if (node.matrix.size() == 16) {
            for (size_t k = 0; k < 16; ++k) local_[i].m[k] = std::isfinite(node.matrix[k]) ? node.matrix[k] : 0;
            const Decomposed d = decompose(local_[i]);
            if (d.sheared) problems_.warn("shear in node matrices (kept: rotation and scale)");
            r.translation = d.translation;
            r.scale = d.scale;
            // Through a matrix again so the quaternion matches what the engine rebuilds.
            const Mat4 rotation = eulerMatrix(d.rotation);
            const double trace = rotation.at(0, 0) + rotation.at(1, 1) + rotation.at(2, 2);
            Quat q;
            if (trace > 0) {
                const double s = std::sqrt(trace + 1) * 2;
                q = {(rotation.at(2, 1) - rotation.at(1, 2)) / s, (rotation.at(0, 2) - rotation.at(2, 0)) / s,
                     (rotation.at(1, 0) - rotation.at(0, 1)) / s, s / 4};
            } else if (rotation.at(0, 0) > rotation.at(1, 1) && rotation.at(0, 0) > rotation.at(2, 2)) {
                const double s = std::sqrt(1 + rotation.at(0, 0) - rotation.at(1, 1) - rotation.at(2, 2)) * 2;
                q = {s / 4, (rotation.at(0, 1) + rotation.at(1, 0)) / s, (rotation.at(0, 2) + rotation.at(2, 0)) / s,
                     (rotation.at(2, 1) - rotation.at(1, 2)) / s};
            } else if (rotation.at(1, 1) > rotation.at(2, 2)) {
                const double s = std::sqrt(1 + rotation.at(1, 1) - rotation.at(0, 0) - rotation.at(2, 2)) * 2;
                q = {(rotation.at(0, 1) + rotation.at(1, 0)) / s, s / 4, (rotation.at(1, 2) + rotation.at(2, 1)) / s,
                     (rotation.at(0, 2) - rotation.at(2, 0)) / s};
            } else {
                const double s = std::sqrt(1 + rotation.at(2, 2) - rotation.at(0, 0) - rotation.at(1, 1)) * 2;
                q = {(rotation.at(0, 2) + rotation.at(2, 0)) / s, (rotation.at(1, 2) + rotation.at(2, 1)) / s, s / 4,
                     (rotation.at(1, 0) - rotation.at(0, 1)) / s};
            }
            r.rotation = normalized(q);
        } else {
            if (node.translation.size() == 3) r.translation = {node.translation[0], node.translation[1], node.translation[2]};
            if (node.rotation.size() == 4)
                r.rotation = normalized({node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]});
            if (node.scale.size() == 3) r.scale = {node.scale[0], node.scale[1], node.scale[2]};
            for (double& v : r.translation) v = std::isfinite(v) ? v : 0;
            for (double& v : r.scale) v = std::isfinite(v) ? v : 1;
            local_[i] = composeTrs(r.translation, r.rotation, r.scale);
        }
    }
    // Parents before children: walk from the roots of every tree (also nodes outside the scene).
    std::vector<int> order;
    for (size_t i = 0; i < n; ++i)
        if (parent_[i] < 0) order.push_back(int(i));
    for (size_t k = 0; k < order.size(); ++k) {
        const int node = order[k];
        const int p = parent_[size_t(node)];
        world_[size_t(node)] = p < 0 ? local_[size_t(node)] : multiply(world_[size_t(p)], local_[size_t(node)]);
        for (int child : m_.nodes[size_t(node)].children) order.push_back(child);
    }
}

void Converter::noteUnsupported() {
    static const std::set<std::string> known = {"KHR_lights_punctual", "KHR_materials_emissive_strength"};
    for (const std::string& name : m_.extensionsUsed)
        if (!known.count(name)) problems_.warn("extension " + name);
    for (const auto& mesh : m_.meshes)
        for (const auto& primitive : mesh.primitives)
            if (!primitive.targets.empty()) problems_.warn("morph targets");
    for (const auto& camera : m_.cameras)
        if (camera.type != "perspective") problems_.warn("orthographic cameras (written as transform groups)");
}

std::string Converter::materialName(int material) {
    auto it = materialNames_.find(material);
    if (it != materialNames_.end()) return it->second;
    usedMaterials_.push_back(material);
    return materialNames_[material] = "";  // named in writeMaterials
}

std::string Converter::textureFile(int textureIndex, AlphaUse alpha, double cutoff, const std::string& role,
                                   const std::array<double, 4>& tint) {
    const tinygltf::Texture& texture = m_.textures[size_t(textureIndex)];
    if (texture.source < 0) {
        problems_.warn("textures without a PNG or JPEG source (" + role + ")");
        return "";
    }
    const tinygltf::Image& image = m_.images[size_t(texture.source)];
    if (!isPng(image.image) && !isJpeg(image.image)) {
        problems_.warn("images that are neither PNG nor JPEG (" + role + ")");
        return "";
    }
    if (texture.sampler >= 0 && size_t(texture.sampler) < m_.samplers.size()) {
        const auto& s = m_.samplers[size_t(texture.sampler)];
        if (s.wrapS != TINYGLTF_TEXTURE_WRAP_REPEAT || s.wrapT != TINYGLTF_TEXTURE_WRAP_REPEAT)
            problems_.warn("texture wrap modes other than repeat");
    }
    for (const TextureVariant& v : textures_)
        if (v.image == texture.source && v.alpha == alpha && v.tint == tint &&
            (alpha != AlphaUse::Threshold || v.cutoff == cutoff))
            return v.fileName;
    TextureVariant v;
    v.image = texture.source;
    v.alpha = alpha;
    v.cutoff = cutoff;
    v.tint = tint;
    if (!makeTextureBytes(v)) return "";
    std::string base = image.name;
    if (base.empty() && !image.uri.empty()) base = stemOf(image.uri);
    if (base.empty()) base = "image" + std::to_string(texture.source);
    if (v.alpha == AlphaUse::Drop) base += "_opaque";
    if (v.alpha == AlphaUse::Threshold) base += "_mask";
    if (v.tint != std::array<double, 4>{1, 1, 1, 1}) base += "_tinted";
    const std::string extension = isPng(v.bytes) ? ".png" : ".jpg";
    std::string name = safeFileName(stem_ + "_" + base);
    std::string candidate = name + extension;
    for (int i = 2; std::any_of(textures_.begin(), textures_.end(), [&](const TextureVariant& t) { return t.fileName == candidate; });
         ++i)
        candidate = name + "_" + std::to_string(i) + extension;
    v.fileName = candidate;
    textures_.push_back(std::move(v));
    return textures_.back().fileName;
}

// Opaque materials must not be alpha-tested by the engine (it tests any base map with alpha) and
// masked ones test at a fixed threshold: the alpha channel is dropped or baked to 0 / 255 at the
// material's cutoff. Other images are copied byte for byte.
bool Converter::makeTextureBytes(TextureVariant& v) {
    const std::vector<unsigned char>& file = m_.images[size_t(v.image)].image;
    int width = 0, height = 0, channels = 0;
    const bool known = stbi_info_from_memory(file.data(), int(file.size()), &width, &height, &channels) != 0;
    if (!known) {
        problems_.warn("images the decoder cannot read");
        return false;
    }
    const bool hasAlpha = channels == 2 || channels == 4;
    const bool tinted = v.tint != std::array<double, 4>{1, 1, 1, 1};
    // The engine has no texture format for grey with alpha.
    const bool needsWork = (v.alpha != AlphaUse::Keep && hasAlpha) || channels == 2 || tinted;
    if (!needsWork) {
        v.bytes = file;
        return true;
    }
    // A hostile header could ask for gigabytes; real textures stay far below.
    if (uint64_t(width) * uint64_t(height) > (uint64_t(1) << 26)) {
        problems_.warn("images too large to re-encode (over 64 megapixels)");
        return false;
    }
    int w, h, n;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4),
                                                           stbi_image_free);
    if (!pixels || w <= 0 || h <= 0) {
        problems_.warn("images the decoder cannot read");
        return false;
    }
    unsigned char* p = pixels.get();
    const size_t count = size_t(w) * size_t(h);
    if (tinted)
        for (size_t i = 0; i < count * 4; ++i)
            p[i] = static_cast<unsigned char>(std::lround(std::clamp(double(p[i]) * v.tint[i % 4], 0.0, 255.0)));
    // Opaque materials lose the alpha channel; otherwise an alpha factor below 1 gives an opaque
    // image one (blended or masked by it).
    const int outChannels = v.alpha != AlphaUse::Drop && (hasAlpha || v.tint[3] < 1) ? 4 : 3;
    if (outChannels == 3) {
        for (size_t i = 0; i < count; ++i) std::memmove(p + i * 3, p + i * 4, 3);
    } else if (v.alpha == AlphaUse::Threshold) {
        const double cutoff = v.cutoff * 255.0;
        for (size_t i = 0; i < count; ++i) p[i * 4 + 3] = double(p[i * 4 + 3]) >= cutoff ? 255 : 0;
    }
    v.bytes.clear();
    if (!stbi_write_png_to_func(appendPngBytes, &v.bytes, w, h, outChannels, p, w * outChannels)) {
        problems_.warn("images that could not be re-encoded");
        return false;
    }
    return true;
}

bool Converter::writeMaterials(std::string& out) {
    UniqueNames names;
    std::string files, materials;
    std::map<std::string, bool> fileListed;
    const auto fileRef = [&](const std::string& file) {
        if (!fileListed[file]) {
            fileListed[file] = true;
            files += "    <File name=\"" + xmlEscape(file) + "\" filename=\"" + xmlEscape(file) + "\"/>\n";
        }
        return xmlEscape(file);
    };
    for (int index : usedMaterials_) {
        if (index < 0) {
            materialNames_[index] = names.make("gltf_default");
            materials += "    <Material name=\"" + xmlEscape(materialNames_[index]) +
                         "\" diffuseColor=\"1 1 1 1\" specularColor=\"0.04 0.04 0.04\" cosPower=\"1\"/>\n";
            continue;
        }
        const tinygltf::Material& mat = m_.materials[size_t(index)];
        const std::string name = names.make(cleanName(mat.name, "material" + std::to_string(index)));
        materialNames_[index] = name;
        const auto& pbr = mat.pbrMetallicRoughness;
        double base[4] = {1, 1, 1, 1};
        for (size_t k = 0; k < 4 && k < pbr.baseColorFactor.size(); ++k) base[k] = std::clamp(pbr.baseColorFactor[k], 0.0, 1.0);
        const double metallic = std::clamp(pbr.metallicFactor, 0.0, 1.0);
        const double roughness = std::clamp(pbr.roughnessFactor, 0.0, 1.0);
        const bool blend = mat.alphaMode == "BLEND";
        const bool mask = mat.alphaMode == "MASK";
        if (!blend && !mask && mat.alphaMode != "OPAQUE") problems_.warn("alpha mode " + mat.alphaMode);

        std::string baseFile;
        if (pbr.baseColorTexture.index >= 0) {
            if (pbr.baseColorTexture.texCoord != 0) problems_.warn("material maps on texture coordinate sets other than the first");
            // The engine's base map has no colour factor: a factor other than 1 is baked into the texture.
            baseFile = textureFile(pbr.baseColorTexture.index, blend ? AlphaUse::Keep : mask ? AlphaUse::Threshold : AlphaUse::Drop,
                                   mat.alphaCutoff, "base colour", {base[0], base[1], base[2], base[3]});
        }
        // A Phong counterpart of the metallic-roughness model: the specular colour is the
        // reflectance at normal incidence (4 % for dielectrics, the base colour for metals), and the
        // exponent is the Blinn-Phong one of the same microfacet spread, 2 / roughness^4 - 2.
        double specular[3];
        for (int k = 0; k < 3; ++k) specular[k] = 0.04 * (1 - metallic) + base[k] * metallic;
        const double r4 = std::pow(std::max(roughness, 0.01), 4);
        const double cosPower = std::clamp(2.0 / r4 - 2.0, 1.0, 2048.0);

        std::string m = "    <Material name=\"" + xmlEscape(name) + "\"";
        if (baseFile.empty()) {
            double diffuse[4] = {base[0], base[1], base[2], base[3]};
            if (mask) diffuse[3] = base[3] >= mat.alphaCutoff ? 1 : 0;
            if (!mask && !blend) diffuse[3] = 1;
            m += " diffuseColor=\"";
            appendNumbers(m, diffuse, 4);
            m += "\"";
        }
        m += " specularColor=\"";
        appendNumbers(m, specular, 3);
        m += "\" cosPower=\"";
        appendNumber(m, cosPower);
        m += "\"";
        if (blend) m += " alphaBlending=\"true\"";

        double emissive[3] = {0, 0, 0};
        for (size_t k = 0; k < 3 && k < mat.emissiveFactor.size(); ++k) emissive[k] = std::max(0.0, mat.emissiveFactor[k]);
        double strength = 1;
        for (const auto& [extension, value] : mat.extensions) {
            if (extension == "KHR_materials_emissive_strength" && value.Has("emissiveStrength"))
                strength = std::max(0.0, value.Get("emissiveStrength").GetNumberAsDouble());
            else if (extension != "KHR_materials_emissive_strength")
                problems_.warn("material extension " + extension);
        }
        std::string emissiveFile;
        if (mat.emissiveTexture.index >= 0) emissiveFile = textureFile(mat.emissiveTexture.index, AlphaUse::Keep, 0, "emissive");
        const double emissiveMax = std::max({emissive[0], emissive[1], emissive[2]});
        if (!emissiveFile.empty()) {
            // The engine scales an emissive map by one coefficient: the strongest factor channel.
            m += " emissiveCoeff=\"";
            appendNumber(m, emissiveMax * strength);
            m += "\"";
        } else if (emissiveMax > 0) {
            m += " emissiveColor=\"";
            appendNumbers(m, emissive, 3);
            m += "\"";
            if (strength != 1) {
                m += " emissiveCoeff=\"";
                appendNumber(m, strength);
                m += "\"";
            }
        }
        m += ">\n";
        if (!baseFile.empty()) m += "      <Texture name=\"" + fileRef(baseFile) + "\"/>\n";
        if (mat.normalTexture.index >= 0) {
            const std::string normalFile = textureFile(mat.normalTexture.index, AlphaUse::Keep, 0, "normal");
            if (!normalFile.empty()) {
                m += "      <Normalmap name=\"" + fileRef(normalFile) + "\" bumpDepth=\"";
                appendNumber(m, mat.normalTexture.scale);
                m += "\"/>\n";
            }
        }
        if (!emissiveFile.empty()) m += "      <Emissivemap name=\"" + fileRef(emissiveFile) + "\"/>\n";
        m += "    </Material>\n";
        if (mat.occlusionTexture.index >= 0) problems_.warn("occlusion textures");
        if (pbr.metallicRoughnessTexture.index >= 0) problems_.warn("metallic-roughness textures (the factors are used)");
        materials += m;
        if (problems_.failed()) return false;
    }
    if (!files.empty()) out += "  <Files>\n" + files + "  </Files>\n";
    out += "  <Materials>\n" + materials + "  </Materials>\n";
    return true;
}

// Triangles of one primitive as vertex index triples.
bool triangleIndices(int mode, const std::vector<uint32_t>& in, std::vector<uint32_t>& out) {
    out.clear();
    switch (mode) {
    case TINYGLTF_MODE_TRIANGLES:
        out.assign(in.begin(), in.begin() + long(in.size() / 3 * 3));
        return true;
    case TINYGLTF_MODE_TRIANGLE_STRIP:
        for (size_t i = 2; i < in.size(); ++i) {
            if (i % 2) out.insert(out.end(), {in[i - 1], in[i - 2], in[i]});
            else out.insert(out.end(), {in[i - 2], in[i - 1], in[i]});
        }
        return true;
    case TINYGLTF_MODE_TRIANGLE_FAN:
        for (size_t i = 2; i < in.size(); ++i) out.insert(out.end(), {in[0], in[i - 1], in[i]});
        return true;
    default: return false;
    }
}

// The skinned mesh is placed where the engine expects it: the engine skins a vertex v of a shape
// with world matrix M to M * P^-1 * J * J0^-1 * P * v, where J is a bone's world matrix now, J0 at
// load time and P the world matrix of the first bone's parent. With M = P and vertices given in
// P's space this is J * J0^-1 * (world position at rest), glTF's own result when the inverse bind
// matrices describe the rest pose.
bool Converter::skinnedLocal(int node, Mat4& local) {
    const tinygltf::Skin& skin = m_.skins[size_t(m_.nodes[size_t(node)].skin)];
    if (skin.joints.empty()) return false;
    const int p0 = parent_[size_t(skin.joints[0])];
    const Mat4 target = p0 < 0 ? Mat4{} : world_[size_t(p0)];
    const int p = parent_[size_t(node)];
    local = p < 0 ? target : multiply(inverseAffine(world_[size_t(p)]), target);
    return true;
}

// One primitive's triangles and per-vertex data, read and checked before anything is written.
struct PrimitiveData {
    std::vector<float> positions, normals, uv0, uv1, colors, weights;
    // Without normals in the file: one per triangle, for all three corners (flat shading).
    std::vector<float> faceNormals;
    std::vector<uint32_t> joints, triangles;
    size_t colorStride = 3;
    bool doubleSided = false;
    bool skinned = false;
    size_t run = 0;
    size_t vertexCount() const { return positions.size() / 3; }
};

bool Converter::readShape(const ShapeKey& key, std::vector<PrimitiveData>& primitives, bool& anySkinWeights) {
    const tinygltf::Mesh& mesh = m_.meshes[size_t(key.mesh)];
    const tinygltf::Skin* skin = key.skin >= 0 ? &m_.skins[size_t(key.skin)] : nullptr;

    // Vertices of a skinned mesh go into the first bone's parent space (see skinnedLocal).
    Mat4 vertexTransform;
    bool transformVertices = false;
    std::vector<Mat4> inverseBind;
    if (skin) {
        if (skin->joints.size() > 40) problems_.warn("bones beyond the engine's 40 per mesh (bound, may draw wrongly)");
        if (skin->joints.size() > 256) return problems_.fail("skin " + std::to_string(key.skin) + " has more than 256 joints");
        inverseBind.assign(skin->joints.size(), Mat4{});
        if (skin->inverseBindMatrices >= 0) {
            std::vector<float> values;
            if (!reader_.readFloats(skin->inverseBindMatrices, 16, values, "inverse bind matrices")) return false;
            if (values.size() < skin->joints.size() * 16)
                return problems_.fail("skin " + std::to_string(key.skin) + " has fewer inverse bind matrices than joints");
            for (size_t j = 0; j < skin->joints.size(); ++j)
                for (size_t k = 0; k < 16; ++k) inverseBind[j].m[k] = values[j * 16 + k];
        }
        const Mat4 bind0 = multiply(world_[size_t(skin->joints[0])], inverseBind[0]);
        for (size_t j = 1; j < skin->joints.size(); ++j)
            if (maxDifference(multiply(world_[size_t(skin->joints[j])], inverseBind[j]), bind0) > 1e-3) {
                problems_.warn("skins whose bind pose differs from the nodes' rest pose (bound in the rest pose)");
                break;
            }
        const int p0 = parent_[size_t(skin->joints[0])];
        vertexTransform = multiply(p0 < 0 ? Mat4{} : inverseAffine(world_[size_t(p0)]), bind0);
        transformVertices = maxDifference(vertexTransform, Mat4{}) > 1e-9;
    }
    // Normals under a general linear map use its inverse transpose.
    Mat4 normalTransform = inverseAffine(vertexTransform);
    {
        Mat4 t;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) t.at(r, c) = normalTransform.at(c, r);
        normalTransform = t;
    }

    anySkinWeights = false;
    for (size_t pi = 0; pi < mesh.primitives.size(); ++pi) {
        const tinygltf::Primitive& primitive = mesh.primitives[pi];
        const std::string what = "mesh " + std::to_string(key.mesh) + " primitive " + std::to_string(pi);
        const auto attribute = [&](const char* name) {
            auto it = primitive.attributes.find(name);
            return it == primitive.attributes.end() ? -1 : it->second;
        };
        if (primitive.mode != TINYGLTF_MODE_TRIANGLES && primitive.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
            primitive.mode != TINYGLTF_MODE_TRIANGLE_FAN && primitive.mode != -1) {
            problems_.warn("point and line primitives");
            continue;
        }
        const int positionAccessor = attribute("POSITION");
        if (positionAccessor < 0) {
            problems_.warn("primitives without positions");
            continue;
        }
        PrimitiveData d;
        std::vector<uint32_t> indices;
        if (!reader_.readFloats(positionAccessor, 3, d.positions, what + " positions")) return false;
        const size_t vertexCount = d.vertexCount();
        const auto optional = [&](const char* name, int components, std::vector<float>& out) {
            const int a = attribute(name);
            if (a < 0) return true;
            if (!reader_.readFloats(a, components, out, what + " " + name)) return false;
            if (out.size() / size_t(components) != vertexCount)
                return problems_.fail("accessor " + std::to_string(a) + " (" + what + " " + name +
                                      ") has a different count than the positions");
            return true;
        };
        if (!optional("NORMAL", 3, d.normals) || !optional("TEXCOORD_0", 2, d.uv0) || !optional("TEXCOORD_1", 2, d.uv1))
            return false;
        const int colorAccessor = attribute("COLOR_0");
        d.colorStride = reader_.components(colorAccessor) == 4 ? 4 : 3;
        if (colorAccessor >= 0 && !optional("COLOR_0", int(d.colorStride), d.colors)) return false;
        if (d.colorStride == 4)
            for (size_t v = 0; v < vertexCount; ++v)
                if (d.colors[v * 4 + 3] < 0.999f) {
                    problems_.warn("vertex colour alpha");
                    break;
                }
        if (attribute("TEXCOORD_2") >= 0 || attribute("TEXCOORD_3") >= 0)
            problems_.warn("texture coordinate sets beyond the second (the engine reads two)");
        if (attribute("TANGENT") >= 0)
            problems_.warn("vertex tangents (the engine derives its own from normals and texture coordinates)");
        if (attribute("JOINTS_1") >= 0) problems_.warn("joint influences beyond four per vertex");
        d.skinned = skin && attribute("JOINTS_0") >= 0 && attribute("WEIGHTS_0") >= 0;
        if (d.skinned) {
            if (!reader_.readUints(attribute("JOINTS_0"), 4, d.joints, what + " JOINTS_0") ||
                !optional("WEIGHTS_0", 4, d.weights))
                return false;
            if (d.joints.size() / 4 != vertexCount)
                return problems_.fail(what + ": JOINTS_0 has a different count than the positions");
            for (uint32_t j : d.joints)
                if (j >= skin->joints.size())
                    return problems_.fail(what + ": a vertex names joint " + std::to_string(j) + " of a skin with " +
                                          std::to_string(skin->joints.size()));
            anySkinWeights = true;
        }
        if (primitive.indices >= 0) {
            if (!reader_.readUints(primitive.indices, 1, indices, what + " indices")) return false;
            for (uint32_t index : indices)
                if (index >= vertexCount)
                    return problems_.fail("accessor " + std::to_string(primitive.indices) + " (" + what +
                                          " indices) names vertex " + std::to_string(index) + " of " +
                                          std::to_string(vertexCount));
        } else {
            indices.resize(vertexCount);
            for (size_t v = 0; v < vertexCount; ++v) indices[v] = uint32_t(v);
        }
        triangleIndices(primitive.mode == -1 ? TINYGLTF_MODE_TRIANGLES : primitive.mode, indices, d.triangles);
        if (d.triangles.empty()) continue;

        materialName(primitive.material);
        d.doubleSided = primitive.material >= 0 && m_.materials[size_t(primitive.material)].doubleSided;
        d.run = primitives.size();
        if (transformVertices) {
            for (size_t v = 0; v < vertexCount; ++v) {
                const Vec3 p = transformPoint(vertexTransform, {d.positions[v * 3], d.positions[v * 3 + 1], d.positions[v * 3 + 2]});
                for (int k = 0; k < 3; ++k) d.positions[v * 3 + size_t(k)] = float(p[size_t(k)]);
            }
            for (size_t v = 0; v < d.normals.size() / 3; ++v) {
                const Vec3 n = transformDirection(normalTransform, {d.normals[v * 3], d.normals[v * 3 + 1], d.normals[v * 3 + 2]});
                const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                for (int k = 0; k < 3; ++k) d.normals[v * 3 + size_t(k)] = float(length > 0 ? n[size_t(k)] / length : 0);
            }
        }
        // The format asks for flat normals where a primitive has none; the i3d gives each corner
        // its own normal, so no vertex needs splitting.
        if (d.normals.empty()) {
            d.faceNormals.resize(d.triangles.size());
            for (size_t t = 0; t + 2 < d.triangles.size(); t += 3) {
                Vec3 p[3];
                for (size_t k = 0; k < 3; ++k)
                    for (size_t c = 0; c < 3; ++c) p[k][c] = d.positions[size_t(d.triangles[t + k]) * 3 + c];
                const Vec3 a{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
                const Vec3 b{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
                Vec3 n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
                const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                // A degenerate triangle covers no pixels; any unit normal keeps the programs finite.
                if (length > 0 && std::isfinite(length)) n = {n[0] / length, n[1] / length, n[2] / length};
                else n = {0, 1, 0};
                for (size_t c = 0; c < 3; ++c) d.faceNormals[t + c] = float(n[c]);
            }
        }
        runMaterials_[key].push_back(primitive.material);
        primitives.push_back(std::move(d));
    }
    return true;
}

// The text of one attribute of every vertex ("u v", "x y z"), for attribute lists per corner.
class VertexTexts {
public:
    template <class Map>
    VertexTexts(const std::vector<float>& values, size_t stride, size_t used, Map map) {
        if (values.empty()) return;
        const size_t count = values.size() / stride;
        starts_.reserve(count + 1);
        text_.reserve(count * used * 10);
        for (size_t v = 0; v < count; ++v) {
            starts_.push_back(uint32_t(text_.size()));
            for (size_t c = 0; c < used; ++c) {
                if (c) text_ += ' ';
                appendNumber(text_, map(c, values[v * stride + c]));
            }
        }
        starts_.push_back(uint32_t(text_.size()));
    }
    // attr, then the three corners' texts separated by blanks, then the closing quote.
    void appendCorners(std::string& out, const char* attr, const uint32_t corner[3]) const {
        if (starts_.empty()) return;
        out += attr;
        for (int k = 0; k < 3; ++k) {
            if (k) out += ' ';
            out.append(text_, starts_[corner[k]], starts_[corner[k] + 1] - starts_[corner[k]]);
        }
        out += '"';
    }

private:
    std::string text_;
    std::vector<uint32_t> starts_;
};

void Converter::writeShape(const ShapeKey& key, const std::vector<PrimitiveData>& primitives, bool anySkinWeights,
                           Sink& out) {
    std::string& text = out.text;
    text += "    <IndexedFaceSet name=\"" + xmlEscape(shapeNames_[key]) + "\">\n      <Vertices>\n";
    for (const PrimitiveData& d : primitives) {
        for (size_t v = 0; v < d.vertexCount(); ++v) {
            text += "        <v c=\"";
            for (int k = 0; k < 3; ++k) {
                if (k) text += ' ';
                appendNumber(text, d.positions[v * 3 + size_t(k)]);
            }
            text += "\"/>\n";
            out.flushIfFull();
        }
    }
    text += "      </Vertices>\n      <Faces shaderlist=\"";
    const std::vector<int>& runs = runMaterials_[key];
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i) text += ',';
        text += xmlEscape(materialNames_[runs[i]]);
    }
    text += "\">\n";
    size_t vertexBase = 0;
    for (const PrimitiveData& d : primitives) {
        // Faces repeat every vertex's attributes once per corner: each vertex's text is made once.
        // glTF's texture origin is the image's top left, the engine's its bottom left.
        const VertexTexts uv0(d.uv0, 2, 2, [](size_t c, float v) { return c == 1 ? 1.0 - double(v) : double(v); });
        const VertexTexts uv1(d.uv1, 2, 2, [](size_t c, float v) { return c == 1 ? 1.0 - double(v) : double(v); });
        const VertexTexts colors(d.colors, d.colorStride, 3, [](size_t, float v) { return double(v); });
        const VertexTexts normals(d.normals, 3, 3, [](size_t, float v) { return double(v); });
        const VertexTexts reversed(d.doubleSided ? d.normals : std::vector<float>(), 3, 3,
                                   [](size_t, float v) { return -double(v); });
        // The engine culls back faces and has no two-sided material: a double-sided surface gets
        // its triangles a second time, turned round and with reversed normals.
        for (int side = 0; side < (d.doubleSided ? 2 : 1); ++side) {
            for (size_t t = 0; t + 2 < d.triangles.size(); t += 3) {
                const uint32_t corner[3] = {d.triangles[t], side ? d.triangles[t + 2] : d.triangles[t + 1],
                                            side ? d.triangles[t + 1] : d.triangles[t + 2]};
                text += "        <f vi=\"";
                for (int k = 0; k < 3; ++k) {
                    if (k) text += ' ';
                    appendUint(text, vertexBase + corner[k]);
                }
                text += '"';
                uv0.appendCorners(text, " t0=\"", corner);
                uv1.appendCorners(text, " t1=\"", corner);
                colors.appendCorners(text, " c=\"", corner);
                (side ? reversed : normals).appendCorners(text, " n=\"", corner);
                if (!d.faceNormals.empty()) {
                    text += " n=\"";
                    for (int k = 0; k < 3; ++k) {
                        for (size_t c = 0; c < 3; ++c) {
                            if (k || c) text += ' ';
                            appendNumber(text, (side ? -1.0 : 1.0) * double(d.faceNormals[t + c]));
                        }
                    }
                    text += '"';
                }
                text += " ci=\"";
                appendUint(text, d.run);
                text += "\"/>\n";
                out.flushIfFull();
            }
        }
        vertexBase += d.vertexCount();
    }
    text += "      </Faces>\n";
    if (anySkinWeights) {
        text += "      <SkinWeights>\n";
        for (const PrimitiveData& d : primitives) {
            for (size_t v = 0; v < d.vertexCount(); ++v) {
                text += "        <cv w=\"";
                if (d.skinned) {
                    for (size_t k = 0; k < 4; ++k) {
                        if (k) text += ' ';
                        appendNumber(text, std::max(0.0f, d.weights[v * 4 + k]));
                    }
                    text += "\" bi=\"";
                    for (size_t k = 0; k < 4; ++k) {
                        if (k) text += ' ';
                        appendUint(text, d.joints[v * 4 + k]);
                    }
                } else {
                    text += "1\" bi=\"0";  // an unskinned primitive follows the first bone
                }
                text += "\"/>\n";
                out.flushIfFull();
            }
        }
        text += "      </SkinWeights>\n";
    }
    text += "    </IndexedFaceSet>\n";
    out.flushIfFull();
}

void Converter::writeCommon(int node, std::string& out, const Mat4* overrideLocal) {
    out += " name=\"" + xmlEscape(nodeNames_[size_t(node)]) + "\"";
    Vec3 t, rotation, s;
    if (overrideLocal) {
        const Decomposed d = decompose(*overrideLocal);
        t = d.translation;
        rotation = d.rotation;
        s = d.scale;
    } else {
        const RestPose& r = rest_[size_t(node)];
        t = r.translation;
        rotation = quatToEuler(r.rotation);
        s = r.scale;
    }
    constexpr double kDegrees = 180.0 / 3.14159265358979323846;
    if (t[0] != 0 || t[1] != 0 || t[2] != 0) {
        out += " translation=\"";
        appendNumbers(out, t.data(), 3);
        out += "\"";
    }
    if (rotation[0] != 0 || rotation[1] != 0 || rotation[2] != 0) {
        const double degrees[3] = {rotation[0] * kDegrees, rotation[1] * kDegrees, rotation[2] * kDegrees};
        out += " rotation=\"";
        appendNumbers(out, degrees, 3);
        out += "\"";
    }
    if (s[0] != 1 || s[1] != 1 || s[2] != 1) {
        out += " scale=\"";
        appendNumbers(out, s.data(), 3);
        out += "\"";
    }
}

void Converter::writeNode(int index, int depth, std::string& out) {
    const tinygltf::Node& node = m_.nodes[size_t(index)];
    const std::string indent(size_t(depth) * 2 + 4, ' ');
    int light = -1;
    if (auto it = node.extensions.find("KHR_lights_punctual"); it != node.extensions.end() && it->second.Has("light"))
        light = it->second.Get("light").GetNumberAsInt();
    const bool perspective = node.camera >= 0 && m_.cameras[size_t(node.camera)].type == "perspective";
    std::string shapeName;
    if (node.mesh >= 0) shapeName = shapeNames_[ShapeKey{node.mesh, node.skin}];

    // One element per node: a mesh wins, a camera or light on the same node becomes a child.
    std::string element, extra;
    Mat4 skinnedPlacement;
    const bool skinned = !shapeName.empty() && node.skin >= 0 && skinnedLocal(index, skinnedPlacement);
    const auto cameraAttributes = [&]() {
        const auto& p = m_.cameras[size_t(node.camera)].perspective;
        std::string a = " fov=\"";
        appendNumber(a, p.yfov * 180.0 / 3.14159265358979323846);
        a += "\" nearClip=\"";
        appendNumber(a, p.znear > 0 ? p.znear : 0.1);
        a += "\" farClip=\"";
        appendNumber(a, p.zfar > 0 ? p.zfar : 10000.0);  // glTF's infinite far plane
        a += "\"";
        return a;
    };
    const auto lightAttributes = [&]() {
        const tinygltf::Light& l = m_.lights[size_t(light)];
        double color[3] = {1, 1, 1};
        for (size_t k = 0; k < 3 && k < l.color.size(); ++k) color[k] = std::max(0.0, l.color[k]);
        const double intensity = std::isfinite(l.intensity) ? std::max(0.0, l.intensity) : 0.0;
        const double scale = lightColourFactor(l.type, intensity, m_.asset.generator) * options_.lightScale;
        double diffuse[3];
        for (int k = 0; k < 3; ++k) diffuse[k] = color[k] * scale;
        std::string a = " type=\"" + std::string(l.type == "directional" ? "directional" : l.type == "spot" ? "spot" : "point") + "\"";
        a += " diffuseColor=\"";
        appendNumbers(a, diffuse, 3);
        a += "\" specularColor=\"";
        appendNumbers(a, diffuse, 3);
        a += "\"";
        if (l.type != "directional") {
            // Without a range the light reaches where its illuminance falls to one lux.
            const double range = l.range > 0 ? l.range : std::max(1.0, std::sqrt(intensity));
            a += " range=\"";
            appendNumber(a, range);
            a += "\"";
        }
        if (l.type == "spot") {
            const double outer = std::clamp(l.spot.outerConeAngle, 1e-4, 3.14159265358979323846 / 2);
            const double inner = std::clamp(l.spot.innerConeAngle, 0.0, outer);
            // The engine's inner cone is h - h / 5 * dropOff for the half angle h.
            a += " coneAngle=\"";
            appendNumber(a, 2 * outer * 180.0 / 3.14159265358979323846);
            a += "\" dropOff=\"";
            appendNumber(a, 5.0 * (1.0 - inner / outer));
            a += "\"";
        }
        return a;
    };
    if (!shapeName.empty()) {
        element = "Shape";
        out += indent + "<Shape";
        writeCommon(index, out, skinned ? &skinnedPlacement : nullptr);
        out += " ref=\"" + xmlEscape(shapeName) + "\" castsShadows=\"true\" receiveShadows=\"true\"";
        if (skinned) {
            out += " skinBindNodes=\"";
            const auto& joints = m_.skins[size_t(node.skin)].joints;
            for (size_t j = 0; j < joints.size(); ++j) {
                if (j) out += ' ';
                out += xmlEscape(nodeNames_[size_t(joints[j])]);
            }
            out += "\"";
            if (!node.children.empty()) problems_.warn("children of skinned mesh nodes (they follow the mesh's placement)");
        }
        if (perspective) extra += indent + "  <Camera name=\"" + xmlEscape(nodeNames_[size_t(index)] + "_camera") + "\"" + cameraAttributes() + "/>\n";
        if (light >= 0) extra += indent + "  <Light name=\"" + xmlEscape(nodeNames_[size_t(index)] + "_light") + "\"" + lightAttributes() + "/>\n";
    } else if (perspective) {
        element = "Camera";
        out += indent + "<Camera";
        writeCommon(index, out, nullptr);
        out += cameraAttributes();
        if (light >= 0) extra += indent + "  <Light name=\"" + xmlEscape(nodeNames_[size_t(index)] + "_light") + "\"" + lightAttributes() + "/>\n";
    } else if (light >= 0) {
        element = "Light";
        out += indent + "<Light";
        writeCommon(index, out, nullptr);
        out += lightAttributes();
    } else {
        element = "TransformGroup";
        out += indent + "<TransformGroup";
        writeCommon(index, out, nullptr);
    }
    if (extra.empty() && node.children.empty()) {
        out += "/>\n";
        return;
    }
    out += ">\n" + extra;
    for (int child : node.children) writeNode(child, depth + 1, out);
    out += indent + "</" + element + ">\n";
}

bool Converter::writeTextures(std::vector<std::string>& written) {
    const std::string folder = folderOf(outputPath_);
    for (const TextureVariant& v : textures_) {
        const std::string path = folder + "/" + v.fileName;
        const std::string temporary = temporaryPathFor(path);
        FILE* file = std::fopen(temporary.c_str(), "wb");
        bool ok = file && std::fwrite(v.bytes.data(), 1, v.bytes.size(), file) == v.bytes.size();
        if (file) ok = std::fclose(file) == 0 && ok;
        if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
            std::remove(temporary.c_str());
            return problems_.fail("cannot write '" + path + "'");
        }
        written.push_back(path);
    }
    return true;
}

ConvertResult Converter::run() {
    ConvertResult result;
    stem_ = stemOf(outputPath_);
    const auto finish = [&]() {
        result.ok = !problems_.failed();
        result.error = problems_.error();
        result.warnings = problems_.warningLines();
        return result;
    };
    for (const std::string& required : m_.extensionsRequired)
        if (required != "KHR_lights_punctual" && required != "KHR_materials_emissive_strength") {
            problems_.fail("the file requires the extension " + required + ", which the converter does not read");
            return finish();
        }
    if (!std::isfinite(options_.lightScale) || options_.lightScale <= 0) {
        problems_.fail("the light scale must be a positive number");
        return finish();
    }
    if (!checkStructure() || !checkNodes()) return finish();
    const std::string folder = folderOf(outputPath_);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        problems_.fail("the output folder '" + folder + "' does not exist");
        return finish();
    }
    removeStaleTemporaries(folder);
    computeTransforms();
    noteUnsupported();

    UniqueNames nodeNames;
    nodeNames_.resize(m_.nodes.size());
    for (size_t i = 0; i < m_.nodes.size(); ++i) nodeNames_[i] = nodeNames.make(cleanName(m_.nodes[i].name, "node" + std::to_string(i)));

    // One shape prototype per mesh and skin used by a node of the scene; their materials are
    // named before any shape is written.
    UniqueNames shapeNames;
    std::vector<ShapeKey> shapes;
    for (size_t i = 0; i < m_.nodes.size(); ++i) {
        const tinygltf::Node& node = m_.nodes[i];
        if (!inScene_[i] || node.mesh < 0) continue;
        const ShapeKey key{node.mesh, node.skin};
        if (shapeNames_.count(key)) continue;
        const std::string meshName = cleanName(m_.meshes[size_t(node.mesh)].name, "mesh" + std::to_string(node.mesh));
        shapeNames_[key] = shapeNames.make(node.skin >= 0 ? meshName + "_skinned" : meshName);
        shapes.push_back(key);
        for (const tinygltf::Primitive& primitive : m_.meshes[size_t(node.mesh)].primitives) materialName(primitive.material);
    }
    std::string materials;
    if (!writeMaterials(materials)) return finish();

    // The i3d goes to a temporary file that only becomes the output when everything succeeded.
    const std::string temporary = temporaryPathFor(outputPath_);
    Sink out;
    out.file = std::fopen(temporary.c_str(), "wb");
    if (!out.file) {
        problems_.fail("cannot write '" + outputPath_ + "'");
        return finish();
    }
    const std::string sceneName =
        cleanName(m_.scenes.empty() || m_.scenes[0].name.empty() ? stem_ : m_.scenes[0].name, stem_);
    out.text += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<i3D name=\"" + xmlEscape(sceneName) + "\" version=\"1.5\">\n";
    out.text += materials;
    out.text += "  <Shapes>\n";
    for (const ShapeKey& key : shapes) {
        std::vector<PrimitiveData> primitives;
        bool anySkinWeights = false;
        if (!readShape(key, primitives, anySkinWeights)) break;
        if (primitives.empty()) {
            problems_.warn("meshes without triangles (written as transform groups)");
            shapeNames_[key].clear();
            continue;
        }
        writeShape(key, primitives, anySkinWeights, out);
    }
    if (!problems_.failed()) {
        out.text += "  </Shapes>\n  <Scene>\n";
        for (int root : roots_) writeNode(root, 0, out.text);
        out.text += "  </Scene>\n";
        if (writeAnimations(m_, nodeNames_, rest_, inScene_, cleanName(stem_ + "_animations", "animations"), reader_,
                            problems_, out.text))
            out.text += "</i3D>\n";
    }
    out.flush();
    const bool closed = std::fclose(out.file) == 0;
    if (!problems_.failed() && (out.failed || !closed)) problems_.fail("cannot write '" + outputPath_ + "'");
    std::vector<std::string> written;
    if (!problems_.failed() && writeTextures(written) && std::rename(temporary.c_str(), outputPath_.c_str()) != 0)
        problems_.fail("cannot write '" + outputPath_ + "'");
    if (problems_.failed()) {
        std::remove(temporary.c_str());
        for (const std::string& path : written) std::remove(path.c_str());
        return finish();
    }
    written.push_back(outputPath_);
    result.written = written;
    return finish();
}

} // namespace

ConvertResult convertModel(const tinygltf::Model& model, const std::string& outputPath, const ConvertOptions& options) {
    return Converter(model, outputPath, options).run();
}

ConvertResult convertFile(const std::string& inputPath, const std::string& outputPath, const ConvertOptions& options) {
    tinygltf::Model model;
    const ReadResult read = readModel(inputPath, model);
    if (!read.ok) {
        ConvertResult result;
        result.error = read.error;
        return result;
    }
    return convertModel(model, outputPath, options);
}

} // namespace talven::gltf
