#pragma once
// The script functions that read and steer the input device: axes, buttons, key mappings, the
// mouse pointer and its visibility.

namespace talven {

class IInputDevice;
class IScriptSystem;

// device() is asked on every call, so the functions follow the device the engine currently has;
// without one they do nothing and read 0.
using InputDeviceGetter = IInputDevice* (*)();

void registerInputScriptFunctions(IScriptSystem& scripts, InputDeviceGetter device);

} // namespace talven
