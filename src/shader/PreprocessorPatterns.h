#pragma once
// Internal to the preprocessor: included by its sources (Preprocessor.cpp, PreprocessorDirectives.cpp
// through PreprocessorState.h) and by its unit tests, nothing else. The configurable syntax strings
// of PreprocessorSyntax and PreprocessorCommentSpec compiled into small patterns, matched at one
// position of a text, and the character classes the state machine scans by.

#include "shader/Preprocessor.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talven::preprocessor {

inline bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isIdentChar(unsigned char c) { return isLetter(c) || isDigit(c) || c == '_'; }
inline bool isIdentStart(unsigned char c) { return isLetter(c) || c == '_'; }

// The end of the run of identifier characters starting at pos (pos itself when there is none).
size_t identifierEnd(std::string_view text, size_t pos);
bool isIdentifier(std::string_view text);
// Without the blanks and line breaks around it.
std::string_view trimBlanks(std::string_view text);

struct PatternElement {
    enum Kind : uint8_t { Literal, Blanks, SomeBlanks, LineBreak } kind;
    char c;
};

struct Pattern {
    std::vector<PatternElement> elements;
    std::string rendered;  // the text the pattern stands for, for writing it into the output
    bool empty() const { return elements.empty(); }
};

// "\\w" zero or more blanks, "\\b" one or more, "\\n" a line break, "\\\\" a backslash; any other
// character (also after a backslash) stands for itself.
Pattern compilePattern(std::string_view text);

struct MatchResult {
    bool ok = false;
    size_t end = 0;
    bool endsInWhitespace = false;  // the last element consumed a blank or a line break
};

// The pattern matched at pos. A line break also matches the end of the text. frameStart: a line
// break at the very start of the pattern also matches at position 0, because the start of every
// input and expansion counts as following a line break.
MatchResult matchPattern(const Pattern& pattern, std::string_view text, size_t pos, bool frameStart);

// The characters a match can begin with, so the main loop tries patterns only where they can match.
struct FirstSet {
    std::array<bool, 256> chars{};
    bool anywhere = false;
    bool has(unsigned char c) const { return anywhere || chars[c]; }
};

// A pattern that can match empty text begins a match anywhere, unless a name follows it
// (identifierFollows, as after a call start): then a name's first character does.
FirstSet firstSet(const Pattern& pattern, bool identifierFollows);

struct CompiledSyntax {
    Pattern callStart, callEnd, argStart, argSeparator, argEnd;
    char argRef = '#';
    char quote = 0;
    char nestOpen = '(';
    char nestClose = ')';
    FirstSet first;  // where a call can begin
};

CompiledSyntax compileSyntax(const PreprocessorSyntax& syntax);

// Where a comment or string form is met: the index into its behaviour letters.
enum Context { kDirectiveArgs = 0, kMacroArgs = 1, kPlainText = 2 };

struct CommentForm {
    std::string startText, endText;  // as configured, to recognise a re-definition
    Pattern start, end;
    char behaviour[3] = {'c', 'c', 'c'};
    char escape = 0;
    char warn = 0;
};

} // namespace talven::preprocessor
