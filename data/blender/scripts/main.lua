-- A sample game made in Blender: the scene was modelled there, exported as glTF 2.0 and converted
-- with talven-gltf2i3d (see "From Blender" in the README). It is shown through the camera made in
-- Blender while the rig bends and the ball bounces, both actions looping.
-- TALVEN_SAMPLE_FRAMES=N ends the game after N frames and saves "blender.png" (headless runs).

local frames = 0
local maxFrames = tonumber(os.getenv("TALVEN_SAMPLE_FRAMES") or "")
local animation = 0
local ball = 0

function init()
    local scene = loadI3DFile("blender/scenes/showcase.i3d")
    link(getRootNode(), scene)
    setCamera(getChild(scene, "ShowcaseCamera"))
    setAmbientColor(0.3, 0.3, 0.35)
    ball = getChild(scene, "Ball")
    -- One character set holds every animated node, one clip per Blender action.
    animation = getAnimCharacterSet(ball)
    for track, clip in ipairs({"Bend", "Bounce"}) do
        assignAnimTrackClip(animation, track - 1, getAnimClipIndex(animation, clip))
        setAnimTrackLoopState(animation, track - 1, true)
        enableAnimTrack(animation, track - 1)
    end
end

function update(dt)
    frames = frames + 1
    if maxFrames and frames == maxFrames then
        local x, y, z = getTranslation(ball)
        print(string.format("ball at %.6f ms: %.6f %.6f %.6f", getAnimTrackTime(animation, 1), x, y, z))
        saveScreenshot("blender.png")
        requestExit()
    end
end
