// The script API as registered against the design's table: every entry with exactly its declared
// argument and result types, nothing registered that the table lacks, and every method
// driven through the real Lua bridge in the real engine with ids of no entity, of a deleted
// entity, of the wrong class and with missing arguments.
#include "main/ApplicationScriptApi.h"
#include "main/EngineScriptApi.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

// "Class.method(args)results" or "function(args)results"; i int, f float, b bool, s string, a any.
const char* const kDesignedEntries[] = {
    "Entity.addDeleteListener(sa)i", "Entity.delete()", "Entity.getClassName()s", "Entity.removeDeleteListener(i)",
    "Properties.getXMLBool(s)b", "Properties.getXMLFloat(s)f", "Properties.getXMLInt(s)i", "Properties.getXMLString(s)s",
    "Properties.setXMLBool(sb)", "Properties.setXMLFloat(sf)", "Properties.setXMLInt(si)", "Properties.setXMLString(ss)",
    "XMLConfigFile.saveXMLFile()", "Node.getChild(s)i", "Node.getChildAt(i)i", "Node.getName()s",
    "Node.getNumOfChildren()i", "Node.getParent()i", "Node.link(i)", "Node.removeChildAt(i)",
    "Node.setName(s)", "Node.unlink()", "ScenegraphNode.getCullOverride()b", "ScenegraphNode.isEnabled()b",
    "ScenegraphNode.setCullOverride(b)", "ScenegraphNode.setEnabled(b)", "TransformGroup.getRotation()fff", "TransformGroup.getScale()fff",
    "TransformGroup.getTranslation()fff", "TransformGroup.getUserAttribute(s)a", "TransformGroup.getVisibility()b", "TransformGroup.getWorldRotation()fff",
    "TransformGroup.getWorldTranslation()fff", "TransformGroup.localDirectionToWorld(fff)fff", "TransformGroup.localToWorld(fff)fff", "TransformGroup.setDirection(ffffff)",
    "TransformGroup.setInheritTransform(b)", "TransformGroup.setRotation(fff)", "TransformGroup.setScale(fff)", "TransformGroup.setTranslation(fff)",
    "TransformGroup.setUserAttribute(ssa)", "TransformGroup.setVisibility(b)", "TransformGroup.worldDirectionToLocal(fff)fff", "TransformGroup.worldToLocal(fff)fff",
    "Light.getLightDiffuseColor()fff", "Light.getLightRange()f", "Light.getLightSpecularColor()fff", "Light.setLightDiffuseColor(fff)",
    "Light.setLightRange(f)", "Light.setLightSpecularColor(fff)", "Camera.aimCamera(ffffff)", "Shape.getGeometry()i",
    "Shape.setShaderParameter(sffff)", "TerrainTransformGroup.getTerrainHeightAtWorldPos(fff)f", "AudioSource.getAudioSourceSample()i", "Overlay.renderOverlay(ffff)", "Overlay.setOverlayColor(ffff)",
    "Overlay.setOverlayUVs(ffffffff)", "StreamedSample.loadStreamedSample(s)", "StreamedSample.playStreamedSample(i)",
    "StreamedSample.pauseStreamedSample()", "StreamedSample.resumeStreamedSample()", "StreamedSample.stopStreamedSample()",
    "Sample.loadSample(sb)", "Sample.playSample(iff)", "Sample.stopSample()", "Sample.setSamplePitch(f)",
    "Sample.setSampleVolume(f)", "Sample.getSampleDuration()f", "addTimer(fsa)i", "bitAND(ii)i", "copyFile(ssb)",
    "createFolder(s)", "getAppBasePath()s", "getFrameRate()f", "getAutoGPUPerformanceClass()s", "getCamera()i",
    "getFilterAnisotropy()i", "getFilterTrilinear()b", "getFullscreen()b", "getGPUPerformanceClass()s",
    "getGamma()f", "getInputAxis(i)f", "getInputButton(i)f", "getJoystickEnabled()b",
    "getKeyboardAxisMapping(i)ii", "getKeyboardButtonMapping(i)i", "getMSAA()i", "getNumOfScreenModes()i",
    "getRootNode()i", "getScreenMode()i", "getScreenModeInfo(i)ii", "getShadowQuality()f",
    "getSplineLength(i)f", "getSplineOrientation(iffff)fff", "getSplinePosition(if)fff",
    "getTerrainLODDistanceCoeff()f", "getUserProfileAppPath()s", "getViewDistanceCoeff()f", "getVsync()b",
    "loadI3DFile(s)i", "loadXMLFile(ss)i", "print(aaaaaa)", "project(fff)fff",
    "removeTimer(i)", "renderText(fffs)", "requestExit()", "restartApplication()",
    "saveScreenshot(s)", "setAmbientColor(fff)", "setCamera(i)", "setCaption(s)",
    "setFilterAnisotropy(i)", "setFilterTrilinear(b)", "setFog(sfffff)", "setFullscreen(b)",
    "setGPUPerformanceClass(s)", "setGamma(f)", "setJoystickEnabled(b)", "setKeyboardAxisMapping(iii)",
    "setKeyboardButtonMapping(ii)", "setMSAA(i)", "setRootNode(i)", "setScreenMode(i)",
    "setShadowQuality(f)", "setShowMouseCursor(b)", "setTerrainLODDistanceCoeff(f)", "setTerrainLoadDirectory(s)",
    "setTextBold(b)", "setTextColor(ffff)", "setTimerTime(if)", "setViewDistanceCoeff(f)",
    "setVolumeFog(sffffff)", "setVsync(b)", "source(s)", "unProject(fff)fff",
    "wrapMousePosition(ff)",
    "httpGet(s)s",
    // Physics.
    "TransformGroup.addForce(ffffffb)",
    "TransformGroup.addImpulse(ffffffb)",
    "TransformGroup.setJointDrive(ffff)",
    "TransformGroup.createWheelShape(ffffffff)i",
    "TransformGroup.setWheelShapeProps(ifff)",
    "TransformGroup.getWheelShapeAxleSpeed(i)f",
    "TransformGroup.getWheelShapeContactPoint(i)fff",
    "TransformGroup.getWheelShapePosition(i)fff",
    "TransformGroup.setRigidBodyType(s)",
    "TransformGroup.getRigidBodyType()s",
    "TransformGroup.setCollisionMask(i)",
    "TransformGroup.getCollisionMask()i",
    "TransformGroup.getCenterOfMass()fff",
    "TransformGroup.setCenterOfMass(fff)",
    "TransformGroup.setMass(f)",
    "TransformGroup.getMass()f",
    "JointConstructor.setActors(ii)",
    "JointConstructor.setJointTransforms(ii)",
    "JointConstructor.setBreakable(ff)",
    "JointConstructor.setRotationLimit(iff)",
    "JointConstructor.setTranslationLimit(ibff)",
    "JointConstructor.finalize()i",
    "raycastAll(ffffffsfa)i",
    "raycastClosest(ffffffsfa)i",
    "overlapSphere(ffffs)i",
    "simulatePhysics(b)",
    "extraUpdatePhysics(f)",
    "simulatePhysicsTimeScale(f)",
    "createCCT(ifffffif)i",
    "moveCCT(ifffi)",
    "removeCCT(i)",
    "getCCTCollisionFlags(i)bbb",
    "getLinearVelocity(i)fff",
    "getAngularVelocity(i)fff",
    "addTrigger(isa)",
    "removeTrigger(i)",
    "addContactReport(isa)",
    "removeContactReport(i)",
    "removeJoint(i)",
    "setJointRotationLimit(iibff)",
    "setJointTranslationLimit(iibff)",
    "setJointFrame(iii)",
    // Animation and cloning.
    "TransformGroup.clone(b)i",
    "TransformGroup.getAnimCharacterSet()i",
    "CharacterSet.enableAnimTrack(i)",
    "CharacterSet.disableAnimTrack(i)",
    "CharacterSet.isAnimTrackEnabled(i)b",
    "CharacterSet.setAnimTrackSpeedScale(if)",
    "CharacterSet.setAnimTrackLoopState(ib)",
    "CharacterSet.setAnimTrackTime(if)",
    "CharacterSet.getAnimTrackTime(i)f",
    "CharacterSet.getAnimClipDuration(i)f",
    "CharacterSet.setAnimTrackBlendWeight(if)",
    "CharacterSet.getAnimTrackBlendWeight(i)f",
    "CharacterSet.getAnimClipIndex(s)i",
    "CharacterSet.assignAnimTrackClip(ii)",
    "CharacterSet.isAnimTrackClipAssigned(i)b",
    "CharacterSet.getAnimTrackAssignedClip(i)i",
    "CharacterSet.clearAnimTrackClip(i)",
    "CharacterSet.getAnimNumOfClips()i",
    // Terrain detail and foliage layers.
    "TerrainDetailTransformGroup.getDensityParallelogram(ffffffi)i",
    "TerrainDetailTransformGroup.setDensityParallelogram(ffffffif)f",
    "TerrainDetailTransformGroup.setDensityMaskedParallelogram(ffffffiiif)f",
    "TerrainDetailTransformGroup.getDensityRegion(ffffi)i",
    "TerrainDetailTransformGroup.getDensityRegionWorld(ffffi)i",
    "TerrainDetailTransformGroup.saveDensityMapToFile(s)",
    "TerrainDetailTransformGroup.getDensityMapFileName()s",
    "FoliageTransformGroup.setEnableGrowth(b)",
    "FoliageConstructor.setDensityMap(s)b",
    "FoliageConstructor.setPlantThreshold(f)",
    "FoliageConstructor.setCellSize(if)",
    "FoliageConstructor.setFoliageSize(fff)",
    "FoliageConstructor.finalize(si)i",
    // Particle systems and precipitation.
    "ParticleSystem.setEmittingState(b)",
    "ParticleSystem.setTimeScale(f)",
    "Precipitation.setDropCountScale(f)",
    "Precipitation.setWindVelocity(fff)",
};

std::string letters(const int32_t* types, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "?ibfs"[types[i] >= 1 && types[i] <= 4 ? types[i] : 0] == '?' ? 'a' : "?ibfs"[types[i]];
    return out;
}

class ScriptApiAudit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scripts = createScriptSystem();
        ASSERT_NE(scripts, nullptr);
        registerEngineScriptApi(*scripts);
        registerApplicationScriptFunctions(*scripts, nullptr);
    }
    // Every registered entry in the table's notation.
    static std::set<std::string> registered() {
        std::set<std::string> out;
        for (Class* cls : ClassRegistry::instance().inOrder())
            for (const auto& [name, m] : cls->methods())
                out.insert(std::string(cls->name()) + "." + name + "(" + letters(m.argTypes, m.numArgs) + ")" +
                           letters(m.resultTypes, m.numResults));
        for (const Method* m : scripts->registeredFunctions())
            out.insert(std::string(m->name) + "(" + letters(m->argTypes, m->numArgs) + ")" +
                       letters(m->resultTypes, m->numResults));
        return out;
    }
    static IScriptSystem* scripts;
};
IScriptSystem* ScriptApiAudit::scripts = nullptr;

TEST_F(ScriptApiAudit, RegistryMatchesTheDesignedSignatures) {
    const std::set<std::string> actual = registered();
    const std::set<std::string> designed(std::begin(kDesignedEntries), std::end(kDesignedEntries));
    for (const std::string& entry : designed) EXPECT_TRUE(actual.count(entry)) << "missing or mistyped: " << entry;
    for (const std::string& entry : actual) EXPECT_TRUE(designed.count(entry)) << "not in the design: " << entry;
}

TEST_F(ScriptApiAudit, EntityClassesPublishTheirConstructors) {
    for (const char* name : {"TransformGroup", "Camera", "AudioSource", "Overlay", "Sample", "StreamedSample"}) {
        const Class* cls = ClassRegistry::instance().find(name);
        ASSERT_NE(cls, nullptr) << name;
        EXPECT_NE(cls->factory(), nullptr) << name;
    }
    for (const char* name : {"Entity", "Node", "Light", "Shape", "Properties"}) {
        const Class* cls = ClassRegistry::instance().find(name);
        ASSERT_NE(cls, nullptr) << name;
        EXPECT_EQ(cls->factory(), nullptr) << name;
    }
}

// Every method of every class, in the engine: for each, the script prints a marker, then calls it
// with the id of no entity and of a deleted entity (each must log the bridge's line and nothing
// else) and of an entity of an unrelated class (no values, no message), then with a live entity of the class and no further
// arguments (nothing may break). The process must end normally.
TEST(ScriptApiSweep, EveryMethodWithBadIdsAndMissingArguments) {
    std::map<std::string, std::vector<std::string>> methods;  // class -> methods
    for (const char* entry : kDesignedEntries) {
        const std::string text = entry;
        const size_t dot = text.find('.'), paren = text.find('(');
        if (dot == std::string::npos || dot > paren) continue;
        // Script-owned objects are not addressed by entity ids (their own tests drive them).
        if (text.rfind("JointConstructor.", 0) == 0 || text.rfind("FoliageConstructor.", 0) == 0) continue;
        methods[text.substr(0, dot)].push_back(text.substr(dot + 1, paren - dot - 1));
    }
    std::string table = "methods = {\n";
    for (const auto& [cls, names] : methods) {
        table += "  " + cls + " = {";
        for (const std::string& name : names) table += "\"" + name + "\", ";
        table += "},\n";
    }
    table += "}\n";

    TestGame game;  // with the shipped data: a texture for the overlay
    game.addFile("scene.i3d", R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="sweep" version="1.5">
  <Files><File name="density" filename="density.png"/></Files>
  <Materials><Material name="m" diffuseColor="1 1 1 1"/></Materials>
  <Shapes>
    <IndexedFaceSet name="tri">
      <Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="0 1 0"/></Vertices>
      <Faces shaderlist="m"><f vi="0 1 2" ci="0"/></Faces>
    </IndexedFaceSet>
    <Precipitation name="weather" dropMaterial="m"/>
  </Shapes>
  <Dynamics><ParticleSystem name="sparks" emitterShape="tri" material="m"/></Dynamics>
  <Scene>
    <Shape name="shape" ref="tri"/>
    <Shape name="rain" ref="weather"/>
    <Dynamic name="smoke" ref="sparks"/>
    <Light name="light" type="point" range="3"/>
    <TerrainTransformGroup name="terrain">
      <Layers>
        <FoliageLayer name="grass" densityMap="density" material="m"/>
        <DetailLayer name="detail" densityMap="density" material="m"/>
      </Layers>
    </TerrainTransformGroup>
    <TransformGroup name="anim"/>
  </Scene>
  <Animation><CharacterSets><CharacterSet name="set">
    <Clip name="c" duration="10"><Keyframes node="anim"><Keyframe time="0" translation="0 0 0"/></Keyframes></Clip>
  </CharacterSet></CharacterSets></Animation>
</i3D>
)");
    game.addFile("main.lua", table + R"(
local scene = 0
function fixture(cls)
    if cls == "Entity" or cls == "Node" or cls == "ScenegraphNode" or cls == "TransformGroup" then
        return createTransformGroup("tg")
    elseif cls == "Properties" or cls == "XMLConfigFile" then
        return loadXMLFile("xml", "game.xml")
    elseif cls == "Camera" then
        return createCamera("cam", 55, 0.25, 100)
    elseif cls == "AudioSource" then
        return createAudioSource("audio", "none.wav", 10, 1, 1, 0)
    elseif cls == "Sample" then
        return createSample("sample")
    elseif cls == "StreamedSample" then
        return createStreamedSample("music")
    elseif cls == "Overlay" then
        return createOverlay("overlay", "shared/font/sansSerif.png")
    elseif cls == "Shape" then
        return getChild(scene, "shape")
    elseif cls == "Light" then
        return getChild(scene, "light")
    elseif cls == "TerrainTransformGroup" then
        return getChild(scene, "terrain")
    elseif cls == "CharacterSet" then
        return getAnimCharacterSet(getChild(scene, "anim"))
    elseif cls == "FoliageTransformGroup" then
        return getChild(getChild(scene, "terrain"), "grass")
    elseif cls == "TerrainDetailTransformGroup" then
        return getChild(getChild(scene, "terrain"), "detail")
    elseif cls == "ParticleSystem" then
        return getGeometry(getChild(scene, "smoke"))
    elseif cls == "Precipitation" then
        return getGeometry(getChild(scene, "rain"))
    end
    return 0
end
-- An entity of no related class: an XML file for nodes, a node for the XML classes.
function stranger(cls)
    if cls == "Entity" then return nil end
    if cls == "Properties" or cls == "XMLConfigFile" or cls == "Overlay" or cls == "Sample" or cls == "StreamedSample" then
        return createTransformGroup("other")
    end
    return loadXMLFile("other", "game.xml")
end
frames = 0
function update(dt)
    frames = frames + 1
    if frames ~= 2 then return end
    scene = loadI3DFile("scene.i3d")
    link(getRootNode(), scene)
    for cls, names in pairs(methods) do
        for _, name in ipairs(names) do
            local f = _G[name]
            print("CALL ", cls, ".", name)
            f(999999)
            local gone = createTransformGroup("gone")
            delete(gone)
            f(gone)
            local other = stranger(cls)
            -- A method outside the entity's class chain answers nothing, silently.
            if other then print("STRANGER " .. select("#", f(other))) end
            print("LIVE ", cls, ".", name)
            if name ~= "delete" then
                local live = fixture(cls)
                f(live)
            end
            print("DONE ", cls, ".", name)
        end
    end
    print("SWEEP OVER")
    requestExit()
end
)");
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "20";
    const EngineRun run = game.run(options);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log.substr(run.log.size() > 4000 ? run.log.size() - 4000 : 0);
    ASSERT_NE(run.log.find("SWEEP OVER"), std::string::npos) << run.log.substr(run.log.size() > 4000 ? run.log.size() - 4000 : 0);
    size_t checked = 0;
    for (const auto& [cls, names] : methods)
        for (const std::string& name : names) {
            SCOPED_TRACE(cls + "." + name);
            const size_t call = run.log.find("CALL " + cls + "." + name + "\n");
            const size_t live = run.log.find("LIVE " + cls + "." + name + "\n", call);
            const size_t done = run.log.find("DONE " + cls + "." + name + "\n", live);
            ASSERT_NE(call, std::string::npos);
            ASSERT_NE(live, std::string::npos);
            ASSERT_NE(done, std::string::npos);
            const std::string bad = run.log.substr(call, live - call);
            EXPECT_NE(bad.find("Lua: Unknown entity id: 999999 method name: " + name + "\n"), std::string::npos) << bad;
            // The deleted entity's id is unknown too; a stranger is refused by class.
            size_t unknown = 0;
            for (size_t at = bad.find("Lua: Unknown entity id: "); at != std::string::npos;
                 at = bad.find("Lua: Unknown entity id: ", at + 1))
                ++unknown;
            EXPECT_EQ(unknown, 2u) << bad;
            if (cls != "Entity") {
                EXPECT_NE(bad.find("STRANGER 0\n"), std::string::npos) << bad;
            }
            EXPECT_EQ(bad.find("Lua: Unknown class Name: "), std::string::npos) << bad;
            EXPECT_EQ(bad.find("Error"), std::string::npos) << bad;
            const std::string good = run.log.substr(live, done - live);
            EXPECT_EQ(good.find("Lua: Unknown"), std::string::npos) << good;
            EXPECT_EQ(good.find("Error running"), std::string::npos) << good;
            ++checked;
        }
    EXPECT_EQ(checked, 115u);  // every method of the table; update with the table
}

} // namespace
} // namespace talven
