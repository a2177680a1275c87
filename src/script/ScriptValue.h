#pragma once
// Values exchanged between the engine and scripts: tagged slots, 13 per call (10 arguments, then 3
// results). Slots hold native-width values, so pointers fit on 64-bit machines.

#include <cstdint>
#include <cstring>

namespace talven {

enum ScriptValueType : int32_t {
    SCRIPT_NONE = 0,
    SCRIPT_INTEGER = 1,
    SCRIPT_BOOLEAN = 2,
    SCRIPT_FLOAT = 3,
    SCRIPT_STRING = 4,
    SCRIPT_REFERENCE = 6,
};

// Short names for declaring native functions' argument and result types.
namespace script_types {
constexpr int32_t kAny = 0;  // any script value; a table becomes a script reference
constexpr int32_t kInt = 1;
constexpr int32_t kBool = 2;
constexpr int32_t kFloat = 3;
constexpr int32_t kString = 4;
} // namespace script_types

// A handle to a script table kept alive by the script system; released with releaseReference.
using ScriptReference = int32_t;

struct ScriptValue {
    union {
        int32_t i;
        bool b;
        float f;
        const char* s;
        ScriptReference* ref;
    };
    int32_t type;

    void setInt(int32_t value) { clear(); i = value; type = SCRIPT_INTEGER; }
    void setBool(bool value) { clear(); b = value; type = SCRIPT_BOOLEAN; }
    void setFloat(float value) { clear(); f = value; type = SCRIPT_FLOAT; }
    void setString(const char* value) { clear(); s = value; type = SCRIPT_STRING; }
    void clear() { s = nullptr; type = SCRIPT_NONE; }
};

// Takes a script reference out of an argument slot: the caller owns it from then on and releases it
// with IScriptSystem::releaseReference. References left in argument slots are released after the
// native call returns, so a table argument nobody keeps costs nothing.
inline ScriptReference* takeReference(ScriptValue& value) {
    if (value.type != SCRIPT_REFERENCE) return nullptr;
    ScriptReference* reference = value.ref;
    value.ref = nullptr;
    return reference;
}

// Script numbers are doubles. Truncated toward zero and then taken modulo 2^32, so 0xFFFFFFFF reads
// as -1 (all bits set), as bit masks need; a plain cast of a value outside int32 is undefined.
// NaN, infinities and values beyond 64 bits read as 0.
inline int32_t numberToInt32(double value) {
    if (!(value > -9.2e18 && value < 9.2e18)) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(value));
}

// Argument readers for native functions: a slot of another type converts the way C would, a
// missing argument reads as 0, false or null.
inline int32_t argInt(const ScriptValue& v) {
    switch (v.type) {
    case SCRIPT_INTEGER: return v.i;
    case SCRIPT_FLOAT: return numberToInt32(v.f);
    case SCRIPT_BOOLEAN: return v.b ? 1 : 0;
    default: return 0;
    }
}
inline float argFloat(const ScriptValue& v) {
    switch (v.type) {
    case SCRIPT_FLOAT: return v.f;
    case SCRIPT_INTEGER: return static_cast<float>(v.i);
    case SCRIPT_BOOLEAN: return v.b ? 1.0f : 0.0f;
    default: return 0.0f;
    }
}
inline bool argBool(const ScriptValue& v) {
    switch (v.type) {
    case SCRIPT_BOOLEAN: return v.b;
    case SCRIPT_INTEGER: return v.i != 0;
    case SCRIPT_FLOAT: return v.f != 0.0f;
    default: return false;
    }
}
inline const char* argString(const ScriptValue& v) { return v.type == SCRIPT_STRING ? v.s : nullptr; }

constexpr int kScriptMaxArgs = 10;
constexpr int kScriptMaxResults = 3;
constexpr int kScriptFrameSize = kScriptMaxArgs + kScriptMaxResults;

struct ScriptCallFrame {
    ScriptValue slots[kScriptFrameSize];

    ScriptCallFrame() { std::memset(static_cast<void*>(slots), 0, sizeof slots); }
    ScriptValue& arg(int index) { return slots[index]; }
    ScriptValue& result(int index) { return slots[kScriptMaxArgs + index]; }
};

} // namespace talven
