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

} // namespace
} // namespace talven
