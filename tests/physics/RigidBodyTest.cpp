// Actors from node trees: scale refusals and scaled static meshes, compounds, trigger-only mass,
// body-type switches, mass and centre of mass, and nodes deleted with queued work.
#include "physics/PhysicsTestSupport.h"

#include <BulletCollision/CollisionShapes/btCompoundShape.h>

namespace talven {
namespace {

using test::PhysicsTest;

const char* const kScaleMessage = " failed. Scale not allowed for kinematic or dynamic objects.\n";

TEST_F(PhysicsTest, ScaledDynamicShapeIsRefusedWhileTheStaticOneGetsAScaledMesh) {
    struct Case {
        uint32_t bits;
        bool built;
    };
    for (const Case& c : {Case{PO_DYNAMIC, false}, Case{PO_KINEMATIC, false}, Case{PO_STATIC, true}}) {
        SCOPED_TRACE(c.bits);
        log.take();
        Shape* shape = addBox(nullptr, "tall", {0.5f, 0.5f, 0.5f}, {0, 3, 0}, c.bits);
        shape->setScale({1, 2, 1});
        context->registerSubtree(*shape);
        step();
        PhysicsActor* actor = actorOf(shape);
        EXPECT_EQ(actor != nullptr, c.built);
        EXPECT_EQ(log.count(std::string("Physics: tall") + kScaleMessage), c.built ? 0 : 1);
        // A refused body stops being a rigid body.
        EXPECT_EQ((shape->physicsFlags() & PO_RIGID_BODY) != 0, c.built);
        if (actor) {
            // The mesh's vertices were multiplied by the world scale: 1 x 2 x 1 around (0, 3, 0).
            btVector3 lo, hi;
            actor->object->getCollisionShape()->getAabb(actor->object->getWorldTransform(), lo, hi);
            const float margin = actor->object->getCollisionShape()->getMargin();
            EXPECT_NEAR(hi.y() - lo.y() - 2 * margin, 2.0f, 1e-4f);
            EXPECT_NEAR(hi.x() - lo.x() - 2 * margin, 1.0f, 1e-4f);
            EXPECT_NEAR((hi.y() + lo.y()) * 0.5f, 3.0f, 1e-4f);
        }
        Entity::destroy(shape);
        step();
    }
    // A scaled parent makes its dynamic children scaled too.
    TransformGroup* group = addGroup(nullptr, "group", {}, 0);
    group->setScale({2, 2, 2});
    addBox(group, "child", {0.5f, 0.5f, 0.5f}, {}, PO_DYNAMIC);
    context->registerSubtree(*group);
    step();
    EXPECT_EQ(log.count(std::string("Physics: child") + kScaleMessage), 1);
}

TEST_F(PhysicsTest, CompoundLeavesOutItsScaledChildAndBuildsTheRest) {
    TransformGroup* compound = addGroup(nullptr, "cart", {0, 5, 0}, PO_DYNAMIC | PO_COMPOUND);
    Shape* left = addBox(compound, "left", {0.5f, 0.5f, 0.5f}, {-1, 0, 0}, PO_COMPOUND_CHILD);
    Shape* right = addBox(compound, "right", {0.5f, 0.5f, 0.5f}, {1, 0, 0}, PO_COMPOUND_CHILD);
    Shape* wide = addBox(compound, "wide", {0.5f, 0.5f, 0.5f}, {0, 1, 0}, PO_COMPOUND_CHILD);
    wide->setScale({2, 1, 1});
    context->registerSubtree(*root);
    step();
    EXPECT_EQ(log.count(std::string("Physics: wide") + kScaleMessage), 1);
    PhysicsActor* actor = actorOf(compound);
    ASSERT_NE(actor, nullptr);
    // The children's own objects make no actors of their own.
    EXPECT_EQ(actorOf(left), nullptr);
    EXPECT_EQ(actorOf(right), nullptr);
    EXPECT_EQ(actor->shapeNodeIds, (std::vector<int32_t>{left->getId(), right->getId()}));
    // Two unit cubes of density 1, centred between them.
    EXPECT_NEAR(context->getMass(*compound), 2.0f, 1e-3f);
    Vector3 centre;
    ASSERT_TRUE(context->getCenterOfMass(*compound, &centre));
    EXPECT_NEAR(length(centre), 0.0f, 1e-4f);
    ASSERT_EQ(actor->body->getCollisionShape()->getShapeType(), COMPOUND_SHAPE_PROXYTYPE);
    EXPECT_EQ(static_cast<btCompoundShape*>(actor->body->getCollisionShape())->getNumChildShapes(), 2);
}

TEST_F(PhysicsTest, TriggerOnlyCompoundHasMassOneAndUnitInertia) {
    TransformGroup* compound = addGroup(nullptr, "zone", {0, 5, 0}, PO_DYNAMIC | PO_COMPOUND | PO_TRIGGER);
    addBox(compound, "a", {2, 2, 2}, {-3, 0, 0}, PO_COMPOUND_CHILD);
    addBox(compound, "b", {1, 1, 1}, {3, 0, 0}, PO_COMPOUND_CHILD);
    context->registerSubtree(*root);
    step();
    PhysicsActor* actor = actorOf(compound);
    ASSERT_NE(actor, nullptr);
    EXPECT_FLOAT_EQ(context->getMass(*compound), 1.0f);
    EXPECT_FLOAT_EQ(actor->body->getInvMass(), 1.0f);
    const btVector3 inverseInertia = actor->body->getInvInertiaDiagLocal();
    EXPECT_FLOAT_EQ(inverseInertia.x(), 1.0f);
    EXPECT_FLOAT_EQ(inverseInertia.y(), 1.0f);
    EXPECT_FLOAT_EQ(inverseInertia.z(), 1.0f);
    EXPECT_TRUE(actor->body->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE);
}

TEST_F(PhysicsTest, BodyTypeSwitchesKeepOrRebuildTheActor) {
    Shape* box = addBox(nullptr, "box", {0.5f, 0.5f, 0.5f}, {0, 5, 0}, PO_KINEMATIC);
    context->registerSubtree(*box);
    step();
    PhysicsRBObject* object = rigidBodyOf(box);
    PhysicsActor* actor = actorOf(box);
    ASSERT_NE(actor, nullptr);
    ASSERT_TRUE(actor->body->isKinematicObject());

    // Kinematic to dynamic: the same object and actor; the flag goes at the next update.
    context->setRigidBodyType(*box, RB_DYNAMIC);
    EXPECT_EQ(rigidBodyOf(box), object);
    EXPECT_TRUE(actor->body->isKinematicObject());
    step();
    EXPECT_EQ(actorOf(box), actor);
    EXPECT_FALSE(actor->body->isKinematicObject());
    EXPECT_GT(context->getMass(*box), 0.0f);
    step(5);
    EXPECT_LT(position(box).y, 5.0f);  // it falls now

    // Dynamic to static: a new object and, after the update, a static actor.
    context->setRigidBodyType(*box, RB_STATIC);
    EXPECT_NE(rigidBodyOf(box), object);
    EXPECT_EQ(actorOf(box), nullptr);
    EXPECT_TRUE(rigidBodyOf(box)->isStatic());
    step();
    ASSERT_NE(actorOf(box), nullptr);
    EXPECT_EQ(actorOf(box)->body, nullptr);

    // Static back to kinematic rebuilds again; none removes the rigid body.
    context->setRigidBodyType(*box, RB_KINEMATIC);
    step();
    ASSERT_NE(actorOf(box), nullptr);
    EXPECT_TRUE(actorOf(box)->body->isKinematicObject());
    context->setRigidBodyType(*box, RB_NONE);
    EXPECT_EQ(rigidBodyOf(box), nullptr);
    EXPECT_EQ(box->physicsFlags(), 0u);
    step();

    // A node without rigid body gets one.
    Shape* plain = addBox(nullptr, "plain", {0.5f, 0.5f, 0.5f}, {5, 5, 0}, 0);
    context->setRigidBodyType(*plain, RB_DYNAMIC);
    ASSERT_NE(rigidBodyOf(plain), nullptr);
    step();
    ASSERT_NE(actorOf(plain), nullptr);
    EXPECT_FALSE(actorOf(plain)->kinematic);
}

TEST_F(PhysicsTest, SetMassScalesTheDensityWithAndBeforeTheActor) {
    Shape* early = addBox(nullptr, "early", {0.5f, 1.0f, 2.5f}, {0, 5, 0}, PO_DYNAMIC);  // 1 x 2 x 5 = 10 m^3
    Shape* late = addBox(nullptr, "late", {0.5f, 1.0f, 2.5f}, {10, 5, 0}, PO_DYNAMIC);
    Shape* fixed = addBox(nullptr, "fixed", {0.5f, 0.5f, 0.5f}, {20, 5, 0}, PO_STATIC);
    // Before the actor exists there is no mass to scale: it is applied once the actor is built.
    context->setMass(*early, 20.0f);
    EXPECT_EQ(context->getMass(*early), 0.0f);
    context->registerSubtree(*root);
    step();
    EXPECT_NEAR(context->getMass(*early), 20.0f, 1e-3f);
    EXPECT_NEAR(rigidBodyOf(early)->density, 2.0f, 1e-4f);
    EXPECT_NEAR(1.0f / actorOf(early)->body->getInvMass(), 20.0f, 1e-3f);

    EXPECT_NEAR(context->getMass(*late), 10.0f, 1e-3f);
    context->setMass(*late, 20.0f);
    EXPECT_NEAR(rigidBodyOf(late)->density, 2.0f, 1e-4f);
    step();
    EXPECT_NEAR(context->getMass(*late), 20.0f, 1e-3f);
    EXPECT_NEAR(1.0f / actorOf(late)->body->getInvMass(), 20.0f, 1e-3f);

    // Refused: static bodies silently, bad numbers with a message.
    context->setMass(*fixed, 5.0f);
    EXPECT_EQ(context->getMass(*fixed), 0.0f);
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        log.take();
        context->setMass(*late, bad);
        EXPECT_EQ(log.count("Physics: setMass refused"), 1);
    }
    step();
    EXPECT_NEAR(context->getMass(*late), 20.0f, 1e-3f);
}

TEST_F(PhysicsTest, CentreOfMassMovesTheBodyFrameButNotTheNode) {
    Shape* box = addBox(nullptr, "box", {1, 0.5f, 0.5f}, {0, 5, 0}, PO_DYNAMIC);
    context->simulationEnabled = false;
    context->registerSubtree(*box);
    step();
    Vector3 centre;
    ASSERT_TRUE(context->getCenterOfMass(*box, &centre));
    EXPECT_NEAR(length(centre), 0.0f, 1e-5f);
    context->setCenterOfMass(*box, {0.8f, 0, 0});
    step();
    PhysicsActor* actor = actorOf(box);
    EXPECT_NEAR(actor->body->getCenterOfMassPosition().x(), 0.8f, 1e-5f);
    EXPECT_EQ(position(box), Vector3(0, 5, 0));
    // Pushed up at the node's origin, left of the new centre: it turns as well as rises.
    context->simulationEnabled = true;
    context->addForce(*box, {0, 20, 0}, {0, 0, 0}, true);
    step(3);
    EXPECT_GT(std::fabs(actor->body->getAngularVelocity().z()), 1.0f);
    ASSERT_TRUE(context->getCenterOfMass(*box, &centre));
    EXPECT_NEAR(centre.x, 0.8f, 1e-6f);
}

// Without gravity a 2 kg box struck at one end keeps the velocities of the blow: J / m at its
// centre and r x J / I about it. A kinematic body reports the speed it is moved at; nodes without
// a moving body report nothing.
TEST_F(PhysicsTest, VelocitiesAreThoseOfTheBodysCentreInWorldUnits) {
    PhysicsConfig weightless;
    weightless.gravity[1] = 0.0f;
    context = std::make_unique<ScenegraphPhysicsContext>(weightless);
    context->parallel = false;
    Shape* bar = addBox(nullptr, "bar", {1, 0.5f, 0.5f}, {0, 5, 0}, PO_DYNAMIC);  // 2 x 1 x 1
    Shape* lift = addBox(nullptr, "lift", {0.5f, 0.5f, 0.5f}, {10, 0, 0}, PO_KINEMATIC);
    Shape* ground = addBox(nullptr, "ground", {5, 0.5f, 5}, {0, -20, 0}, PO_STATIC);
    Shape* plain = addBox(nullptr, "plain", {0.5f, 0.5f, 0.5f}, {-10, 0, 0}, 0);
    Vector3 v(1, 1, 1);
    EXPECT_FALSE(context->getLinearVelocity(*bar, &v));  // not built yet
    EXPECT_EQ(v, Vector3(0, 0, 0));
    context->registerSubtree(*root);
    step();
    EXPECT_NEAR(context->getMass(*bar), 2.0f, 1e-4f);
    context->addForce(*bar, {0, 4, 0}, {1, 0, 0}, true);  // an impulse at the bar's +x end
    for (int i = 1; i <= 10; ++i) {
        lift->setTranslation({10, 0.05f * float(i), 0});  // 0.05 m per step of 0.0166 s
        step();
    }
    ASSERT_TRUE(context->getLinearVelocity(*bar, &v));
    EXPECT_NEAR(v.x, 0.0f, 1e-4f);
    EXPECT_NEAR(v.y, 2.0f, 1e-4f);
    EXPECT_NEAR(v.z, 0.0f, 1e-4f);
    Vector3 w;
    ASSERT_TRUE(context->getAngularVelocity(*bar, &w));
    const float inertiaZ = 2.0f * (2.0f * 2.0f + 1.0f * 1.0f) / 12.0f;
    EXPECT_NEAR(w.x, 0.0f, 1e-4f);
    EXPECT_NEAR(w.y, 0.0f, 1e-4f);
    EXPECT_NEAR(w.z, 4.0f / inertiaZ, 1e-3f);  // radians per second, counter-clockwise about +z
    ASSERT_TRUE(context->getLinearVelocity(*lift, &v));
    EXPECT_NEAR(v.y, 0.05f / 0.0166f, 0.01f * 0.05f / 0.0166f);
    for (Shape* none : {ground, plain}) {
        v = w = Vector3(1, 1, 1);
        EXPECT_FALSE(context->getLinearVelocity(*none, &v));
        EXPECT_FALSE(context->getAngularVelocity(*none, &w));
        EXPECT_EQ(v, Vector3(0, 0, 0));
        EXPECT_EQ(w, Vector3(0, 0, 0));
    }
}

TEST_F(PhysicsTest, NodeDeletedWithQueuedWorkDropsTheWork) {
    addFloor();
    Shape* unbuilt = addBox(nullptr, "unbuilt", {0.5f, 0.5f, 0.5f}, {0, 5, 0}, PO_DYNAMIC);
    Shape* built = addBox(nullptr, "built", {0.5f, 0.5f, 0.5f}, {3, 5, 0}, PO_DYNAMIC);
    context->registerSubtree(*built);
    step();
    ASSERT_NE(actorOf(built), nullptr);
    // Queued creation, forces, a forced pose and a contact switch for both, then both go.
    context->parallel = true;  // forced poses queue instead of applying at once
    context->registerSubtree(*unbuilt);
    for (Shape* node : {unbuilt, built}) {
        context->addForce(*node, {0, 100, 0}, {0, 0, 0}, false);
        context->enableContactReport(*node, true);
        node->setTranslation({0, 9, 0});
        context->setMass(*node, 3.0f);
    }
    Entity::destroy(unbuilt);
    Entity::destroy(built);
    step(3);
    context->fetchResults();
    EXPECT_EQ(context->impl().actors.size(), 0u);  // the floor was never registered
    EXPECT_EQ(context->impl().world->getNumCollisionObjects(), 0);
}

} // namespace
} // namespace talven
