#include "file/File.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace talven;
using talven::test::TempDir;
using talven::test::readFile;
using talven::test::writeFile;

namespace {

std::string readAll(File& file) {
    std::string text(static_cast<size_t>(std::max(file.getSize(), 0)), '\0');
    if (!text.empty()) text.resize(static_cast<size_t>(std::max(file.read(text.data(), static_cast<int>(text.size())), 0)));
    return text;
}

// Restores the working folder even when an assertion leaves the test early.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

} // namespace

TEST(NativeFile, WriteModeCreatesAndReadModeReadsBack) {
    TempDir dir;
    const std::string path = dir / "out.bin";
    {
        NativeFile file(path, FILE_WRITE);
        ASSERT_TRUE(file.isOpen);
        EXPECT_EQ(file.mode, FILE_WRITE);
        EXPECT_EQ(file.write("hello", 5), 5);
        EXPECT_FALSE(file.hasError());
    }
    EXPECT_EQ(readFile(path), "hello");

    NativeFile file(path, FILE_READ);
    ASSERT_TRUE(file.isOpen);
    EXPECT_EQ(file.getNativePath(), path);
    EXPECT_EQ(file.getSize(), 5);
    EXPECT_EQ(file.seek(1), 0);
    char buffer[8] = {};
    EXPECT_EQ(file.read(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "el");
    // getSize must not move the read position.
    EXPECT_EQ(file.getSize(), 5);
    EXPECT_FALSE(file.isEOF());
    EXPECT_EQ(file.read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "lo");
    EXPECT_TRUE(file.isEOF());
    EXPECT_NE(file.getModificationTime(), 0u);
}

TEST(NativeFile, FileThatDidNotOpenReportsFailureFromEveryOperation) {
    TempDir dir;
    std::filesystem::create_directories(dir / "folder");
    struct Case {
        const char* label;
        std::string path;
        uint32_t mode;
    } cases[] = {
        {"missing file", dir / "missing.txt", FILE_READ},
        {"directory", dir / "folder", FILE_READ},
        {"write into missing folder", dir / "nowhere/out.txt", FILE_WRITE},
        {"no mode", dir / "x.txt", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NativeFile file(c.path, c.mode);
        char buffer[4] = {};
        EXPECT_FALSE(file.isOpen);
        EXPECT_EQ(file.read(buffer, 4), -1);
        EXPECT_EQ(file.write("ab", 2), -1);
        EXPECT_EQ(file.seek(0), -1);
        EXPECT_EQ(file.getSize(), -1);
        EXPECT_FALSE(file.isEOF());
        EXPECT_TRUE(file.hasError());
    }
}

TEST(NativeFileLoader, PathsRelativeToRootAbsolutePathsUnchanged) {
    TempDir root, elsewhere, cwd;
    writeFile(root / "data/a.txt", "root a");
    writeFile(elsewhere / "data/a.txt", "elsewhere a");
    // "C:/..." is absolute to the engine; on Linux it names a folder under the working folder.
    writeFile(cwd / "C:/x/y.txt", "drive y");
    writeFile(root / "C:/x/y.txt", "root y");
    WorkingDirectory inCwd(cwd.path());

    FileSystem files;
    files.addLoader(std::make_unique<NativeFileLoader>(root.path() + "/", 10));
    struct Case {
        std::string path;
        const char* expected;  // null: not found
    } cases[] = {
        {"data/a.txt", "root a"},
        {"data\\a.txt", "root a"},
        {elsewhere / "data/a.txt", "elsewhere a"},
        {elsewhere.path() + "\\data\\a.txt", "elsewhere a"},
        {"C:/x/y.txt", "drive y"},
        {"C:\\x\\y.txt", "drive y"},
        {"data/missing.txt", nullptr},
        {"data", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<File> file = files.openFile(c.path, FILE_READ);
        if (!c.expected) {
            EXPECT_EQ(file, nullptr);
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(readAll(*file), c.expected);
    }
}

TEST(FileSystem, LowerPriorityNumbersAskedFirstEqualOnesInRegistrationOrder) {
    TempDir a, b, c;
    writeFile(a / "x.txt", "a");
    writeFile(b / "x.txt", "b");
    writeFile(c / "x.txt", "c");
    writeFile(c / "only-c.txt", "c only");
    FileSystem files;
    files.addLoader(std::make_unique<NativeFileLoader>(c.path() + "/", 30));
    files.addLoader(std::make_unique<NativeFileLoader>(b.path() + "/", 20));
    files.addLoader(std::make_unique<NativeFileLoader>(a.path() + "/", 20));

    std::string contents;
    ASSERT_TRUE(files.readWholeFile("x.txt", contents));
    EXPECT_EQ(contents, "b");
    ASSERT_TRUE(files.readWholeFile("only-c.txt", contents));
    EXPECT_EQ(contents, "c only");
    EXPECT_FALSE(files.readWholeFile("nowhere.txt", contents));
}
