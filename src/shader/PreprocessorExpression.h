#pragma once
// Internal to the preprocessor: included by its sources (PreprocessorDirectives.cpp evaluates #if,
// #elif and #eval) and by its unit tests, nothing else. The integer and text expressions those
// directives compute once their macros are expanded.

#include <cstdint>
#include <optional>
#include <string_view>

namespace talven::preprocessor {

// Nesting of parentheses and unary operators an expression may have; deeper ones do not evaluate.
constexpr int kMaxEvaluationDepth = 128;

// The value of an expanded expression: 32-bit integers that wrap on overflow, C's binary operators
// (|| && | ^ & != == >= > <= < + - * / %, grouped from the left, with the rank order of that list)
// and unary ~ ! -, decimal, octal and hexadecimal literals, and length(text) for the number of
// characters between its parentheses. A comparison with a side that is not a number compares the
// texts of both sides. Division or modulo by zero warns and gives 0. Nothing when the text is not
// an expression. depth: the nesting already entered, for the recursion limit.
std::optional<int32_t> evaluateExpression(std::string_view text, int depth = 0);

} // namespace talven::preprocessor
