#include "shader/Preprocessor.h"

#include "base/Log.h"
#include "file/File.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace talven;
using talven::test::TempDir;
using talven::test::writeFile;

namespace {

constexpr const char* kFailure = "Preprocession failed, check log";


struct Result {
    bool ok = false;
    std::string output;
    std::string log;
};

using Configure = std::function<void(PreprocessorJob&)>;

Result preprocess(const std::string& source, const Configure& configure = {}) {
    test::LogCapture sink;
    PreprocessorJob job;
    job.setInput(source);
    std::string output;
    job.outputText = &output;
    if (configure) configure(job);
    Result result;
    result.ok = job.run();
    result.output = output;
    result.log = sink.text();
    return result;
}

Configure withWarnings() {
    return [](PreprocessorJob& job) { job.warnings = true; };
}

std::string errorLine(const std::string& file, int line, const std::string& message) {
    return file + "(" + std::to_string(line) + ") : error: " + message + "\n";
}

std::string warningLine(const std::string& file, int line, const std::string& message) {
    return file + "(" + std::to_string(line) + ") : warning: " + message + "\n";
}

// The texture-unit and texture-coordinate counters exactly as the shader builder writes them.
const std::string kBuilderCounters =
    "#define NUM_TEXCOORDS 1\n"
    "#define curUnit 0\n"
    "#define IncrementCurUnit #defeval curUnit #eval curUnit+1\n"
    "#define TEXUNITN_(number) TEXUNIT#1\n"
    "#define TEXUNITN TEXUNITN_(curUnit) IncrementCurUnit\n"
    "#define INCREMENT_NUM_TEXCOORDS(step) #defeval NUM_TEXCOORDS #eval NUM_TEXCOORDS+step\n"
    "#define NEXT_TEXCOORD NUM_TEXCOORDS INCREMENT_NUM_TEXCOORDS(1)\n"
    "#define NEXT_I_TEXCOORD(step) NUM_TEXCOORDS INCREMENT_NUM_TEXCOORDS(step)\n";

struct TextCase {
    const char* label;
    std::string input;
    std::string expected;
};

// A directive line disappears together with the line break before it; the one after it stays.
const TextCase kTextCases[] = {
    {"object-like macro", "#define X 42\nX+X", "\n42+42"},
    {"directive lines vanish between text", "a\n#define X 1\n#define Y 2\nX Y", "a\n1 2"},
    {"positional arguments", "#define F #2-#1\nF(x,y)", "\ny-x"},
    {"named arguments", "#define MUL(a, b) a*b\nMUL(3, 4)", "\n3*4"},
    {"named and positional refer to the same arguments", "#define F(a, b) #2a\nF(x, y)", "\nyx"},
    {"missing argument is empty", "#define F [#1|#2]\nF(a)", "\n[a|]"},
    {"call without parentheses gets no arguments", "#define F [#1]\nF x", "\n[] x"},
    {"blanks before the argument list", "#define F [#1]\nF  (x)", "\n[x]"},
    {"arguments are expanded before substitution", "#define ID(x) x\n#define TWO 2\nID(ID(TWO))", "\n2"},
    {"parentheses nest inside arguments", "#define FIRST(a,b) a\nFIRST((1,2),3)", "\n(1,2)"},
    {"quote character makes a separator literal", "#define FIRST(a,b) a\nFIRST(1\\,2,3)", "\n1,2"},
    {"strings keep their commas in arguments", "#define FIRST(a,b) a\nFIRST(\"x,y\",z)", "\n\"x,y\""},
    {"comments vanish from arguments", "#define FIRST(a,b) a\nFIRST(p/*,q*/,r)", "\np"},
    {"quoted reference character is literal", "#define F \\#1\nF(a)", "\n#1"},
    {"redefinition replaces silently", "#define X 1\n#define X 2\nX", "\n2"},
    {"undef removes", "#define X 1\n#undef X\nX", "\nX"},
    {"undef of an unknown name is fine", "#undef NOTHING\nok", "\nok"},
    {"names are matched as whole words", "#define X 1\nXY X_ _X 2X X", "\nXY X_ _X 2X 1"},
    {"directive at the start of a macro body", "#define SETY #define Y 7\nSETY\nY", "\n\n7"},
    {"define stores the body, defeval its expansion", "#define A 1\n#define B A\n#defeval C A\n#define A 2\nB C", "\n2 1"},
    {"defeval runs directives in its body", "#defeval V #eval 6*7\nV", "\n42"},
    {"backslash continues a define body", "#define LONG a \\\nb\nLONG", "\na b"},
    {"blanks around the directive sign", "  #  define X 5\nX", "\n5"},
    {"unknown directives are text", "#pragma once\n#version 1", "#pragma once\n#version 1"},
    {"directive sign mid-line is text", "a #eval 1", "a #eval 1"},
    {"eval outputs the value", "#eval 1+2", "3"},
    {"eval expands macros first", "#define N 4\nn=\n#eval N*N\n;", "\nn=16\n;"},
    {"ifdef taken", "#define X\n#ifdef X\nyes\n#else\nno\n#endif", "\nyes"},
    {"ifdef not taken", "#ifdef X\nyes\n#else\nno\n#endif", "\nno"},
    {"ifndef", "#ifndef X\nyes\n#endif", "\nyes"},
    {"if/elif picks the first true branch", "#if 0\na\n#elif 1\nb\n#elif 1\nc\n#else\nd\n#endif", "\nb"},
    {"else when nothing was taken", "#if 0\na\n#elif 0\nb\n#else\nc\n#endif", "\nc"},
    {"elif after a taken branch is skipped", "#if 1\na\n#elif 1\nb\n#endif", "\na"},
    {"else after a taken elif enables nothing", "#if 0\na\n#elif 1\nb\n#else\nc\n#endif", "\nb"},
    {"if -1 skips, if 2 keeps", "#if -1\na\n#endif\n#if 2\nb\n#endif", "\nb"},
    {"nested levels inherit a skipped state", "#if 0\n#if 1\na\n#else\nb\n#endif\n#elif 1\nc\n#endif", "\nc"},
    {"nested taken levels", "#if 1\n#ifdef X\na\n#else\nb\n#endif\n#endif", "\nb"},
    {"skipped sections run no directives", "#if 0\n#define X 1\n#eval 5\n#include \"missing\"\n#endif\nX", "\nX"},
    {"defined() inside expressions", "#define X\n#if defined(X) && !defined(Y)\nok\n#endif", "\nok"},
    {"defined is plain text elsewhere", "defined(X)", "defined(X)"},
    {"expression compares undefined names as text", "#if A == A\nsame\n#endif", "\nsame"},
    {"block comments vanish", "a/* X \n #define Y */b", "ab"},
    {"line comments keep their line break", "a // X\nb", "a \nb"},
    {"comment hides a directive", "/*\n#define X 1\n*/X", "X"},
    {"comment after a directive", "#define X 1 // one\nX", "\n1"},
    {"comment between directive arguments", "#define X /* c */ 1\nX", "\n1"},
    {"double-quoted text is not expanded", "#define X 1\n\"X /* y */\" X", "\n\"X /* y */\" 1"},
    {"single-quoted text is not expanded", "#define X 1\n'X\\'X' X", "\n'X\\'X' 1"},
    {"line continuation in text", "a\\\nb", "ab"},
    {"empty input", "", ""},
};

TEST(Preprocessor, TextCases) {
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.label);
        const Result result = preprocess(c.input);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.output, c.expected);
        EXPECT_EQ(result.log, "");
    }
}

TEST(Preprocessor, BuilderCountersAllocateUnitsAndTexcoordsInOrder) {
    const Result units = preprocess(kBuilderCounters + "a : TEXUNITN;\nb : TEXUNITN;\nc : TEXUNITN;\nunits curUnit");
    ASSERT_TRUE(units.ok) << units.log;
    EXPECT_EQ(units.output, "\na : TEXUNIT0 ;\nb : TEXUNIT1 ;\nc : TEXUNIT2 ;\nunits 3");

    const Result direct = preprocess(kBuilderCounters + "TEXUNITN_(3)");
    EXPECT_EQ(direct.output, "\nTEXUNIT3");

    // Generated code claims coordinate sets by re-defining a *_TEXCOORD name with #defeval.
    const Result coords = preprocess(kBuilderCounters +
                                     "t0 NEXT_TEXCOORD\nt1 NEXT_I_TEXCOORD(2)\nt2 NEXT_TEXCOORD\n"
                                     "#defeval DETAIL_TEXCOORD NEXT_TEXCOORD\n"
                                     "d DETAIL_TEXCOORD DETAIL_TEXCOORD\nn NUM_TEXCOORDS");
    ASSERT_TRUE(coords.ok) << coords.log;
    EXPECT_EQ(coords.output, "\nt0 1 \nt1 2 \nt2 4 \nd 5  5 \nn 6");
}

struct ExpressionCase {
    const char* expression;
    const char* value;
};

const ExpressionCase kExpressions[] = {
    // arithmetic and grouping: equal ranks group from the left
    {"1+2*3", "7"}, {"(1+2)*3", "9"}, {"10-4-3", "3"}, {"100/10/5", "2"}, {"7%4", "3"},
    {"10-2+3", "11"}, {"1-2-3", "-4"}, {"10-(2+3)", "5"}, {"8/4*2", "4"},
    // the rank order of the operator list: '*' splits before '%'
    {"2*3%4", "6"},
    {"1|2==2", "1"}, {"1+1==2", "1"}, {"1==1&&2==2", "1"}, {"3&1==1", "1"}, {"0||1&&0", "0"},
    // comparisons and logic yield 0 or 1
    {"3>2", "1"}, {"2>3", "0"}, {"3>=3", "1"}, {"2<=1", "0"}, {"1<2", "1"}, {"5==5", "1"}, {"5!=5", "0"},
    {"2&&3", "1"}, {"1&&0", "0"}, {"0||7", "1"}, {"0||0", "0"},
    // bitwise and unary
    {"6|1", "7"}, {"6&3", "2"}, {"6^3", "5"}, {"~0", "-1"}, {"~(1|2)", "-4"}, {"!0", "1"}, {"!5", "0"},
    {"!(1&&0)", "1"}, {"-5", "-5"}, {"- 5", "-5"}, {"-(2+3)", "-5"}, {"2*-3", "-6"}, {"2--3", "5"},
    {"-2-3", "-5"}, {" ( 7 ) ", "7"},
    // literals
    {"0x1F", "31"}, {"0X10", "16"}, {"017", "15"}, {"0", "0"}, {"4294967295", "-1"},
    // 32-bit wrap-around
    {"2147483647+1", "-2147483648"}, {"-2147483648/-1", "-2147483648"}, {"-2147483648%-1", "0"},
    {"65536*65536", "0"}, {"-2147483648-1", "2147483647"},
    // length()
    {"length(abc)", "3"}, {"length()", "0"}, {"length(a b)", "3"}, {"length(abc)+1", "4"},
    // a side that is not a number turns a comparison into a text comparison
    {"abc==abc", "1"}, {"abc == abd", "0"}, {"abc != abd", "1"}, {"abc<abd", "1"}, {"ab<abc", "1"},
    {"b>abc", "1"}, {"abc>=abc", "1"}, {"abc<=ab", "0"}, {"10 > 9", "1"}, {"10 > 9a", "0"},
    {"1 == 01", "1"}, {"1 == 1.0", "0"}, {"(1) == 1", "1"}, {"a == b == 0", "1"},
};

TEST(Preprocessor, ExpressionEvaluation) {
    for (const ExpressionCase& c : kExpressions) {
        SCOPED_TRACE(c.expression);
        const Result result = preprocess(std::string("#eval ") + c.expression);
        EXPECT_TRUE(result.ok) << result.log;
        EXPECT_EQ(result.output, c.value);
    }
}

TEST(Preprocessor, UnevaluableExpressionsFailWithValueZero) {
    for (const char* expression : {"1+", "abc", "08", "0x", "(1", "1 2", "*3", "1/abc", "!x"}) {
        SCOPED_TRACE(expression);
        const Result result = preprocess(std::string("x\n#eval ") + expression);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.output, kFailure);
        EXPECT_EQ(result.log, errorLine("defaultFilename", 2, "failed to compute arithmetic evalulation"));
    }
    // #if with a broken expression skips its section; the value is 0.
    const Result skipped = preprocess("#if 1 +\nno\n#else\nyes\n#endif", [](PreprocessorJob& job) {
        job.outputText = nullptr;
    });
    EXPECT_EQ(skipped.log, errorLine("defaultFilename", 1, "failed to compute arithmetic evalulation"));
}

TEST(Preprocessor, DivisionByZeroWarnsAndYieldsZeroWithoutFailing) {
    const Result division = preprocess("#eval 7/0");
    EXPECT_TRUE(division.ok);
    EXPECT_EQ(division.output, "0");
    EXPECT_EQ(division.log, "Warning: dividing by zero in string arithmetic evaluation\n");

    const Result modulo = preprocess("#eval 7%(1-1)");
    EXPECT_TRUE(modulo.ok);
    EXPECT_EQ(modulo.output, "0");
    EXPECT_EQ(modulo.log, "Warning: modulo with zero in string arithmetic evaluation\n");
}

struct ErrorCase {
    const char* label;
    std::string input;
    std::string log;
};

const ErrorCase kErrors[] = {
    {"define without arguments", "#define", errorLine("defaultFilename", 1, "missing argument in meta macro")},
    {"undef without arguments", "x\n#undef", errorLine("defaultFilename", 2, "missing argument in meta macro")},
    {"include without arguments", "#include  ", errorLine("defaultFilename", 1, "missing argument in meta macro")},
    {"eval without arguments", "#eval", errorLine("defaultFilename", 1, "missing argument in meta macro")},
    {"if without arguments", "#if\n#endif", errorLine("defaultFilename", 1, "missing argument in meta macro")},
    {"define of a number", "#define 3x 1", errorLine("defaultFilename", 1, "#define requires an identifier")},
    {"defeval of a number", "#defeval (a) 1", errorLine("defaultFilename", 1, "#defeval requires an identifier")},
    {"define of an expression", "#define X-Y 1",
     errorLine("defaultFilename", 1, "#define/#defeval requires an identifier or a single macro call")},
    {"defeval of two calls", "#defeval X(a)(b) 1",
     errorLine("defaultFilename", 1, "#define/#defeval requires an identifier or a single macro call")},
    {"define with a number as parameter", "#define F(a,3) x",
     errorLine("defaultFilename", 1, "#define with named args needs identifiers as arg names")},
    {"defeval with an empty parameter", "#defeval F(a,) x",
     errorLine("defaultFilename", 1, "#defeval with named args needs identifiers as arg names")},
    {"error in a continued define names its first line", "a\n#define F(a,3) x \\\n y \\\n z\n",
     errorLine("defaultFilename", 2, "#define with named args needs identifiers as arg names")},
    {"undef of a number", "#undef 1x", errorLine("defaultFilename", 1, "#undef requires an identififier")},
    {"ifdef of a number", "#ifdef 1x\n#endif", errorLine("defaultFilename", 1, "#ifdef requires an identififier")},
    {"ifndef of parentheses", "#ifndef (X)\n#endif", errorLine("defaultFilename", 1, "#ifndef requires an identififier")},
    {"elif at the outer level", "#elif 1", errorLine("defaultFilename", 1, "#elif without #if")},
    {"endif at the outer level", "a\n\n#endif", errorLine("defaultFilename", 3, "#endif without #if")},
    {"else at the outer level", "#else\nkept", errorLine("defaultFilename", 1, "#else without #if")},
    {"include of an empty name", "#include \"\"", errorLine("defaultFilename", 1, "missing filename in #include")},
    {"argument list never closed", "#define F x\n\nF(a,\nb", errorLine("defaultFilename", 3, "unfinished macro argument")},
    {"block comment never closed", "a\n/* abc\n", errorLine("defaultFilename", 2, "input ended while scanning a comment/string")},
    {"string never closed", "\"abc", errorLine("defaultFilename", 1, "input ended while scanning a comment/string")},
    {"string never closed in a directive line", "#define S \"abc\n\nS",
     errorLine("defaultFilename", 1, "input ended while scanning a comment/string")},
    {"processing continues after an error", "#endif\n#define 3\n#elif 1\n",
     errorLine("defaultFilename", 1, "#endif without #if") + errorLine("defaultFilename", 2, "#define requires an identifier") +
         errorLine("defaultFilename", 3, "#elif without #if")},
};

TEST(Preprocessor, ErrorsNameFileAndLineAndFailTheRun) {
    for (const ErrorCase& c : kErrors) {
        SCOPED_TRACE(c.label);
        const Result result = preprocess(c.input);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.output, kFailure);
        EXPECT_EQ(result.log, c.log);
    }
}

TEST(Preprocessor, TheFiftiethNestedIfIsTooMany) {
    std::string fortyNine, fifty;
    for (int i = 0; i < 49; ++i) fortyNine += "#if 1\n";
    fortyNine += "deep";
    for (int i = 0; i < 49; ++i) fortyNine += "\n#endif";
    const Result ok = preprocess(fortyNine);
    EXPECT_TRUE(ok.ok) << ok.log;
    EXPECT_EQ(ok.output, "\ndeep");

    for (int i = 0; i < 50; ++i) fifty += "#if 1\n";
    const Result tooMany = preprocess(fifty);
    EXPECT_FALSE(tooMany.ok);
    EXPECT_EQ(tooMany.log, errorLine("defaultFilename", 50, "too many nested #ifs"));
}

TEST(Preprocessor, MacroArgumentLimit) {
    std::string hundred = "#define F #1#9\nF(", hundredOne;
    for (int i = 1; i <= 100; ++i) hundred += (i > 1 ? "," : "") + std::to_string(i);
    hundredOne = hundred + ",101)\n#endif";
    hundred += ")";
    const Result ok = preprocess(hundred);
    EXPECT_TRUE(ok.ok) << ok.log;
    EXPECT_EQ(ok.output, "\n19");

    // The 101st argument stops the run at once: the stray #endif after it is never reached.
    const Result tooMany = preprocess(hundredOne);
    EXPECT_FALSE(tooMany.ok);
    EXPECT_EQ(tooMany.output, kFailure);
    EXPECT_EQ(tooMany.log, errorLine("defaultFilename", 2, "too many macro parameters"));
}

TEST(Preprocessor, WarningsOnlyWhenEnabled) {
    const struct {
        const char* label;
        std::string input;
        std::string log;
    } cases[] = {
        {"undef", "#define X\n#undef X Y", warningLine("defaultFilename", 2, "extra argument to #undef ignored")},
        {"ifdef", "#ifdef X Y\n#endif", warningLine("defaultFilename", 1, "extra argument to #ifdef ignored")},
        {"ifndef", "#ifndef X Y\n#endif", warningLine("defaultFilename", 1, "extra argument to #ifndef ignored")},
        {"else and endif", "#if 1\n#else x\n#endif z",
         warningLine("defaultFilename", 2, "extra argument to #else ignored") +
             warningLine("defaultFilename", 3, "extra argument to #endif ignored")},
        {"line break in a single-quoted string", "a\n'x\ny'",
         warningLine("defaultFilename", 2, "possible comment/string termination problem")},
        {"user macro named defined", "#define defined 1\n#if defined\nyes\n#endif",
         warningLine("defaultFilename", 2, "macro defined() already defined")},
        {"no warnings in skipped sections", "#if 0\n#ifdef X Y\n#else z\n#endif w\n#endif", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Result on = preprocess(c.input, withWarnings());
        EXPECT_TRUE(on.ok);
        EXPECT_EQ(on.log, c.log);
        const Result off = preprocess(c.input);
        EXPECT_TRUE(off.ok);
        EXPECT_EQ(off.log, "");
        EXPECT_EQ(off.output, on.output);
    }
    // The user's "defined" macro is the one used.
    EXPECT_EQ(preprocess("#define defined 0\n#if defined(X)\nyes\n#endif").output, "");
}

TEST(Preprocessor, InputFromNothingOrFromAFile) {
    test::LogCapture sink;
    PreprocessorJob none;
    std::string output = "previous ";
    none.outputText = &output;
    EXPECT_FALSE(none.run());
    EXPECT_EQ(output, std::string("previous ") + kFailure);
    EXPECT_EQ(sink.text(), errorLine("defaultFilename", 0, "no input data set"));

    TempDir dir;
    writeFile(dir / "in.cg", "#define X 2\nX\n#endif");
    NativeFile file(dir / "in.cg", FILE_READ);
    ASSERT_TRUE(file.isOpen);
    const Result result = preprocess("", [&](PreprocessorJob& job) {
        job.inputText = nullptr;
        job.inputFile = &file;
        job.fileName = "shaders/in.cg";
    });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.log, errorLine("shaders/in.cg", 3, "#endif without #if"));
}

class ChunkSink final : public IPreprocessorOutput {
public:
    void write(const char* text, size_t length) override { received.append(text, length); }
    std::string received;
};

TEST(Preprocessor, OutputGoesToTextAndSink) {
    ChunkSink sink;
    const Result ok = preprocess("#define X y\nX", [&](PreprocessorJob& job) { job.outputSink = &sink; });
    EXPECT_EQ(ok.output, "\ny");
    EXPECT_EQ(sink.received, "\ny");

    ChunkSink failedSink;
    const Result failed = preprocess("X\n#endif", [&](PreprocessorJob& job) {
        job.outputText = nullptr;
        job.outputSink = &failedSink;
    });
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failedSink.received, kFailure);
}

TEST(Preprocessor, Options) {
    const Result comments = preprocess("a/*c*/b//d\ne", [](PreprocessorJob& job) { job.commentOutput = true; });
    EXPECT_EQ(comments.output, "a/*c*/b//d\ne");

    // Without kept whitespace a line comment or a directive also takes its line break.
    const Result tight = preprocess("a // c\nb\n#define X 1\nX", [](PreprocessorJob& job) { job.keepWhitespace = false; });
    EXPECT_EQ(tight.output, "a b1");
}

TEST(Preprocessor, CommentSpecifications) {
    // A form whose letter is invalid is reported once and treated as a comment.
    const Result invalid = preprocess("a<<hidden>>b", [](PreprocessorJob& job) {
        job.commentSpecs.push_back({"<<", ">>", "ccx", 0, 0});
    });
    EXPECT_TRUE(invalid.ok);
    EXPECT_EQ(invalid.output, "ab");
    EXPECT_EQ(invalid.log, "error: invalid comment/string specification\n");

    const Result clash = preprocess("a", [](PreprocessorJob& job) { job.commentSpecs.push_back({"/*", "*)", "ccc", 0, 0}); });
    EXPECT_FALSE(clash.ok);
    EXPECT_EQ(clash.log, errorLine("defaultFilename", 1, "Comment/string already exists with a differen end"));

    // The same start and end replaces the form: here double quotes become quotes that expand.
    const Result replaced = preprocess("#define X 1\n\"X\" 'X'", [](PreprocessorJob& job) {
        job.commentSpecs.push_back({"\"", "\"", "ssQ", 0, 0});
    });
    EXPECT_TRUE(replaced.ok) << replaced.log;
    EXPECT_EQ(replaced.output, "\n1 'X'");

    // Per-context letters: 'i' leaves "<<" unrecognised in text, 'q' strips the delimiters in
    // macro arguments.
    const Result contexts = preprocess("#define F #1\n<<a>> F(<<b,c>>)", [](PreprocessorJob& job) {
        job.commentSpecs.push_back({"<<", ">>", "cqi", 0, 0});
    });
    EXPECT_TRUE(contexts.ok) << contexts.log;
    EXPECT_EQ(contexts.output, "\n<<a>> b,c");
}

TEST(Preprocessor, CustomCallSyntax) {
    const Configure atCalls = [](PreprocessorJob& job) {
        job.userSyntax.callStart = "@";
        job.userSyntax.callEnd = ";";
    };
    const Result ok = preprocess("#define F [#1]\nF @F(1); @F;", atCalls);
    EXPECT_TRUE(ok.ok) << ok.log;
    EXPECT_EQ(ok.output, "\nF [1] []");

    const Result unfinished = preprocess("#define F x\n@F(1)", atCalls);
    EXPECT_FALSE(unfinished.ok);
    EXPECT_EQ(unfinished.log, errorLine("defaultFilename", 2, "unfinished macro"));
}

TEST(Preprocessor, RecursionIsCutWithAnErrorAndTheInputGoesOn) {
    const struct {
        const char* label;
        std::string input;
        std::string message;
        int line;
    } cases[] = {
        {"self", "#define A A\nA", "macro recursion too deep", 2},
        {"mutual", "#define A x B\n#define B A\n\nA", "macro recursion too deep", 4},
        {"branching", "#define A A A\nA", "macro recursion too deep", 2},
        {"through arguments", "#define F(x) F(x)\nF(1)", "macro recursion too deep", 2},
        {"defeval of itself", "#define X X\n#defeval Y X", "macro recursion too deep", 2},
        {"doubling", [] {
             std::string s = "#define A0 xxxxxxxx\n";
             for (int i = 1; i <= 40; ++i)
                 s += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" + std::to_string(i - 1) + "\n";
             return s + "A40";
         }(), "macro expansion too large", 42},
        {"argument copies", "#define D #1#1#1#1#1#1#1#1\nD(D(D(D(D(D(D(D(D(x)))))))))", "macro expansion too large", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A stray #endif afterwards shows whether processing went on after the cut.
        const Result result = preprocess(c.input + "\n#endif");
        EXPECT_FALSE(result.ok);
        const std::string cut = errorLine("defaultFilename", c.line, c.message);
        const bool goesOn = c.message == "macro recursion too deep";
        EXPECT_EQ(result.log, goesOn ? cut + errorLine("defaultFilename", c.line + 1, "#endif without #if") : cut);
    }
}

TEST(Preprocessor, LargeInputIsProcessedInOnePass) {
    // Each expansion must not copy the rest of the input: 60000 calls over 1 MB would take hours.
    std::string source = "#define P(a, b) (a+b)\n";
    std::string expected = "\n";
    for (int i = 0; i < 60000; ++i) {
        source += "P(x, " + std::to_string(i % 10) + ") ";
        expected += "(x+" + std::to_string(i % 10) + ") ";
    }
    const Result result = preprocess(source);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.output, expected);
}

class PreprocessorIncludeTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem::instance().clear();
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 0));
    }
    void TearDown() override { FileSystem::instance().clear(); }

    void add(const std::string& path, const std::string& contents) { writeFile(dir / path, contents); }

    Result build(const std::string& source, const Configure& more = {}) {
        return preprocess(source, [&](PreprocessorJob& job) {
            job.fileName = "shared/shader/tempFile.cg";
            if (more) more(job);
        });
    }

    TempDir dir;
};

TEST_F(PreprocessorIncludeTest, IncludesRelativeToTheCurrentFileWithLineMarkers) {
    add("shared/shader/common.cg", "#define COMMON 1\nc=COMMON\n");
    const Result result = build("#include \"common.cg\"\nCOMMON");
    ASSERT_TRUE(result.ok) << result.log;
    EXPECT_EQ(result.output,
              "//include shared/shader/common.cg(1):1\n"
              "\nc=1\n"
              "//include shared/shader/tempFile.cg(1):2\n"
              "\n1");

    const Result quiet = build("#include <common.cg>\nCOMMON", [](PreprocessorJob& job) { job.lineMarkers = false; });
    EXPECT_EQ(quiet.output, "\nc=1\n\n1");
}

TEST_F(PreprocessorIncludeTest, NestedIncludesResolveFromTheirOwnFolder) {
    add("shared/shader/sub/inner.cg", "in\n#include \"leaf.cg\"\nout");
    add("shared/shader/sub/leaf.cg", "leaf");
    add("abs.cg", "abs");
    const Result result = build("x\n\n#include \"sub/inner.cg\"\n#include \"" + dir.path() + "/abs.cg\"\ny",
                                [](PreprocessorJob& job) { job.lineMarkers = false; });
    ASSERT_TRUE(result.ok) << result.log;
    EXPECT_EQ(result.output, "x\ninleaf\noutabs\ny");

    const Result marked = build("#include \"sub/inner.cg\"");
    EXPECT_EQ(marked.output,
              "//include shared/shader/sub/inner.cg(1):1\n"
              "in"
              "//include shared/shader/sub/leaf.cg(1):1\n"
              "leaf"
              "//include shared/shader/sub/inner.cg(2):2\n"
              "\nout"
              "//include shared/shader/tempFile.cg(1):2\n");
}

TEST_F(PreprocessorIncludeTest, ErrorsNameTheFileAndLineTheyAreIn) {
    add("shared/shader/bad.cg", "a\n#endif\n");
    const Result result = build("x\n#include \"bad.cg\"\n#endif\n#include \"nope.cg\"");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.log, errorLine("shared/shader/bad.cg", 2, "#endif without #if") +
                              errorLine("shared/shader/tempFile.cg", 3, "#endif without #if") +
                              errorLine("shared/shader/tempFile.cg", 4, "Could find include file: shared/shader/nope.cg"));

    add("shared/shader/ok.cg", "ok");
    const Result extra = build("#include \"ok.cg\" more", withWarnings());
    EXPECT_TRUE(extra.ok);
    EXPECT_EQ(extra.log, warningLine("shared/shader/tempFile.cg", 1, "extra argument to #include ignored"));
}

TEST_F(PreprocessorIncludeTest, IncludeCyclesAreCut) {
    add("shared/shader/self.cg", "#include \"self.cg\"\n#include \"self.cg\"\n");
    const Result result = build("#include \"self.cg\"\n#endif");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.log, errorLine("shared/shader/self.cg", 1, "include nesting too deep") +
                              errorLine("shared/shader/tempFile.cg", 2, "#endif without #if"));
}

// Valid sources cut at every position and with random byte flips: every run has to end, and it
// fails exactly when it logged an error.
TEST_F(PreprocessorIncludeTest, MalformedSourcesNeverHangOrCrash) {
    add("shared/shader/part.cg", "#define PART(a) [a]\n#if defined(PART)\npart\n#endif\n");
    std::vector<std::string> sources = {
        kBuilderCounters + "s : TEXUNITN; t NEXT_I_TEXCOORD(2) curUnit NUM_TEXCOORDS\n",
        "#include \"part.cg\"\n#define F(a, b) #2 a /* c */ \\\n more\nF(\"x,y\", (1,2)) PART(F(1\\,2, 3))\n"
        "#if 1 + 2 * 3 == 7 && length(ab) > 1 || x == x\n#elif 0x10\n#else\n#endif // tail\n"
        "#defeval G #eval -2147483648 / -1 % 3\n#ifdef G\n'q' G\n#undef G\n#endif\n",
    };
    for (const TextCase& c : kTextCases) sources.push_back(c.input);

    std::mt19937 random(20240613);
    int runs = 0;
    auto check = [&](const std::string& source) {
        const Result result = build(source);
        ++runs;
        const bool loggedError = result.log.find(") : error: ") != std::string::npos;
        EXPECT_EQ(result.ok, !loggedError) << source;
        if (!result.ok) {
            EXPECT_EQ(result.output, kFailure);
        }
    };
    for (const std::string& source : sources) {
        for (size_t cut = 0; cut <= source.size(); ++cut) check(source.substr(0, cut));
        for (int i = 0; i < 150 && !source.empty(); ++i) {
            std::string mutated = source;
            const int flips = 1 + static_cast<int>(random() % 3);
            for (int f = 0; f < flips; ++f)
                mutated[random() % mutated.size()] = static_cast<char>(random() % 256);
            check(mutated);
        }
    }
    EXPECT_GT(runs, 1000);
}

} // namespace
