// The directives: #define and #defeval, #undef, the conditional sections, #include and #eval, with
// the errors and warnings each reports.
#include "shader/PreprocessorTestSupport.h"

#include <string>

using namespace talven;
using namespace talven::test;

namespace {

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

} // namespace
