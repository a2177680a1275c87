#include "sceneio/I3DValues.h"

#include "base/StringUtil.h"

#include <cstring>
#include <limits>

namespace talven::i3d {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text starts a number the decimal reader takes: digits, or "." or "-" before them.
bool startsNumber(const char* p) {
    if (*p == '-') ++p;
    if (*p == '.') ++p;
    return isDigit(*p);
}

// One scanf-style number at p (white space and a "+" skipped); null when there is none.
const char* scanOne(const char* p, float* out) {
    while (isBlank(*p)) ++p;
    if (*p == '+' && p[1] != '-') ++p;
    if (!startsNumber(p)) return nullptr;
    return readDecimal(p, out);
}

uint32_t saturatedDigits(const char*& p, uint32_t base) {
    uint64_t value = 0;
    for (;; ++p) {
        uint32_t digit;
        if (isDigit(*p)) digit = uint32_t(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f') digit = uint32_t(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F') digit = uint32_t(*p - 'A' + 10);
        else break;
        if (digit >= base) break;
        value = value * base + digit;
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // keeps saturating without overflowing
    }
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
}

uint32_t readMaskWith(const char* value, uint32_t fallback, bool prefixes) {
    if (!value) return fallback;
    const char* p = value;
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    uint32_t base = 10;
    if (prefixes && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        (isDigit(p[2]) || (p[2] >= 'a' && p[2] <= 'f') || (p[2] >= 'A' && p[2] <= 'F'))) {
        base = 16;
        p += 2;
    } else if (prefixes && p[0] == '0') {
        base = 8;
    }
    if (!isDigit(*p) && !(base == 16)) return fallback;
    const uint32_t magnitude = saturatedDigits(p, base);
    return negative ? uint32_t(0u - magnitude) : magnitude;
}

} // namespace

const char* findAttribute(const char** attributes, const char* name) {
    if (!attributes) return nullptr;
    for (const char** a = attributes; a[0]; a += 2)
        if (std::strcmp(a[0], name) == 0) return a[1];
    return nullptr;
}

bool trueOnly(const char* value) { return value && equalsIgnoreCase(value, "true"); }

bool falseOnly(const char* value, bool absentValue) {
    if (!value) return absentValue;
    return !equalsIgnoreCase(value, "false");
}

float readFloat(const char* value, float fallback) {
    float result = fallback;
    if (value) scanOne(value, &result);
    return result;
}

int readInt(const char* value, int fallback) {
    if (!value) return fallback;
    const char* p = value;
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    if (!isDigit(*p)) return fallback;
    int64_t magnitude = 0;
    for (; isDigit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > int64_t(std::numeric_limits<int>::max()) + 1) magnitude = int64_t(std::numeric_limits<int>::max()) + 1;
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return int(signedValue);
}

uint32_t readUnsigned(const char* value, uint32_t fallback) {
    if (!value) return fallback;
    const char* p = value;
    if (!isDigit(*p)) return fallback;
    return saturatedDigits(p, 10);
}

float floatAttribute(const char** attributes, const char* name, float fallback) {
    return readFloat(findAttribute(attributes, name), fallback);
}

int intAttribute(const char** attributes, const char* name, int fallback) {
    return readInt(findAttribute(attributes, name), fallback);
}

void optionalFloatAttribute(const char** attributes, const char* name, bool& present, float& value) {
    if (const char* text = findAttribute(attributes, name)) {
        present = true;
        value = readFloat(text, 0.0f);
    }
}

int scanFloats(const char* value, float* out, int count) {
    if (!value) return 0;
    const char* p = value;
    int n = 0;
    while (n < count) {
        float v;
        const char* next = scanOne(p, &v);
        if (!next) break;
        out[n++] = v;
        p = next;
    }
    return n;
}

int readFloatList(const char* value, float* out, int max) {
    if (!value) return 0;
    const char* p = value;
    int n = 0;
    while (n < max) {
        float v = 0.0f;
        if (*p != ' ' && *p != '\0') readDecimal(p, &v);
        out[n++] = v;
        while (*p != ' ' && *p != '\0') ++p;  // the rest of the piece
        if (*p == '\0') break;
        ++p;  // exactly one separator: the next piece may be empty
    }
    return n;
}

int readUnsignedList(const char* value, uint32_t* out, int max) {
    if (!value) return 0;
    const char* p = value;
    int n = 0;
    while (n < max) {
        out[n++] = saturatedDigits(p, 10);
        while (*p != ' ' && *p != '\0') ++p;
        if (*p == '\0') break;
        ++p;
    }
    return n;
}

uint32_t readMask(const char* value, uint32_t fallback) { return readMaskWith(value, fallback, true); }
uint32_t readDecimalMask(const char* value, uint32_t fallback) { return readMaskWith(value, fallback, false); }

} // namespace talven::i3d
