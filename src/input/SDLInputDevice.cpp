#include "input/SDLInputDevice.h"

#include "base/Log.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace talven {

namespace {

struct KeyTranslation {
    SDL_Keycode sdl2;
    int classic;
};

// SDL2 numbers every key without an ASCII meaning after its scancode; scripts were written against
// the old dense numbering, so those keys are looked up here.
constexpr KeyTranslation kKeyTable[] = {
    {SDLK_CLEAR, 12},
    {SDLK_PAUSE, 19},
    {SDLK_KP_0, 256},
    {SDLK_KP_1, 257},
    {SDLK_KP_2, 258},
    {SDLK_KP_3, 259},
    {SDLK_KP_4, 260},
    {SDLK_KP_5, 261},
    {SDLK_KP_6, 262},
    {SDLK_KP_7, 263},
    {SDLK_KP_8, 264},
    {SDLK_KP_9, 265},
    {SDLK_KP_PERIOD, 266},
    {SDLK_KP_DIVIDE, 267},
    {SDLK_KP_MULTIPLY, 268},
    {SDLK_KP_MINUS, 269},
    {SDLK_KP_PLUS, 270},
    {SDLK_KP_ENTER, 271},
    {SDLK_KP_EQUALS, 272},
    {SDLK_UP, 273},
    {SDLK_DOWN, 274},
    {SDLK_RIGHT, 275},
    {SDLK_LEFT, 276},
    {SDLK_INSERT, 277},
    {SDLK_HOME, 278},
    {SDLK_END, 279},
    {SDLK_PAGEUP, 280},
    {SDLK_PAGEDOWN, 281},
    {SDLK_F1, 282},
    {SDLK_F2, 283},
    {SDLK_F3, 284},
    {SDLK_F4, 285},
    {SDLK_F5, 286},
    {SDLK_F6, 287},
    {SDLK_F7, 288},
    {SDLK_F8, 289},
    {SDLK_F9, 290},
    {SDLK_F10, 291},
    {SDLK_F11, 292},
    {SDLK_F12, 293},
    {SDLK_F13, 294},
    {SDLK_F14, 295},
    {SDLK_F15, 296},
    {SDLK_NUMLOCKCLEAR, 300},
    {SDLK_CAPSLOCK, 301},
    {SDLK_SCROLLLOCK, 302},
    {SDLK_RSHIFT, 303},
    {SDLK_LSHIFT, 304},
    {SDLK_RCTRL, 305},
    {SDLK_LCTRL, 306},
    {SDLK_RALT, 307},
    {SDLK_LALT, 308},
    // The old meta keys (309, 310) have no SDL2 counterpart; the GUI keys were the super keys.
    {SDLK_LGUI, 311},
    {SDLK_RGUI, 312},
    {SDLK_MODE, 313},
    {SDLK_HELP, 315},
    {SDLK_PRINTSCREEN, 316},
    {SDLK_SYSREQ, 317},
    {SDLK_MENU, 319},
    {SDLK_APPLICATION, 319},
    {SDLK_POWER, 320},
    {SDLK_UNDO, 322},
};

struct ModifierTranslation {
    int sdl2;
    int classic;
};

// Most bits kept their values across the versions; listing them keeps the mapping explicit and
// drops the bits the old numbering does not have (scroll lock).
constexpr ModifierTranslation kModifierTable[] = {
    {KMOD_LSHIFT, 0x0001}, {KMOD_RSHIFT, 0x0002}, {KMOD_LCTRL, 0x0040}, {KMOD_RCTRL, 0x0080},
    {KMOD_LALT, 0x0100},   {KMOD_RALT, 0x0200},   {KMOD_LGUI, 0x0400},  {KMOD_RGUI, 0x0800},
    {KMOD_NUM, 0x1000},    {KMOD_CAPS, 0x2000},   {KMOD_MODE, 0x4000},
};

constexpr int kDefaultButtonKeys[SDLInputDevice::kNumButtons] = {
    121,  // y
    13,   // Return
    8,    // Backspace
    308,  // left Alt
    0, 0,
    280,  // Page Up
    281,  // Page Down
    27,   // Escape
    32,   // Space
    278,  // Home
    279,  // End
    43,   // +
    45,   // -
    277,  // Insert
    127,  // Delete
};
constexpr int kDefaultAxisPositiveKeys[SDLInputDevice::kNumAxes] = {100 /* d */, 115 /* s */, 275, 274};
constexpr int kDefaultAxisNegativeKeys[SDLInputDevice::kNumAxes] = {97 /* a */, 119 /* w */, 276, 273};

bool validAxis(int axis) { return axis >= 0 && axis < SDLInputDevice::kNumAxes; }
bool validButton(int button) { return button >= 0 && button < SDLInputDevice::kNumButtons; }

// SDL2 sends no text for keys whose character is a control code; scripts still expect one.
unsigned short controlCharacter(SDL_Keycode sym, Uint16 modifiers) {
    if ((modifiers & KMOD_CTRL) && sym >= SDLK_a && sym <= SDLK_z) return static_cast<unsigned short>(sym - SDLK_a + 1);
    switch (sym) {
    case SDLK_BACKSPACE:
    case SDLK_TAB:
    case SDLK_RETURN:
    case SDLK_ESCAPE:
    case SDLK_DELETE: return static_cast<unsigned short>(sym);
    case SDLK_KP_ENTER: return 13;
    default: return 0;
    }
}

// The window an event belongs to, or the one the user is working in.
SDL_Window* inputWindow(Uint32 windowId) {
    if (windowId != 0)
        if (SDL_Window* window = SDL_GetWindowFromID(windowId)) return window;
    if (SDL_Window* window = SDL_GetKeyboardFocus()) return window;
    if (SDL_Window* window = SDL_GetMouseFocus()) return window;
    return SDL_GL_GetCurrentWindow();
}

} // namespace

int translateSdlKey(int sym) {
    // Both numberings share ASCII, and SDL2's Latin-1 key symbols equal the old world keys.
    if ((sym >= 8 && sym <= 127) || (sym >= 160 && sym <= 255)) return sym;
    for (const KeyTranslation& entry : kKeyTable)
        if (entry.sdl2 == sym) return entry.classic;
    return 0;
}

int translateSdlModifiers(int sdl2Modifiers) {
    int classic = 0;
    for (const ModifierTranslation& entry : kModifierTable)
        if (sdl2Modifiers & entry.sdl2) classic |= entry.classic;
    return classic;
}

unsigned short firstCodePoint(const char* utf8) {
    if (!utf8) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char lead = bytes[0];
    int length = 0;
    unsigned int code = 0;
    if (lead < 0x80) return lead;
    if ((lead & 0xE0) == 0xC0) { length = 2; code = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; code = lead & 0x0F; }
    else return 0;  // four-byte sequences lie beyond 0xFFFF; anything else is malformed
    for (int i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (bytes[i] & 0x3F);
    }
    return static_cast<unsigned short>(code);
}

std::unique_ptr<IInputDevice> createInputDevice(int deviceMask) { return std::make_unique<SDLInputDevice>(deviceMask); }

SDLInputDevice::SDLInputDevice(int deviceMask) : devices_(deviceMask) {
    logWrite("Input\n");
    // The events subsystem comes with the joystick one; keep it even when no joystick support exists.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0) initialisedSubsystems_ = SDL_INIT_JOYSTICK;
    else if (SDL_InitSubSystem(SDL_INIT_EVENTS) == 0) initialisedSubsystems_ = SDL_INIT_EVENTS;
    // Characters of key presses arrive as text events.
    SDL_StartTextInput();
    // SDL drops a click that arrives within a few milliseconds of the focus it brought (the window
    // manager's activation click). While the game loads, the focus and the click wait in the queue
    // together and the player's first click would vanish; a focused window gets all its clicks.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");

    if (devices_ & INPUT_KEYBOARD) {
        logWrite("  Keyboard\n");
        installDefaultMappings();
    }
    if (devices_ & INPUT_MOUSE) logWrite("  Mouse\n");
    if ((devices_ & INPUT_JOYSTICK) && SDL_NumJoysticks() > 0) openJoystick();

    resetKeyboardState();
    hasFocus_ = true;
    showCursor_ = true;
}

SDLInputDevice::~SDLInputDevice() {
    if (joystick_) SDL_JoystickClose(joystick_);
    if (initialisedSubsystems_) SDL_QuitSubSystem(initialisedSubsystems_);
}

void SDLInputDevice::installDefaultMappings() {
    for (int i = 0; i < kNumButtons; ++i) buttonKeys_[i] = kDefaultButtonKeys[i];
    for (int i = 0; i < kNumAxes; ++i) {
        axisPositiveKeys_[i] = kDefaultAxisPositiveKeys[i];
        axisNegativeKeys_[i] = kDefaultAxisNegativeKeys[i];
    }
}

void SDLInputDevice::openJoystick() {
    joystick_ = SDL_JoystickOpen(0);
    if (!joystick_) {
        logWrite("    Couldn't open Joystick 0\n");
        devices_ &= ~INPUT_JOYSTICK;
        return;
    }
    const char* name = SDL_JoystickName(joystick_);
    logWrite("  Joystick/Joypad 0\n");
    logWrite(std::string("    Name: ") + (name ? name : "") + "\n");
    logWrite("    Number of Axes: " + std::to_string(SDL_JoystickNumAxes(joystick_)) + "\n");
    logWrite("    Number of Buttons: " + std::to_string(SDL_JoystickNumButtons(joystick_)) + "\n");
    logWrite("    Number of Hats: " + std::to_string(SDL_JoystickNumHats(joystick_)) + "\n");
    SDL_JoystickEventState(SDL_ENABLE);
}

int SDLInputDevice::getNumJoysticks() {
    const int count = SDL_NumJoysticks();
    return count > 0 ? count : 0;
}

float SDLInputDevice::getAxis(int, int axis) {
    if (!validAxis(axis)) return 0.0f;
    if (keyboardAxes_[axis] != 0) return keyboardAxes_[axis] > 0 ? 1.0f : -1.0f;
    return joystickAxes_[axis];
}

float SDLInputDevice::getButton(int, int button) {
    if (!validButton(button)) return 0.0f;
    return keyboardButtons_[button] > 0 ? 1.0f : joystickButtons_[button];
}

void SDLInputDevice::getKeyboardAxisMapping(int axis, int* positiveKey, int* negativeKey) {
    const bool valid = validAxis(axis);
    if (positiveKey) *positiveKey = valid ? axisPositiveKeys_[axis] : 0;
    if (negativeKey) *negativeKey = valid ? axisNegativeKeys_[axis] : 0;
}

int SDLInputDevice::getKeyboardButtonMapping(int button) { return validButton(button) ? buttonKeys_[button] : 0; }

void SDLInputDevice::setKeyboardAxisMapping(int axis, int positiveKey, int negativeKey) {
    if (!validAxis(axis)) return;
    axisPositiveKeys_[axis] = positiveKey;
    axisNegativeKeys_[axis] = negativeKey;
}

void SDLInputDevice::setKeyboardButtonMapping(int button, int key) {
    if (validButton(button)) buttonKeys_[button] = key;
}

void SDLInputDevice::addListener(IInputEventListener* listener) {
    if (listener) listeners_.push_back(listener);
}

void SDLInputDevice::warpMouse(float x, float y) {
    // A NaN names no point; a fraction outside 0..1 would leave the window, and far enough outside
    // it the pixel would not fit an int at all.
    if (!hasFocus_ || !std::isfinite(x) || !std::isfinite(y)) return;
    SDL_Window* window = inputWindow(0);
    if (!window) return;
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    const auto pixel = [](float fraction, int size) {
        return std::clamp(static_cast<int>(std::clamp(fraction, 0.0f, 1.0f) * static_cast<float>(size)), 0,
                          std::max(size - 1, 0));
    };
    SDL_WarpMouseInWindow(window, pixel(x, width), pixel(y, height));
}

void SDLInputDevice::setShowCursor(bool show) {
    showCursor_ = show;
    // Without focus the cursor belongs to the other application; the wish applies when focus returns.
    if (hasFocus_) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

// SDL2 has no adjustable repeat rate: the system's own repeat is either passed on or dropped.
void SDLInputDevice::enableKeyRepeat(bool enable) { keyRepeat_ = enable; }

void SDLInputDevice::resetKeyboardState() {
    for (int i = 0; i < kNumAxes; ++i) {
        keyboardAxes_[i] = 0;
        joystickAxes_[i] = 0.0f;
    }
    for (int i = 0; i < kNumButtons; ++i) {
        keyboardButtons_[i] = 0;
        joystickButtons_[i] = 0.0f;
    }
}

void SDLInputDevice::processEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) handleFocus(true);
            else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) handleFocus(false);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (devices_ & INPUT_KEYBOARD) handleKey(event.key);
            break;
        case SDL_MOUSEMOTION:
            deliverMouse(event.motion.windowID, event.motion.x, event.motion.y, false, false, 0);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // Only left, middle and right exist for scripts; 4 and 5 are the wheel.
            const bool known = event.button.button >= SDL_BUTTON_LEFT && event.button.button <= SDL_BUTTON_RIGHT;
            const bool down = event.type == SDL_MOUSEBUTTONDOWN;
            deliverMouse(event.button.windowID, event.button.x, event.button.y, known && down, known && !down,
                         known ? event.button.button : 0);
            break;
        }
        case SDL_MOUSEWHEEL: {
            int steps = event.wheel.y;
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
            if (steps == 0) break;  // sideways scrolling has no button
            const int button = steps > 0 ? 4 : 5;
            deliverMouse(event.wheel.windowID, event.wheel.mouseX, event.wheel.mouseY, true, false, button);
            deliverMouse(event.wheel.windowID, event.wheel.mouseX, event.wheel.mouseY, false, true, button);
            break;
        }
        case SDL_JOYAXISMOTION:
            if ((devices_ & INPUT_JOYSTICK) && validAxis(event.jaxis.axis))
                joystickAxes_[event.jaxis.axis] = static_cast<float>(event.jaxis.value) / 32767.0f;
            break;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            if ((devices_ & INPUT_JOYSTICK) && validButton(event.jbutton.button))
                joystickButtons_[event.jbutton.button] = event.type == SDL_JOYBUTTONDOWN ? 1.0f : 0.0f;
            break;
        default:
            // Closing the window is a request the game answers itself; text without a key press
            // (input methods) has no key to travel with.
            break;
        }
    }
    for (float& axis : joystickAxes_)
        if (axis > -0.5f && axis < 0.5f) axis = 0.0f;
}

void SDLInputDevice::handleKey(const SDL_KeyboardEvent& event) {
    const bool pressed = event.type == SDL_KEYDOWN;
    unsigned short unicode = 0;
    if (pressed) {
        // SDL2 queues the character of a key press as a text event right behind the key, also for
        // repeats; take it along so it never stands alone.
        SDL_Event next;
        if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT) {
            SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
            unicode = firstCodePoint(next.text.text);
        } else {
            unicode = controlCharacter(event.keysym.sym, event.keysym.mod);
        }
    }
    if (event.repeat && !keyRepeat_) return;

    const int key = translateSdlKey(event.keysym.sym);
    const int modifiers = translateSdlModifiers(event.keysym.mod);
    updateMappedState(key, pressed);
    for (IInputEventListener* listener : listeners_) listener->keyEvent(unicode, key, modifiers, pressed);
}

void SDLInputDevice::updateMappedState(int key, bool pressed) {
    if (key == 0) return;  // 0 marks an unmapped slot, not a key
    for (int i = 0; i < kNumButtons; ++i) {
        if (buttonKeys_[i] != key) continue;
        if (pressed) {
            if (keyboardButtons_[i] == 0) keyboardButtons_[i] = 1;
        } else if (keyboardButtons_[i] > 0) {
            --keyboardButtons_[i];
        }
    }
    // A release only clears the direction its own key set, so overlapping presses of opposite
    // keys leave the axis on the one still held.
    for (int i = 0; i < kNumAxes; ++i) {
        if (axisPositiveKeys_[i] == key) {
            if (pressed) keyboardAxes_[i] = 1;
            else if (keyboardAxes_[i] == 1) keyboardAxes_[i] = 0;
        }
        if (axisNegativeKeys_[i] == key) {
            if (pressed) keyboardAxes_[i] = -1;
            else if (keyboardAxes_[i] == -1) keyboardAxes_[i] = 0;
        }
    }
}

void SDLInputDevice::handleFocus(bool focused) {
    if (focused == hasFocus_) return;
    // Another application gets a visible cursor; on return the game's own wish applies again.
    SDL_ShowCursor((hasFocus_ || showCursor_) ? SDL_ENABLE : SDL_DISABLE);
    hasFocus_ = focused;
}

void SDLInputDevice::deliverMouse(uint32_t windowId, int x, int y, bool buttonDown, bool buttonUp, int button) {
    if (!(devices_ & INPUT_MOUSE) || !hasFocus_ || listeners_.empty()) return;
    int width = 0, height = 0;
    if (SDL_Window* window = inputWindow(windowId)) SDL_GetWindowSize(window, &width, &height);
    const float w = width > 0 ? static_cast<float>(width) : 1.0f;
    const float h = height > 0 ? static_cast<float>(height) : 1.0f;
    const float fx = static_cast<float>(x) / w;
    const float fy = 1.0f - static_cast<float>(y) / h;
    for (IInputEventListener* listener : listeners_) listener->mouseEvent(fx, fy, buttonDown, buttonUp, button);
}

} // namespace talven
