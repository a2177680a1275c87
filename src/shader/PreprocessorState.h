#pragma once
// Internal to the preprocessor: included by Preprocessor.cpp (the state machine that scans the
// input, expands macros and handles comments and strings) and PreprocessorDirectives.cpp (the
// directives acting on it), nothing else. The state of one run of a PreprocessorJob.

#include "shader/Preprocessor.h"
#include "shader/PreprocessorPatterns.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace talven {

namespace preprocessor {

// Limits that keep a malformed source from recursing, looping or growing without end. Real shader
// sources stay far below each of them.
constexpr size_t kMaxFrames = 200;              // open inputs plus macro expansions
constexpr int kMaxIncludeDepth = 32;
constexpr size_t kExpansionBudget = 16u << 20;  // bytes of expanded and included text per run
constexpr size_t kExpansionCost = 64;           // charged per expansion, so empty ones count too
constexpr size_t kMaxMacroArguments = 100;
constexpr int kConditionalLevels = 50;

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

// An input (the job's text or an included file) or the text of one expansion, read front to back.
struct Frame {
    enum class Kind { Input, Include, Expansion };
    Frame(Kind kind, std::string text, std::string name = {}) : kind(kind), text(std::move(text)), name(std::move(name)) {}
    Kind kind;
    std::string text;
    size_t pos = 0;
    std::string name;  // inputs only
    int line = 1;      // inputs only; expansions have no lines of their own
};

} // namespace preprocessor

// Named in Preprocessor.h, which hands it to the directives.
class PreprocessorState {
public:
    explicit PreprocessorState(const PreprocessorJob& job);
    bool run();

    // What the directives act through: active, error and warning belong to the state machine, the
    // others are defined beside the directives (PreprocessorDirectives.cpp).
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
    using Frame = preprocessor::Frame;
    using Macro = preprocessor::Macro;
    using Mode = preprocessor::Mode;
    using Context = preprocessor::Context;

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

    // The state machine (Preprocessor.cpp).
    void installMode();
    void loop(size_t base);
    void step(Frame& frame);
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
    bool stopped() const { return aborted_ || unwind_ != Unwind::None; }

    // Directive lines and the conditional levels (PreprocessorDirectives.cpp).
    void installDirectives();
    bool tryDirective(Frame& frame);
    void collectDirectiveArguments(Frame& frame, std::string& all, std::vector<std::pair<size_t, size_t>>& spans);
    void pushConditional(Conditional conditional);
    int evaluate(std::string_view text);

    const PreprocessorJob& job_;
    std::shared_ptr<const Mode> mode_;
    std::vector<std::shared_ptr<const Mode>> modeStack_;
    std::vector<std::unique_ptr<Frame>> frames_;
    std::unordered_map<std::string, std::shared_ptr<const Macro>> macros_;
    std::unordered_map<std::string, Directive> directives_;
    std::array<Conditional, preprocessor::kConditionalLevels> conditionals_{};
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

} // namespace talven
