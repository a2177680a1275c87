#pragma once
// What the fuzz entry points share: the input bytes as an open engine file, and the log.

#include "base/FileAccess.h"
#include "base/Log.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talven::fuzz {

// The input as a File. maxChunk > 0 hands out reads in small, uneven pieces, for readers that
// must not care where a read ends.
class MemoryFile final : public File {
public:
    MemoryFile(const uint8_t* data, size_t size, size_t maxChunk = 0) : data_(data), size_(size), maxChunk_(maxChunk) {
        mode = FILE_READ;
        isOpen = true;
    }
    int read(void* buffer, int size) override {
        if (size < 0) return -1;
        size_t n = std::min(size_t(size), size_ - position_);
        if (maxChunk_ > 0) n = std::min(n, 1 + position_ % maxChunk_);
        if (n > 0) std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return int(n);
    }
    int write(const void*, int) override { return -1; }
    int seek(int position) override {
        position_ = std::min(size_t(std::max(position, 0)), size_);
        return 0;
    }
    int getSize() override { return int(size_); }
    bool isEOF() override { return position_ >= size_; }
    uint64_t getModificationTime() override { return 0; }
    bool hasError() override { return false; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t maxChunk_;
    size_t position_ = 0;
};

// Every parser logs each problem it meets; the log has no sink here, so thousands of runs a second
// do not bury the fuzzer's report. TALVEN_FUZZ_LOG=1 shows the messages on standard error, for
// looking at a single reproducer.
inline void logWhenAsked() {
    class StderrSink final : public ILogSink {
    public:
        void log(const char* text) override { std::fputs(text, stderr); }
    };
    static StderrSink sink;
    static const bool installed = [] {
        const char* wanted = std::getenv("TALVEN_FUZZ_LOG");
        if (wanted && *wanted && *wanted != '0') LogManager::instance().addSink(&sink);
        return true;
    }();
    (void)installed;
}

} // namespace talven::fuzz
