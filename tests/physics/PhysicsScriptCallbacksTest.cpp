// The script side of physics events, driven directly with stand-in nodes: the arguments each
// callback receives, global functions and table targets, registrations ending (by removal,
// replacement, node destruction or from inside their own callback) and the references they hold.
// Scripts here register through small test functions that do what the physics script functions do.

#include "physics/PhysicsScriptCallbacks.h"

#include "base/Entity.h"
#include "base/Math.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace talven {
namespace {

using namespace script_types;

class FakeNode final : public Entity {
public:
    explicit FakeNode(const std::string& name) : Entity(name, true) {}
};

std::vector<std::string> g_records;
PhysicsScriptCallbacks* g_callbacks = nullptr;

std::string describe(const ScriptValue& value) {
    char number[32];
    switch (value.type) {
    case SCRIPT_INTEGER: return std::to_string(value.i);
    case SCRIPT_BOOLEAN: return value.b ? "true" : "false";
    case SCRIPT_FLOAT: std::snprintf(number, sizeof number, "%g", double(value.f)); return number;
    case SCRIPT_STRING: return value.s;
    default: return "nil";
    }
}

// record(...): one line of every argument up to the last non-nil one.
void record(void*, ScriptCallFrame& frame) {
    int count = kScriptMaxArgs;
    while (count > 0 && frame.arg(count - 1).type == SCRIPT_NONE) --count;
    std::string line;
    for (int i = 0; i < count; ++i) line += (i ? " " : "") + describe(frame.arg(i));
    g_records.push_back(line);
}

Entity* nodeArg(const ScriptValue& value) { return EntityRegistry::instance().find(argInt(value)); }
std::string nameArg(const ScriptValue& value) { return argString(value) ? argString(value) : ""; }

void testAddTrigger(void*, ScriptCallFrame& frame) {
    g_callbacks->addTriggerCallback(nodeArg(frame.arg(0)), nameArg(frame.arg(1)),
                                                 takeReference(frame.arg(2)));
}
void testRemoveTrigger(void*, ScriptCallFrame& frame) {
    g_callbacks->removeTriggerCallback(nodeArg(frame.arg(0)));
}
void testAddContact(void*, ScriptCallFrame& frame) {
    g_callbacks->addContactCallback(nodeArg(frame.arg(0)), nameArg(frame.arg(1)),
                                                 takeReference(frame.arg(2)));
}
void testRemoveContact(void*, ScriptCallFrame& frame) {
    g_callbacks->removeContactCallback(nodeArg(frame.arg(0)));
}
void testDelete(void*, ScriptCallFrame& frame) { delete nodeArg(frame.arg(0)); }

// grab(table): keeps a reference the way a query function keeps its target.
ScriptReference* g_grabbed = nullptr;
void grab(void*, ScriptCallFrame& frame) { g_grabbed = takeReference(frame.arg(0)); }

class PhysicsCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_records.clear();
        g_callbacks = &callbacks;
        scripts = createScriptSystem();
        ASSERT_NE(scripts, nullptr);
        const std::initializer_list<int32_t> anyArgs = {kAny, kAny, kAny, kAny, kAny, kAny, kAny, kAny, kAny, kAny};
        scripts->registerFunction(Method("record", record, anyArgs, {}));
        scripts->registerFunction(Method("testAddTrigger", testAddTrigger, {kInt, kString, kAny}, {}));
        scripts->registerFunction(Method("testRemoveTrigger", testRemoveTrigger, {kInt}, {}));
        scripts->registerFunction(Method("testAddContact", testAddContact, {kInt, kString, kAny}, {}));
        scripts->registerFunction(Method("testRemoveContact", testRemoveContact, {kInt}, {}));
        scripts->registerFunction(Method("testDelete", testDelete, {kInt}, {}));
        scripts->registerFunction(Method("grab", grab, {kAny}, {}));
        for (const char* name : {"a", "b", "c"}) nodes.push_back(new FakeNode(name));
        run("A, B, C = " + id(0) + ", " + id(1) + ", " + id(2) + "\n"
            "Target = {name = 'target'}\n");
    }

    void TearDown() override {
        // Destroying the nodes ends whatever registrations they still have.
        for (Entity* node : nodes) delete node;
        nodes.clear();
        EXPECT_EQ(scripts->liveReferenceCount(), 0);
        destroyScriptSystem();
        g_callbacks = nullptr;
    }

    void run(const std::string& code) { ASSERT_EQ(scripts->executeBuffer(code.data(), code.size(), "=test"), 0) << log.take(); }
    std::string id(size_t index) const { return std::to_string(nodes[index]->getId()); }
    std::string records() {
        std::string text;
        for (const std::string& line : g_records) text += line + "\n";
        g_records.clear();
        return text;
    }
    int references() const { return scripts->liveReferenceCount(); }
    // Forgets a node the test destroyed itself.
    void forget(size_t index) { nodes[index] = new FakeNode("spare"); }

    PhysicsScriptCallbacks callbacks;
    IScriptSystem* scripts = nullptr;
    test::LogCapture log;
    std::vector<Entity*> nodes;
};

TEST_F(PhysicsCallbackTest, TriggerCallbackReceivesSixArguments) {
    run("function onTrigger(...) record('global', ...) return 'not read' end\n"
        "function Target:onTrigger(...) record(self.name, ...) end\n"
        "testAddTrigger(A, 'onTrigger')\n"
        "testAddTrigger(B, 'onTrigger', Target)\n");
    EXPECT_EQ(references(), 1);
    Entity* a = nodes[0];
    Entity* b = nodes[1];
    Entity* c = nodes[2];
    const std::string ia = id(0), ib = id(1), ic = id(2);
    struct Case {
        Entity* trigger;
        Entity* other;
        Entity* shape;
        uint32_t status;
        std::string expected;  // trigger id, other id, entered, staying, left, other shape id
    };
    const Case cases[] = {
        {a, c, b, TRIGGER_ENTER, "global " + ia + " " + ic + " true false false " + ib + "\n"},
        {a, c, c, TRIGGER_STAY, "global " + ia + " " + ic + " false true false " + ic + "\n"},
        {a, c, nullptr, TRIGGER_LEAVE, "global " + ia + " " + ic + " false false true 0\n"},
        {b, nullptr, nullptr, TRIGGER_ENTER | TRIGGER_LEAVE | TRIGGER_STAY,
         "target " + ib + " 0 true true true 0\n"},
        {b, a, a, 0x8, "target " + ib + " " + ia + " false false false " + ia + "\n"},
        {c, a, a, TRIGGER_ENTER, ""},  // no registration
        {nullptr, a, a, TRIGGER_ENTER, ""},
    };
    for (const Case& c : cases) {
        callbacks.triggerEvent(c.trigger, c.other, c.shape, c.status);
        EXPECT_EQ(records(), c.expected) << c.status;
    }
    // The returned string was never read, so nothing complained about it.
    EXPECT_EQ(log.take(), "");

    EXPECT_TRUE(callbacks.hasTriggerCallback(b));
    EXPECT_TRUE(callbacks.removeTriggerCallback(b));
    EXPECT_FALSE(callbacks.removeTriggerCallback(b));
    EXPECT_FALSE(callbacks.hasTriggerCallback(b));
    EXPECT_EQ(references(), 0);
    callbacks.triggerEvent(b, a, a, TRIGGER_ENTER);
    EXPECT_EQ(records(), "");
}

TEST_F(PhysicsCallbackTest, ContactCallbackAsksBothNodesFirstThenSecond) {
    run("function onContact(...) record('global', ...) end\n"
        "function Target:onContact(...) record(self.name, ...) end\n"
        "testAddContact(A, 'onContact')\n"
        "testAddContact(B, 'onContact', Target)\n");
    Entity* a = nodes[0];
    Entity* b = nodes[1];
    Entity* c = nodes[2];
    const std::string ia = id(0), ib = id(1), ic = id(2);
    struct Case {
        Entity* first;
        Entity* second;
        uint32_t flags;
        std::string expected;  // own id, other id, bit 0 of the flags, normal force, friction force
    };
    const Case cases[] = {
        {a, b, 0x3, "global " + ia + " " + ib + " true 5 2\ntarget " + ib + " " + ia + " true 5 2\n"},
        {b, a, 0x2, "target " + ib + " " + ia + " false 5 2\nglobal " + ia + " " + ib + " false 5 2\n"},
        {c, a, 0x1, "global " + ia + " " + ic + " true 5 2\n"},
        {b, nullptr, 0x0, "target " + ib + " 0 false 5 2\n"},
        {nullptr, c, 0x1, ""},
    };
    for (const Case& c : cases) {
        callbacks.contactEvent(c.first, c.second, c.flags, Vector3(3.0f, 4.0f, 0.0f), Vector3(0.0f, -2.0f, 0.0f));
        EXPECT_EQ(records(), c.expected) << c.flags;
    }
    EXPECT_EQ(log.take(), "");
}

TEST_F(PhysicsCallbackTest, ContactCallbacksThatEndRegistrationsOrDestroyNodes) {
    // The first callback ends the second node's registration: the second is not called.
    run("function first(self, id, other) record('first') testRemoveContact(other) end\n"
        "function second() record('second') end\n"
        "testAddContact(A, 'first', {first = first})\n"
        "testAddContact(B, 'second')\n");
    callbacks.contactEvent(nodes[0], nodes[1], 0, Vector3(), Vector3());
    EXPECT_EQ(records(), "first\n");
    EXPECT_FALSE(callbacks.hasContactCallback(nodes[1]));

    // The first callback destroys the second node, then ends its own registration and fails.
    run("testAddContact(B, 'second')\n"
        "function destroyer(self, id, other) testDelete(other) testRemoveContact(id) record('destroyer') error('late') end\n"
        "testAddContact(A, 'destroyer', {destroyer = destroyer})\n");
    EXPECT_EQ(references(), 1);
    callbacks.contactEvent(nodes[0], nodes[1], 0, Vector3(), Vector3());
    forget(1);
    EXPECT_EQ(records(), "destroyer\n");
    // The name survives the end of its registration for the error report.
    EXPECT_EQ(log.take(), "Error running lua function: destroyer\ntest:2: late\n");
    EXPECT_FALSE(callbacks.hasContactCallback(nodes[0]));
    EXPECT_EQ(references(), 0);
}

TEST_F(PhysicsCallbackTest, RegistrationsReleaseTheirTargetsHoweverTheyEnd) {
    run("function Target:cb() end\n"
        "for i = 1, 1000 do\n"
        "  testAddTrigger(A, 'cb', Target) testRemoveTrigger(A)\n"
        "  testAddContact(A, 'cb', Target) testRemoveContact(A)\n"
        "end\n");
    EXPECT_EQ(references(), 0);

    // A new registration for the same node replaces the old one and its target.
    run("for i = 1, 1000 do testAddTrigger(A, 'cb', Target) testAddContact(A, 'cb', {}) end");
    EXPECT_EQ(references(), 2);
    run("function Target:cb2(id) record('replaced', id) end testAddTrigger(A, 'cb2', Target)");
    callbacks.triggerEvent(nodes[0], nullptr, nullptr, TRIGGER_ENTER);
    EXPECT_EQ(records(), "replaced " + id(0) + "\n");
    EXPECT_EQ(references(), 2);

    // Destroying the node ends both.
    delete nodes[0];
    forget(0);
    EXPECT_EQ(references(), 0);

    // Ending a registration inside its own callback releases the target once the call is over.
    run("function Target:selfEnding(id) testRemoveTrigger(id) record(self.name) end\n"
        "testAddTrigger(B, 'selfEnding', Target)");
    callbacks.triggerEvent(nodes[1], nullptr, nullptr, TRIGGER_STAY);
    EXPECT_EQ(records(), "target\n");
    EXPECT_FALSE(callbacks.hasTriggerCallback(nodes[1]));
    EXPECT_EQ(references(), 0);

    // A node destroyed by its own trigger callback.
    run("function Target:selfDestroying(id) testDelete(id) record('gone') end\n"
        "testAddTrigger(C, 'selfDestroying', Target)");
    callbacks.triggerEvent(nodes[2], nullptr, nullptr, TRIGGER_ENTER);
    forget(2);
    EXPECT_EQ(records(), "gone\n");
    EXPECT_EQ(references(), 0);

    // A registration for no node keeps nothing.
    run("testAddTrigger(0, 'cb', Target) testAddContact(12345678, 'cb', Target)");
    EXPECT_EQ(references(), 0);
    EXPECT_EQ(log.take(), "");
}

TEST_F(PhysicsCallbackTest, RaycastHitPassesFiveArgumentsAndReadsOneBoolean) {
    // The query owns its target; the test stands in for it.
    run("T = {}\n"
        "function T:hit(...) record('target', ...) return answer end\n"
        "function hit(...) record('global', ...) return answer end\n"
        "function failing() error('broken') end\n"
        "grab(T)");
    ASSERT_NE(g_grabbed, nullptr);
    struct Case {
        const char* answer;  // what the callbacks return
        bool result;
        const char* log;
    };
    const Case cases[] = {
        {"true", true, ""},
        {"false", false, ""},
        {"nil", false, ""},
        {"1", false, ""},  // only the boolean true
        {"'yes'", false, "Error running lua function: String not allowed as return value hit\n"},
    };
    const std::string ia = id(0);
    for (const Case& c : cases) {
        run(std::string("answer = ") + c.answer);
        EXPECT_EQ(callbacks.raycastHit("hit", nullptr, nodes[0], Vector3(1.5f, -2.0f, 3.0f), 7.25f), c.result) << c.answer;
        EXPECT_EQ(records(), "global " + ia + " 1.5 -2 3 7.25\n") << c.answer;
        EXPECT_EQ(log.take(), c.log) << c.answer;
        EXPECT_EQ(callbacks.raycastHit("hit", g_grabbed, nullptr, Vector3(0.0f, 1.0f, 0.0f), 0.5f), c.result) << c.answer;
        EXPECT_EQ(records(), "target 0 0 1 0 0.5\n") << c.answer;
        EXPECT_EQ(log.take(), c.log) << c.answer;
    }
    EXPECT_FALSE(callbacks.raycastHit("failing", nullptr, nodes[0], Vector3(), 1.0f));
    EXPECT_EQ(log.take(), "Error running lua function: failing\ntest:4: broken\n");
    EXPECT_FALSE(callbacks.raycastHit("missing", nullptr, nodes[0], Vector3(), 1.0f));
    EXPECT_EQ(log.take(), "");
    scripts->releaseReference(std::exchange(g_grabbed, nullptr));
}

TEST_F(PhysicsCallbackTest, OverlapHitAndJointBreak) {
    run("function found(...) record('found', ...) return true end");
    callbacks.overlapHit("found", nodes[1]);
    callbacks.overlapHit("found", nullptr);
    callbacks.overlapHit("absent", nodes[1]);
    EXPECT_EQ(records(), "found " + id(1) + "\nfound 0\n");
    EXPECT_FALSE(callbacks.jointBreakEvent(0, 1000.0f));
    EXPECT_EQ(log.take(), "");
}

} // namespace
} // namespace talven
