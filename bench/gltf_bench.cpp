// The glTF converter on a generated mesh scene of about 50 MB (.glb): the reader's own load time
// beside the conversion (reading included, and the conversion of a model already in memory),
// with the sizes and throughput as counters. The aim: converting costs a small multiple of reading.

#include "Gltf2I3d.h"

#include <benchmark/benchmark.h>
#include <tiny_gltf.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each mesh is a 330 by 330 vertex grid: 108,900 vertices of 36 bytes (position, normal, texture
// coordinate) plus 329 × 329 × 6 = 649,446 indices of 4 bytes, about 6.08 MB, so eight meshes give
// the roughly 48.7 MB binary chunk.
constexpr int kMeshes = 8;
constexpr int kGridSide = 330;  // vertices per side of each mesh's grid

// Paths of the temporary folder, the generated .glb and the conversion target, plus the input size
// in decimal megabytes (bytes / 1e6) used by every counter.
struct Fixture {
    std::string dir, input, output;
    double inputMegabytes = 0;
};

void appendBytes(std::vector<unsigned char>& out, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// kMeshes wavy grids, each with positions, normals, texture coordinates and 32-bit indices in
// one binary chunk, one node per mesh, one material.
std::string makeScene(const std::string& path) {
    std::vector<unsigned char> bin;
    std::string views, accessors, meshes, nodes, sceneNodes;
    int view = 0;
    // Copies one attribute or index array to the end of the binary chunk and records a buffer view
    // over exactly those bytes; the returned index counts up from 0 in call order.
    const auto addView = [&](const std::vector<float>* floats, const std::vector<uint32_t>* ints) {
        const size_t offset = bin.size();
        if (floats) appendBytes(bin, floats->data(), floats->size() * 4);
        else appendBytes(bin, ints->data(), ints->size() * 4);
        if (!views.empty()) views += ",";
        views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" +
                 std::to_string(bin.size() - offset) + "}";
        return view++;
    };
    const int n = kGridSide;
    for (int m = 0; m < kMeshes; ++m) {
        std::vector<float> positions, normals, uvs;
        std::vector<uint32_t> indices;
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x) {
                const float h = std::sin(x * 0.1f + m) * std::cos(z * 0.13f) * 0.5f;
                positions.insert(positions.end(), {x * 0.1f, h, z * 0.1f});
                normals.insert(normals.end(), {0.0f, 1.0f, 0.0f});
                uvs.insert(uvs.end(), {x / float(n - 1), z / float(n - 1)});
            }
        for (int z = 0; z + 1 < n; ++z)
            for (int x = 0; x + 1 < n; ++x) {
                // Corners of the quad at (x, z): a and b on row z, d and c on row z + 1; for z =
                // 0, x = 0 and n = 330 they are 0, 1, 331 and 330, split into triangles a-d-c and
                // a-c-b.
                const uint32_t a = uint32_t(z * n + x), b = a + 1, c = a + uint32_t(n) + 1, d = a + uint32_t(n);
                indices.insert(indices.end(), {a, d, c, a, c, b});
            }
        const int pv = addView(&positions, nullptr), nv = addView(&normals, nullptr), uv = addView(&uvs, nullptr),
                  iv = addView(nullptr, &indices);
        // Each mesh adds exactly four accessors in the order position, normal, uv, index, so mesh
        // m's accessors start at 4m. Its buffer views also start at 4m, which is why pv and base
        // agree.
        const int base = m * 4;
        const std::string count = std::to_string(n * n);
        if (!accessors.empty()) accessors += ",";
        accessors += "{\"bufferView\":" + std::to_string(pv) + ",\"componentType\":5126,\"count\":" + count +
                     ",\"type\":\"VEC3\",\"min\":[0,-1,0],\"max\":[40,1,40]},";
        accessors += "{\"bufferView\":" + std::to_string(nv) + ",\"componentType\":5126,\"count\":" + count + ",\"type\":\"VEC3\"},";
        accessors += "{\"bufferView\":" + std::to_string(uv) + ",\"componentType\":5126,\"count\":" + count + ",\"type\":\"VEC2\"},";
        accessors += "{\"bufferView\":" + std::to_string(iv) + ",\"componentType\":5125,\"count\":" +
                     std::to_string(indices.size()) + ",\"type\":\"SCALAR\"}";
        // The comma operator keeps all three separator appends under the one condition, so meshes,
        // nodes and scene node lists stay in step.
        if (!meshes.empty()) meshes += ",", nodes += ",", sceneNodes += ",";
        meshes += "{\"name\":\"grid" + std::to_string(m) + "\",\"primitives\":[{\"attributes\":{\"POSITION\":" +
                  std::to_string(base) + ",\"NORMAL\":" + std::to_string(base + 1) + ",\"TEXCOORD_0\":" +
                  std::to_string(base + 2) + "},\"indices\":" + std::to_string(base + 3) + ",\"material\":0}]}";
        nodes += "{\"name\":\"grid" + std::to_string(m) + "\",\"mesh\":" + std::to_string(m) + ",\"translation\":[" +
                 std::to_string(m * 34) + ",0,0]}";
        sceneNodes += std::to_string(m);
    }
    std::string json = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[" + sceneNodes +
                       "]}],\"nodes\":[" + nodes + "],\"meshes\":[" + meshes +
                       "],\"materials\":[{\"name\":\"ground\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.4,0.5,0.3,1]}}]," +
                       "\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}],\"bufferViews\":[" + views +
                       "],\"accessors\":[" + accessors + "]}";
    while (json.size() % 4) json += ' ';
    while (bin.size() % 4) bin.push_back(0);
    std::vector<unsigned char> glb;
    // The third header word is the whole file length: the 12-byte header, the 8-byte header and
    // padded body of each chunk. Padding is done before this, so the lengths include it.
    const uint32_t header[3] = {0x46546C67u, 2u, uint32_t(12 + 8 + json.size() + 8 + bin.size())};
    appendBytes(glb, header, sizeof header);
    const uint32_t jsonChunk[2] = {uint32_t(json.size()), 0x4E4F534Au};
    appendBytes(glb, jsonChunk, sizeof jsonChunk);
    appendBytes(glb, json.data(), json.size());
    const uint32_t binChunk[2] = {uint32_t(bin.size()), 0x004E4942u};
    appendBytes(glb, binChunk, sizeof binChunk);
    appendBytes(glb, bin.data(), bin.size());
    FILE* file = std::fopen(path.c_str(), "wb");
    // Any open or write failure aborts the run, because no benchmark can go on without the scene.
    if (!file || std::fwrite(glb.data(), 1, glb.size(), file) != glb.size()) std::abort();
    std::fclose(file);
    return path;
}

Fixture& fixture() {
    // A function-local static, so the folder and scene are made once, on the first call, and later
    // benchmarks and main reuse them.
    static Fixture f = [] {
        Fixture made;
        char folder[] = "/tmp/talven-gltf-bench-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        made.dir = folder;
        made.input = makeScene(made.dir + "/grid.glb");
        made.output = made.dir + "/grid.i3d";
        struct stat info {};
        stat(made.input.c_str(), &info);
        made.inputMegabytes = double(info.st_size) / 1e6;
        return made;
    }();
    return f;
}

double outputMegabytes(const talven::gltf::ConvertResult& result) {
    double total = 0;
    // Sizes every file the conversion reports as written. A file that cannot be stat'ed adds
    // nothing.
    for (const std::string& path : result.written) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0) total += double(info.st_size);
    }
    return total / 1e6;
}

void BM_ReadGltf(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // A fresh model each iteration, so its destruction is timed along with the read.
        tinygltf::Model model;
        const talven::gltf::ReadResult read = talven::gltf::readModel(f.input, model);
        if (!read.ok) state.SkipWithError(read.error.c_str());
        benchmark::DoNotOptimize(model.buffers.data());
    }
    state.counters["input_MB"] = f.inputMegabytes;
    // kIsRate divides by elapsed time, so 50 MB read 5 times in 2.5 s reports 100 MB/s.
    state.counters["MB_per_s"] = benchmark::Counter(f.inputMegabytes * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadGltf)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ConvertGltfFile(benchmark::State& state) {
    Fixture& f = fixture();
    double out = 0;
    for (auto _ : state) {
        const talven::gltf::ConvertResult result = talven::gltf::convertFile(f.input, f.output);
        if (!result.ok) state.SkipWithError(result.error.c_str());
        // Only the last iteration's output size is kept. Each iteration overwrites the same output
        // path.
        out = outputMegabytes(result);
    }
    state.counters["input_MB"] = f.inputMegabytes;
    state.counters["output_MB"] = out;
    // Throughput counts input megabytes, so this rate is directly comparable with BM_ReadGltf's.
    state.counters["MB_per_s"] = benchmark::Counter(f.inputMegabytes * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertGltfFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ConvertModelInMemory(benchmark::State& state) {
    Fixture& f = fixture();
    // The model is read once before the timed loop, so only the conversion itself is measured.
    tinygltf::Model model;
    if (!talven::gltf::readModel(f.input, model).ok) {
        state.SkipWithError("cannot read the generated scene");
        return;
    }
    for (auto _ : state) {
        const talven::gltf::ConvertResult result = talven::gltf::convertModel(model, f.output);
        if (!result.ok) state.SkipWithError(result.error.c_str());
    }
    state.counters["input_MB"] = f.inputMegabytes;
}
BENCHMARK(BM_ConvertModelInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Fixture& f = fixture();
    // rmdir only removes an empty folder, so the input and output files are deleted first.
    std::remove(f.input.c_str());
    std::remove(f.output.c_str());
    rmdir(f.dir.c_str());
    return 0;
}
