// The engine calling script code (callFunction) and running chunks (executeBuffer): how functions are
// found, arguments and results converted, and errors reported.

#include "ScriptTestSupport.h"

#include "script/LuaScriptSystem.h"

#include <functional>

extern "C" {
#include <lua.h>
}

namespace talven::test {
namespace {

using CallFunctionTest = ScriptTest;

// Every argument as type:value, tables by their field `tag`.
const char* const kTake =
    "function take(...)\n"
    "  local t = {}\n"
    "  for i = 1, select('#', ...) do\n"
    "    local v = select(i, ...)\n"
    "    t[#t + 1] = type(v) .. ':' .. tostring(type(v) == 'table' and v.tag or v)\n"
    "  end\n"
    "  last = table.concat(t, ' ')\n"
    "end\n";

TEST_F(CallFunctionTest, ArgumentsArePushedByTag) {
    run(kTake);
    run("keepTable({tag = 'kept'})");
    ScriptCallFrame frame;
    frame.arg(0).setInt(5);
    frame.arg(1).setBool(true);
    frame.arg(2).setFloat(2.5f);
    frame.arg(3).setString("s");
    frame.arg(4).type = SCRIPT_REFERENCE;
    frame.arg(4).ref = keptReference(0);
    // arg(5) stays untyped
    ASSERT_TRUE(scripts->callFunction("take", frame, 6, 0, nullptr));
    EXPECT_EQ(eval("last"), "str:number:5 boolean:true number:2.5 string:s table:kept nil:nil");

    ASSERT_TRUE(scripts->callFunction("take", frame, 2, 0, nullptr));
    EXPECT_EQ(eval("last"), "str:number:5 boolean:true");
    ASSERT_TRUE(scripts->callFunction("take", frame, 0, 0, nullptr));
    EXPECT_EQ(eval("last"), "str:");
    EXPECT_EQ(liveReferences(), 1);  // pushing a reference does not consume it
}

TEST_F(CallFunctionTest, ResultsAreStoredByLuaTypeAndOtherTypesKeepTheSlot) {
    run("function give() return true, 7, nil end\n"
        "function giveTwo() return false, 2.5 end\n"
        "function giveTable() return {}, print end\n");
    struct Case {
        const char* function;
        const char* slots;  // result slots 10..12 afterwards; each starts as int:99
    };
    const Case cases[] = {
        {"give", "bool:true,float:7,int:99"},   // numbers always come back as floats
        {"giveTwo", "bool:false,float:2.5,int:99"},  // a missing result keeps the slot
        {"giveTable", "int:99,int:99,int:99"},
    };
    for (const Case& c : cases) {
        ScriptCallFrame frame;
        for (int i = 0; i < kScriptMaxResults; ++i) frame.result(i).setInt(99);
        ASSERT_TRUE(scripts->callFunction(c.function, frame, 0, 3, nullptr)) << c.function;
        EXPECT_EQ(describe(frame.result(0)) + "," + describe(frame.result(1)) + "," + describe(frame.result(2)),
                  c.slots)
            << c.function;
    }
    EXPECT_EQ(takeLog(), "");
}

TEST_F(CallFunctionTest, StringResultIsReportedAndReadsAsNull) {
    run("function str() return 'hello', 1 end");
    ScriptCallFrame frame;
    EXPECT_TRUE(scripts->callFunction("str", frame, 0, 2, nullptr));
    EXPECT_EQ(takeLog(), "Error running lua function: String not allowed as return value str\n");
    EXPECT_EQ(describe(frame.result(0)), "str:NULL");
    EXPECT_EQ(describe(frame.result(1)), "float:1");
}

TEST_F(CallFunctionTest, DottedNameCallsAFieldOfAGlobalTableWithTheTable) {
    run(kTake);
    run("T = {tag = 'T'}\n"
        "function T.m(...) take(...) end\n"
        "A = {['b.c'] = function(...) take(...) end, tag = 'A'}\n"
        "U = {tag = 'U', m = function(...) take(...) end}\n");
    run("keepTable(U)");
    ScriptCallFrame frame;
    frame.arg(0).setInt(3);
    ASSERT_TRUE(scripts->callFunction("T.m", frame, 1, 0, nullptr));
    EXPECT_EQ(eval("last"), "str:table:T number:3");
    // Split at the first dot only.
    ASSERT_TRUE(scripts->callFunction("A.b.c", frame, 1, 0, nullptr));
    EXPECT_EQ(eval("last"), "str:table:A number:3");
    // A dotted name wins over a target.
    ASSERT_TRUE(scripts->callFunction("T.m", frame, 1, 0, keptReference(0)));
    EXPECT_EQ(eval("last"), "str:table:T number:3");
}

TEST_F(CallFunctionTest, TargetReferenceCallsTheNamedMethodOfTheTable) {
    run(kTake);
    run("m = function() last = 'global' end\n"
        "T = {tag = 'target', m = function(...) take(...) end}\n"
        "keepTable(T)");
    ScriptCallFrame frame;
    frame.arg(0).setString("x");
    ASSERT_TRUE(scripts->callFunction("m", frame, 1, 0, keptReference(0)));
    EXPECT_EQ(eval("last"), "str:table:target string:x");
    ASSERT_TRUE(scripts->callFunction("m", frame, 1, 0, nullptr));
    EXPECT_EQ(eval("last"), "str:global");
}

TEST_F(CallFunctionTest, MissingFunctionsReturnFalseWithoutAMessage) {
    run("notAFunction = 5\n"
        "NotATable = 5\n"
        "T = {field = 1}\n"
        "Empty = {}\n"
        "keepTable(Empty)\n"
        "function global() called = true end\n");
    struct Case {
        const char* name;
        bool withTarget;
    };
    const Case cases[] = {
        {"nothing", false},     {"notAFunction", false}, {"NoTable.m", false},
        {"NotATable.m", false}, {"T.missing", false},    {"T.field", false},
        {"T.", false},          {".m", false},           {"global", true},  // the target lacks it
    };
    for (const Case& c : cases) {
        ScriptCallFrame frame;
        frame.result(0).setInt(99);
        EXPECT_FALSE(scripts->callFunction(c.name, frame, 0, 1, c.withTarget ? keptReference(0) : nullptr)) << c.name;
        EXPECT_EQ(describe(frame.result(0)), "int:99") << c.name;
    }
    EXPECT_EQ(eval("called"), "");  // nil
    EXPECT_EQ(takeLog(), "");
}

// Lookups run metamethods. Outside a protected call an error raised there ended the process through
// the panic handler; "strict" globals (an __index that raises for names never assigned) are a common
// way to write Lua and raise for every function a game does not define.
TEST_F(CallFunctionTest, LookupsThroughMetamethodsAreProtected) {
    run(kTake);
    run("Class = {tag = 'object'}\n"
        "function Class:m(...) take(self, ...) end\n"
        "object = setmetatable({}, {__index = Class})\n"
        "keepTable(object)\n"
        "hostile = setmetatable({}, {__index = function(_, k) error('no field ' .. k) end})\n"
        "keepTable(hostile)\n"
        "Hostile = hostile\n"
        "setmetatable(_G, {__index = function(_, k) error('undeclared ' .. k, 2) end})\n");
    ScriptCallFrame frame;
    frame.arg(0).setInt(4);
    // A method inherited through __index is found.
    ASSERT_TRUE(scripts->callFunction("m", frame, 1, 0, keptReference(0)));
    EXPECT_EQ(eval("last"), "str:table:object number:4");
    struct Case {
        const char* name;
        ScriptReference* target;
    };
    const Case missing[] = {
        {"update", nullptr},      // a strict global never assigned
        {"Missing.m", nullptr},   // the same for the table of a dotted name
        {"Hostile.m", nullptr},   // a table whose __index raises
        {"m", keptReference(1)},  // a target whose __index raises
    };
    for (const Case& c : missing) {
        frame.result(0).setInt(99);
        EXPECT_FALSE(scripts->callFunction(c.name, frame, 0, 1, c.target)) << c.name;
        EXPECT_EQ(describe(frame.result(0)), "int:99") << c.name;
    }
    EXPECT_EQ(takeLog(), "");
    // A failing chunk looks up _ALERT, which the strict globals do not have either.
    EXPECT_EQ(runChunk("error('bad')", "=chunk"), 2);
    EXPECT_EQ(takeLog(), "chunk:1: bad\n");
}

TEST_F(CallFunctionTest, RuntimeErrorIsLoggedAndTheFunctionRunsAgainNextTime) {
    runChunk("calls = 0\n"
             "function update(dt)\n"
             "  calls = calls + 1\n"
             "  error('broken at ' .. dt)\n"
             "end\n",
             "=game");
    ScriptCallFrame frame;
    frame.arg(0).setFloat(16.0f);
    for (int frameNumber = 1; frameNumber <= 3; ++frameNumber) {
        EXPECT_FALSE(scripts->callFunction("update", frame, 1, 0, nullptr));
        EXPECT_EQ(takeLog(), "Error running lua function: update\ngame:4: broken at 16\n");
        EXPECT_EQ(eval("calls"), "float:" + std::to_string(frameNumber));
    }
}

// The engine calls a function that hands over to a native one in a tail call: no Lua frame is left
// to name, so the error stands without a "Callstack:" heading; with a caller the stack is listed.
TEST_F(CallFunctionTest, AnErrorWithoutALuaCallerListsNoEmptyStack) {
    run("function handOver() return getClassName(987654) end\n"
        "function wrapped() local name = getClassName(987653) return name end");
    ScriptCallFrame frame;
    ASSERT_TRUE(scripts->callFunction("handOver", frame, 0, 0, nullptr));
    EXPECT_EQ(takeLog(), "Lua: Unknown entity id: 987654 method name: getClassName\n");
    ASSERT_TRUE(scripts->callFunction("wrapped", frame, 0, 0, nullptr));
    const std::string log = takeLog();
    EXPECT_EQ(log.rfind("Lua: Unknown entity id: 987653 method name: getClassName\nCallstack:\n  ", 0), 0u) << log;
}

TEST_F(CallFunctionTest, ChunkErrorsGoToTheAlertFunctionOrTheLog) {
    struct Case {
        const char* setup;
        const char* code;
        int status;
        const char* log;
        const char* alerted;  // the value of `alerted` afterwards, empty for nil
    };
    const Case cases[] = {
        {"", "x = = 1", 3, "chunk:1: unexpected symbol near '='\n", ""},
        {"", "error('bad')", 2, "chunk:1: bad\n", ""},
        {"", "error(42, 0)", 2, "42\n", ""},  // not a string: its string form
        {"_ALERT = 5", "error('bad')", 2, "chunk:1: bad\n", ""},
        {"function _ALERT(m) alerted = m end", "error('bad')", 2, "", "str:chunk:1: bad"},
        {"function _ALERT(m) alerted = m end", "x = = 1", 3, "", "str:chunk:1: unexpected symbol near '='"},
        // An alert function that fails itself is not reported again.
        {"function _ALERT(m) alerted = m error('again') end", "error('bad')", 2, "", "str:chunk:1: bad"},
        {"function _ALERT(m) alerted = m end", "x = 1", 0, "", ""},
    };
    for (const Case& c : cases) {
        run(std::string("_ALERT = nil alerted = nil ") + c.setup);
        EXPECT_EQ(runChunk(c.code, "=chunk"), c.status) << c.setup << " / " << c.code;
        EXPECT_EQ(takeLog(), c.log) << c.setup << " / " << c.code;
        EXPECT_EQ(eval("alerted"), c.alerted) << c.setup << " / " << c.code;
    }
}

TEST_F(CallFunctionTest, ExecuteStringUsesTheCodeAsChunkName) {
    EXPECT_EQ(run("error('here')"), 2);
    EXPECT_EQ(takeLog(), "[string \"error('here')\"]:1: here\n");
}

TEST_F(CallFunctionTest, NoPathLeavesValuesOnTheLuaStack) {
    auto* lua = dynamic_cast<LuaScriptSystem*>(scripts);
    ASSERT_NE(lua, nullptr);
    run("T = {} function T.m() return 1, 2, 3 end\n"
        "function ok() return 1, 2, 3 end\n"
        "function bad() error('x') end\n"
        "function str() return 's' end\n"
        "notAFunction = 1\n");
    run("keepTable(T)");
    struct Case {
        const char* what;
        std::function<void()> action;
    };
    ScriptCallFrame frame;
    const Case cases[] = {
        {"chunk with results", [&] { run("return 1, 2, 3"); }},
        {"chunk syntax error", [&] { run("x = = 1"); }},
        {"chunk runtime error", [&] { run("error('x')"); }},
        {"call", [&] { scripts->callFunction("ok", frame, 0, 3, nullptr); }},
        {"call fewer results", [&] { scripts->callFunction("ok", frame, 0, 1, nullptr); }},
        {"call error", [&] { scripts->callFunction("bad", frame, 0, 1, nullptr); }},
        {"call string result", [&] { scripts->callFunction("str", frame, 0, 1, nullptr); }},
        {"missing", [&] { scripts->callFunction("notAFunction", frame, 0, 1, nullptr); }},
        {"missing table", [&] { scripts->callFunction("X.m", frame, 0, 1, nullptr); }},
        {"missing field", [&] { scripts->callFunction("T.x", frame, 0, 1, nullptr); }},
        {"missing target field", [&] { scripts->callFunction("x", frame, 0, 1, keptReference(0)); }},
        {"dotted call", [&] { scripts->callFunction("T.m", frame, 0, 3, nullptr); }},
        {"unknown id", [&] { run("whoAmI(0)"); }},
    };
    for (const Case& c : cases) {
        c.action();
        EXPECT_EQ(lua_gettop(lua->state()), 0) << c.what;
    }
}

} // namespace
} // namespace talven::test
