// The syntax patterns on their own: what each escape matches, where a line break may stand for the
// start of a frame, and the characters the scanner tries a pattern at. Whole runs reach only the
// default syntax; a job may configure any pattern.
#include "shader/PreprocessorPatterns.h"

#include <gtest/gtest.h>

#include <string>

using namespace talven::preprocessor;

namespace {

struct MatchCase {
    const char* pattern;
    const char* text;
    size_t pos;
    bool frameStart;
    bool ok;
    size_t end;
    bool endsInWhitespace;
};

const MatchCase kMatches[] = {
    // "\\w": any number of blanks, none included; "\\b": at least one.
    {"a\\wb", "ab", 0, false, true, 2, false},
    {"a\\wb", "a \t b", 0, false, true, 5, false},
    {"a\\bb", "ab", 0, false, false, 0, false},
    {"a\\bb", "a \tb", 0, false, true, 4, false},
    {"#\\w", "#  x", 0, false, true, 3, true},
    {"#\\w", "#x", 0, false, true, 1, false},
    // "\\n": a line break, or the end of the text without consuming anything.
    {"x\\n", "x\ny", 0, false, true, 2, true},
    {"x\\n", "x", 0, false, true, 1, false},
    {"x\\n", "xy", 0, false, false, 0, false},
    // A leading "\\n" stands for the start of a frame only when asked, and only at position 0.
    {"\\n#", "#", 0, true, true, 1, false},
    {"\\n#", "#", 0, false, false, 0, false},
    {"\\n#", "a#", 1, true, false, 0, false},
    {"\\n#", "a\n#", 1, true, true, 3, false},
    {"\\w\\n#", "#", 0, true, false, 0, false},
    // "\\\\" is one backslash; a backslash before any other character is itself.
    {"\\\\", "\\", 0, false, true, 1, false},
    {"\\\\", "\\\\", 0, false, true, 1, false},
    {"\\x", "\\x", 0, false, true, 2, false},
    {"\\", "\\", 0, false, true, 1, false},
    // Matching starts at pos, and the empty pattern matches there.
    {"bc", "abc", 1, false, true, 3, false},
    {"", "abc", 2, false, true, 2, false},
};

TEST(PreprocessorPatterns, MatchTable) {
    for (const MatchCase& c : kMatches) {
        SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" on \"" + c.text + "\" at " + std::to_string(c.pos));
        const MatchResult result = matchPattern(compilePattern(c.pattern), c.text, c.pos, c.frameStart);
        EXPECT_EQ(result.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.endsInWhitespace, c.endsInWhitespace);
    }
}

// The text a pattern stands for is what line markers are written with.
TEST(PreprocessorPatterns, RenderedText) {
    EXPECT_EQ(compilePattern("//").rendered, "//");
    EXPECT_EQ(compilePattern("\\n\\w#\\w").rendered, "\n#");
    EXPECT_EQ(compilePattern("a\\bb\\n").rendered, "a b\n");
    EXPECT_EQ(compilePattern("\\\\\\n").rendered, "\\\n");
    EXPECT_TRUE(compilePattern("").empty());
}

// Every character a match can begin with must be in the set, or the scanner never tries the pattern
// there (the start of a frame aside: the scanner tries directives there always).
TEST(PreprocessorPatterns, FirstSetHoldsEveryCharacterAMatchCanBeginWith) {
    EXPECT_TRUE(firstSet(compilePattern("/*"), false).has('/'));

    const FirstSet blanksFirst = firstSet(compilePattern("\\w#"), false);
    EXPECT_TRUE(blanksFirst.has(' '));
    EXPECT_TRUE(blanksFirst.has('\t'));
    EXPECT_TRUE(blanksFirst.has('#'));

    EXPECT_TRUE(firstSet(compilePattern("\\n\\w#"), false).has('\n'));

    // A call start that can match nothing begins where the macro's name does.
    const FirstSet name = firstSet(compilePattern(""), true);
    for (unsigned char c : {'a', 'Z', '_'}) EXPECT_TRUE(name.has(c)) << c;
    const FirstSet blanksThenName = firstSet(compilePattern("\\w"), true);
    EXPECT_TRUE(blanksThenName.has(' '));
    EXPECT_TRUE(blanksThenName.has('x'));

    // Without a name after it, such a pattern can begin anywhere.
    EXPECT_TRUE(firstSet(compilePattern("\\w"), false).anywhere);
}

} // namespace
