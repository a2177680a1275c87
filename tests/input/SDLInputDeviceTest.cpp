// The SDL input device fed with synthetic SDL2 events: key numbers and characters as scripts see
// them, mapped axes and buttons, mouse coordinates, focus, and a virtual joystick.
#include "base/Log.h"
#include "input/SDLInputDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace talven {
namespace {

struct KeyRecord {
    unsigned short unicode;
    int key;
    int modifiers;
    bool pressed;
};

struct MouseRecord {
    float x, y;
    bool down, up;
    int button;
};

class Recorder final : public IInputEventListener {
public:
    bool keyEvent(unsigned short unicode, int key, int modifiers, bool pressed) override {
        keys.push_back({unicode, key, modifiers, pressed});
        return true;
    }
    bool mouseEvent(float x, float y, bool buttonDown, bool buttonUp, int button) override {
        mice.push_back({x, y, buttonDown, buttonUp, button});
        return true;
    }
    void clear() {
        keys.clear();
        mice.clear();
    }
    std::vector<KeyRecord> keys;
    std::vector<MouseRecord> mice;
};


constexpr int kWidth = 200;
constexpr int kHeight = 100;

class InputDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("input test", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void SetUp() override {
        ASSERT_NE(window_, nullptr);
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    SDLInputDevice& makeDevice(int mask) {
        device_ = std::make_unique<SDLInputDevice>(mask);
        device_->addListener(&recorder_);
        return *device_;
    }

    // Delivers what was pushed and hands back what the listener saw.
    void process() {
        recorder_.clear();
        device_->processEvents();
    }

    static Uint32 windowId() { return SDL_GetWindowID(window_); }

    static void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

    static void pushKey(bool down, SDL_Keycode sym, Uint16 mod = KMOD_NONE, bool repeat = false) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = windowId();
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat ? 1 : 0;
        event.key.keysym.sym = sym;
        event.key.keysym.mod = mod;
        push(event);
    }

    static void pushText(const char* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = windowId();
        SDL_strlcpy(event.text.text, text, sizeof event.text.text);
        push(event);
    }

    static void pushMotion(int x, int y) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = windowId();
        event.motion.x = x;
        event.motion.y = y;
        push(event);
    }

    static void pushButton(bool down, Uint8 button, int x, int y) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = windowId();
        event.button.button = button;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.x = x;
        event.button.y = y;
        push(event);
    }

    static void pushWheel(int dx, int dy, Uint32 direction, int x, int y) {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.windowID = windowId();
        event.wheel.x = dx;
        event.wheel.y = dy;
        event.wheel.direction = direction;
        event.wheel.mouseX = x;
        event.wheel.mouseY = y;
        push(event);
    }

    static void pushFocus(bool gained) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = windowId();
        event.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
        push(event);
    }

    void tap(SDL_Keycode sym, bool down) {
        pushKey(down, sym);
        process();
    }

    static SDL_Window* window_;
    std::unique_ptr<SDLInputDevice> device_;
    Recorder recorder_;
};

SDL_Window* InputDeviceTest::window_ = nullptr;

TEST(KeyTranslation, Sdl2KeycodesBecomeClassicNumbers) {
    const struct {
        SDL_Keycode sdl2;
        int classic;
    } cases[] = {
        {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9}, {SDLK_RETURN, 13}, {SDLK_ESCAPE, 27}, {SDLK_SPACE, 32},
        {SDLK_PLUS, 43},     {SDLK_0, 48},  {SDLK_a, 97},      {SDLK_z, 122},     {SDLK_BACKQUOTE, 96},
        {SDLK_DELETE, 127},  {SDLK_CLEAR, 12}, {SDLK_PAUSE, 19}, {0xE4 /* a umlaut */, 228},
        {SDLK_KP_0, 256},    {SDLK_KP_1, 257}, {SDLK_KP_9, 265}, {SDLK_KP_PERIOD, 266}, {SDLK_KP_DIVIDE, 267},
        {SDLK_KP_MULTIPLY, 268}, {SDLK_KP_MINUS, 269}, {SDLK_KP_PLUS, 270}, {SDLK_KP_ENTER, 271},
        {SDLK_KP_EQUALS, 272}, {SDLK_UP, 273}, {SDLK_DOWN, 274}, {SDLK_RIGHT, 275}, {SDLK_LEFT, 276},
        {SDLK_INSERT, 277},  {SDLK_HOME, 278}, {SDLK_END, 279}, {SDLK_PAGEUP, 280}, {SDLK_PAGEDOWN, 281},
        {SDLK_F1, 282},      {SDLK_F2, 283}, {SDLK_F10, 291}, {SDLK_F12, 293}, {SDLK_F13, 294}, {SDLK_F15, 296},
        {SDLK_NUMLOCKCLEAR, 300}, {SDLK_CAPSLOCK, 301}, {SDLK_SCROLLLOCK, 302}, {SDLK_RSHIFT, 303},
        {SDLK_LSHIFT, 304},  {SDLK_RCTRL, 305}, {SDLK_LCTRL, 306}, {SDLK_RALT, 307}, {SDLK_LALT, 308},
        {SDLK_LGUI, 311},    {SDLK_RGUI, 312}, {SDLK_MODE, 313}, {SDLK_HELP, 315}, {SDLK_PRINTSCREEN, 316},
        {SDLK_SYSREQ, 317},  {SDLK_MENU, 319}, {SDLK_APPLICATION, 319}, {SDLK_POWER, 320}, {SDLK_UNDO, 322},
        // Unknown: no classic number.
        {SDLK_UNKNOWN, 0},   {SDLK_F16, 0}, {SDLK_AC_BACK, 0}, {SDLK_VOLUMEUP, 0}, {0x20AC /* euro sign */, 0},
        {7, 0},              {128, 0},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(translateSdlKey(entry.sdl2), entry.classic) << "SDL2 keycode " << entry.sdl2;
}

TEST(KeyTranslation, ModifierBits) {
    const struct {
        int sdl2;
        int classic;
    } cases[] = {
        {KMOD_NONE, 0},       {KMOD_LSHIFT, 0x0001}, {KMOD_RSHIFT, 0x0002}, {KMOD_LCTRL, 0x0040},
        {KMOD_RCTRL, 0x0080}, {KMOD_LALT, 0x0100},   {KMOD_RALT, 0x0200},   {KMOD_LGUI, 0x0400},
        {KMOD_RGUI, 0x0800}, {KMOD_NUM, 0x1000},    {KMOD_CAPS, 0x2000},   {KMOD_MODE, 0x4000},
        {KMOD_SCROLL, 0},     {KMOD_LSHIFT | KMOD_RCTRL | KMOD_CAPS | KMOD_SCROLL, 0x2081},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(translateSdlModifiers(entry.sdl2), entry.classic) << "SDL2 modifiers " << entry.sdl2;
}

TEST(KeyTranslation, FirstCodePointOfText) {
    const struct {
        const char* text;
        unsigned short expected;
    } cases[] = {
        {"", 0},         {"a", 97},      {"ab", 97},       {"\xC3\xA4", 0xE4},       {"\xE2\x82\xAC", 0x20AC},
        {"\xEF\xBF\xBF", 0xFFFF},        {"\xF0\x9F\x98\x80", 0} /* beyond 0xFFFF */,
        {"\xC3", 0} /* cut short */,     {"\x80", 0} /* stray continuation */,
    };
    for (const auto& entry : cases) EXPECT_EQ(firstCodePoint(entry.text), entry.expected) << entry.text;
    EXPECT_EQ(firstCodePoint(nullptr), 0);
}

TEST_F(InputDeviceTest, KeyPressCarriesItsCharacterAndReleaseCarriesNone) {
    const struct {
        const char* name;
        SDL_Keycode sym;
        Uint16 mod;
        const char* text;  // null: SDL2 sends no text for this key
        unsigned short unicode;
        int key;
        int modifiers;
    } cases[] = {
        {"letter", SDLK_a, KMOD_NONE, "a", 97, 97, 0},
        {"shifted letter", SDLK_a, KMOD_LSHIFT, "A", 65, 97, 0x0001},
        {"layout character", SDLK_e, KMOD_RALT | KMOD_MODE, "\xE2\x82\xAC", 0x20AC, 101, 0x4200},
        {"character beyond 16 bits", SDLK_x, KMOD_NONE, "\xF0\x9F\x98\x80", 0, 120, 0},
        {"keypad digit", SDLK_KP_5, KMOD_NUM, "5", 53, 261, 0x1000},
        {"return", SDLK_RETURN, KMOD_NONE, nullptr, 13, 13, 0},
        {"keypad enter", SDLK_KP_ENTER, KMOD_NONE, nullptr, 13, 271, 0},
        {"backspace", SDLK_BACKSPACE, KMOD_NONE, nullptr, 8, 8, 0},
        {"tab", SDLK_TAB, KMOD_NONE, nullptr, 9, 9, 0},
        {"escape", SDLK_ESCAPE, KMOD_NONE, nullptr, 27, 27, 0},
        {"delete", SDLK_DELETE, KMOD_NONE, nullptr, 127, 127, 0},
        {"ctrl+a", SDLK_a, KMOD_LCTRL, nullptr, 1, 97, 0x0040},
        {"ctrl+shift+c", SDLK_c, KMOD_RCTRL | KMOD_LSHIFT, nullptr, 3, 99, 0x0081},
        {"ctrl+z", SDLK_z, KMOD_LCTRL, nullptr, 26, 122, 0x0040},
        {"ctrl+digit", SDLK_1, KMOD_LCTRL, nullptr, 0, 49, 0x0040},
        {"letter without text", SDLK_q, KMOD_NONE, nullptr, 0, 113, 0},
        {"arrow", SDLK_LEFT, KMOD_NONE, nullptr, 0, 276, 0},
        {"function key", SDLK_F2, KMOD_NONE, nullptr, 0, 283, 0},
        {"modifier key", SDLK_LSHIFT, KMOD_LSHIFT, nullptr, 0, 304, 0x0001},
        {"unknown key", SDLK_VOLUMEUP, KMOD_NONE, nullptr, 0, 0, 0},
    };
    makeDevice(INPUT_KEYBOARD);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        pushKey(true, entry.sym, entry.mod);
        if (entry.text) pushText(entry.text);
        pushKey(false, entry.sym, entry.mod);
        process();
        ASSERT_EQ(recorder_.keys.size(), 2u);
        const KeyRecord& down = recorder_.keys[0];
        const KeyRecord& up = recorder_.keys[1];
        EXPECT_EQ(down.unicode, entry.unicode);
        EXPECT_EQ(down.key, entry.key);
        EXPECT_EQ(down.modifiers, entry.modifiers);
        EXPECT_TRUE(down.pressed);
        EXPECT_EQ(up.unicode, 0);
        EXPECT_EQ(up.key, entry.key);
        EXPECT_EQ(up.modifiers, entry.modifiers);
        EXPECT_FALSE(up.pressed);
    }
}

TEST_F(InputDeviceTest, TextGoesOnlyWithTheKeyRightBeforeIt) {
    makeDevice(INPUT_KEYBOARD);
    pushText("z");                // no key before it: dropped
    pushKey(true, SDLK_b);        // its text is missing
    pushKey(true, SDLK_c);
    pushText("c");
    pushText("x");                // a second text of the same key is not another key
    pushKey(true, SDLK_d);
    pushText("d");
    process();
    ASSERT_EQ(recorder_.keys.size(), 3u);
    EXPECT_EQ(recorder_.keys[0].key, 98);
    EXPECT_EQ(recorder_.keys[0].unicode, 0);
    EXPECT_EQ(recorder_.keys[1].unicode, 99);
    EXPECT_EQ(recorder_.keys[2].unicode, 100);
}

TEST_F(InputDeviceTest, KeyRepeatIsDroppedUnlessEnabled) {
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "repeat on" : "repeat off");
        makeDevice(INPUT_KEYBOARD);
        device_->enableKeyRepeat(enabled);
        pushKey(true, SDLK_SPACE);
        pushText(" ");
        pushKey(true, SDLK_SPACE, KMOD_NONE, true);
        pushText(" ");
        pushKey(true, SDLK_BACKSPACE, KMOD_NONE, true);
        process();
        if (!enabled) {
            // The dropped repeat's text must not turn up on its own.
            ASSERT_EQ(recorder_.keys.size(), 1u);
            EXPECT_EQ(recorder_.keys[0].unicode, 32);
        } else {
            ASSERT_EQ(recorder_.keys.size(), 3u);
            EXPECT_EQ(recorder_.keys[1].unicode, 32);
            EXPECT_TRUE(recorder_.keys[1].pressed);
            EXPECT_EQ(recorder_.keys[2].unicode, 8);
        }
        // A held key counts once however often it repeats.
        EXPECT_EQ(device_->getButton(0, 9), 1.0f);
        tap(SDLK_SPACE, false);
        EXPECT_EQ(device_->getButton(0, 9), 0.0f);
    }
}

TEST_F(InputDeviceTest, DefaultMappingsWithKeyboard) {
    SDLInputDevice& device = makeDevice(INPUT_KEYBOARD);
    const int buttons[16] = {121, 13, 8, 308, 0, 0, 280, 281, 27, 32, 278, 279, 43, 45, 277, 127};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(device.getKeyboardButtonMapping(i), buttons[i]) << "button " << i;
    const int axes[4][2] = {{100, 97}, {115, 119}, {275, 276}, {274, 273}};
    for (int i = 0; i < 4; ++i) {
        int positive = -1, negative = -1;
        device.getKeyboardAxisMapping(i, &positive, &negative);
        EXPECT_EQ(positive, axes[i][0]) << "axis " << i;
        EXPECT_EQ(negative, axes[i][1]) << "axis " << i;
    }
}

TEST_F(InputDeviceTest, AxisFollowsTheLastPressedKeyAndClearsOnlyItsOwnDirection) {
    makeDevice(INPUT_KEYBOARD);
    const struct {
        SDL_Keycode sym;
        bool down;
        float axis0;
    } steps[] = {
        {SDLK_a, true, -1.0f}, {SDLK_d, true, 1.0f},   {SDLK_a, false, 1.0f}, {SDLK_d, false, 0.0f},
        // The other way round a release of the later key clears the axis though d is still held.
        {SDLK_d, true, 1.0f},  {SDLK_a, true, -1.0f},  {SDLK_a, false, 0.0f}, {SDLK_d, false, 0.0f},
    };
    int step = 0;
    for (const auto& entry : steps) {
        tap(entry.sym, entry.down);
        EXPECT_EQ(device_->getAxis(0, 0), entry.axis0) << "step " << step;
        ++step;
    }
    // The other default axes.
    const struct {
        SDL_Keycode sym;
        int axis;
        float value;
    } keys[] = {{SDLK_s, 1, 1.0f}, {SDLK_w, 1, -1.0f}, {SDLK_RIGHT, 2, 1.0f},
                {SDLK_LEFT, 2, -1.0f}, {SDLK_DOWN, 3, 1.0f}, {SDLK_UP, 3, -1.0f}};
    for (const auto& entry : keys) {
        tap(entry.sym, true);
        EXPECT_EQ(device_->getAxis(0, entry.axis), entry.value) << "key " << entry.sym;
        tap(entry.sym, false);
        EXPECT_EQ(device_->getAxis(0, entry.axis), 0.0f) << "key " << entry.sym;
    }
}

TEST_F(InputDeviceTest, MappedButtonsAndReset) {
    SDLInputDevice& device = makeDevice(INPUT_KEYBOARD);
    device.setKeyboardButtonMapping(4, 32);  // Space now drives buttons 4 and 9
    tap(SDLK_SPACE, true);
    EXPECT_EQ(device.getButton(0, 9), 1.0f);
    EXPECT_EQ(device.getButton(0, 4), 1.0f);
    EXPECT_EQ(device.getButton(0, 5), 0.0f);
    tap(SDLK_SPACE, false);
    EXPECT_EQ(device.getButton(0, 9), 0.0f);
    EXPECT_EQ(device.getButton(0, 4), 0.0f);
    // An unknown key (number 0) must not drive the unmapped buttons 4 and 5.
    tap(SDLK_VOLUMEUP, true);
    EXPECT_EQ(device.getButton(0, 5), 0.0f);

    device.setKeyboardAxisMapping(1, 'k', 'j');
    tap(SDLK_k, true);
    tap(SDLK_RETURN, true);
    EXPECT_EQ(device.getAxis(0, 1), 1.0f);
    EXPECT_EQ(device.getButton(0, 1), 1.0f);
    device.resetKeyboardState();
    EXPECT_EQ(device.getAxis(0, 1), 0.0f);
    EXPECT_EQ(device.getButton(0, 1), 0.0f);
    // Releasing after the reset does not go below zero: the next press counts again.
    tap(SDLK_RETURN, false);
    tap(SDLK_RETURN, true);
    EXPECT_EQ(device.getButton(0, 1), 1.0f);
}

TEST_F(InputDeviceTest, IndexesOutsideTheTablesAreHarmless) {
    SDLInputDevice& device = makeDevice(INPUT_KEYBOARD);
    for (int axis : {-1, 4, 1000}) {
        device.setKeyboardAxisMapping(axis, 'q', 'e');
        int positive = -1, negative = -1;
        device.getKeyboardAxisMapping(axis, &positive, &negative);
        EXPECT_EQ(positive, 0);
        EXPECT_EQ(negative, 0);
        EXPECT_EQ(device.getAxis(0, axis), 0.0f);
    }
    for (int button : {-1, 16, 1000}) {
        device.setKeyboardButtonMapping(button, 'q');
        EXPECT_EQ(device.getKeyboardButtonMapping(button), 0);
        EXPECT_EQ(device.getButton(0, button), 0.0f);
    }
    // Nothing spilled into the neighbouring entries.
    EXPECT_EQ(device.getKeyboardButtonMapping(15), 127);
    EXPECT_EQ(device.getKeyboardButtonMapping(0), 121);
    int positive = 0, negative = 0;
    device.getKeyboardAxisMapping(3, &positive, &negative);
    EXPECT_EQ(positive, 274);
    EXPECT_EQ(negative, 273);
}

TEST_F(InputDeviceTest, WithoutKeyboardNoKeyEventsAndNoMappings) {
    SDLInputDevice& device = makeDevice(INPUT_MOUSE);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(device.getKeyboardButtonMapping(i), 0) << "button " << i;
    for (int i = 0; i < 4; ++i) {
        int positive = -1, negative = -1;
        device.getKeyboardAxisMapping(i, &positive, &negative);
        EXPECT_EQ(positive, 0);
        EXPECT_EQ(negative, 0);
    }
    pushKey(true, SDLK_a);
    pushText("a");
    pushKey(true, SDLK_SPACE);
    process();
    EXPECT_TRUE(recorder_.keys.empty());
    EXPECT_EQ(device.getAxis(0, 0), 0.0f);
    EXPECT_EQ(device.getButton(0, 9), 0.0f);
}

TEST_F(InputDeviceTest, ConstructionLog) {
    const struct {
        int mask;
        const char* log;
    } cases[] = {
        {0, "Input\n"},
        {INPUT_KEYBOARD, "Input\n  Keyboard\n"},
        {INPUT_MOUSE, "Input\n  Mouse\n"},
        {INPUT_KEYBOARD | INPUT_MOUSE, "Input\n  Keyboard\n  Mouse\n"},
    };
    for (const auto& entry : cases) {
        test::LogCapture log;
        SDLInputDevice device(entry.mask);
        EXPECT_EQ(log.text(), entry.log) << "mask " << entry.mask;
    }
}

TEST_F(InputDeviceTest, MouseEventsAsFractionsOfTheWindowWithYUp) {
    SDL_SetWindowSize(window_, kWidth, kHeight);
    makeDevice(INPUT_MOUSE);
    const struct {
        const char* name;
        void (*pushEvent)();
        std::vector<MouseRecord> expected;
    } cases[] = {
        {"motion", [] { pushMotion(50, 25); }, {{0.25f, 0.75f, false, false, 0}}},
        {"left down", [] { pushButton(true, SDL_BUTTON_LEFT, 150, 75); }, {{0.75f, 0.25f, true, false, 1}}},
        {"left up", [] { pushButton(false, SDL_BUTTON_LEFT, 0, 0); }, {{0.0f, 1.0f, false, true, 1}}},
        {"middle down", [] { pushButton(true, SDL_BUTTON_MIDDLE, 100, 50); }, {{0.5f, 0.5f, true, false, 2}}},
        {"right up", [] { pushButton(false, SDL_BUTTON_RIGHT, 20, 90); }, {{0.1f, 0.1f, false, true, 3}}},
        {"extra button 1", [] { pushButton(true, SDL_BUTTON_X1, 100, 50); }, {{0.5f, 0.5f, false, false, 0}}},
        {"extra button 2", [] { pushButton(false, SDL_BUTTON_X2, 100, 50); }, {{0.5f, 0.5f, false, false, 0}}},
        {"wheel up",
         [] { pushWheel(0, 1, SDL_MOUSEWHEEL_NORMAL, 50, 25); },
         {{0.25f, 0.75f, true, false, 4}, {0.25f, 0.75f, false, true, 4}}},
        {"wheel down",
         [] { pushWheel(0, -2, SDL_MOUSEWHEEL_NORMAL, 50, 25); },
         {{0.25f, 0.75f, true, false, 5}, {0.25f, 0.75f, false, true, 5}}},
        {"flipped wheel",
         [] { pushWheel(0, 1, SDL_MOUSEWHEEL_FLIPPED, 50, 25); },
         {{0.25f, 0.75f, true, false, 5}, {0.25f, 0.75f, false, true, 5}}},
        {"sideways wheel", [] { pushWheel(1, 0, SDL_MOUSEWHEEL_NORMAL, 50, 25); }, {}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        entry.pushEvent();
        process();
        ASSERT_EQ(recorder_.mice.size(), entry.expected.size());
        for (size_t i = 0; i < entry.expected.size(); ++i) {
            const MouseRecord& got = recorder_.mice[i];
            const MouseRecord& want = entry.expected[i];
            EXPECT_NEAR(got.x, want.x, 1e-6);
            EXPECT_NEAR(got.y, want.y, 1e-6);
            EXPECT_EQ(got.down, want.down);
            EXPECT_EQ(got.up, want.up);
            EXPECT_EQ(got.button, want.button);
        }
    }
    EXPECT_TRUE(recorder_.keys.empty());
}

TEST_F(InputDeviceTest, MouseIsSilentWhenDisabledOrUnfocused) {
    makeDevice(INPUT_KEYBOARD);
    pushMotion(10, 10);
    pushButton(true, SDL_BUTTON_LEFT, 10, 10);
    pushWheel(0, 1, SDL_MOUSEWHEEL_NORMAL, 10, 10);
    process();
    EXPECT_TRUE(recorder_.mice.empty());

    makeDevice(INPUT_KEYBOARD | INPUT_MOUSE);
    pushFocus(false);
    pushMotion(10, 10);
    pushButton(true, SDL_BUTTON_LEFT, 10, 10);
    pushKey(true, SDLK_a);
    process();
    EXPECT_FALSE(device_->hasFocus());
    EXPECT_TRUE(recorder_.mice.empty());
    EXPECT_EQ(recorder_.keys.size(), 1u);  // keys do not depend on the pointer

    pushFocus(true);
    pushMotion(10, 10);
    process();
    EXPECT_TRUE(device_->hasFocus());
    EXPECT_EQ(recorder_.mice.size(), 1u);
}

TEST_F(InputDeviceTest, CursorVisibilityFollowsFocusAndTheScriptsWish) {
    makeDevice(INPUT_MOUSE);
    const auto shown = [] { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; };
    device_->setShowCursor(false);
    EXPECT_FALSE(shown());
    pushFocus(false);
    process();
    EXPECT_TRUE(shown()) << "another application needs its cursor";
    device_->setShowCursor(false);
    EXPECT_TRUE(shown()) << "the wish waits for the focus";
    pushFocus(true);
    process();
    EXPECT_FALSE(shown());

    device_->setShowCursor(true);
    EXPECT_TRUE(shown());
    pushFocus(false);
    pushFocus(true);
    process();
    EXPECT_TRUE(shown());
    // A repeated notice of the same focus changes nothing.
    device_->setShowCursor(false);
    pushFocus(true);
    process();
    EXPECT_FALSE(shown());
    device_->setShowCursor(true);
}

TEST_F(InputDeviceTest, WarpMovesThePointerFromTheTopLeftWhileFocused) {
    // Without keyboard or pointer focus (offscreen driver) the device falls back to the window with
    // the current GL context, as in the engine. The offscreen driver moves its pointer by posting
    // motion, which makes the warp visible as a mouse event.
    if (SDL_GetKeyboardFocus() || SDL_GetMouseFocus()) GTEST_SKIP() << "the driver gives focus to a window";
    struct GlWindow {
        SDL_Window* window = SDL_CreateWindow("gl", 0, 0, 400, 200, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
        ~GlWindow() {
            if (context) SDL_GL_DeleteContext(context);
            if (window) SDL_DestroyWindow(window);
        }
    } gl;
    if (!gl.context) GTEST_SKIP() << "no GL window: " << SDL_GetError();
    makeDevice(INPUT_MOUSE);
    process();
    device_->warpMouse(0.25390625f, 0.2578125f);  // 101.5625, 51.5625 pixels: truncated to 101, 51
    process();
    ASSERT_EQ(recorder_.mice.size(), 1u);
    EXPECT_FLOAT_EQ(recorder_.mice[0].x, 101.0f / 400.0f);
    EXPECT_FLOAT_EQ(recorder_.mice[0].y, 1.0f - 51.0f / 200.0f);
    EXPECT_EQ(recorder_.mice[0].button, 0);

    // Beyond the window the pointer stops at its edge; NaN and infinities name no point and move
    // nothing (they used to reach SDL as whatever the float-to-int conversion made of them).
    device_->warpMouse(7.5f, -2.0f);
    process();
    ASSERT_EQ(recorder_.mice.size(), 1u);
    EXPECT_FLOAT_EQ(recorder_.mice[0].x, 399.0f / 400.0f);
    EXPECT_FLOAT_EQ(recorder_.mice[0].y, 1.0f);
    device_->warpMouse(std::nanf(""), 0.5f);
    device_->warpMouse(0.5f, -HUGE_VALF);
    process();
    EXPECT_TRUE(recorder_.mice.empty());

    pushFocus(false);
    process();
    device_->warpMouse(0.5f, 0.5f);
    pushFocus(true);
    process();
    EXPECT_TRUE(recorder_.mice.empty()) << "no warp without focus";
}

// A virtual joystick stands in for real hardware; SDL builds without it skip.
class JoystickTest : public InputDeviceTest {
protected:
    void SetUp() override {
        InputDeviceTest::SetUp();
        // SDL drops joystick input while windows exist and none has keyboard focus, which is
        // always the case for the test's hidden window.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 20, 1);
        if (index_ < 0) GTEST_SKIP() << "no virtual joystick: " << SDL_GetError();
        if (index_ != 0) GTEST_SKIP() << "another joystick is connected";
        handle_ = SDL_JoystickOpen(index_);
        ASSERT_NE(handle_, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        device_.reset();
        if (handle_) SDL_JoystickClose(handle_);
        if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    // The virtual joystick reports its values at the next event pump.
    void setAxis(int axis, Sint16 value) { ASSERT_EQ(SDL_JoystickSetVirtualAxis(handle_, axis, value), 0); }
    void setButton(int button, bool down) {
        ASSERT_EQ(SDL_JoystickSetVirtualButton(handle_, button, down ? SDL_PRESSED : SDL_RELEASED), 0);
    }

    int index_ = -1;
    SDL_Joystick* handle_ = nullptr;
};

TEST_F(JoystickTest, OpensTheFirstJoystickAndLogsIt) {
    test::LogCapture log;
    SDLInputDevice& device = makeDevice(INPUT_JOYSTICK);
    EXPECT_EQ(device.getNumJoysticks(), 1);
    EXPECT_EQ(device.deviceMask(), INPUT_JOYSTICK);
    const std::string name = SDL_JoystickName(handle_) ? SDL_JoystickName(handle_) : "";
    EXPECT_EQ(log.text(), "Input\n  Joystick/Joypad 0\n    Name: " + name +
                              "\n    Number of Axes: 6\n    Number of Buttons: 20\n    Number of Hats: 1\n");
}

TEST_F(JoystickTest, AxesWithDeadZoneAndButtons) {
    SDLInputDevice& device = makeDevice(INPUT_JOYSTICK | INPUT_KEYBOARD);
    const struct {
        Sint16 value;
        float expected;
    } axes[] = {{10000, 0.0f}, {20000, 20000.0f / 32767.0f}, {-20000, -20000.0f / 32767.0f}, {-16383, 0.0f}};
    for (int i = 0; i < 4; ++i) setAxis(i, axes[i].value);
    setAxis(5, 32767);  // beyond the four axes the device keeps
    setButton(0, true);
    setButton(15, true);
    setButton(19, true);
    process();
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(device.getAxis(0, i), axes[i].expected) << "axis " << i;
    EXPECT_NEAR(device.getAxis(0, 1), 0.61f, 0.001f);
    EXPECT_EQ(device.getButton(0, 0), 1.0f);
    EXPECT_EQ(device.getButton(0, 15), 1.0f);
    EXPECT_EQ(device.getButton(0, 1), 0.0f);

    // Keys win over the joystick while held.
    tap(SDLK_a, true);
    EXPECT_EQ(device.getAxis(0, 0), -1.0f);
    tap(SDLK_SPACE, true);
    EXPECT_EQ(device.getButton(0, 9), 1.0f) << "Space holds button 9 with a joystick connected";
    tap(SDLK_SPACE, false);
    EXPECT_EQ(device.getButton(0, 9), 0.0f);
    setButton(9, true);
    process();
    EXPECT_EQ(device.getButton(0, 9), 1.0f);
    setButton(9, false);
    setButton(0, false);
    process();
    EXPECT_EQ(device.getButton(0, 9), 0.0f);
    EXPECT_EQ(device.getButton(0, 0), 0.0f);

    device.resetKeyboardState();
    EXPECT_EQ(device.getAxis(0, 1), 0.0f);
    EXPECT_EQ(device.getButton(0, 15), 0.0f);
}

TEST_F(JoystickTest, IgnoredWhenNotEnabled) {
    SDLInputDevice& device = makeDevice(INPUT_KEYBOARD);
    setAxis(0, 30000);
    setButton(3, true);
    process();
    EXPECT_EQ(device.getAxis(0, 0), 0.0f);
    EXPECT_EQ(device.getButton(0, 3), 0.0f);
}

} // namespace
} // namespace talven
