-- The script API fuzz driver, run by tests/main/ScriptApiFuzzTest.cpp as the start-up script of a
-- staged game. The test puts two tables in front of this text:
--   fuzzConfig = {seed = S, calls = N, perFrame = calls each frame, profile = "<profile folder>/",
--                 mode = "plain" or "reentrant"}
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
--
-- In the re-entrant mode every entity seen gets a delete listener, and every callback deletes what
-- it was called about and then uses it: its methods, functions that take an entity, a link below
-- the driver's anchor node and a node linked below it. A tree check after each frame then finds any
-- node that stayed linked after its deletion.

local config = fuzzConfig
local registry = fuzzApi
local reentrant = config.mode == "reentrant"
local tree = {} -- the functions the tree check calls directly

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
        "scene.i3d", "world.i3d", "fuzz/hum.wav", "fuzz/density.png", "game.xml", "fuzz/data.xml", "fuzz/broken.xml",
        "fuzz/broken.i3d", "shared/font/sansSerif.png", "demo/textures/marker.png", "missing.file", "fuzz", "",
        profile .. "game.xml",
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
        "scene.i3d", "world.i3d", "fuzz/broken.i3d", "fuzz/empty.i3d", "demo/scenes/demo.i3d", "missing.i3d",
        "game.xml", "fuzz/hum.wav", "missing.wav", "fuzz/density.png", "rig", "wave", "rise",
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
    -- A relative name lands in the profile folder, an absolute one anywhere.
    saveDensityMapToFile = {function() return sandbox end},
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
-- The driver's own registrations call a function of their kind ("onTimer" for a timer, ...), which
-- counts the call: the re-entrant run must reach every kind. Now and then (always in the
-- re-entrant mode) they use it, otherwise one of the names above.
local callbackKinds = {"listener", "timer", "trigger", "contact", "hit", "overlap", "load"}
local reached = {}
local function kindFunction(kind) return "on" .. kind:sub(1, 1):upper() .. kind:sub(2) end
local function callbackFor(kind) return (reentrant or chance(0.7)) and kindFunction(kind) or pick(callbackNames) end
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
    extraUpdatePhysics = true, addTrigger = true, addContactReport = true, raycastAll = true, overlapSphere = true,
}
local structural = {}
-- For the re-entrant callbacks: the methods of each class (its own, not inherited), and every entry
-- that takes an entity, as the method's entity or as an int argument.
local methodsOf = {}
local entityTaking = {}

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
            if entry.kind == "method" then
                methodsOf[entry.className] = methodsOf[entry.className] or {}
                table.insert(methodsOf[entry.className], entry)
            end
            if entry.kind == "method" or (entry.kind == "function" and entry.args:find("i")) then
                entityTaking[#entityTaking + 1] = entry
            end
        end
    end
    catalog = usable
end

-- ===== Calls ===========================================================================================

local remember

local frameCalls = 0 -- calls made since the frame's update began
local function callEntry(entry, args, count)
    callCount = callCount + 1
    frameCalls = frameCalls + 1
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
    -- Some entities (in the re-entrant mode all) get a listener of the driver that deletes it again,
    -- removes its own registration and calls around while the entity dies; re-entrant listeners
    -- also use its parent, which may be dying around it.
    if (reentrant or chance(0.5)) and depth < maxDepth then
        local target = named(setmetatable({id = id}, {__index = fuzzTable}), "listener@" .. id)
        if reentrant then target.parent = callNamed("getParent", id)[1] end
        target.listener = callNamed("addDeleteListener", id, callbackFor("listener"), target)[1]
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

-- ===== Re-entrant callbacks ============================================================================

-- Below the root: re-entrant callbacks link what they were called about here.
local anchor = 0
local function ensureAnchor()
    if anchor ~= 0 and type(callNamed("getClassName", anchor)[1]) == "string" then return end
    anchor = callNamed("createTransformGroup", "anchor")[1] or 0
    callNamed("link", callNamed("getRootNode")[1], anchor)
end

local function isId(value)
    return type(value) == "number" and value >= 1 and value < 2 ^ 31 and value == math.floor(value)
end

-- An entry called with id as its entity, or as its first int argument.
local function callAbout(id)
    local entry
    local class = idClass[id]
    local own = {}
    while class do
        for _, m in ipairs(methodsOf[class] or {}) do own[#own + 1] = m end
        class = classParent[class]
    end
    if #own > 0 and chance(0.6) then entry = pick(own) else entry = pick(entityTaking) end
    local args, count = argumentsFor(entry)
    if entry.kind == "method" then
        args[1] = id
    else
        local at = entry.args:find("i")
        args[at] = id
        count = math.max(count, at)
    end
    noteResults(entry, callEntry(entry, args, count))
end

-- What a callback was called about: deleted (maybe again, maybe while it is dying), then used.
-- Callbacks set off more callbacks (a deletion tells every listener below it); past a share of
-- calls a frame they only delete and link, so that the calls spread over more frames, and so
-- more physics steps, timers and queries.
local function useAfterDelete(about)
    if depth >= maxDepth + 4 then return end
    if about[1] and chance(0.8) then callNamed("delete", about[1]) end
    ensureAnchor()
    local brief = frameCalls > 2 * config.perFrame
    for _, id in ipairs(about) do
        callNamed("link", anchor, id)
        if not brief then
            if chance(0.5) then
                local spare = callNamed("createTransformGroup", "spare")[1]
                callNamed("link", id, spare)
                if chance(0.5) then callNamed("delete", spare) end
            end
            callNamed("getParent", id)
            callNamed("getChildAt", id, rnd(3) - 1)
            for _ = 1, rnd(3) do callAbout(id) end
        end
    end
end

-- Callbacks the engine runs later: timers, delete listeners (also of entities it is destroying
-- anyway), load callbacks of scene files, physics reports, query hits, sourced scripts. Each calls
-- again, re-entrantly, and may delete the entity it watches and remove its own registration.
local function callbackBody(target, ...)
    if callCount >= callLimit() then return false end
    local extra = {...}
    local ok, value = xpcall(function()
        -- A load callback gets the node's id; the driver's listeners know their entity.
        local id = type(target) == "number" and target or (type(target) == "table" and rawget(target, "id"))
        if reentrant then
            -- Its entity first, then the parent it had, then the nodes the engine passes along (the
            -- other body of a contact, the node a ray hit).
            local about = {}
            for _, value in ipairs({id or false, type(target) == "table" and rawget(target, "parent") or false,
                                    extra[1] or false, extra[2] or false}) do
                if isId(value) then about[#about + 1] = value end
            end
            useAfterDelete(about)
        elseif id and chance(0.5) then
            callNamed("delete", id)
        end
        if type(target) == "table" and id and rawget(target, "listener") and chance(0.3) then
            callNamed("removeDeleteListener", id, target.listener)
        end
        if not reentrant then
            fuzzSome(rnd(6), 0.6)
        elseif frameCalls <= 2 * config.perFrame then
            fuzzSome(rnd(2), 0.6)
        end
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

function fuzzCallback(self, ...) return callbackBody(self, ...) end
function onDelete(self, ...) return callbackBody(self, ...) end
fuzzTable = {fuzzCallback = fuzzCallback, onDelete = onDelete}
for _, kind in ipairs(callbackKinds) do
    reached[kind] = 0
    local function counted(self, ...)
        reached[kind] = reached[kind] + 1
        return callbackBody(self, ...)
    end
    _G[kindFunction(kind)] = counted
    fuzzTable[kindFunction(kind)] = counted
end
fuzzReentered = callbackBody -- the sourced script fuzz/reenter.lua calls this

-- ===== The run =========================================================================================

local frames = 0
-- Loads a scene file below the root; with walk, remembers its nodes: shapes, lights, groups,
-- terrain patches and a few cells of each layer, and what hangs on them: geometries, character
-- sets, samples. Returns the scene's id.
local function loadScene(file, root, walk)
    local scene = callNamed("loadI3DFile", file)[1]
    remember(scene)
    callNamed("link", root, scene)
    local pending = {walk and scene or nil}
    while #pending > 0 do
        local node = table.remove(pending)
        local children = callNamed("getNumOfChildren", node)[1] or 0
        local class = idClass[node]
        if class == "FoliageTransformGroup" or class == "TerrainDetailTransformGroup" then
            children = math.min(children, 2)
        end
        for i = 0, children - 1 do
            local child = callNamed("getChildAt", node, i)[1]
            remember(child)
            pending[#pending + 1] = child
            local kind = idClass[child]
            if kind and isA(kind, "Shape") then remember(callNamed("getGeometry", child)[1]) end
            if kind == "AudioSource" then remember(callNamed("getAudioSourceSample", child)[1]) end
            if kind == "TransformGroup" then remember(callNamed("getAnimCharacterSet", child)[1]) end
        end
    end
    return scene
end

-- The latest world scene's trigger and boxes, which the queries aim at.
local world = {}
local function loadWorld(root, walk)
    local scene = loadScene("world.i3d", root, walk)
    -- Physics reports on the trigger and the boxes, some with a target table.
    local function target(id, what)
        return chance(0.5) and named(setmetatable({id = id}, {__index = fuzzTable}), what .. "@" .. id) or nil
    end
    world = {sensor = callNamed("getChild", scene, "sensor")[1]}
    if world.sensor then
        callNamed("addTrigger", world.sensor, callbackFor("trigger"), target(world.sensor, "trigger"))
    end
    local crates = callNamed("getChild", scene, "crates")[1]
    for i = 0, (crates and callNamed("getNumOfChildren", crates)[1] or 0) - 1 do
        local crate = callNamed("getChildAt", crates, i)[1]
        world.crate = world.crate or crate
        callNamed("addContactReport", crate, callbackFor("contact"), target(crate, "contact"))
        if not walk then remember(crate) end
    end
    if not walk then remember(world.sensor) end
    if reentrant then
        -- Calls may have stopped or frozen the simulation. A few steps now, from the frame's
        -- update, make the new bodies, find the box inside the trigger and the one on the floor,
        -- and report them while the frame's other calls go on around them.
        callNamed("simulatePhysics", true)
        callNamed("simulatePhysicsTimeScale", 1)
        callNamed("extraUpdatePhysics", 50)
    end
end

local function makeFixtures()
    if frames == 0 then
        for id = 1, 64 do remember(id) end -- what the engine made before the game started
    end
    local root = callNamed("getRootNode")[1]
    remember(root)
    loadScene("scene.i3d", root, true)
    loadWorld(root, true)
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
    local counts = {}
    for _, kind in ipairs(callbackKinds) do counts[#counts + 1] = kind .. " " .. reached[kind] end
    print("FUZZ CALLBACKS " .. table.concat(counts, " "))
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
    print("FUZZ START seed " .. config.seed .. " calls " .. config.calls .. " entries " .. #catalog .. " mode " ..
        tostring(config.mode))
    for _, name in ipairs({"getRootNode", "getNumOfChildren", "getChildAt", "getClassName", "getParent"}) do
        tree[name] = _G[name]
    end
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
    frameCalls = 0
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
        -- The sweep moved, relinked and deleted much of what init made: the re-entrant run wants
        -- its physics reports from an undisturbed world at the first steps.
        if reentrant then loadWorld(callNamed("getRootNode")[1]) end
    end
    if frames % 25 == 0 then
        makeFixtures() -- fresh entities when the old ones are mostly gone
    elseif reentrant and frames % 4 == 0 then
        -- The calls move, relink and delete the world's bodies (and may make another node the
        -- root, which takes the world out of the scene): a fresh world keeps the physics reports
        -- and queries coming.
        loadWorld(callNamed("getRootNode")[1])
    end
    -- Queries whose callbacks meet the boxes, the floor, the trigger and the terrain, aimed at one
    -- of the world's boxes wherever it went.
    if reentrant or chance(0.3) then
        local at = world.crate and callNamed("getWorldTranslation", world.crate) or {}
        local x = (type(at[1]) == "number" and at[1] or 0) + (random() / 2147483647 - 0.5)
        local y = type(at[2]) == "number" and at[2] or 0
        local z = (type(at[3]) == "number" and at[3] or 0) + (random() / 2147483647 - 0.5)
        local target = chance(0.5) and named(setmetatable({}, {__index = fuzzTable}), "query@" .. callCount) or nil
        callNamed("raycastAll", x, y + 10, z, 0, -1, 0, callbackFor("hit"), 100, target)
        callNamed("raycastClosest", x, y + 10, z, 0, -1, 0, callbackFor("hit"), 100, target)
        callNamed("overlapSphere", x, y, z, 3, callbackFor("overlap"))
    end
    -- Timers of the driver's each frame, aimed at entities they may delete when they fire.
    for _ = 1, 3 do
        local target = named(setmetatable({id = pickId()}, {__index = fuzzTable}), "timer@" .. callCount)
        callNamed("addTimer", pick({0, 1, 16, 40, 100, -5}), callbackFor("timer"), chance(0.7) and target or nil)
    end
    -- The re-entrant mode spends most calls in callbacks: fewer of its own make more frames, and so
    -- more physics steps, timers and queries.
    fuzzSome(reentrant and math.max(1, math.floor(config.perFrame / 4)) or config.perFrame)
    if callCount >= config.calls then finish() end
end)

-- Every node reachable from the root is alive and names its parent: a node kept in its parent's
-- children past its deletion shows here. The functions are called directly (no trace line each),
-- so a crash here points at this check.
local function checkTree()
    print("FUZZ CHECK tree after frame " .. frames)
    local root = tree.getRootNode()
    local pending, visited = {root}, 0
    while #pending > 0 and visited < 5000 do
        local node = table.remove(pending)
        visited = visited + 1
        local ok, count = pcall(tree.getNumOfChildren, node)
        for i = 0, (ok and count or 0) - 1 do
            local child = tree.getChildAt(node, i)
            if type(child) ~= "number" or type(tree.getClassName(child)) ~= "string" then
                failure("a deleted entity " .. tostring(child) .. " is still child " .. i .. " of " .. node ..
                    " after frame " .. frames)
            elseif tree.getParent(child) ~= node then
                failure("child " .. child .. " of " .. node .. " names " .. tostring(tree.getParent(child)) ..
                    " as its parent after frame " .. frames)
            else
                pending[#pending + 1] = child
            end
        end
    end
end

-- Drawing calls (renderText, renderOverlay) belong here; so do a few of any other kind. The tree
-- is checked once the frame's calls are made.
draw = guarded("draw", function()
    fuzzSome(10)
    if not finished then checkTree() end
end)
keyEvent = guarded("keyEvent", function() fuzzSome(2) end)
mouseEvent = guarded("mouseEvent", function() fuzzSome(2) end)
