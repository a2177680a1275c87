// Scene files bring particle systems and precipitation: every attribute reaches the description
// (defaults where the file says nothing), each Dynamic gets a system of its own, shapes of one
// precipitation share it, and hostile values are refused at load with a logged error.
#include "effects/ParticleSystem.h"
#include "effects/Precipitation.h"
#include "scenegraph/Shape.h"
#include "sceneio/LoadTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace talven {
namespace {

using test::findAs;
using test::findNode;

const char* const kPrototypes = R"(
  <Materials><Material name="m"/><Material name="splash"/></Materials>
  <Shapes>
    <IndexedFaceSet name="vent"><Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="0 0 -1"/></Vertices>
      <Faces shaderlist="m"><f vi="0 1 2" n="0 1 0 0 1 0 0 1 0" ci="0"/></Faces></IndexedFaceSet>
    <IndexedFaceSet name="line"><Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="2 0 0"/></Vertices>
      <Faces shaderlist="m"><f vi="0 1 2" ci="0"/></Faces></IndexedFaceSet>
    <NurbsCurve name="path" form="open"><cv c="0 0 0"/><cv c="1 0 0"/><cv c="2 1 0"/></NurbsCurve>
)";

class EffectsLoad : public test::SceneLoadTest {};

TEST_F(EffectsLoad, AttributesReachTheDescriptionsAndDefaultsFillTheRest) {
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
    ASSERT_NE(scene, nullptr) << log.text();
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();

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
    EXPECT_EQ(geometryOf("rainA"), geometryOf("rainB"));  // shared
    EXPECT_EQ(findAs<Shape>(scene, "rainA")->materials().size(), 2u);  // drops and splashes

    const PrecipitationDesc& plain = static_cast<Precipitation*>(geometryOf("calm"))->desc();
    EXPECT_EQ(plain.maxNumDrops, 100);
    EXPECT_EQ(plain.boundsWidth, 80.0f);
    EXPECT_EQ(plain.boundsHeight, 50.0f);
    EXPECT_EQ(plain.dropWidth, 0.5f);
    EXPECT_EQ(plain.dropHeight, 1.0f);
    EXPECT_EQ(plain.dropAtlasSize, 1);
    EXPECT_EQ(plain.dropMinVelocity, 0.05f);
    EXPECT_EQ(plain.dropMaxVelocity, 0.1f);
    EXPECT_EQ(plain.dropMinMass, 0.05f);
    EXPECT_EQ(plain.dropMaxMass, 0.1f);
    EXPECT_EQ(plain.windVelocity, Vector3());
    EXPECT_FALSE(plain.rotateWithCameraVelocity);
    EXPECT_TRUE(plain.useVelocityAlignedBillboards);

    const PrecipitationDesc& storm = static_cast<Precipitation*>(geometryOf("rainA"))->desc();
    EXPECT_EQ(storm.name, "storm");
    EXPECT_EQ(storm.maxNumDrops, 700);
    EXPECT_EQ(storm.boundsWidth, 30.0f);
    EXPECT_EQ(storm.boundsHeight, 12.0f);
    EXPECT_EQ(storm.dropWidth, 0.1f);
    EXPECT_EQ(storm.dropHeight, 0.9f);
    EXPECT_EQ(storm.dropAtlasSize, 4);
    EXPECT_EQ(storm.dropMinVelocity, 0.2f);
    EXPECT_EQ(storm.dropMaxVelocity, 0.3f);
    EXPECT_EQ(storm.dropMinMass, 0.5f);
    EXPECT_EQ(storm.dropMaxMass, 0.7f);
    EXPECT_EQ(storm.windVelocity, Vector3(0.01f, 0.0f, -0.02f));
    EXPECT_TRUE(storm.rotateWithCameraVelocity);
    EXPECT_FALSE(storm.useVelocityAlignedBillboards);

    for (const char* name : {"smoke", "fireA", "fireB"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(geometryOf(name), nullptr);
        EXPECT_STREQ(geometryOf(name)->getClassName(), "ParticleSystem");
        EXPECT_EQ(findAs<Shape>(scene, name)->materials().size(), 1u);
    }
    EXPECT_NE(geometryOf("fireA"), geometryOf("fireB"));  // each simulates its own
    EXPECT_EQ(findAs<Shape>(scene, "fireA")->getTranslation(), Vector3(1, 2, 3));

    const ParticleSystemDesc& defaults = static_cast<ParticleSystem*>(geometryOf("smoke"))->desc();
    EXPECT_EQ(defaults.maxCount, 1000u);
    EXPECT_EQ(defaults.rate, 0.1f);
    EXPECT_EQ(defaults.lifespan, 1000.0f);
    EXPECT_FALSE(defaults.lifespanInfinite);
    EXPECT_EQ(defaults.speed, 0.001f);
    EXPECT_EQ(defaults.normalSpeed, 1.0f);
    EXPECT_EQ(defaults.tangentSpeed, 0.0f);
    EXPECT_EQ(defaults.spriteScaleX, 0.5f);
    EXPECT_EQ(defaults.spriteScaleY, 0.5f);
    EXPECT_EQ(defaults.spriteScaleXGain, 0.0f);
    EXPECT_EQ(defaults.spriteScaleYGain, 0.0f);
    EXPECT_FALSE(defaults.depthSort);
    EXPECT_EQ(defaults.blendFactor, 0.35f);
    EXPECT_EQ(defaults.blendInFactor, 0.2f);
    EXPECT_EQ(defaults.blendOutFactor, 0.8f);
    EXPECT_EQ(defaults.gravity, Vector3());
    EXPECT_EQ(defaults.air, Vector3());

    const ParticleSystemDesc& sparks = static_cast<ParticleSystem*>(geometryOf("fireA"))->desc();
    EXPECT_EQ(sparks.name, "sparks");
    EXPECT_EQ(sparks.maxCount, 321u);
    EXPECT_EQ(sparks.rate, 0.4f);
    EXPECT_EQ(sparks.lifespan, 1500.0f);
    EXPECT_TRUE(sparks.lifespanInfinite);
    EXPECT_EQ(sparks.speed, 0.01f);
    EXPECT_EQ(sparks.normalSpeed, 2.0f);
    EXPECT_EQ(sparks.tangentSpeed, 0.5f);
    EXPECT_EQ(sparks.spriteScaleX, 0.2f);
    EXPECT_EQ(sparks.spriteScaleY, 0.3f);
    EXPECT_EQ(sparks.spriteScaleXGain, 0.001f);
    EXPECT_EQ(sparks.spriteScaleYGain, 0.002f);
    EXPECT_TRUE(sparks.depthSort);
    EXPECT_EQ(sparks.blendFactor, 0.9f);
    EXPECT_EQ(sparks.blendInFactor, 0.1f);
    EXPECT_EQ(sparks.blendOutFactor, 0.7f);
    EXPECT_EQ(sparks.gravity, Vector3(0, -3, 1));  // the two Gravity elements add up
    EXPECT_EQ(sparks.air, Vector3(3, 0, 0));       // the Air of two values is ignored
}

TEST_F(EffectsLoad, HostileValuesAreRefusedAtLoadWithALoggedError) {
    struct Case {
        const char* prototype;  // under Shapes or Dynamics
        bool dynamic;
        const char* error;
    };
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
        log.take();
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
        EXPECT_EQ(findNode(scene, "dynamic"), nullptr);
        EXPECT_NE(findNode(scene, "after"), nullptr);
    }
}

} // namespace
} // namespace talven
