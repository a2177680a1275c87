#pragma once
// Keyboard, mouse and joystick. The device turns window-system events into listener calls and keeps
// a small polled state of four axes and sixteen buttons. Key numbers are the classic SDL 1.2 key
// symbols scripts know (ASCII 8-127, arrows 273-276, F1 282 ...).

#include <memory>

namespace talven {

class IInputEventListener {
public:
    virtual ~IInputEventListener() = default;
    virtual bool keyEvent(unsigned short unicode, int key, int modifiers, bool pressed) = 0;
    // x from 0 (left) to 1 (right), y from 0 (bottom) to 1 (top); button 1..5, 0 for motion.
    virtual bool mouseEvent(float x, float y, bool buttonDown, bool buttonUp, int button) = 0;
};

enum InputDeviceMask : int { INPUT_KEYBOARD = 1, INPUT_MOUSE = 2, INPUT_JOYSTICK = 4 };

class IInputDevice {
public:
    virtual ~IInputDevice() = default;
    virtual int getNumJoysticks() = 0;
    virtual float getAxis(int device, int axis) = 0;
    virtual float getButton(int device, int button) = 0;
    virtual void getKeyboardAxisMapping(int axis, int* positiveKey, int* negativeKey) = 0;
    virtual int getKeyboardButtonMapping(int button) = 0;
    virtual void setKeyboardAxisMapping(int axis, int positiveKey, int negativeKey) = 0;
    virtual void setKeyboardButtonMapping(int button, int key) = 0;
    virtual void addListener(IInputEventListener* listener) = 0;  // not owned
    // x, y: fractions of the window from its top left corner, clamped to it; NaN or infinite
    // fractions move nothing.
    virtual void warpMouse(float x, float y) = 0;
    virtual void setShowCursor(bool show) = 0;
    virtual void enableKeyRepeat(bool enable) = 0;
    // Delivers every pending event to the listeners.
    virtual void processEvents() = 0;
    virtual void resetKeyboardState() = 0;
};

// The window system's input device for the devices of deviceMask (InputDeviceMask bits). The
// application holds it through this interface, so no window-system header reaches it.
std::unique_ptr<IInputDevice> createInputDevice(int deviceMask);

} // namespace talven
