#pragma once
// The macro preprocessor every generated shader source goes through before it is compiled. It is a
// general text macro processor whose syntax is configurable; the defaults give a C-like language:
// "#" directives on their own lines, function-like macros with positional (#1..#9) and named
// arguments, file inclusion, conditional sections, and two additions the shader builder depends on:
// #defeval (define a macro from the expansion of its body) and #eval (output the value of an
// integer/string expression).
//
// A job is filled by the caller and run once. Errors and warnings go to the log as
// "<input name>(<line>) : error: <message>"; an error fails the run but processing continues to the
// end of the input so that every error is reported.
//
// Malformed sources cannot hang or exhaust the process: more than 200 nested expansions ("macro
// recursion too deep") abandons the expansion and goes on after it, more than 32 nested includes
// ("include nesting too deep") abandons the include chain, and more than 16 MB of expanded or
// included text in one run ("macro expansion too large") stops the run.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talven {

class File;

// Syntax strings are small patterns: "\\w" zero or more blanks (space or tab), "\\b" one or more
// blanks, "\\n" a line break (which also matches the end of the input), "\\\\" a backslash; every
// other character stands for itself.
struct PreprocessorSyntax {
    std::string callStart;     // before the macro name
    std::string callEnd;       // after the name or the argument list
    std::string argStart;      // opens the argument list
    std::string argSeparator;  // between arguments (only outside nesting characters)
    std::string argEnd;        // closes the argument list
    char argRef = '#';         // "#1".."#9" in a body refer to the arguments
    char quote = 0;            // in arguments, makes the next separator/nesting character literal; 0: none
    char nestOpen = '(';
    char nestClose = ')';

    static PreprocessorSyntax userMacros();   // bare names, "(" "," ")"
    static PreprocessorSyntax directives();   // line-based "#name arguments"
};

// A comment or string form. behaviour holds one letter per context, in the order directive
// arguments, user-macro arguments, plain text:
//   c comment (dropped), q quote (content without its delimiters), s string (copied unchanged),
//   C Q S the same with macros expanded inside, i/I not recognised in that context.
struct PreprocessorCommentSpec {
    std::string start;  // pattern
    std::string end;    // pattern; empty ends the form right after its start
    std::string behaviour;
    char escape = 0;  // skips itself and the next character; 0: none
    char warn = 0;    // warns "possible comment/string termination problem" when met inside; 0: none
};

// Receives the preprocessed text in one or more chunks.
class IPreprocessorOutput {
public:
    virtual ~IPreprocessorOutput() = default;
    virtual void write(const char* text, size_t length) = 0;
};

struct PreprocessorJob {
    PreprocessorJob();  // the defaults below plus the C-like syntax and comment forms

    // Input: a text, or else an open file read through its File interface. Neither is an error.
    const char* inputText = nullptr;
    size_t inputLength = 0;
    File* inputFile = nullptr;  // not owned

    // Name used in messages and as the base folder of relative includes.
    std::string fileName = "defaultFilename";

    // Output channels; either or both. The text is appended to. On failure they receive only
    // "Preprocession failed, check log".
    std::string* outputText = nullptr;
    IPreprocessorOutput* outputSink = nullptr;

    bool lineMarkers = true;     // "//include name(line):1" / ":2" around included files
    bool warnings = false;       // warnings are logged only when enabled
    bool keepWhitespace = true;  // a blank or line break ending an end sequence stays in the input
    bool commentOutput = false;  // copy comments in plain text to the output

    PreprocessorSyntax userSyntax = PreprocessorSyntax::userMacros();
    PreprocessorSyntax directiveSyntax = PreprocessorSyntax::directives();
    // In the order of creation; the last created is tried first.
    std::vector<PreprocessorCommentSpec> commentSpecs;

    void setInput(std::string_view text) {
        inputText = text.data();
        inputLength = text.size();
    }

    // True on success. The run fails when any error was reported.
    bool run();
};

class PreprocessorState;

// What a directive receives: views into the collected line, valid during execute only.
struct PreprocessorDirectiveCall {
    std::string_view name;
    std::string_view argumentText;  // all arguments, blanks around them removed
    std::string_view body;          // everything after the first argument
    std::vector<std::string_view> arguments;
};

// A directive ("meta macro"). argumentMode: 0 takes none, 1 requires one, 2 takes a macro name and
// a body.
class PreprocessorMetaMacro {
public:
    virtual bool execute(PreprocessorState& state, const PreprocessorDirectiveCall& call) = 0;
    virtual const char* name() const = 0;
    virtual int argumentMode() const = 0;
    virtual ~PreprocessorMetaMacro() = default;
};

} // namespace talven
