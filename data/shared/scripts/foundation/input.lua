-- Key numbers and input helpers every game gets before its own start-up script.
-- keyEvent(unicode, key, modifiers, pressed) receives these key numbers.

Input = {
    KEY_BACKSPACE = 8, KEY_TAB = 9, KEY_RETURN = 13, KEY_ESCAPE = 27, KEY_SPACE = 32,
    KEY_BACKQUOTE = 96, KEY_DELETE = 127,
    KEY_UP = 273, KEY_DOWN = 274, KEY_RIGHT = 275, KEY_LEFT = 276,
    KEY_INSERT = 277, KEY_HOME = 278, KEY_END = 279, KEY_PAGEUP = 280, KEY_PAGEDOWN = 281,
    KEY_F1 = 282, KEY_F2 = 283, KEY_F3 = 284, KEY_F4 = 285, KEY_F5 = 286, KEY_F6 = 287,
    KEY_F7 = 288, KEY_F8 = 289, KEY_F9 = 290, KEY_F10 = 291, KEY_F11 = 292, KEY_F12 = 293,
    KEY_NUMLOCK = 300, KEY_CAPSLOCK = 301, KEY_SCROLLLOCK = 302,
    KEY_RSHIFT = 303, KEY_LSHIFT = 304, KEY_RCTRL = 305, KEY_LCTRL = 306, KEY_RALT = 307, KEY_LALT = 308,

    -- Modifier bits of keyEvent's third argument.
    MOD_LSHIFT = 0x0001, MOD_RSHIFT = 0x0002, MOD_LCTRL = 0x0040, MOD_RCTRL = 0x0080,
    MOD_LALT = 0x0100, MOD_RALT = 0x0200,

    -- Mouse buttons of mouseEvent's fifth argument (4 and 5 are the wheel).
    MOUSE_BUTTON_LEFT = 1, MOUSE_BUTTON_MIDDLE = 2, MOUSE_BUTTON_RIGHT = 3,
    MOUSE_BUTTON_WHEEL_UP = 4, MOUSE_BUTTON_WHEEL_DOWN = 5,

    -- The four axes and sixteen buttons of getInputAxis/getInputButton.
    AXIS_X = 0, AXIS_Y = 1, AXIS_X2 = 2, AXIS_Y2 = 3,
}

-- Letters and digits: Input.KEY_a ... Input.KEY_z, Input.KEY_0 ... Input.KEY_9.
for code = string.byte("a"), string.byte("z") do
    Input["KEY_" .. string.char(code)] = code
end
for code = string.byte("0"), string.byte("9") do
    Input["KEY_" .. string.char(code)] = code
end

-- True when the modifier bit is set in a keyEvent's modifiers.
function Input.isModifierDown(modifiers, bit)
    return bitAND(modifiers, bit) ~= 0
end
