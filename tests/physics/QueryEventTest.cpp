// Queries and events against known layouts: ray casts in order of distance with the report's
// stop, the closest hit, sphere overlaps naming each shape once, trigger enter/stay/leave and
// contact start/touching/end with their forces.
#include "physics/PhysicsTestSupport.h"

#include <algorithm>
#include <map>
#include <string>

namespace talven {
namespace {

using test::PhysicsTest;

struct RayHit {
    Entity* node;
    Vector3 point;
    float distance;
};

struct RayRecorder final : IRaycastReport {
    std::vector<RayHit> hits;
    size_t stopAfter = 1000;
    bool onHit(Entity* node, const Vector3& point, float distance) override {
        hits.push_back({node, point, distance});
        return hits.size() < stopAfter;
    }
};

struct OverlapRecorder final : IOverlapReport {
    std::vector<Entity*> nodes;
    void onOverlap(Entity* node) override { nodes.push_back(node); }
};

class QueryTest : public PhysicsTest {
protected:
    // Along +x from the origin: a static box at x = 10, a dynamic one at 4, a compound with two
    // children at 6.5 and 8 (registered in that scrambled order), all 1 m cubes.
    void SetUp() override {
        PhysicsTest::SetUp();
        far = addBox(nullptr, "far", {0.5f, 0.5f, 0.5f}, {10, 0, 0}, PO_STATIC);
        near = addBox(nullptr, "near", {0.5f, 0.5f, 0.5f}, {4, 0, 0}, PO_DYNAMIC);
        compound = addGroup(nullptr, "pair", {7, 0, 0}, PO_DYNAMIC | PO_COMPOUND);
        first = addBox(compound, "first", {0.5f, 0.5f, 0.5f}, {-0.5f, 0, 0}, PO_COMPOUND_CHILD);
        second = addBox(compound, "second", {0.5f, 0.5f, 0.5f}, {1.0f, 0, 0}, PO_COMPOUND_CHILD);
        context->simulationEnabled = false;  // nothing falls
        context->registerSubtree(*root);
        step();
    }
    Shape *far = nullptr, *near = nullptr, *first = nullptr, *second = nullptr;
    TransformGroup* compound = nullptr;
};

TEST_F(QueryTest, RaycastAllReportsEveryHitInOrderUntilTheReportStops) {
    RayRecorder all;
    EXPECT_EQ(context->raycastAll({0, 0, 0}, {2, 0, 0}, 100.0f, all), 4);
    ASSERT_EQ(all.hits.size(), 4u);
    // Front faces; convex hulls are met at their margin (one skin width) before the face.
    const struct {
        Entity* node;
        float distance;
        float tolerance;
    } expected[] = {{near, 3.5f, 0.011f}, {first, 6.0f, 0.011f}, {second, 7.5f, 0.011f}, {far, 9.5f, 1e-4f}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all.hits[i].node, expected[i].node);
        EXPECT_NEAR(all.hits[i].distance, expected[i].distance, expected[i].tolerance);
        EXPECT_NEAR(all.hits[i].point.x, expected[i].distance, expected[i].tolerance);
    }
    // The report stops the cast: the count is what was reported.
    RayRecorder two;
    two.stopAfter = 2;
    EXPECT_EQ(context->raycastAll({0, 0, 0}, {1, 0, 0}, 100.0f, two), 2);
    EXPECT_EQ(two.hits.size(), 2u);
    // The maximum distance cuts the ray; a ray past everything hits nothing.
    RayRecorder short_;
    EXPECT_EQ(context->raycastAll({0, 0, 0}, {1, 0, 0}, 7.0f, short_), 2);
    RayRecorder above;
    EXPECT_EQ(context->raycastAll({0, 2, 0}, {1, 0, 0}, 100.0f, above), 0);
    // From the other side the order turns round.
    RayRecorder back;
    EXPECT_EQ(context->raycastAll({20, 0, 0}, {-1, 0, 0}, 100.0f, back), 4);
    ASSERT_EQ(back.hits.size(), 4u);
    EXPECT_EQ(back.hits[0].node, far);
    EXPECT_EQ(back.hits[3].node, near);
}

TEST_F(QueryTest, RaycastClosestReportsOnlyTheNearestHit) {
    RayRecorder closest;
    EXPECT_EQ(context->raycastClosest({0, 0, 0}, {1, 0, 0}, 100.0f, closest), 1);
    ASSERT_EQ(closest.hits.size(), 1u);
    EXPECT_EQ(closest.hits[0].node, near);
    RayRecorder none;
    EXPECT_EQ(context->raycastClosest({0, 0, 0}, {-1, 0, 0}, 100.0f, none), 0);
    EXPECT_TRUE(none.hits.empty());
}

TEST_F(QueryTest, BadQueriesAreRefusedWithAMessage) {
    struct Case {
        Vector3 origin, direction;
        float distance;
    };
    for (const Case& c : {Case{{0, 0, 0}, {0, 0, 0}, 10}, Case{{NAN, 0, 0}, {1, 0, 0}, 10},
                          Case{{0, 0, 0}, {1, INFINITY, 0}, 10}, Case{{0, 0, 0}, {1, 0, 0}, -1},
                          Case{{0, 0, 0}, {1, 0, 0}, NAN}}) {
        log.take();
        RayRecorder hits;
        EXPECT_EQ(context->raycastAll(c.origin, c.direction, c.distance, hits), 0);
        EXPECT_EQ(context->raycastClosest(c.origin, c.direction, c.distance, hits), 0);
        EXPECT_EQ(log.count("Physics: raycast refused"), 2);
    }
    OverlapRecorder overlaps;
    for (float radius : {0.0f, -1.0f, NAN}) {
        log.take();
        EXPECT_EQ(context->overlapSphere({0, 0, 0}, radius, overlaps), 0);
        EXPECT_EQ(log.count("Physics: overlapSphere refused"), 1);
    }
}

TEST_F(QueryTest, OverlapSphereNamesEachShapeOnce) {
    // Table: centre and radius, and the shapes inside.
    struct Case {
        Vector3 centre;
        float radius;
        std::vector<Entity*> shapes;
    };
    const std::vector<Case> cases = {
        {{7.25f, 0, 0}, 1.0f, {first, second}},  // both children of the compound
        {{6.5f, 0, 0}, 0.2f, {first}},
        {{4, 0, 0}, 0.1f, {near}},            // inside a hull, touching no face
        {{5.25f, 0, 0}, 0.8f, {near, first}},
        {{10, 3, 0}, 1.0f, {}},
        {{10, 1.2f, 0}, 1.0f, {far}},         // touches the static mesh from above
        {{10, 0, 0}, 0.1f, {}},               // inside a closed mesh: no triangle is touched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.centre.x);
        OverlapRecorder found;
        EXPECT_EQ(context->overlapSphere(c.centre, c.radius, found), int(c.shapes.size()));
        std::vector<Entity*> sorted = found.nodes, want = c.shapes;
        std::sort(sorted.begin(), sorted.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sorted, want);
    }
}

struct TriggerEvent {
    Entity *trigger, *other, *otherShape;
    uint32_t status;
};
struct TriggerRecorder final : ITriggerReport {
    std::vector<TriggerEvent> events;
    void onTrigger(Entity* trigger, Entity* other, Entity* otherShape, uint32_t status) override {
        events.push_back({trigger, other, otherShape, status});
    }
    int count(uint32_t status) const {
        return int(std::count_if(events.begin(), events.end(), [&](const TriggerEvent& e) { return e.status == status; }));
    }
};

TEST_F(PhysicsTest, TriggerReportsEnterStayAndLeaveOnce) {
    TriggerRecorder report;
    context->addTriggerReport(&report);
    Shape* zone = addBox(nullptr, "zone", {1, 1, 1}, {0, 0, 0}, PO_STATIC | PO_TRIGGER);
    Shape* ball = addBox(nullptr, "ball", {0.25f, 0.25f, 0.25f}, {0, 2, 0}, PO_DYNAMIC);
    context->registerSubtree(*root);
    // Falls through the 2 m zone (it does not stop it) and out below.
    std::vector<uint32_t> statuses;
    for (int i = 0; i < 90; ++i) {
        report.events.clear();
        step();
        for (const TriggerEvent& e : report.events) {
            EXPECT_EQ(e.trigger, zone);
            EXPECT_EQ(e.other, ball);
            EXPECT_EQ(e.otherShape, ball);
            statuses.push_back(e.status);
        }
    }
    EXPECT_LT(position(ball).y, -3.0f);
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front(), 1u);
    EXPECT_EQ(statuses.back(), 2u);
    for (size_t i = 1; i + 1 < statuses.size(); ++i) EXPECT_EQ(statuses[i], 4u) << i;

    // An object that goes while inside leaves once.
    Shape* stone = addBox(nullptr, "stone", {0.25f, 0.25f, 0.25f}, {0.5f, 0, 0}, PO_KINEMATIC);
    context->registerSubtree(*stone);
    report.events.clear();
    step(3);
    EXPECT_EQ(report.count(1), 1);
    EXPECT_GE(report.count(4), 1);
    report.events.clear();
    const int32_t stoneId = stone->getId();
    Entity::destroy(stone);
    step(3);
    ASSERT_EQ(report.events.size(), 1u);
    EXPECT_EQ(report.events[0].status, 2u);
    EXPECT_EQ(report.events[0].trigger, zone);
    EXPECT_EQ(report.events[0].other, nullptr);  // looked up again: it is gone
    (void)stoneId;
}

struct ContactEvent {
    Entity *first, *second;
    uint32_t flags;
    Vector3 normalForce, frictionForce;
};
struct ContactRecorder final : IContactReport {
    std::vector<ContactEvent> events;
    void onContact(Entity* first, Entity* second, uint32_t flags, const Vector3& normalForce,
                   const Vector3& frictionForce) override {
        events.push_back({first, second, flags, normalForce, frictionForce});
    }
};

TEST_F(PhysicsTest, ContactsStartTouchAndEndWithTheRestingForce) {
    ContactRecorder report;
    context->addContactReport(&report);
    Shape* floor = addFloor();
    Shape* box = addBox(nullptr, "box", {0.5f, 0.5f, 0.5f}, {0, 1, 0}, PO_DYNAMIC);
    Shape* quiet = addBox(nullptr, "quiet", {0.5f, 0.5f, 0.5f}, {5, 1, 0}, PO_DYNAMIC);
    context->registerSubtree(*root);
    context->enableContactReport(*box, true);
    step(90);
    // Only the box reports; its pair with the floor started once and then kept touching.
    int starts = 0, touching = 0;
    for (const ContactEvent& e : report.events) {
        EXPECT_TRUE((e.first == box && e.second == floor) || (e.first == floor && e.second == box));
        EXPECT_NE(e.first, quiet);
        EXPECT_NE(e.second, quiet);
        if (e.flags & 1) ++starts;
        if (e.flags & 4) ++touching;
        EXPECT_FALSE(e.flags & 2);
    }
    EXPECT_EQ(starts, 1);
    EXPECT_GT(touching, 30);
    // At rest the summed normal force carries the box's weight (1 kg).
    const ContactEvent& last = report.events.back();
    EXPECT_EQ(last.flags, 4u);
    EXPECT_NEAR(std::fabs(last.normalForce.y), 9.81f, 0.5f);
    EXPECT_NEAR(length(last.frictionForce), 0.0f, 0.1f);

    // Lifted away: the contact ends once, then nothing more.
    report.events.clear();
    box->setTranslation({0, 5, 0});
    step();
    step();
    ASSERT_GE(report.events.size(), 1u);
    EXPECT_EQ(report.events[0].flags, 2u);
    const size_t ends = report.events.size();
    step(3);
    EXPECT_EQ(report.events.size(), ends);
}

// A listener that tries to step the world from inside every kind of callback, as a script calling
// extraUpdatePhysics from its trigger function would. The dispatch is walking the step's pair
// lists then: the step is refused with a message, and the events of the step go on unharmed.
struct SteppingListener final : ITriggerReport, IContactReport, IJointBreakReport, IRaycastReport, IOverlapReport {
    ScenegraphPhysicsContext* context = nullptr;
    std::map<std::string, int> calls;
    std::vector<uint32_t> triggerStatuses;
    int stepsInside = 0;
    void stepFrom(const std::string& kind) {
        ++calls[kind];
        const uint64_t before = context->stepCount();
        context->extraUpdate(50.0f);
        context->update(16.6f);
        stepsInside += int(context->stepCount() - before);
    }
    void onTrigger(Entity*, Entity*, Entity*, uint32_t status) override {
        triggerStatuses.push_back(status);
        stepFrom("trigger");
    }
    void onContact(Entity*, Entity*, uint32_t, const Vector3&, const Vector3&) override { stepFrom("contact"); }
    bool onJointBreak(int, float) override {
        stepFrom("joint break");
        return true;
    }
    bool onHit(Entity*, const Vector3&, float) override {
        stepFrom("raycast");
        return true;
    }
    void onOverlap(Entity*) override { stepFrom("overlap"); }
};

TEST_F(PhysicsTest, SteppingFromInsideAPhysicsCallbackIsRefused) {
    SteppingListener listener;
    listener.context = context.get();
    context->addTriggerReport(&listener);
    context->addContactReport(&listener);
    context->setJointBreakReport(&listener);
    addFloor();
    addBox(nullptr, "zone", {1, 1, 1}, {0, 3, 0}, PO_STATIC | PO_TRIGGER);
    Shape* ball = addBox(nullptr, "ball", {0.25f, 0.25f, 0.25f}, {0, 5, 0}, PO_DYNAMIC);
    Shape* ceiling = addBox(nullptr, "ceiling", {1, 0.25f, 1}, {6, 10, 0}, PO_STATIC);
    Shape* hanging = addBox(nullptr, "hanging", {0.5f, 0.5f, 0.5f}, {6, 9.25f, 0}, PO_DYNAMIC);
    context->registerSubtree(*root);
    context->enableContactReport(*ball, true);
    step();
    JointConstructorDesc desc;
    desc.actors[0] = ceiling->getId();
    desc.actors[1] = desc.frameNodes[0] = desc.frameNodes[1] = hanging->getId();
    for (int i = 0; i < 3; ++i) desc.rotationSet[i] = desc.translationSet[i] = desc.translationEnabled[i] = true;
    desc.breakable = true;
    desc.breakForce = desc.breakTorque = 4.0f;  // less than the 9.81 N it carries
    ASSERT_GT(context->finalizeJoint(desc), 0);
    log.take();
    // The ball falls through the zone onto the floor and rests there.
    const uint64_t before = context->stepCount();
    step(120);
    EXPECT_EQ(context->stepCount() - before, 120u);
    EXPECT_EQ(context->raycastAll({-5, 0.2f, 0}, {1, 0, 0}, 10.0f, listener), 1);
    EXPECT_EQ(context->overlapSphere({0, 0.25f, 0}, 0.1f, listener), 1);

    EXPECT_EQ(listener.stepsInside, 0);
    int callbacks = 0;
    for (const char* kind : {"trigger", "contact", "joint break", "raycast", "overlap"}) {
        EXPECT_GE(listener.calls[kind], 1) << kind;
        callbacks += listener.calls[kind];
    }
    // The ball entered the zone once, stayed, and left once; the walk over the pairs was whole.
    ASSERT_GE(listener.triggerStatuses.size(), 3u);
    EXPECT_EQ(listener.triggerStatuses.front(), 1u);
    EXPECT_EQ(listener.triggerStatuses.back(), 2u);
    EXPECT_EQ(std::count(listener.triggerStatuses.begin(), listener.triggerStatuses.end(), 1u), 1);
    EXPECT_EQ(std::count(listener.triggerStatuses.begin(), listener.triggerStatuses.end(), 2u), 1);
    const std::string text = log.take();
    const std::string why = " refused, the physics cannot be stepped from inside a physics callback (trigger, contact, "
                            "joint break, raycast or overlap)\n";
    EXPECT_EQ(test::countOf(text, "Error: extraUpdatePhysics" + why), callbacks);
    EXPECT_EQ(test::countOf(text, "Error: physics update" + why), callbacks);
    // Outside the callbacks stepping works as before.
    context->extraUpdate(50.0f);
    EXPECT_EQ(context->stepCount() - before, 122u);
}

} // namespace
} // namespace talven
