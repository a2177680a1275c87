// Reading a glTF file through tinygltf with the converter's guards: every external file is resolved
// inside the input's folder, and images are kept as the bytes of their files.

#include "Gltf2I3d.h"

#include <tiny_gltf.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace talven::gltf {
namespace {

struct ReadGuard {
    std::string baseDir;     // the input's folder as tinygltf joins it (may be empty)
    std::string firstError;  // the first refused URI
};

bool isAbsoluteOrEscaping(const std::string& uri) {
    if (uri.empty()) return true;
    if (uri[0] == '/' || uri[0] == '\\' || uri[0] == '~') return true;
    // A scheme ("file:", "http:") or a drive letter ("C:") names something beyond the folder.
    const size_t colon = uri.find(':');
    if (colon != std::string::npos && uri.find_first_of("/\\") > colon) return true;
    size_t start = 0;
    for (;;) {
        const size_t end = uri.find_first_of("/\\", start);
        const std::string part = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// tinygltf hands over the folder joined with the (decoded) URI; the URI is checked here, before
// anything looks at the file system.
std::string expandPath(const std::string& joined, void* user) {
    auto* guard = static_cast<ReadGuard*>(user);
    std::string uri = joined;
    if (!guard->baseDir.empty()) {
        const std::string prefix = guard->baseDir + (guard->baseDir.back() == '/' ? "" : "/");
        // The reader also looks in other places (the working folder); those are never searched.
        if (joined.compare(0, prefix.size(), prefix) != 0) return std::string();
        uri = joined.substr(prefix.size());
    }
    if (isAbsoluteOrEscaping(uri)) {
        if (guard->firstError.empty())
            guard->firstError = "the file reference '" + uri + "' leads outside the input folder (absolute or '..')";
        return std::string();
    }
    return joined;
}

bool fileExists(const std::string& path, void*) {
    if (path.empty()) return false;
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool readWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void*) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (err) *err += "cannot open '" + path + "'\n";
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        if (err) *err += "cannot read '" + path + "'\n";
        return false;
    }
    *out = std::move(bytes);
    return true;
}

bool refuseWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err += "the reader never writes\n";
    return false;
}

// Images stay encoded: the converter copies or re-encodes the file bytes itself.
bool keepImageBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                    const unsigned char* bytes, int size, void*) {
    image->image.assign(bytes, bytes + size);
    image->as_is = true;
    return true;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const char c = text[text.size() - suffix.size() + i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != suffix[i]) return false;
    }
    return true;
}

std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // The reader quotes parts of the broken document; those bytes may be anything.
    for (char& c : text) {
        if (c == '\n') c = ';';
        else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    }
    if (text.size() > 300) text = text.substr(0, 300) + "...";
    return text;
}

} // namespace

ReadResult readModel(const std::string& inputPath, tinygltf::Model& model) {
    ReadResult result;
    if (!fileExists(inputPath, nullptr)) {
        result.error = "cannot open '" + inputPath + "'";
        return result;
    }
    ReadGuard guard;
    guard.baseDir = folderOf(inputPath);
    tinygltf::TinyGLTF reader;
    tinygltf::FsCallbacks fs{};
    fs.FileExists = fileExists;
    fs.ExpandFilePath = expandPath;
    fs.ReadWholeFile = readWholeFile;
    fs.WriteWholeFile = refuseWrite;
    fs.user_data = &guard;
    reader.SetFsCallbacks(fs);
    reader.SetImageLoader(keepImageBytes, nullptr);

    std::string error, warning;
    bool ok = false;
    // The reader's parser throws on some malformed documents; nothing of it may escape.
    try {
        if (endsWith(inputPath, ".glb"))
            ok = reader.LoadBinaryFromFile(&model, &error, &warning, inputPath);
        else
            ok = reader.LoadASCIIFromFile(&model, &error, &warning, inputPath);
    } catch (const std::exception& e) {
        ok = false;
        error = std::string("malformed document: ") + e.what();
    }
    if (!guard.firstError.empty()) {
        result.error = guard.firstError;
        return result;
    }
    if (!ok) {
        result.error = "cannot read '" + inputPath + "': " + oneLine(error.empty() ? "unknown reason" : error);
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace talven::gltf
