#pragma once
// A script system per test with the core classes and functions plus small test classes, and helpers
// to run Lua and read back what the natives saw.
//
// Test classes (published like the engine's own):
//   TestNode   (entity class, parent Entity, factory createTestNode)
//     record(int, float)   records argument slots 0..2 as text
//     whoAmI() -> string   "TestNode"
//     nodeOnly() -> int    7
//     threeResults() -> (any, any, any) the result slots set in nextResults()
//     throwOnNode()        throws std::bad_alloc
//   TestCamera (entity class, parent TestNode, no factory)
//     whoAmI() -> string   "TestCamera"
//   TestObject (constructor class: TestObject:new(n) / TestObject:new("shared"))
//     get() -> int, add(int) -> int, throwOnObject() throws std::out_of_range
//   TestChildObject (constructor class, parent TestObject)
//     childOnly() -> int   1
//   TestSlotObject (constructor class whose objects all live at one address)
//     serial() -> int
// Global natives:
//   capture(...)               records up to ten arguments as text (trailing empty slots dropped)
//   recordMixed(bool, string, any)   records slots 0..2 as text
//   produce() -> (any, any, any)     the result slots set in nextResults()
//   keepTable(t) -> int              keeps the reference to t (see keptReference()), returns its index
//   throwNative(kind) -> int         throws std::length_error ("std") or an int (anything else)

#include "base/Entity.h"
#include "base/Log.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace talven::test {

class TestNode : public Entity {
public:
    explicit TestNode(std::string name);
    ~TestNode() override;
    const char* getClassName() const override { return "TestNode"; }

    static std::set<TestNode*>& live();
    static int destroyed;
};

class TestCamera final : public TestNode {
public:
    using TestNode::TestNode;
    const char* getClassName() const override { return "TestCamera"; }
};

// Its class is never registered.
class TestOrphan final : public TestNode {
public:
    using TestNode::TestNode;
    const char* getClassName() const override { return "TestOrphan"; }
};

class TestObject : public ScriptObject {
public:
    explicit TestObject(int value) : value(value) {}
    ~TestObject() override;
    int value;

    static int destroyed;
    static TestObject* shared;  // what TestObject:new("shared") hands out while it lives
};

class TestChildObject final : public TestObject {
public:
    using TestObject::TestObject;
};

// Every instance occupies the same static storage, so a new object gets the address of the last
// one collected.
class TestSlotObject final : public ScriptObject {
public:
    explicit TestSlotObject(int serial) : serial(serial) {}
    static void* operator new(std::size_t size);
    static void operator delete(void* memory) noexcept;
    int serial;

    static bool inUse;
};

// "int:2", "float:2.7", "bool:true", "str:x", "ref", "none" (zero value and tag 0) or
// "none:dirty" (tag 0 with a value left in the slot).
std::string describe(const ScriptValue& value);

// One line per call of capture(), record() and recordMixed(), and per factory call of TestNode.
std::vector<std::string>& captures();
// The frame whose result slots produce() and threeResults() copy.
ScriptCallFrame& nextResults();
// The target the last record() call ran on.
void* lastRecordTarget();
ScriptReference* keptReference(int index);

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    int run(const std::string& code) { return scripts->executeString(code.c_str()); }
    int runChunk(const std::string& code, const std::string& chunkName) {
        return scripts->executeBuffer(code.data(), code.size(), chunkName.c_str());
    }
    // capture(<expressions>) and what it recorded; "<nothing>" when capture did not run.
    std::string eval(const std::string& expressions);
    // A registered entity owned by the fixture, published to Lua as the global `global`.
    template <class T>
    T* makeEntity(const std::string& global, const std::string& name = "entity") {
        T* entity = new T(name);
        run(global + " = " + std::to_string(entity->getId()));
        return entity;
    }
    std::string takeLog() { return log.take(); }
    int liveReferences() const { return scripts->liveReferenceCount(); }

    IScriptSystem* scripts = nullptr;
    LogCapture log;
    TempDir files;
};

} // namespace talven::test
