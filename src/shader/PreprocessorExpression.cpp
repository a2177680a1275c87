#include "shader/PreprocessorExpression.h"

#include "base/Log.h"
#include "shader/PreprocessorPatterns.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace talven::preprocessor {

namespace {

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

} // namespace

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

} // namespace talven::preprocessor
