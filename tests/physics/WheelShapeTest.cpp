// The wheel against a plain Bullet world: a ground plane and a 1200 kg chassis on four wheels at
// the engine's fixed step, checked against what the car should physically do.

#include "physics/WheelShape.h"

#include "support/TestSupport.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace talven {
namespace {

constexpr float kDt = 1.0f / 60.0f;
constexpr float kGravity = 9.81f;
constexpr float kMass = 1200.0f;
constexpr float kRadius = 0.35f;
constexpr float kTravel = 0.3f;
constexpr float kSpring = 30000.0f;
constexpr float kDamper = 4000.0f;
constexpr float kChassisHalfHeight = 0.25f;
// Wheel mounts (top of travel) in the chassis frame: front left/right at +Z, rear at -Z.
const btVector3 kMounts[4] = {{0.8f, -kChassisHalfHeight, 1.3f}, {-0.8f, -kChassisHalfHeight, 1.3f},
                              {0.8f, -kChassisHalfHeight, -1.3f}, {-0.8f, -kChassisHalfHeight, -1.3f}};
// Each spring carries a quarter of the weight; the centre of mass then rests this high.
constexpr float kEquilibriumCompression = kMass * kGravity / (4.0f * kSpring);
constexpr float kEquilibriumHeight = kChassisHalfHeight + (kTravel - kEquilibriumCompression) + kRadius;

struct CarSetup {
    btTransform start = btTransform(btQuaternion::getIdentity(), btVector3(0, kEquilibriumHeight + 0.02f, 0));
    uint32_t wheelMask = 255;
    bool canSleep = false;
    bool movingGround = false;  // a kinematic slab instead of the ground plane
};

// Drives a kinematic slab at a constant velocity; the world derives its velocity from the motion.
struct SlideMotionState final : btMotionState {
    btVector3 velocity{2.0f, 0.0f, 0.0f};
    float time = 0.0f;
    void getWorldTransform(btTransform& t) const override {
        t.setIdentity();
        t.setOrigin(btVector3(0, -0.5f, 0) + velocity * time);
    }
    void setWorldTransform(const btTransform&) override {}
};

struct Car {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btStaticPlaneShape planeShape{btVector3(0, 1, 0), 0};
    btBoxShape slabShape{btVector3(200, 0.5f, 200)};
    SlideMotionState slide;
    std::unique_ptr<btRigidBody> ground;
    btBoxShape chassisShape{btVector3(0.9f, kChassisHalfHeight, 2.0f)};
    std::unique_ptr<btRigidBody> chassis;
    std::vector<std::unique_ptr<WheelShape>> wheels;

    explicit Car(const CarSetup& setup = {}) {
        world.setGravity(btVector3(0, -kGravity, 0));
        if (setup.movingGround) {
            ground = std::make_unique<btRigidBody>(0.0f, &slide, &slabShape);
            ground->setCollisionFlags(ground->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
            ground->setActivationState(DISABLE_DEACTIVATION);
        } else {
            ground = std::make_unique<btRigidBody>(0.0f, nullptr, &planeShape);
        }
        world.addRigidBody(ground.get(), 1, 1);

        chassisShape.setMargin(0.01f);
        btVector3 inertia;
        chassisShape.calculateLocalInertia(kMass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(kMass, nullptr, &chassisShape, inertia);
        info.m_startWorldTransform = setup.start;
        chassis = std::make_unique<btRigidBody>(info);
        if (!setup.canSleep) chassis->setActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(chassis.get(), 1, 1);

        for (const btVector3& mount : kMounts) {
            WheelShapeDesc desc;
            desc.pose.setIdentity();
            desc.pose.setOrigin(mount);
            desc.radius = kRadius;
            desc.suspensionTravel = kTravel;
            desc.spring = kSpring;
            desc.damper = kDamper;
            desc.collisionMask = setup.wheelMask;
            wheels.push_back(std::make_unique<WheelShape>(*chassis, desc));
            world.addAction(wheels.back().get());
        }
    }
    ~Car() {
        for (auto& wheel : wheels) world.removeAction(wheel.get());
        world.removeRigidBody(chassis.get());
        world.removeRigidBody(ground.get());
    }

    void step(int steps = 1) {
        for (int i = 0; i < steps; ++i) {
            slide.time += kDt;
            // One internal step per call: a fixed-step call would now and then skip one as the
            // world's float clock drifts against the step.
            world.stepSimulation(kDt, 0);
        }
    }
    static int steps(float seconds) { return static_cast<int>(std::lround(seconds / kDt)); }
    void controls(float motor, float brake, float frontSteer = 0.0f) {
        for (size_t i = 0; i < wheels.size(); ++i) {
            wheels[i]->motorTorque = motor;
            wheels[i]->brakeTorque = brake;
            wheels[i]->steerAngle = i < 2 ? frontSteer : 0.0f;
        }
    }
    const btTransform& pose() const { return chassis->getCenterOfMassTransform(); }
    btVector3 velocity() const { return chassis->getLinearVelocity(); }
    // Heading about +Y: 0 facing +Z, positive towards +X.
    float yaw() const {
        const btVector3 forward = pose().getBasis().getColumn(2);
        return std::atan2(forward.x(), forward.z());
    }
};

btVector3 toBt(const Vector3& v) { return {v.x, v.y, v.z}; }

bool finite(const btVector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

TEST(WheelShapeTest, TireCurvePassesThroughItsPointsAndIsOdd) {
    const TireFunction curve;  // extremum (1, 0.02), asymptote (2, 0.01), stiffness 1e6
    struct Case {
        float slip, expected;
    } cases[] = {
        {0.0f, 0.0f},
        {0.5f, 13750.0f},   // 0.02 * (1.5 * 0.5 - 0.5 * 0.125) * 1e6: still rising
        {1.0f, 20000.0f},   // the extremum
        {1.5f, 15000.0f},   // halfway down, the smoothstep's midpoint
        {2.0f, 10000.0f},   // the asymptote
        {7.0f, 10000.0f},   // stays there
        {-1.0f, -20000.0f},
        {-1.5f, -15000.0f},
        {-30.0f, -10000.0f},
        {NAN, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(curve.evaluate(c.slip), c.expected, 0.5f) << "slip " << c.slip;

    // Rising to the extremum, falling after it.
    float previous = 0.0f;
    for (int i = 1; i <= 20; ++i) {
        EXPECT_GT(curve.evaluate(0.05f * i), previous) << 0.05f * i;
        previous = curve.evaluate(0.05f * i);
    }
    for (int i = 21; i <= 40; ++i) {
        EXPECT_LT(curve.evaluate(0.05f * i), previous) << 0.05f * i;
        previous = curve.evaluate(0.05f * i);
    }
}

TEST(WheelShapeTest, ParkedCarRestsAtTheSpringEquilibriumOnItsContactPoints) {
    Car car;
    car.step(Car::steps(3.0f));
    EXPECT_NEAR(car.pose().getOrigin().y(), kEquilibriumHeight, 0.002f);
    const btVector3 settled = car.pose().getOrigin();
    for (const auto& wheel : car.wheels) {
        ASSERT_TRUE(wheel->hasContact());
        EXPECT_EQ(wheel->contactObject(), car.ground.get());
        const Vector3 point = wheel->contactPoint();
        const Vector3 mount = wheel->globalPosition();
        EXPECT_NEAR(point.y, 0.0f, 1e-4f);
        EXPECT_NEAR(point.x, mount.x, 1e-3f);
        EXPECT_NEAR(point.z, mount.z, 1e-3f);
        EXPECT_EQ(wheel->axleSpeed(), 0.0f);
    }

    // No creep while parked: five more seconds move it less than a tenth of a millimetre.
    car.step(Car::steps(5.0f));
    EXPECT_LT((car.pose().getOrigin() - settled).length(), 1e-4f);
    EXPECT_NEAR(car.yaw(), 0.0f, 1e-4f);
}

// Accelerates with the same torque on all four wheels; returns the forward speed.
float accelerate(Car& car, float torque, float seconds) {
    car.controls(torque, 0.0f);
    car.step(Car::steps(seconds));
    return car.velocity().z();
}

TEST(WheelShapeTest, MotorTorqueAcceleratesSteadilyAndBrakesStopWithoutRollingBack) {
    // A brisk start to about 11 m/s and a long one to about 30 m/s; both torques stay within what
    // the front tires can pass on while the load moves to the rear (twice as much spins them).
    struct Case {
        float torque, seconds;
    } cases[] = {{300.0f, 4.0f}, {400.0f, 8.0f}};
    for (const Case& c : cases) {
    SCOPED_TRACE(c.torque);
    Car car;
    car.step(Car::steps(1.0f));
    const float torque = c.torque;
    car.controls(torque, 0.0f);
    // Each quarter second adds 4 torque / (radius mass) * 0.25 s: 0.714 m/s at 300 Nm, 0.952 m/s
    // at 400 Nm. The tires' slip takes a little of it (0.4% at 300 Nm, 1.7% at 400 Nm as the load
    // moves off the front wheels): within 3%.
    const float perQuarter = 4.0f * c.torque / kRadius / kMass * 0.25f;
    float previous = 0.0f;
    for (int sample = 0; sample < static_cast<int>(c.seconds * 4.0f); ++sample) {
        car.step(15);
        const float speed = car.velocity().z();
        EXPECT_GT(speed, previous + 0.3f) << "at " << (sample + 1) * 0.25f << " s";
        EXPECT_NEAR(speed - previous, perQuarter, 0.03f * perQuarter) << "at " << (sample + 1) * 0.25f << " s";
        previous = speed;
    }
    // At most the torque / radius of each wheel reaches the road.
    const float expected = 4.0f * torque / kRadius / kMass * c.seconds;
    EXPECT_GT(previous, 0.95f * expected);
    EXPECT_LT(previous, 1.01f * expected);
    // Straight ahead: the wheels act one after the other within a step, which lets the car veer
    // slightly (8 mrad over 23 m, 16 mrad over 120 m); a wheel pushing the wrong way would turn
    // it fast.
    EXPECT_NEAR(car.pose().getOrigin().x(), 0.0f, 0.02f * car.pose().getOrigin().z());
    EXPECT_NEAR(car.yaw(), 0.0f, 0.025f);
    std::printf("after %.1f s: speed %.3f m/s (expected %.3f), sideways %.3f m, yaw %.4f rad\n", c.seconds, previous, expected,
                car.pose().getOrigin().x(), car.yaw());

    // Locked wheels brake with the load as their grip, so the stop takes about v^2 / 2g.
    car.controls(0.0f, 100000.0f);
    const float v0 = car.velocity().z();
    const float z0 = car.pose().getOrigin().z();
    int steps = 0;
    float slowest = v0;
    while (car.velocity().z() > 0.001f && steps < Car::steps(8.0f)) {
        car.step();
        ++steps;
        slowest = std::min(slowest, car.velocity().z());
        for (const auto& wheel : car.wheels) ASSERT_EQ(wheel->axleSpeed(), 0.0f) << "wheels lock";
    }
    const float distance = car.pose().getOrigin().z() - z0;
    const float ideal = v0 * v0 / (2.0f * kGravity);
    EXPECT_GT(distance, 0.85f * ideal);
    EXPECT_LT(distance, 1.25f * ideal);
    EXPECT_GT(slowest, -0.01f);
    std::printf("braking from %.2f m/s: %.2f m in %d steps, v^2/2g = %.2f m\n", v0, distance, steps, ideal);

    // Stopped means stopped: it neither rolls back nor rocks on.
    const btVector3 stopped = car.pose().getOrigin();
    car.step(Car::steps(2.0f));
    EXPECT_LT(std::fabs(car.pose().getOrigin().z() - stopped.z()), 0.01f);
    EXPECT_LT(std::fabs(car.velocity().z()), 0.01f);
    }
}

TEST(WheelShapeTest, RollingWheelsTurnAtSpeedOverRadius) {
    Car car;
    car.step(Car::steps(1.0f));
    accelerate(car, 300.0f, 2.0f);
    car.controls(0.0f, 0.0f);  // coast
    car.step(Car::steps(1.0f));
    const float speed = car.velocity().z();
    ASSERT_GT(speed, 5.0f);
    for (const auto& wheel : car.wheels) EXPECT_NEAR(wheel->axleSpeed(), speed / kRadius, 0.01f * speed / kRadius);
    // Rolling costs nothing here: coasting keeps the speed.
    car.step(Car::steps(1.0f));
    EXPECT_NEAR(car.velocity().z(), speed, 0.01f * speed);
}

TEST(WheelShapeTest, SteeringTurnsTheCarTowardsTheSteeredSide) {
    for (const float steer : {0.25f, -0.25f}) {
        SCOPED_TRACE(steer);
        Car car;
        car.step(Car::steps(1.0f));
        accelerate(car, 200.0f, 2.0f);
        const float x0 = car.pose().getOrigin().x();
        car.controls(50.0f, 0.0f, steer);
        car.step(Car::steps(1.5f));
        // Once the yaw has built up, the 2.6 m wheelbase at about 4.4 m/s turns at the rate of a
        // car whose tires roll without slipping, v tan(steer) / L = 0.43 rad/s. Equal grip front
        // and rear steers neutrally; the slip angles the turn needs take about 5% off: within 8%.
        const float yaw0 = car.yaw();
        car.step(Car::steps(0.5f));
        const float yawRate = (car.yaw() - yaw0) / 0.5f;
        const float rolling = car.velocity().length() * std::tan(steer) / 2.6f;
        EXPECT_NEAR(yawRate, rolling, 0.08f * std::fabs(rolling));
        EXPECT_GT(car.yaw() * steer, 0.0f);
        EXPECT_GT(std::fabs(car.yaw()), 0.4f);
        EXPECT_GT((car.pose().getOrigin().x() - x0) * steer, 0.5f);
        EXPECT_GT(car.pose().getBasis().getColumn(1).y(), 0.95f) << "stays upright";
    }
}

TEST(WheelShapeTest, AirborneWheelsHangAtFullTravelAndSpinFreely) {
    CarSetup setup;
    setup.start = btTransform(btQuaternion(btVector3(0, 0, 1), 0.5f), btVector3(3, 20, -2));
    Car car(setup);
    car.controls(50.0f, 0.0f);
    const int spinSteps = 10;
    car.step(spinSteps);
    const btTransform& pose = car.pose();
    for (size_t i = 0; i < car.wheels.size(); ++i) {
        const WheelShape& wheel = *car.wheels[i];
        EXPECT_FALSE(wheel.hasContact());
        EXPECT_EQ(wheel.contactObject(), nullptr);
        const btVector3 expectedAxis = pose.getBasis().getColumn(1);
        EXPECT_LT((toBt(wheel.globalAxisY()) - expectedAxis).length(), 1e-5f);
        // The free wheel centre is the mount pushed down by the full travel along the body's -Y.
        const btVector3 expectedCentre = pose * (kMounts[i] - btVector3(0, kTravel, 0));
        const btVector3 centre = toBt(wheel.globalPosition()) - toBt(wheel.globalAxisY()) * kTravel;
        EXPECT_LT((centre - expectedCentre).length(), 1e-4f);
        // Spin inertia wheelMass * r^2 with wheelMass 1.
        EXPECT_NEAR(wheel.axleSpeed(), spinSteps * kDt * 50.0f / (kRadius * kRadius),
                    1e-3f * wheel.axleSpeed());
    }

    // A brake slows the spin step by step to a standstill and holds it there, never past zero:
    // 68 rad/s less 30 / 0.1225 * dt = 4.08 rad/s per step locks during the 17th step.
    car.controls(0.0f, 30.0f);
    float previous = car.wheels[0]->axleSpeed();
    int lockedAfter = -1;
    for (int stepIndex = 0; stepIndex < 30; ++stepIndex) {
        car.step();
        const float spin = car.wheels[0]->axleSpeed();
        ASSERT_GE(spin, 0.0f);
        if (previous > 0.0f) {
            ASSERT_LT(spin, previous);
        } else {
            ASSERT_EQ(spin, 0.0f);
        }
        if (stepIndex < 16) {
            EXPECT_NEAR(previous - spin, kDt * 30.0f / (kRadius * kRadius), 1e-3f);
        }
        if (spin == 0.0f && lockedAfter < 0) lockedAfter = stepIndex + 1;
        previous = spin;
    }
    EXPECT_EQ(lockedAfter, 17);
    car.controls(0.0f, 100000.0f);
    car.step();
    for (const auto& wheel : car.wheels) EXPECT_EQ(wheel->axleSpeed(), 0.0f);
    car.controls(-50.0f, 100000.0f);  // a motor weaker than the brake cannot turn it either way
    car.step(3);
    for (const auto& wheel : car.wheels) EXPECT_EQ(wheel->axleSpeed(), 0.0f);
}

TEST(WheelShapeTest, CollisionMaskDecidesWhetherTheRaySeesTheGround) {
    struct Case {
        uint32_t wheelMask;
        bool contact;
    } cases[] = {{1u, true}, {2u, false}, {0xFF00u | 1u, true}, {0u, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wheelMask);
        CarSetup setup;
        setup.wheelMask = c.wheelMask;
        Car car(setup);
        car.step(Car::steps(1.5f));
        for (const auto& wheel : car.wheels) EXPECT_EQ(wheel->hasContact(), c.contact);
        // Without its wheels the chassis drops onto the plane.
        const float height = c.contact ? kEquilibriumHeight : kChassisHalfHeight;
        EXPECT_NEAR(car.pose().getOrigin().y(), height, 0.02f);
    }
}

TEST(WheelShapeTest, ParkedCarRidesAlongOnAMovingGroundBody) {
    CarSetup setup;
    setup.movingGround = true;
    Car car(setup);
    car.step(Car::steps(1.0f));  // the slab moves from the start; the brakes drag the car along
    car.step(Car::steps(2.0f));
    const float slabSpeed = car.slide.velocity.x();
    EXPECT_NEAR(car.velocity().x(), slabSpeed, 0.02f);
    for (const auto& wheel : car.wheels) {
        EXPECT_EQ(wheel->contactObject(), car.ground.get());
        EXPECT_EQ(wheel->axleSpeed(), 0.0f);
    }
    // It lags the slab only by what it slid while catching up (about v^2 / 2g = 0.2 m).
    const float slabTravel = slabSpeed * car.slide.time;
    EXPECT_NEAR(car.pose().getOrigin().x(), slabTravel, 0.3f);
}

TEST(WheelShapeTest, SleepingBodyCollectsNoImpulsesAndMotorTorqueWakesIt) {
    CarSetup setup;
    setup.canSleep = true;
    Car car(setup);
    car.step(Car::steps(5.0f));
    ASSERT_FALSE(car.chassis->isActive()) << "a parked car falls asleep";
    const btVector3 asleep = car.pose().getOrigin();
    car.step(Car::steps(3.0f));
    car.chassis->activate();
    car.step();
    // A step after waking reads at most the one-step suspension impulse g * dt.
    EXPECT_LT(car.velocity().length(), 1.5f * kGravity * kDt);
    car.step(Car::steps(1.0f));
    EXPECT_LT((car.pose().getOrigin() - asleep).length(), 0.002f);

    car.step(Car::steps(5.0f));
    ASSERT_FALSE(car.chassis->isActive());
    car.controls(200.0f, 0.0f);
    car.step(Car::steps(1.0f));
    EXPECT_TRUE(car.chassis->isActive());
    EXPECT_GT(car.velocity().z(), 1.0f);
    // From the first step on, as if it had never slept: 4 * 200 / (0.35 * 1200) * 1 s = 1.905 m/s
    // (the tires' slip takes 0.4%; within 1%, less than a step's worth).
    const float woken = 4.0f * 200.0f / kRadius / kMass * 1.0f;
    EXPECT_NEAR(car.velocity().z(), woken, 0.01f * woken);
}

TEST(WheelShapeTest, NonFiniteControlsNeverReachTheBody) {
    struct Case {
        float motor, brake, steer;
    } cases[] = {{NAN, 0.0f, 0.0f},       {INFINITY, 0.0f, 0.0f},  {-INFINITY, 0.0f, 0.0f},
                 {300.0f, NAN, 0.0f},     {300.0f, INFINITY, 0.0f}, {300.0f, 0.0f, NAN},
                 {300.0f, 0.0f, INFINITY}, {NAN, NAN, NAN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.motor << " " << c.brake << " " << c.steer);
        Car car;
        car.step(Car::steps(0.5f));
        car.controls(c.motor, c.brake, c.steer);
        car.step(Car::steps(1.0f));
        EXPECT_TRUE(finite(car.pose().getOrigin()));
        EXPECT_TRUE(finite(car.velocity()));
        EXPECT_TRUE(finite(car.chassis->getAngularVelocity()));
        for (const auto& wheel : car.wheels) EXPECT_TRUE(std::isfinite(wheel->axleSpeed()));
        EXPECT_NEAR(car.pose().getOrigin().y(), kEquilibriumHeight, 0.05f);
    }
}

TEST(WheelShapeTest, InvalidDescriptionValuesAreReplacedAndLogged) {
    test::LogCapture log;
    btBoxShape shape(btVector3(1, 1, 1));
    btRigidBody body(10.0f, nullptr, &shape, btVector3(1, 1, 1));
    WheelShapeDesc desc;
    desc.pose.setIdentity();
    desc.radius = 0.0f;
    desc.wheelMass = -2.0f;
    desc.spring = NAN;
    desc.suspensionTravel = -1.0f;
    WheelShape wheel(body, desc);
    EXPECT_EQ(wheel.desc().radius, 1.0f);
    EXPECT_EQ(wheel.desc().wheelMass, 1.0f);
    EXPECT_EQ(wheel.desc().spring, 0.0f);
    EXPECT_EQ(wheel.desc().suspensionTravel, 0.0f);
    EXPECT_EQ(log.count("Physics: wheel shape "), 4);
    EXPECT_NE(log.text().find("Physics: wheel shape radius 0.000000 is invalid, using 1.000000\n"), std::string::npos);
}

TEST(WheelShapeTest, IdenticalRunsGiveIdenticalPoses) {
    auto run = [](std::vector<float>& out) {
        Car car;
        car.step(Car::steps(0.5f));
        accelerate(car, 250.0f, 1.5f);
        car.controls(80.0f, 0.0f, 0.3f);
        car.step(Car::steps(1.5f));
        car.controls(0.0f, 5000.0f, -0.1f);
        car.step(Car::steps(1.0f));
        const btTransform& pose = car.pose();
        for (int i = 0; i < 3; ++i) {
            out.push_back(pose.getOrigin()[i]);
            for (int j = 0; j < 3; ++j) out.push_back(pose.getBasis()[i][j]);
        }
        for (const auto& wheel : car.wheels) out.push_back(wheel->axleSpeed());
    };
    std::vector<float> first, second;
    run(first);
    run(second);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
    EXPECT_GT(std::fabs(first[0]), 1.0f) << "the run went somewhere";
}

// A heavy car drives as it did before light bodies got their stable suspension: the same run as
// above, sampled every half second, against the poses the explicit suspension gave.
TEST(WheelShapeTest, AHeavyCarDrivesAsBefore) {
    struct Sample {
        float x, y, z, yaw;
    };
    // x, y, z of the centre of mass and the heading, recorded with the explicit suspension.
    const Sample recorded[] = {
        {0.000000f, 0.801545f, -0.000001f, 0.000000f},
        {0.000381f, 0.801838f, 0.286582f, 0.001696f},
        {0.002242f, 0.801842f, 1.166126f, 0.002701f},
        {0.006574f, 0.801842f, 2.638598f, 0.003655f},
        {0.193537f, 0.801761f, 4.456936f, 0.121127f},
        {0.733232f, 0.801701f, 6.352057f, 0.330665f},
        {1.701868f, 0.801611f, 8.225989f, 0.564849f},
        {2.227847f, 0.800619f, 9.124643f, 0.679688f},
        {2.227661f, 0.801960f, 9.124533f, 0.679316f},
    };
    Car car;
    std::vector<Sample> samples;
    const auto run = [&](float seconds) {
        for (int i = 0; i < Car::steps(seconds) / 30; ++i) {
            car.step(30);
            const btVector3& o = car.pose().getOrigin();
            samples.push_back({o.x(), o.y(), o.z(), car.yaw()});
        }
    };
    run(0.5f);
    car.controls(250.0f, 0.0f);
    run(1.5f);
    car.controls(80.0f, 0.0f, 0.3f);
    run(1.5f);
    car.controls(0.0f, 5000.0f, -0.1f);
    run(1.0f);
    ASSERT_EQ(samples.size(), std::size(recorded));
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(samples[i].x, recorded[i].x, 1e-3f);
        EXPECT_NEAR(samples[i].y, recorded[i].y, 1e-3f);
        EXPECT_NEAR(samples[i].z, recorded[i].z, 1e-3f);
        EXPECT_NEAR(samples[i].yaw, recorded[i].yaw, 1e-3f);
    }
}

// Bullet's allocations all pass through these, so counting them covers the ray query too.
std::atomic<int> g_bulletAllocations{0};
void* countingAlloc(size_t size) {
    ++g_bulletAllocations;
    return std::malloc(size);
}
void countingFree(void* memory) { std::free(memory); }

TEST(WheelShapeTest, StepsAllocateNothing) {
    Car car;
    car.step(Car::steps(0.5f));
    car.controls(300.0f, 0.0f, 0.2f);
    car.step(10);  // the world's query stacks reach their size
    btAlignedAllocSetCustom(countingAlloc, countingFree);
    g_bulletAllocations = 0;
    for (int i = 0; i < 120; ++i)
        for (const auto& wheel : car.wheels) wheel->updateAction(&car.world, kDt);
    const int allocations = g_bulletAllocations;
    btAlignedAllocSetCustom(nullptr, nullptr);
    EXPECT_EQ(allocations, 0);
}

} // namespace
} // namespace talven
