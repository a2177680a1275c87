// libFuzzer target for ZIP archives: any bytes as "data.zip" of a game folder, read through the file
// system with an archive source holding the game's password. Every entry the archive lists (up to a
// limit) is opened by its path, read whole, and read again after a seek; an entry that opens must
// hand out exactly the size it claims. The archive is written to a folder in memory (/dev/shm when
// present) for each input, and the source is made anew, since sources keep archives open.
#include "file/File.h"
#include "file/ZIPFileLoader.h"
#include "fuzz/FuzzSupport.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The seeds' encrypted entries use this; entries under any other password fail quietly.
constexpr const char* kPassword = "fuzz-password";
constexpr zip_int64_t kMaxEntries = 64;

// Made once per process and removed at its end; never freed, so it outlives every exit handler.
const std::string& gameFolder() {
    static const std::string* folder = [] {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto* path = new std::string((base / "talven-zip-fuzz-XXXXXX").string());
        if (!::mkdtemp(path->data())) std::abort();
        *path += '/';
        return path;
    }();
    static const bool cleaned = [] {
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(*folder, error);
        });
        return true;
    }();
    (void)cleaned;
    return *folder;
}

std::vector<std::string> entryNames(const std::string& archivePath) {
    std::vector<std::string> names;
    int code = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_RDONLY, &code);
    if (!archive) return names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && i < kMaxEntries; ++i)
        if (const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) names.emplace_back(name);
    zip_discard(archive);
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talven;
    fuzz::logWhenAsked();
    const std::string& folder = gameFolder();
    const std::string archivePath = folder + "data.zip";
    {
        std::FILE* file = std::fopen(archivePath.c_str(), "wb");
        if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();
    }
    FileSystem& files = FileSystem::instance();
    files.clear();
    files.addLoader(std::make_unique<ZIPFileLoader>(folder, 0, kPassword));

    std::vector<std::string> names = entryNames(archivePath);
    names.push_back("missing.txt");
    for (const std::string& name : names) {
        std::unique_ptr<File> file = files.openFile("data/" + name, FILE_READ);
        if (!file) continue;
        const int claimed = file->getSize();
        if (claimed < 0 || !file->isOpen) std::abort();
        std::vector<char> buffer(static_cast<size_t>(claimed) + 1);
        if (file->read(buffer.data(), claimed + 1) != claimed || !file->isEOF()) std::abort();
        file->seek(claimed / 2);
        if (file->read(buffer.data(), claimed) != claimed - claimed / 2) std::abort();
        std::string whole;
        if (!files.readWholeFile("data/" + name, whole) || whole.size() != static_cast<size_t>(claimed)) std::abort();
    }
    files.clear();
    return 0;
}
