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
