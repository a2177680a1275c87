// The directives ("#define", "#if", "#include", "#eval" ...): how a directive line is recognised and
// its arguments collected, and what each directive does to the state of the run, including the
// stack of conditional sections.
#include "shader/Preprocessor.h"

#include "file/File.h"
#include "shader/PreprocessorExpression.h"
#include "shader/PreprocessorState.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace talven {

using namespace preprocessor;

namespace {

class PreprocessorMetaMacroDefine final : public PreprocessorMetaMacro {
public:
    bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) override { return state.define(call, false); }
    const char* name() const override { return "define"; }
    int argumentMode() const override { return 2; }
};

class PreprocessorMetaMacroDefeval final : public PreprocessorMetaMacro {
public:
    bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) override { return state.define(call, true); }
    const char* name() const override { return "defeval"; }
    int argumentMode() const override { return 2; }
};

class PreprocessorMetaMacroUndef final : public PreprocessorMetaMacro {
public:
    bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) override { return state.undefine(call); }
    const char* name() const override { return "undef"; }
    int argumentMode() const override { return 1; }
};

class PreprocessorMetaMacroIfdef final : public PreprocessorMetaMacro {
public:
    bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) override {
        return state.ifDefined(call, true, "ifdef");
    }
    const char* name() const override { return "ifdef"; }
    int argumentMode() const override { return 1; }
};

class PreprocessorMetaMacroIfndef final : public PreprocessorMetaMacro {
public:
    bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) override {
        return state.ifDefined(call, false, "ifndef");
    }
    const char* name() const override { return "ifndef"; }
    int argumentMode() const override { return 1; }
};

class PreprocessorMetaMacroIf final : public PreprocessorMetaMacro {
public:
    bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) override { return state.ifExpression(call); }
    const char* name() const override { return "if"; }
    int argumentMode() const override { return 1; }
};

class PreprocessorMetaMacroElif final : public PreprocessorMetaMacro {
public:
    bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) override { return state.elseIf(call); }
    const char* name() const override { return "elif"; }
    int argumentMode() const override { return 1; }
};

class PreprocessorMetaMacroElse final : public PreprocessorMetaMacro {
public:
    bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) override { return state.elseBranch(call); }
    const char* name() const override { return "else"; }
    int argumentMode() const override { return 0; }
};

class PreprocessorMetaMacroEndif final : public PreprocessorMetaMacro {
public:
    bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) override { return state.endIf(call); }
    const char* name() const override { return "endif"; }
    int argumentMode() const override { return 0; }
};

class PreprocessorMetaMacroInclude final : public PreprocessorMetaMacro {
public:
    bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) override { return state.include(call); }
    const char* name() const override { return "include"; }
    int argumentMode() const override { return 1; }
};

class PreprocessorMetaMacroEval final : public PreprocessorMetaMacro {
public:
    bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) override { return state.eval(call); }
    const char* name() const override { return "eval"; }
    int argumentMode() const override { return 1; }
};

} // namespace

void PreprocessorState::installDirectives() {
    std::unique_ptr<PreprocessorMetaMacro> all[] = {
        std::make_unique<PreprocessorMetaMacroDefine>(), std::make_unique<PreprocessorMetaMacroDefeval>(),
        std::make_unique<PreprocessorMetaMacroUndef>(),  std::make_unique<PreprocessorMetaMacroIfdef>(),
        std::make_unique<PreprocessorMetaMacroIfndef>(), std::make_unique<PreprocessorMetaMacroIf>(),
        std::make_unique<PreprocessorMetaMacroElif>(),   std::make_unique<PreprocessorMetaMacroElse>(),
        std::make_unique<PreprocessorMetaMacroEndif>(),  std::make_unique<PreprocessorMetaMacroInclude>(),
        std::make_unique<PreprocessorMetaMacroEval>(),
    };
    for (auto& macro : all) {
        const std::string name = macro->name();
        // Conditionals run even in skipped sections, to keep track of the nesting.
        const bool conditional = name == "if" || name == "ifdef" || name == "ifndef" || name == "elif" ||
                                 name == "else" || name == "endif";
        directives_[name] = Directive{std::move(macro), conditional};
    }
}

bool PreprocessorState::tryDirective(Frame& frame) {
    const CompiledSyntax& syntax = mode_->directive;
    const std::string_view text = frame.text;
    const MatchResult start = matchPattern(syntax.callStart, text, frame.pos, true);
    if (!start.ok) return false;
    const size_t nameBegin = start.end;
    const size_t nameEnd = identifierEnd(text, nameBegin);
    if (nameEnd == nameBegin) return false;
    key_.assign(text.substr(nameBegin, nameEnd - nameBegin));
    const auto found = directives_.find(key_);
    if (found == directives_.end()) return false;

    // The name must be followed by its arguments (or a comment) or by the end of the line.
    size_t consumed;
    bool hasArguments = true;
    const MatchResult argStart = matchPattern(syntax.argStart, text, nameEnd, false);
    if (argStart.ok) {
        consumed = argStart.end;
    } else {
        bool formFollows = false;
        for (const CommentForm& form : mode_->forms)
            if (form.behaviour[kDirectiveArgs] != 'i' && form.behaviour[kDirectiveArgs] != 'I' &&
                matchPattern(form.start, text, nameEnd, false).ok)
                formFollows = true;
        if (formFollows) {
            consumed = nameEnd;
        } else {
            const MatchResult end = matchPattern(syntax.callEnd, text, nameEnd, false);
            if (!end.ok) return false;
            consumed = end.end - (job_.keepWhitespace && end.endsInWhitespace ? 1 : 0);
            hasArguments = false;
        }
    }
    consumeTo(frame, consumed);

    Frame* input = innermostInput();
    const int directiveLine = input ? input->line : 0;
    std::string all;
    std::vector<std::pair<size_t, size_t>> spans;
    if (hasArguments) collectDirectiveArguments(frame, all, spans);
    if (stopped()) return true;

    const Directive& directive = found->second;
    if (!directive.conditional && !active()) return true;

    PreprocessorDirectiveCall call;
    call.name = directive.macro->name();
    const std::string_view view = all;
    for (const auto& [begin, end] : spans) call.arguments.push_back(view.substr(begin, end - begin));
    if (!spans.empty()) call.argumentText = view.substr(spans.front().first, spans.back().second - spans.front().first);
    if (spans.size() >= 2) call.body = view.substr(spans[1].first, spans.back().second - spans[1].first);

    // Messages about the directive name its first line, even when continuation lines were read.
    const int lineAfter = input ? input->line : 0;
    if (input) input->line = directiveLine;
    if (!directive.conditional && directive.macro->argumentMode() != 0 && call.arguments.empty())
        error("missing argument in meta macro");
    else
        directive.macro->execute(*this, call);
    if (input) input->line = lineAfter;
    return true;
}

void PreprocessorState::collectDirectiveArguments(Frame& frame, std::string& all,
                                                  std::vector<std::pair<size_t, size_t>>& spans) {
    const CompiledSyntax& syntax = mode_->directive;
    const std::string_view text = frame.text;
    const bool act = active();
    size_t argBegin = std::string::npos;
    int depth = 0;
    auto open = [&] {
        if (argBegin == std::string::npos) argBegin = all.size();
    };
    auto close = [&] {
        if (argBegin != std::string::npos && all.size() > argBegin) spans.emplace_back(argBegin, all.size());
        argBegin = std::string::npos;
    };
    while (frame.pos < text.size()) {
        // A line break ends a directive even inside unbalanced parentheses.
        const MatchResult end = matchPattern(syntax.argEnd, text, frame.pos, false);
        if (end.ok && end.end > frame.pos) {
            consumeTo(frame, end.end - (job_.keepWhitespace && end.endsInWhitespace ? 1 : 0));
            break;
        }
        const size_t before = all.size();
        if (tryForm(frame, kDirectiveArgs, &all, act)) {
            if (stopped()) return;
            if (all.size() > before && argBegin == std::string::npos) argBegin = before;
            continue;
        }
        if (depth == 0) {
            const MatchResult separator = matchPattern(syntax.argSeparator, text, frame.pos, false);
            if (separator.ok && separator.end > frame.pos) {
                close();
                all.append(text.substr(frame.pos, separator.end - frame.pos));
                consumeTo(frame, separator.end);
                continue;
            }
        }
        const char c = text[frame.pos];
        open();
        if (syntax.quote && c == syntax.quote && frame.pos + 1 < text.size()) {
            all += text[frame.pos + 1];
            consumeTo(frame, frame.pos + 2);
            continue;
        }
        if (c == syntax.nestOpen) ++depth;
        else if (c == syntax.nestClose && depth > 0) --depth;
        all += c;
        consumeTo(frame, frame.pos + 1);
    }
    close();
}

void PreprocessorState::pushConditional(Conditional conditional) {
    if (level_ >= kConditionalLevels - 1) {
        error("too many nested #ifs");
        conditionals_[static_cast<size_t>(level_)] = conditional;
        return;
    }
    conditionals_[static_cast<size_t>(++level_)] = conditional;
}

int PreprocessorState::evaluate(std::string_view text) {
    if (macros_.count("defined")) warning("macro defined() already defined");
    // An #elif is evaluated while its own level is skipping, so the expansion runs on a level of
    // its own that is active; whatever the expansion does to the nesting is undone afterwards.
    const int savedLevel = level_;
    const size_t top = static_cast<size_t>(std::min(level_ + 1, kConditionalLevels - 1));
    const Conditional savedTop = conditionals_[top];
    conditionals_[top] = Conditional{};
    level_ = static_cast<int>(top);
    ++expressionDepth_;
    const std::string expanded = expand(text);
    --expressionDepth_;
    level_ = savedLevel;
    conditionals_[top] = savedTop;
    if (stopped()) return 0;
    const std::optional<int32_t> value = evaluateExpression(expanded, 0);
    if (!value) {
        error("failed to compute arithmetic evalulation");
        return 0;
    }
    return *value;
}

bool PreprocessorState::define(const PreprocessorDirectiveCall& call, bool evaluateBody) {
    const std::string directive = evaluateBody ? "#defeval" : "#define";
    const std::string_view head = call.arguments[0];
    if (!isIdentStart(static_cast<unsigned char>(head[0]))) {
        error(directive + " requires an identifier");
        return false;
    }
    const size_t nameEnd = identifierEnd(head, 0);
    auto macro = std::make_shared<Macro>();
    if (nameEnd < head.size()) {
        // Only "NAME(a, b)": one parenthesised list of parameter names right after the name.
        const std::string_view list = head.substr(nameEnd);
        if (list.size() < 2 || list.front() != '(' || list.back() != ')' ||
            list.substr(1, list.size() - 2).find_first_of("()") != std::string_view::npos) {
            error("#define/#defeval requires an identifier or a single macro call");
            return false;
        }
        const std::string_view inner = list.substr(1, list.size() - 2);
        if (!trimBlanks(inner).empty()) {
            size_t from = 0;
            for (;;) {
                const size_t comma = inner.find(',', from);
                const std::string_view name =
                    trimBlanks(inner.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
                if (!isIdentifier(name)) {
                    error(directive + " with named args needs identifiers as arg names");
                    return false;
                }
                macro->parameters.emplace_back(name);
                if (comma == std::string_view::npos) break;
                from = comma + 1;
            }
        }
    }
    if (evaluateBody) {
        macro->body = expand(call.body);
        if (stopped()) return false;
    } else {
        macro->body.assign(call.body);
    }
    macro->definedInString = stringExpansionDepth_ > 0;
    macros_[std::string(head.substr(0, nameEnd))] = std::move(macro);
    return true;
}

bool PreprocessorState::undefine(const PreprocessorDirectiveCall& call) {
    if (call.arguments.size() > 1) warning("extra argument to #undef ignored");
    if (!isIdentifier(call.arguments[0])) {
        error("#undef requires an identififier");
        return false;
    }
    macros_.erase(std::string(call.arguments[0]));
    return true;
}

bool PreprocessorState::ifDefined(const PreprocessorDirectiveCall& call, bool wanted, const char* directive) {
    const Conditional& enclosing = conditionals_[static_cast<size_t>(level_)];
    if (enclosing.state != kActive) {
        pushConditional({enclosing.state, true});
        return true;
    }
    const std::string name = directive;
    if (call.arguments.empty()) {
        error("missing argument in meta macro");
        pushConditional({kSkipping, false});
        return false;
    }
    if (call.arguments.size() > 1) warning("extra argument to #" + name + " ignored");
    if (!isIdentifier(call.arguments[0])) {
        error("#" + name + " requires an identififier");
        pushConditional({kSkipping, false});
        return false;
    }
    const bool defined = macros_.count(std::string(call.arguments[0])) != 0;
    pushConditional({defined == wanted ? kActive : kSkipping, false});
    return true;
}

bool PreprocessorState::ifExpression(const PreprocessorDirectiveCall& call) {
    const Conditional enclosing = conditionals_[static_cast<size_t>(level_)];
    if (enclosing.state != kActive) {
        pushConditional({enclosing.state, true});
        return true;
    }
    if (call.arguments.empty()) {
        error("missing argument in meta macro");
        pushConditional({kSkipping, false});
        return false;
    }
    const int value = evaluate(call.argumentText);
    pushConditional({value >= 1 ? kActive : kSkipping, false});
    return true;
}

bool PreprocessorState::elseIf(const PreprocessorDirectiveCall& call) {
    if (level_ == 0) {
        error("#elif without #if");
        return false;
    }
    const size_t level = static_cast<size_t>(level_);
    if (conditionals_[level].inherited) return true;
    if (conditionals_[level].state != kSkipping) {
        conditionals_[level].state = kDone;
        return true;
    }
    if (call.arguments.empty()) {
        error("missing argument in meta macro");
        return false;
    }
    const int value = evaluate(call.argumentText);
    if (value >= 1) conditionals_[level].state = kActive;
    return true;
}

bool PreprocessorState::elseBranch(const PreprocessorDirectiveCall& call) {
    if (level_ == 0) {
        // Flipping the outermost level would silently drop the rest of the input.
        error("#else without #if");
        return false;
    }
    Conditional& conditional = conditionals_[static_cast<size_t>(level_)];
    if (conditional.inherited) return true;
    if (!call.arguments.empty()) warning("extra argument to #else ignored");
    if (conditional.state == kActive) conditional.state = kSkipping;
    else if (conditional.state == kSkipping) conditional.state = kActive;
    return true;
}

bool PreprocessorState::endIf(const PreprocessorDirectiveCall& call) {
    if (level_ == 0) {
        error("#endif without #if");
        return false;
    }
    if (!call.arguments.empty() && !conditionals_[static_cast<size_t>(level_)].inherited)
        warning("extra argument to #endif ignored");
    --level_;
    return true;
}

bool PreprocessorState::include(const PreprocessorDirectiveCall& call) {
    if (call.arguments.size() > 1) warning("extra argument to #include ignored");
    std::string_view name = call.arguments[0];
    if (name.size() >= 2 && ((name.front() == '"' && name.back() == '"') || (name.front() == '<' && name.back() == '>')))
        name = name.substr(1, name.size() - 2);
    if (name.empty()) {
        error("missing filename in #include");
        return false;
    }
    if (includeDepth_ >= kMaxIncludeDepth || frames_.size() >= kMaxFrames) {
        // Give up the whole chain of includes: with several includes per file a cycle would
        // otherwise be retried exponentially often.
        error("include nesting too deep");
        unwind_ = Unwind::Includes;
        return false;
    }

    std::string path(name);
    const bool absolute = path[0] == '/' || (path.size() >= 2 && isLetter(static_cast<unsigned char>(path[0])) && path[1] == ':');
    if (!absolute) {
        const Frame* input = innermostInput();
        const std::string& current = input ? input->name : job_.fileName;
        const size_t slash = current.rfind('/');
        if (slash != std::string::npos) path = current.substr(0, slash + 1) + path;
    }
    std::string contents;
    if (!FileSystem::instance().readWholeFile(path, contents)) {
        error("Could find include file: " + path);
        return false;
    }
    if (!charge(contents.size())) return false;
    modeStack_.push_back(mode_);
    ++includeDepth_;
    frames_.push_back(std::make_unique<Frame>(Frame::Kind::Include, std::move(contents), path));
    if (job_.lineMarkers) emitLineMarker(path, 1, 1);
    return true;
}

bool PreprocessorState::eval(const PreprocessorDirectiveCall& call) {
    const int value = evaluate(call.argumentText);
    if (stopped()) return false;
    *out_ += std::to_string(value);
    return true;
}

} // namespace talven
