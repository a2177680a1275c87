// The preprocessor as a whole: macros and their arguments, comment and string forms, the job's
// input, output and options, and the limits that keep malformed sources from hanging the run.
// Directives are tested in PreprocessorDirectivesTest.cpp, expressions in
// PreprocessorExpressionTest.cpp, the syntax patterns in PreprocessorPatternsTest.cpp.
#include "shader/PreprocessorTestSupport.h"

#include <random>
#include <string>
#include <vector>

using namespace talven;
using namespace talven::test;

namespace {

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

// Errors of the scanner itself rather than of a directive.
const ErrorCase kScanningErrors[] = {
    {"argument list never closed", "#define F x\n\nF(a,\nb", errorLine("defaultFilename", 3, "unfinished macro argument")},
    {"block comment never closed", "a\n/* abc\n", errorLine("defaultFilename", 2, "input ended while scanning a comment/string")},
    {"string never closed", "\"abc", errorLine("defaultFilename", 1, "input ended while scanning a comment/string")},
    {"string never closed in a directive line", "#define S \"abc\n\nS",
     errorLine("defaultFilename", 1, "input ended while scanning a comment/string")},
};

TEST(Preprocessor, ScanningErrorsNameFileAndLineAndFailTheRun) {
    for (const ErrorCase& c : kScanningErrors) {
        SCOPED_TRACE(c.label);
        const Result result = preprocess(c.input);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.output, kFailure);
        EXPECT_EQ(result.log, c.log);
    }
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
