// Physics as a game script sees it through the real executable: bodies from scene files that fall,
// rest and stack, script queries, triggers and contacts reaching their callbacks, controllers,
// joints and wheels through the script API, and bad arguments refused before they reach the
// simulation. Scripts advance the simulation with extraUpdatePhysics, so every run steps the same
// fixed time whatever the frame rate.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

// A 20 x 1 x 20 static floor whose top is at y = 0, a unit box dropped from `dropHeight`, and
// whatever else a test puts into the scene.
std::string scene(const std::string& extraShapes, const std::string& extraNodes, float dropHeight = 5.0f) {
    return R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="physics" version="1.5">
  <Materials><Material name="grey" diffuseColor="0.6 0.6 0.6 1"/></Materials>
  <Shapes>
)" + test::i3dBoxMesh("unitBox", "grey", 0.5f) +
           extraShapes + R"(  </Shapes>
  <Scene>
    <Shape name="floor" ref="unitBox" translation="0 -0.5 0" scale="20 1 20" static="true"/>
    <Shape name="box" ref="unitBox" translation="0 )" +
           std::to_string(dropHeight) + R"( 0" dynamic="true"/>
)" + extraNodes + R"(  </Scene>
</i3D>
)";
}

EngineRun runPhysicsScript(TestGame& game, const std::string& sceneText, const std::string& script) {
    game.addFile("scene.i3d", sceneText);
    return game.runMainScript(R"(
function loadScene()
    local root = loadI3DFile("scene.i3d")
    link(getRootNode(), root)
    return root
end
-- Most tests start with the scene and its dropped box; a script's own init replaces this one.
function init()
    root = loadScene()
    box = getChild(root, "box")
end
)" + script,
                              600);
}

float number(const std::string& log, const std::string& label, size_t index = 0) {
    const std::vector<std::string> words = test::wordsAfter(log, label);
    return index < words.size() ? std::strtof(words[index].c_str(), nullptr) : NAN;
}

TEST(EnginePhysics, ABoxFallsFreelyThenRestsOnTheFloor) {
    TestGame game;
    const EngineRun run = runPhysicsScript(game, scene("", ""), R"(
function update(dt)
    -- 30 updates of 16.67 ms: half a second of fall.
    extraUpdatePhysics(500)
    local _, y = getWorldTranslation(box)
    print("fallen ", 5 - y)
    extraUpdatePhysics(4000)
    local x, y, z = getWorldTranslation(box)
    print("rest ", x, " ", y, " ", z)
    print("type ", getRigidBodyType(box), " ", getRigidBodyType(getChild(root, "floor")))
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    // 30 updates: the first builds the body and each pose reaches the node one update late, so the
    // box has fallen for 28 fixed steps of 0.0166 s: g t^2 / 2 = 1.060 m, and the integrator's
    // velocity-first step adds (n + 1) / n of it, 1.098 m. 2 % either way.
    EXPECT_NEAR(number(run.log, "fallen "), 1.098f, 0.022f) << run.log;
    EXPECT_NEAR(number(run.log, "rest ", 1), 0.5f, 0.02f) << run.log;
    EXPECT_NEAR(number(run.log, "rest ", 0), 0.0f, 0.01f) << run.log;
    EXPECT_NEAR(number(run.log, "rest ", 2), 0.0f, 0.01f) << run.log;
    EXPECT_NE(run.log.find("type Dynamic Static\n"), std::string::npos) << run.log;
}

TEST(EnginePhysics, TenStackedBoxesStayStacked) {
    std::string boxes;
    for (int i = 0; i < 10; ++i)
        boxes += "    <Shape name=\"s" + std::to_string(i) + "\" ref=\"unitBox\" translation=\"4 " +
                 std::to_string(0.5 + i * 1.0) + " 0\" dynamic=\"true\"/>\n";
    TestGame game;
    const EngineRun run = runPhysicsScript(game, scene("", boxes), R"(
function init() root = loadScene() end
function update(dt)
    extraUpdatePhysics(5000)
    for i = 0, 9 do
        local x, y, z = getWorldTranslation(getChild(root, "s" .. i))
        print("box" .. i .. " ", x, " ", y, " ", z)
    end
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    for (int i = 0; i < 10; ++i) {
        const std::string label = "box" + std::to_string(i) + " ";
        // Settled within 3 cm of where it was stacked, in every direction.
        EXPECT_NEAR(number(run.log, label, 0), 4.0f, 0.03f) << label << run.log;
        EXPECT_NEAR(number(run.log, label, 1), 0.5f + float(i), 0.03f) << label << run.log;
        EXPECT_NEAR(number(run.log, label, 2), 0.0f, 0.03f) << label << run.log;
    }
}

TEST(EnginePhysics, TwoRunsOfTheSameSceneGiveIdenticalPoses) {
    std::string boxes;
    for (int i = 0; i < 6; ++i)
        boxes += "    <Shape name=\"d" + std::to_string(i) + "\" ref=\"unitBox\" translation=\"" +
                 std::to_string(0.3 * i) + " " + std::to_string(2 + 1.2 * i) + " " + std::to_string(-0.2 * i) +
                 "\" rotation=\"" + std::to_string(10 * i) + " 20 0\" dynamic=\"true\"/>\n";
    const std::string script = R"(
function init() root = loadScene() end
function update(dt)
    extraUpdatePhysics(3000)
    for i = 0, 5 do
        local x, y, z = getWorldTranslation(getChild(root, "d" .. i))
        local a, b, c = getWorldRotation(getChild(root, "d" .. i))
        print(string.format("pose%d %.7f %.7f %.7f %.7f %.7f %.7f", i, x, y, z, a, b, c))
    end
    requestExit()
end
)";
    std::vector<std::string> poses[2];
    for (int runIndex = 0; runIndex < 2; ++runIndex) {
        TestGame game;
        const EngineRun run = runPhysicsScript(game, scene("", boxes), script);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
        for (int i = 0; i < 6; ++i) poses[runIndex].push_back(test::lineAfter(run.log, "pose" + std::to_string(i)));
        ASSERT_FALSE(poses[runIndex][0].empty()) << run.log;
    }
    EXPECT_EQ(poses[0], poses[1]);
}

TEST(EnginePhysics, BodyTypesMassAndTheScaleRule) {
    TestGame game;
    const EngineRun run = runPhysicsScript(game,
                                           scene("", R"(    <Shape name="stretched" ref="unitBox" translation="5 3 0" scale="1 2 1" dynamic="true"/>
    <Shape name="stretchedStatic" ref="unitBox" translation="-5 1 0" scale="1 2 1" static="true"/>
    <Shape name="mover" ref="unitBox" translation="0 3 5" kinematic="true"/>
)"),
                                           R"(
function init()
    root = loadScene()
    box = getChild(root, "box")
    -- Before the first step there is no actor yet: the mass is 0 and setting it keeps for later.
    print("early mass=", getMass(box))
    setMass(box, 20)
end
function update(dt)
    extraUpdatePhysics(50)
    print("mass=", getMass(box))
    setMass(box, 7.5)
    extraUpdatePhysics(20)
    print("mass again=", getMass(box))
    print("stretched ", getRigidBodyType(getChild(root, "stretched")))
    local mover = getChild(root, "mover")
    setRigidBodyType(mover, "Dynamic")
    print("switched ", getRigidBodyType(mover))
    setRigidBodyType(mover, "static")
    print("lower case ", getRigidBodyType(mover))
    -- A static body has no mass to set.
    local floor = getChild(root, "floor")
    setMass(floor, 3)
    extraUpdatePhysics(20)
    print("static mass=", getMass(floor))
    -- The stretched static shape became a scaled triangle mesh: a ray from above meets its top at y = 2.
    raycastClosest(-5, 10, 0, 0, -1, 0, "onHit", 100)
    requestExit()
end
function onHit(id, x, y, z, distance)
    print("hit ", getName(id), " ", y)
    return true
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("early mass=0\n"), std::string::npos) << run.log;
    EXPECT_NEAR(std::strtof(test::lineAfter(run.log, "\nmass=").c_str(), nullptr), 20.0f, 1e-3f) << run.log;
    EXPECT_NEAR(std::strtof(test::lineAfter(run.log, "mass again=").c_str(), nullptr), 7.5f, 1e-3f) << run.log;
    EXPECT_NE(run.log.find("Physics: stretched failed. Scale not allowed for kinematic or dynamic objects.\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(test::countOf(run.log, "Physics: stretchedStatic failed"), 0) << run.log;
    EXPECT_NE(run.log.find("stretched NoRigidBody\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("switched Dynamic\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("lower case NoRigidBody\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("static mass=0\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("hit stretchedStatic "), std::string::npos) << run.log;
    EXPECT_NEAR(number(run.log, "hit stretchedStatic "), 2.0f, 0.02f) << run.log;
}

TEST(EnginePhysics, RaycastsAndOverlapsReportWhatTheCallbackAllows) {
    TestGame game;
    const EngineRun run = runPhysicsScript(game, scene("", R"(    <Shape name="high" ref="unitBox" translation="0 3 0" static="true"/>
)", 0.5f),
                                           R"(
function init() root = loadScene() end
hits = {}
distances = {}
function collect(id, x, y, z, distance)
    hits[#hits + 1] = getName(id)
    distances[#distances + 1] = string.format("%.3f", distance)
    return true
end
function firstOnly(id) return false end
function noBoolean(id) return 1 end
Probe = {}
function Probe:seen(id, x, y, z, distance)
    self.count = (self.count or 0) + 1
    return true
end
function onOverlap(id) hits[#hits + 1] = getName(id) end
function update(dt)
    extraUpdatePhysics(100)
    local n = raycastAll(0, 10, 0, 0, -2, 0, "collect", 100)
    print("all ", n, " ", table.concat(hits, " "))
    print("distances ", table.concat(distances, " "))
    print("first only ", raycastAll(0, 10, 0, 0, -1, 0, "firstOnly", 100))
    print("number result ", raycastAll(0, 10, 0, 0, -1, 0, "noBoolean", 100))
    print("closest ", raycastClosest(0, 10, 0, 0, -1, 0, "firstOnly", 100))
    print("short ", raycastAll(0, 10, 0, 0, -1, 0, "collect", 2))
    local probe = {}
    setmetatable(probe, {__index = Probe})
    raycastAll(0, 10, 0, 0, -1, 0, "seen", 100, probe)
    print("target ", probe.count)
    hits = {}
    print("overlap ", overlapSphere(0, 3, 0, 0.6, "onOverlap"), " ", table.concat(hits, " "))
    print("nothing ", raycastAll(50, 10, 50, 0, -1, 0, "collect", 100))
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    // From y = 10 down: the high box's top at 3.5, the resting box's top at 1.0, the floor's top at
    // 0; one hit per shape, the nearest, though the ray goes on through each of them.
    EXPECT_NE(run.log.find("all 3 high box floor\n"), std::string::npos) << run.log;
    const std::vector<std::string> distances = test::wordsAfter(run.log, "distances ");
    ASSERT_EQ(distances.size(), 3u) << run.log;
    const float expected[3] = {6.5f, 9.0f, 10.0f};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::strtof(distances[i].c_str(), nullptr), expected[i], 0.02f) << i;
    EXPECT_NE(run.log.find("first only 1\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("number result 1\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("closest 1\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("short 0\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("target 3\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("overlap 1 high\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("nothing 0\n"), std::string::npos) << run.log;
}

TEST(EnginePhysics, TriggersAndContactsReachTheirCallbacks) {
    TestGame game;
    const EngineRun run = runPhysicsScript(game, scene("", R"(    <Shape name="gate" ref="unitBox" translation="0 3 0" scale="3 1 3" static="true" trigger="true"/>
)"),
                                           R"(
function init()
    root = loadScene()
    box = getChild(root, "box")
    addTrigger(getChild(root, "gate"), "onTrigger")
    addTrigger(getChild(root, "floor"), "onTrigger")  -- no trigger: refused
    addContactReport(box, "onContact")
end
function onTrigger(trigger, other, enter, stay, leave, otherShape)
    if enter then print("enter ", getName(trigger), " ", getName(other)) end
    if leave then print("leave ", getName(trigger), " ", getName(other)) end
end
function onContact(own, other, started, normalForce, frictionForce)
    if started then print("contact ", getName(own), " ", getName(other)) end
end
function update(dt)
    extraUpdatePhysics(3000)
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(test::countOf(run.log, "enter gate box\n"), 1) << run.log;
    EXPECT_EQ(test::countOf(run.log, "leave gate box\n"), 1) << run.log;
    EXPECT_LT(run.log.find("enter gate box\n"), run.log.find("leave gate box\n")) << run.log;
    EXPECT_NE(run.log.find("Physics: Add trigger callback failed, object floor is not a physics trigger\n"),
              std::string::npos)
        << run.log;
    EXPECT_GE(test::countOf(run.log, "contact box floor\n"), 1) << run.log;
    EXPECT_LT(run.log.find("leave gate box\n"), run.log.find("contact box floor\n")) << run.log;
}

TEST(EnginePhysics, ACharacterControllerWalksAndStandsOnTheFloor) {
    TestGame game;
    const EngineRun run = runPhysicsScript(game, scene("", R"(    <TransformGroup name="player" translation="-4 2 0"/>
    <Shape name="wall" ref="unitBox" translation="-4 1 -3" scale="4 2 1" static="true"/>
)"),
                                           R"(
function init()
    root = loadScene()
    player = getChild(root, "player")
    cct = createCCT(player, 0.4, 1.0, 0.3, 45, 0.01, 255, 0)
    print("id ", cct, " ", createCCT(999999, 0.4, 1.0, 0.3, 45, 0.01, 255, 0) == nil)
end
function update(dt)
    -- Fall onto the floor, then walk into the wall along -z while moving along +x.
    for i = 1, 120 do
        moveCCT(cct, 0, -0.2, 0, 255)
        extraUpdatePhysics(17)
    end
    local _, y = getTranslation(player)
    local sides, up, down = getCCTCollisionFlags(cct)
    print("standing ", y, " ", tostring(down))
    for i = 1, 60 do
        moveCCT(cct, 0.02, -0.05, -0.1, 255)
        extraUpdatePhysics(17)
    end
    local x, y, z = getTranslation(player)
    sides, up, down = getCCTCollisionFlags(cct)
    print(string.format("walked %.4f %.4f %.4f %s", x, y, z, tostring(sides)))
    removeCCT(cct)
    print("removed ", tostring(getCCTCollisionFlags(cct)))
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("id 1 true\n"), std::string::npos) << run.log;
    // Capsule centre on the floor: half the height plus the radius (skin width within tolerance).
    EXPECT_NEAR(number(run.log, "standing "), 0.9f, 0.03f) << run.log;
    EXPECT_EQ(test::wordsAfter(run.log, "standing ").back(), "true") << run.log;
    // The wall's face is at z = -2.5: the capsule stops a radius before it and slides along x.
    EXPECT_NEAR(number(run.log, "walked ", 2), -2.1f, 0.03f) << run.log;
    EXPECT_GT(number(run.log, "walked ", 0), -4.0f + 0.9f) << run.log;
    EXPECT_EQ(test::wordsAfter(run.log, "walked ").back(), "true") << run.log;
    EXPECT_NE(run.log.find("removed false\n"), std::string::npos) << run.log;
}

TEST(EnginePhysics, JointsAndWheelsThroughTheScriptApi) {
    TestGame game;
    const EngineRun run = runPhysicsScript(game, scene("", R"(    <Shape name="anchor" ref="unitBox" translation="6 6 0" static="true"/>
    <Shape name="bob" ref="unitBox" translation="6 4 0" dynamic="true"/>
)"),
                                           R"(
function init()
    root = loadScene()
    anchor = getChild(root, "anchor")
    bob = getChild(root, "bob")
    box = getChild(root, "box")
end
function update(dt)
    extraUpdatePhysics(20)
    local incomplete = JointConstructor:new()
    incomplete:setActors(anchor, bob)
    print("incomplete ", incomplete:finalize())
    local joint = JointConstructor:new()
    joint:setActors(anchor, bob)
    joint:setJointTransforms(anchor, anchor)
    for axis = 0, 2 do
        joint:setRotationLimit(axis, 0, 0)
        joint:setTranslationLimit(axis, true, 0, 0)
    end
    joint:setRotationLimit(7, 0, 0)
    local index = joint:finalize()
    print("joint ", index)
    extraUpdatePhysics(2000)
    local _, y = getWorldTranslation(bob)
    print("held ", y)
    removeJoint(index)
    extraUpdatePhysics(1000)
    _, y = getWorldTranslation(bob)
    print("released ", y)
    print("static wheel ", createWheelShape(anchor, 0, 0, 0, 0.3, 0.2, 100, 10, 1))
    local wheel = createWheelShape(box, 0, -0.5, 0, 0, 0.25, 1000, 100, 1)
    print("wheel ", wheel)
    extraUpdatePhysics(20)
    print("wheel position ", getWheelShapePosition(box, wheel))
    print("unknown wheel ", getWheelShapeAxleSpeed(box, 99))
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("incomplete 0\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("joint 1\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Error: setRotationLimit, axis must be 0, 1 or 2, not 7\n"), std::string::npos) << run.log;
    EXPECT_NEAR(number(run.log, "held "), 4.0f, 0.05f) << run.log;
    EXPECT_LT(number(run.log, "released "), 1.0f) << run.log;
    EXPECT_NE(run.log.find("static wheel 0\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Physics: enqueueCreateWheelShape failed, object anchor is not dynamic or kinematic\n"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("wheel 1\n"), std::string::npos) << run.log;
    EXPECT_FALSE(test::lineAfter(run.log, "wheel position ").empty()) << run.log;
    EXPECT_NE(run.log.find("Physics: wheel shape not found, object box wheelShapeIndex 99\n"), std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("unknown wheel 0\n"), std::string::npos) << run.log;
}

// A box that has fallen for about half a second moves down at g t and does not turn; the floor and
// an id of no entity answer zeros.
TEST(EnginePhysics, VelocitiesThroughTheScriptApi) {
    TestGame game;
    const EngineRun run = runPhysicsScript(game, scene("", ""), R"(
function update(dt)
    extraUpdatePhysics(500)
    local function show(label, x, y, z) print(label, string.format("%.5f %.5f %.5f", x, y, z)) end
    show("linear ", getLinearVelocity(box))
    show("angular ", getAngularVelocity(box))
    show("floor ", getLinearVelocity(getChild(root, "floor")))
    show("nothing ", getAngularVelocity(987654))
    extraUpdatePhysics(3000)
    show("resting ", getLinearVelocity(box))
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    // 28 or 29 steps of 0.0166 s, depending on where the first update built the body.
    EXPECT_NEAR(number(run.log, "linear ", 1), -9.81f * 0.0166f * 28.5f, 0.1f) << run.log;
    EXPECT_NEAR(number(run.log, "linear ", 0), 0.0f, 1e-4f) << run.log;
    EXPECT_NEAR(number(run.log, "linear ", 2), 0.0f, 1e-4f) << run.log;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(number(run.log, "angular ", i), 0.0f, 1e-4f) << run.log;
        EXPECT_NEAR(number(run.log, "resting ", i), 0.0f, 0.05f) << run.log;
    }
    EXPECT_NE(run.log.find("floor 0.00000 0.00000 0.00000\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("nothing 0.00000 0.00000 0.00000\n"), std::string::npos) << run.log;
}

// A script stepping the world from its trigger function would re-enter the event dispatch while it
// walks its pairs: refused with a message, the events go on, and the game's own steps carry on.
TEST(EnginePhysics, SteppingInsideATriggerCallbackIsRefused) {
    TestGame game;
    const EngineRun run = runPhysicsScript(game, scene("", R"(    <Shape name="gate" ref="unitBox" translation="0 3 0" scale="3 1 3" static="true" trigger="true"/>
)"),
                                           R"(
function init()
    root = loadScene()
    box = getChild(root, "box")
    addTrigger(getChild(root, "gate"), "onTrigger")
end
function onTrigger(trigger, other, enter, stay, leave, otherShape)
    if enter then print("enter ", getName(other)) end
    if leave then print("leave ", getName(other)) end
    extraUpdatePhysics(100)
end
function update(dt)
    extraUpdatePhysics(3000)
    local _, y = getWorldTranslation(box)
    print("rest ", y)
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(test::countOf(run.log, "enter box\n"), 1) << run.log;
    EXPECT_EQ(test::countOf(run.log, "leave box\n"), 1) << run.log;
    EXPECT_GE(test::countOf(run.log, "Error: extraUpdatePhysics refused, the physics cannot be stepped from inside a "
                                     "physics callback (trigger, contact, joint break, raycast or overlap)\n"),
              2)
        << run.log;
    EXPECT_NEAR(number(run.log, "rest "), 0.5f, 0.02f) << run.log;
}

TEST(EnginePhysics, BadNumbersAreRefusedAndTheSimulationGoesOn) {
    TestGame game;
    const EngineRun run = runPhysicsScript(game, scene("", ""), R"(
function update(dt)
    local nan = 0 / 0
    addForce(box, nan, 0, 0, 0, 0, 0, false)
    addImpulse(box, 1 / 0, 0, 0, 0, 0, 0, true)
    setMass(box, nan)
    setMass(box, -2)
    simulatePhysicsTimeScale(nan)
    extraUpdatePhysics(nan)
    print("ray ", raycastAll(0, nan, 0, 0, -1, 0, "f", 10), " ", raycastAll(0, 5, 0, 0, 0, 0, "f", 10))
    print("sphere ", overlapSphere(0, 0, 0, -1, "f"))
    print("cct ", createCCT(box, nan, 1, 0.3, 45, 0.01, 255, 0), " ", createCCT(box, -1, 1, 0.3, 45, 0.01, 255, 0))
    setCenterOfMass(box, nan, 0, 0)
    extraUpdatePhysics(4000)
    local x, y, z = getWorldTranslation(box)
    print("rest ", x, " ", y, " ", z)
    print("mass=", getMass(box))
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    for (const char* line : {"Error: addForce, force and position must be finite\n",
                             "Error: addImpulse, force and position must be finite\n",
                             "Error: setMass, the mass must be finite\n",
                             "Error: setMass, the mass must be positive, not -2.000000\n",
                             "Error: simulatePhysicsTimeScale, the scale must be a finite number of at least 0\n",
                             "Error: extraUpdatePhysics, the time must be finite\n",
                             "Error: raycastAll, origin and direction must be finite\n",
                             "Error: raycastAll, the direction must not be zero nor the distance negative\n",
                             "Error: overlapSphere, the radius must be positive\n",
                             "Error: createCCT, sizes and angles must be finite\n",
                             "Error: setCenterOfMass, coordinates must be finite\n", "ray 0 0\n",
                             "sphere 0\n", "cct 0 0\n"})
        EXPECT_NE(run.log.find(line), std::string::npos) << line << run.log;
    EXPECT_NEAR(number(run.log, "rest ", 1), 0.5f, 0.02f) << run.log;
    EXPECT_NEAR(std::strtof(test::lineAfter(run.log, "mass=").c_str(), nullptr), 1.0f, 1e-3f) << run.log;
}

TEST(EnginePhysics, SimulationSwitchAndExtraUpdates) {
    TestGame game;
    const EngineRun run = runPhysicsScript(game, scene("", ""), R"(
function init()
    root = loadScene()
    box = getChild(root, "box")
    simulatePhysics(false)
end
function update(dt)
    extraUpdatePhysics(1000)
    local _, y = getWorldTranslation(box)
    -- Switched off: the queued actor is built (it has a mass) but nothing moves.
    print("paused ", y, " ", getMass(box))
    simulatePhysics(true)
    extraUpdatePhysics(10)  -- shorter than one step: nothing happens
    _, y = getWorldTranslation(box)
    print("short ", y)
    simulatePhysicsTimeScale(0)
    extraUpdatePhysics(500)
    _, y = getWorldTranslation(box)
    print("frozen ", y)
    simulatePhysicsTimeScale(1)
    extraUpdatePhysics(500)
    _, y = getWorldTranslation(box)
    print("moving ", y)
    requestExit()
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NEAR(number(run.log, "paused ", 0), 5.0f, 1e-4f) << run.log;
    EXPECT_NEAR(number(run.log, "paused ", 1), 1.0f, 1e-3f) << run.log;
    EXPECT_NEAR(number(run.log, "short "), 5.0f, 1e-4f) << run.log;
    EXPECT_NEAR(number(run.log, "frozen "), 5.0f, 1e-4f) << run.log;
    EXPECT_LT(number(run.log, "moving "), 4.5f) << run.log;
}

TEST(EnginePhysics, ABoxRestsOnTheTerrainAtItsHeight) {
    TestGame game;
    game.addFile("land.i3d", R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="land" version="1.5">
  <Files><File name="heightmap" filename="demo/terrain/heightmap.png"/></Files>
  <Materials><Material name="grey" diffuseColor="0.6 0.6 0.6 1"/></Materials>
  <Shapes>
)" + test::i3dBoxMesh("unitBox", "grey", 0.5f) +
                                 R"(  </Shapes>
  <Scene>
    <TerrainTransformGroup name="terrain" translation="0 -12.3 0" heightMap="heightmap" unitsPerPixel="2"
                           heightScale="160" patchSize="33" static="true"/>
    <Shape name="box" ref="unitBox" translation="3 20 -2" dynamic="true"/>
  </Scene>
</i3D>
)");
    const EngineRun run = game.runMainScript(R"(
function init()
    root = loadI3DFile("land.i3d")
    link(getRootNode(), root)
end
function update(dt)
    extraUpdatePhysics(6000)
    local box = getChild(root, "box")
    local x, y, z = getWorldTranslation(box)
    print("box ", y, " ground ", getTerrainHeightAtWorldPos(getChild(root, "terrain"), x, 0, z))
    requestExit()
end
)",
                                             600);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    const std::vector<std::string> words = test::wordsAfter(run.log, "box ");
    ASSERT_EQ(words.size(), 3u) << run.log;
    // The middle of the demo land is flat: the box rests half its size above the ground.
    // The height query answers above the terrain node, which sits at y = -12.3.
    EXPECT_NEAR(std::strtof(words[0].c_str(), nullptr) - (std::strtof(words[2].c_str(), nullptr) - 12.3f), 0.5f,
                0.05f)
        << run.log;
}

} // namespace
} // namespace talven
