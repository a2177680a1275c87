#include "base/Console.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace talven {

namespace {

// Six significant digits, so "framerateLimitFPS = 60" rather than "60.000000".
std::string formatFloat(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    return buffer;
}

// C atoi semantics, but without atoi's undefined behaviour for values that do not fit an int.
int parseInt(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// C atof semantics. strtof rather than a double narrowed to float: an out-of-range text then becomes
// infinity (and is rejected by the range check) instead of an undefined conversion.
float parseFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// "true" in any letter case or "1"; everything else, "yes" and "2" included, is false.
bool parseBool(const std::string& text) {
    if (text == "1") return true;
    if (text.size() != 4) return false;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "true";
}

const char* boolText(bool value) { return value ? "true" : "false"; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// ConsoleCommand

ConsoleCommand::ConsoleCommand(std::string name, std::string help, Kind kind)
    : name_(std::move(name)), help_(std::move(help)), kind_(kind) {}

std::unique_ptr<ConsoleCommand> ConsoleCommand::boolean(std::string name, std::string help, bool* target,
                                                        bool toggleWhenBare) {
    std::unique_ptr<ConsoleCommand> command(new ConsoleCommand(std::move(name), std::move(help), Boolean));
    command->target_ = target;
    command->toggleWhenBare_ = toggleWhenBare;
    return command;
}

std::unique_ptr<ConsoleCommand> ConsoleCommand::bitFlag(std::string name, std::string help, int* target,
                                                        int mask, bool toggleWhenBare) {
    std::unique_ptr<ConsoleCommand> command(new ConsoleCommand(std::move(name), std::move(help), BitFlag));
    command->target_ = target;
    command->mask_ = mask;
    command->toggleWhenBare_ = toggleWhenBare;
    return command;
}

std::unique_ptr<ConsoleCommand> ConsoleCommand::integer(std::string name, std::string help, int* target,
                                                        int minimum, int maximum) {
    std::unique_ptr<ConsoleCommand> command(new ConsoleCommand(std::move(name), std::move(help), Integer));
    command->target_ = target;
    command->intMin_ = minimum;
    command->intMax_ = maximum;
    return command;
}

std::unique_ptr<ConsoleCommand> ConsoleCommand::floating(std::string name, std::string help, float* target,
                                                         float minimum, float maximum) {
    std::unique_ptr<ConsoleCommand> command(new ConsoleCommand(std::move(name), std::move(help), Float));
    command->target_ = target;
    command->floatMin_ = minimum;
    command->floatMax_ = maximum;
    return command;
}

std::unique_ptr<ConsoleCommand> ConsoleCommand::color(std::string name, std::string help, float* target3) {
    std::unique_ptr<ConsoleCommand> command(new ConsoleCommand(std::move(name), std::move(help), Color));
    command->target_ = target3;
    return command;
}

std::unique_ptr<ConsoleCommand> ConsoleCommand::callback(std::string name, std::string help, CallbackFn fn) {
    std::unique_ptr<ConsoleCommand> command(new ConsoleCommand(std::move(name), std::move(help), Callback));
    command->callback_ = std::move(fn);
    return command;
}

void ConsoleCommand::execute(const std::vector<std::string>& words, std::string& output) {
    const bool hasArgument = words.size() >= 2;
    switch (kind_) {
    case Boolean: {
        bool& value = *static_cast<bool*>(target_);
        if (hasArgument)
            value = parseBool(words[1]);
        else if (toggleWhenBare_)
            value = !value;
        output += name_ + " = " + boolText(value);
        break;
    }
    case BitFlag: {
        int& value = *static_cast<int*>(target_);
        bool set = (value & mask_) != 0;
        if (hasArgument)
            set = parseBool(words[1]);
        else if (toggleWhenBare_)
            set = !set;
        value = set ? (value | mask_) : (value & ~mask_);
        output += name_ + " = " + boolText(set);
        break;
    }
    case Integer: {
        int& value = *static_cast<int*>(target_);
        int shown = value;
        if (hasArgument) {
            shown = parseInt(words[1]);
            if (shown >= intMin_ && shown <= intMax_)
                value = shown;
            else
                output += "Out of range. ]" + std::to_string(intMin_) + "," + std::to_string(intMax_) + "[\n";
        }
        // A rejected value is echoed so the user sees what was parsed from the typed text.
        output += name_ + " = " + std::to_string(shown);
        break;
    }
    case Float: {
        float& value = *static_cast<float*>(target_);
        float shown = value;
        if (hasArgument) {
            shown = parseFloat(words[1]);
            if (shown >= floatMin_ && shown <= floatMax_)  // NaN fails both and is rejected
                value = shown;
            else
                output += "Out of range. ]" + formatFloat(floatMin_) + "," + formatFloat(floatMax_) + "[\n";
        }
        output += name_ + " = " + formatFloat(shown);
        break;
    }
    case Color: {
        float* rgb = static_cast<float*>(target_);
        // Only a complete triple is taken; a partial one would leave a mixed colour behind.
        if (words.size() == 4)
            for (int i = 0; i < 3; ++i) rgb[i] = parseFloat(words[static_cast<size_t>(i) + 1]);
        output += name_ + " = {" + formatFloat(rgb[0]) + ", " + formatFloat(rgb[1]) + ", " +
                  formatFloat(rgb[2]) + "}";
        break;
    }
    case Callback:
        if (callback_) callback_(words, output);
        break;
    }
}

// ---------------------------------------------------------------------------------------------------
// Console

Console::Console(std::string historyFileName) : historyFileName_(std::move(historyFileName)) {
    // A missing or unreadable history file simply means no history yet.
    std::ifstream file(historyFileName_);
    std::string line;
    while (std::getline(file, line)) {
        // Tolerate a file edited on a system that writes "\r\n".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        history_.push_back(line);
    }
}

Console::~Console() = default;

void Console::log(const char* text) {
    if (!text) return;
    appendOutput(text);
}

void Console::appendOutput(const std::string& text) {
    for (char c : text) {
        if (c == '\n') {
            outputLines_.push_back(std::move(partialLine_));
            partialLine_.clear();
        } else {
            partialLine_ += c;
        }
    }
}

void Console::flushPartialLine() {
    outputLines_.push_back(std::move(partialLine_));
    partialLine_.clear();
}

void Console::addCommand(std::unique_ptr<IConsoleCommand> command) {
    if (!command) return;
    const std::string name = command->getName();
    // try_emplace leaves `command` untouched when the name exists, so the duplicate is destroyed here.
    commands_.try_emplace(name, std::move(command));
}

IConsoleCommand* Console::findCommand(const std::string& name) const {
    auto it = commands_.find(name);
    return it != commands_.end() ? it->second.get() : nullptr;
}

void Console::toggle() {
    visible_ = !visible_;
    if (animating_) return;  // flipping visible_ is enough to reverse a running slide
    animating_ = true;
    slide_ = visible_ ? 0.0f : 1.0f;
}

void Console::handleKey(int key, int character) {
    if (!visible_) return;

    // Tab and paging keep their state so completions can cycle and the view can move step by step;
    // anything else means the user is editing again, so return to the newest output.
    if (key != KeyTab && key != KeyPageUp && key != KeyPageDown) {
        completionIndex_ = -1;
        scrollOffset_ = 0;
    }

    const int historySize = static_cast<int>(history_.size());
    switch (key) {
    case KeyBackspace:
        if (!inputLine_.empty()) inputLine_.pop_back();
        break;
    case KeyTab:
        complete();
        break;
    case KeyReturn:
        executeInput();
        break;
    case KeyUp:
        if (historyIndex_ == 0) pendingInput_ = inputLine_;
        if (historyIndex_ < historySize) {
            ++historyIndex_;
            inputLine_ = history_[static_cast<size_t>(historySize - historyIndex_)];
        }
        break;
    case KeyDown:
        // At 0 there is nothing newer; the line being typed must not be replaced by a stale one.
        if (historyIndex_ > 0) {
            --historyIndex_;
            inputLine_ = historyIndex_ == 0 ? pendingInput_
                                            : history_[static_cast<size_t>(historySize - historyIndex_)];
        }
        break;
    case KeyPageUp:
        if (scrollOffset_ < static_cast<int>(outputLines_.size()) - visibleLines_) ++scrollOffset_;
        break;
    case KeyPageDown:
        if (scrollOffset_ > 0) --scrollOffset_;
        break;
    default:
        // Only 7-bit printable characters; control and non-ASCII characters are dropped.
        if (character >= 32 && character <= 126) inputLine_ += static_cast<char>(character);
        break;
    }
}

void Console::complete() {
    if (completionIndex_ >= 0) inputLine_ = completionPrefix_;

    std::vector<const std::string*> matches;
    for (const auto& entry : commands_)
        if (entry.first.compare(0, inputLine_.size(), inputLine_) == 0) matches.push_back(&entry.first);
    if (matches.empty()) return;

    completionPrefix_ = inputLine_;
    if (completionIndex_ + 1 < static_cast<int>(matches.size())) {
        ++completionIndex_;
        inputLine_ = *matches[static_cast<size_t>(completionIndex_)] + " ";
    } else {
        completionIndex_ = 0;
        inputLine_ = *matches[0];
    }
}

void Console::execute(const std::string& line) {
    inputLine_ = line;
    executeInput();
}

void Console::executeInput() {
    outputLines_.push_back(prompt_ + inputLine_);

    if (!inputLine_.empty()) {
        history_.push_back(inputLine_);
        // Opened per line so the history survives a crash; an unwritable file is skipped silently.
        if (std::FILE* file = std::fopen(historyFileName_.c_str(), "a")) {
            std::fputs(inputLine_.c_str(), file);
            std::fputc('\n', file);
            std::fclose(file);
        }

        const std::string line = trim(inputLine_);
        const std::vector<std::string> words = splitWords(line);
        // A line of blanks only is kept in the history but runs nothing.
        if (!words.empty()) {
            const std::string& first = words[0];
            // Registered commands take precedence over the built-in words.
            if (IConsoleCommand* command = findCommand(first)) {
                std::string output;
                command->execute(words, output);
                appendOutput(output);
                flushPartialLine();
            } else if (first == "clear" || first == "cls") {
                outputLines_.clear();
            } else if (first == "man" || first == "help") {
                if (words.size() >= 2) {
                    if (IConsoleCommand* described = findCommand(words[1]))
                        appendOutput(described->getHelp());
                    else
                        partialLine_ += "Command " + words[1] + " not found.";
                } else {
                    for (const auto& entry : commands_)
                        appendOutput(entry.first + "\n" + entry.second->getHelp() + "\n\n");
                }
                flushPartialLine();
            } else {
                outputLines_.push_back(line + ": command not found");
            }
        }
        inputLine_.clear();
    }

    scrollOffset_ = 0;
    historyIndex_ = 0;
    completionIndex_ = -1;
}

std::string Console::buildDrawText(float frameMs) {
    if (animating_) {
        slide_ += (visible_ ? frameMs : -frameMs) / slideDurationMs_;
        slide_ = std::clamp(slide_, 0.0f, 1.0f);
        // Only the bound in the direction of travel ends the slide: a zero-length first frame must
        // not stop a console that starts sliding in from 0.
        if (visible_ ? slide_ >= 1.0f : slide_ <= 0.0f) animating_ = false;
    }
    if (!visible_ && !animating_) return {};

    std::string text;
    const int lineCount = static_cast<int>(outputLines_.size());
    const int first = std::max(lineCount - scrollOffset_ - visibleLines_, 0);
    // Scrolled back, the prompt row is given to one more line of output.
    const int shown = visibleLines_ + (scrollOffset_ > 0 ? 1 : 0);
    const int last = std::min(first + shown, lineCount);
    for (int i = first; i < last; ++i) {
        text += outputLines_[static_cast<size_t>(i)];
        text += '\n';
    }

    if (scrollOffset_ == 0) {
        text += prompt_;
        text += inputLine_;
        cursorPhase_ += std::min(frameMs / cursorPeriodMs_, 1.0f);
        if (cursorPhase_ > 0.5f) text += '_';
        if (cursorPhase_ > 1.0f) cursorPhase_ = 0.0f;
    }
    return text;
}

void Console::draw(IOverlayText& text, float frameMs) {
    const std::string content = buildDrawText(frameMs);
    if (!isShown()) return;

    const bool wasBold = text.isBold();
    text.setBold(false);
    text.setColor(1.0f, 1.0f, 1.0f, slide_);
    text.drawText(0.005f, 0.98f, 0.02f, false, content);
    // Later overlay text expects opaque white unless it sets its own colour.
    text.setColor(1.0f, 1.0f, 1.0f, 1.0f);
    text.setBold(wasBold);
}

} // namespace talven
