// Scene files bring particle systems and precipitation: every attribute reaches the description
// (defaults where the file says nothing), each Dynamic gets a system of its own, shapes of one
// precipitation share it, and hostile values are refused at load with a logged error.
#include "effects/ParticleSystem.h"
#include "effects/Precipitation.h"
#include "scenegraph/Shape.h"
#include "sceneio/LoadTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace talven {
namespace {

using test::findAs;
using test::findNode;

// Prefix shared by both tests. It holds materials m and splash and three emitter candidates: vent,
// one triangle of area 0.5 with up normals; line, three collinear vertices and so zero area; and
// path, a curve with no triangles. The Shapes element is left open so that each test can append
// more prototypes and close it itself.
const char* const kPrototypes = R"(
  <Materials><Material name="m"/><Material name="splash"/></Materials>
  <Shapes>
    <IndexedFaceSet name="vent"><Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="0 0 -1"/></Vertices>
      <Faces shaderlist="m"><f vi="0 1 2" n="0 1 0 0 1 0 0 1 0" ci="0"/></Faces></IndexedFaceSet>
    <IndexedFaceSet name="line"><Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="2 0 0"/></Vertices>
      <Faces shaderlist="m"><f vi="0 1 2" ci="0"/></Faces></IndexedFaceSet>
    <NurbsCurve name="path" form="open"><cv c="0 0 0"/><cv c="1 0 0"/><cv c="2 1 0"/></NurbsCurve>
)";

// Adds nothing of its own: loadBody and the captured log used below come from SceneLoadTest.
class EffectsLoad : public test::SceneLoadTest {};

// A description as one line of its fields, so that a test reads every one against the file.
std::string describe(const PrecipitationDesc& d) {
    // The stream keeps its default formatting. Floats print with up to six significant digits, so
    // 0.01 prints as 0.01 and 700 as 700. Bools print as 0 or 1, which is why the expected strings
    // read "rotate 0 aligned 1".
    std::ostringstream out;
    out << d.name << " drops " << d.maxNumDrops << " bounds " << d.boundsWidth << " " << d.boundsHeight << " size "
        << d.dropWidth << " " << d.dropHeight << " atlas " << d.dropAtlasSize << " velocity " << d.dropMinVelocity << " "
        << d.dropMaxVelocity << " mass " << d.dropMinMass << " " << d.dropMaxMass << " wind " << d.windVelocity.x << " "
        << d.windVelocity.y << " " << d.windVelocity.z << " rotate " << d.rotateWithCameraVelocity << " aligned "
        << d.useVelocityAlignedBillboards;
    return out.str();
}
// Gravity and air are written component by component, so a sum of several Gravity elements can be
// checked as three plain numbers.
std::string describe(const ParticleSystemDesc& d) {
    std::ostringstream out;
    out << d.name << " max " << d.maxCount << " rate " << d.rate << " life " << d.lifespan << " infinite "
        << d.lifespanInfinite << " speed " << d.speed << " normal " << d.normalSpeed << " tangent " << d.tangentSpeed
        << " sprite " << d.spriteScaleX << " " << d.spriteScaleY << " gain " << d.spriteScaleXGain << " "
        << d.spriteScaleYGain << " sort " << d.depthSort << " blend " << d.blendFactor << " " << d.blendInFactor << " "
        << d.blendOutFactor << " gravity " << d.gravity.x << " " << d.gravity.y << " " << d.gravity.z << " air "
        << d.air.x << " " << d.air.y << " " << d.air.z;
    return out.str();
}

TEST_F(EffectsLoad, AttributesReachTheDescriptionsAndDefaultsFillTheRest) {
    // The scene reuses the name plain for a Precipitation under Shapes and a ParticleSystem under
    // Dynamics. Shape refs resolve among Shapes prototypes and Dynamic refs among Dynamics ones,
    // so calm gets the precipitation and smoke gets the particle system, as the class-name checks
    // below show.
    TransformGroup* scene = loadBody(std::string(kPrototypes) + R"(
    <Precipitation name="plain" dropMaterial="m"/>
    <Precipitation name="storm" dropMaterial="m" maxNumDrops="700" boundsWidth="30" boundsHeight="12" dropWidth="0.1"
                   dropHeight="0.9" dropAtlasSize="4" dropMinVelocity="0.2" dropMaxVelocity="0.3" dropMinMass="0.5"
                   dropMaxMass="0.7" windVelocity="0.01 0 -0.02" rotateWithCameraVelocity="true"
                   useVelocityAlignedBillboards="false" splashMaterial="splash" generateSplashes="true"/>
  </Shapes>
  <Dynamics>
    <ParticleSystem name="plain" emitterShape="vent" material="m"/>
    <ParticleSystem name="sparks" emitterShape="vent" material="m" rate="0.4" lifespan="1500" lifespanInfinite="true"
                    maxCount="321" speed="0.01" normalSpeed="2" tangentSpeed="0.5" spriteScaleX="0.2" spriteScaleY="0.3"
                    spriteScaleXGain="0.001" spriteScaleYGain="0.002" depthSort="true" blendFactor="0.9"
                    blendInFactor="0.1" blendOutFactor="0.7">
      <Gravity force="0 -1 0"/><Gravity force="0 -2 1"/><Air velocity="3 0 0"/><Air velocity="1 2"/>
    </ParticleSystem>
  </Dynamics>
  <Scene>
    <Shape name="calm" ref="plain"/>
    <Shape name="rainA" ref="storm"/>
    <Shape name="rainB" ref="storm"/>
    <Dynamic name="smoke" ref="plain"/>
    <Dynamic name="fireA" ref="sparks" translation="1 2 3"/>
    <Dynamic name="fireB" ref="sparks"/>
  </Scene>)");
    // A null scene means the whole load failed; the log text is attached so the failure shows the
    // reason.
    ASSERT_NE(scene, nullptr) << log.text();
    // No line of the log may carry "Error", so the ignored two-value Air below must be dropped
    // silently rather than refused.
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();

    // Returns null when the node is missing or lacks the shape bit, so the ASSERT below fails
    // cleanly instead of dereferencing. Dynamics are looked up as Shapes too: each Dynamic becomes
    // a Shape whose geometry is the particle system.
    const auto geometryOf = [&](const char* name) -> Geometry* {
        Shape* shape = findAs<Shape>(scene, name);
        return shape && (shape->getTypeFlags() & kShapeBit) ? shape->geometry() : nullptr;
    };
    for (const char* name : {"calm", "rainA", "rainB"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(geometryOf(name), nullptr);
        EXPECT_STREQ(geometryOf(name)->getClassName(), "Precipitation");
        EXPECT_TRUE(findAs<Shape>(scene, name)->cullOverride);
    }
    // rainA and rainB both reference storm and must hold the same Precipitation object, not two
    // copies.
    EXPECT_EQ(geometryOf("rainA"), geometryOf("rainB"));  // shared
    EXPECT_EQ(findAs<Shape>(scene, "rainA")->materials().size(), 2u);  // drops and splashes

    // Every field in file order; the plain one has the format's defaults.
    EXPECT_EQ(describe(static_cast<Precipitation*>(geometryOf("calm"))->desc()),
              "plain drops 100 bounds 80 50 size 0.5 1 atlas 1 velocity 0.05 0.1 mass 0.05 0.1 wind 0 0 0 "
              "rotate 0 aligned 1");
    // Every storm attribute is echoed back unchanged, including the negative wind z of -0.02 and
    // both booleans flipped from their defaults.
    EXPECT_EQ(describe(static_cast<Precipitation*>(geometryOf("rainA"))->desc()),
              "storm drops 700 bounds 30 12 size 0.1 0.9 atlas 4 velocity 0.2 0.3 mass 0.5 0.7 wind 0.01 0 -0.02 "
              "rotate 1 aligned 0");

    // A particle shape carries only its one material, unlike a precipitation with splashes.
    for (const char* name : {"smoke", "fireA", "fireB"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(geometryOf(name), nullptr);
        EXPECT_STREQ(geometryOf(name)->getClassName(), "ParticleSystem");
        EXPECT_EQ(findAs<Shape>(scene, name)->materials().size(), 1u);
    }
    // Unlike precipitation, two Dynamics of one prototype must not share geometry.
    EXPECT_NE(geometryOf("fireA"), geometryOf("fireB"));  // each simulates its own
    // The translation attribute of a Dynamic is applied to the Shape it becomes.
    EXPECT_EQ(findAs<Shape>(scene, "fireA")->getTranslation(), Vector3(1, 2, 3));

    // Defaults for a ParticleSystem with nothing but emitter and material: maxCount 1000, rate
    // 0.1, lifespan 1000, and no forces.
    EXPECT_EQ(describe(static_cast<ParticleSystem*>(geometryOf("smoke"))->desc()),
              "plain max 1000 rate 0.1 life 1000 infinite 0 speed 0.001 normal 1 tangent 0 sprite 0.5 0.5 gain 0 0 "
              "sort 0 blend 0.35 0.2 0.8 gravity 0 0 0 air 0 0 0");
    // The two Gravity elements add up; the Air of two values is ignored.
    EXPECT_EQ(describe(static_cast<ParticleSystem*>(geometryOf("fireA"))->desc()),
              "sparks max 321 rate 0.4 life 1500 infinite 1 speed 0.01 normal 2 tangent 0.5 sprite 0.2 0.3 "
              "gain 0.001 0.002 sort 1 blend 0.9 0.1 0.7 gravity 0 -3 1 air 3 0 0");
}

TEST_F(EffectsLoad, HostileValuesAreRefusedAtLoadWithALoggedError) {
    // One hostile prototype, whether it belongs in Dynamics rather than Shapes, and the exact line
    // the log must contain.
    struct Case {
        const char* prototype;  // under Shapes or Dynamics
        bool dynamic;
        const char* error;
    };
    // Notable cases: maxCount -1 is refused as no count at all, while 4000000000 parses and is
    // refused only for exceeding the cap. maxNumDrops 99999999999 is reported as 2147483647, so it
    // is saturated to the int maximum before the range check. A zero or negative bound share one
    // message, as do a zero minimum mass and two negative masses.
    const Case cases[] = {
        {R"(<ParticleSystem name="s" emitterShape="vent" material="m" maxCount="-1"/>)", true,
         "Error: particle system s not created: maxCount -1 is no count\n"},
        {R"(<ParticleSystem name="s" emitterShape="vent" material="m" maxCount="4000000000"/>)", true,
         "Error: particle system s not created: maxCount 4000000000 is above 200000\n"},
        {R"(<ParticleSystem name="s" emitterShape="path" material="m"/>)", true,
         "Error: particle system s not created: its emitter has no triangles\n"},
        {R"(<ParticleSystem name="s" emitterShape="line" material="m"/>)", true,
         "Error: particle system s not created: its emitter's triangles have no area\n"},
        {R"(<ParticleSystem name="s" emitterShape="vent" material="m" lifespan="0"/>)", true,
         "Error: particle system s not created: its lifespan is not positive\n"},
        {R"(<ParticleSystem name="s" emitterShape="vent" material="m" rate="-2"/>)", true,
         "Error: particle system s not created: its rate is negative\n"},
        {R"(<Precipitation name="s" dropMaterial="m" maxNumDrops="-1"/>)", false,
         "Error: precipitation s not created: maxNumDrops -1 is not within 0 ... 200000\n"},
        {R"(<Precipitation name="s" dropMaterial="m" maxNumDrops="99999999999"/>)", false,
         "Error: precipitation s not created: maxNumDrops 2147483647 is not within 0 ... 200000\n"},
        {R"(<Precipitation name="s" dropMaterial="m" boundsWidth="0"/>)", false,
         "Error: precipitation s not created: its bounds are not positive\n"},
        {R"(<Precipitation name="s" dropMaterial="m" boundsHeight="-50"/>)", false,
         "Error: precipitation s not created: its bounds are not positive\n"},
        {R"(<Precipitation name="s" dropMaterial="m" dropAtlasSize="0"/>)", false,
         "Error: precipitation s not created: dropAtlasSize 0 is below 1\n"},
        {R"(<Precipitation name="s" dropMaterial="m" dropMinMass="0"/>)", false,
         "Error: precipitation s not created: its drop masses are not positive\n"},
        {R"(<Precipitation name="s" dropMaterial="m" dropMinMass="-1" dropMaxMass="-0.5"/>)", false,
         "Error: precipitation s not created: its drop masses are not positive\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prototype);
        // Drains the captured log so that the search below sees only this load's messages.
        log.take();
        // For a dynamic case the open Shapes element is closed before Dynamics opens; otherwise
        // the prototype goes into Shapes and closes it. The Scene references s both as a Shape and
        // as a Dynamic, then adds a group named after to show that loading continues past the
        // refusal.
        const std::string body = std::string(kPrototypes) + (c.dynamic ? "</Shapes><Dynamics>" : "") + c.prototype +
                                 (c.dynamic ? "</Dynamics>" : "</Shapes>") + R"(
  <Scene><Shape name="shape" ref="s"/><Dynamic name="dynamic" ref="s"/><TransformGroup name="after"/></Scene>)";
        TransformGroup* scene = loadBody(body);
        ASSERT_NE(scene, nullptr) << log.text();
        EXPECT_NE(log.text().find(c.error), std::string::npos) << log.text();
        // Nothing draws the refused prototype; the rest of the scene loads.
        if (Node* shape = findNode(scene, "shape")) {
            EXPECT_FALSE(shape->getTypeFlags() & kShapeBit);
        }
        // The Dynamic, by contrast, must not appear in the tree at all.
        EXPECT_EQ(findNode(scene, "dynamic"), nullptr);
        EXPECT_NE(findNode(scene, "after"), nullptr);
    }
}

} // namespace
} // namespace talven
