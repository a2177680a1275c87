// Script callbacks driven through Lua: timers (addTimer, removeTimer, setTimerTime) and delete
// listeners, including the references they keep to target tables.

#include "ScriptTestSupport.h"

#include "script/ScriptCallbacks.h"

namespace talven::test {
namespace {

using TimerTest = ScriptTest;
using DeleteListenerTest = ScriptTest;

void advance(float ms) { TimerQueue::instance().advance(ms); }

TEST_F(TimerTest, TableTargetMethodRepeatsWhileItReturnsTrue) {
    run("T = {n = 0}\n"
        "function T:tick(...) self.n = self.n + 1 self.args = select('#', ...) return self.n < 3 end\n"
        "function tick() T.n = 100 end\n"  // a global of the same name must not be called
        "id = addTimer(10, 'tick', T)");
    EXPECT_EQ(eval("type(id)"), "str:number");
    EXPECT_EQ(liveReferences(), 1);
    advance(9.5f);
    EXPECT_EQ(eval("T.n"), "float:0");
    advance(0.5f);
    EXPECT_EQ(eval("T.n, T.args"), "float:1,float:0");
    advance(10);
    advance(10);
    EXPECT_EQ(eval("T.n"), "float:3");
    // The third call returned false: the timer ended and let go of its table.
    EXPECT_EQ(TimerQueue::instance().size(), 0u);
    EXPECT_EQ(liveReferences(), 0);
    advance(10);
    EXPECT_EQ(eval("T.n"), "float:3");
    EXPECT_EQ(takeLog(), "");
}

TEST_F(TimerTest, OnlyTheBooleanTrueRepeats) {
    struct Case {
        const char* body;
        int fired;  // over three periods
        const char* log;
    };
    const Case cases[] = {
        {"return true", 3, ""},
        {"return 1", 1, ""},
        {"return false", 1, ""},
        {"", 1, ""},
        {"return {}", 1, ""},
        {"return 'yes'", 1, "Error running lua function: String not allowed as return value cb\n"},
        {"error('failed')", 1, "Error running lua function: cb\ntimers:1: failed\n"},
    };
    for (const Case& c : cases) {
        runChunk(std::string("function cb() fired = fired + 1 ") + c.body + " end", "=timers");
        run("fired = 0 id = addTimer(10, 'cb')");
        for (int i = 0; i < 3; ++i) advance(10);
        EXPECT_EQ(eval("fired"), "float:" + std::to_string(c.fired)) << c.body;
        std::string expectedLog;
        for (int i = 0; i < c.fired; ++i) expectedLog += c.log;
        EXPECT_EQ(takeLog(), expectedLog) << c.body;
        run("removeTimer(id)");
        EXPECT_EQ(TimerQueue::instance().size(), 0u) << c.body;
    }
}

TEST_F(TimerTest, DueTimersFireInDueOrderAndEqualDueTimesInInsertionOrder) {
    run("order = ''\n"
        "for _, name in ipairs({'a', 'b', 'c', 'd', 'e'}) do\n"
        "  _G[name] = function() order = order .. name end\n"
        "end\n"
        "addTimer(10, 'a') addTimer(10, 'b') addTimer(5, 'c') addTimer(10, 'd') addTimer(11, 'e')");
    advance(10);
    EXPECT_EQ(eval("order"), "str:cabd");
    advance(1);
    EXPECT_EQ(eval("order"), "str:cabde");
}

TEST_F(TimerTest, TimerAddedDuringACallbackFiresOnTheNextAdvance) {
    run("order = ''\n"
        "function a() order = order .. 'a' addTimer(0, 'b') end\n"
        "function b() order = order .. 'b' end\n"
        "addTimer(10, 'a')");
    advance(10);
    EXPECT_EQ(eval("order"), "str:a");
    advance(0);
    EXPECT_EQ(eval("order"), "str:ab");

    // A repeating timer with interval 0 fires once per advance, not endlessly.
    run("count = 0 function z() count = count + 1 return true end zid = addTimer(0, 'z')");
    advance(0);
    EXPECT_EQ(eval("count"), "float:1");
    advance(0);
    EXPECT_EQ(eval("count"), "float:2");
}

TEST_F(TimerTest, RemoveTimer) {
    run("order = ''\n"
        "function a() order = order .. 'a' end\n"
        "function b() order = order .. 'b' end\n"
        "T = {}\n"
        "function T:b() order = order .. 'T' end\n"
        "ida = addTimer(10, 'a') idb = addTimer(10, 'b', T)");
    EXPECT_EQ(liveReferences(), 1);
    // Unknown ids are ignored: no timer, and a delete listener's id that is no timer.
    run("node = createTestNode('n') lid = addDeleteListener(node, 'a')");
    run("removeTimer(12345) removeTimer(-1) removeTimer(lid) setTimerTime(12345, 1)");
    EXPECT_EQ(takeLog(), "");
    EXPECT_EQ(TimerQueue::instance().size(), 2u);
    run("removeTimer(idb)");
    EXPECT_EQ(liveReferences(), 0);  // released at once, not when it would have been due
    advance(10);
    EXPECT_EQ(eval("order"), "str:a");
    run("removeTimer(ida)");  // already ended
    EXPECT_EQ(TimerQueue::instance().size(), 0u);
}

TEST_F(TimerTest, TimerRemovedWhileItsBatchFiresDoesNotFireOrRepeat) {
    run("order = ''\n"
        "function a() order = order .. 'a' removeTimer(idb) return true end\n"
        "function b() order = order .. 'b' return true end\n"
        "function s() order = order .. 's' removeTimer(ids) return true end\n"
        "ida = addTimer(10, 'a') idb = addTimer(10, 'b') ids = addTimer(5, 's')");
    advance(10);  // s, a and b are all due; a removes b before its turn, s removes itself
    EXPECT_EQ(eval("order"), "str:sa");
    advance(10);
    EXPECT_EQ(eval("order"), "str:saa");
    EXPECT_EQ(TimerQueue::instance().size(), 1u);
}

TEST_F(TimerTest, SetTimerTimeChangesTheNextIntervalOnly) {
    run("fires = '' step = 0\n"
        "function r() fires = fires .. step .. ' ' return true end\n"
        "id = addTimer(10, 'r')\n"
        "setTimerTime(id, 30)");
    for (int step = 1; step <= 7; ++step) {
        run("step = " + std::to_string(step));
        advance(10);
    }
    // Still due at 10 ms, then every 30 ms.
    EXPECT_EQ(eval("fires"), "str:1 4 7 ");
}

TEST_F(DeleteListenerTest, ListenersRunOnceInOrderWithoutArgumentsThenTheIdIsGone) {
    run("calls = ''\n"
        "function first(...) calls = calls .. 'first' .. select('#', ...) .. ';' end\n"
        "L = {name = 'second'}\n"
        "function L:onDelete(...) calls = calls .. self.name .. select('#', ...) .. ';' end\n"
        "function third() calls = calls .. 'third(' .. select('#', getClassName(node)) .. ');' end\n"
        "node = createTestNode('n')\n"
        "l1 = addDeleteListener(node, 'first')\n"
        "l2 = addDeleteListener(node, 'onDelete', L)\n"
        "l3 = addDeleteListener(node, 'first')\n"
        "l4 = addDeleteListener(node, 'third')\n"
        "removeDeleteListener(node, l3)\n");
    EXPECT_EQ(eval("type(l1), l1 ~= l2"), "str:number,bool:true");
    EXPECT_EQ(liveReferences(), 1);
    run("delete(node)");
    // While its listeners run the entity is already out of reach: its id is refused like an unknown one.
    EXPECT_EQ(eval("calls"), "str:first0;second0;third(0);");
    EXPECT_EQ(TestNode::destroyed, 1);
    const std::string id = eval("node").substr(6);  // "float:<id>"
    EXPECT_EQ(takeLog().rfind("Lua: Unknown entity id: " + id + " method name: getClassName\nCallstack:\n", 0), 0u);

    run("n = select('#', getClassName(node))");
    EXPECT_EQ(eval("n"), "float:0");
    EXPECT_EQ(takeLog().rfind("Lua: Unknown entity id: " + id + " method name: getClassName\nCallstack:\n", 0), 0u);
    run("delete(node)");
    EXPECT_EQ(TestNode::destroyed, 1);
    EXPECT_EQ(takeLog().rfind("Lua: Unknown entity id: " + id + " method name: delete\nCallstack:\n", 0), 0u);

    // Listeners never removed outlive their entity and keep their table until shutdown.
    EXPECT_EQ(liveReferences(), 1);
    ScriptingActionListener::destroyAll();
    EXPECT_EQ(liveReferences(), 0);
}

TEST_F(DeleteListenerTest, AddingAndRemovingWithTableTargetsLeavesNoReferences) {
    run("T = {}\n"
        "function T:x() called = true end\n"
        "node = createTestNode('n')\n"
        "for i = 1, 1000 do\n"
        "  local l = addDeleteListener(node, 'x', T)\n"
        "  removeDeleteListener(node, l)\n"
        "end\n"
        "removeDeleteListener(node, 987654)\n");
    EXPECT_EQ(liveReferences(), 0);
    run("delete(node)");
    EXPECT_EQ(eval("called"), "");
    EXPECT_EQ(TestNode::destroyed, 1);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(DeleteListenerTest, RemovingAListenerByATimersIdLeavesTheTimer) {
    run("fired = false function tk() fired = true end\n"
        "node = createTestNode('n')\n"
        "tid = addTimer(10, 'tk')\n"
        "removeDeleteListener(node, tid)");
    advance(10);
    EXPECT_EQ(eval("fired"), "bool:true");
}

TEST_F(DeleteListenerTest, ListenerDeletingItsOwnEntityAgain) {
    run("count = 0\n"
        "function again() count = count + 1 delete(node) end\n"
        "node = createTestNode('n')\n"
        "addDeleteListener(node, 'again')\n"
        "delete(node)");
    EXPECT_EQ(eval("count"), "float:1");
    EXPECT_EQ(TestNode::destroyed, 1);
    EXPECT_TRUE(TestNode::live().empty());
    EXPECT_EQ(takeLog(), "");
}

TEST_F(DeleteListenerTest, ListenerThatRemovesItselfAndThenFails) {
    // The error is reported under the listener's function name after the listener is gone.
    runChunk("function aDeleteListenerWithAVeryLongName() removeDeleteListener(node, lid) error('after') end",
             "=listeners");
    run("node = createTestNode('n')\n"
        "lid = addDeleteListener(node, 'aDeleteListenerWithAVeryLongName')\n"
        "delete(node)");
    EXPECT_EQ(takeLog(), "Error running lua function: aDeleteListenerWithAVeryLongName\nlisteners:1: after\n");
    EXPECT_EQ(TestNode::destroyed, 1);
}

} // namespace
} // namespace talven::test
