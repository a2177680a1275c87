-- The script API fuzz driver, run by tests/main/ScriptApiFuzzTest.cpp as the start-up script of a
-- staged game. The test puts two tables in front of this text:
--   fuzzConfig = {seed = S, calls = N, perFrame = calls each frame, profile = "<profile folder>/"}
--   fuzzApi = {functions = {{name, args, results}, ...},
--              classes = {{name = , parent = , factory = , entity = , methods = {{name, args, results}, ...}}, ...}}
-- fuzzApi is the engine's class and function registry with the declared types (letters i int,
-- b bool, f float, s string, a any), so whatever a later capability registers is called here too.
--
-- Every call is printed ("FUZZ#<n> <depth> <entry>(<arguments>)") before it is made; the engine's
-- log is written through at once, so after a crash its last such line names the culprit. The
-- random numbers are this file's own, exact in doubles: a seed replays the same calls everywhere.
-- Lines the test looks for: "FUZZ FAILURE", "FUZZ MISSING", "FUZZ UNLISTED", "FUZZ UNCALLED" and
-- "FUZZ DONE".

local config = fuzzConfig
local registry = fuzzApi

-- ===== Entries never called, or called only with safe arguments ========================================

-- Never called: they would end the run itself, not test it. A function added later that ends the
-- game, blocks, opens the network or writes where a path points belongs here or in safeArguments.
local denied = {
    requestExit = "ends the game; the driver calls it once the calls are spent",
    restartApplication = "replaces the process with a new one",
    httpGet = "opens the network and waits for it (its own tests drive it against local servers)",
}

-- Files under the game folder and the profile folder only: both live in the test's temporary
-- tree. Writers take their paths from here, never from the general string pool.
local sandbox = {}
local readable = {}
local scripts = {}
local strings = {}

local function buildPools()
    local profile = config.profile
    local longName = string.rep("n", 300) -- over the file system's name limit
    local deepPath = "fuzz/" .. string.rep("d/", 2100) .. "x" -- over the path limit
    sandbox = {
        "fuzz/out.xml", "fuzz/data.xml", "fuzz/broken.xml", "fuzz/shot.png", "fuzz/shot.jpg", "fuzz/shot.tga",
        "fuzz/shot.bmp", "fuzz/shot", "fuzz/sub", "fuzz/sub/deeper/shot.png", "fuzz/", "fuzz", "fuzz/.",
        "fuzz/" .. longName, deepPath, "", "fuzz/\1\2\255.png", "fuzz/a b.xml",
        profile .. "fuzz/out.xml", profile .. "fuzz/data.xml", profile .. "fuzz/shot.png", profile .. "fuzz/newFolder",
    }
    readable = {
        "scene.i3d", "game.xml", "fuzz/data.xml", "fuzz/broken.xml", "fuzz/broken.i3d", "shared/font/sansSerif.png",
        "demo/textures/marker.png", "missing.file", "fuzz", "", profile .. "game.xml",
    }
    -- Start-up scripts are left out: they would start a second driver.
    scripts = {
        "fuzz/empty.lua", "fuzz/error.lua", "fuzz/syntax.lua", "fuzz/reenter.lua", "fuzz/self.lua", "fuzz/missing.lua",
        "scene.i3d", "fuzz", "", "fuzz/" .. longName,
    }
    -- Relative names go no further up than the game folder's parent, still in the temporary tree:
    -- a function that writes to a path it is given (one added later, too) stays in there.
    strings = {
        "", "a", "node", "fuzz", "shape", "light", "camera", " ", "\n", "\0", "a\0b", "%s%s%s%n%d", "\255\254\253",
        "\195\169t\195\169", "0", "1", "-1", "12", "1e9", "nan", "inf", "0x10", "true",
        string.rep("x", 255), string.rep("long", 16384),
        -- files and folders
        "scene.i3d", "fuzz/broken.i3d", "fuzz/empty.i3d", "demo/scenes/demo.i3d", "missing.i3d", "game.xml",
        "fuzz/data.xml", "shared/font/sansSerif.png", "demo/textures/bricks.png", "missing.png", "fuzz", ".",
        "fuzz/", "../fuzz-outside", "fuzz/../fuzz/data.xml", "fuzz/out.xml",
        -- callbacks for timers and listeners, and names that are none
        "fuzzCallback", "fuzzCallback", "fuzzTable.fuzzCallback", "fuzzTable.missing", "missingFunction",
        "missing.field", "string.rep", "math.pi", "getRootNode", "delete", "print", "onDelete",
        -- words some functions look for
        "Integer", "Float", "String", "Boolean", "linear", "exp", "exp2", "Low", "Medium", "High", "Very High",
        "game.graphic.display.width", "game.logging.file#filename", "data.a", "data.b#x", "fuzz.key#attr", "a..b",
        "#", "#x", ".", "a.b.c.d.e.f.g.h", "data.b#", "data.b(1)", "data(3).a", "data.a(-1)", "data.b(99999999999)#x",
        "colorScale", "shadowDistance",
    }
end

-- Given a path argument, the writers and the script runner pick from these pools.
local safeArguments = {
    saveScreenshot = {function() return sandbox end},
    copyFile = {function() return readable end, function() return sandbox end},
    createFolder = {function() return sandbox end},
    -- Its file can later be saved by saveXMLFile.
    loadXMLFile = {false, function() return sandbox end},
    source = {function() return scripts end},
}

-- ===== Random numbers ==================================================================================

local rngState = 1
local function random()
    rngState = (rngState * 48271) % 2147483647
    return rngState
end
local function seedRandom(seed)
    rngState = (math.floor(seed) % 2147483646) + 1
    -- Small seeds start with small numbers: the first draws would all fall the same way.
    for _ = 1, 20 do random() end
end
local function rnd(n) return random() % n + 1 end -- 1..n
local function chance(p) return random() < p * 2147483647 end
local function pick(list) return list[rnd(#list)] end

-- ===== Values ==========================================================================================

local nan = 0 / 0
local specialNumbers = {
    0, -0.0, 1, -1, 0.5, -0.5, 1e-45, 1e-310, 2 ^ 31 - 1, 2 ^ 31, -2 ^ 31, -2 ^ 31 - 1, 2 ^ 32, 2 ^ 32 + 1, 4294967295,
    2 ^ 53, -2 ^ 53, 2 ^ 63, -2 ^ 63, 2 ^ 64, 1e19, 3.4e38, 3.5e38, -3.5e38, 1e308, -1e308, nan, -nan, math.huge,
    -math.huge, 65536, 1e6, 255, 256, 10, 16,
}

local ids = {}        -- every entity id seen, live or deleted, oldest first
local idClass = {}    -- id -> class name when it was seen
local idsOfClass = {} -- class -> ids
local maxId = 0
local classParent = {}
local objects = {}    -- class -> objects made by constructor classes (script-owned, not entities)

local function isA(className, wanted)
    while className do
        if className == wanted then return true end
        className = classParent[className]
    end
    return false
end

-- Tables handed to the engine as "any" arguments and as targets of callbacks.
local valueNames = setmetatable({}, {__mode = "k"})
local function named(value, name)
    valueNames[value] = name
    return value
end
local function hostileTable()
    local kind = rnd(6)
    if kind == 1 then return named({}, "{}") end
    if kind == 2 then return named(setmetatable({}, {__index = fuzzTable}), "target") end
    if kind == 3 then
        return named(setmetatable({}, {__index = function() error("no fields here") end}), "raisingTarget")
    end
    if kind == 4 then return named({fuzzCallback = 5, onDelete = "not a function"}, "wrongTarget") end
    if kind == 5 then return named({1, 2, 3, {4, {5}}}, "nested") end
    return named(setmetatable({}, {__gc = true, __index = fuzzTable, __tostring = function() error("tostring") end}),
        "oddTarget")
end

local function pickId()
    if #ids == 0 then return 1 end
    -- Recent ids more often: those are more likely alive. Now and then any id up to the highest
    -- seen, which reaches entities no call hands out (materials, textures, the engine's own).
    local kind = rnd(10)
    if kind <= 6 then return ids[#ids - rnd(math.min(#ids, 40)) + 1] end
    if kind <= 8 then return pick(ids) end
    return rnd(maxId)
end

local function number()
    local kind = rnd(6)
    if kind <= 2 then return pick(specialNumbers) end
    if kind == 3 then return rnd(24) - 5 end
    if kind == 4 then return (random() / 2147483647 - 0.5) * 20 end
    if kind == 5 then return maxId + rnd(5) end -- an id nothing has yet
    return pickId()
end

local anyValue
local handles = {} -- numbers the engine handed out that name no entity: timers, listeners
local function intValue()
    local kind = rnd(12)
    if kind <= 4 then return pickId() end
    if kind <= 6 then return rnd(24) - 5 end
    if kind <= 9 then return pick(specialNumbers) end
    if kind <= 11 and #handles > 0 then return handles[#handles - rnd(math.min(#handles, 30)) + 1] end
    return maxId + rnd(1000)
end
local function floatValue()
    local kind = rnd(10)
    if kind <= 4 then return (random() / 2147483647 - 0.5) * 20 end
    if kind <= 5 then return random() / 2147483647 end
    return pick(specialNumbers)
end
-- Callbacks of the driver, under the names and in the tables the engine may be given.
local callbackNames = {"fuzzCallback", "onDelete", "fuzzTable.fuzzCallback", "fuzzTable.onDelete"}
local function stringValue()
    if chance(0.002) then return string.rep("0123456789abcdef", 65536) end -- a megabyte
    if chance(0.1) then return pick(callbackNames) end
    return pick(strings)
end
local function boolValue() return chance(0.5) end
function anyValue()
    local kind = rnd(12)
    if kind == 1 then return nil end
    if kind == 2 then return boolValue() end
    if kind <= 4 then return number() end
    if kind <= 6 then return stringValue() end
    if kind <= 8 then return hostileTable() end
    if kind == 9 then return named(function() end, "function") end
    if kind == 10 then return named(newproxy(true), "userdata") end
    if kind == 11 then return named(coroutine.create(function() end), "coroutine") end
    return pickId()
end

local generators = {i = intValue, f = floatValue, s = stringValue, b = boolValue, a = anyValue}

-- ===== Tracing =========================================================================================

local function escape(text)
    return (text:gsub("[%c\128-\255\"\\]", function(c) return string.format("\\%d", c:byte()) end))
end

local function describe(value)
    local kind = type(value)
    if kind == "number" then
        if value ~= value then return "nan" end
        if value == math.huge then return "inf" end
        if value == -math.huge then return "-inf" end
        return string.format("%.17g", value)
    elseif kind == "string" then
        if #value > 40 then return string.format('<%d bytes "%s...">', #value, escape(value:sub(1, 16))) end
        return '"' .. escape(value) .. '"'
    elseif kind == "table" or kind == "function" or kind == "userdata" or kind == "thread" then
        return valueNames[value] or kind
    end
    return tostring(value)
end

local function describeArguments(args, count)
    local parts = {}
    for i = 1, count do parts[i] = describe(args[i]) end
    return table.concat(parts, ", ")
end

local failures = 0
local function failure(text)
    failures = failures + 1
    print("FUZZ FAILURE " .. text)
end

-- ===== The catalog =====================================================================================

local catalog = {}        -- entries: label, name, kind, className, args, fn, calls
local byName = {}         -- global name -> first entry with it (for the driver's own bookkeeping calls)
local callCount = 0       -- calls made so far, bookkeeping included
local depth = 0           -- nesting of calls: callbacks call again while the engine is inside a call
local maxDepth = 4
local finished = false
-- Calls allowed once the driver is done: the rest of the last frame, and whatever the engine still
-- calls back while it shuts down.
local shutdownCalls = 300
local function callLimit() return config.calls + (finished and shutdownCalls or 0) end

local function addEntry(entry)
    if denied[entry.name] then
        print("FUZZ DENIED " .. entry.label .. ": " .. denied[entry.name])
        return
    end
    entry.calls = 0
    catalog[#catalog + 1] = entry
    byName[entry.name] = byName[entry.name] or entry
end

-- Entries that change what exists and who calls back. Callbacks pick these more often, so that the
-- engine is asked to delete, relink and re-register while it is inside a deletion or a frame.
local structuralNames = {
    delete = true, link = true, unlink = true, removeChildAt = true, addTimer = true, removeTimer = true,
    setTimerTime = true, addDeleteListener = true, removeDeleteListener = true, loadI3DFile = true,
    setRootNode = true, setCamera = true, createTransformGroup = true, createCamera = true, source = true,
}
local structural = {}

-- The engine's own C functions next to the registry's: the base library's.
local baseLibrary = {}
for name in ("assert collectgarbage dofile error gcinfo getfenv getmetatable ipairs load loadfile loadstring " ..
        "module newproxy next pairs pcall rawequal rawget rawset require select setfenv setmetatable tonumber " ..
        "tostring type unpack xpcall"):gmatch("%S+") do
    baseLibrary[name] = true
end

local function buildCatalog()
    for _, f in ipairs(registry.functions) do
        addEntry({label = f[1], name = f[1], kind = "function", args = f[2]})
    end
    for _, c in ipairs(registry.classes) do
        classParent[c.name] = c.parent
        for _, m in ipairs(c.methods) do
            addEntry({label = c.name .. "." .. m[1], name = m[1], kind = c.entity and "method" or "object",
                className = c.name, args = m[2]})
        end
        if c.factory then
            -- Factories declare no types; the usual shape is a name and numbers.
            if c.entity then
                addEntry({label = "create" .. c.name, name = "create" .. c.name, kind = "factory", className = c.name,
                    args = "sfffff"})
            else
                addEntry({label = c.name .. ".new", name = c.name .. ".new", kind = "new", className = c.name,
                    args = "aaaaaa"})
            end
        end
    end
    local known = {}
    for _, entry in ipairs(catalog) do
        if entry.kind == "object" or entry.kind == "new" then
            local class = _G[entry.className]
            entry.fn = type(class) == "table" and rawget(class, entry.kind == "new" and "new" or entry.name)
        else
            entry.fn = _G[entry.name]
            known[entry.name] = true
        end
        if type(entry.fn) ~= "function" then
            print("FUZZ MISSING " .. entry.label .. " is registered but the engine publishes no such function")
            entry.fn = nil
        end
    end
    for name in pairs(denied) do known[name] = true end
    -- A native function published some other way than through the registry is still called, with
    -- undeclared arguments, and reported.
    local unlisted = {}
    for name, value in pairs(_G) do
        if type(value) == "function" and not known[name] and not baseLibrary[name] and
            debug.getinfo(value, "S").what == "C" then
            unlisted[#unlisted + 1] = name
        end
    end
    table.sort(unlisted)
    for _, name in ipairs(unlisted) do
        print("FUZZ UNLISTED " .. name .. " is published but not in the registry")
        addEntry({label = name, name = name, kind = "function", args = "aaaa", fn = _G[name]})
    end
    local usable = {}
    for _, entry in ipairs(catalog) do
        if entry.fn then
            usable[#usable + 1] = entry
            if structuralNames[entry.name] then structural[#structural + 1] = entry end
        end
    end
    catalog = usable
end

-- ===== Calls ===========================================================================================

local remember

local function callEntry(entry, args, count)
    callCount = callCount + 1
    entry.calls = entry.calls + 1
    print("FUZZ#" .. callCount .. " " .. depth .. " " .. entry.label .. "(" .. describeArguments(args, count) .. ")")
    depth = depth + 1
    local results
    if chance(0.1) then
        -- From inside a coroutine: the engine is handed a thread that is not the main one, and its
        -- callbacks run on the main thread while the coroutine is still running.
        coroutine.wrap(function() results = {pcall(entry.fn, unpack(args, 1, count))} end)()
    else
        results = {pcall(entry.fn, unpack(args, 1, count))}
    end
    depth = depth - 1
    if not results[1] then
        failure("FUZZ#" .. callCount .. " " .. entry.label .. " raised a Lua error: " .. tostring(results[2]))
        return {}
    end
    table.remove(results, 1)
    return results
end

-- The driver's own calls (class names, listeners of its own, fixtures) go through the same trace.
local function callNamed(name, ...)
    local entry = byName[name]
    if not entry or not entry.fn then return {} end
    return callEntry(entry, {...}, select("#", ...))
end

local ownListeners = 0
function remember(id)
    if type(id) ~= "number" or id <= 0 or id ~= math.floor(id) or id >= 2 ^ 31 then return end
    -- Ids are never reused: a number above every id seen may name an entity made since.
    if idClass[id] ~= nil and not (idClass[id] == false and id > maxId) then return end
    local className = callNamed("getClassName", id)[1]
    if type(className) ~= "string" then -- no entity: a timer or listener id, or just a number
        if idClass[id] == nil then handles[#handles + 1] = id end
        idClass[id] = false
        return
    end
    idClass[id] = className
    ids[#ids + 1] = id
    if id > maxId then maxId = id end
    for name, _ in pairs(classParent) do
        if isA(className, name) then
            idsOfClass[name] = idsOfClass[name] or {}
            table.insert(idsOfClass[name], id)
        end
    end
    -- Some entities get a listener of the driver that deletes it again, removes its own
    -- registration and calls around while the entity dies.
    if chance(0.5) and depth < maxDepth then
        local target = named(setmetatable({id = id}, {__index = fuzzTable}), "listener@" .. id)
        target.listener = callNamed("addDeleteListener", id, chance(0.5) and "onDelete" or "fuzzCallback", target)[1]
        ownListeners = ownListeners + 1
    end
end

local function argumentsFor(entry)
    local declared = entry.args
    local count = #declared
    local roll = rnd(20)
    if roll <= 3 then count = rnd(count + 1) - 1         -- missing arguments
    elseif roll <= 6 then count = count + rnd(5) end     -- extra ones (past the engine's ten, too)
    local args = {}
    local safe = safeArguments[entry.name]
    for i = 1, count do
        local letter = declared:sub(i, i)
        if safe and safe[i] then
            args[i] = pick(safe[i]())
        elseif letter == "" or chance(0.2) then
            args[i] = anyValue() -- undeclared, or of the wrong type
        else
            args[i] = generators[letter]()
        end
    end
    if entry.kind == "method" then
        -- The entity first: mostly one of the class (alive or deleted), else any other.
        local which = rnd(10)
        local own = idsOfClass[entry.className]
        local id
        if which <= 6 and own and #own > 0 then
            id = chance(0.7) and own[#own - rnd(math.min(#own, 20)) + 1] or pick(own)
        elseif which <= 8 then
            id = pickId()
        else
            id = anyValue()
        end
        table.insert(args, 1, id)
        count = count + 1
    elseif entry.kind == "object" then
        local own = objects[entry.className]
        table.insert(args, 1, (own and chance(0.7)) and pick(own) or anyValue())
        count = count + 1
    end
    return args, count
end

local function noteResults(entry, values)
    for _, value in pairs(values) do
        if type(value) == "number" then remember(value) end
        if entry.kind == "new" and type(value) == "userdata" then
            objects[entry.className] = objects[entry.className] or {}
            table.insert(objects[entry.className], named(value, entry.className .. "@" .. callCount))
        end
    end
end

local function fuzzOne(bias)
    if callCount >= callLimit() or depth >= maxDepth then return end
    local entry = (bias and #structural > 0 and chance(bias)) and pick(structural) or pick(catalog)
    local args, count = argumentsFor(entry)
    noteResults(entry, callEntry(entry, args, count))
end

local function fuzzSome(count, bias)
    for _ = 1, count do fuzzOne(bias or 0.2) end
end

-- Callbacks the engine runs later: timers, delete listeners (also of entities it is destroying
-- anyway), load callbacks of scene files, sourced scripts. Each calls again, re-entrantly, and may
-- delete the entity it watches and remove its own registration.
local function callbackBody(target)
    if callCount >= callLimit() then return false end
    local ok, value = xpcall(function()
        -- A load callback gets the node's id; the driver's listeners know their entity.
        local id = type(target) == "number" and target or (type(target) == "table" and rawget(target, "id"))
        if id and chance(0.5) then callNamed("delete", id) end
        if type(target) == "table" and id and rawget(target, "listener") and chance(0.3) then
            callNamed("removeDeleteListener", id, target.listener)
        end
        fuzzSome(rnd(6), 0.6)
        -- Only true repeats a timer; strings are refused as results.
        local result = rnd(5)
        if result == 1 then return true elseif result == 2 then return false elseif result == 3 then return nil end
        return result == 4 and 1 or "a string"
    end, debug.traceback)
    if not ok then
        failure("a callback raised a Lua error: " .. tostring(value))
        return false
    end
    return value
end

function fuzzCallback(self) return callbackBody(self) end
function onDelete(self) return callbackBody(self) end
fuzzTable = {fuzzCallback = fuzzCallback, onDelete = onDelete}
fuzzReentered = callbackBody -- the sourced script fuzz/reenter.lua calls this

-- ===== The run =========================================================================================

local frames = 0
local function makeFixtures()
    if frames == 0 then
        for id = 1, 64 do remember(id) end -- what the engine made before the game started
    end
    local root = callNamed("getRootNode")[1]
    remember(root)
    local scene = callNamed("loadI3DFile", "scene.i3d")[1]
    remember(scene)
    callNamed("link", root, scene)
    -- The scene's nodes: shapes, lights, groups.
    local pending = {scene}
    while #pending > 0 do
        local node = table.remove(pending)
        local children = callNamed("getNumOfChildren", node)[1] or 0
        for i = 0, children - 1 do
            local child = callNamed("getChildAt", node, i)[1]
            remember(child)
            pending[#pending + 1] = child
            remember(callNamed("getGeometry", child)[1])
        end
    end
    for _, entry in ipairs(catalog) do
        if entry.kind == "factory" then
            local fixtureArgs = {
                createTransformGroup = {"group"}, createCamera = {"camera", 60, 0.1, 100},
                createAudioSource = {"sound", "missing.wav", 10, 1, 1, 0},
                createOverlay = {"overlay", "demo/textures/marker.png"},
            }
            local args = fixtureArgs[entry.name] or {"fixture"}
            local made = callEntry(entry, args, #args)[1]
            remember(made)
            if made and chance(0.7) then callNamed("link", root, made) end
        end
    end
    remember(callNamed("loadXMLFile", "fuzzData", "fuzz/data.xml")[1])
    remember(callNamed("getCamera")[1])
end

local sweepDone = false
local function finish()
    if finished then return end
    finished = true
    local uncalled = {}
    for _, entry in ipairs(catalog) do
        if entry.calls == 0 then uncalled[#uncalled + 1] = entry.label end
    end
    if #uncalled > 0 then print("FUZZ UNCALLED " .. table.concat(uncalled, " ")) end
    print("FUZZ DONE seed " .. config.seed .. " calls " .. callCount .. " entries " .. #catalog .. " ids " .. #ids ..
        " listeners " .. ownListeners .. " failures " .. failures)
    requestExit()
end

-- Each engine callback guards its own body: a driver error must show as a failure, not as a quiet
-- "Error running lua function".
local function guarded(name, body)
    return function(...)
        local ok, err = xpcall(body, debug.traceback, ...)
        if not ok then failure(name .. " raised a Lua error: " .. tostring(err)) end
    end
end

init = guarded("init", function()
    seedRandom(config.seed)
    buildPools()
    buildCatalog()
    print("FUZZ START seed " .. config.seed .. " calls " .. config.calls .. " entries " .. #catalog)
    -- Every other seed runs with "strict" globals, as some games do: reading a global that was never
    -- assigned raises an error, also when the engine looks up a callback the game does not define.
    if chance(0.5) then
        print("FUZZ STRICT globals")
        setmetatable(_G, {__index = function(_, name) error("undefined global " .. tostring(name), 2) end})
    end
    makeFixtures()
end)

update = guarded("update", function(dt)
    frames = frames + 1
    if finished then return end
    if not sweepDone then
        -- Every entry once first, in a seeded order, so short runs cover the whole registry.
        sweepDone = true
        local order = {}
        for i = 1, #catalog do order[i] = catalog[i] end
        for i = #order, 2, -1 do
            local j = rnd(i)
            order[i], order[j] = order[j], order[i]
        end
        for _, entry in ipairs(order) do
            local args, count = argumentsFor(entry)
            noteResults(entry, callEntry(entry, args, count))
        end
    end
    if frames % 25 == 0 then makeFixtures() end -- fresh entities when the old ones are mostly gone
    -- Timers of the driver's each frame, aimed at entities they may delete when they fire.
    for _ = 1, 3 do
        local target = named(setmetatable({id = pickId()}, {__index = fuzzTable}), "timer@" .. callCount)
        callNamed("addTimer", pick({0, 1, 16, 40, 100, -5}), pick(callbackNames), chance(0.7) and target or nil)
    end
    fuzzSome(config.perFrame)
    if callCount >= config.calls then finish() end
end)

-- Drawing calls (renderText, renderOverlay) belong here; so do a few of any other kind.
draw = guarded("draw", function() fuzzSome(10) end)
keyEvent = guarded("keyEvent", function() fuzzSome(2) end)
mouseEvent = guarded("mouseEvent", function() fuzzSome(2) end)
