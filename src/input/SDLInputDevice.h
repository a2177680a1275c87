#pragma once

#include "input/IInputDevice.h"

#include <cstdint>
#include <vector>

struct _SDL_Joystick;
struct SDL_KeyboardEvent;

namespace talven {

// Reads keyboard, mouse and the first joystick from SDL2 and presents them the way scripts have
// always seen them: classic SDL 1.2 key numbers and modifier bits, one character per key press,
// mouse coordinates as fractions of the window with y pointing up.
class SDLInputDevice final : public IInputDevice {
public:
    static constexpr int kNumAxes = 4;
    static constexpr int kNumButtons = 16;

    explicit SDLInputDevice(int deviceMask);
    ~SDLInputDevice() override;
    SDLInputDevice(const SDLInputDevice&) = delete;
    SDLInputDevice& operator=(const SDLInputDevice&) = delete;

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
    bool hasFocus() const { return hasFocus_; }

private:
    void installDefaultMappings();
    void openJoystick();
    void handleKey(const SDL_KeyboardEvent& event);
    void updateMappedState(int key, bool pressed);
    void handleFocus(bool focused);
    void deliverMouse(uint32_t windowId, int x, int y, bool buttonDown, bool buttonUp, int button);

    int devices_;
    uint32_t initialisedSubsystems_ = 0;
    _SDL_Joystick* joystick_ = nullptr;
    int buttonKeys_[kNumButtons] = {};
    int axisPositiveKeys_[kNumAxes] = {};
    int axisNegativeKeys_[kNumAxes] = {};
    int keyboardAxes_[kNumAxes] = {};
    float joystickAxes_[kNumAxes] = {};
    int keyboardButtons_[kNumButtons] = {};
    float joystickButtons_[kNumButtons] = {};
    bool hasFocus_ = true;
    bool showCursor_ = true;
    bool keyRepeat_ = false;
    std::vector<IInputEventListener*> listeners_;
};

// Translates an SDL2 key symbol into the SDL 1.2 key number scripts see (0 when unknown).
int translateSdlKey(int sdl2Keycode);
// Translates SDL2 KMOD_* bits into the SDL 1.2 modifier bits scripts see.
int translateSdlModifiers(int sdl2Modifiers);
// The first code point of UTF-8 text as one UTF-16 unit; 0 for empty, malformed or beyond 0xFFFF.
unsigned short firstCodePoint(const char* utf8);

} // namespace talven
