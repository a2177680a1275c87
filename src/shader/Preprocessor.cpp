// The preprocessor's state machine: it reads the innermost open frame (input, include or expansion)
// one step at a time, passes plain text through, handles comment and string forms, and expands
// user macro calls into new frames. Directive lines are handed to PreprocessorDirectives.cpp; the
// syntax patterns are compiled and matched in PreprocessorPatterns.cpp.
#include "shader/Preprocessor.h"

#include "base/Log.h"
#include "file/File.h"
#include "shader/PreprocessorState.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace talven {

using namespace preprocessor;

namespace {

void readWholeInput(File& file, std::string& contents) {
    const int size = file.getSize();
    if (size > 0) contents.reserve(static_cast<size_t>(size));
    char buffer[16384];
    for (;;) {
        const int got = file.read(buffer, static_cast<int>(sizeof buffer));
        if (got <= 0) break;
        contents.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

PreprocessorSyntax PreprocessorSyntax::userMacros() {
    PreprocessorSyntax syntax;
    syntax.argStart = "\\w(";  // blanks may separate the name from its argument list
    syntax.argSeparator = ",";
    syntax.argEnd = ")";
    syntax.quote = '\\';
    return syntax;
}

PreprocessorSyntax PreprocessorSyntax::directives() {
    PreprocessorSyntax syntax;
    syntax.callStart = "\\n\\w#\\w";
    syntax.callEnd = "\\n";
    syntax.argStart = "\\b";
    syntax.argSeparator = "\\b";
    syntax.argEnd = "\\n";
    return syntax;
}

PreprocessorJob::PreprocessorJob() {
    commentSpecs = {
        {"/*", "*/", "ccc", 0, 0},
        {"\\\\\\n", "", "ccc", 0, 0},  // a backslash before a line break joins the lines
        {"\"", "\"", "sss", 0, 0},
        {"'", "'", "sss", '\\', '\n'},
        {"//", "\\n", "ccc", 0, 0},
    };
}

bool PreprocessorJob::run() {
    PreprocessorState state(*this);
    return state.run();
}

PreprocessorState::PreprocessorState(const PreprocessorJob& job) : job_(job) { installDirectives(); }

bool PreprocessorState::run() {
    std::string input;
    bool haveInput = true;
    if (job_.inputText) input.assign(job_.inputText, job_.inputLength);
    else if (job_.inputFile) readWholeInput(*job_.inputFile, input);
    else haveInput = false;
    if (haveInput) frames_.push_back(std::make_unique<Frame>(Frame::Kind::Input, std::move(input), job_.fileName));

    installMode();
    if (!haveInput) error("no input data set");
    else loop(0);
    frames_.clear();

    static const char kFailure[] = "Preprocession failed, check log";
    const std::string_view result = failed_ ? std::string_view(kFailure) : std::string_view(output_);
    if (job_.outputText) job_.outputText->append(result);
    if (job_.outputSink && !result.empty()) job_.outputSink->write(result.data(), result.size());
    return !failed_;
}

void PreprocessorState::installMode() {
    auto mode = std::make_shared<Mode>();
    mode->user = compileSyntax(job_.userSyntax);
    mode->directive = compileSyntax(job_.directiveSyntax);

    std::vector<CommentForm> created;
    for (const PreprocessorCommentSpec& commentSpec : job_.commentSpecs) {
        CommentForm form;
        form.startText = commentSpec.start;
        form.endText = commentSpec.end;
        form.start = compilePattern(commentSpec.start);
        form.end = compilePattern(commentSpec.end);
        form.escape = commentSpec.escape;
        form.warn = commentSpec.warn;
        bool valid = !form.start.empty();  // an empty start would match everywhere
        for (size_t k = 0; k < 3; ++k) {
            const char letter = k < commentSpec.behaviour.size() ? commentSpec.behaviour[k] : '\0';
            if (letter != '\0' && std::strchr("cqsCQSiI", letter)) {
                form.behaviour[k] = letter;
            } else {
                form.behaviour[k] = 'c';
                valid = false;
            }
        }
        if (!valid) logWrite("error: invalid comment/string specification\n");
        if (form.start.empty()) continue;
        auto same = std::find_if(created.begin(), created.end(),
                                 [&](const CommentForm& other) { return other.startText == form.startText; });
        if (same == created.end()) {
            created.push_back(std::move(form));
        } else if (same->endText == form.endText) {
            *same = std::move(form);
        } else {
            error("Comment/string already exists with a differen end");
        }
    }
    mode->forms.assign(created.rbegin(), created.rend());

    for (const CommentForm& form : mode->forms) {
        const FirstSet first = firstSet(form.start, false);
        mode->formFirst.anywhere |= first.anywhere;
        for (size_t c = 0; c < 256; ++c) mode->formFirst.chars[c] |= first.chars[c];
    }
    const bool anywhere = mode->formFirst.anywhere || mode->user.first.anywhere || mode->directive.first.anywhere;
    for (size_t c = 0; c < 256; ++c) {
        mode->plain[c] = !anywhere && c != '\n' && !isIdentChar(static_cast<unsigned char>(c)) &&
                         !mode->formFirst.chars[c] && !mode->user.first.chars[c] && !mode->directive.first.chars[c];
    }
    mode_ = std::move(mode);
}

void PreprocessorState::error(std::string_view message, int line) {
    failed_ = true;
    const Frame* input = innermostInput();
    std::string text = input ? input->name : job_.fileName;
    text += '(';
    text += std::to_string(line >= 0 ? line : (input ? input->line : 0));
    text += ") : error: ";
    text += message;
    text += '\n';
    std::replace(text.begin(), text.end(), '\0', '?');  // the log takes C strings
    logWrite(text);
}

void PreprocessorState::warning(std::string_view message) {
    if (!job_.warnings) return;
    const Frame* input = innermostInput();
    std::string text = input ? input->name : job_.fileName;
    text += '(';
    text += std::to_string(input ? input->line : 0);
    text += ") : warning: ";
    text += message;
    text += '\n';
    std::replace(text.begin(), text.end(), '\0', '?');
    logWrite(text);
}

Frame* PreprocessorState::innermostInput() const {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
        if ((*it)->kind != Frame::Kind::Expansion) return it->get();
    return nullptr;
}

void PreprocessorState::consumeTo(Frame& frame, size_t pos) {
    pos = std::min(pos, frame.text.size());
    if (pos <= frame.pos) return;
    if (frame.kind != Frame::Kind::Expansion)
        frame.line += static_cast<int>(std::count(frame.text.begin() + static_cast<std::ptrdiff_t>(frame.pos),
                                                  frame.text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    frame.pos = pos;
}

// Runs until the frame stack is back at base. Nested loops capture the expansion of arguments,
// #defeval bodies and expressions.
void PreprocessorState::loop(size_t base) {
    ++loopDepth_;
    while (frames_.size() > base && !aborted_) {
        if (unwind_ != Unwind::None) {
            if (loopDepth_ > 1) break;
            // Back at the outermost level: drop what the failed expansion left open and go on.
            const Frame::Kind keep = unwind_ == Unwind::Expansions ? Frame::Kind::Include : Frame::Kind::Input;
            while (frames_.size() > base && frames_.back()->kind != Frame::Kind::Input && frames_.back()->kind != keep)
                popFrame(false);
            unwind_ = Unwind::None;
            continue;
        }
        Frame& frame = *frames_.back();
        if (frame.pos >= frame.text.size()) {
            popFrame(true);
            continue;
        }
        const size_t depth = frames_.size();
        const size_t pos = frame.pos;
        step(frame);
        if (!stopped() && frames_.size() == depth && frames_.back().get() == &frame && frame.pos == pos) {
            // Nothing matched yet nothing moved (only possible with odd syntax settings): pass one
            // character through rather than spin.
            if (active()) out_->push_back(frame.text[pos]);
            consumeTo(frame, pos + 1);
        }
    }
    if (aborted_ || (unwind_ != Unwind::None && loopDepth_ > 1))
        while (frames_.size() > base) popFrame(false);
    --loopDepth_;
}

void PreprocessorState::popFrame(bool finished) {
    const std::unique_ptr<Frame> frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame->kind != Frame::Kind::Include) return;
    --includeDepth_;
    if (modeStack_.empty()) {
        error("pop specs without having pushed specs");
    } else {
        mode_ = modeStack_.back();
        modeStack_.pop_back();
    }
    if (finished && job_.lineMarkers)
        if (const Frame* parent = innermostInput()) emitLineMarker(parent->name, parent->line, 2);
}

void PreprocessorState::emitLineMarker(const std::string& name, int line, int flag) {
    // Written as a comment of the first comment form, so later tools skip it.
    for (const CommentForm& form : mode_->forms) {
        if (form.behaviour[kPlainText] != 'c' && form.behaviour[kPlainText] != 'C') continue;
        *out_ += form.start.rendered;
        *out_ += "include ";
        *out_ += name;
        *out_ += '(';
        *out_ += std::to_string(line);
        *out_ += "):";
        *out_ += std::to_string(flag);
        *out_ += form.end.rendered;
        return;
    }
}

void PreprocessorState::step(Frame& frame) {
    const std::string_view text = frame.text;
    const Mode& mode = *mode_;
    const unsigned char c = static_cast<unsigned char>(text[frame.pos]);
    if ((frame.pos == 0 || mode.directive.first.has(c)) && tryDirective(frame)) return;
    const bool act = active();
    if (mode.formFirst.has(c) && tryForm(frame, kPlainText, nullptr, act)) return;
    if (act && mode.user.first.has(c) && tryMacroCall(frame)) return;

    // Plain text: a whole word at once, so no macro is found inside another name, or a run of
    // characters that cannot start anything.
    size_t end = frame.pos + 1;
    if (isIdentChar(c)) end = identifierEnd(text, frame.pos);
    else
        while (end < text.size() && mode.plain[static_cast<unsigned char>(text[end])]) ++end;
    if (act) out_->append(text.substr(frame.pos, end - frame.pos));
    consumeTo(frame, end);
}


bool PreprocessorState::tryForm(Frame& frame, Context context, std::string* target, bool act) {
    const std::string_view text = frame.text;
    if (!mode_->formFirst.has(static_cast<unsigned char>(text[frame.pos]))) return false;
    for (const CommentForm& form : mode_->forms) {
        const char behaviour = form.behaviour[context];
        if (behaviour == 'i' || behaviour == 'I') continue;
        const MatchResult start = matchPattern(form.start, text, frame.pos, false);
        if (!start.ok || start.end == frame.pos) continue;

        size_t p = start.end;
        size_t contentEnd = 0, endPos = 0;
        bool closed = false, warned = false;
        for (;;) {
            const MatchResult end = matchPattern(form.end, text, p, false);
            if (end.ok) {
                contentEnd = p;
                endPos = end.end - (job_.keepWhitespace && end.endsInWhitespace ? 1 : 0);
                closed = true;
                break;
            }
            if (p >= text.size()) break;
            const char c = text[p];
            if (form.escape && c == form.escape) {
                p = std::min(p + 2, text.size());
                continue;
            }
            if (form.warn && c == form.warn && !warned) {
                warning("possible comment/string termination problem");
                warned = true;
            }
            ++p;
        }
        if (!closed) {
            error("input ended while scanning a comment/string");
            consumeTo(frame, text.size());
            return true;
        }

        const std::string_view whole = text.substr(frame.pos, endPos - frame.pos);
        const std::string_view opening = text.substr(frame.pos, start.end - frame.pos);
        const std::string_view content = text.substr(start.end, contentEnd - start.end);
        const std::string_view closing = text.substr(contentEnd, endPos - contentEnd);
        consumeTo(frame, endPos);
        if (!act) return true;

        std::string* out = target ? target : out_;
        const bool expanded = behaviour == 'C' || behaviour == 'Q' || behaviour == 'S';
        std::string inner;
        if (expanded) {
            ++stringExpansionDepth_;
            inner = expand(content);
            --stringExpansionDepth_;
            if (stopped()) return true;
        }
        switch (behaviour) {
        case 'c':
            if (context == kPlainText && job_.commentOutput) out->append(whole);
            break;
        case 's': out->append(whole); break;
        case 'S':
            out->append(opening);
            out->append(inner);
            out->append(closing);
            break;
        case 'q': out->append(content); break;
        case 'Q': out->append(inner); break;
        default: break;  // 'C': expanded for its effects only
        }
        return true;
    }
    return false;
}

bool PreprocessorState::tryMacroCall(Frame& frame) {
    const CompiledSyntax& syntax = mode_->user;
    const std::string_view text = frame.text;
    const MatchResult start = matchPattern(syntax.callStart, text, frame.pos, false);
    if (!start.ok) return false;
    const size_t nameBegin = start.end;
    if (nameBegin >= text.size() || !isIdentStart(static_cast<unsigned char>(text[nameBegin]))) return false;
    if (nameBegin > 0 && isIdentChar(static_cast<unsigned char>(text[nameBegin - 1]))) return false;
    const size_t nameEnd = identifierEnd(text, nameBegin);
    key_.assign(text.substr(nameBegin, nameEnd - nameBegin));

    // Held by value: expanding the arguments may redefine or remove the macro.
    std::shared_ptr<const Macro> macro;
    if (auto it = macros_.find(key_); it != macros_.end()) macro = it->second;
    const bool builtinDefined = !macro && expressionDepth_ > 0 && key_ == "defined";
    if (!macro && !builtinDefined) return false;

    const Frame* input = innermostInput();
    const int callLine = input ? input->line : 0;
    std::vector<std::string> arguments;
    const MatchResult argStart = matchPattern(syntax.argStart, text, nameEnd, false);
    if (argStart.ok && argStart.end > nameEnd) {
        consumeTo(frame, argStart.end);
        const Arguments status = collectMacroArguments(frame, arguments);
        if (stopped()) return true;
        if (status == Arguments::Unfinished) {
            error("unfinished macro argument", callLine);
            return true;
        }
        if (status == Arguments::TooMany) {
            error("too many macro parameters");
            aborted_ = true;
            return true;
        }
    } else {
        if (builtinDefined) return false;  // "defined" without a name stays text
        consumeTo(frame, nameEnd);
    }
    if (!syntax.callEnd.empty()) {
        const MatchResult end = matchPattern(syntax.callEnd, text, frame.pos, false);
        if (end.ok) consumeTo(frame, end.end - (job_.keepWhitespace && end.endsInWhitespace ? 1 : 0));
        else error("unfinished macro");
    }

    if (builtinDefined) {
        key_.assign(arguments.empty() ? std::string_view() : trimBlanks(arguments[0]));
        *out_ += macros_.count(key_) ? '1' : '0';
        return true;
    }
    for (std::string& argument : arguments) {
        argument = expand(argument);
        if (stopped()) return true;
    }
    std::string body;
    if (!substitute(*macro, arguments, body)) return true;
    pushExpansion(std::move(body));
    return true;
}

PreprocessorState::Arguments PreprocessorState::collectMacroArguments(Frame& frame, std::vector<std::string>& arguments) {
    const CompiledSyntax& syntax = mode_->user;
    const std::string_view text = frame.text;
    std::string current;
    int depth = 0;
    auto finish = [&] {
        arguments.emplace_back(trimBlanks(current));
        current.clear();
    };
    while (frame.pos < text.size()) {
        if (tryForm(frame, kMacroArgs, &current, true)) {
            if (stopped()) return Arguments::Complete;
            continue;
        }
        if (depth == 0) {
            const MatchResult end = matchPattern(syntax.argEnd, text, frame.pos, false);
            if (end.ok && end.end > frame.pos) {
                consumeTo(frame, end.end - (job_.keepWhitespace && end.endsInWhitespace ? 1 : 0));
                finish();
                if (arguments.size() == 1 && arguments[0].empty()) arguments.clear();
                return Arguments::Complete;
            }
            const MatchResult separator = matchPattern(syntax.argSeparator, text, frame.pos, false);
            if (separator.ok && separator.end > frame.pos) {
                consumeTo(frame, separator.end);
                finish();
                if (arguments.size() >= kMaxMacroArguments) return Arguments::TooMany;
                continue;
            }
        }
        const char c = text[frame.pos];
        if (syntax.quote && c == syntax.quote && frame.pos + 1 < text.size()) {
            // The quote character makes a following separator, end or nesting character literal.
            const char next = text[frame.pos + 1];
            if (next == syntax.quote || next == syntax.nestOpen || next == syntax.nestClose ||
                matchPattern(syntax.argSeparator, text, frame.pos + 1, false).ok ||
                matchPattern(syntax.argEnd, text, frame.pos + 1, false).ok) {
                current += next;
                consumeTo(frame, frame.pos + 2);
                continue;
            }
        }
        if (c == syntax.nestOpen) ++depth;
        else if (c == syntax.nestClose && depth > 0) --depth;
        current += c;
        consumeTo(frame, frame.pos + 1);
    }
    return Arguments::Unfinished;
}

bool PreprocessorState::substitute(const Macro& macro, const std::vector<std::string>& arguments, std::string& out) {
    const CompiledSyntax& syntax = mode_->user;
    const std::string_view body = macro.body;
    // Arguments can be used many times; stop before the text outgrows what the run may still expand.
    const size_t limit = budgetUsed_ < kExpansionBudget ? kExpansionBudget - budgetUsed_ : 0;
    auto argument = [&](size_t index) {
        if (index < arguments.size()) out += arguments[index];
    };
    for (size_t i = 0; i < body.size();) {
        if (out.size() > limit) break;
        const char c = body[i];
        const char next = i + 1 < body.size() ? body[i + 1] : '\0';
        if (syntax.quote && c == syntax.quote && next == syntax.argRef) {
            out += next;
            i += 2;
        } else if (c == syntax.argRef && next >= '1' && next <= '9') {
            argument(static_cast<size_t>(next - '1'));
            i += 2;
        } else if (isIdentChar(static_cast<unsigned char>(c))) {
            const size_t end = identifierEnd(body, i);
            const std::string_view word = body.substr(i, end - i);
            const auto named = std::find(macro.parameters.begin(), macro.parameters.end(), word);
            if (named != macro.parameters.end()) argument(static_cast<size_t>(named - macro.parameters.begin()));
            else out += word;
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    if (out.size() > limit) return charge(out.size());  // reports and stops the run
    return true;
}

std::string PreprocessorState::expand(std::string_view text) {
    std::string result;
    if (stopped()) return result;
    const size_t base = frames_.size();
    if (!pushExpansion(std::string(text))) return result;
    std::string* saved = out_;
    out_ = &result;
    loop(base);
    out_ = saved;
    return result;
}

bool PreprocessorState::pushExpansion(std::string text) {
    if (frames_.size() >= kMaxFrames) {
        error("macro recursion too deep");
        unwind_ = Unwind::Expansions;
        return false;
    }
    if (!charge(text.size())) return false;
    frames_.push_back(std::make_unique<Frame>(Frame::Kind::Expansion, std::move(text)));
    return true;
}

bool PreprocessorState::charge(size_t bytes) {
    budgetUsed_ += std::min(bytes, kExpansionBudget) + kExpansionCost;
    if (budgetUsed_ <= kExpansionBudget) return true;
    error("macro expansion too large");
    aborted_ = true;
    return false;
}

} // namespace talven
