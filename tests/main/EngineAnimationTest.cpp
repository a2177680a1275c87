// Animation and cloning seen from a game: a small scene file with a character set, driven and read
// back through the script API.

#include "audio/AudioFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;
using test::countOf;
using test::lineAfter;
using test::wordsAfter;

// Three nodes in one set. "lin" has linear tangents, "smooth" none given (smooth) and a repeated key
// time, "rev" lists its nodes in reverse order. mover's bind pose is (1, 2, 3).
const char* kAnimatedScene = R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="anim" version="1.5">
  <Scene>
    <TransformGroup name="mover" translation="1 2 3"/>
    <TransformGroup name="spinner"/>
    <TransformGroup name="blinker"/>
    <TransformGroup name="bare"/>
  </Scene>
  <Animation><CharacterSets>
    <CharacterSet name="rig">
      <Clip name="lin" duration="100">
        <Keyframes node="mover">
          <Keyframe time="0" translation="0 0 0" iptout="linear"/>
          <Keyframe time="100" translation="10 0 0" iptin="linear"/>
        </Keyframes>
        <Keyframes node="spinner">
          <Keyframe time="0" rotation="170 0 0" iprout="linear"/>
          <Keyframe time="100" rotation="-170 0 0" iprin="linear"/>
        </Keyframes>
        <Keyframes node="blinker"><Keyframe time="0" visibility="false"/></Keyframes>
      </Clip>
      <Clip name="smooth" duration="100">
        <Keyframes node="mover">
          <Keyframe time="0" translation="0 0 0" iptout="Linear"/>
          <Keyframe time="100" translation="10 0 0"/>
          <Keyframe time="100" translation="99 0 0"/>
        </Keyframes>
        <Keyframes node="spinner"><Keyframe time="0" rotation="0 0 0"/></Keyframes>
        <Keyframes node="blinker"><Keyframe time="0" visibility="true"/></Keyframes>
      </Clip>
      <Clip name="rev" duration="50">
        <Keyframes node="blinker"><Keyframe time="0" visibility="true"/></Keyframes>
        <Keyframes node="spinner"><Keyframe time="0" rotation="0 0 90"/></Keyframes>
        <Keyframes node="mover"><Keyframe time="0" translation="5 0 0"/></Keyframes>
      </Clip>
    </CharacterSet>
  </CharacterSets></Animation>
</i3D>
)";

TEST(EngineAnimation, ClipsFromASceneFilePlayBlendAndLoopAsKeyed) {
    TestGame game;
    game.addFile("anim.i3d", kAnimatedScene);
    // Each case is set up in one frame and read in the next, with every track at speed 0 so that
    // the frame time cannot move it; the last case plays backwards at speed -1.
    const EngineRun run = game.runMainScript(R"(
cases = {
  {"lin25",    {{"lin", 25, 1, false}}},
  {"smooth25", {{"smooth", 25, 1, false}}},
  {"before",   {{"lin", -50, 1, false}}},
  {"after",    {{"lin", 5000, 1, false}}},
  {"loop",     {{"lin", 250, 1, true}}},
  {"half",     {{"lin", 25, 0.5, false}, {"rev", 0, 0.5, false}}},
  {"full",     {{"lin", 25, 1, false}, {"rev", 0, 1, false}}},
  {"rev",      {{"rev", 0, 1, false}}},
  {"vis051",   {{"lin", 0, 0.51, false}}},
  {"vis050",   {{"lin", 0, 0.5, false}}},
}
frame = 0
function update(dt)
    frame = frame + 1
    if frame == 1 then
        scene = loadI3DFile("anim.i3d")
        link(getRootNode(), scene)
        mover = getChild(scene, "mover"); spinner = getChild(scene, "spinner"); blinker = getChild(scene, "blinker")
        cs = getAnimCharacterSet(mover)
        print("sets ", tostring(cs ~= 0), " ", tostring(getAnimCharacterSet(spinner) == cs), " ",
              getAnimCharacterSet(getChild(scene, "bare")))
        print("clips " .. table.concat({getAnimNumOfClips(cs), getAnimClipIndex(cs, "rev"), getAnimClipIndex(cs, "nope"),
              getAnimClipIndex(cs, "Rev"), getAnimClipDuration(cs, 2), getAnimClipDuration(cs, 99),
              getAnimClipDuration(cs, -1)}, " "))
        assignAnimTrackClip(cs, 0, 1)
        assignAnimTrackClip(cs, 0, 99)
        assignAnimTrackClip(cs, 9, 0)
        enableAnimTrack(cs, -1)
        local enabled = isAnimTrackEnabled(cs, 4)
        print("refused ", getAnimTrackAssignedClip(cs, 0), " ", tostring(enabled))
        return
    end
    local index = math.floor(frame / 2)
    local c = cases[index]
    if c and frame % 2 == 0 then
        for t = 0, 3 do disableAnimTrack(cs, t) end
        for t, track in ipairs(c[2]) do
            assignAnimTrackClip(cs, t - 1, getAnimClipIndex(cs, track[1]))
            setAnimTrackTime(cs, t - 1, track[2])
            setAnimTrackBlendWeight(cs, t - 1, track[3])
            setAnimTrackLoopState(cs, t - 1, track[4])
            setAnimTrackSpeedScale(cs, t - 1, 0)
            enableAnimTrack(cs, t - 1)
        end
    elseif c then
        local x, y, z = getTranslation(mover)
        local rx, ry, rz = getRotation(spinner)
        print("CASE " .. c[1] .. " " .. table.concat({x, y, z, math.abs(rx), rz, tostring(getVisibility(blinker)),
              getAnimTrackTime(cs, 0)}, " "))
    elseif frame == 2 * #cases + 2 then
        for t = 1, 3 do disableAnimTrack(cs, t) end
        assignAnimTrackClip(cs, 0, 0)
        setAnimTrackTime(cs, 0, 30)
        setAnimTrackBlendWeight(cs, 0, 1)
        setAnimTrackLoopState(cs, 0, true)
        setAnimTrackSpeedScale(cs, 0, -1)
        enableAnimTrack(cs, 0)
    elseif frame == 2 * #cases + 8 then
        local x = getTranslation(mover)
        print("backwards ", getAnimTrackTime(cs, 0), " ", x)
        requestExit()
    end
end
)",
                                             80, {{"TALVEN_FIXED_FRAME_MS", "16"}});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(lineAfter(run.log, "sets "), "true true 0");
    EXPECT_EQ(lineAfter(run.log, "clips "), "3 2 -1 -1 50 0 0");
    // Bad indices are refused with a message and change nothing.
    EXPECT_EQ(lineAfter(run.log, "refused "), "1 nil");
    EXPECT_EQ(countOf(run.log, "Error: assignAnimTrackClip, invalid clip index 99 of character set rig"), 1);
    EXPECT_EQ(countOf(run.log, "Error: assignAnimTrackClip, invalid animation track 9 of character set rig"), 1);
    EXPECT_EQ(countOf(run.log, "Error: enableAnimTrack, invalid animation track -1 of character set rig"), 1);
    EXPECT_EQ(countOf(run.log, "Error: isAnimTrackEnabled, invalid animation track 4 of character set rig"), 1);
    // The repeated key time of "smooth" is refused once, at load.
    EXPECT_EQ(countOf(run.log, "Error: Can't add keyframe. Time is not strictly monotonic increasing\n"), 1);

    constexpr float kPi = 3.14159265f;
    const float ease75 = 10.0f * (1.0f - (3 * 0.5625f - 2 * 0.421875f));  // smooth out, a quarter in
    struct Case {
        const char* name;
        float x, y, z, rz;
        const char* visible;
        float time;
    } cases[] = {
        {"lin25", 2.5f, 0, 0, 0, "false", 25},
        {"smooth25", ease75, 0, 0, 0, "true", 25},  // "Linear" is not "linear": smooth
        {"before", 0, 0, 0, 0, "false", -50},
        {"after", 10, 0, 0, 0, "false", 5000},
        {"loop", 5, 0, 0, 0, "false", 250},
        // Around the bind pose (1, 2, 3): lin at 25 gives (2.5, 0, 0), rev (5, 0, 0).
        {"half", 3.75f, 0, 0, 45, "true", 25},
        {"full", 6.5f, -2, -3, 90, "true", 25},
        {"rev", 5, 0, 0, 90, "true", 0},
        // Weight 0.51 of (0, 0, 0) around (1, 2, 3); the key's visibility applies above 0.5 only.
        {"vis051", 0.49f, 0.98f, 1.47f, 0, "false", 0},
        {"vis050", 0.5f, 1, 1.5f, 0, "true", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> w = wordsAfter(run.log, std::string("CASE ") + c.name + " ");
        ASSERT_EQ(w.size(), 7u) << run.log;
        EXPECT_NEAR(std::stof(w[0]), c.x, 1e-4f);
        EXPECT_NEAR(std::stof(w[1]), c.y, 1e-4f);
        EXPECT_NEAR(std::stof(w[2]), c.z, 1e-4f);
        EXPECT_NEAR(std::stof(w[4]), c.rz * kPi / 180.0f, 1e-4f);
        EXPECT_EQ(w[5], c.visible);
        // Speed 0 keeps the track where it was put, frame after frame.
        EXPECT_FLOAT_EQ(std::stof(w[6]), c.time);
    }
    // Rotation from 170 to -170 degrees runs through 180: a quarter in it is at 175, half way at 180.
    EXPECT_NEAR(std::stof(wordsAfter(run.log, "CASE lin25 ")[3]), 175.0f * kPi / 180.0f, 1e-4f);
    EXPECT_NEAR(std::stof(wordsAfter(run.log, "CASE loop ")[3]), kPi, 1e-4f);
    EXPECT_NEAR(std::stof(wordsAfter(run.log, "CASE after ")[3]), 170.0f * kPi / 180.0f, 1e-4f);

    // Played backwards from 30 in a looping 100 ms clip for six 16 ms frames: 30 - 96 wraps
    // through the start to 34 (a speed whose sign was lost would give 26, one not applied 30).
    const std::vector<std::string> back = wordsAfter(run.log, "backwards ");
    ASSERT_EQ(back.size(), 2u) << run.log;
    const float time = std::stof(back[0]);
    const float wrapped = std::fmod(std::fmod(time, 100.0f) + 100.0f, 100.0f);
    EXPECT_NEAR(wrapped, 34.0f, 1e-3f) << "track time " << time;
    EXPECT_NEAR(std::stof(back[1]), 3.4f, 1e-3f);
}

} // namespace
} // namespace talven

namespace talven {
namespace {

TEST(EngineClone, ScriptsCopySubtreesWithBodiesAndAnimationAndHostileCallsEndCleanly) {
    TestGame game;
    game.addFile("anim.i3d", kAnimatedScene);
    game.addFile("car.i3d", std::string(R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="car" version="1.5">
  <Materials><Material name="m" diffuseColor="1 1 1 1"/></Materials>
  <Shapes>)") + test::i3dBoxMesh("box", "m", 0.5f) + R"(</Shapes>
  <Scene>
    <TransformGroup name="car" translation="0 5 0">
      <Shape name="chassis" ref="box" dynamic="true" translation="1 0 0"/>
      <Light name="lamp" type="point" range="7"/>
      <Camera name="cam" fov="60" nearClip="0.1" farClip="100"/>
      <TransformGroup name="lod" lodDistance="0 10 30"><TransformGroup name="near"/><TransformGroup name="far"/></TransformGroup>
    </TransformGroup>
  </Scene>
</i3D>
)");
    // Half a second of silence: 11025 frames at 22050 Hz.
    game.addFile("horn.wav", test::wavFile(1, 22050, 16, std::string(11025 * 2, '\0')));
    const EngineRun run = game.runMainScript(R"LUA(
function outline(node)
    local out = getName(node) .. ":" .. getClassName(node)
    local n = getNumOfChildren(node)
    if n == 0 then return out end
    local parts = {}
    for i = 0, n - 1 do parts[#parts + 1] = outline(getChildAt(node, i)) end
    return out .. "(" .. table.concat(parts, ",") .. ")"
end
frame = 0
function update(dt)
    frame = frame + 1
    if frame == 1 then
        root = getRootNode()
        local scene = loadI3DFile("car.i3d")
        link(root, scene)
        car = getChild(scene, "car")
        horn = createAudioSource("horn", "horn.wav", 10, 1, 0.5, 0)
        link(car, horn)
        setUserAttribute(car, "label", "String", "red")
        copy = clone(car, true)
        print("linked ", tostring(getParent(copy) == scene), " ", getChildAt(scene, getNumOfChildren(scene) - 1) == copy and "last" or "not last")
        print("outline ", outline(copy))
        print("source  ", outline(car))
        setUserAttribute(copy, "label", "String", "blue")
        print("labels ", getUserAttribute(car, "label"), " ", getUserAttribute(copy, "label"))
        local x, y, z = getTranslation(getChild(copy, "chassis"))
        print("chassis ", x .. " " .. y .. " " .. z, " ", getRigidBodyType(getChild(copy, "chassis")))
        loose = clone(car, false)
        print("loose ", tostring(getParent(loose)))
        -- The copy's sample is its own (another id; its name is checked by the audio tests) and it
        -- outlives the source's.
        local sample = getAudioSourceSample(horn)
        local sampleCopy = getAudioSourceSample(getChild(copy, "horn"))
        print("samples ", tostring(sampleCopy ~= 0 and sampleCopy ~= sample), " ", getClassName(sampleCopy), " ", getSampleDuration(sample))
        delete(sample)
        playSample(sampleCopy, 0, 1, 0)
        print("after delete ", getAudioSourceSample(horn), " ", getAudioSourceSample(getChild(copy, "horn")) == sampleCopy and "kept" or "lost", " ", getSampleDuration(sampleCopy))
        anim = loadI3DFile("anim.i3d")
        link(root, anim)
        animCopy = clone(anim, true)
        cs = getAnimCharacterSet(getChild(anim, "mover"))
        csCopy = getAnimCharacterSet(getChild(animCopy, "mover"))
        print("sets ", tostring(csCopy ~= 0 and csCopy ~= cs), " ", getAnimNumOfClips(csCopy))
        assignAnimTrackClip(csCopy, 0, getAnimClipIndex(csCopy, "rev"))
        enableAnimTrack(csCopy, 0)
        -- Hostile calls: a character set id, the root without a parent, a deleted node.
        print("hostile ", select("#", clone(cs, true)))
        local rootCopy = clone(root, true)
        print("rootcopy ", tostring(getParent(rootCopy)))
        delete(rootCopy)
        local gone = createTransformGroup("gone")
        delete(gone)
        print("deleted ", select("#", clone(gone, true)))
    elseif frame == 3 then
        local copied = getTranslation(getChild(animCopy, "mover"))
        local source = getTranslation(getChild(anim, "mover"))
        print("moved " .. copied .. " " .. source)
    elseif frame == 40 then
        local _, y = getWorldTranslation(getChild(copy, "chassis"))
        print("dropped ", y < 4.9 and "yes" or "no")
        requestExit()
    end
end
)LUA",
                                             60);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(lineAfter(run.log, "linked "), "true last");
    const std::string outline = "car:TransformGroup(chassis:Shape,lamp:Light,cam:Camera,"
                                "lod:TransformGroup(near:TransformGroup,far:TransformGroup),horn:AudioSource)";
    EXPECT_EQ(lineAfter(run.log, "outline "), outline);
    EXPECT_EQ(lineAfter(run.log, "source  "), outline);
    EXPECT_EQ(lineAfter(run.log, "labels "), "red blue");
    EXPECT_EQ(lineAfter(run.log, "chassis "), "1 0 0 Dynamic");
    EXPECT_EQ(lineAfter(run.log, "loose "), "nil");
    EXPECT_EQ(lineAfter(run.log, "samples "), "true Sample 500");
    EXPECT_EQ(lineAfter(run.log, "after delete "), "0 kept 500");
    EXPECT_EQ(run.log.find("Can't clone sample"), std::string::npos) << run.log;
    EXPECT_EQ(lineAfter(run.log, "sets "), "true 3");
    // Only the copy plays: its mover goes to rev's 5 while the source's stays at its bind pose.
    EXPECT_EQ(lineAfter(run.log, "moved "), "5 1");
    EXPECT_EQ(lineAfter(run.log, "hostile "), "0");
    EXPECT_EQ(lineAfter(run.log, "rootcopy "), "nil");
    EXPECT_EQ(countOf(run.log, "Error: clone, node RootNode has no parent; the copy is left unlinked\n"), 1);
    EXPECT_EQ(lineAfter(run.log, "deleted "), "0");
    // The copy's body was registered with the physics context and falls like the loaded one.
    EXPECT_EQ(lineAfter(run.log, "dropped "), "yes");
}

} // namespace
} // namespace talven
