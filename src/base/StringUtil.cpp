#include "base/StringUtil.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace talven {

const char* readDecimal(const char* text, float* out) {
    if (!text) {
        *out = 0.0f;
        return text;
    }
    const char* p = text;
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Accumulate in double so that long fractions do not lose precision before the final rounding.
    double value = 0.0;
    while (*p >= '0' && *p <= '9') value = value * 10.0 + (*p++ - '0');
    if (*p == '.') {
        ++p;
        double scale = 0.1;
        while (*p >= '0' && *p <= '9') {
            value += (*p++ - '0') * scale;
            scale *= 0.1;
        }
    }
    if (*p == 'e') {
        const char* exponentStart = p;
        ++p;
        bool negativeExponent = false;
        if (*p == '+' || *p == '-') negativeExponent = (*p++ == '-');
        if (*p >= '0' && *p <= '9') {
            int exponent = 0;
            while (*p >= '0' && *p <= '9') {
                if (exponent < 10000) exponent = exponent * 10 + (*p - '0');
                ++p;
            }
            // Zero times an overflowing power would be NaN; a zero mantissa stays zero.
            if (value != 0.0) {
                double factor = std::pow(10.0, exponent);
                value = negativeExponent ? value / factor : value * factor;
            }
        } else {
            p = exponentStart;  // a bare "e" is not part of the number
        }
    }
    *out = static_cast<float>(negative ? -value : value);
    return p;
}

float parseDecimal(const char* text) {
    float value = 0.0f;
    if (text) readDecimal(text, &value);
    return value;
}

int parseInt(const char* text) { return text ? std::atoi(text) : 0; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool equalsIgnoreCase(const char* a, const char* b) {
    if (!a || !b) return false;
    return equalsIgnoreCase(std::string_view(a), std::string_view(b));
}

bool isTrueText(const char* text) { return equalsIgnoreCase(text, "true"); }

std::string toLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string formatFloat(float value) {
    if (std::isnan(value)) return "nan";  // the sign of a NaN means nothing, and 0/0 makes a negative one
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

} // namespace talven
