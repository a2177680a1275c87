// Character controllers through the context: ids and refusals, the node one update behind the
// moves, collision flags, teleports, pushing dynamic bodies, queries naming the node, and a node
// deleted under its controller.
#include "physics/PhysicsTestSupport.h"

namespace talven {
namespace {

using test::PhysicsTest;

// Capsule radius 0.5 and height 1 stands with its centre 1 m above the ground plus its skin, and
// plus the static mesh's own margin (one skin width too), which the capsule's sweeps see.
constexpr float kSkin = 0.01f;
constexpr float kStand = 1.0f + 2 * kSkin;

class ControllerTest : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        context->registerSubtree(*addFloor());
        player = addGroup(nullptr, "player", {0, kStand + 0.001f, 0}, 0);
    }
    int create(float slopeDegrees = 45.0f, float pushFactor = 1000.0f) {
        return context->createCCT(*player, 0.5f, 1.0f, 0.3f, slopeDegrees, kSkin, 0xFFFFFFFFu, pushFactor);
    }
    TransformGroup* player = nullptr;
};

TEST_F(ControllerTest, IdsStartAtOneAndBadSizesAreRefused) {
    EXPECT_EQ(create(), 1);
    EXPECT_EQ(create(), 2);
    EXPECT_NEAR(context->getCCTSlopeLimit(1), 0.70710678f, 1e-6f);
    struct Bad {
        float radius, height, step, skin;
    };
    for (const Bad& bad : {Bad{0, 1, 0.3f, 0.01f}, Bad{-1, 1, 0.3f, 0.01f}, Bad{NAN, 1, 0.3f, 0.01f},
                           Bad{0.5f, INFINITY, 0.3f, 0.01f}, Bad{0.5f, -1, 0.3f, 0.01f}, Bad{0.5f, 1, -0.3f, 0.01f},
                           Bad{0.5f, 1, 0.3f, -0.01f}}) {
        log.take();
        EXPECT_EQ(context->createCCT(*player, bad.radius, bad.height, bad.step, 45, bad.skin, 255, 1), 0);
        EXPECT_EQ(log.count("Physics: createCCT refused for player"), 1);
    }
    EXPECT_EQ(create(), 3);  // refusals use up no ids
    EXPECT_EQ(context->getCCTCollisionFlags(99), 0u);
}

TEST_F(ControllerTest, NodeShowsAMoveOnlyAfterTheFollowingUpdate) {
    const int id = create();
    step();  // the capsule is built at the node
    const float startY = position(player).y;
    context->moveCCT(id, {1, 0, 0}, 0xFFFFFFFFu);
    step();
    EXPECT_NEAR(position(player).x, 0.0f, 1e-6f);
    step();
    EXPECT_NEAR(position(player).x, 1.0f, 1e-4f);
    EXPECT_NEAR(position(player).y, startY, 0.003f);
    // A move down onto the floor reports a collision below and stays on the floor.
    context->moveCCT(id, {0, -0.5f, 0}, 0xFFFFFFFFu);
    step(2);
    EXPECT_EQ(context->getCCTCollisionFlags(id), uint32_t(CCT_COLLISION_DOWN));
    EXPECT_NEAR(position(player).y, kStand, 0.003f);
    // Bad moves are refused with a message and change nothing.
    log.take();
    context->moveCCT(id, {NAN, 0, 0}, 0xFFFFFFFFu);
    EXPECT_EQ(log.count("Physics: moveCCT refused"), 1);
}

TEST_F(ControllerTest, MovingTheNodeTeleportsTheController) {
    const int id = create();
    step();
    player->setTranslation({5, 3, 2});
    step(3);
    EXPECT_EQ(position(player), Vector3(5, 3, 2));
    context->moveCCT(id, {0, 0, 1}, 0xFFFFFFFFu);
    step(2);
    EXPECT_NEAR(position(player).x, 5.0f, 1e-4f);
    EXPECT_NEAR(position(player).z, 3.0f, 1e-4f);
}

TEST_F(ControllerTest, LevelMovesPushDynamicBodies) {
    Shape* crate = addBox(nullptr, "crate", {0.5f, 0.5f, 0.5f}, {1.6f, 0.5f, 0}, PO_DYNAMIC);
    context->registerSubtree(*crate);
    const int id = create(45.0f, 20000.0f);
    step(30);  // the crate settles
    const float crateStart = position(crate).x;
    for (int i = 0; i < 30; ++i) {
        context->moveCCT(id, {0.05f, 0, 0}, 0xFFFFFFFFu);
        step();
    }
    EXPECT_GT(position(crate).x, crateStart + 0.1f);
}

// One level move into a crate hanging in the air beside the capsule (nothing but gravity acts on it
// then, and gravity only along y): the hit gives it the impulse pushFactor / 1000 / mass * the
// move's length against the hit normal. The crate is a 1 x 1 x 1 box of density 2.5, so 2.5 kg;
// with push factor 4000 and a move of 0.05 m the impulse is 4 / 2.5 * 0.05 = 0.08 N s, and the
// crate's velocity 0.08 / 2.5 = 0.032 m/s along +x.
TEST_F(ControllerTest, ALevelMovePushesABodyByItsFactorAndAMoveWithAnUpOrDownPartDoesNot) {
    struct Case {
        const char* what;
        Vector3 move;
        float speed;  // the crate's x velocity after the step of the move
    } const cases[] = {
        {"a level move", {0.05f, 0, 0}, 0.032f},
        {"a move with a downward part", {0.05f, -0.001f, 0}, 0.0f},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The capsule's side at x = 0.5, the crate's face 0.02 beyond it, both centred at one height.
        Shape* crate = addBox(nullptr, "crate" + std::to_string(n++), {0.5f, 0.5f, 0.5f}, {1.02f, kStand, 0}, PO_DYNAMIC);
        rigidBodyOf(crate)->density = 2.5f;
        context->registerSubtree(*crate);
        const int id = create(45.0f, 4000.0f);
        step();
        PhysicsActor* actor = actorOf(crate);
        ASSERT_NE(actor, nullptr);
        ASSERT_NE(actor->body, nullptr);
        ASSERT_NEAR(actor->mass, 2.5f, 1e-5f);
        EXPECT_NEAR(actor->body->getLinearVelocity().x(), 0.0f, 1e-6f);
        context->moveCCT(id, c.move, 0xFFFFFFFFu);
        step();
        EXPECT_NEAR(actor->body->getLinearVelocity().x(), c.speed, 0.001f);
        EXPECT_NEAR(actor->body->getLinearVelocity().z(), 0.0f, 0.001f);
        context->removeCCT(id);
        Entity::destroy(crate);
        step();
    }
}

TEST_F(ControllerTest, QueriesNameTheNodeAndADeletedNodeTakesItsControllerAlong) {
    const int id = create();
    step();
    struct Hits final : IRaycastReport {
        std::vector<Entity*> nodes;
        bool onHit(Entity* node, const Vector3&, float) override {
            nodes.push_back(node);
            return true;
        }
    } hits;
    EXPECT_EQ(context->raycastClosest({-5, 1, 0}, {1, 0, 0}, 100.0f, hits), 1);
    ASSERT_EQ(hits.nodes.size(), 1u);
    EXPECT_EQ(hits.nodes[0], player);

    context->moveCCT(id, {1, 0, 0}, 0xFFFFFFFFu);
    Entity::destroy(player);
    step(2);
    EXPECT_EQ(context->getCCTCollisionFlags(id), 0u);
    EXPECT_TRUE(context->impl().controllers.empty());
    hits.nodes.clear();
    EXPECT_EQ(context->raycastClosest({-5, 1, 0}, {1, 0, 0}, 100.0f, hits), 0);
    // Removing by id twice or an unknown id is harmless.
    context->removeCCT(id);
    context->removeCCT(12345);
}

TEST_F(ControllerTest, RemovedControllerDropsItsMoves) {
    const int id = create();
    step();
    context->moveCCT(id, {2, 0, 0}, 0xFFFFFFFFu);
    context->removeCCT(id);
    step(3);
    EXPECT_NEAR(position(player).x, 0.0f, 1e-6f);
    EXPECT_EQ(context->getCCTCollisionFlags(id), 0u);
    EXPECT_TRUE(context->impl().controllers.empty());
}

} // namespace
} // namespace talven
