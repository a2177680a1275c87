#include "base/Console.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

using namespace talven;
using talven::test::readFile;

namespace {

// Everything the registered test commands can change.
struct Vars {
    bool showFps = false;  // boolean, unchanged when bare
    bool quit = false;     // boolean, toggled when bare
    int flags = 0x9;       // bit 0x4 toggles when bare, bit 0x1 does not
    int level = 2;         // integer 0 .. 5
    int maxLevel = 3;      // integer 1 .. 5
    float fps = 60.0f;     // float 1 .. 1000
    std::array<float, 3> ambient{0.25f, 0.5f, 1.0f};
    std::vector<std::string> echoed;  // words last passed to the callback

    bool operator==(const Vars&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Vars& v) {
    os << "{showFps=" << v.showFps << " quit=" << v.quit << " flags=" << v.flags << " level=" << v.level
       << " maxLevel=" << v.maxLevel << " fps=" << v.fps << " ambient=" << v.ambient[0] << ","
       << v.ambient[1] << "," << v.ambient[2] << " echoed=[";
    for (const std::string& word : v.echoed) os << word << ";";
    return os << "]}";
}

void registerCommands(Console& console, Vars& v) {
    console.addCommand(ConsoleCommand::boolean("show_fps", "Show frames per second", &v.showFps, false));
    console.addCommand(ConsoleCommand::boolean("exit", "Quits application", &v.quit, true));
    console.addCommand(ConsoleCommand::bitFlag("flagToggle", "Toggling flag", &v.flags, 0x4, true));
    console.addCommand(ConsoleCommand::bitFlag("flagFixed", "Fixed flag", &v.flags, 0x1, false));
    console.addCommand(ConsoleCommand::integer("subdsLevelOverride",
                                               "Subdivision surfaces level override\n0 is automatic",
                                               &v.level, 0));
    console.addCommand(
        ConsoleCommand::integer("subdsMaxLevel", "Subdivision surfaces maximal level", &v.maxLevel, 1));
    console.addCommand(ConsoleCommand::floating("framerateLimitFPS", "Frames per second limit attribute",
                                                &v.fps, 1.0f, 1000.0f));
    console.addCommand(ConsoleCommand::color("ambient", "Global ambient color", v.ambient.data()));
    console.addCommand(ConsoleCommand::callback(
        "echo", "Echoes its words",
        [&v](const std::vector<std::string>& words, std::string& output) {
            v.echoed = words;
            output += "got " + std::to_string(words.size() - 1) + "\nlast " + words.back();
        }));
}

void typeText(Console& console, const std::string& text) {
    for (char c : text) console.handleKey(c, c);
}

void press(Console& console, int key, int times = 1) {
    for (int i = 0; i < times; ++i) console.handleKey(key, 0);
}

// "line 1\n" .. "line N\n" logged, so window contents can be named by line number.
void logNumberedLines(Console& console, int count) {
    for (int i = 1; i <= count; ++i) console.log(("line " + std::to_string(i) + "\n").c_str());
}

std::string numberedWindow(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

using Lines = std::vector<std::string>;

class ConsoleFixture : public ::testing::Test {
protected:
    // A fresh folder per test, so history files never leak between tests or runs.
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    std::string historyPath() const { return dir / ".shell_history"; }

    test::TempDir dir;
};

// Records its own destruction, to see who owns a command.
class ProbeCommand final : public IConsoleCommand {
public:
    ProbeCommand(std::string name, std::string help, int* destroyed)
        : name_(std::move(name)), help_(std::move(help)), destroyed_(destroyed) {}
    ~ProbeCommand() override { ++*destroyed_; }
    const std::string& getName() const override { return name_; }
    const std::string& getHelp() const override { return help_; }
    void execute(const std::vector<std::string>&, std::string& output) override { output += "ran " + help_; }

private:
    std::string name_, help_;
    int* destroyed_;
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Log sink

TEST_F(ConsoleFixture, LogKeepsTextUntilNewlineAndSplitsPieces) {
    Console console(historyPath());
    console.log("abc");
    EXPECT_TRUE(console.outputLines().empty());
    EXPECT_EQ(console.partialLine(), "abc");

    console.log("def\nghi");
    EXPECT_EQ(console.outputLines(), (Lines{"abcdef"}));
    EXPECT_EQ(console.partialLine(), "ghi");

    console.log("\n\n");
    EXPECT_EQ(console.outputLines(), (Lines{"abcdef", "ghi", ""}));
    EXPECT_EQ(console.partialLine(), "");

    console.log(nullptr);
    EXPECT_EQ(console.outputLines().size(), 3u);
}

TEST_F(ConsoleFixture, UnfinishedLogLineIsNotDrawn) {
    Console console(historyPath());
    console.toggle();
    console.log("pending");
    EXPECT_EQ(console.buildDrawText(0.0f), "# ");
    console.log("\n");
    EXPECT_EQ(console.buildDrawText(0.0f), "pending\n# ");
}

// ---------------------------------------------------------------------------------------------------
// Commands and variables

TEST_F(ConsoleFixture, CommandKinds) {
    struct Case {
        const char* what;
        Lines input;
        Lines output;                           // everything appended to outputLines, prompts included
        std::function<void(Vars&)> change;      // expected change from the initial values
    };
    const auto none = [](Vars&) {};
    const Case cases[] = {
        {"bare boolean only shows", {"show_fps"}, {"# show_fps", "show_fps = false"}, none},
        {"boolean 1", {"show_fps 1"}, {"# show_fps 1", "show_fps = true"},
         [](Vars& v) { v.showFps = true; }},
        {"boolean TRUE in any case", {"show_fps TRUE"}, {"# show_fps TRUE", "show_fps = true"},
         [](Vars& v) { v.showFps = true; }},
        {"boolean yes switches off", {"show_fps 1", "show_fps yes"},
         {"# show_fps 1", "show_fps = true", "# show_fps yes", "show_fps = false"}, none},
        {"boolean 2 is not true", {"show_fps 1", "show_fps 2"},
         {"# show_fps 1", "show_fps = true", "# show_fps 2", "show_fps = false"}, none},
        {"bare boolean toggles", {"exit"}, {"# exit", "exit = true"}, [](Vars& v) { v.quit = true; }},
        {"bare boolean toggles back", {"exit", "exit"}, {"# exit", "exit = true", "# exit", "exit = false"},
         none},
        {"argument beats toggling", {"exit 0"}, {"# exit 0", "exit = false"}, none},

        {"bare bit flag toggles its bit only", {"flagToggle"}, {"# flagToggle", "flagToggle = true"},
         [](Vars& v) { v.flags = 0xD; }},
        {"bit flag set by argument", {"flagToggle True"}, {"# flagToggle True", "flagToggle = true"},
         [](Vars& v) { v.flags = 0xD; }},
        {"bit flag cleared by argument", {"flagFixed false"}, {"# flagFixed false", "flagFixed = false"},
         [](Vars& v) { v.flags = 0x8; }},
        {"bare bit flag only shows", {"flagFixed"}, {"# flagFixed", "flagFixed = true"}, none},

        {"integer upper bound accepted", {"subdsLevelOverride 5"},
         {"# subdsLevelOverride 5", "subdsLevelOverride = 5"}, [](Vars& v) { v.level = 5; }},
        {"integer above maximum", {"subdsLevelOverride 6"},
         {"# subdsLevelOverride 6", "Out of range. ]0,5[", "subdsLevelOverride = 6"}, none},
        {"integer below minimum", {"subdsMaxLevel 0"},
         {"# subdsMaxLevel 0", "Out of range. ]1,5[", "subdsMaxLevel = 0"}, none},
        {"integer text parses as 0", {"subdsLevelOverride abc"},
         {"# subdsLevelOverride abc", "subdsLevelOverride = 0"}, [](Vars& v) { v.level = 0; }},
        {"bare integer only shows", {"subdsLevelOverride"}, {"# subdsLevelOverride", "subdsLevelOverride = 2"},
         none},

        {"float above maximum", {"framerateLimitFPS 2000"},
         {"# framerateLimitFPS 2000", "Out of range. ]1,1000[", "framerateLimitFPS = 2000"}, none},
        {"float below minimum", {"framerateLimitFPS 0.5"},
         {"# framerateLimitFPS 0.5", "Out of range. ]1,1000[", "framerateLimitFPS = 0.5"}, none},
        {"float fraction", {"framerateLimitFPS 30.5"}, {"# framerateLimitFPS 30.5", "framerateLimitFPS = 30.5"},
         [](Vars& v) { v.fps = 30.5f; }},
        {"float upper bound accepted", {"framerateLimitFPS 1000"},
         {"# framerateLimitFPS 1000", "framerateLimitFPS = 1000"}, [](Vars& v) { v.fps = 1000.0f; }},
        {"bare float only shows", {"framerateLimitFPS"}, {"# framerateLimitFPS", "framerateLimitFPS = 60"},
         none},

        {"colour with two values unchanged", {"ambient 0.1 0.2"},
         {"# ambient 0.1 0.2", "ambient = {0.25, 0.5, 1}"}, none},
        {"colour with three values", {"ambient 0.1 0.2 0.3"},
         {"# ambient 0.1 0.2 0.3", "ambient = {0.1, 0.2, 0.3}"},
         [](Vars& v) { v.ambient = {0.1f, 0.2f, 0.3f}; }},
        {"colour with four values unchanged", {"ambient 1 2 3 4"},
         {"# ambient 1 2 3 4", "ambient = {0.25, 0.5, 1}"}, none},
        {"bare colour only shows", {"ambient"}, {"# ambient", "ambient = {0.25, 0.5, 1}"}, none},

        {"callback gets trimmed words", {"  echo   a  b "}, {"#   echo   a  b ", "got 2", "last b"},
         [](Vars& v) { v.echoed = {"echo", "a", "b"}; }},
        {"bare callback", {"echo"}, {"# echo", "got 0", "last echo"},
         [](Vars& v) { v.echoed = {"echo"}; }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vars vars;
        Console console(historyPath());
        registerCommands(console, vars);
        for (const std::string& line : c.input) console.execute(line);

        EXPECT_EQ(console.outputLines(), c.output);
        EXPECT_EQ(console.partialLine(), "");
        Vars expected;
        c.change(expected);
        EXPECT_EQ(vars, expected);
    }
}

TEST_F(ConsoleFixture, BuiltInWords) {
    struct Case {
        const char* line;
        Lines output;  // after the line "old" logged before
    };
    const Case cases[] = {
        {"clear", {}},
        {"cls", {}},
        {"man show_fps", {"old", "# man show_fps", "Show frames per second"}},
        {"help subdsLevelOverride",
         {"old", "# help subdsLevelOverride", "Subdivision surfaces level override", "0 is automatic"}},
        {"man nope", {"old", "# man nope", "Command nope not found."}},
        {"foo bar", {"old", "# foo bar", "foo bar: command not found"}},
        {" foo ", {"old", "#  foo ", "foo: command not found"}},
        {"", {"old", "# "}},
        {"   ", {"old", "#    "}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Vars vars;
        Console console(historyPath());
        registerCommands(console, vars);
        console.log("old\n");
        console.execute(c.line);
        EXPECT_EQ(console.outputLines(), c.output);
        EXPECT_EQ(console.inputLine(), "");
    }
}

TEST_F(ConsoleFixture, ManWithoutWordListsEveryCommandInNameOrder) {
    Console console(historyPath());
    int destroyed = 0;
    console.addCommand(std::make_unique<ProbeCommand>("beta", "B", &destroyed));
    console.addCommand(std::make_unique<ProbeCommand>("alpha", "A1\nA2", &destroyed));
    console.execute("man");
    EXPECT_EQ(console.outputLines(), (Lines{"# man", "alpha", "A1", "A2", "", "beta", "B", "", ""}));
}

TEST_F(ConsoleFixture, AddCommandKeepsFirstOfANameAndOwnsBoth) {
    int firstDestroyed = 0, secondDestroyed = 0;
    {
        Console console(historyPath());
        console.addCommand(std::make_unique<ProbeCommand>("x", "first", &firstDestroyed));
        console.addCommand(std::make_unique<ProbeCommand>("x", "second", &secondDestroyed));
        EXPECT_EQ(secondDestroyed, 1);
        EXPECT_EQ(console.commands().size(), 1u);
        ASSERT_NE(console.findCommand("x"), nullptr);
        EXPECT_EQ(console.findCommand("x")->getHelp(), "first");
        EXPECT_EQ(console.findCommand("y"), nullptr);

        console.execute("x");
        EXPECT_EQ(console.outputLines().back(), "ran first");
        EXPECT_EQ(firstDestroyed, 0);
    }
    EXPECT_EQ(firstDestroyed, 1);
}

// ---------------------------------------------------------------------------------------------------
// Keys

TEST_F(ConsoleFixture, TypingAcceptsOnlyPrintableAscii) {
    Console console(historyPath());
    console.toggle();
    typeText(console, "ab");
    console.handleKey(276, 0);      // Left: no character
    console.handleKey(0, 31);       // control character
    console.handleKey(0, 127);      // DEL
    console.handleKey(0, 0xE9);     // beyond 7 bits
    console.handleKey(' ', ' ');
    console.handleKey('~', '~');
    console.handleKey('a', 'A');    // the character counts, not the key
    EXPECT_EQ(console.inputLine(), "ab ~A");

    press(console, Console::KeyBackspace, 2);
    EXPECT_EQ(console.inputLine(), "ab ");
    press(console, Console::KeyBackspace, 5);
    EXPECT_EQ(console.inputLine(), "");
}

TEST_F(ConsoleFixture, KeysAreIgnoredUnlessVisible) {
    Console console(historyPath());
    typeText(console, "a");
    EXPECT_EQ(console.inputLine(), "");

    console.toggle();
    console.toggle();  // sliding out: still drawn, but no longer takes keys
    ASSERT_TRUE(console.isShown());
    typeText(console, "a");
    EXPECT_EQ(console.inputLine(), "");
}

TEST_F(ConsoleFixture, ReturnExecutesTypedLine) {
    Vars vars;
    Console console(historyPath());
    registerCommands(console, vars);
    console.toggle();
    typeText(console, "show_fps 1");
    press(console, Console::KeyReturn);
    EXPECT_TRUE(vars.showFps);
    EXPECT_EQ(console.inputLine(), "");
    EXPECT_EQ(console.outputLines(), (Lines{"# show_fps 1", "show_fps = true"}));
    EXPECT_EQ(console.history(), (Lines{"show_fps 1"}));
}

TEST_F(ConsoleFixture, WhichKeysResetCompletionAndScrolling) {
    struct Case {
        const char* what;
        int key, character;
        int scrollAfter;
        bool completionKept;
    };
    const Case cases[] = {
        {"Tab", Console::KeyTab, 9, 2, true},
        {"Page Up", Console::KeyPageUp, 0, 3, true},
        {"Page Down", Console::KeyPageDown, 0, 1, true},
        {"Backspace", Console::KeyBackspace, 8, 0, false},
        {"Up", Console::KeyUp, 0, 0, false},
        {"Down", Console::KeyDown, 0, 0, false},
        {"Return", Console::KeyReturn, 13, 0, false},
        {"printable", 'x', 'x', 0, false},
        {"non-printable", 276, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vars vars;
        Console console(historyPath());
        registerCommands(console, vars);
        console.toggle();
        logNumberedLines(console, 30);
        typeText(console, "fl");
        press(console, Console::KeyTab);
        press(console, Console::KeyPageUp, 2);
        ASSERT_EQ(console.completionIndex(), 0);
        ASSERT_EQ(console.scrollOffset(), 2);

        console.handleKey(c.key, c.character);
        EXPECT_EQ(console.scrollOffset(), c.scrollAfter);
        EXPECT_EQ(console.completionIndex() >= 0, c.completionKept);
    }
}

TEST_F(ConsoleFixture, HistoryBrowsingKeepsTheNewLine) {
    Console console(historyPath());
    for (const char* line : {"first", "second", "third"}) console.execute(line);
    console.toggle();
    typeText(console, "new");

    const struct {
        int key;
        const char* input;
        int index;
    } steps[] = {
        {Console::KeyUp, "third", 1},    {Console::KeyUp, "second", 2}, {Console::KeyUp, "first", 3},
        {Console::KeyUp, "first", 3},    {Console::KeyDown, "second", 2}, {Console::KeyDown, "third", 1},
        {Console::KeyDown, "new", 0},    {Console::KeyDown, "new", 0},
    };
    for (const auto& step : steps) {
        press(console, step.key);
        EXPECT_EQ(console.inputLine(), step.input);
        EXPECT_EQ(console.historyIndex(), step.index);
    }

    // Down on the new line never brings back an older copy of it.
    typeText(console, "er");
    press(console, Console::KeyDown);
    EXPECT_EQ(console.inputLine(), "newer");

    // Editing a recalled entry does not replace the saved new line, and Return starts over.
    press(console, Console::KeyUp);
    typeText(console, "x");
    press(console, Console::KeyUp);
    EXPECT_EQ(console.inputLine(), "second");
    press(console, Console::KeyDown, 2);
    EXPECT_EQ(console.inputLine(), "newer");

    press(console, Console::KeyUp);
    press(console, Console::KeyReturn);
    EXPECT_EQ(console.historyIndex(), 0);
    EXPECT_EQ(console.history(), (Lines{"first", "second", "third", "third"}));
}

TEST_F(ConsoleFixture, HistoryKeysWithEmptyHistoryKeepInput) {
    Console console(historyPath());
    console.toggle();
    typeText(console, "abc");
    press(console, Console::KeyUp);
    EXPECT_EQ(console.inputLine(), "abc");
    EXPECT_EQ(console.historyIndex(), 0);
    press(console, Console::KeyDown);
    EXPECT_EQ(console.inputLine(), "abc");
}

TEST_F(ConsoleFixture, PagingStopsAtOldestWindowAndNewestLine) {
    const struct {
        int lines;
        int maxOffset;
    } cases[] = {{30, 7}, {24, 1}, {23, 0}, {5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Console console(historyPath());
        console.toggle();
        logNumberedLines(console, c.lines);
        press(console, Console::KeyPageUp, 40);
        EXPECT_EQ(console.scrollOffset(), c.maxOffset);
        press(console, Console::KeyPageDown, 40);
        EXPECT_EQ(console.scrollOffset(), 0);
    }
}

TEST_F(ConsoleFixture, TabCyclesCompletionsInNameOrder) {
    Vars vars;
    Console console(historyPath());
    registerCommands(console, vars);
    console.toggle();

    // Two matches: the wrap to the first drops the trailing blank.
    typeText(console, "fl");
    for (const char* expected : {"flagFixed ", "flagToggle ", "flagFixed", "flagToggle ", "flagFixed"}) {
        press(console, Console::KeyTab);
        EXPECT_EQ(console.inputLine(), expected);
    }

    // One match.
    press(console, Console::KeyReturn);
    typeText(console, "am");
    for (const char* expected : {"ambient ", "ambient", "ambient"}) {
        press(console, Console::KeyTab);
        EXPECT_EQ(console.inputLine(), expected);
    }

    // After an edit the next Tab completes the edited line, not the old prefix.
    press(console, Console::KeyReturn);
    typeText(console, "fl");
    press(console, Console::KeyTab);
    press(console, Console::KeyBackspace);
    EXPECT_EQ(console.inputLine(), "flagFixed");
    press(console, Console::KeyTab);
    EXPECT_EQ(console.inputLine(), "flagFixed ");
    press(console, Console::KeyTab);
    EXPECT_EQ(console.inputLine(), "flagFixed");
}

TEST_F(ConsoleFixture, TabWithoutMatchLeavesInput) {
    Vars vars;
    Console console(historyPath());
    registerCommands(console, vars);
    console.toggle();
    typeText(console, "zz");
    press(console, Console::KeyTab);
    EXPECT_EQ(console.inputLine(), "zz");
    EXPECT_EQ(console.completionIndex(), -1);

    // A completed line with an argument matches nothing either.
    press(console, Console::KeyReturn);
    typeText(console, "show_fps 1");
    press(console, Console::KeyTab);
    EXPECT_EQ(console.inputLine(), "show_fps 1");
}

// ---------------------------------------------------------------------------------------------------
// History file

TEST_F(ConsoleFixture, HistoryIsKeptAcrossConsoles) {
    {
        Console first(historyPath());
        EXPECT_TRUE(first.history().empty());  // no file yet
        first.execute("show_fps 1");
        first.execute("");  // empty lines are not history
        first.execute("  foo  ");
        first.execute("clear");
        EXPECT_EQ(first.history(), (Lines{"show_fps 1", "  foo  ", "clear"}));
    }
    EXPECT_EQ(readFile(historyPath()), "show_fps 1\n  foo  \nclear\n");

    Console second(historyPath());
    EXPECT_EQ(second.history(), (Lines{"show_fps 1", "  foo  ", "clear"}));
    second.toggle();
    press(second, Console::KeyUp, 2);
    EXPECT_EQ(second.inputLine(), "  foo  ");

    second.execute("bar");
    EXPECT_EQ(readFile(historyPath()), "show_fps 1\n  foo  \nclear\nbar\n");
}

TEST_F(ConsoleFixture, HistoryFileWithWindowsLineEnds) {
    {
        std::ofstream out(historyPath(), std::ios::binary);
        out << "one\r\ntwo";
    }
    Console console(historyPath());
    EXPECT_EQ(console.history(), (Lines{"one", "two"}));
}

TEST_F(ConsoleFixture, UnwritableHistoryFileIsSkipped) {
    const std::string path = dir / "missing/dir/.shell_history";
    Console console(path);
    console.execute("foo");
    EXPECT_EQ(console.history(), (Lines{"foo"}));
    EXPECT_EQ(console.outputLines().back(), "foo: command not found");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---------------------------------------------------------------------------------------------------
// Slide, cursor and drawing

TEST_F(ConsoleFixture, ToggleSlidesAndReversesMidway) {
    Console console(historyPath());
    console.toggle();
    EXPECT_TRUE(console.isVisible());
    EXPECT_TRUE(console.isAnimating());
    EXPECT_FLOAT_EQ(console.slide(), 0.0f);

    console.buildDrawText(0.0f);  // a zero-length frame must not end the slide at its start
    EXPECT_TRUE(console.isAnimating());
    console.buildDrawText(375.0f);
    EXPECT_FLOAT_EQ(console.slide(), 0.5f);

    console.toggle();  // reversal keeps the position
    EXPECT_FALSE(console.isVisible());
    EXPECT_TRUE(console.isAnimating());
    EXPECT_FLOAT_EQ(console.slide(), 0.5f);
    console.buildDrawText(150.0f);
    EXPECT_NEAR(console.slide(), 0.3f, 1e-6f);

    console.toggle();
    console.buildDrawText(10000.0f);
    EXPECT_FLOAT_EQ(console.slide(), 1.0f);
    EXPECT_FALSE(console.isAnimating());

    console.toggle();  // sliding out starts from fully shown
    EXPECT_FLOAT_EQ(console.slide(), 1.0f);
    EXPECT_TRUE(console.isAnimating());
    EXPECT_NE(console.buildDrawText(375.0f), "");
    EXPECT_EQ(console.buildDrawText(375.0f), "");
    EXPECT_FLOAT_EQ(console.slide(), 0.0f);
    EXPECT_FALSE(console.isShown());
}

TEST_F(ConsoleFixture, VisibleWindowOfLines) {
    const struct {
        const char* what;
        int lines;
        int pageUps;
        std::string text;
    } cases[] = {
        {"newest 23 lines and the prompt", 30, 0, numberedWindow(8, 30) + "# "},
        {"one back: one more line instead of the prompt", 30, 1, numberedWindow(7, 30)},
        {"oldest window", 30, 7, numberedWindow(1, 24)},
        {"fewer lines than the window", 3, 0, numberedWindow(1, 3) + "# "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Console console(historyPath());
        console.toggle();
        logNumberedLines(console, c.lines);
        press(console, Console::KeyPageUp, c.pageUps);
        EXPECT_EQ(console.buildDrawText(0.0f), c.text);
    }
}

TEST_F(ConsoleFixture, CursorBlinks) {
    Console console(historyPath());
    console.toggle();
    typeText(console, "ab");
    const struct {
        float frameMs;
        bool cursor;
        float phaseAfter;
    } frames[] = {
        {400.0f, false, 0.4f},
        {200.0f, true, 0.6f},
        {500.0f, true, 0.0f},   // passed 1: drawn, then restarted
        {5000.0f, true, 1.0f},  // a long frame advances at most one period
        {100.0f, true, 0.0f},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.frameMs);
        EXPECT_EQ(console.buildDrawText(f.frameMs), f.cursor ? "# ab_" : "# ab");
        EXPECT_NEAR(console.cursorPhase(), f.phaseAfter, 1e-5f);
    }

    // Scrolled back there is no input line, and the cursor does not advance.
    logNumberedLines(console, 30);
    press(console, Console::KeyPageUp);
    console.buildDrawText(400.0f);
    EXPECT_FLOAT_EQ(console.cursorPhase(), 0.0f);
}

// Records what the console asks of the text, with the colour and bold state of each draw.
class RecordingText final : public IOverlayText {
public:
    struct Draw {
        float x, y, size;
        bool fixed;
        std::string text;
        std::array<float, 4> color;
        bool bold;
    };
    void setColor(float r, float g, float b, float a) override { color = {r, g, b, a}; }
    bool isBold() const override { return bold; }
    void setBold(bool on) override { bold = on; }
    void drawText(float x, float y, float size, bool fixed, std::string_view text) override {
        draws.push_back({x, y, size, fixed, std::string(text), color, bold});
    }

    std::array<float, 4> color{0.2f, 0.3f, 0.4f, 0.5f};
    bool bold = true;
    std::vector<Draw> draws;
};

TEST_F(ConsoleFixture, DrawsPlainTextAtTheSlideAndRestoresOpaqueWhite) {
    Console console(historyPath());
    RecordingText text;

    console.draw(text, 16.0f);  // hidden: nothing drawn, colour and bold untouched
    EXPECT_TRUE(text.draws.empty());
    EXPECT_EQ(text.color, (std::array<float, 4>{0.2f, 0.3f, 0.4f, 0.5f}));
    EXPECT_TRUE(text.bold);

    console.log("abc\n");
    console.toggle();
    console.draw(text, 375.0f);  // half slid in
    ASSERT_EQ(text.draws.size(), 1u);
    const RecordingText::Draw& draw = text.draws[0];
    EXPECT_EQ(draw.text, "abc\n# ");
    EXPECT_FLOAT_EQ(draw.x, 0.005f);
    EXPECT_FLOAT_EQ(draw.y, 0.98f);
    EXPECT_FLOAT_EQ(draw.size, 0.02f);
    EXPECT_FALSE(draw.fixed);
    EXPECT_FALSE(draw.bold);
    EXPECT_EQ(draw.color, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.5f}));  // alpha follows the slide
    EXPECT_EQ(text.color, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(text.bold);
}
