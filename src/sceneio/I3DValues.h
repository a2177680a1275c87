#pragma once
// How values are spelled in i3d scene files. Every number goes through the engine's own decimal
// reader, so the C locale never changes what a file means. A present value that holds no number
// leaves the default, as the C library's scanf would.

#include <cstdint>

namespace talven::i3d {

// The value of an attribute in Expat's (name, value, ..., null) array; null when absent.
const char* findAttribute(const char** attributes, const char* name);

// True only for "true" in any letter case; absent is false.
bool trueOnly(const char* value);
// False only for "false" in any letter case; absent gives absentValue.
bool falseOnly(const char* value, bool absentValue);

// One number after optional white space ("%f", atof); a value without one gives fallback.
float readFloat(const char* value, float fallback);
// One integer after optional white space ("%d", atoi), saturated to the int range.
int readInt(const char* value, int fallback);
// A leading run of decimal digits, saturated to 32 bits; fallback without digits.
uint32_t readUnsigned(const char* value, uint32_t fallback);
// An attribute of an element read as one number; fallback when absent or without a number.
float floatAttribute(const char** attributes, const char* name, float fallback);
int intAttribute(const char** attributes, const char* name, int fallback);
// A number the file may leave out: when present, stored in value and marked in present.
void optionalFloatAttribute(const char** attributes, const char* name, bool& present, float& value);

// "%f %f ..." with count conversions: fills out[] in order and stops at the first piece that is no
// number, leaving the rest as they were. Returns how many it read.
int scanFloats(const char* value, float* out, int count);

// Lists: split at every single space; each piece is a number (an empty piece, as between two
// spaces, counts as 0). At most max values are stored; returns how many pieces (at most max) the
// list holds. Absent: 0.
int readFloatList(const char* value, float* out, int max);
// The same with unsigned decimal digit runs, saturated to 32 bits.
int readUnsignedList(const char* value, uint32_t* out, int max);

// A bit mask with C prefixes: decimal, "0x" hexadecimal or leading "0" octal; a leading "-"
// negates modulo 2^32; values beyond 32 bits saturate. Absent or no digits: fallback.
uint32_t readMask(const char* value, uint32_t fallback);
// The same, decimal only.
uint32_t readDecimalMask(const char* value, uint32_t fallback);

} // namespace talven::i3d
