#pragma once
// The script functions that sample curve shapes: getSplinePosition, getSplineOrientation and
// getSplineLength.

namespace talven {

class IScriptSystem;

void registerSplineScriptFunctions(IScriptSystem& scripts);

} // namespace talven
