// Script calls of entity methods: dispatch by the entity's class, argument conversion, results,
// and the reports for ids that name nothing.

#include "ScriptTestSupport.h"

namespace talven::test {
namespace {

using EntityMethodTest = ScriptTest;

TEST_F(EntityMethodTest, ArgumentsConvertByDeclaredTypeAndLuaType) {
    // record is declared (int, float) and reports slots 0..2.
    struct Case {
        const char* args;
        const char* slots;
    };
    const Case cases[] = {
        {"2.7, 2.7", "int:2,float:2.7,none"},
        {"-2.7, -1", "int:-2,float:-1,none"},
        {"1", "int:1,none,none"},               // a missing argument: value 0, tag 0
        {"", "none,none,none"},
        {"1, 2, 3", "int:1,float:2,none"},      // an extra argument is ignored
        {"true, false", "bool:true,bool:false,none"},
        {"'5', 'x'", "str:5,str:x,none"},       // strings stay strings whatever the declaration
        {"{}, {}", "ref,ref,none"},
        {"nil, print", "int:0,float:0,none"},   // nil and functions keep the declared tag, value 0
        {"4294967295, 0", "int:-1,float:0,none"},  // integers wrap modulo 2^32: all bits set
        {"-4294967297, 0", "int:-1,float:0,none"},
        // Not a number a C conversion could give: stays a float, reads as 0 through argInt.
        {"math.huge, -math.huge", "float:inf,float:-inf,none"},
    };
    TestNode* node = makeEntity<TestNode>("node");
    for (const Case& c : cases) {
        captures().clear();
        EXPECT_EQ(run(std::string("record(node") + (*c.args ? ", " : "") + c.args + ")"), 0) << c.args;
        ASSERT_EQ(captures().size(), 1u) << c.args;
        EXPECT_EQ(captures()[0], c.slots) << c.args;
        EXPECT_EQ(lastRecordTarget(), static_cast<void*>(node)) << c.args;
    }
    EXPECT_EQ(liveReferences(), 0);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(EntityMethodTest, NumbersBecomeFloatsUnlessDeclaredInteger) {
    // recordMixed is declared (bool, string, any): numbers become floats in all three.
    struct Case {
        const char* args;
        const char* slots;
    };
    const Case cases[] = {
        {"1, 2, 3.5", "float:1,float:2,float:3.5"},
        {"true, 'a', false", "bool:true,str:a,bool:false"},
        {"nil, nil, nil", "bool:false,str:(null),none"},
    };
    for (const Case& c : cases) {
        captures().clear();
        run(std::string("recordMixed(") + c.args + ")");
        ASSERT_EQ(captures().size(), 1u) << c.args;
        EXPECT_EQ(captures()[0], c.slots) << c.args;
    }
}

TEST_F(EntityMethodTest, ResultsArePushedByTheirTag) {
    struct Case {
        const char* name;
        void (*set)(ScriptValue&);
        const char* seen;  // what Lua sees: value count, then type and value of each result
    };
    static const char* const kText = "abc";
    const Case cases[] = {
        {"int", [](ScriptValue& v) { v.setInt(5); }, "float:3,str:number 5,str:nil nil,str:nil nil"},
        {"bool", [](ScriptValue& v) { v.setBool(true); }, "float:3,str:boolean true,str:nil nil,str:nil nil"},
        {"float", [](ScriptValue& v) { v.setFloat(2.5f); }, "float:3,str:number 2.5,str:nil nil,str:nil nil"},
        {"string", [](ScriptValue& v) { v.setString(kText); }, "float:3,str:string abc,str:nil nil,str:nil nil"},
        {"null string", [](ScriptValue& v) { v.setString(nullptr); }, "float:3,str:nil nil,str:nil nil,str:nil nil"},
        {"untyped", [](ScriptValue& v) { v.clear(); }, "float:3,str:nil nil,str:nil nil,str:nil nil"},
        {"reference tag", [](ScriptValue& v) { v.clear(); v.type = SCRIPT_REFERENCE; },
         "float:3,str:nil nil,str:nil nil,str:nil nil"},
    };
    makeEntity<TestNode>("node");
    const char* const show = "local function show(v) return type(v) .. ' ' .. tostring(v) end ";
    for (const Case& c : cases) {
        nextResults() = ScriptCallFrame();
        c.set(nextResults().result(0));
        // The same conversion for a global function and for an entity method.
        for (const char* call : {"produce()", "threeResults(node)"}) {
            captures().clear();
            run(std::string(show) + "local a, b, c = " + call + " capture(select('#', " + call +
                "), show(a), show(b), show(c))");
            ASSERT_EQ(captures().size(), 1u) << c.name << " " << call;
            EXPECT_EQ(captures()[0], c.seen) << c.name << " " << call;
        }
    }
}

TEST_F(EntityMethodTest, MethodLookupWalksTheClassChainFromTheEntitysClass) {
    makeEntity<TestNode>("node");
    makeEntity<TestCamera>("camera");
    struct Case {
        const char* call;
        const char* result;
    };
    // Interleaved, so a per-class cache that mixed classes up would show.
    const Case cases[] = {
        {"whoAmI(node)", "str:TestNode"},
        {"whoAmI(camera)", "str:TestCamera"},     // the same name, the camera class's own method
        {"whoAmI(node)", "str:TestNode"},
        {"nodeOnly(camera)", "float:7"},          // parent class method
        {"getClassName(camera)", "str:TestCamera"},  // grandparent (Entity) method
        {"getClassName(node)", "str:TestNode"},
        {"whoAmI(camera)", "str:TestCamera"},
        {"select('#', saveXMLFile(camera))", "float:0"},  // in no class of the chain: nothing
        {"select('#', getXMLInt(node, 'a'))", "float:0"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.call), c.result) << c.call;
    EXPECT_EQ(takeLog(), "");
}

TEST_F(EntityMethodTest, IdsThatNameNoEntity) {
    TestNode* node = makeEntity<TestNode>("node");
    const int id = node->getId();
    TestNode* gone = makeEntity<TestNode>("gone");
    const int goneId = gone->getId();
    delete gone;
    const std::string callStack = "Callstack:\n  [string \"n = select('#', whoAmI(";
    struct Case {
        std::string id;
        int values;
        std::string log;  // first line only; the call stack is checked separately
    };
    const Case cases[] = {
        {"nil", 0, ""},
        {"{}", 0, ""},
        {"true", 0, ""},
        {"0", 0, "Lua: Unknown entity id: 0 method name: whoAmI\n"},
        {"'abc'", 0, "Lua: Unknown entity id: 0 method name: whoAmI\n"},
        {std::to_string(goneId), 0, "Lua: Unknown entity id: " + std::to_string(goneId) + " method name: whoAmI\n"},
        {std::to_string(id), 1, ""},
        {"'" + std::to_string(id) + "'", 1, ""},  // a numeric string is an id too
        {std::to_string(id) + ".9", 1, ""},
    };
    for (const Case& c : cases) {
        run("n = select('#', whoAmI(" + c.id + "))");
        EXPECT_EQ(eval("n"), "float:" + std::to_string(c.values)) << c.id;
        const std::string text = takeLog();
        EXPECT_EQ(text.substr(0, c.log.size()), c.log) << c.id;
        if (c.log.empty()) {
            EXPECT_EQ(text, "") << c.id;
        } else {
            EXPECT_EQ(text.substr(c.log.size(), callStack.size()), callStack) << c.id;
        }
    }
}

TEST_F(EntityMethodTest, UnknownIdReportsTheCallStackWithTheCalledNames) {
    const std::string code =
        "function outer()\n"
        "  inner()\n"
        "end\n"
        "function inner()\n"
        "  count = select('#', record(0, 1))\n"
        "end\n"
        "outer()\n";
    EXPECT_EQ(runChunk(code, "=stack"), 0);
    EXPECT_TRUE(captures().empty());  // record itself never ran
    EXPECT_EQ(takeLog(),
              "Lua: Unknown entity id: 0 method name: record\n"
              "Callstack:\n"
              "  stack@5 (record)\n"
              "    stack@2 (inner)\n"
              "      stack@7 (outer)\n");
    EXPECT_EQ(eval("count"), "float:0");
}

TEST_F(EntityMethodTest, EntityOfAnUnregisteredClassIsReported) {
    makeEntity<TestOrphan>("orphan");
    EXPECT_EQ(run("n = select('#', whoAmI(orphan))"), 0);
    EXPECT_EQ(takeLog(),
              "Lua: Unknown class Name: TestOrphan method name: whoAmI\n"
              "Callstack:\n"
              "  [string \"n = select('#', whoAmI(orphan))\"]@1 (whoAmI)\n");
    EXPECT_EQ(eval("n"), "float:0");
}

TEST_F(EntityMethodTest, ConstructionFunctionsRunTheFactoryAndReturnTheId) {
    EXPECT_EQ(run("made = createTestNode('made', 3, {})"), 0);
    ASSERT_EQ(captures().size(), 1u);
    EXPECT_EQ(captures()[0], "str:made,float:3,ref");  // no declared types: numbers are floats
    ASSERT_EQ(TestNode::live().size(), 1u);
    TestNode* made = *TestNode::live().begin();
    EXPECT_EQ(made->name(), "made");
    EXPECT_EQ(eval("made"), "float:" + std::to_string(made->getId()));
    EXPECT_EQ(eval("whoAmI(made)"), "str:TestNode");

    // A factory that yields nothing gives no value at all, not nil.
    EXPECT_EQ(eval("select('#', createTestNode(false))"), "float:0");
    EXPECT_EQ(TestNode::live().size(), 1u);
    // Only classes with a factory get a construction function.
    EXPECT_EQ(eval("type(createTestCamera), type(createTestNode)"), "str:nil,str:function");
    EXPECT_EQ(liveReferences(), 0);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(EntityMethodTest, TableArgumentsNoNativeKeepsAreReleasedAfterTheCall) {
    makeEntity<TestNode>("node");
    // The count itself works: a kept table shows.
    run("keepTable({})");
    EXPECT_EQ(liveReferences(), 1);
    run("for i = 1, 1000 do\n"
        "  record(node, {}, {})\n"
        "  recordMixed({}, {}, {})\n"
        "  createTestNode(false, {})\n"
        "  TestObject:new({})\n"
        "  whoAmI(node, {})\n"
        "end");
    EXPECT_EQ(liveReferences(), 1);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(EntityMethodTest, AnExceptionFromANativeEndsAsAnErrorOfThatCall) {
    // Each call returns nothing, is reported with its name and the call stack, and the script runs on.
    struct Case {
        const char* call;
        const char* report;
    };
    const Case cases[] = {
        {"throwNative('std')", "Lua: Native error: vector::reserve method name: throwNative\nCallstack:\n"},
        {"throwNative('int')", "Lua: Native error: unknown exception method name: throwNative\nCallstack:\n"},
        {"throwOnNode(node)", "Lua: Native error: std::bad_alloc method name: throwOnNode\nCallstack:\n"},
        {"object:throwOnObject()", "Lua: Native error: slot 11 method name: throwOnObject\nCallstack:\n"},
    };
    makeEntity<TestNode>("node");
    run("object = TestObject:new(3)");
    for (const Case& c : cases) {
        EXPECT_EQ(run(std::string("n = select('#', ") + c.call + ") after = true"), 0) << c.call;
        EXPECT_EQ(eval("n, after"), "float:0,bool:true") << c.call;
        EXPECT_EQ(takeLog().rfind(c.report, 0), 0u) << c.call;
        run("after = nil");
    }
    EXPECT_EQ(eval("object:get()"), "float:3");
}

} // namespace
} // namespace talven::test
