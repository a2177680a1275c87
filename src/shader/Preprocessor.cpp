#include "shader/Preprocessor.h"

#include "base/Log.h"
#include "file/File.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

namespace talven {

namespace {

// Limits that keep a malformed source from recursing, looping or growing without end. Real shader
// sources stay far below each of them.
constexpr size_t kMaxFrames = 200;              // open inputs plus macro expansions
constexpr int kMaxIncludeDepth = 32;
constexpr size_t kExpansionBudget = 16u << 20;  // bytes of expanded and included text per run
constexpr size_t kExpansionCost = 64;           // charged per expansion, so empty ones count too
constexpr size_t kMaxMacroArguments = 100;
constexpr int kConditionalLevels = 50;
constexpr int kMaxEvaluationDepth = 128;

enum Context { kDirectiveArgs = 0, kMacroArgs = 1, kPlainText = 2 };

bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isIdentChar(unsigned char c) { return isLetter(c) || isDigit(c) || c == '_'; }
bool isIdentStart(unsigned char c) { return isLetter(c) || c == '_'; }

size_t identifierEnd(std::string_view text, size_t pos) {
    while (pos < text.size() && isIdentChar(static_cast<unsigned char>(text[pos]))) ++pos;
    return pos;
}

bool isIdentifier(std::string_view text) {
    return !text.empty() && isIdentStart(static_cast<unsigned char>(text[0])) &&
           identifierEnd(text, 0) == text.size();
}

std::string_view trimBlanks(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

// ---------------------------------------------------------------------------------------------
// Syntax patterns

struct PatternElement {
    enum Kind : uint8_t { Literal, Blanks, SomeBlanks, LineBreak } kind;
    char c;
};

struct Pattern {
    std::vector<PatternElement> elements;
    std::string rendered;  // the text the pattern stands for, for writing it into the output
    bool empty() const { return elements.empty(); }
};

Pattern compilePattern(std::string_view text) {
    Pattern pattern;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char escape = text[i + 1];
            PatternElement::Kind kind = PatternElement::Literal;
            if (escape == 'w') kind = PatternElement::Blanks;
            else if (escape == 'b') kind = PatternElement::SomeBlanks;
            else if (escape == 'n') kind = PatternElement::LineBreak;
            if (kind != PatternElement::Literal) {
                pattern.elements.push_back({kind, 0});
                if (kind == PatternElement::SomeBlanks) pattern.rendered += ' ';
                if (kind == PatternElement::LineBreak) pattern.rendered += '\n';
                ++i;
                continue;
            }
            if (escape == '\\') ++i;
        }
        pattern.elements.push_back({PatternElement::Literal, c});
        pattern.rendered += c;
    }
    return pattern;
}

struct MatchResult {
    bool ok = false;
    size_t end = 0;
    bool endsInWhitespace = false;  // the last element consumed a blank or a line break
};

// frameStart: a line break at the very start of the pattern also matches at position 0, because
// the start of every input and expansion counts as following a line break.
MatchResult matchPattern(const Pattern& pattern, std::string_view text, size_t pos, bool frameStart) {
    MatchResult result;
    for (size_t k = 0; k < pattern.elements.size(); ++k) {
        const PatternElement& element = pattern.elements[k];
        result.endsInWhitespace = false;
        switch (element.kind) {
        case PatternElement::Literal:
            if (pos >= text.size() || text[pos] != element.c) return {};
            ++pos;
            break;
        case PatternElement::Blanks:
        case PatternElement::SomeBlanks: {
            const size_t from = pos;
            while (pos < text.size() && isBlank(static_cast<unsigned char>(text[pos]))) ++pos;
            if (element.kind == PatternElement::SomeBlanks && pos == from) return {};
            result.endsInWhitespace = pos > from;
            break;
        }
        case PatternElement::LineBreak:
            if (pos < text.size() && text[pos] == '\n') {
                ++pos;
                result.endsInWhitespace = true;
            } else if (pos != text.size() && !(frameStart && pos == 0 && k == 0)) {
                return {};
            }
            break;
        }
    }
    result.ok = true;
    result.end = pos;
    return result;
}

// The characters a match can begin with, so the main loop tries patterns only where they can match.
struct FirstSet {
    std::array<bool, 256> chars{};
    bool anywhere = false;
    bool has(unsigned char c) const { return anywhere || chars[c]; }
};

FirstSet firstSet(const Pattern& pattern, bool identifierFollows) {
    FirstSet set;
    for (const PatternElement& element : pattern.elements) {
        switch (element.kind) {
        case PatternElement::Literal:
            set.chars[static_cast<unsigned char>(element.c)] = true;
            return set;
        case PatternElement::SomeBlanks:
            set.chars[' '] = set.chars['\t'] = true;
            return set;
        case PatternElement::Blanks:
            set.chars[' '] = set.chars['\t'] = true;
            break;
        case PatternElement::LineBreak:
            set.chars['\n'] = true;
            return set;
        }
    }
    if (!identifierFollows) {
        set.anywhere = true;
        return set;
    }
    for (int c = 0; c < 256; ++c)
        if (isIdentStart(static_cast<unsigned char>(c))) set.chars[static_cast<size_t>(c)] = true;
    return set;
}

struct CompiledSyntax {
    Pattern callStart, callEnd, argStart, argSeparator, argEnd;
    char argRef = '#';
    char quote = 0;
    char nestOpen = '(';
    char nestClose = ')';
    FirstSet first;  // where a call can begin
};

CompiledSyntax compileSyntax(const PreprocessorSyntax& syntax) {
    CompiledSyntax compiled;
    compiled.callStart = compilePattern(syntax.callStart);
    compiled.callEnd = compilePattern(syntax.callEnd);
    compiled.argStart = compilePattern(syntax.argStart);
    compiled.argSeparator = compilePattern(syntax.argSeparator);
    compiled.argEnd = compilePattern(syntax.argEnd);
    compiled.argRef = syntax.argRef;
    compiled.quote = syntax.quote;
    compiled.nestOpen = syntax.nestOpen;
    compiled.nestClose = syntax.nestClose;
    compiled.first = firstSet(compiled.callStart, true);
    return compiled;
}

struct CommentForm {
    std::string startText, endText;  // as configured, to recognise a re-definition
    Pattern start, end;
    char behaviour[3] = {'c', 'c', 'c'};
    char escape = 0;
    char warn = 0;
};

// Syntax and comment forms in effect; saved with every include and restored at its end.
struct Mode {
    CompiledSyntax user, directive;
    std::vector<CommentForm> forms;  // in the order they are tried: the last created first
    FirstSet formFirst;
    std::array<bool, 256> plain{};  // characters that can never begin anything but themselves
};

struct Macro {
    std::string body;
    std::vector<std::string> parameters;
    bool definedInString = false;  // defined while expanding inside a comment or string
};

struct Frame {
    enum class Kind { Input, Include, Expansion };
    Frame(Kind kind, std::string text, std::string name = {}) : kind(kind), text(std::move(text)), name(std::move(name)) {}
    Kind kind;
    std::string text;
    size_t pos = 0;
    std::string name;  // inputs only
    int line = 1;      // inputs only; expansions have no lines of their own
};

// ---------------------------------------------------------------------------------------------
// Expression evaluation

enum Operator {
    kOrOr, kAndAnd, kOr, kXor, kAnd, kNotEqual, kEqual, kGreaterEqual, kGreater, kLessEqual, kLess,
    kPlus, kMinus, kTimes, kDivide, kModulo, kOperatorCount
};

constexpr std::string_view kOperatorText[kOperatorCount] = {"||", "&&", "|", "^", "&", "!=", "==", ">=",
                                                             ">",  "<=", "<", "+", "-", "*", "/",  "%"};

bool isComparison(int op) { return op >= kNotEqual && op <= kLess; }

// A '-' that follows another operator (or nothing) negates its operand instead of subtracting.
bool isBinaryMinus(std::string_view text, size_t pos) {
    while (pos > 0 && isBlank(static_cast<unsigned char>(text[pos - 1]))) --pos;
    if (pos == 0) return false;
    return std::string_view("|&^!=<>+-*/%~(").find(text[pos - 1]) == std::string_view::npos;
}

std::optional<int32_t> parseLiteral(std::string_view text) {
    uint32_t base = 10;
    size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
        if (text.size() == 2) return std::nullopt;
    } else if (text.size() >= 2 && text[0] == '0') {
        base = 8;
        i = 1;
    }
    // Out-of-range literals wrap like the arithmetic does.
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t digit;
        if (isDigit(c)) digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
    }
    return static_cast<int32_t>(value);
}

int32_t compareNumbers(int op, int32_t a, int32_t b) {
    switch (op) {
    case kNotEqual: return a != b;
    case kEqual: return a == b;
    case kGreaterEqual: return a >= b;
    case kGreater: return a > b;
    case kLessEqual: return a <= b;
    default: return a < b;
    }
}

int32_t compareStrings(int op, std::string_view a, std::string_view b) {
    if (op == kEqual || op == kNotEqual) {
        bool equal = a.size() == b.size() && a == b;
        return op == kEqual ? equal : !equal;
    }
    const size_t common = std::min(a.size(), b.size());
    int order = common ? std::memcmp(a.data(), b.data(), common) : 0;
    if (order == 0) order = a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    return compareNumbers(op, order, 0);
}

// Values are 32-bit two's complement; overflow wraps instead of being undefined.
int32_t combine(int op, int32_t a, int32_t b) {
    const uint32_t x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
    switch (op) {
    case kOrOr: return a != 0 || b != 0;
    case kAndAnd: return a != 0 && b != 0;
    case kOr: return static_cast<int32_t>(x | y);
    case kXor: return static_cast<int32_t>(x ^ y);
    case kAnd: return static_cast<int32_t>(x & y);
    case kPlus: return static_cast<int32_t>(x + y);
    case kMinus: return static_cast<int32_t>(x - y);
    case kTimes: return static_cast<int32_t>(x * y);
    case kDivide:
        if (b == 0) {
            logWrite("Warning: dividing by zero in string arithmetic evaluation\n");
            return 0;
        }
        if (b == -1) return static_cast<int32_t>(0u - x);
        return a / b;
    default:
        if (b == 0) {
            logWrite("Warning: modulo with zero in string arithmetic evaluation\n");
            return 0;
        }
        if (b == -1) return 0;
        return a % b;
    }
}

// Splits at the right-most occurrence (outside parentheses) of the first operator of the list that
// occurs, so operators of equal rank group from the left. Splitting at every occurrence of that
// operator and folding from the left gives the same result without recursing once per operand.
std::optional<int32_t> evaluateExpression(std::string_view text, int depth) {
    if (depth > kMaxEvaluationDepth) return std::nullopt;
    text = trimBlanks(text);
    if (text.empty()) return std::nullopt;
    const size_t n = text.size();

    std::vector<uint8_t> outside(n, 0);
    bool present[kOperatorCount] = {};
    int nesting = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '(') {
            ++nesting;
            continue;
        }
        if (c == ')') {
            --nesting;
            continue;
        }
        if (nesting != 0) continue;
        outside[i] = 1;
        const char next = i + 1 < n ? text[i + 1] : '\0';
        switch (c) {
        case '|': present[next == '|' ? kOrOr : kOr] = true; break;
        case '&': present[next == '&' ? kAndAnd : kAnd] = true; break;
        case '^': present[kXor] = true; break;
        case '!': if (next == '=') present[kNotEqual] = true; break;
        case '=': if (next == '=') present[kEqual] = true; break;
        case '>': present[next == '=' ? kGreaterEqual : kGreater] = true; break;
        case '<': present[next == '=' ? kLessEqual : kLess] = true; break;
        case '+': present[kPlus] = true; break;
        case '-': if (isBinaryMinus(text, i)) present[kMinus] = true; break;
        case '*': present[kTimes] = true; break;
        case '/': present[kDivide] = true; break;
        case '%': present[kModulo] = true; break;
        default: break;
        }
    }

    int op = 0;
    while (op < kOperatorCount && !present[op]) ++op;
    if (op < kOperatorCount) {
        const std::string_view symbol = kOperatorText[op];
        std::vector<size_t> splits;
        size_t limit = n;  // occurrences found right to left must not overlap
        for (size_t i = n; i-- > 0;) {
            if (!outside[i] || i + symbol.size() > limit || text.compare(i, symbol.size(), symbol) != 0) continue;
            if (op == kMinus && !isBinaryMinus(text, i)) continue;
            splits.push_back(i);
            limit = i;
        }
        std::reverse(splits.begin(), splits.end());
        if (!splits.empty()) {
            std::string_view leftText = trimBlanks(text.substr(0, splits[0]));
            std::optional<int32_t> left = evaluateExpression(leftText, depth + 1);
            if (!left && !isComparison(op)) return std::nullopt;
            for (size_t k = 0; k < splits.size(); ++k) {
                const size_t rightBegin = splits[k] + symbol.size();
                const size_t rightEnd = k + 1 < splits.size() ? splits[k + 1] : n;
                const std::string_view rightText = trimBlanks(text.substr(rightBegin, rightEnd - rightBegin));
                const std::optional<int32_t> right = evaluateExpression(rightText, depth + 1);
                if (isComparison(op)) {
                    // A side that is not a number makes it a comparison of the texts.
                    left = left && right ? compareNumbers(op, *left, *right) : compareStrings(op, leftText, rightText);
                } else {
                    if (!right) return std::nullopt;
                    left = combine(op, *left, *right);
                }
                leftText = trimBlanks(text.substr(0, rightEnd));
            }
            return left;
        }
    }

    const char first = text[0];
    if (first == '~' || first == '!' || first == '-') {
        std::optional<int32_t> value = evaluateExpression(text.substr(1), depth + 1);
        if (!value) return std::nullopt;
        if (first == '~') return static_cast<int32_t>(~static_cast<uint32_t>(*value));
        if (first == '!') return *value == 0;
        return static_cast<int32_t>(0u - static_cast<uint32_t>(*value));
    }
    if (text.size() >= 8 && text.substr(0, 7) == "length(" && text.back() == ')')
        return static_cast<int32_t>(static_cast<uint32_t>(n - 8));
    if (first == '(' && text.back() == ')' && n >= 2) return evaluateExpression(text.substr(1, n - 2), depth + 1);
    return parseLiteral(text);
}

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

// ---------------------------------------------------------------------------------------------
// The state of one run

class PreprocessorState {
public:
    explicit PreprocessorState(const PreprocessorJob& job);
    bool run();

    // What the directives act through.
    bool active() const { return conditionals_[static_cast<size_t>(level_)].state == kActive; }
    void error(std::string_view message, int line = -1);
    void warning(std::string_view message);
    bool define(const PreprocessorDirectiveCall& call, bool evaluateBody);
    bool undefine(const PreprocessorDirectiveCall& call);
    bool ifDefined(const PreprocessorDirectiveCall& call, bool wanted, const char* directive);
    bool ifExpression(const PreprocessorDirectiveCall& call);
    bool elseIf(const PreprocessorDirectiveCall& call);
    bool elseBranch(const PreprocessorDirectiveCall& call);
    bool endIf(const PreprocessorDirectiveCall& call);
    bool include(const PreprocessorDirectiveCall& call);
    bool eval(const PreprocessorDirectiveCall& call);

private:
    enum ConditionState : uint8_t { kActive = 0, kSkipping = 1, kDone = 2 };
    struct Conditional {
        ConditionState state = kActive;
        bool inherited = false;  // opened inside a section that was not active
    };
    enum class Unwind { None, Expansions, Includes };
    enum class Arguments { Complete, Unfinished, TooMany };
    struct Directive {
        std::unique_ptr<PreprocessorMetaMacro> macro;
        bool conditional = false;
    };

    void installMode();
    void loop(size_t base);
    void step(Frame& frame);
    bool tryDirective(Frame& frame);
    void collectDirectiveArguments(Frame& frame, std::string& all, std::vector<std::pair<size_t, size_t>>& spans);
    bool tryForm(Frame& frame, Context context, std::string* target, bool act);
    bool tryMacroCall(Frame& frame);
    Arguments collectMacroArguments(Frame& frame, std::vector<std::string>& arguments);
    bool substitute(const Macro& macro, const std::vector<std::string>& arguments, std::string& out);
    std::string expand(std::string_view text);
    bool pushExpansion(std::string text);
    bool charge(size_t bytes);
    void popFrame(bool finished);
    void consumeTo(Frame& frame, size_t pos);
    Frame* innermostInput() const;
    void emitLineMarker(const std::string& name, int line, int flag);
    void pushConditional(Conditional conditional);
    int evaluate(std::string_view text);
    bool stopped() const { return aborted_ || unwind_ != Unwind::None; }

    const PreprocessorJob& job_;
    std::shared_ptr<const Mode> mode_;
    std::vector<std::shared_ptr<const Mode>> modeStack_;
    std::vector<std::unique_ptr<Frame>> frames_;
    std::unordered_map<std::string, std::shared_ptr<const Macro>> macros_;
    std::unordered_map<std::string, Directive> directives_;
    std::array<Conditional, kConditionalLevels> conditionals_{};
    int level_ = 0;
    std::string output_;
    std::string* out_ = &output_;
    std::string key_;  // reused for table look-ups
    bool failed_ = false;
    bool aborted_ = false;
    Unwind unwind_ = Unwind::None;
    int loopDepth_ = 0;
    int includeDepth_ = 0;
    int expressionDepth_ = 0;     // > 0 while an #if/#elif/#eval expression is expanded
    int stringExpansionDepth_ = 0;
    size_t budgetUsed_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Directives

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

// ---------------------------------------------------------------------------------------------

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

PreprocessorState::PreprocessorState(const PreprocessorJob& job) : job_(job) {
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
