#include "scenegraph/SplineScriptApi.h"

#include "scenegraph/Shape.h"
#include "scenegraph/SplineGeometry.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"
#include "script/ScriptVector.h"

namespace talven {

namespace {

using namespace script_types;

// The shape an id names when its geometry is a curve; null (no results) for anything else.
Shape* splineShape(ScriptCallFrame& frame, const SplineCurve** curve) {
    Entity* entity = EntityRegistry::instance().find(argInt(frame.arg(0)));
    if (!entity || !(entity->getTypeFlags() & kShapeBit)) return nullptr;
    auto* shape = static_cast<Shape*>(static_cast<Node*>(entity));
    *curve = shapeSplineCurve(*shape);
    return *curve ? shape : nullptr;
}

void getSplinePosition(void*, ScriptCallFrame& frame) {
    const SplineCurve* curve = nullptr;
    if (Shape* shape = splineShape(frame, &curve))
        setVectorResult(frame, splineWorldPosition(*curve, shape->getWorldMatrix(), argFloat(frame.arg(1))));
}

void getSplineOrientation(void*, ScriptCallFrame& frame) {
    const SplineCurve* curve = nullptr;
    if (Shape* shape = splineShape(frame, &curve))
        setVectorResult(frame, splineWorldOrientation(*curve, shape->getWorldMatrix(), argFloat(frame.arg(1)),
                                                      argVector(frame, 2)));
}

void getSplineLength(void*, ScriptCallFrame& frame) {
    const SplineCurve* curve = nullptr;
    splineShape(frame, &curve);
    frame.result(0).setFloat(curve ? curve->totalLength : 0.0f);
}

} // namespace

void registerSplineScriptFunctions(IScriptSystem& scripts) {
    scripts.registerFunction(Method("getSplinePosition", getSplinePosition, {kInt, kFloat}, {kFloat, kFloat, kFloat}));
    scripts.registerFunction(Method("getSplineOrientation", getSplineOrientation,
                                    {kInt, kFloat, kFloat, kFloat, kFloat}, {kFloat, kFloat, kFloat}));
    scripts.registerFunction(Method("getSplineLength", getSplineLength, {kInt}, {kFloat}));
}

} // namespace talven
