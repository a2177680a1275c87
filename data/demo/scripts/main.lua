-- The demo game's start-up script: the demo scene in the middle of a terrain to fly over or walk
-- on, with boxes and a pile of crates to knock over.
-- TALVEN_DEMO_FRAMES=N makes the demo end itself after N frames and save screenshots on the way
-- (tests and headless runs); TALVEN_DEMO_SHOTS names the folder for them (default: the working
-- folder).

local frames = 0
local seconds = 0
local maxFrames = tonumber(os.getenv("TALVEN_DEMO_FRAMES") or "")
local shotFolder = os.getenv("TALVEN_DEMO_SHOTS") or "."
local lastKey = "none yet"

-- The player's view: position, yaw and pitch (radians), keys held, mouse look while a button is down.
local camera = 0
local position = {0, 3.5, 11}
local yaw, pitch = 0, -0.25
local held = {}
local looking = false
local lastMouseX, lastMouseY = nil, nil
local lampOn = true
local lamp = 0
local logo = 0

-- Physics: a pile of crates, a walker (a character controller) that the player can become, and
-- the pushes the player gives with F.
local pile = 0
local walking = false
local player = 0
local controller = 0
local fallSpeed = 0
local eyeHeight = 0.6
-- Headless runs send a walker of their own across the edge of the scene onto the terrain.
local walker = 0
local walkerController = 0
local pushes = 0

-- The land: the terrain node, how high the camera keeps above it, and how far out it may fly.
local terrain = 0
local clearance = 1.5
local landLimit = 240
local aboveGround = 0

-- A timer with a table target: every two seconds the glowing box turns an eighth further.
local Spinner = {node = 0, turns = 0}
function Spinner:onTick()
    self.turns = self.turns + 1
    if self.node ~= 0 then
        setRotation(self.node, 0, self.turns * math.pi / 4, 0)
    end
    return true
end

-- The world height of the ground under a point: the terrain's height query answers above the
-- terrain node's origin, so the node's own height is added.
local function groundHeight(x, z)
    if terrain == 0 then
        return 0
    end
    local _, nodeY = getWorldTranslation(terrain)
    return nodeY + getTerrainHeightAtWorldPos(terrain, x, 0, z)
end

-- Keeps the camera over the land and above the ground.
local function keepAboveGround()
    position[1] = math.max(-landLimit, math.min(landLimit, position[1]))
    position[3] = math.max(-landLimit, math.min(landLimit, position[3]))
    local ground = groundHeight(position[1], position[3])
    position[2] = math.max(position[2], ground + clearance)
    aboveGround = position[2] - ground
end

local function placeCamera()
    keepAboveGround()
    setTranslation(camera, position[1], position[2], position[3])
    setRotation(camera, pitch, yaw, 0)
end

function init()
    print("Demo: init")
    setCaption("TALVEN Engine demo")
    addTimer(1000, "onSecond")
    local scene = loadI3DFile("demo/scenes/demo.i3d")
    if scene ~= 0 then
        link(getRootNode(), scene)
        lamp = Scenegraph.findNode(scene, "lamp")
        Spinner.node = Scenegraph.findNode(scene, "glowBox")
        addTimer(2000, "onTick", Spinner)
        pile = Scenegraph.findNode(scene, "pile")
    else
        print("Demo: the scene did not load")
    end
    camera = createCamera("playerCamera", 55, 0.25, 600)
    link(getRootNode(), camera)
    setCamera(camera)
    local land = loadI3DFile("demo/scenes/terrain.i3d")
    if land ~= 0 then
        link(getRootNode(), land)
        terrain = getChild(land, "terrain")
        if terrain ~= 0 then
            -- Its children are the patches and the foliage layers.
            local patches, layers = 0, 0
            for i = 0, getNumOfChildren(terrain) - 1 do
                if getClassName(getChildAt(terrain, i)) == "FoliageTransformGroup" then
                    layers = layers + 1
                else
                    patches = patches + 1
                end
            end
            print("Demo: terrain with " .. patches .. " patches and " .. layers .. " foliage layers")
        end
        -- The sky box goes with the camera, so the player never reaches its walls.
        local sky = getChild(land, "sky")
        if sky ~= 0 then
            link(camera, sky)
            setTranslation(sky, 0, 0, 0)
        end
    else
        print("Demo: the terrain did not load")
    end
    placeCamera()
    -- The haze has the sky's colour, so far hills fade into it.
    setFog("linear", 40, 420, 0.55, 0.6, 0.7)
    setAmbientColor(0.25, 0.27, 0.32)
    -- The software renderer of headless machines is profiled "Low", which switches shadows off;
    -- the demo is about them, so it keeps them on at full quality.
    setShadowQuality(math.max(getShadowQuality(), 1))
    logo = createOverlay("logo", "demo/textures/marker.png") or 0
    if logo ~= 0 then
        setOverlayColor(logo, 1, 1, 1, 0.8)
    end
end

-- The direction the camera looks along (its -Z axis, turned by pitch, then yaw).
local function viewDirection()
    local level = math.cos(pitch)
    return -math.sin(yaw) * level, math.sin(pitch), -math.cos(yaw) * level
end

-- The closest body the ray meets gets an impulse along the ray (scripts may stop a raycast at its
-- first hit by returning false).
local pushDirection = {0, 0, -1}
function onPushHit(id, x, y, z, distance)
    if getRigidBodyType(id) == "Dynamic" then
        local d = pushDirection
        addImpulse(id, d[1] * 6, d[2] * 6 + 2, d[3] * 6, 0, 0, 0, true)
        pushes = pushes + 1
        print("Demo: pushed " .. getName(id))
    end
    return false
end

local function pushFrom(x, y, z, dx, dy, dz)
    pushDirection = {dx, dy, dz}
    raycastClosest(x, y, z, dx, dy, dz, "onPushHit", 60)
end

-- Walking: a capsule 1.7 units tall whose centre is the player node; the camera sits at eye height.
local function startWalking()
    player = createTransformGroup("player")
    link(getRootNode(), player)
    setTranslation(player, position[1], groundHeight(position[1], position[3]) + 1.5, position[3])
    controller = createCCT(player, 0.35, 1.0, 0.4, 50, 0.01, 255, 50)
    fallSpeed = 0
    walking = controller ~= 0
end

local function stopWalking()
    removeCCT(controller)
    delete(player)
    controller, player, walking = 0, 0, false
end

local function walk(dt)
    local seconds = dt / 1000
    local speed = 4 * seconds
    if held[Input.KEY_LSHIFT] or held[Input.KEY_RSHIFT] then speed = speed * 2 end
    local forward = ((held[Input.KEY_w] or held[Input.KEY_UP]) and 1 or 0) - ((held[Input.KEY_s] or held[Input.KEY_DOWN]) and 1 or 0)
    local side = ((held[Input.KEY_d] or held[Input.KEY_RIGHT]) and 1 or 0) - ((held[Input.KEY_a] or held[Input.KEY_LEFT]) and 1 or 0)
    local _, _, onGround = getCCTCollisionFlags(controller)
    if onGround then
        fallSpeed = 0
        if held[Input.KEY_SPACE] then fallSpeed = -5 end
    end
    fallSpeed = fallSpeed + 9.81 * seconds
    local dx = (-math.sin(yaw) * forward + math.cos(yaw) * side) * speed
    local dz = (-math.cos(yaw) * forward - math.sin(yaw) * side) * speed
    moveCCT(controller, dx, -fallSpeed * seconds, dz, 255)
    local x, y, z = getTranslation(player)
    position = {x, y + eyeHeight, z}
end

function onSecond()
    seconds = seconds + 1
    print("Demo: " .. seconds .. " s, " .. frames .. " frames")
    return true
end

local function smoothStep(t)
    t = math.max(0, math.min(1, t))
    return t * t * (3 - 2 * t)
end

-- Headless runs fly a fixed path instead of reading the player's input: the first half circles the
-- scene looking at it, the second spirals out and up over the hills, looking back across the land.
local function scriptedPath()
    local t = frames / (maxFrames or 300)
    local out = smoothStep((t - 0.5) * 2)
    local angle = 0.6 + t * 2.2
    local radius = 11 + 125 * out
    position = {math.sin(angle) * radius, 3.5 + math.sin(t * 3.1) * 0.8, math.cos(angle) * radius}
    -- Over the land the camera keeps well above the ground (keepAboveGround only keeps it from
    -- touching).
    position[2] = math.max(position[2], groundHeight(position[1], position[3]) + 30 * out)
    yaw = angle + 0.4 * out
    pitch = -0.28 + 0.08 * out
end

-- Flying: W/S (up/down arrows) along the view, A/D (left/right arrows) sideways, E/Q up and down,
-- Shift four times faster.
local function fly(dt)
    local speed = dt * 0.015
    if held[Input.KEY_LSHIFT] or held[Input.KEY_RSHIFT] then speed = speed * 4 end
    local forward = (held[Input.KEY_w] or held[Input.KEY_UP]) and 1 or 0
    forward = forward - ((held[Input.KEY_s] or held[Input.KEY_DOWN]) and 1 or 0)
    local side = (held[Input.KEY_d] or held[Input.KEY_RIGHT]) and 1 or 0
    side = side - ((held[Input.KEY_a] or held[Input.KEY_LEFT]) and 1 or 0)
    local rise = (held[Input.KEY_e] and 1 or 0) - (held[Input.KEY_q] and 1 or 0)
    -- The camera looks along its -Z axis, turned by pitch, then yaw.
    local level = math.cos(pitch)
    position[1] = position[1] + (-math.sin(yaw) * level * forward + math.cos(yaw) * side) * speed
    position[2] = position[2] + (math.sin(pitch) * forward + rise) * speed
    position[3] = position[3] + (-math.cos(yaw) * level * forward - math.sin(yaw) * side) * speed
end

-- Headless runs: a push into the pile early on, and a walker that crosses from the scene's ground
-- onto the terrain.
local function scriptedPhysics()
    if frames == 1 then
        walker = createTransformGroup("walker")
        link(getRootNode(), walker)
        setTranslation(walker, 8, 1.5, 8)
        walkerController = createCCT(walker, 0.35, 1.0, 0.4, 50, 0.01, 255, 50)
    end
    if walkerController ~= 0 then
        moveCCT(walkerController, 0.1, -0.2, 0.05, 255)
    end
    if frames == math.floor((maxFrames or 300) * 0.2) then
        -- From in front of the pile, aimed at its middle.
        pushFrom(-3, 1.0, 0, 0, 0, -1)
    end
    if frames == maxFrames - 1 and walker ~= 0 then
        local x, y, z = getWorldTranslation(walker)
        print(string.format("Demo: walker %.2f above the ground, %d pushes", y - groundHeight(x, z), pushes))
    end
end

function update(dt)
    frames = frames + 1
    if maxFrames then
        scriptedPath()
        scriptedPhysics()
    elseif walking then
        walk(dt)
    else
        fly(dt)
    end
    if not walking then
        placeCamera()
    else
        setTranslation(camera, position[1], position[2], position[3])
        setRotation(camera, pitch, yaw, 0)
        aboveGround = position[2] - groundHeight(position[1], position[3])
    end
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
    if logo ~= 0 then
        renderOverlay(logo, 0.88, 0.03, 0.09, 0.12)
    end
    setTextBold(true)
    setTextColor(1, 0.8, 0.3, 1)
    renderText(0.05, 0.9, 0.05, "TALVEN Engine demo")
    setTextBold(false)
    setTextColor(0.85, 0.9, 1, 1)
    renderText(0.05, 0.8, 0.03, "Running for " .. seconds .. " s (timer driven)\nLast key: " .. lastKey ..
        string.format("\nAbove the ground: %.1f", aboveGround) ..
        "\n\nW A S D / arrows " .. (walking and "walk, Space jump" or "fly, Q E down/up") ..
        ", Shift faster, hold a mouse button to look, L lamp" ..
        "\nC " .. (walking and "fly" or "walk") .. ", F push what you look at" ..
        "\n` console    F2 frame rate    F6 frame limiter    F4 wireframe")
end

function keyEvent(unicode, key, modifiers, pressed)
    held[key] = pressed or nil
    if pressed and key == Input.KEY_l and lamp ~= 0 then
        lampOn = not lampOn
        setVisibility(lamp, lampOn)
    end
    if pressed and key == Input.KEY_c then
        if walking then stopWalking() else startWalking() end
    end
    if pressed and key == Input.KEY_f then
        local dx, dy, dz = viewDirection()
        pushFrom(position[1], position[2], position[3], dx, dy, dz)
    end
    if pressed then
        lastKey = tostring(key)
        if unicode >= 32 and unicode < 127 then
            lastKey = lastKey .. " '" .. string.char(unicode) .. "'"
        end
    end
end

function mouseEvent(x, y, buttonDown, buttonUp, button)
    if buttonDown then looking = true end
    if buttonUp then looking = false end
    if looking and lastMouseX then
        yaw = yaw - (x - lastMouseX) * 3
        pitch = math.max(-1.4, math.min(1.4, pitch - (y - lastMouseY) * 3))
    end
    lastMouseX, lastMouseY = x, y
end
