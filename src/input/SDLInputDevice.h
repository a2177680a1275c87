#pragma once

#include "input/IInputDevice.h"

#include <vector>

namespace talven {

class SDLInputDevice final : public IInputDevice {
public:
    explicit SDLInputDevice(int deviceMask);
    ~SDLInputDevice() override;

    int getNumJoysticks() override;
    float getAxis(int device, int axis) override;
    float getButton(int device, int button) override;
    void getKeyboardAxisMapping(int axis, int* positiveKey, int* negativeKey) override;
    int getKeyboardButtonMapping(int button) override;
    void setKeyboardAxisMapping(int axis, int positiveKey, int negativeKey) override;
    void setKeyboardButtonMapping(int button, int key) override;
    void addListener(IInputEventListener* listener) override;
    void warpMouse(float x, float y) override;
    void setShowCursor(bool show) override;
    void enableKeyRepeat(bool enable) override;
    void processEvents() override;
    void resetKeyboardState() override;

    int deviceMask() const { return devices_; }

private:
    int devices_;
    bool keyRepeat_ = false;
    bool showCursor_ = true;
    int axisPositiveKeys_[4] = {};
    int axisNegativeKeys_[4] = {};
    int buttonKeys_[16] = {};
    int keyboardAxes_[4] = {};
    int keyboardButtons_[16] = {};
    float joystickAxes_[4] = {};
    float joystickButtons_[16] = {};
    std::vector<IInputEventListener*> listeners_;
};

// Translates an SDL2 key symbol into the SDL 1.2 key number scripts see (0 when unknown).
int translateSdlKey(int sdl2Keycode);

} // namespace talven
