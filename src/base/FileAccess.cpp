#include "base/FileAccess.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace talven {

namespace {
FileOpener g_opener = nullptr;
std::string g_userProfileFolder;
} // namespace

void setFileOpener(FileOpener opener) { g_opener = opener; }

std::unique_ptr<File> openFile(const std::string& path, uint32_t mode) {
    return g_opener ? g_opener(path, mode) : nullptr;
}

void setUserProfileFolder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    g_userProfileFolder = std::move(folder);
}

const std::string& userProfileFolder() { return g_userProfileFolder; }

FileReplaceResult replaceFileContents(const std::string& path, const void* data, size_t size) {
    const std::string temporary = path + ".tmp";
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) return FileReplaceResult::CannotCreate;
    const auto* bytes = static_cast<const char*>(data);
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        const ssize_t written = ::write(out, bytes + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) ok = false;
        else done += size_t(written);
    }
    // On the disk before the rename: otherwise a power cut could leave the new name on empty blocks.
    ok = ok && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int cause = errno;
        ::unlink(temporary.c_str());
        errno = cause;
        return FileReplaceResult::CannotWrite;
    }
    return FileReplaceResult::Replaced;
}

} // namespace talven
