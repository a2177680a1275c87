#include "file/ZIPFileLoader.h"

#include "base/Log.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>
#include <zip.h>
#include <zlib.h>

namespace talven {

namespace {

// Deflate cannot expand one input byte into more than about 1032 output bytes; a larger claim is a
// damaged or hostile header, not data.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Entries are read in pieces and the buffer grows with the data that really arrives, so a size
// field that lies costs at most what the archive actually holds.
constexpr size_t kReadChunk = size_t(1) << 20;

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string zipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Errors a wrong password produces once the data is decrypted with it. Traditional encryption only
// checks one header byte, so a wrong password gets through that check now and then and surfaces as
// broken compressed data or a CRC mismatch instead.
bool isPasswordSymptom(int code) {
    switch (code) {
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_INCONS:
#ifdef ZIP_ER_COMPRESSED_DATA
    case ZIP_ER_COMPRESSED_DATA:
#endif
        return true;
    default:
        return false;
    }
}

uint32_t crcOf(const std::vector<unsigned char>& data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < data.size()) {
        const uInt piece = static_cast<uInt>(std::min<size_t>(data.size() - done, UINT_MAX));
        crc = crc32(crc, data.data() + done, piece);
        done += piece;
    }
    return static_cast<uint32_t>(crc);
}

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

} // namespace

ZIPFile::ZIPFile(std::vector<unsigned char> data) : data_(std::move(data)) {
    mode = FILE_READ;
    size_ = static_cast<int>(data_.size());
    isOpen = true;
}

int ZIPFile::read(void* buffer, int size) {
    if (size < 0) return -1;
    const int count = std::min(size, size_ - position_);
    if (count > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int ZIPFile::write(const void*, int) { return 0; }

int ZIPFile::seek(int position) {
    position_ = std::clamp(position, 0, size_);
    return position_;
}

struct ZIPFileLoader::Archive {
    zip_t* handle = nullptr;
    uint64_t fileSize = 0;
    // ASCII-lower-cased entry name -> index; the first of several names differing only in case wins.
    std::unordered_map<std::string, zip_uint64_t> entries;

    ~Archive() {
        if (handle) zip_discard(handle);
    }
};

ZIPFileLoader::ZIPFileLoader(std::string basePath, int priority, std::string password)
    : basePath_(normalizeSlashes(std::move(basePath))), priority_(priority), password_(std::move(password)) {
    if (!basePath_.empty() && basePath_.back() != '/') basePath_ += '/';
}

ZIPFileLoader::~ZIPFileLoader() = default;

File* ZIPFileLoader::openFile(const std::string& path, uint32_t, bool absolute) {
    const std::string normalized = normalizeSlashes(path);
    std::vector<std::string> components;
    size_t start = 0;
    for (;;) {
        const size_t slash = normalized.find('/', start);
        components.push_back(normalized.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // A file at the top level cannot be inside an archive.
    if (components.size() < 2) return nullptr;

    std::string prefix = absolute ? std::string() : basePath_;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        if (i > 0) prefix += '/';
        prefix += components[i];
        // No directory has an empty name, so no archive stands in for one ("a//b", leading "/").
        if (components[i].empty()) continue;
        const std::string archivePath = prefix + ".zip";
        Archive* archive = findArchive(archivePath);
        if (!archive) continue;
        std::string entryName;
        for (size_t j = i + 1; j + 1 < components.size(); ++j) entryName += components[j] + '/';
        entryName += components.back();
        if (File* file = openEntry(*archive, archivePath, entryName)) return file;
    }
    return nullptr;
}

ZIPFileLoader::Archive* ZIPFileLoader::findArchive(const std::string& archivePath) {
    if (auto found = archives_.find(archivePath); found != archives_.end()) return found->second.get();

    // Only a regular file can be an archive; a directory called "x.zip" is just a directory.
    struct stat info {};
    if (::stat(archivePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;

    int code = 0;
    zip_t* handle = zip_open(archivePath.c_str(), ZIP_RDONLY, &code);
    if (!handle) {
        logWrite("Error: Can't open archive " + archivePath + ": " + zipErrorText(code) + "\n");
        return nullptr;
    }
    auto archive = std::make_unique<Archive>();
    archive->handle = handle;
    archive->fileSize = static_cast<uint64_t>(info.st_size);

    const zip_int64_t count = zip_get_num_entries(handle, 0);
    archive->entries.reserve(static_cast<size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(handle, static_cast<zip_uint64_t>(i), 0);
        if (!name) continue;
        const size_t length = std::strlen(name);
        // Directory entries are not files, and over-long names are never looked up.
        if (length == 0 || length > kMaxEntryName || name[length - 1] == '/') continue;
        archive->entries.emplace(asciiLower(name), static_cast<zip_uint64_t>(i));
    }
    Archive* result = archive.get();
    archives_.emplace(archivePath, std::move(archive));
    return result;
}

File* ZIPFileLoader::openEntry(Archive& archive, const std::string& archivePath, const std::string& entryName) {
    if (entryName.size() > kMaxEntryName) return nullptr;
    const auto found = archive.entries.find(asciiLower(entryName));
    if (found == archive.entries.end()) return nullptr;
    const zip_uint64_t index = found->second;

    auto damaged = [&](const std::string& reason) -> File* {
        logWrite("Error: Damaged archive entry " + entryName + " in " + archivePath + ": " + reason + "\n");
        return nullptr;
    };

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.handle, index, 0, &stat) != 0) {
        const std::string reason = zip_strerror(archive.handle);
        zip_error_clear(archive.handle);
        return damaged(reason);
    }
    const zip_uint64_t need = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & need) != need) return damaged("incomplete entry header");

    // Sizes come from the archive and are checked against what it can really hold before any
    // memory is reserved for them.
    if (stat.size > static_cast<zip_uint64_t>(INT_MAX)) return damaged("uncompressed size too large");
    if (stat.comp_size > archive.fileSize) return damaged("compressed size exceeds the archive");
    if (stat.comp_method == ZIP_CM_STORE && stat.size > stat.comp_size)
        return damaged("stored size exceeds the data");
    if ((stat.comp_method == ZIP_CM_DEFLATE || stat.comp_method == ZIP_CM_DEFLATE64) &&
        stat.size > stat.comp_size * kMaxDeflateRatio)
        return damaged("uncompressed size impossible for the compressed data");

    const bool encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    // With the wrong password a failure is expected (another source may hold the right one) and
    // cannot be told apart from damage, so it stays quiet; the caller reports the missing file.
    auto failed = [&](int code, const std::string& reason) -> File* {
        if (encrypted && isPasswordSymptom(code)) return nullptr;
        return damaged(reason);
    };

    // Refused here rather than by the library: its failed open of an entry it cannot decrypt leaves
    // behind what it had set up for it, so a damaged archive asked for again and again would grow
    // the process. The messages are the library's own.
    if (encrypted && !zip_encryption_method_supported(stat.encryption_method, 0))
        return damaged("Encryption method not supported");
    if (!zip_compression_method_supported(stat.comp_method, 0)) return damaged("Compression method not supported");

    std::unique_ptr<zip_file_t, ZipFileCloser> entry(
        encrypted ? zip_fopen_index_encrypted(archive.handle, index, 0, password_.c_str())
                  : zip_fopen_index(archive.handle, index, 0));
    if (!entry) {
        const int code = zip_error_code_zip(zip_get_error(archive.handle));
        const std::string reason = zip_strerror(archive.handle);
        zip_error_clear(archive.handle);
        return failed(code, reason);
    }

    const size_t size = static_cast<size_t>(stat.size);
    std::vector<unsigned char> data;
    data.reserve(std::min(size, kReadChunk));
    while (data.size() < size) {
        const size_t have = data.size();
        const size_t want = std::min(size - have, kReadChunk);
        if (have + want > data.capacity()) data.reserve(std::min(size, std::max(have + want, data.capacity() * 2)));
        data.resize(have + want);
        const zip_int64_t got = zip_fread(entry.get(), data.data() + have, want);
        if (got < 0) {
            zip_error_t* error = zip_file_get_error(entry.get());
            return failed(zip_error_code_zip(error), zip_error_strerror(error));
        }
        data.resize(have + static_cast<size_t>(got));
        if (got == 0) return failed(ZIP_ER_INCONS, "data shorter than its recorded size");
    }
    // Reading on to the end lets the decompressor confirm the stream really ends here.
    unsigned char extra = 0;
    const zip_int64_t beyond = zip_fread(entry.get(), &extra, 1);
    if (beyond < 0) {
        zip_error_t* error = zip_file_get_error(entry.get());
        return failed(zip_error_code_zip(error), zip_error_strerror(error));
    }
    if (beyond > 0) return failed(ZIP_ER_INCONS, "data longer than its recorded size");
    // A wrong password that slipped past the header check must never hand out garbage.
    if ((stat.valid & ZIP_STAT_CRC) && crcOf(data) != stat.crc) return failed(ZIP_ER_CRC, "CRC error");

    return new ZIPFile(std::move(data));
}

} // namespace talven
