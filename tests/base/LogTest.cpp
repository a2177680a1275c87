#include "base/Console.h"
#include "base/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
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

// Remembers whether any message reached it on a thread other than the one that made it.
class ThreadCheckingSink final : public ILogSink {
public:
    void log(const char* text) override {
        if (std::this_thread::get_id() != owner_) foreignCalls_.fetch_add(1);
        text_ += text;
    }
    const std::string& text() const { return text_; }
    int foreignCalls() const { return foreignCalls_.load(); }

private:
    std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<int> foreignCalls_{0};
    std::string text_;
};

// Worker threads log (as the physics worker does with the simulation's warnings) while the main
// thread logs too. Every sink is called on the main thread only, so the console and the file sink
// need no lock; every line arrives once and whole, and each thread's lines keep their order.
TEST(LogManager, MessagesFromOtherThreadsReachTheSinksWholeOnTheMainThread) {
    constexpr int kThreads = 4, kPerThread = 600, kMain = 2000;
    test::TempDir dir;
    Console console(dir / "history");
    ThreadCheckingSink checker;
    ScopedSink scopedConsole(console);
    ScopedSink scopedChecker(checker);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &go] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i)
                logWrite("Physics: worker " + std::to_string(t) + " line " + std::to_string(i) + " of the broadphase\n");
        });
    go.store(true);
    for (int i = 0; i < kMain; ++i) logWrite("main line " + std::to_string(i) + "\n");
    for (std::thread& thread : threads) thread.join();
    LogManager::instance().flushPending();

    EXPECT_EQ(checker.foreignCalls(), 0);
    ASSERT_EQ(console.outputLines().size(), size_t(kThreads * kPerThread + kMain));
    EXPECT_TRUE(console.partialLine().empty());
    std::map<std::string, int> next;  // per writer, the number its next line must carry
    for (const std::string& line : console.outputLines()) {
        const size_t at = line.find(" line ");
        ASSERT_NE(at, std::string::npos) << line;
        const std::string writer = line.substr(0, at);
        const bool fromWorker = writer.rfind("Physics: worker ", 0) == 0;
        ASSERT_TRUE(fromWorker || writer == "main") << line;
        const int number = std::stoi(line.substr(at + 6));
        EXPECT_EQ(number, next[writer]) << line;
        next[writer] = number + 1;
        if (fromWorker) {
            const std::string tail = " of the broadphase";
            EXPECT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                << line;
        }
    }
    EXPECT_EQ(next["main"], kMain);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next["Physics: worker " + std::to_string(t)], kPerThread) << t;
    EXPECT_EQ(checker.text().size(), [&] {
        size_t total = 0;
        for (const std::string& line : console.outputLines()) total += line.size() + 1;
        return total;
    }());
}

// A worker's messages wait for the main thread: its next message, flushPending or a sink leaving.
// A flood beyond the queue's bound is counted, not kept.
TEST(LogManager, QueuedMessagesWaitForTheMainThreadAndAFloodIsCounted) {
    CaptureSink capture;
    {
        ScopedSink scoped(capture);
        std::thread([] { logWrite("from the worker\n"); }).join();
        EXPECT_EQ(capture.text(), "");
        logWrite("from main\n");
        EXPECT_EQ(capture.text(), "from the worker\nfrom main\n");

        std::thread([] {
            for (size_t i = 0; i < LogManager::kMaxPending + 10; ++i) logWrite("x\n");
        }).join();
        LogManager::instance().flushPending();
        EXPECT_EQ(test::countOf(capture.text(), "x\n"), int(LogManager::kMaxPending));
        EXPECT_NE(capture.text().find("Warning: 10 log messages from other threads were dropped\n"), std::string::npos);

        std::thread([] { logWrite("last words\n"); }).join();
    }  // the sink leaves: what was queued reaches it first
    EXPECT_EQ(capture.text().substr(capture.text().size() - 11), "last words\n");
}

} // namespace
