#include "base/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace talven;

namespace {

// Records "<tag>:<text>" into a journal shared by several sinks, so the order across sinks shows.
class JournalSink final : public ILogSink {
public:
    JournalSink(std::string tag, std::vector<std::string>& journal) : tag_(std::move(tag)), journal_(journal) {}
    void log(const char* text) override { journal_.push_back(tag_ + ":" + text); }

private:
    std::string tag_;
    std::vector<std::string>& journal_;
};

class CaptureSink final : public ILogSink {
public:
    void log(const char* text) override { text_ += text; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Adds a sink for one scope so a failing assertion never leaves it registered.
class ScopedSink {
public:
    explicit ScopedSink(ILogSink& sink) : sink_(sink) { LogManager::instance().addSink(&sink_); }
    ~ScopedSink() { LogManager::instance().removeSink(&sink_); }

private:
    ILogSink& sink_;
};

TEST(FileLogSink, FirstMessageTruncatesLaterOnesAppend) {
    test::TempDir dir;
    const std::string path = dir / "log.txt";
    test::writeFile(path, "left over from the previous run\n");

    FileLogSink sink(path);
    sink.log("Starting");
    // Each message is on disk as soon as log returns.
    EXPECT_EQ(test::readFile(path), "Starting");
    sink.log(" up\n");
    sink.log("Error: second line\n");
    EXPECT_EQ(test::readFile(path), "Starting up\nError: second line\n");

    // The next run starts over.
    FileLogSink nextRun(path);
    nextRun.log("again\n");
    EXPECT_EQ(test::readFile(path), "again\n");
}

TEST(FileLogSink, CreatesAMissingFileAndSkipsAnUnwritableOne) {
    test::TempDir dir;
    FileLogSink sink(dir / "new.txt");
    sink.log("a");
    sink.log("b");
    EXPECT_EQ(test::readFile(dir / "new.txt"), "ab");

    FileLogSink nowhere(dir / "missing/folder/log.txt");
    nowhere.log("lost\n");
    EXPECT_FALSE(test::fileExists(dir / "missing"));
}

TEST(LogManager, WritesToEverySinkInOrder) {
    std::vector<std::string> journal;
    JournalSink a("A", journal), b("B", journal);
    LogManager& manager = LogManager::instance();
    manager.addSink(&a);
    manager.addSink(&b);
    manager.addSink(&a);

    manager.write("one\n");
    logWrite("two");
    EXPECT_EQ(journal, (std::vector<std::string>{"A:one\n", "B:one\n", "A:one\n", "A:two", "B:two", "A:two"}));

    // Only the first registration of a goes.
    journal.clear();
    manager.removeSink(&a);
    manager.write("three");
    EXPECT_EQ(journal, (std::vector<std::string>{"B:three", "A:three"}));

    journal.clear();
    manager.removeSink(&a);
    manager.removeSink(&a);  // no longer present: nothing happens
    manager.write("four");
    EXPECT_EQ(journal, std::vector<std::string>{"B:four"});

    manager.removeSink(&b);
    manager.write("five");
    EXPECT_EQ(journal, std::vector<std::string>{"B:four"});
}

TEST(LogManager, NumbersUseCFormats) {
    struct Case {
        float value;
        const char* text;
    };
    const Case floats[] = {{1.0f, "1"},           {0.75f, "0.75"},   {1e6f, "1e+06"},        {-0.5f, "-0.5"},
                           {100000.0f, "100000"}, {0.0001f, "0.0001"}, {1234567.0f, "1.23457e+06"},
                           {0.0f, "0"}};
    for (const Case& c : floats) {
        CaptureSink capture;
        ScopedSink scoped(capture);
        LogManager::instance().writeFloat(c.value);
        EXPECT_EQ(capture.text(), c.text);
    }

    CaptureSink capture;
    ScopedSink scoped(capture);
    LogManager::instance().writeInt(-42);
    LogManager::instance().writeInt(2147483647);
    EXPECT_EQ(capture.text(), "-422147483647");
}

TEST(LogManager, PrintfPassesLongMessagesWhole) {
    CaptureSink capture;
    ScopedSink scoped(capture);
    const std::string longText(2000, 'x');
    logPrintf("Error: %s %d\n", longText.c_str(), 7);
    EXPECT_EQ(capture.text(), "Error: " + longText + " 7\n");
}

} // namespace
