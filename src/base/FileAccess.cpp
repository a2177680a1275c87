#include "base/FileAccess.h"

namespace talven {

namespace {
FileOpener g_opener = nullptr;
} // namespace

void setFileOpener(FileOpener opener) { g_opener = opener; }

std::unique_ptr<File> openFile(const std::string& path, uint32_t mode) {
    return g_opener ? g_opener(path, mode) : nullptr;
}

} // namespace talven
