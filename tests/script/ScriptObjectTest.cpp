// Constructor classes: script-owned native objects as userdata, colon-call methods, identity of the
// userdata per native object, and destruction by the garbage collector.

#include "ScriptTestSupport.h"

namespace talven::test {
namespace {

using ScriptObjectTest = ScriptTest;

TEST_F(ScriptObjectTest, NewReturnsUserdataWhoseMethodsRunOnTheNativeObject) {
    run("o = TestObject:new(5)");
    EXPECT_EQ(eval("type(o)"), "str:userdata");
    EXPECT_EQ(eval("o:get()"), "float:5");
    EXPECT_EQ(eval("o:add(3.9)"), "float:8");  // declared int: 3.9 arrives as 3
    EXPECT_EQ(eval("o:get()"), "float:8");
    // The class table is what scripts see as the metatable.
    EXPECT_EQ(eval("rawequal(getmetatable(o), TestObject)"), "bool:true");
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScriptObjectTest, FactoryYieldingNothingGivesNoValue) {
    EXPECT_EQ(eval("select('#', TestObject:new(false))"), "float:0");
    EXPECT_EQ(eval("select('#', TestObject:new())"), "float:0");
    EXPECT_EQ(TestObject::destroyed, 0);
}

TEST_F(ScriptObjectTest, OneUserdataPerNativeObject) {
    run("a = TestObject:new(1) b = TestObject:new(1)");
    EXPECT_EQ(eval("rawequal(a, b)"), "bool:false");
    // The factory hands out the same native object twice: the script sees one userdata.
    run("s1 = TestObject:new('shared') s2 = TestObject:new('shared')");
    EXPECT_EQ(eval("rawequal(s1, s2)"), "bool:true");
    run("s1:add(4)");
    EXPECT_EQ(eval("s2:get()"), "float:4");
}

TEST_F(ScriptObjectTest, GarbageCollectionDestroysEachNativeObjectOnce) {
    run("a = TestObject:new(1)\n"
        "s1 = TestObject:new('shared')\n"
        "s2 = TestObject:new('shared')\n"
        "keep = TestObject:new(2)\n");
    EXPECT_EQ(TestObject::destroyed, 0);
    run("a, s1 = nil, nil collectgarbage('collect') collectgarbage('collect')");
    EXPECT_EQ(TestObject::destroyed, 1);  // s2 still holds the shared one
    run("s2 = nil collectgarbage('collect') collectgarbage('collect')");
    EXPECT_EQ(TestObject::destroyed, 2);
    EXPECT_EQ(TestObject::shared, nullptr);
    EXPECT_EQ(eval("keep:get()"), "float:2");
    // Closing the interpreter collects what is left, once.
    destroyScriptSystem();
    EXPECT_EQ(TestObject::destroyed, 3);
}

TEST_F(ScriptObjectTest, NewObjectAtTheAddressOfACollectedOneGetsItsOwnUserdata) {
    run("first = TestSlotObject:new()");
    EXPECT_EQ(eval("first:serial()"), "float:1");
    run("first = nil collectgarbage('collect') collectgarbage('collect')");
    ASSERT_FALSE(TestSlotObject::inUse);
    // Same address as the collected object: a stale userdata from the cache would hold no object.
    run("second = TestSlotObject:new()");
    EXPECT_EQ(eval("type(second), second:serial()"), "str:userdata,float:2");
}

TEST_F(ScriptObjectTest, DerivedClassReachesParentMethods) {
    run("c = TestChildObject:new(4) o = TestObject:new(1)");
    EXPECT_EQ(eval("c:get(), c:add(1), c:childOnly()"), "float:4,float:5,float:1");
    EXPECT_EQ(eval("o.childOnly == nil"), "bool:true");
    // A parent method given a child object runs on that object.
    EXPECT_EQ(eval("TestObject.get(c)"), "float:5");
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScriptObjectTest, MethodOnAValueWithoutMetatable) {
    EXPECT_EQ(eval("select('#', TestObject.get(5))"), "float:0");
    EXPECT_EQ(takeLog(), "No meta table\n");
    EXPECT_EQ(eval("select('#', TestObject.get())"), "float:0");
    EXPECT_EQ(takeLog(), "No meta table\n");
}

TEST_F(ScriptObjectTest, TableArgumentsToMethodsAreReleased) {
    run("o = TestObject:new(1) for i = 1, 1000 do o:add({}) TestObject:new({}) end");
    EXPECT_EQ(eval("o:get()"), "float:1");  // a table reads as 0 for an int
    EXPECT_EQ(liveReferences(), 0);
}

} // namespace
} // namespace talven::test
