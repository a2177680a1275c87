#include "file/File.h"

#include <algorithm>
#include <sys/stat.h>

namespace talven {

NativeFile::NativeFile(std::string path, uint32_t openMode) : path_(std::move(path)) {
    mode = openMode;
    const char* modeText = (openMode & FILE_READ) ? "rb" : (openMode & FILE_WRITE) ? "wb" : nullptr;
    if (!modeText) return;
    // Directories open as streams on Linux; the engine only ever wants regular files.
    if (openMode & FILE_READ) {
        struct stat info {};
        if (::stat(path_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    }
    stream_ = std::fopen(path_.c_str(), modeText);
    isOpen = stream_ != nullptr;
}

NativeFile::~NativeFile() {
    if (stream_) std::fclose(stream_);
}

int NativeFile::read(void* buffer, int size) {
    if (!stream_ || size < 0) return -1;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(size), stream_));
}

int NativeFile::write(const void* data, int size) {
    if (!stream_ || size < 0) return -1;
    return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(size), stream_));
}

int NativeFile::seek(int position) {
    if (!stream_) return -1;
    return std::fseek(stream_, position, SEEK_SET);
}

int NativeFile::getSize() {
    if (!stream_) return -1;
    long old = std::ftell(stream_);
    std::fseek(stream_, 0, SEEK_END);
    long size = std::ftell(stream_);
    std::fseek(stream_, old, SEEK_SET);
    return static_cast<int>(size);
}

bool NativeFile::isEOF() { return stream_ && std::feof(stream_); }

uint64_t NativeFile::getModificationTime() {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) return 0;
    // 100-ns units since 1601, the file-time scale the engine's callers compare.
    constexpr uint64_t kEpochDifference = 11644473600ULL;
    return (static_cast<uint64_t>(info.st_mtim.tv_sec) + kEpochDifference) * 10000000ULL +
           static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100ULL;
}

bool NativeFile::hasError() { return !stream_ || std::ferror(stream_); }

NativeFileLoader::NativeFileLoader(std::string basePath, int priority)
    : basePath_(normalizeSlashes(std::move(basePath))), priority_(priority) {}

File* NativeFileLoader::openFile(const std::string& path, uint32_t mode, bool absolute) {
    std::string full = normalizeSlashes(absolute ? path : basePath_ + path);
    auto* file = new NativeFile(std::move(full), mode);
    if (!file->isOpen) {
        delete file;
        return nullptr;
    }
    return file;
}

FileSystem& FileSystem::instance() {
    static FileSystem fileSystem;
    // Sources can only be added through here, so base opens through them before any exists.
    static const bool installed = [] {
        setFileOpener([](const std::string& path, uint32_t mode) { return fileSystem.openFile(path, mode); });
        return true;
    }();
    (void)installed;
    return fileSystem;
}

void FileSystem::addLoader(std::unique_ptr<IFileLoader> loader) {
    loaders_.push_back(std::move(loader));
    std::stable_sort(loaders_.begin(), loaders_.end(),
                     [](const auto& a, const auto& b) { return a->getPriority() < b->getPriority(); });
}

void FileSystem::clear() { loaders_.clear(); }

std::unique_ptr<File> FileSystem::openFile(const std::string& path, uint32_t mode) const {
    const std::string normalized = normalizeSlashes(path);
    const bool absolute = isAbsolutePath(normalized);
    for (const auto& loader : loaders_)
        if (File* file = loader->openFile(normalized, mode, absolute)) return std::unique_ptr<File>(file);
    return nullptr;
}

bool FileSystem::readWholeFile(const std::string& path, std::string& contents) const {
    std::unique_ptr<File> file = openFile(path, FILE_READ);
    if (!file) return false;
    int size = file->getSize();
    if (size < 0) return false;
    contents.resize(static_cast<size_t>(size));
    int got = size > 0 ? file->read(contents.data(), size) : 0;
    if (got != size) return false;
    return true;
}

bool isAbsolutePath(const std::string& path) {
    return (!path.empty() && path[0] == '/') || (path.size() >= 2 && path[1] == ':');
}

std::string normalizeSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace talven
