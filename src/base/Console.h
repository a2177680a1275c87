#pragma once
// The in-game console: a log sink that keeps the output lines, a command line with history and tab
// completion, and the commands and variables other subsystems register. Drawn as overlay text and
// toggled by a development key; keys reach it only while it is visible. Main thread only.

#include "base/IOverlayText.h"
#include "base/Log.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talven {

class IConsoleCommand {
public:
    virtual ~IConsoleCommand() = default;
    virtual const std::string& getName() const = 0;
    virtual const std::string& getHelp() const = 0;
    // words[0] is the command name itself; the text to show is appended to output.
    virtual void execute(const std::vector<std::string>& words, std::string& output) = 0;
};

// One console command or variable. The variable kinds bind a target owned elsewhere, which must
// outlive the console (or the command must be removed first).
class ConsoleCommand final : public IConsoleCommand {
public:
    enum Kind : int { Boolean = 0, BitFlag = 1, Integer = 2, Float = 3, Color = 4, Callback = 5 };
    using CallbackFn = std::function<void(const std::vector<std::string>& words, std::string& output)>;

    static std::unique_ptr<ConsoleCommand> boolean(std::string name, std::string help, bool* target,
                                                   bool toggleWhenBare);
    static std::unique_ptr<ConsoleCommand> bitFlag(std::string name, std::string help, int* target,
                                                   int mask, bool toggleWhenBare);
    // Integer variables are created with maximum 5: the engine only has them for subdivision levels.
    static std::unique_ptr<ConsoleCommand> integer(std::string name, std::string help, int* target,
                                                   int minimum, int maximum = 5);
    static std::unique_ptr<ConsoleCommand> floating(std::string name, std::string help, float* target,
                                                    float minimum, float maximum);
    static std::unique_ptr<ConsoleCommand> color(std::string name, std::string help, float* target3);
    static std::unique_ptr<ConsoleCommand> callback(std::string name, std::string help, CallbackFn fn);

    const std::string& getName() const override { return name_; }
    const std::string& getHelp() const override { return help_; }
    void execute(const std::vector<std::string>& words, std::string& output) override;
    Kind kind() const { return kind_; }

private:
    ConsoleCommand(std::string name, std::string help, Kind kind);

    std::string name_;
    std::string help_;
    Kind kind_;
    void* target_ = nullptr;
    bool toggleWhenBare_ = false;
    int intMin_ = 0, intMax_ = 0;
    int mask_ = 0;
    float floatMin_ = 0, floatMax_ = 0;
    CallbackFn callback_;
};

class Console final : public ILogSink {
public:
    // SDL 1.2 key numbers the console reacts to.
    enum Key : int { KeyBackspace = 8, KeyTab = 9, KeyReturn = 13, KeyUp = 273, KeyDown = 274,
                     KeyPageUp = 280, KeyPageDown = 281 };

    // Reads the history file (relative to the working directory) at construction; missing = empty.
    explicit Console(std::string historyFileName = ".shell_history");
    ~Console() override;

    void log(const char* text) override;

    // An existing name keeps its first command; the console owns the command either way.
    void addCommand(std::unique_ptr<IConsoleCommand> command);
    IConsoleCommand* findCommand(const std::string& name) const;

    void toggle();
    void handleKey(int key, int character);
    // Executes a line as if typed and confirmed with Return.
    void execute(const std::string& line);

    // Advances the slide and cursor blink by frameMs and draws; draws nothing when hidden. The text
    // is left opaque white with its bold state unchanged.
    void draw(IOverlayText& text, float frameMs);
    // The text draw() would show this frame (advances slide and cursor like draw()).
    std::string buildDrawText(float frameMs);

    // State, readable for the frame loop, overlays and tests.
    bool isVisible() const { return visible_; }
    bool isAnimating() const { return animating_; }
    bool isShown() const { return visible_ || animating_; }
    float slide() const { return slide_; }
    float cursorPhase() const { return cursorPhase_; }
    const std::vector<std::string>& outputLines() const { return outputLines_; }
    const std::vector<std::string>& history() const { return history_; }
    const std::string& inputLine() const { return inputLine_; }
    const std::string& partialLine() const { return partialLine_; }
    int scrollOffset() const { return scrollOffset_; }
    int historyIndex() const { return historyIndex_; }
    int completionIndex() const { return completionIndex_; }
    int visibleLines() const { return visibleLines_; }
    const std::map<std::string, std::unique_ptr<IConsoleCommand>>& commands() const { return commands_; }

private:
    void appendOutput(const std::string& text);  // split at "\n"; the rest stays in partialLine
    void flushPartialLine();
    void complete();
    void executeInput();

    std::vector<std::string> outputLines_;
    std::map<std::string, std::unique_ptr<IConsoleCommand>> commands_;
    std::vector<std::string> history_;
    int historyIndex_ = 0;
    std::string pendingInput_;
    std::string historyFileName_;
    std::string inputLine_;
    std::string prompt_ = "# ";
    int scrollOffset_ = 0;
    int visibleLines_ = 23;
    bool visible_ = false;
    bool animating_ = false;
    float slide_ = 0.0f;
    float slideDurationMs_ = 750.0f;
    float cursorPhase_ = 0.0f;
    float cursorPeriodMs_ = 1000.0f;
    std::string partialLine_;
    std::string completionPrefix_;
    int completionIndex_ = -1;
};

} // namespace talven
