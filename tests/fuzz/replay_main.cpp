// Runs a fuzz entry point over its seed corpus without libFuzzer: every regular file under the
// folders (or the files) named on the command line goes through LLVMFuzzerTestOneInput once, in
// name order. The normal build registers one of these per fuzz target with ctest, so the targets
// keep compiling with any compiler and every seed keeps passing. Options starting with "-" are
// ignored, so a libFuzzer command line works unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.empty() || argument[0] == '-') continue;
        std::error_code error;
        if (fs::is_directory(argument, error)) {
            for (const auto& entry : fs::recursive_directory_iterator(argument))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (fs::is_regular_file(argument, error)) {
            inputs.emplace_back(argument);
        } else {
            std::fprintf(stderr, "no such corpus: %s\n", argument.c_str());
            return 1;
        }
    }
    // A corpus that went missing must not pass as a run over nothing.
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& path : inputs) {
        std::ifstream stream(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        if (!stream.good() && !stream.eof()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s\n", path.c_str());
        // A copy of exactly the input's size, so a read past its end is a read past an allocation.
        const std::vector<uint8_t> data(bytes.begin(), bytes.end());
        const auto* begin = data.empty() ? nullptr : data.data();
        LLVMFuzzerTestOneInput(begin, data.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
