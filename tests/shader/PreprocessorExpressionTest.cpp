// The expressions of #if, #elif and #eval: through whole preprocessor runs, and the evaluator on its
// own where a run cannot reach it.
#include "shader/PreprocessorExpression.h"
#include "shader/PreprocessorTestSupport.h"

#include <string>

using namespace talven;
using namespace talven::test;

namespace {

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

// Parentheses and unary operators nest one level each; past the limit the text is not an
// expression, so a hostile source cannot exhaust the stack. A run reaches the evaluator only after
// expansion, which has limits of its own.
TEST(PreprocessorExpression, NestingDepthIsLimited) {
    auto nested = [](int levels, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += open;
        text += "7";
        for (int i = 0; i < levels; ++i) text += close;
        return text;
    };
    EXPECT_EQ(preprocessor::evaluateExpression(nested(preprocessor::kMaxEvaluationDepth, "(", ")")), 7);
    EXPECT_EQ(preprocessor::evaluateExpression(nested(preprocessor::kMaxEvaluationDepth + 1, "(", ")")), std::nullopt);
    EXPECT_EQ(preprocessor::evaluateExpression(nested(preprocessor::kMaxEvaluationDepth, "~", "")), 7);
    EXPECT_EQ(preprocessor::evaluateExpression(nested(preprocessor::kMaxEvaluationDepth + 1, "~", "")), std::nullopt);
    // A deep chain of one operator folds without nesting.
    EXPECT_EQ(preprocessor::evaluateExpression(nested(1000, "1+", "")), 1007);
}

} // namespace
