-- The demo game's start-up script.
-- TALVEN_DEMO_FRAMES=N makes the demo end itself after N frames and save screenshots on the way
-- (tests and headless runs); TALVEN_DEMO_SHOTS names the folder for them (default: the working
-- folder).

local frames = 0
local seconds = 0
local maxFrames = tonumber(os.getenv("TALVEN_DEMO_FRAMES") or "")
local shotFolder = os.getenv("TALVEN_DEMO_SHOTS") or "."
local lastKey = "none yet"

function init()
    print("Demo: init")
    setCaption("TALVEN Engine demo")
    addTimer(1000, "onSecond")
end

function onSecond()
    seconds = seconds + 1
    print("Demo: " .. seconds .. " s, " .. frames .. " frames")
    return true
end

function update(dt)
    frames = frames + 1
    if maxFrames then
        if frames == math.floor(maxFrames / 2) or frames == maxFrames - 1 then
            saveScreenshot(shotFolder .. "/demo-" .. frames .. ".png")
        end
        if frames >= maxFrames then
            print("Demo: " .. frames .. " frames done")
            requestExit()
        end
    end
end

function draw()
    setTextBold(true)
    setTextColor(1, 0.8, 0.3, 1)
    renderText(0.05, 0.9, 0.05, "TALVEN Engine demo")
    setTextBold(false)
    setTextColor(0.85, 0.9, 1, 1)
    renderText(0.05, 0.8, 0.03, "Running for " .. seconds .. " s (timer driven)\nLast key: " .. lastKey ..
        "\n\n` console    F2 frame rate    F6 frame limiter")
end

function keyEvent(unicode, key, modifiers, pressed)
    if pressed then
        lastKey = tostring(key)
        if unicode >= 32 and unicode < 127 then
            lastKey = lastKey .. " '" .. string.char(unicode) .. "'"
        end
    end
end

function mouseEvent(x, y, buttonDown, buttonUp, button)
end
