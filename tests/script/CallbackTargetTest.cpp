// Registrations with table targets (timers, delete listeners) keep one reference to the table while
// they last and give it back when they end, however they end. Counted twice: the script system's
// own count and the tables actually held in the Lua registry.

#include "ScriptTestSupport.h"

#include "script/LuaScriptSystem.h"
#include "script/ScriptCallbacks.h"

extern "C" {
#include <lua.h>
}

namespace talven::test {
namespace {

class CallbackTargetTest : public ScriptTest {
protected:
    // Tables held by integer keys of the registry: the script references (released slots hold the
    // numbers of the free list).
    int registryTables() {
        auto* lua = dynamic_cast<LuaScriptSystem*>(scripts);
        if (!lua) return -1;
        lua_State* L = lua->state();
        int count = 0;
        lua_pushnil(L);
        while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
            if (lua_type(L, -2) == LUA_TNUMBER && lua_istable(L, -1)) ++count;
            lua_pop(L, 1);
        }
        return count;
    }
};

TEST_F(CallbackTargetTest, AThousandRegistrationsLeaveNoReferenceBehind) {
    // Each case runs a thousand registrations with a table target and ends all of them; `calls`
    // counts the method calls, which must have reached the target as self.
    struct Case {
        const char* what;
        const char* code;
        int pending;      // registrations still holding the table before the clock moves
        float advanceMs;  // the timer clock afterwards
        int calls;
        const char* log;  // expected once per call
    };
    const Case cases[] = {
        {"timers added and removed", "for i = 1, 1000 do removeTimer(addTimer(10, 'tick', T)) end", 0, 20, 0, ""},
        {"timers ending by returning false", "T.result = false for i = 1, 1000 do addTimer(5, 'tick', T) end", 1000,
         5, 1000, ""},
        {"timers ending by returning nothing", "T.result = nil for i = 1, 1000 do addTimer(5, 'tick', T) end", 1000,
         5, 1000, ""},
        {"timers ending by returning a number", "T.result = 1 for i = 1, 1000 do addTimer(5, 'tick', T) end", 1000, 5,
         1000, ""},
        {"timers ending by a failing callback", "for i = 1, 1000 do addTimer(5, 'fail', T) end", 1000, 5, 1000,
         "Error running lua function: fail\ncallbacks:3: failed\n"},
        {"timers whose target lacks the method", "for i = 1, 1000 do addTimer(5, 'absent', T) end", 1000, 5, 0, ""},
        {"repeating timers removing themselves", "for i = 1, 1000 do addSelfRemovingTimer() end", 1000, 5, 1000, ""},
        {"timers re-timed and removed",
         "for i = 1, 1000 do local id = addTimer(10, 'tick', T) setTimerTime(id, 1) removeTimer(id) end", 0, 20, 0,
         ""},
        {"delete listeners added and removed",
         "local node = createTestNode('n')\n"
         "for i = 1, 1000 do removeDeleteListener(node, addDeleteListener(node, 'tick', T)) end\n"
         "delete(node)",
         0, 0, 0, ""},
        {"delete listeners removed after they ran",
         "local ids = {}\n"
         "local node = createTestNode('n')\n"
         "for i = 1, 1000 do ids[i] = addDeleteListener(node, 'tick', T) end\n"
         "delete(node)\n"
         "local other = createTestNode('o')\n"
         "for i = 1, 1000 do removeDeleteListener(other, ids[i]) end\n"
         "delete(other)",
         0, 0, 1000, ""},
    };
    runChunk("T = {calls = 0}\n"
             "function T:tick() if self == T then self.calls = self.calls + 1 end return self.result end\n"
             "function T:fail() if self == T then self.calls = self.calls + 1 end error('failed') end\n"
             "function tick() T.calls = -1e9 end\n"  // the global of the same name must never run
             "function fail() T.calls = -1e9 end\n",
             "=callbacks");
    // A target of its own per timer, whose method removes its timer and then asks to repeat.
    run("function addSelfRemovingTimer()\n"
        "  local target = {}\n"
        "  function target:selfRemove()\n"
        "    if self == target then T.calls = T.calls + 1 end\n"
        "    removeTimer(self.id)\n"
        "    return true\n"
        "  end\n"
        "  target.id = addTimer(5, 'selfRemove', target)\n"
        "end\n"
        "function selfRemove() T.calls = -1e9 end");
    const int referencesBefore = liveReferences();
    const int tablesBefore = registryTables();
    ASSERT_GE(tablesBefore, 0);
    for (const Case& c : cases) {
        run("T.calls = 0");
        EXPECT_EQ(runChunk(c.code, "=case"), 0) << c.what;
        EXPECT_EQ(liveReferences(), referencesBefore + c.pending) << c.what;
        EXPECT_EQ(registryTables(), tablesBefore + c.pending) << c.what;
        if (c.advanceMs > 0) TimerQueue::instance().advance(c.advanceMs);
        EXPECT_EQ(eval("T.calls"), "float:" + std::to_string(c.calls)) << c.what;
        std::string expectedLog;
        for (int i = 0; i < c.calls && *c.log; ++i) expectedLog += c.log;
        EXPECT_EQ(takeLog(), expectedLog) << c.what;
        EXPECT_EQ(TimerQueue::instance().size(), 0u) << c.what;
        EXPECT_EQ(liveReferences(), referencesBefore) << c.what;
        EXPECT_EQ(registryTables(), tablesBefore) << c.what;
    }
}

TEST_F(CallbackTargetTest, EachRegistrationHoldsItsTargetUntilItEnds) {
    // The table is reachable only through the registrations: they keep it alive, and each one its
    // own reference.
    run("do\n"
        "  local target = {calls = 0}\n"
        "  function target:tick() self.calls = self.calls + 1 seen = self.calls return true end\n"
        "  a = addTimer(10, 'tick', target)\n"
        "  b = addTimer(10, 'tick', target)\n"
        "end\n"
        "collectgarbage() collectgarbage()");
    EXPECT_EQ(liveReferences(), 2);
    TimerQueue::instance().advance(10);
    EXPECT_EQ(eval("seen"), "float:2");
    run("removeTimer(a) collectgarbage()");
    EXPECT_EQ(liveReferences(), 1);
    TimerQueue::instance().advance(10);
    EXPECT_EQ(eval("seen"), "float:3");
    run("removeTimer(b)");
    EXPECT_EQ(liveReferences(), 0);

    // Anything but a table calls the global function and keeps nothing.
    run("function tick() globalCalls = (globalCalls or 0) + 1 end\n"
        "addTimer(1, 'tick', 'not a table') addTimer(1, 'tick', 5) addTimer(1, 'tick', print)");
    EXPECT_EQ(liveReferences(), 0);
    TimerQueue::instance().advance(1);
    EXPECT_EQ(eval("globalCalls"), "float:3");
    EXPECT_EQ(takeLog(), "");
}

} // namespace
} // namespace talven::test
