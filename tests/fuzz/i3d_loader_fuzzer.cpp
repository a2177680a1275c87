// libFuzzer target for the scene loader: any bytes as an i3d file. Runs without a render window,
// so the loader builds no device objects; textures and other files named by the input are not
// found (no file sources), which exercises the paths of missing references too.
#include "base/Log.h"
#include "file/File.h"
#include "render/Material.h"
#include "scenegraph/Node.h"
#include "sceneio/I3DLoader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

class FuzzInputFile final : public talven::File {
public:
    FuzzInputFile(const uint8_t* data, size_t size) : data_(data), size_(size) { isOpen = true; }
    int read(void* buffer, int size) override {
        // Small, uneven pieces: chunk boundaries inside tokens must not matter.
        const size_t n = std::min({size_t(size), size_ - position_, size_t(1 + position_ % 977)});
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return int(n);
    }
    int write(const void*, int) override { return -1; }
    int seek(int position) override {
        position_ = std::min(size_t(position), size_);
        return 0;
    }
    int getSize() override { return int(size_); }
    bool isEOF() override { return position_ >= size_; }
    uint64_t getModificationTime() override { return 0; }
    bool hasError() override { return false; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// The loader logs every problem; the fuzzer's output stays readable without them.
class QuietSink final : public talven::ILogSink {
public:
    void log(const char*) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietSink sink;
    static const bool installed = [] {
        talven::LogManager::instance().addSink(&sink);
        return true;
    }();
    (void)installed;
    FuzzInputFile file(data, size);
    delete talven::loadI3DFromFile(file, "fuzz/scene.i3d");
    // Materials are shared across loads; dropping them keeps every run independent.
    talven::MaterialManager::instance().shutdown();
    return 0;
}
