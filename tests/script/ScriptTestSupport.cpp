#include "ScriptTestSupport.h"

#include "file/File.h"
#include "resource/ResourceManager.h"
#include "script/CoreScriptApi.h"
#include "script/ScriptCallbacks.h"
#include "script/ScriptResource.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <cstdlib>
#include <cstring>

namespace talven::test {

int TestNode::destroyed = 0;
int TestObject::destroyed = 0;
TestObject* TestObject::shared = nullptr;
bool TestSlotObject::inUse = false;

namespace {

constexpr int32_t kAny = SCRIPT_NONE;
constexpr int32_t kInt = SCRIPT_INTEGER;
constexpr int32_t kBool = SCRIPT_BOOLEAN;
constexpr int32_t kFloat = SCRIPT_FLOAT;
constexpr int32_t kString = SCRIPT_STRING;

void* g_lastRecordTarget = nullptr;
int g_nextSlotSerial = 0;
alignas(std::max_align_t) unsigned char g_slotStorage[64];
static_assert(sizeof(TestSlotObject) <= sizeof g_slotStorage);

std::vector<ScriptReference*>& kept() {
    static std::vector<ScriptReference*> references;
    return references;
}

std::string describeSlots(const ScriptCallFrame& frame, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        text += describe(frame.slots[i]);
    }
    return text;
}

// All argument slots up to the last one that holds something.
std::string describeArguments(const ScriptCallFrame& frame) {
    int count = kScriptMaxArgs;
    while (count > 0 && frame.slots[count - 1].type == SCRIPT_NONE && !frame.slots[count - 1].s) --count;
    return describeSlots(frame, count);
}

void copyNextResults(ScriptCallFrame& frame) {
    for (int i = 0; i < kScriptMaxResults; ++i) frame.result(i) = nextResults().result(i);
}

// --- TestNode / TestCamera ---

void* createTestNode(ScriptCallFrame& frame) {
    captures().push_back(describeArguments(frame));
    if (frame.arg(0).type == SCRIPT_BOOLEAN && !frame.arg(0).b) return nullptr;
    const char* name = argString(frame.arg(0));
    return new TestNode(name ? name : "");
}

void record(void* object, ScriptCallFrame& frame) {
    g_lastRecordTarget = object;
    captures().push_back(describeSlots(frame, 3));
}

void nodeWhoAmI(void*, ScriptCallFrame& frame) { frame.result(0).setString("TestNode"); }
void cameraWhoAmI(void*, ScriptCallFrame& frame) { frame.result(0).setString("TestCamera"); }
void nodeOnly(void*, ScriptCallFrame& frame) { frame.result(0).setInt(7); }
void threeResults(void*, ScriptCallFrame& frame) { copyNextResults(frame); }

// --- constructor classes ---

void* newTestObject(ScriptCallFrame& frame) {
    const char* text = argString(frame.arg(0));
    if (text && std::strcmp(text, "shared") == 0) {
        if (!TestObject::shared) TestObject::shared = new TestObject(0);
        return static_cast<ScriptObject*>(TestObject::shared);
    }
    if (frame.arg(0).type != SCRIPT_FLOAT) return nullptr;
    return static_cast<ScriptObject*>(new TestObject(argInt(frame.arg(0))));
}

void* newTestChildObject(ScriptCallFrame& frame) {
    if (frame.arg(0).type != SCRIPT_FLOAT) return nullptr;
    return static_cast<ScriptObject*>(new TestChildObject(argInt(frame.arg(0))));
}

void* newTestSlotObject(ScriptCallFrame&) {
    if (TestSlotObject::inUse) return nullptr;
    return static_cast<ScriptObject*>(new TestSlotObject(++g_nextSlotSerial));
}

TestObject* asTestObject(void* object) { return static_cast<TestObject*>(static_cast<ScriptObject*>(object)); }

void objectGet(void* object, ScriptCallFrame& frame) { frame.result(0).setInt(asTestObject(object)->value); }
void objectAdd(void* object, ScriptCallFrame& frame) {
    asTestObject(object)->value += argInt(frame.arg(0));
    frame.result(0).setInt(asTestObject(object)->value);
}
void childOnly(void*, ScriptCallFrame& frame) { frame.result(0).setInt(1); }
void slotSerial(void* object, ScriptCallFrame& frame) {
    frame.result(0).setInt(static_cast<TestSlotObject*>(static_cast<ScriptObject*>(object))->serial);
}

// --- global natives ---

void capture(void*, ScriptCallFrame& frame) { captures().push_back(describeArguments(frame)); }
void recordMixed(void*, ScriptCallFrame& frame) { captures().push_back(describeSlots(frame, 3)); }
void produce(void*, ScriptCallFrame& frame) { copyNextResults(frame); }
// Natives that fail the way the standard library under engine code can: by throwing.
void throwNative(void*, ScriptCallFrame& frame) {
    frame.result(0).setInt(1);  // a result written before the failure must not reach the script
    const char* kind = argString(frame.arg(0));
    if (kind && std::string(kind) == "std") throw std::length_error("vector::reserve");
    throw 7;
}
void throwOnNode(void*, ScriptCallFrame&) { throw std::bad_alloc(); }
void throwOnObject(void*, ScriptCallFrame&) { throw std::out_of_range("slot 11"); }

void keepTable(void*, ScriptCallFrame& frame) {
    kept().push_back(takeReference(frame.arg(0)));
    frame.result(0).setInt(static_cast<int32_t>(kept().size()) - 1);
}

void registerTestClasses() {
    ClassRegistry& registry = ClassRegistry::instance();

    auto node = std::make_unique<Class>("TestNode", createTestNode, registry.find("Entity"));
    node->addMethod("record", record, {kInt, kFloat}, {});
    node->addMethod("whoAmI", nodeWhoAmI, {}, {kString});
    node->addMethod("nodeOnly", nodeOnly, {}, {kInt});
    node->addMethod("threeResults", threeResults, {}, {kAny, kAny, kAny});
    node->addMethod("throwOnNode", throwOnNode, {}, {});
    Class* nodeClass = registry.add(std::move(node));

    auto camera = std::make_unique<Class>("TestCamera", nullptr, nodeClass);
    camera->addMethod("whoAmI", cameraWhoAmI, {}, {kString});
    registry.add(std::move(camera));

    auto object = std::make_unique<Class>("TestObject", newTestObject, nullptr);
    object->setEntityClass(false);
    object->addMethod("get", objectGet, {}, {kInt});
    object->addMethod("add", objectAdd, {kInt}, {kInt});
    object->addMethod("throwOnObject", throwOnObject, {}, {});
    Class* objectClass = registry.add(std::move(object));

    auto child = std::make_unique<Class>("TestChildObject", newTestChildObject, objectClass);
    child->setEntityClass(false);
    child->addMethod("childOnly", childOnly, {}, {kInt});
    registry.add(std::move(child));

    auto slot = std::make_unique<Class>("TestSlotObject", newTestSlotObject, nullptr);
    slot->setEntityClass(false);
    slot->addMethod("serial", slotSerial, {}, {kInt});
    registry.add(std::move(slot));
}

void registerTestFunctions(IScriptSystem& scripts) {
    scripts.registerFunction(Method("capture", capture, {kAny, kAny, kAny, kAny, kAny, kAny, kAny, kAny, kAny, kAny}, {}));
    scripts.registerFunction(Method("recordMixed", recordMixed, {kBool, kString, kAny}, {}));
    scripts.registerFunction(Method("produce", produce, {}, {kAny, kAny, kAny}));
    scripts.registerFunction(Method("keepTable", keepTable, {kAny}, {kInt}));
    scripts.registerFunction(Method("throwNative", throwNative, {kString}, {kInt}));
}

} // namespace

TestNode::TestNode(std::string name) : Entity(std::move(name), true) { live().insert(this); }

TestNode::~TestNode() {
    live().erase(this);
    ++destroyed;
}

std::set<TestNode*>& TestNode::live() {
    static std::set<TestNode*> nodes;
    return nodes;
}

TestObject::~TestObject() {
    if (shared == this) shared = nullptr;
    ++destroyed;
}

void* TestSlotObject::operator new(std::size_t) {
    if (inUse) std::abort();  // the factory never asks for a second one
    inUse = true;
    return g_slotStorage;
}

void TestSlotObject::operator delete(void*) noexcept { inUse = false; }

std::string describe(const ScriptValue& value) {
    char number[32];
    switch (value.type) {
    case SCRIPT_NONE: return value.s ? "none:dirty" : "none";
    case SCRIPT_INTEGER: return "int:" + std::to_string(value.i);
    case SCRIPT_BOOLEAN: return std::string("bool:") + (value.b ? "true" : "false");
    case SCRIPT_FLOAT:
        std::snprintf(number, sizeof number, "%g", static_cast<double>(value.f));
        return std::string("float:") + number;
    case SCRIPT_STRING: return std::string("str:") + (value.s ? value.s : "(null)");
    case SCRIPT_REFERENCE: return "ref";
    default: return "tag" + std::to_string(value.type);
    }
}

std::vector<std::string>& captures() {
    static std::vector<std::string> lines;
    return lines;
}

ScriptCallFrame& nextResults() {
    static ScriptCallFrame frame;
    return frame;
}

void* lastRecordTarget() { return g_lastRecordTarget; }

ScriptReference* keptReference(int index) { return kept().at(static_cast<size_t>(index)); }

void ScriptTest::SetUp() {
    captures().clear();
    nextResults() = ScriptCallFrame();
    g_lastRecordTarget = nullptr;
    g_nextSlotSerial = 0;
    kept().clear();
    TestNode::destroyed = 0;
    TestObject::destroyed = 0;
    scripts = createScriptSystem();
    ASSERT_NE(scripts, nullptr);
    registerCoreScriptClasses();
    registerTestClasses();
    registerCoreScriptFunctions(*scripts);
    registerTestFunctions(*scripts);
    scripts->publishClasses();
    ResourceManager::instance().registerLoader(std::make_unique<GenericResourceLoader<Script, RESOURCE_SCRIPT>>());
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(files.path() + "/", 10));
}

void ScriptTest::TearDown() {
    while (!TestNode::live().empty()) delete *TestNode::live().begin();
    ScriptingActionListener::destroyAll();
    if (IScriptSystem* system = getScriptSystem())
        for (ScriptReference* reference : kept()) system->releaseReference(reference);
    kept().clear();
    ResourceManager::instance().shutdown();
    destroyScriptSystem();
    ClassRegistry::instance().clear();
    FileSystem::instance().clear();
}

std::string ScriptTest::eval(const std::string& expressions) {
    captures().clear();
    run("capture(" + expressions + ")");
    return captures().empty() ? "<nothing>" : captures().back();
}

} // namespace talven::test
