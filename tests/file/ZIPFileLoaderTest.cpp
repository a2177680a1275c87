#include "base/Log.h"
#include "file/File.h"
#include "file/ZIPFileLoader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

using namespace talven;
using talven::test::TempDir;
using talven::test::readFile;
using talven::test::writeFile;

namespace {

constexpr const char* kKey = "k3yDerivedPassw0";
constexpr const char* kDefault = "903K4M2261X805jW";

struct Entry {
    std::string name;  // ending in "/": a directory entry
    std::string contents;
};

std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Adds entries to an archive (creating it) with the standard zip tool, so the loader is proven
// against archives that tool makes. Adding to an existing archive is how one archive gets entries
// under different passwords.
void addToZip(const std::string& archivePath, const std::vector<Entry>& entries,
              const std::string& password = {}, bool store = false) {
    TempDir stage;
    std::filesystem::create_directories(std::filesystem::path(archivePath).parent_path());
    std::string command = "cd " + quote(stage.path()) + " && zip -q -X";
    if (store) command += " -0";
    if (!password.empty()) command += " -P " + quote(password);
    command += " " + quote(archivePath);
    for (const Entry& entry : entries) {
        if (!entry.name.empty() && entry.name.back() == '/')
            std::filesystem::create_directories(stage / entry.name);
        else
            writeFile(stage / entry.name, entry.contents);
        command += " " + quote(entry.name);
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Text that deflate shrinks only moderately, so a claimed size can be far above the real one while
// still being a plausible expansion of the compressed data.
std::string letters(size_t count, uint32_t seed = 1) {
    std::string text(count, ' ');
    for (char& c : text) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>('a' + (seed >> 24) % 26);
    }
    return text;
}

std::string readAll(File& file) {
    std::string text(static_cast<size_t>(std::max(file.getSize(), 0)), '\0');
    if (!text.empty()) text.resize(static_cast<size_t>(std::max(file.read(text.data(), static_cast<int>(text.size())), 0)));
    return text;
}

uint32_t readU16(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

void writeU32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Offset of the first entry's data: behind its local header, name and extra field.
size_t firstEntryData(const std::string& archive) { return 30 + readU16(archive, 26) + readU16(archive, 28); }

class ZIPFileLoaderTest : public ::testing::Test {
protected:
    std::string root() const { return dir_.path() + "/"; }
    std::string archive(const std::string& name) const { return dir_ / name; }
    bool errorLogged() const { return log_.text().find("Error: ") != std::string::npos; }

    // Contents of path through the loader, or nullopt-like "<null>" when it does not open.
    static std::string open(ZIPFileLoader& loader, const std::string& path, bool absolute = false) {
        std::unique_ptr<File> file(loader.openFile(path, FILE_READ, absolute));
        return file ? readAll(*file) : std::string("<null>");
    }

    TempDir dir_;
    test::LogCapture log_;
};

} // namespace

TEST_F(ZIPFileLoaderTest, EntryIsReadFromMemoryWithClampedSeek) {
    ASSERT_NO_FATAL_FAILURE(addToZip(archive("data.zip"), {{"digits.txt", "0123456789"}, {"empty.txt", ""}}));
    ZIPFileLoader loader(root(), 25, kDefault);

    std::unique_ptr<File> file(loader.openFile("data/digits.txt", FILE_WRITE, false));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->isOpen);
    EXPECT_EQ(file->mode, FILE_READ);  // archives are read-only whatever was asked
    EXPECT_FALSE(file->hasError());
    EXPECT_EQ(file->getSize(), 10);
    EXPECT_EQ(file->getModificationTime(), 0u);
    EXPECT_EQ(file->getNativePath(), "");
    EXPECT_EQ(file->write("x", 1), 0);

    char buffer[16] = {};
    EXPECT_EQ(file->read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_FALSE(file->isEOF());
    EXPECT_EQ(file->seek(100), 10);
    EXPECT_TRUE(file->isEOF());
    EXPECT_EQ(file->read(buffer, 4), 0);
    EXPECT_EQ(file->seek(7), 7);
    EXPECT_FALSE(file->isEOF());
    EXPECT_EQ(file->read(buffer, 16), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_TRUE(file->isEOF());

    std::unique_ptr<File> empty(loader.openFile("data/empty.txt", FILE_READ, false));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getSize(), 0);
    EXPECT_TRUE(empty->isEOF());
    EXPECT_FALSE(errorLogged()) << log_.text();
}

TEST_F(ZIPFileLoaderTest, EntryNameLookup) {
    const std::string name255 = "d/" + std::string(253, 'n');
    const std::string name256 = "d/" + std::string(254, 'n');
    ASSERT_NO_FATAL_FAILURE(addToZip(archive("data.zip"), {
        {"Textures/Grass.DDS", "grass"},
        {"readme.txt", "readme"},
        {"sub/", ""},
        {"sub/deep/x.txt", "x"},
        {"\xc3\x84pfel.txt", "umlaut"},  // "Äpfel.txt"
        {name255, "long 255"},
        {name256, "long 256"},
    }));
    // An archive for the folder "" would serve top-level paths; none may come from an archive.
    ASSERT_NO_FATAL_FAILURE(addToZip(archive(".zip"), {{"readme.txt", "top level"}}));
    ZIPFileLoader loader(root(), 25, kDefault);

    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"data/Textures/Grass.DDS", "grass"},
        {"data/textures/grass.dds", "grass"},
        {"data/TEXTURES/gRASS.dds", "grass"},
        {"data\\textures\\grass.dds", "grass"},
        {"data/textures/grass.dd", "<null>"},
        {"data/readme.txt", "readme"},
        {"data/sub/deep/x.txt", "x"},
        {"data/sub/", "<null>"},  // directory entries are not files
        {"data/sub", "<null>"},
        {"data/\xc3\x84pfel.txt", "umlaut"},
        {"data/\xc3\xa4pfel.txt", "<null>"},  // only a-z fold, not "ä"
        {"data/" + name255, "long 255"},
        {"data/" + name256, "<null>"},
        {"data/D/" + std::string(253, 'N'), "long 255"},
        {"readme.txt", "<null>"},
        {"DATA/readme.txt", "<null>"},  // the archive's own file name is the file system's business
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        EXPECT_EQ(open(loader, c.path), c.expected);
    }
    EXPECT_FALSE(errorLogged()) << log_.text();
}

TEST_F(ZIPFileLoaderTest, ArchiveStandsInForTheFolderItIsNamedAfter) {
    struct Case {
        const char* label;
        bool outer;        // data.zip holds textures/grass.dds
        bool outerOther;   // data.zip exists without it
        bool inner;        // data/textures.zip holds grass.dds
        bool outerIsDir;   // data.zip is a folder holding textures/grass.dds
        const char* expected;
    } cases[] = {
        {"outer archive", true, false, false, false, "outer"},
        {"inner archive", false, false, true, false, "inner"},
        {"shortest prefix first", true, false, true, false, "outer"},
        {"outer archive without the entry", false, true, true, false, "inner"},
        {"folder named data.zip", false, false, false, true, "<null>"},
        {"folder named data.zip, inner archive", false, false, true, true, "inner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        if (c.outer) {
            ASSERT_NO_FATAL_FAILURE(addToZip(root / "data.zip", {{"textures/grass.dds", "outer"}}, kDefault));
        }
        if (c.outerOther) {
            ASSERT_NO_FATAL_FAILURE(addToZip(root / "data.zip", {{"textures/other.dds", "other"}}, kDefault));
        }
        if (c.inner) {
            ASSERT_NO_FATAL_FAILURE(addToZip(root / "data/textures.zip", {{"grass.dds", "inner"}}, kDefault));
        }
        if (c.outerIsDir) writeFile(root / "data.zip/textures/grass.dds", "folder");
        ZIPFileLoader loader(root.path(), 25, kDefault);  // no trailing "/": the loader adds it
        EXPECT_EQ(open(loader, "data/textures/grass.dds"), c.expected);
    }
    EXPECT_FALSE(errorLogged()) << log_.text();
}

TEST_F(ZIPFileLoaderTest, AbsolutePathsIgnoreTheRoot) {
    TempDir elsewhere;
    ASSERT_NO_FATAL_FAILURE(addToZip(elsewhere / "data.zip", {{"a.txt", "elsewhere"}}, kDefault));
    ASSERT_NO_FATAL_FAILURE(addToZip(archive("data.zip"), {{"a.txt", "root"}}, kDefault));
    ZIPFileLoader loader(root(), 25, kDefault);
    EXPECT_EQ(open(loader, elsewhere / "data/a.txt", true), "elsewhere");
    EXPECT_EQ(open(loader, "data/a.txt"), "root");

    FileSystem files;
    files.addLoader(std::make_unique<ZIPFileLoader>(root(), 25, kDefault));
    std::string contents;
    ASSERT_TRUE(files.readWholeFile(elsewhere.path() + "\\data\\a.txt", contents));
    EXPECT_EQ(contents, "elsewhere");
}

TEST_F(ZIPFileLoaderTest, ArchiveOpenedOnceAndKeptFailedOneRetried) {
    const std::string path = archive("data.zip");
    ASSERT_NO_FATAL_FAILURE(addToZip(path, {{"a.txt", "a"}, {"b.txt", "b"}}, kDefault));
    ZIPFileLoader loader(root(), 25, kDefault);
    EXPECT_EQ(open(loader, "data/a.txt"), "a");
    // The loader keeps the archive open, so its entries stay readable after the file is gone.
    std::filesystem::remove(path);
    EXPECT_EQ(open(loader, "data/b.txt"), "b");
    ZIPFileLoader fresh(root(), 25, kDefault);
    EXPECT_EQ(open(fresh, "data/b.txt"), "<null>");

    const std::string otherPath = archive("other.zip");
    writeFile(otherPath, "not an archive at all");
    EXPECT_EQ(open(loader, "other/a.txt"), "<null>");
    EXPECT_NE(log_.text().find("Error: "), std::string::npos);
    EXPECT_NE(log_.text().find(otherPath), std::string::npos) << log_.text();
    std::filesystem::remove(otherPath);
    ASSERT_NO_FATAL_FAILURE(addToZip(otherPath, {{"a.txt", "repaired"}}));
    EXPECT_EQ(open(loader, "other/a.txt"), "repaired");
}

// Search order: plain files next to the executable (10), plain files under the base folder (20),
// archives with the key (20, registered after the base folder), archives with the default password.
TEST_F(ZIPFileLoaderTest, PriorityOrderAcrossFoldersAndArchives) {
    TempDir exeDir, baseDir;
    writeFile(exeDir / "data/p.txt", "disk exe");
    writeFile(baseDir / "data/p.txt", "disk base");
    writeFile(baseDir / "data/q.txt", "disk base");
    const std::string dataZip = exeDir / "data.zip";
    ASSERT_NO_FATAL_FAILURE(addToZip(dataZip, {{"p.txt", "archive p"}, {"q.txt", "archive q"}, {"t.txt", "keyed t"}}, kKey));
    ASSERT_NO_FATAL_FAILURE(addToZip(dataZip, {{"s.txt", "default s"}, {"sub/r.txt", "default r"}}, kDefault));
    ASSERT_NO_FATAL_FAILURE(addToZip(exeDir / "data/sub.zip", {{"r.txt", "keyed r"}}, kKey));

    // Registered out of order: the list sorts itself, keeping equal priorities in registration order.
    FileSystem files;
    files.addLoader(std::make_unique<ZIPFileLoader>(exeDir.path() + "/", 25, kDefault));
    files.addLoader(std::make_unique<NativeFileLoader>(baseDir.path() + "/", 20));
    files.addLoader(std::make_unique<NativeFileLoader>(exeDir.path() + "/", 10));
    files.addLoader(std::make_unique<ZIPFileLoader>(exeDir.path() + "/", 20, kKey));

    struct Case {
        const char* path;
        const char* expected;  // null: not found
    } cases[] = {
        {"data/p.txt", "disk exe"},
        {"data/q.txt", "disk base"},
        {"data/t.txt", "keyed t"},
        {"data/s.txt", "default s"},     // fails with the key, opens with the default password
        {"data/sub/r.txt", "keyed r"},   // the keyed loader skips data.zip's entry, finds data/sub.zip
        {"data/missing.txt", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string contents;
        ASSERT_EQ(files.readWholeFile(c.path, contents), c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(contents, c.expected);
        }
    }

    // Each password opens only its own entries.
    ZIPFileLoader keyed(exeDir.path() + "/", 20, kKey), builtIn(exeDir.path() + "/", 25, kDefault);
    EXPECT_EQ(open(keyed, "data/s.txt"), "<null>");
    EXPECT_EQ(open(builtIn, "data/s.txt"), "default s");
    EXPECT_EQ(open(keyed, "data/t.txt"), "keyed t");
    EXPECT_EQ(open(builtIn, "data/t.txt"), "<null>");
    // Another source holding the right password is the normal case, not damage.
    EXPECT_FALSE(errorLogged()) << log_.text();
}

// Traditional encryption checks one header byte, which a wrong password passes about once in a
// hundred tries. Those must still fail to open rather than hand out garbage.
TEST_F(ZIPFileLoaderTest, WrongPasswordIsAFailedOpenNeverGarbage) {
    const std::string right = "R1ghtPassword-42";
    const std::string path = archive("data.zip");
    ASSERT_NO_FATAL_FAILURE(addToZip(path, {{"stored.txt", letters(3000, 7)}}, right, true));
    ASSERT_NO_FATAL_FAILURE(addToZip(path, {{"packed.txt", letters(3000, 9)}}, right));
    {
        ZIPFileLoader loader(root(), 25, right);
        EXPECT_EQ(open(loader, "data/stored.txt"), letters(3000, 7));
        EXPECT_EQ(open(loader, "data/packed.txt"), letters(3000, 9));
    }

    int error = 0;
    zip_t* probe = zip_open(path.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(probe, nullptr);
    for (const char* entry : {"stored.txt", "packed.txt"}) {
        SCOPED_TRACE(entry);
        // Try wrong passwords until several got past the header check, so the check behind it is
        // really exercised (the archive's random header differs every run).
        int headerPasses = 0;
        for (int i = 0; i < 20000 && headerPasses < 4; ++i) {
            std::string wrong = "wrong-" + std::to_string(i);
            wrong.resize(16, 'x');
            if (zip_file_t* raw = zip_fopen_encrypted(probe, entry, 0, wrong.c_str())) {
                zip_fclose(raw);
                ++headerPasses;
            }
            ZIPFileLoader loader(root(), 25, wrong);
            std::unique_ptr<File> file(loader.openFile(std::string("data/") + entry, FILE_READ, false));
            if (file) {
                ADD_FAILURE() << "opened with wrong password " << wrong;
                break;
            }
        }
        EXPECT_GE(headerPasses, 4);
    }
    zip_discard(probe);
    EXPECT_FALSE(errorLogged()) << log_.text();
}

TEST_F(ZIPFileLoaderTest, TruncatedArchiveLogsAndFails) {
    const std::string path = archive("data.zip");
    ASSERT_NO_FATAL_FAILURE(addToZip(path, {{"a.txt", letters(4000)}, {"b.txt", "b"}}));
    const std::string whole = readFile(path);
    for (size_t cut : {size_t(4), size_t(30), whole.size() / 2, whole.size() - 22, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        log_.clear();
        writeFile(path, whole.substr(0, cut));
        ZIPFileLoader loader(root(), 25, kDefault);
        EXPECT_EQ(open(loader, "data/a.txt"), "<null>");
        EXPECT_TRUE(errorLogged());
    }
}

TEST_F(ZIPFileLoaderTest, CorruptedEntryDataLogsAndFails) {
    struct Case {
        const char* label;
        bool store;
        const char* password;
        bool logs;  // damage under a password looks like a wrong password and stays quiet
    } cases[] = {
        {"deflated", false, "", true},
        {"stored", true, "", true},
        {"deflated, encrypted", false, kDefault, false},
        {"stored, encrypted", true, kDefault, false},
    };
    const std::string original = letters(4000, 3);
    for (const Case& c : cases) {
        TempDir root;
        const std::string path = root / "data.zip";
        ASSERT_NO_FATAL_FAILURE(addToZip(path, {{"a.txt", original}}, c.password, c.store));
        const std::string whole = readFile(path);
        const size_t begin = firstEntryData(whole);
        const size_t end = whole.find("PK\x01\x02");
        ASSERT_NE(end, std::string::npos);
        for (size_t at : {begin + 13, (begin + end) / 2, end - 20}) {
            SCOPED_TRACE(std::string(c.label) + " at " + std::to_string(at));
            log_.clear();
            std::string damaged = whole;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
            writeFile(path, damaged);
            ZIPFileLoader loader(root.path(), 25, kDefault);
            EXPECT_EQ(open(loader, "data/a.txt"), "<null>");
            if (c.logs) {
                EXPECT_NE(log_.text().find("Error: Damaged archive entry a.txt"), std::string::npos) << log_.text();
            }
        }
    }
}

namespace {

// Rewrites the uncompressed size of the first entry in its local header and in the central
// directory, so the archive is consistent with itself and only the size lies.
std::string withClaimedSize(std::string archive, uint32_t size) {
    writeU32(archive, 22, size);
    const size_t central = archive.find("PK\x01\x02");
    if (central != std::string::npos) writeU32(archive, central + 24, size);
    return archive;
}

// Opens data/a.txt with the address space capped 256 MiB above what the process uses now, so an
// allocation of the claimed size fails instead of quietly succeeding on an overcommitting system.
bool openFailsUnderAddressCap(const std::string& root) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    const rlimit cap{limit, limit};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) return false;
    ZIPFileLoader loader(root, 25, kDefault);
    std::unique_ptr<File> file(loader.openFile("data/a.txt", FILE_READ, false));
    return file == nullptr;
}

} // namespace

TEST_F(ZIPFileLoaderTest, LyingUncompressedSizeFailsCleanly) {
    const std::string path = archive("data.zip");
    ASSERT_NO_FATAL_FAILURE(addToZip(path, {{"a.txt", letters(4000)}}));
    const std::string whole = readFile(path);
    for (uint32_t claim : {0xfffffffeu, 0x7ffffff0u, 100000u, 3999u, 4001u, 0u}) {
        SCOPED_TRACE(claim);
        log_.clear();
        writeFile(path, withClaimedSize(whole, claim));
        ZIPFileLoader loader(root(), 25, kDefault);
        EXPECT_EQ(open(loader, "data/a.txt"), "<null>");
        EXPECT_TRUE(errorLogged());
    }
    // Stored data cannot grow at all.
    const std::string stored = archive("stored.zip");
    ASSERT_NO_FATAL_FAILURE(addToZip(stored, {{"a.txt", letters(4000)}}, "", true));
    writeFile(stored, withClaimedSize(readFile(stored), 4100));
    ZIPFileLoader loader(root(), 25, kDefault);
    EXPECT_EQ(open(loader, "stored/a.txt"), "<null>");
    EXPECT_TRUE(errorLogged());
}

// A claim that deflate could in principle reach (the compressed data is large) but the data does
// not back: the reader must not reserve the claimed size up front. Run with address space capped
// well below the claim.
TEST_F(ZIPFileLoaderTest, PlausibleButFalseHugeSizeAllocatesOnlyWhatArrives) {
    const std::string path = archive("data.zip");
    ASSERT_NO_FATAL_FAILURE(addToZip(path, {{"a.txt", letters(1500000)}}));
    const std::string claimed = withClaimedSize(readFile(path), 0x30000000u);  // 768 MiB
    writeFile(path, claimed);
    // Within what the compressed data could expand to, so only the reading itself can catch it.
    ASSERT_GT(claimed.size() * 1000, size_t(0x30000000u));

    EXPECT_EXIT(std::_Exit(openFailsUnderAddressCap(root()) && errorLogged() ? 0 : 1),
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Sets bits of the general purpose flags and the method of the first entry, in its local header and
// in the central directory alike.
std::string withFlagsAndMethod(std::string archive, uint16_t flags, uint16_t method) {
    auto put16 = [&](size_t at, uint16_t value) {
        archive[at] = static_cast<char>(value & 0xFF);
        archive[at + 1] = static_cast<char>(value >> 8);
    };
    put16(6, static_cast<uint16_t>(readU16(archive, 6) | flags));
    put16(8, method);
    const size_t central = archive.find("PK\x01\x02");
    if (central != std::string::npos) {
        put16(central + 8, static_cast<uint16_t>(readU16(archive, central + 8) | flags));
        put16(central + 10, method);
    }
    return archive;
}

} // namespace

// Entries the library cannot decode: strong encryption (flag bit 6) and an old compression method.
// They are damage to report, and asking again and again must not cost memory: the library's own
// failed open of such an entry left behind what it had set up, a few hundred bytes each time.
TEST_F(ZIPFileLoaderTest, UnsupportedEncryptionOrCompressionIsReportedWithoutLeaking) {
    const std::string path = archive("data.zip");
    ASSERT_NO_FATAL_FAILURE(addToZip(path, {{"a.txt", letters(100)}}, kDefault, true));
    const std::string encrypted = readFile(path);
    struct Case {
        const char* label;
        std::string archive;
        const char* reason;
    };
    const Case cases[] = {
        {"strong encryption", withFlagsAndMethod(encrypted, 0x41, 0), "Encryption method not supported"},
        {"shrunk", withFlagsAndMethod(encrypted, 0, 1), "Compression method not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(path, c.archive);
        ZIPFileLoader loader(root(), 25, kDefault);
        log_.clear();
        EXPECT_EQ(open(loader, "data/a.txt"), "<null>");
        EXPECT_EQ(log_.text(), "Error: Damaged archive entry a.txt in " + path + ": " + c.reason + "\n");
        // Warmed up: messages and the log's string reach their size; then the heap must stay put.
        for (int i = 0; i < 20; ++i) log_.clear(), open(loader, "data/a.txt");
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < 2000; ++i) {
            log_.clear();
            open(loader, "data/a.txt");
        }
        const size_t after = mallinfo2().uordblks;
        EXPECT_LT(after, before + 64 * 1024) << "heap grew by " << (after - before) << " bytes";
    }
}
