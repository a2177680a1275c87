#pragma once
// Every file access of the engine goes through one ordered list of file sources: directories of the
// real file system and password-protected archives. Callers get an open File from the first source
// that has the path and never learn where the bytes came from. The list installs itself as base's
// opener (openFile in base/FileAccess.h) the first time it is used.

#include "base/FileAccess.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace talven {

class NativeFile final : public File {
public:
    NativeFile(std::string path, uint32_t mode);
    ~NativeFile() override;
    int read(void* buffer, int size) override;
    int write(const void* data, int size) override;
    int seek(int position) override;
    int getSize() override;
    bool isEOF() override;
    uint64_t getModificationTime() override;
    bool hasError() override;
    std::string getNativePath() const override { return path_; }

private:
    std::string path_;
    std::FILE* stream_ = nullptr;
};

class IFileLoader {
public:
    virtual ~IFileLoader() = default;
    // Returns an owned, open file or null. absolute: the path is not relative to the source's root.
    virtual File* openFile(const std::string& path, uint32_t mode, bool absolute) = 0;
    virtual int getPriority() const = 0;
};

class NativeFileLoader final : public IFileLoader {
public:
    NativeFileLoader(std::string basePath, int priority);
    File* openFile(const std::string& path, uint32_t mode, bool absolute) override;
    int getPriority() const override { return priority_; }
    const std::string& basePath() const { return basePath_; }

private:
    std::string basePath_;
    int priority_;
};

// The process-wide list of file sources, kept sorted by ascending priority (lower asked first;
// equal priorities keep their registration order).
class FileSystem {
public:
    static FileSystem& instance();

    void addLoader(std::unique_ptr<IFileLoader> loader);
    void clear();
    const std::vector<std::unique_ptr<IFileLoader>>& loaders() const { return loaders_; }

    // Asks each source in order; the caller owns the result. Paths written with "\" load too.
    std::unique_ptr<File> openFile(const std::string& path, uint32_t mode) const;

    // Reads a whole file through the sources. False when no source has it.
    bool readWholeFile(const std::string& path, std::string& contents) const;

private:
    std::vector<std::unique_ptr<IFileLoader>> loaders_;
};

// True for a path the sources must not prefix with their root: "/..." or a drive letter "X:...".
bool isAbsolutePath(const std::string& path);
// Replaces every "\" with "/".
std::string normalizeSlashes(std::string path);

} // namespace talven
