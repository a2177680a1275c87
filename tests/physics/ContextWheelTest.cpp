// Wheel shapes through the context: refusals and ids, a four-wheel car that stands, drives with
// motor torque and stops with the brakes, and the queries with their messages.
#include "physics/PhysicsTestSupport.h"

namespace talven {
namespace {

using test::PhysicsTest;

TEST_F(PhysicsTest, WheelShapesRefuseStaticBodiesAndDriveACar) {
    context->registerSubtree(*addFloor(200.0f));
    Shape* wall = addBox(nullptr, "wall", {0.5f, 0.5f, 0.5f}, {20, 0.5f, 0}, PO_STATIC);
    Shape* car = addBox(nullptr, "car", {1.0f, 0.25f, 2.0f}, {0, 1.0f, 0}, PO_DYNAMIC);  // 400 kg
    Shape* cart = addBox(nullptr, "cart", {0.5f, 0.5f, 0.5f}, {-20, 5.0f, 0}, PO_DYNAMIC);
    context->registerSubtree(*root);
    log.take();
    EXPECT_EQ(context->createWheelShape(*wall, {0, 0, 0}, 0.4f, 0.3f, 20000, 2000, 10), 0);
    EXPECT_EQ(log.count("Physics: enqueueCreateWheelShape failed, object wall is not dynamic or kinematic\n"), 1);
    context->setMass(*car, 400.0f);
    int wheels[4];
    const Vector3 corners[4] = {{-1, -0.25f, 1.5f}, {1, -0.25f, 1.5f}, {-1, -0.25f, -1.5f}, {1, -0.25f, -1.5f}};
    for (int i = 0; i < 4; ++i) wheels[i] = context->createWheelShape(*car, corners[i], 0.4f, 0.3f, 40000, 4000, 10);
    EXPECT_EQ(wheels[0], 1);
    EXPECT_EQ(wheels[3], 4);
    // Radius 0 becomes 1: without contact, travel 0, the wheel centre is its top of travel.
    const int spare = context->createWheelShape(*cart, {0, 0, 0}, 0.0f, 0.0f, 0, 0, 1);
    EXPECT_EQ(spare, 5);
    step();
    Vector3 centre;
    ASSERT_TRUE(context->getWheelShapePosition(*cart, spare, &centre));
    EXPECT_NEAR(centre.y, position(cart).y, 1e-4f);
    step(60);
    ASSERT_TRUE(context->getWheelShapeContactPoint(*cart, spare, &centre));
    // The radius-1 wheel holds the half-metre cube's centre about 1 m above the ground.
    EXPECT_NEAR(position(cart).y, 1.0f, 0.05f);
    // Parked (the default brake) on its suspension for two seconds: it stands on its wheels.
    step(120);
    const float standingY = position(car).y;

    EXPECT_GT(standingY, 0.4f + 0.25f);  // the body is held above the ground by the wheels
    EXPECT_NEAR(position(car).z, 0.0f, 0.01f);
    Vector3 contact;
    EXPECT_TRUE(context->getWheelShapeContactPoint(*car, wheels[0], &contact));
    EXPECT_NEAR(contact.y, 0.0f, 0.02f);
    // Motor on the rear wheels, brakes off: it rolls forward along +Z.
    for (int i = 0; i < 4; ++i) context->setWheelShapeProps(*car, wheels[i], i >= 2 ? 400.0f : 0.0f, 0.0f, 0.0f);
    step(120);
    const float driven = position(car).z;
    EXPECT_GT(driven, 1.0f);
    EXPECT_GT(context->getWheelShapeAxleSpeed(*car, wheels[2]), 10.0f);  // degrees per second
    // Brakes on: it stops within a short distance.
    for (int i = 0; i < 4; ++i) context->setWheelShapeProps(*car, wheels[i], 0.0f, 5000.0f, 0.0f);
    step(120);
    const float stopped = position(car).z;
    step(60);
    EXPECT_NEAR(position(car).z, stopped, 0.01f);
    EXPECT_NEAR(context->getWheelShapeAxleSpeed(*car, wheels[2]), 0.0f, 1.0f);

    // Unknown wheels: the messages, neutral results.
    log.take();
    context->setWheelShapeProps(*car, 77, 1, 1, 0);
    step();
    EXPECT_EQ(log.count("Physics: enqueueControlWheelShape failed, wheel shape with index 77 doesn't exist\n"), 1);
    EXPECT_EQ(context->getWheelShapeAxleSpeed(*car, 77), 0.0f);
    EXPECT_EQ(log.count("Physics: wheel shape not found, object car wheelShapeIndex 77\n"), 1);
    EXPECT_FALSE(context->getWheelShapeContactPoint(*wall, wheels[0], &contact));
    // The car goes: its four wheels go with it, the cart keeps its own.
    Entity::destroy(car);
    step();
    ASSERT_EQ(context->impl().wheels.size(), 1u);
    EXPECT_EQ(context->impl().wheels.begin()->first, spare);
}

// A script sets a car up and asks about its wheels in the same frame, before the step that builds
// them: each query answers what the wheel will start with, in the air and not turning, and nothing
// is logged. The first step's answers agree.
TEST_F(PhysicsTest, WheelQueriesBeforeTheWheelIsBuiltAnswerItsStartValues) {
    Shape* car = addBox(nullptr, "car", {1.0f, 0.25f, 2.0f}, {2, 3, -1}, PO_DYNAMIC);
    car->setRotation({0, 0.5f, 0});  // turned about Y: the mount moves, the suspension still hangs down
    context->registerSubtree(*root);
    const int wheel = context->createWheelShape(*car, {0.5f, -0.25f, 1.0f}, 0.4f, 0.3f, 20000, 2000, 10);
    ASSERT_EQ(wheel, 1);
    log.take();
    const Vector3 mount = transformPoint({0.5f, -0.25f, 1.0f}, car->getWorldMatrix());
    for (int query = 0; query < 3; ++query) {  // a script asking every frame
        EXPECT_EQ(context->getWheelShapeAxleSpeed(*car, wheel), 0.0f);
        Vector3 point(7, 7, 7);
        EXPECT_FALSE(context->getWheelShapeContactPoint(*car, wheel, &point));
        Vector3 centre;
        ASSERT_TRUE(context->getWheelShapePosition(*car, wheel, &centre));
        EXPECT_NEAR(centre.x, mount.x, 1e-5f);
        EXPECT_NEAR(centre.y, mount.y - 0.3f, 1e-5f);
        EXPECT_NEAR(centre.z, mount.z, 1e-5f);
    }
    EXPECT_EQ(log.take(), "");
    // Built by this update, before anything moves: the same answer from the wheel itself.
    context->simulationEnabled = false;
    step();
    ASSERT_NE(context->impl().wheels.at(wheel)->wheel, nullptr);
    Vector3 built;
    ASSERT_TRUE(context->getWheelShapePosition(*car, wheel, &built));
    EXPECT_NEAR(built.x, mount.x, 1e-4f);
    EXPECT_NEAR(built.y, mount.y - 0.3f, 1e-4f);
    EXPECT_NEAR(built.z, mount.z, 1e-4f);
    // A wheel index the node does not have is still an error.
    EXPECT_EQ(context->getWheelShapeAxleSpeed(*car, wheel + 1), 0.0f);
    EXPECT_EQ(log.take(), "Physics: wheel shape not found, object car wheelShapeIndex 2\n");
}

// Four wheels at the corners of a box, mounted at the box's centre height: with radius r and
// travel t the box rests at r + t less the compression that carries its weight.
struct Cart {
    Shape* body;
    float restHeight;
};

class WheelSuspensionTest : public PhysicsTest {
protected:
    Cart addCart(float mass, float halfWidth, float radius, float travel, float spring, float damper, float height) {
        Shape* body = addBox(nullptr, "cart", {halfWidth, 0.25f, halfWidth}, {0, height, 0}, PO_DYNAMIC);
        context->registerSubtree(*body);
        context->setMass(*body, mass);
        for (float x : {-halfWidth, halfWidth})
            for (float z : {-halfWidth, halfWidth})
                EXPECT_GT(context->createWheelShape(*body, {x, 0, z}, radius, travel, spring, damper, 1.0f), 0);
        return {body, radius + travel - mass * 9.81f / (4.0f * spring)};
    }
};

// A 0.125 kg box on springs made for something a thousand times heavier: the springs hold it up,
// they do not throw it.
TEST_F(WheelSuspensionTest, ALightCartRestsOnStiffSprings) {
    context->registerSubtree(*addFloor());
    const float start = 1.3f;
    const Cart cart = addCart(0.125f, 0.25f, 1.0f, 0.1f, 1000.0f, 100.0f, start);
    EXPECT_NEAR(cart.restHeight, 1.0997f, 1e-4f);
    float highest = start;
    for (int i = 0; i < 180; ++i) {
        step();
        highest = std::max(highest, position(cart.body).y);
    }
    EXPECT_FLOAT_EQ(context->getMass(*cart.body), 0.125f);
    EXPECT_LE(highest, start + 1e-3f);
    // On its wheels and still: the springs carry it, at most 2 cm deeper than its weight alone
    // would press them (the strong dampers hold it there, see WheelShape.h).
    const float settled = position(cart.body).y;
    EXPECT_NEAR(settled, cart.restHeight - 0.01f, 0.012f);
    step(60);
    EXPECT_NEAR(position(cart.body).y, settled, 1e-3f);
    EXPECT_NEAR(position(cart.body).x, 0.0f, 0.005f);
    EXPECT_NEAR(position(cart.body).z, 0.0f, 0.005f);
    EXPECT_NEAR(row(cart.body->getWorldMatrix(), 1).y, 1.0f, 1e-3f);  // level
}

// Dropped from a little above the reach of its wheels, no body may ever rise above where it
// started, whatever its mass, springs and dampers: a suspension only gives back energy it got.
TEST_F(WheelSuspensionTest, NoMassSpringOrDamperThrowsTheBodyUp) {
    context->registerSubtree(*addFloor(50.0f));
    const float start = 1.0f;
    for (float mass : {0.1f, 1.0f, 20.0f, 400.0f, 2000.0f})
        for (float spring : {10.0f, 1000.0f, 100000.0f})
            for (float damper : {0.0f, 100.0f, 10000.0f}) {
                SCOPED_TRACE("mass " + std::to_string(mass) + " spring " + std::to_string(spring) + " damper " +
                             std::to_string(damper));
                const Cart cart = addCart(mass, 0.5f, 0.3f, 0.2f, spring, damper, start);
                float highest = start;
                for (int i = 0; i < 300; ++i) {
                    step();
                    highest = std::max(highest, position(cart.body).y);
                }
                EXPECT_LE(highest, start + 0.01f);
                EXPECT_LE(position(cart.body).y, start);
                // Either on its wheels or, with springs too weak for it, on the floor.
                EXPECT_GT(position(cart.body).y, 0.2f);
                Entity::destroy(cart.body);
                step();
            }
}

} // namespace
} // namespace talven
