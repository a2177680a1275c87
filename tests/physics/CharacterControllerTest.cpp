// The capsule character controller against a raw Bullet world of boxes: walls, steps, slopes,
// ceilings, masks and a dynamic body. Geometry is chosen so that the expected positions follow from
// the capsule's size alone: the capsule (radius 0.5, height 1) stands with its centre 1 m above the
// ground plus the skin it keeps.

#include "physics/CharacterController.h"
#include "support/TestSupport.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace talven {
namespace {

constexpr float kSkin = 0.01f;
// The controller keeps the skin plus up to about 2 mm (so that slides never start in contact);
// resting distances are checked against [skin, skin + kRestSlack].
constexpr float kRestSlack = 0.003f;
constexpr float kPi = 3.14159265f;
// Centre height above the ground for the default capsule: half the height plus the radius.
constexpr float kStand = 1.0f;

struct HitRecord {
    const btCollisionObject* other;
    Vector3 point, normal, direction;
    float length;
};

class Recorder final : public CharacterHitReport {
public:
    void onShapeHit(const btCollisionObject& other, const Vector3& point, const Vector3& normal,
                    const Vector3& direction, float length) override {
        hits.push_back({&other, point, normal, direction, length});
    }
    std::vector<HitRecord> hits;
};

class CharacterControllerTest : public ::testing::Test {
protected:
    CharacterControllerTest()
        : dispatcher_(&configuration_), world_(&dispatcher_, &broadphase_, &solver_, &configuration_) {
        world_.setGravity(btVector3(0, -9.81f, 0));
    }

    ~CharacterControllerTest() override {
        controller_.reset();
        for (auto& body : bodies_) world_.removeRigidBody(body.get());
    }

    // A box by centre and half extents, turned about Z by degrees; static unless mass > 0.
    btRigidBody* addBox(const Vector3& centre, const Vector3& half, float degreesAboutZ = 0.0f,
                        uint32_t mask = 0xFFFFFFFFu, float mass = 0.0f) {
        auto shape = std::make_unique<btBoxShape>(btVector3(half.x, half.y, half.z));
        shape->setMargin(kSkin);
        btVector3 inertia(0, 0, 0);
        if (mass > 0.0f) shape->calculateLocalInertia(mass, inertia);
        btTransform transform(btQuaternion(btVector3(0, 0, 1), degreesAboutZ * kPi / 180.0f),
                              btVector3(centre.x, centre.y, centre.z));
        auto motion = std::make_unique<btDefaultMotionState>(transform);
        auto body = std::make_unique<btRigidBody>(
            btRigidBody::btRigidBodyConstructionInfo(mass, motion.get(), shape.get(), inertia));
        world_.addRigidBody(body.get(), static_cast<int>(mask), static_cast<int>(mask));
        shapes_.push_back(std::move(shape));
        motions_.push_back(std::move(motion));
        bodies_.push_back(std::move(body));
        return bodies_.back().get();
    }

    // Ground whose top is at y = 0, thin so that a fast fall would pass through it in one step.
    void addGround() { addBox({0, -0.01f, 0}, {50, 0.01f, 50}); }

    // A plane-like slope through `through`, rising towards +X at the given angle.
    void addSlope(const Vector3& through, float degrees) {
        const float a = degrees * kPi / 180.0f;
        const Vector3 up(-std::sin(a), std::cos(a), 0.0f);
        addBox(through - up * 0.5f, {20, 0.5f, 20}, degrees);
    }

    CharacterController& makeController(const Vector3& centre, float stepOffset = 0.5f) {
        CharacterControllerDesc desc;
        desc.position = centre;
        desc.stepOffset = stepOffset;
        desc.skinWidth = kSkin;
        controller_ = std::make_unique<CharacterController>(world_, desc, &recorder_);
        return *controller_;
    }

    // Repeats a move; returns the OR of all flags and leaves the last move's in last.
    uint32_t repeat(const Vector3& displacement, int count, uint32_t* last = nullptr) {
        uint32_t all = 0, flags = 0;
        for (int i = 0; i < count; ++i) {
            flags = controller_->move(displacement, 0xFFFFFFFFu);
            all |= flags;
        }
        if (last) *last = flags;
        return all;
    }

    btDefaultCollisionConfiguration configuration_;
    btCollisionDispatcher dispatcher_;
    btDbvtBroadphase broadphase_;
    btSequentialImpulseConstraintSolver solver_;
    btDiscreteDynamicsWorld world_;
    std::vector<std::unique_ptr<btCollisionShape>> shapes_;
    std::vector<std::unique_ptr<btMotionState>> motions_;
    std::vector<std::unique_ptr<btRigidBody>> bodies_;
    Recorder recorder_;
    std::unique_ptr<CharacterController> controller_;
};

// The resting centre height must be the ground plus the capsule's half size plus the skin.
void expectRestingOn(float ground, const Vector3& centre) {
    EXPECT_GE(centre.y, ground + kStand + kSkin - 1e-4f);
    EXPECT_LE(centre.y, ground + kStand + kSkin + kRestSlack);
}

TEST_F(CharacterControllerTest, CapsuleIsInTheWorldUntilDestroyed) {
    makeController({3, 2, 0});
    const btVector3 from(3, 10, 0), to(3, -10, 0);
    btCollisionWorld::ClosestRayResultCallback hit(from, to);
    world_.rayTest(from, to, hit);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_EQ(hit.m_collisionObject, &controller_->collisionObject());
    EXPECT_NEAR(hit.m_hitPointWorld.y(), 2.0f + 0.5f + 0.5f, 1e-3f);  // top of the true capsule

    // After a teleport the ray finds it at the new place at once, without a world step.
    controller_->setPosition({3, 5, 0});
    btCollisionWorld::ClosestRayResultCallback moved(from, to);
    world_.rayTest(from, to, moved);
    ASSERT_TRUE(moved.hasHit());
    EXPECT_NEAR(moved.m_hitPointWorld.y(), 6.0f, 1e-3f);

    const int objects = world_.getNumCollisionObjects();
    controller_.reset();
    EXPECT_EQ(world_.getNumCollisionObjects(), objects - 1);
    btCollisionWorld::ClosestRayResultCallback gone(from, to);
    world_.rayTest(from, to, gone);
    EXPECT_FALSE(gone.hasHit());
}

TEST_F(CharacterControllerTest, InvalidSizesAreLoggedAndReplaced) {
    test::LogCapture log;
    CharacterControllerDesc desc;
    desc.radius = std::numeric_limits<float>::quiet_NaN();
    desc.skinWidth = -1.0f;
    desc.slopeLimit = 2.0f;
    desc.position = {std::numeric_limits<float>::infinity(), 0, 0};
    CharacterController controller(world_, desc, nullptr);
    const CharacterControllerDesc defaults;
    EXPECT_EQ(controller.desc().radius, defaults.radius);
    EXPECT_EQ(controller.desc().skinWidth, defaults.skinWidth);
    EXPECT_EQ(controller.desc().slopeLimit, defaults.slopeLimit);
    EXPECT_EQ(controller.position(), Vector3());
    EXPECT_EQ(log.count("Physics: character controller"), 4) << log.text();
    // Still a working controller: it falls onto ground added later.
    controller.setPosition({0, 3, 0});
    addGround();
    controller.move({0, -5, 0}, 0xFFFFFFFFu);
    expectRestingOn(0.0f, controller.position());
}

struct FallCase {
    float startY;
    float step;  // per move, negative
    int moves;
};

class CharacterFallTest : public CharacterControllerTest, public ::testing::WithParamInterface<FallCase> {};

// Gentle steps, a single move far longer than the ground is thick, and tiny steps all end resting
// on the ground at the same height, with DOWN set by the move that touched it.
TEST_P(CharacterFallTest, FallsOntoGroundAndRests) {
    const FallCase c = GetParam();
    addGround();
    makeController({0, c.startY, 0});
    uint32_t last = 0;
    const uint32_t all = repeat({0, c.step, 0}, c.moves, &last);
    expectRestingOn(0.0f, controller_->position());
    EXPECT_EQ(last, CHARACTER_DOWN);
    EXPECT_EQ(all & (CHARACTER_SIDES | CHARACTER_UP), 0u);
    EXPECT_EQ(controller_->collisionFlags(), last);
    EXPECT_EQ(controller_->position().x, 0.0f);
    EXPECT_EQ(controller_->position().z, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Falls, CharacterFallTest,
                         ::testing::Values(FallCase{5.0f, -0.2f, 40}, FallCase{5.0f, -100.0f, 1},
                                           FallCase{1.2f, -0.004f, 100}));

struct WallCase {
    Vector3 move;
    float expectZ;
};

class CharacterWallTest : public CharacterControllerTest, public ::testing::WithParamInterface<WallCase> {};

// A wall whose face is the plane x = 2: a move into it at an angle stops at the wall (radius plus
// skin in front of it) and keeps all of its part along the wall.
TEST_P(CharacterWallTest, SlidesAlongWall) {
    const WallCase c = GetParam();
    addGround();
    addBox({2.5f, 2, 0}, {0.5f, 2, 20});
    makeController({0, kStand + kSkin, 0});
    const uint32_t flags = controller_->move(c.move, 0xFFFFFFFFu);
    EXPECT_TRUE(flags & CHARACTER_SIDES);
    const Vector3 at = controller_->position();
    EXPECT_LE(at.x, 2.0f - 0.5f - kSkin);
    EXPECT_GE(at.x, 2.0f - 0.5f - kSkin - kRestSlack);
    EXPECT_NEAR(at.z, c.expectZ, 0.01f);
    expectRestingOn(0.0f, at);
}

INSTANTIATE_TEST_SUITE_P(Walls, CharacterWallTest,
                         ::testing::Values(WallCase{{3, 0, 3}, 3.0f}, WallCase{{3, -0.1f, -1}, -1.0f},
                                           WallCase{{10, -0.1f, 0}, 0.0f},  // head on: no slide
                                           WallCase{{1.6f, 0, 6}, 6.0f}));

// Into the corner of two walls (faces x = 2 and z = 2): the capsule stops against both and stays
// there under further pushes, without jitter and without entering either wall.
TEST_F(CharacterControllerTest, StaysPutInACorner) {
    addGround();
    addBox({2.5f, 2, 0}, {0.5f, 2, 20});
    addBox({0, 2, 2.5f}, {20, 2, 0.5f});
    makeController({0, kStand + kSkin, 0});
    EXPECT_TRUE(controller_->move({3, -0.1f, 3}, 0xFFFFFFFFu) & CHARACTER_SIDES);
    const Vector3 first = controller_->position();
    for (const float x : {first.x, first.z}) {
        EXPECT_LE(x, 2.0f - 0.5f - kSkin);
        EXPECT_GE(x, 2.0f - 0.5f - kSkin - kRestSlack);
    }
    uint32_t last = 0;
    repeat({0.1f, -0.1f, 0.05f}, 20, &last);
    EXPECT_EQ(last, CHARACTER_SIDES | CHARACTER_DOWN);
    EXPECT_NEAR(controller_->position().x, first.x, 1e-4f);
    EXPECT_NEAR(controller_->position().z, first.z, 1e-4f);
    expectRestingOn(0.0f, controller_->position());
}

struct StepCase {
    float height;
    bool climbs;
};

class CharacterStepTest : public CharacterControllerTest, public ::testing::WithParamInterface<StepCase> {};

// Walking with gravity towards a block whose near face is x = 1.5, with a step offset of 0.5.
TEST_P(CharacterStepTest, ClimbsOnlyStepsBelowStepOffset) {
    const StepCase c = GetParam();
    addGround();
    addBox({4, c.height * 0.5f, 0}, {2.5f, c.height * 0.5f, 5});
    makeController({0, kStand + kSkin, 0});
    uint32_t last = 0;
    const uint32_t all = repeat({0.1f, -0.1f, 0}, 30, &last);
    const Vector3 at = controller_->position();
    if (c.climbs) {
        expectRestingOn(c.height, at);
        EXPECT_NEAR(at.x, 3.0f, 1e-3f);  // nothing held it back
        EXPECT_EQ(last, CHARACTER_DOWN);
    } else {
        expectRestingOn(0.0f, at);
        EXPECT_LE(at.x, 1.5f - 0.5f - kSkin);
        EXPECT_GE(at.x, 1.5f - 0.5f - kSkin - kRestSlack);
        EXPECT_EQ(last, CHARACTER_SIDES | CHARACTER_DOWN);
    }
    EXPECT_EQ(all & CHARACTER_UP, 0u);
}

INSTANTIATE_TEST_SUITE_P(Steps, CharacterStepTest,
                         ::testing::Values(StepCase{0.1f, true}, StepCase{0.3f, true}, StepCase{0.45f, true},
                                           StepCase{0.6f, false}, StepCase{1.2f, false}));

// Five steps of 0.3 m rise and 0.6 m run (narrower than the capsule) starting at x = 1: walking
// with gravity takes the capsule to the landing on top.
TEST_F(CharacterControllerTest, ClimbsAStaircase) {
    addGround();
    for (int i = 0; i < 5; ++i) {
        const float top = 0.3f * static_cast<float>(i + 1);
        const float nearX = 1.0f + 0.6f * static_cast<float>(i);
        addBox({nearX + 5.0f, top * 0.5f, 0}, {5.0f, top * 0.5f, 3}, 0.0f);
    }
    makeController({0, kStand + kSkin, 0});
    repeat({0.05f, -0.1f, 0}, 120);
    const Vector3 at = controller_->position();
    EXPECT_NEAR(at.x, 6.0f, 1e-3f);
    expectRestingOn(1.5f, at);
}

struct SlopeCase {
    float degrees;
    bool walkable;  // below the default slope limit of about 45 degrees
};

class CharacterSlopeTest : public CharacterControllerTest, public ::testing::WithParamInterface<SlopeCase> {};

// Dropped onto a slope through the origin, then 200 more gravity moves of 5 cm: on a walkable slope
// the capsule must not drift at all (x/z within 0.1 mm, height within 0.1 mm); on a steep one it
// must slide down the slope (towards -X) by metres.
TEST_P(CharacterSlopeTest, StandsOnWalkableSlopeAndSlidesDownSteepOne) {
    const SlopeCase c = GetParam();
    addSlope({0, 0, 0}, c.degrees);
    makeController({0, 3, 0});
    repeat({0, -0.05f, 0}, 100);
    const Vector3 settled = controller_->position();
    uint32_t last = 0;
    repeat({0, -0.05f, 0}, 200, &last);
    const Vector3 at = controller_->position();
    EXPECT_TRUE(last & CHARACTER_DOWN);
    EXPECT_EQ(last & CHARACTER_SIDES, 0u);
    if (c.walkable) {
        EXPECT_NEAR(at.x, settled.x, 1e-4f);
        EXPECT_NEAR(at.z, settled.z, 1e-4f);
        EXPECT_NEAR(at.y, settled.y, 1e-4f);
        // Standing on the slope, not hovering: the capsule's lower sphere keeps the skin to the plane.
        const float a = c.degrees * kPi / 180.0f;
        const float sphereY = at.y - 0.5f;
        const float distance = -std::sin(a) * at.x + std::cos(a) * sphereY;
        EXPECT_GE(distance, 0.5f + kSkin - 1e-4f);
        EXPECT_LE(distance, 0.5f + kSkin + kRestSlack);
    } else {
        EXPECT_LT(at.y, settled.y - 1.0f);
        EXPECT_LT(at.x, settled.x - 0.5f);
        EXPECT_NEAR(at.z, settled.z, 1e-4f);
    }
}

// Walking towards +X onto a slope that starts rising at x = 1, for 3 m, with gravity and without
// (a caller that walks without gravity must not get up a steep slope by sliding along it either).
TEST_P(CharacterSlopeTest, WalksUpOnlyWalkableSlopes) {
    const SlopeCase c = GetParam();
    addGround();
    addSlope({1, 0, 0}, c.degrees);
    makeController({0, kStand + kSkin, 0});
    const float a = c.degrees * kPi / 180.0f;
    for (const float fall : {-0.1f, 0.0f}) {
        SCOPED_TRACE(fall);
        controller_->setPosition({0, kStand + kSkin, 0});
        float highest = controller_->position().y;
        uint32_t all = 0;
        for (int i = 0; i < 30; ++i) {
            all |= controller_->move({0.1f, fall, 0}, 0xFFFFFFFFu);
            highest = std::max(highest, controller_->position().y);
        }
        const Vector3 at = controller_->position();
        if (c.walkable) {
            EXPECT_NEAR(at.x, 3.0f, 1e-3f);
            // Standing on the slope where it has risen, within the skin allowance.
            const float sphereY = at.y - 0.5f;
            const float distance = -std::sin(a) * (at.x - 1.0f) + std::cos(a) * sphereY;
            EXPECT_GE(distance, 0.5f + kSkin - 1e-4f);
            EXPECT_LE(distance, 0.5f + kSkin + kRestSlack);
            EXPECT_GT(at.y, kStand + 1.0f * std::tan(a));
        } else {
            EXPECT_TRUE(all & CHARACTER_SIDES);
            EXPECT_LE(highest, kStand + kSkin + kRestSlack);
            EXPECT_LT(at.x, 1.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Slopes, CharacterSlopeTest,
                         ::testing::Values(SlopeCase{15.0f, true}, SlopeCase{35.0f, true}, SlopeCase{55.0f, false},
                                           SlopeCase{70.0f, false}));

struct CeilingCase {
    Vector3 move;
};

class CharacterCeilingTest : public CharacterControllerTest, public ::testing::WithParamInterface<CeilingCase> {};

// A ceiling whose underside is y = 2.5 above a standing capsule (top at about 2.01): any upward move
// stops with the capsule's top a skin below it and reports UP.
TEST_P(CharacterCeilingTest, CeilingStopsUpwardMoveWithUp) {
    addGround();
    addBox({0, 3, 0}, {10, 0.5f, 10});
    makeController({0, kStand + kSkin, 0});
    const uint32_t flags = controller_->move(GetParam().move, 0xFFFFFFFFu);
    EXPECT_TRUE(flags & CHARACTER_UP);
    const float top = controller_->position().y + 1.0f;
    EXPECT_LE(top, 2.5f - kSkin);
    EXPECT_GE(top, 2.5f - kSkin - kRestSlack);
}

INSTANTIATE_TEST_SUITE_P(Ceilings, CharacterCeilingTest,
                         ::testing::Values(CeilingCase{{0, 2, 0}}, CeilingCase{{0, 50, 0}}, CeilingCase{{0.3f, 2, 0.3f}}));

struct MaskCase {
    uint32_t moveMask;
    bool blocked;
};

class CharacterMaskTest : public CharacterControllerTest, public ::testing::WithParamInterface<MaskCase> {};

// A thin wall in group 0x2 at x = 1.5; only moves whose mask shares a bit with it are stopped.
TEST_P(CharacterMaskTest, WallBlocksOnlyMovesSharingAMaskBit) {
    const MaskCase c = GetParam();
    addBox({1.55f, 2, 0}, {0.05f, 2, 5}, 0.0f, 0x2u);
    makeController({0, kStand + kSkin, 0});
    const uint32_t flags = controller_->move({3, 0, 0}, c.moveMask);
    const float x = controller_->position().x;
    if (c.blocked) {
        EXPECT_EQ(flags & CHARACTER_SIDES, CHARACTER_SIDES);
        EXPECT_LE(x, 1.5f - 0.5f - kSkin);
        EXPECT_GE(x, 1.5f - 0.5f - kSkin - kRestSlack);
    } else {
        EXPECT_EQ(flags, 0u);
        EXPECT_FLOAT_EQ(x, 3.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, CharacterMaskTest,
                         ::testing::Values(MaskCase{0x1u, false}, MaskCase{0x4u | 0x8u, false}, MaskCase{0x2u, true},
                                           MaskCase{0x3u, true}, MaskCase{0xFFFFFFFFu, true}));

// The controller is blocked by a dynamic box and reports it, with the contact normal facing the
// capsule and the move's direction and length; the receiver can then push it.
TEST_F(CharacterControllerTest, ReportsDynamicBoxItWalksInto) {
    addGround();
    btRigidBody* box = addBox({2.5f, 0.5f, 0}, {0.5f, 0.5f, 0.5f}, 0.0f, 0xFFFFFFFFu, 1.0f);
    makeController({0, kStand + kSkin, 0});
    const Vector3 move(0.2f, -0.1f, 0);
    repeat(move, 10);
    EXPECT_LE(controller_->position().x, 2.0f - 0.5f - kSkin);

    const HitRecord* boxHit = nullptr;
    for (const HitRecord& hit : recorder_.hits)
        if (hit.other == box) boxHit = &hit;
    ASSERT_NE(boxHit, nullptr);
    EXPECT_LT(boxHit->normal.x, -0.99f);
    EXPECT_NEAR(boxHit->point.x, 2.0f, 0.01f);
    EXPECT_NEAR(boxHit->length, length(move), 1e-5f);
    const Vector3 unit = normalize(move);
    EXPECT_NEAR(boxHit->direction.x, unit.x, 1e-5f);
    EXPECT_NEAR(boxHit->direction.y, unit.y, 1e-5f);

    // Touching is enough to be reported: the ground it stands on is reported as well.
    bool groundSeen = false;
    for (const HitRecord& hit : recorder_.hits) groundSeen |= hit.other == bodies_[0].get();
    EXPECT_TRUE(groundSeen);
}

// Non-finite moves (and ones whose length overflows) change nothing and return 0; one log line per controller, not per move.
TEST_F(CharacterControllerTest, NonFiniteMovesAreIgnored) {
    addGround();
    makeController({0, kStand + kSkin, 0});
    ASSERT_EQ(controller_->move({0, -0.1f, 0}, 0xFFFFFFFFu), CHARACTER_DOWN);
    const Vector3 before = controller_->position();
    test::LogCapture log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Vector3& bad : {Vector3(nan, 0, 0), Vector3(0, -inf, 0), Vector3(0, 0, inf), Vector3(nan, nan, nan),
                              Vector3(3e38f, 0, 3e38f)}) {  // its length overflows
        EXPECT_EQ(controller_->move(bad, 0xFFFFFFFFu), 0u);
        EXPECT_EQ(controller_->position(), before);
        EXPECT_EQ(controller_->collisionFlags(), CHARACTER_DOWN);
    }
    EXPECT_EQ(log.count("Physics: "), 1) << log.text();
    controller_->setPosition({nan, 0, 0});
    EXPECT_EQ(controller_->position(), before);
    EXPECT_EQ(log.count("Physics: "), 2) << log.text();
}

TEST_F(CharacterControllerTest, MovesShorterThanMinDistanceDoNothing) {
    addGround();
    makeController({0, 4, 0});
    EXPECT_EQ(controller_->move({0, -0.0005f, 0}, 0xFFFFFFFFu, 0.001f), 0u);
    EXPECT_EQ(controller_->position(), Vector3(0, 4, 0));
    controller_->move({0, -0.002f, 0}, 0xFFFFFFFFu, 0.001f);
    EXPECT_NEAR(controller_->position().y, 3.998f, 1e-5f);
}

} // namespace
} // namespace talven
