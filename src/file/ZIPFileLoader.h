#pragma once
// Password-protected ZIP archives standing in for directories: "data.zip" next to the root answers
// for everything under "data/". Entries are decompressed completely when opened, so reading,
// seeking and sizing a ZIPFile never touch the disk.

#include "file/File.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talven {

class ZIPFile final : public File {
public:
    explicit ZIPFile(std::vector<unsigned char> data);
    int read(void* buffer, int size) override;
    int write(const void* data, int size) override;
    int seek(int position) override;
    int getSize() override { return size_; }
    bool isEOF() override { return position_ >= size_; }
    uint64_t getModificationTime() override { return 0; }
    bool hasError() override { return !isOpen; }

private:
    std::vector<unsigned char> data_;
    int size_ = 0;
    int position_ = 0;
};

class ZIPFileLoader final : public IFileLoader {
public:
    // password: used for every entry flagged as encrypted; plain entries open without it.
    ZIPFileLoader(std::string basePath, int priority, std::string password);
    ~ZIPFileLoader() override;
    ZIPFileLoader(const ZIPFileLoader&) = delete;
    ZIPFileLoader& operator=(const ZIPFileLoader&) = delete;

    // mode is ignored: archive entries are always read-only.
    File* openFile(const std::string& path, uint32_t mode, bool absolute) override;
    int getPriority() const override { return priority_; }
    const std::string& basePath() const { return basePath_; }

    // Entry names longer than this are never found.
    static constexpr size_t kMaxEntryName = 255;

private:
    struct Archive;
    Archive* findArchive(const std::string& archivePath);
    File* openEntry(Archive& archive, const std::string& archivePath, const std::string& entryName);

    std::string basePath_;
    int priority_;
    // Opened on first use and kept for the loader's lifetime; archives that failed to open are not
    // kept, so a repaired archive is picked up by the next request.
    std::map<std::string, std::unique_ptr<Archive>> archives_;
    std::string password_;
};

} // namespace talven
