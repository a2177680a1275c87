// The frame profiler on a clock the tests move by hand, so section times, the overlay's reports
// and the history file are known to the microsecond.
#include "base/Profiler.h"
#include "file/File.h"
#include "support/AllocationCount.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace talven {
namespace {

constexpr const char* kA = "A";
constexpr const char* kB = "B";
constexpr const char* kC = "C";
constexpr const char* kNesting = "Error: ProfilerManager wrong ENTER_SECTION/LEAVE_SECTION nesting. Check MACROS.\n";

int64_t g_nowNs = 0;
int64_t manualClock() { return g_nowNs; }
void spend(double ms) { g_nowNs += int64_t(ms * 1.0e6); }

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        profiler().reset();
        profiler().setClock(manualClock);
        profiler().setOutputFolder(dir.path());
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
        g_nowNs = 1000000000;
        profiler().requestStart();
    }
    void TearDown() override {
        profiler().setClock(nullptr);
        profiler().reset();
        FileSystem::instance().clear();
    }

    static ProfilerManager& profiler() { return ProfilerManager::instance(); }
    // One pass of the frame loop around body.
    static void frame(const std::function<void()>& body) {
        profiler().beginFrame();
        body();
        profiler().endFrame();
        profiler().incrementFrameNumber();
    }
    static void visit(const char* name, double ms) {
        profiler().enterSection(name);
        spend(ms);
        profiler().leaveSection();
    }
    // Writes the file at the next frame start, as F12 does.
    std::string save() {
        profiler().requestSave();
        frame([] {});
        return test::readFile(dir / "profiler.csv");
    }

    test::TempDir dir;
    test::LogCapture log;
};

TEST_F(ProfilerTest, ThreeVisitsOfASectionAddUpInTheOverlayAndInTheHistory) {
    profiler().requestHistory(true);
    frame([] {
        for (double ms : {1.0, 1.0, 1.0}) visit(kA, ms);
    });
    const ProfiledSection* a = profiler().root().findChild(kA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->frameCount, 3);
    EXPECT_DOUBLE_EQ(a->frameTimeMs, 3.0);
    EXPECT_EQ(profiler().namesReport(), "profiler_root\n  A\n");
    EXPECT_EQ(profiler().valuesReport(), "    1       3000   100\n    3       3000   100\n");
    // The frame's value is the sum of its visits (3 ms), not of running totals (1 + 2 + 3 ms).
    const std::string text = save();
    EXPECT_NE(text.find("\n0;3000;3000\n"), std::string::npos) << text;
}

TEST_F(ProfilerTest, KnownRunWritesTheExactFileWithTheNewestFrame) {
    profiler().requestHistory(true);
    frame([] {
        visit(kA, 1.0);
        for (int i = 0; i < 3; ++i) visit(kB, 1.0);
    });
    frame([] {
        profiler().enterSection(kA);
        spend(1.5);
        visit(kC, 0.5);
        profiler().leaveSection();
    });
    EXPECT_EQ(save(),
              "1;2;3;4;5;6;;total count;total microsecs;% hier.\n"
              "profiler_root;;;;;;;2;6000;100;\n"
              ";A;;;;;;2;3000;50;\n"
              ";;C;;;;;1;500;16.6667;\n"
              ";B;;;;;;3;3000;50;\n"
              "\nframe;profiler_root;A;C;B;\n"
              "0;4000;1000;0;3000\n"
              "1;2000;2000;500;\n");
    const std::string path = dir / "profiler.csv";
    EXPECT_NE(log.text().find("Saved profile results to: " + path + "\n"), std::string::npos) << log.text();
}

TEST_F(ProfilerTest, SavingWithoutHistoryWritesTheTreeAndNoFrameRows) {
    frame([] { visit(kA, 2.0); });
    EXPECT_EQ(save(),
              "1;2;3;4;5;6;;total count;total microsecs;% hier.\n"
              "profiler_root;;;;;;;1;2000;100;\n"
              ";A;;;;;;1;2000;100;\n"
              "\nframe;profiler_root;A;\n");
}

TEST_F(ProfilerTest, ZeroParentTimeGivesZeroPercentNotInfOrNan) {
    frame([] { visit(kA, 0.0); });  // the clock did not move: every time is 0
    EXPECT_EQ(profiler().valuesReport(), "    1          0     0\n    1          0     0\n");
    const std::string text = save();
    EXPECT_NE(text.find("profiler_root;;;;;;;1;0;0;\n"), std::string::npos) << text;
    EXPECT_NE(text.find(";A;;;;;;1;0;0;\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
}

TEST_F(ProfilerTest, LeaveAtTheRootOnlyCountsOnTheRoot) {
    frame([] {
        spend(1.0);
        profiler().leaveSection();
        EXPECT_EQ(profiler().current(), &profiler().root());
        visit(kA, 1.0);
    });
    EXPECT_TRUE(profiler().isEnabled());
    EXPECT_EQ(profiler().root().frameCount, 2);  // the extra leave and the frame end
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
    EXPECT_EQ(profiler().namesReport(), "profiler_root\n  A\n");
}

TEST_F(ProfilerTest, UnmatchedEnterSwitchesOffOnceAndF12StillWrites) {
    frame([] { visit(kA, 1.0); });
    const std::string goodNames = profiler().namesReport();
    frame([] {
        profiler().enterSection(kB);  // never left
        spend(1.0);
    });
    EXPECT_FALSE(profiler().isEnabled());
    frame([] { visit(kC, 1.0); });
    frame([] { visit(kC, 1.0); });
    EXPECT_EQ(count(log.text(), kNesting), 1u) << log.text();
    EXPECT_EQ(profiler().root().findChild(kC), nullptr) << "measured after switching off";
    EXPECT_EQ(profiler().namesReport(), goodNames) << "the overlay keeps the last good frame";
    const std::string text = save();
    EXPECT_NE(text.find(";A;;;;;;1;1000;"), std::string::npos) << text;
    EXPECT_NE(text.find(";B;;;;;;0;0;0;"), std::string::npos) << text;
}

TEST_F(ProfilerTest, DeepSectionsTakeTheirColumnsInTheFile) {
    static const char* const kNames[] = {"d1", "d2", "d3", "d4", "d5", "d6", "d7"};
    frame([] {
        for (const char* name : kNames) profiler().enterSection(name);
        spend(1.0);
        for (size_t i = 0; i < std::size(kNames); ++i) profiler().leaveSection();
    });
    const std::vector<std::string> lines = split(save(), '\n');
    struct Case {
        int depth;
        size_t nameColumn, countColumn;  // counted from 0
    };
    // The name stands in column depth + 1 (index depth); the numbers start in column 8 (index 7),
    // shifted right by depth - 6 below depth 6.
    const Case cases[] = {{1, 1, 7}, {5, 5, 7}, {6, 6, 7}, {7, 7, 8}};
    for (const Case& c : cases) {
        const std::string& line = lines.at(size_t(1 + c.depth));
        const std::vector<std::string> columns = split(line, ';');
        ASSERT_GT(columns.size(), c.countColumn + 2) << line;
        EXPECT_EQ(columns[c.nameColumn], kNames[c.depth - 1]) << line;
        EXPECT_EQ(columns[c.countColumn], "1") << line;
        EXPECT_EQ(columns[c.countColumn + 1], "1000") << line;
        EXPECT_EQ(columns[c.countColumn + 2], "100") << line;
        EXPECT_EQ(columns.size(), c.countColumn + 4) << line;  // the trailing ";"
    }
}

TEST_F(ProfilerTest, HistoryStopsAtItsCapWithALogLine) {
    profiler().requestHistory(true);
    for (uint32_t i = 0; i < ProfilerManager::kMaxHistoryFrames + 5; ++i) frame([] { visit(kA, 0.001); });
    EXPECT_FALSE(profiler().historyEnabled());
    EXPECT_FALSE(profiler().historyRequested());  // so the next F11 press starts recording again
    EXPECT_EQ(profiler().root().historyValues.size(), size_t(ProfilerManager::kMaxHistoryFrames));
    EXPECT_EQ(profiler().root().findChild(kA)->historyValues.size(), size_t(ProfilerManager::kMaxHistoryFrames));
    EXPECT_EQ(count(log.text(), "Profiler history recording stopped after 18000 frames"), 1u) << log.text();
    // Switching it on again starts a new span.
    profiler().requestHistory(true);
    EXPECT_TRUE(profiler().historyRequested());
    frame([] { visit(kA, 0.001); });
    EXPECT_TRUE(profiler().historyEnabled());
}

TEST_F(ProfilerTest, UnwritableFolderIsLoggedAndNothingBreaks) {
    profiler().setOutputFolder(dir / "missing/folder");
    frame([] { visit(kA, 1.0); });
    profiler().requestSave();
    frame([] { visit(kA, 1.0); });
    EXPECT_NE(log.text().find("Error: could not open '" + dir.path() + "/missing/folder/profiler.csv'"),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(profiler().isEnabled());
}

TEST_F(ProfilerTest, ASaveThatFailsHalfwayLeavesThePreviousFileAndNoTemporaryOne) {
    profiler().requestHistory(true);
    for (int i = 0; i < 50; ++i) frame([] { visit(kA, 1.0); });
    const std::string previous = save();
    ASSERT_FALSE(previous.empty());
    for (int i = 0; i < 50; ++i) frame([] { visit(kB, 1.0); });
    // The disk fills up (or the game is killed) 100 bytes into the new file.
    const std::optional<bool> halfway = test::runWithFileSizeLimit(100, [] { return profiler().saveHistory(); });
    ASSERT_TRUE(halfway.has_value()) << "the writer crashed";
    EXPECT_FALSE(*halfway);
    EXPECT_EQ(test::readFile(dir / "profiler.csv"), previous);
    EXPECT_EQ(test::folderNames(dir.path()), std::vector<std::string>{"profiler.csv"});
    // Without the limit the new history replaces it, and again no temporary file stays.
    const std::string text = save();
    EXPECT_NE(text, previous);
    EXPECT_NE(text.find(";B;"), std::string::npos) << text;
    EXPECT_EQ(test::folderNames(dir.path()), std::vector<std::string>{"profiler.csv"});
}

TEST_F(ProfilerTest, SteadyFramesAllocateNothing) {
    profiler().setClock(nullptr);
    // The sections of an engine frame, nested as the frame loop opens them.
    static const char* const kTop[] = {"ProcessEvents", "Update", "Render", "Swap buffers", "Frame Limiter"};
    static const char* const kInner[] = {"Scripting update", "Renderer render", "Scripting render", "Render stats"};
    auto engineFrame = [] {
        for (const char* top : kTop) {
            profiler().enterSection(top);
            for (const char* inner : kInner) {
                profiler().enterSection(inner);
                profiler().leaveSection();
            }
            profiler().leaveSection();
        }
    };
    frame(engineFrame);
    frame(engineFrame);
    const long before = test::allocationCount();
    for (int i = 0; i < 200; ++i) frame(engineFrame);
    EXPECT_EQ(test::allocationCount() - before, 0);
    EXPECT_NE(profiler().namesReport().find("    Render stats\n"), std::string::npos);
}

} // namespace
} // namespace talven
