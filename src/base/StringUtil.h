#pragma once
// Text helpers shared by every subsystem that reads numbers and names from data files.

#include <string>
#include <string_view>

namespace talven {

// The engine's decimal reader, independent of the C locale: optional leading blanks (only ' '), an
// optional '-', digits, optionally '.' and digits, optionally a lower-case 'e' with an optional sign
// and digits. A leading '+', an upper-case 'E' and hexadecimal forms end the number. Reads nothing
// -> 0. Stores the value in *out and returns the position after the number.
const char* readDecimal(const char* text, float* out);
float parseDecimal(const char* text);  // 0 for null

// C atoi semantics (leading blanks, optional sign, digits; 0 when nothing is read), null-safe.
int parseInt(const char* text);

// Equality ignoring ASCII case; a null string equals nothing.
bool equalsIgnoreCase(const char* a, const char* b);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// "true" in any letter case.
bool isTrueText(const char* text);

std::string toLower(std::string_view text);

// The default stream format of a float (six significant digits, no trailing zeros: 1, 0.75, 1.5).
std::string formatFloat(float value);

} // namespace talven
