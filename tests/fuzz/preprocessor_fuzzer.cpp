// libFuzzer target for the shader macro preprocessor: any bytes as a shader source, run with the
// options the shader builder uses plus warnings. Includes resolve through a file source that
// serves the input itself as "fuzz/self.cg" (so include chains and cycles are reached from any
// input) and a small fixed library as "fuzz/lib.cg"; every other name is missing.
#include "file/File.h"
#include "fuzz/FuzzSupport.h"
#include "shader/Preprocessor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const uint8_t* inputData = nullptr;
size_t inputSize = 0;

constexpr char kLibrary[] =
    "#ifndef LIB_CG\n"
    "#define LIB_CG\n"
    "#define LIB_ADD(a, b) ((a) + (b))\n"
    "#define LIB_TWICE(x) LIB_ADD(x, x)\n"
    "#defeval LIB_COUNT #eval 1 + 1\n"
    "float4 libColor = float4(LIB_TWICE(0.5), 0, 0, 1); // lib\n"
    "#endif\n";

class FuzzIncludes final : public talven::IFileLoader {
public:
    talven::File* openFile(const std::string& path, uint32_t, bool) override {
        if (path == "fuzz/self.cg") return new talven::fuzz::MemoryFile(inputData, inputSize);
        if (path == "fuzz/lib.cg")
            return new talven::fuzz::MemoryFile(reinterpret_cast<const uint8_t*>(kLibrary), sizeof kLibrary - 1);
        return nullptr;
    }
    int getPriority() const override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    talven::fuzz::logWhenAsked();
    static const bool installed = [] {
        talven::FileSystem::instance().addLoader(std::make_unique<FuzzIncludes>());
        return true;
    }();
    (void)installed;
    inputData = data;
    inputSize = size;

    talven::PreprocessorJob job;
    job.setInput(std::string_view(reinterpret_cast<const char*>(data), size));
    job.fileName = "fuzz/self.cg";
    job.warnings = true;
    std::string output;
    job.outputText = &output;
    const bool ok = job.run();
    // A failed run hands on the failure text and nothing of the half-processed source.
    if (!ok && output != "Preprocession failed, check log") std::abort();
    return 0;
}
