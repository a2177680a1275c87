#pragma once
// Vectors as scripts pass them: three number arguments in a row, three number results.

#include "base/Math.h"
#include "script/ScriptValue.h"

namespace talven {

inline Vector3 argVector(ScriptCallFrame& frame, int first) {
    return {argFloat(frame.arg(first)), argFloat(frame.arg(first + 1)), argFloat(frame.arg(first + 2))};
}

inline void setVectorResult(ScriptCallFrame& frame, const Vector3& v) {
    frame.result(0).setFloat(v.x);
    frame.result(1).setFloat(v.y);
    frame.result(2).setFloat(v.z);
}

} // namespace talven
