#include "input/InputScriptApi.h"

#include "base/Log.h"
#include "base/StringUtil.h"
#include "input/IInputDevice.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"

#include <cmath>

namespace talven {

namespace {

using namespace script_types;

// Native functions carry no user data, so the getter lives here.
InputDeviceGetter g_device = nullptr;

IInputDevice* device() { return g_device ? g_device() : nullptr; }

void wrapMousePosition(void*, ScriptCallFrame& frame) {
    const float x = argFloat(frame.arg(0));
    const float y = argFloat(frame.arg(1));
    if (!std::isfinite(x) || !std::isfinite(y)) {
        logWrite("Error: wrapMousePosition, the position must be finite fractions of the window, not " +
                 formatFloat(x) + ", " + formatFloat(y) + "\n");
        return;
    }
    if (IInputDevice* input = device()) input->warpMouse(x, y);
}

void setShowMouseCursor(void*, ScriptCallFrame& frame) {
    if (IInputDevice* input = device()) input->setShowCursor(argBool(frame.arg(0)));
}

void getInputAxis(void*, ScriptCallFrame& frame) {
    IInputDevice* input = device();
    frame.result(0).setFloat(input ? input->getAxis(0, argInt(frame.arg(0))) : 0.0f);
}

void getInputButton(void*, ScriptCallFrame& frame) {
    IInputDevice* input = device();
    frame.result(0).setFloat(input ? input->getButton(0, argInt(frame.arg(0))) : 0.0f);
}

void getKeyboardAxisMapping(void*, ScriptCallFrame& frame) {
    int positiveKey = 0, negativeKey = 0;
    if (IInputDevice* input = device()) input->getKeyboardAxisMapping(argInt(frame.arg(0)), &positiveKey, &negativeKey);
    frame.result(0).setInt(positiveKey);
    frame.result(1).setInt(negativeKey);
}

void getKeyboardButtonMapping(void*, ScriptCallFrame& frame) {
    IInputDevice* input = device();
    frame.result(0).setInt(input ? input->getKeyboardButtonMapping(argInt(frame.arg(0))) : 0);
}

void setKeyboardAxisMapping(void*, ScriptCallFrame& frame) {
    if (IInputDevice* input = device())
        input->setKeyboardAxisMapping(argInt(frame.arg(0)), argInt(frame.arg(1)), argInt(frame.arg(2)));
}

void setKeyboardButtonMapping(void*, ScriptCallFrame& frame) {
    if (IInputDevice* input = device()) input->setKeyboardButtonMapping(argInt(frame.arg(0)), argInt(frame.arg(1)));
}

} // namespace

void registerInputScriptFunctions(IScriptSystem& scripts, InputDeviceGetter getter) {
    g_device = getter;
    scripts.registerFunction(Method("wrapMousePosition", wrapMousePosition, {kFloat, kFloat}, {}));
    scripts.registerFunction(Method("setShowMouseCursor", setShowMouseCursor, {kBool}, {}));
    scripts.registerFunction(Method("getInputAxis", getInputAxis, {kInt}, {kFloat}));
    scripts.registerFunction(Method("getInputButton", getInputButton, {kInt}, {kFloat}));
    scripts.registerFunction(Method("getKeyboardAxisMapping", getKeyboardAxisMapping, {kInt}, {kInt, kInt}));
    scripts.registerFunction(Method("getKeyboardButtonMapping", getKeyboardButtonMapping, {kInt}, {kInt}));
    scripts.registerFunction(Method("setKeyboardAxisMapping", setKeyboardAxisMapping, {kInt, kInt, kInt}, {}));
    scripts.registerFunction(Method("setKeyboardButtonMapping", setKeyboardButtonMapping, {kInt, kInt}, {}));
}

} // namespace talven
