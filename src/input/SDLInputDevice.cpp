#include "input/SDLInputDevice.h"

#include <SDL.h>

namespace talven {

int translateSdlKey(int sym) {
    if (sym >= 8 && sym <= 127) return sym;  // ASCII keys keep their numbers
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return 282 + (sym - SDLK_F1);
    if (sym >= SDLK_F13 && sym <= SDLK_F15) return 294 + (sym - SDLK_F13);
    switch (sym) {
    case SDLK_UP: return 273;
    case SDLK_DOWN: return 274;
    case SDLK_RIGHT: return 275;
    case SDLK_LEFT: return 276;
    case SDLK_INSERT: return 277;
    case SDLK_HOME: return 278;
    case SDLK_END: return 279;
    case SDLK_PAGEUP: return 280;
    case SDLK_PAGEDOWN: return 281;
    default: return 0;
    }
}

SDLInputDevice::SDLInputDevice(int deviceMask) : devices_(deviceMask) {
    SDL_InitSubSystem(SDL_INIT_EVENTS);
}

SDLInputDevice::~SDLInputDevice() = default;

int SDLInputDevice::getNumJoysticks() { return 0; }

float SDLInputDevice::getAxis(int, int axis) {
    if (axis < 0 || axis >= 4) return 0.0f;
    if (keyboardAxes_[axis] != 0) return keyboardAxes_[axis] > 0 ? 1.0f : -1.0f;
    return joystickAxes_[axis];
}

float SDLInputDevice::getButton(int, int button) {
    if (button < 0 || button >= 16) return 0.0f;
    return keyboardButtons_[button] > 0 ? 1.0f : joystickButtons_[button];
}

void SDLInputDevice::getKeyboardAxisMapping(int axis, int* positiveKey, int* negativeKey) {
    if (axis < 0 || axis >= 4) return;
    *positiveKey = axisPositiveKeys_[axis];
    *negativeKey = axisNegativeKeys_[axis];
}

int SDLInputDevice::getKeyboardButtonMapping(int button) {
    return (button >= 0 && button < 16) ? buttonKeys_[button] : 0;
}

void SDLInputDevice::setKeyboardAxisMapping(int axis, int positiveKey, int negativeKey) {
    if (axis < 0 || axis >= 4) return;
    axisPositiveKeys_[axis] = positiveKey;
    axisNegativeKeys_[axis] = negativeKey;
}

void SDLInputDevice::setKeyboardButtonMapping(int button, int key) {
    if (button >= 0 && button < 16) buttonKeys_[button] = key;
}

void SDLInputDevice::addListener(IInputEventListener* listener) { listeners_.push_back(listener); }

void SDLInputDevice::warpMouse(float, float) {}

void SDLInputDevice::setShowCursor(bool show) {
    showCursor_ = show;
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void SDLInputDevice::enableKeyRepeat(bool enable) { keyRepeat_ = enable; }

void SDLInputDevice::processEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && (devices_ & INPUT_KEYBOARD)) {
            if (event.key.repeat && !keyRepeat_) continue;
            const int key = translateSdlKey(event.key.keysym.sym);
            const bool pressed = event.type == SDL_KEYDOWN;
            const unsigned short unicode = (pressed && key >= 32 && key < 127) ? static_cast<unsigned short>(key) : 0;
            for (IInputEventListener* listener : listeners_) listener->keyEvent(unicode, key, 0, pressed);
        }
        // A request to close the window does not end the game: scripts decide when to quit.
    }
}

void SDLInputDevice::resetKeyboardState() {
    for (int& axis : keyboardAxes_) axis = 0;
    for (int& button : keyboardButtons_) button = 0;
}

} // namespace talven
