#include "base/FileAccess.h"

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

} // namespace talven
