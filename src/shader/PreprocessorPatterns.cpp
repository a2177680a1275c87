#include "shader/PreprocessorPatterns.h"

namespace talven::preprocessor {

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

} // namespace talven::preprocessor
