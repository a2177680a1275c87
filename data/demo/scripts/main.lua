-- The demo game's start-up script.
-- TALVEN_DEMO_FRAMES=N makes the demo end itself after N frames (tests and headless runs).

local frames = 0
local maxFrames = tonumber(os.getenv("TALVEN_DEMO_FRAMES") or "")

function init()
    print("Demo: init")
    addTimer(1000, "onSecond")
end

function onSecond()
    print("Demo: one second passed after " .. frames .. " frames")
    return true
end

function update(dt)
    frames = frames + 1
    if maxFrames and frames >= maxFrames then
        print("Demo: " .. frames .. " frames done")
        requestExit()
    end
end

function draw()
end

function keyEvent(unicode, key, modifiers, pressed)
end

function mouseEvent(x, y, buttonDown, buttonUp, button)
end
