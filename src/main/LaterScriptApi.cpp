#include "main/LaterScriptApi.h"

namespace talven {

namespace {
constexpr const char* kCurves = "spline curves";
} // namespace

const LaterScriptEntry kLaterScriptEntries[] = {
    {nullptr, "getSplinePosition", kCurves},
    {nullptr, "getSplineOrientation", kCurves},
    {nullptr, "getSplineLength", kCurves},
};
const int kLaterScriptEntryCount = int(sizeof kLaterScriptEntries / sizeof kLaterScriptEntries[0]);

} // namespace talven
