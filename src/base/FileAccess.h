#pragma once
// The engine's open file and its one way of opening a path. Base owns both so that its own readers
// (XMLConfigFile) need nothing above it: the file sources of src/file implement File and install
// themselves as the opener when their list is first used. Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace talven {

enum FileMode : uint32_t { FILE_READ = 2, FILE_WRITE = 4 };

class File {
public:
    virtual ~File() = default;
    virtual int read(void* buffer, int size) = 0;
    virtual int write(const void* data, int size) = 0;
    virtual int seek(int position) = 0;
    virtual int getSize() = 0;
    virtual bool isEOF() = 0;
    virtual uint64_t getModificationTime() = 0;
    virtual bool hasError() = 0;
    // The operating-system path behind the file, or empty when it does not live on disk (archives).
    virtual std::string getNativePath() const { return {}; }

    uint32_t mode = 0;
    bool isOpen = false;
};

// Returns an owned, open file or null.
using FileOpener = std::unique_ptr<File> (*)(const std::string& path, uint32_t mode);

// Replaces the opener; null removes it.
void setFileOpener(FileOpener opener);
// Opens path through the installed opener; null when none is installed or it has no such file.
std::unique_ptr<File> openFile(const std::string& path, uint32_t mode);

// The player's profile folder without a trailing '/'; empty when there is none (tests, tools).
// Files a game makes under a relative name are written there, since the game's own folders may be
// read-only, and so they are looked for there first.
void setUserProfileFolder(std::string folder);
const std::string& userProfileFolder();

enum class FileReplaceResult { Replaced, CannotCreate, CannotWrite };

// Gives the file at an operating-system path the new contents without ever showing a partial file
// under its name: the bytes go to "<path>.tmp" in the same folder, reach the disk, and only then
// are renamed over the path. A crash, a kill or a full disk while writing leaves the previous file
// (or none) as it was; the temporary file is removed on every failure it can see, and errno says
// what failed. Whoever writes a file the player would miss if it came out empty (settings, saved
// maps, screenshots, profiles) writes it through here.
FileReplaceResult replaceFileContents(const std::string& path, const void* data, size_t size);

} // namespace talven
