// The scene graph classes as scripts reach them: real Lua, the published classes and their
// dispatch by entity id, with the log captured. Entities are made by script construction
// functions or in C++ (shapes and lights have no script constructor) and handed over by id.

#include "base/Entity.h"
#include "base/Log.h"
#include "file/File.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "scenegraph/Camera.h"
#include "scenegraph/Geometry.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/ScenegraphScriptApi.h"
#include "scenegraph/Shape.h"
#include "scenegraph/SplineGeometry.h"
#include "scenegraph/SplineScriptApi.h"
#include "script/CoreScriptApi.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace talven {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTolerance = 1e-4f;

// One script value as a native saw it; strings are copied because Lua owns the original.
struct Seen {
    int type = SCRIPT_NONE;
    float number = 0.0f;
    bool flag = false;
    std::string text;
};

// What a list of script expressions evaluated to: how many values and each of them.
struct Values {
    int count = -1;  // -1: the capture never ran (the chunk failed)
    std::vector<Seen> values;
};

Values& lastCapture() {
    static Values values;
    return values;
}

// capture(count, ...): the script side passes select('#', ...) first, so values that are nil and
// values that are missing can be told apart.
void captureNative(void*, ScriptCallFrame& frame) {
    Values& out = lastCapture();
    out.count = argInt(frame.arg(0));
    out.values.clear();
    for (int i = 1; i <= std::min(out.count, kScriptMaxArgs - 1); ++i) {
        const ScriptValue& value = frame.arg(i);
        Seen seen;
        seen.type = value.type;
        seen.number = argFloat(value);
        seen.flag = value.type == SCRIPT_BOOLEAN && value.b;
        if (const char* text = argString(value)) seen.text = text;
        out.values.push_back(seen);
    }
}

class TestGeometry final : public Geometry {
public:
    TestGeometry() : Geometry("test geometry", true) { bounds_ = BoundingSphere({0.0f, 0.0f, 0.0f}, 1.0f); }
    void draw(const GeometryDrawInfo&) override {}
    
};

class ScenegraphScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [id, entity] : EntityRegistry::instance().entities()) existing_.insert(id);
        scripts_ = createScriptSystem();
        ASSERT_NE(scripts_, nullptr);
        registerCoreScriptClasses();
        registerScenegraphScriptClasses();
        registerCoreScriptFunctions(*scripts_);
        registerSplineScriptFunctions(*scripts_);
        const int32_t any = SCRIPT_NONE;
        scripts_->registerFunction(
            Method("capture", captureNative, {any, any, any, any, any, any, any, any, any, any}, {}));
        scripts_->publishClasses();
        ResourceManager::instance().registerLoader(
            std::make_unique<GenericResourceLoader<Texture, RESOURCE_TEXTURE>>());
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(files_.path() + "/", 10));
        ASSERT_EQ(run("function captureAll(...) capture(select('#', ...), ...) end"), 0);
    }

    void TearDown() override {
        // Whatever a test left behind: every new tree goes with its top node.
        std::vector<Entity*> leftovers;
        for (const auto& [id, entity] : EntityRegistry::instance().entities()) {
            if (existing_.count(id) || !(entity->getTypeFlags() & kNodeBit)) continue;
            if (!static_cast<Node*>(entity)->getParent()) leftovers.push_back(entity);
        }
        for (Entity* entity : leftovers) delete entity;
        ResourceManager::instance().shutdown();
        destroyScriptSystem();
        ClassRegistry::instance().clear();
        FileSystem::instance().clear();
    }

    int run(const std::string& code) { return scripts_->executeString(code.c_str()); }

    Values eval(const std::string& expressions) {
        lastCapture() = Values();
        run("captureAll(" + expressions + ")");
        return lastCapture();
    }

    // The id a script global holds.
    int32_t idOf(const std::string& global) {
        const Values v = eval(global);
        return v.count == 1 && v.values[0].type == SCRIPT_FLOAT ? static_cast<int32_t>(v.values[0].number) : 0;
    }

    template <class T>
    T* entityOf(const std::string& global) {
        Entity* entity = EntityRegistry::instance().find(idOf(global));
        return entity ? static_cast<T*>(static_cast<Node*>(entity)) : nullptr;
    }

    void publish(const std::string& global, const Entity& entity) {
        ASSERT_EQ(run(global + " = " + std::to_string(entity.getId())), 0);
    }

    std::string takeLog() { return log_.take(); }

    // Checks that the expressions yield exactly three numbers close to the expected ones.
    void expectVector(const std::string& expressions, float x, float y, float z) {
        const Values v = eval(expressions);
        ASSERT_EQ(v.count, 3) << expressions;
        const float expected[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(v.values[size_t(i)].type, SCRIPT_FLOAT) << expressions << " component " << i;
            EXPECT_NEAR(v.values[size_t(i)].number, expected[i], kTolerance) << expressions << " component " << i;
        }
    }

    void expectNumber(const std::string& expression, float expected) {
        const Values v = eval(expression);
        ASSERT_EQ(v.count, 1) << expression;
        EXPECT_EQ(v.values[0].type, SCRIPT_FLOAT) << expression;
        EXPECT_NEAR(v.values[0].number, expected, kTolerance) << expression;
    }

    void expectNil(const std::string& expression) {
        const Values v = eval(expression);
        ASSERT_EQ(v.count, 1) << expression;
        EXPECT_EQ(v.values[0].type, SCRIPT_NONE) << expression;
    }

    void expectNothing(const std::string& expression) { EXPECT_EQ(eval(expression).count, 0) << expression; }

    void expectString(const std::string& expression, const std::string& expected) {
        const Values v = eval(expression);
        ASSERT_EQ(v.count, 1) << expression;
        EXPECT_EQ(v.values[0].type, SCRIPT_STRING) << expression;
        EXPECT_EQ(v.values[0].text, expected) << expression;
    }

    void expectBool(const std::string& expression, bool expected) {
        const Values v = eval(expression);
        ASSERT_EQ(v.count, 1) << expression;
        EXPECT_EQ(v.values[0].type, SCRIPT_BOOLEAN) << expression;
        EXPECT_EQ(v.values[0].flag, expected) << expression;
    }

    IScriptSystem* scripts_ = nullptr;
    test::LogCapture log_;
    test::TempDir files_;
    std::set<int32_t> existing_;
};

TEST_F(ScenegraphScriptTest, ConstructionFunctionsMakeUnattachedEntitiesOfTheirClass) {
    ASSERT_EQ(run("group = createTransformGroup('group') cam = createCamera('cam', 60, 0.5, 500)"), 0);
    expectString("getClassName(group)", "TransformGroup");
    expectString("getName(group)", "group");
    expectString("getClassName(cam)", "Camera");
    expectNil("getParent(group)");
    auto* camera = entityOf<Camera>("cam");
    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(camera->fov, 60.0f);
    EXPECT_FLOAT_EQ(camera->nearClip, 0.5f);
    EXPECT_FLOAT_EQ(camera->farClip, 500.0f);
    EXPECT_EQ(camera->getParent(), nullptr);
    EXPECT_NE(idOf("group"), idOf("cam"));
    EXPECT_EQ(takeLog(), "");

    // No texture, no overlay: the resource manager has said why, the script gets no value at all.
    expectNothing("createOverlay('overlay', 'missing.png')");
    EXPECT_EQ(takeLog(), "Error: Can't load resource: missing.png\n");
}

TEST_F(ScenegraphScriptTest, ChildLookupByIndexAndName) {
    ASSERT_EQ(run(R"(
parent = createTransformGroup('parent')
first = createTransformGroup('a')
second = createTransformGroup('a')
upper = createTransformGroup('A')
grandchild = createTransformGroup('g')
link(parent, first) link(parent, second) link(parent, upper) link(first, grandchild)
)"),
              0);
    expectNumber("getNumOfChildren(parent)", 3);
    expectNumber("getChildAt(parent, 0)", float(idOf("first")));
    expectNumber("getChildAt(parent, 2)", float(idOf("upper")));
    // An index outside the children is one nil, not a stale or a zero id.
    for (const char* index : {"-1", "3", "100"}) expectNil(std::string("getChildAt(parent, ") + index + ")");

    struct Case {
        const char* name;
        const char* expected;  // a global holding the id, or "0"
    };
    const Case cases[] = {
        {"a", "first"},      // two children share the name: the first in child order
        {"A", "upper"},      // names compare case-sensitively
        {"missing", "0"},    // no such child: 0, which scripts test against, not nil
        {"g", "0"},          // grandchildren are not searched
        {"", "0"},
    };
    for (const Case& c : cases) {
        const float expected = std::string(c.expected) == "0" ? 0.0f : float(idOf(c.expected));
        expectNumber(std::string("getChild(parent, '") + c.name + "')", expected);
    }
    expectNumber("getParent(second)", float(idOf("parent")));
    expectNumber("getParent(grandchild)", float(idOf("first")));
    expectNil("getParent(parent)");
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScenegraphScriptTest, DeleteDestroysTheSubtreeAndItsIdsNameNothing) {
    ASSERT_EQ(run(R"(
root = createTransformGroup('root')
branch = createTransformGroup('branch') link(root, branch)
leaf = createTransformGroup('leaf') link(branch, leaf)
deepLeaf = createTransformGroup('deep') link(leaf, deepLeaf)
other = createTransformGroup('other') link(root, other)
delete(branch)
)"),
              0);
    EXPECT_EQ(takeLog(), "");
    expectNumber("getNumOfChildren(root)", 1);
    expectNumber("getChildAt(root, 0)", float(idOf("other")));
    for (const char* global : {"branch", "leaf", "deepLeaf"}) {
        const int32_t id = idOf(global);
        ASSERT_NE(id, 0) << global;
        EXPECT_EQ(EntityRegistry::instance().find(id), nullptr) << global;
        for (const char* method : {"getName", "getTranslation", "delete"}) {
            expectNothing(std::string(method) + "(" + global + ")");
            const std::string expected =
                "Lua: Unknown entity id: " + std::to_string(id) + " method name: " + method + "\nCallstack:\n";
            EXPECT_EQ(takeLog().rfind(expected, 0), 0u) << global << " " << method;
        }
    }
    expectString("getName(other)", "other");
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScenegraphScriptTest, RemoveChildAtDetachesTheChildWithoutDestroyingIt) {
    ASSERT_EQ(run(R"(
parent = createTransformGroup('parent') setTranslation(parent, 5, 0, 0)
child = createTransformGroup('child') setTranslation(child, 1, 0, 0) link(parent, child)
)"),
              0);
    expectVector("getWorldTranslation(child)", 6, 0, 0);
    ASSERT_EQ(run("removeChildAt(parent, 0)"), 0);
    expectNil("getParent(child)");
    expectNumber("getNumOfChildren(parent)", 0);
    expectString("getName(child)", "child");
    EXPECT_EQ(entityOf<TransformGroup>("child")->getParent(), nullptr);
    // The parent's motion is no longer part of the child's world pose.
    expectVector("getWorldTranslation(child)", 1, 0, 0);
    // Nothing left at that index: nothing happens and nothing is said.
    ASSERT_EQ(run("removeChildAt(parent, 0)"), 0);
    expectNumber("getNumOfChildren(parent)", 0);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScenegraphScriptTest, LinkMovesNodesButRefusesLoops) {
    ASSERT_EQ(run(R"(
top = createTransformGroup('top')
middle = createTransformGroup('middle') link(top, middle)
bottom = createTransformGroup('bottom') link(middle, bottom)
)"),
              0);
    auto parents = [&] {
        return std::to_string(idOf("getParent(top)")) + "," + std::to_string(idOf("getParent(middle)")) + "," +
               std::to_string(idOf("getParent(bottom)"));
    };
    const std::string tree = parents();
    ASSERT_EQ(tree, "0," + std::to_string(idOf("top")) + "," + std::to_string(idOf("middle")));

    struct Case {
        const char* parent;
        const char* child;
        const char* childName;
    };
    const Case loops[] = {
        {"bottom", "top", "top"},        // below a grandchild
        {"middle", "top", "top"},        // below its own child
        {"top", "top", "top"},           // below itself
        {"bottom", "bottom", "bottom"},  // a leaf below itself
    };
    for (const Case& c : loops) {
        ASSERT_EQ(run(std::string("link(") + c.parent + ", " + c.child + ")"), 0);
        EXPECT_EQ(takeLog(), std::string("Error: link, can't link node ") + c.childName + " below itself\n")
            << c.parent << " <- " << c.child;
        EXPECT_EQ(parents(), tree) << c.parent << " <- " << c.child;
        expectNumber("getNumOfChildren(top)", 1);
        expectNumber("getNumOfChildren(middle)", 1);
        expectNumber("getNumOfChildren(bottom)", 0);
    }

    // An id that names no node links nothing, quietly.
    ASSERT_EQ(run("link(top, 999999)"), 0);
    expectNumber("getNumOfChildren(top)", 1);
    EXPECT_EQ(takeLog(), "");

    // A node that already has a parent moves, with its subtree, out of the old parent.
    ASSERT_EQ(run("link(top, bottom)"), 0);
    expectNumber("getNumOfChildren(middle)", 0);
    expectNumber("getNumOfChildren(top)", 2);
    expectNumber("getParent(bottom)", float(idOf("top")));
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScenegraphScriptTest, MethodsResolveThroughTheClassChainOfTheEntity) {
    auto* geometry = new TestGeometry();
    auto* shape = new Shape("shape", geometry);  // the shape holds the only reference
    auto* camera = new Camera("camera", 55.0f, 0.25f, 1000.0f);
    publish("shape", *shape);
    publish("camera", *camera);
    ASSERT_EQ(run("setTranslation(shape, 1, 2, 3) setTranslation(camera, 0, 0, 10)"), 0);

    // TransformGroup methods reach a shape, whose own class comes first.
    expectVector("getTranslation(shape)", 1, 2, 3);
    EXPECT_FLOAT_EQ(shape->getTranslation().z, 3.0f);
    expectString("getClassName(shape)", "Shape");
    expectNumber("getGeometry(shape)", float(geometry->getId()));

    // A Camera method on a shape: no such method in its chain, so no values and no message.
    expectNothing("aimCamera(shape, 0, 0, 0, 0, 1, 1)");
    expectNothing("getLightRange(camera)");
    EXPECT_EQ(takeLog(), "");
    expectVector("getTranslation(shape)", 1, 2, 3);

    // The same method on a camera does its work: with factor and coefficient 1 the camera lands on
    // the target (up to 0.00065 / distance^2 of the way) and keeps its orientation.
    expectNothing("aimCamera(camera, 0, 0, 0, 0, 1, 1)");
    expectVector("getTranslation(camera)", 0, 0, 0);
    expectVector("getRotation(camera)", 0, 0, 0);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScenegraphScriptTest, UserAttributesRoundTripByTypeName) {
    ASSERT_EQ(run("node = createTransformGroup('node')"), 0);
    auto* node = entityOf<TransformGroup>("node");
    ASSERT_NE(node, nullptr);

    struct Case {
        const char* type;
        const char* value;
        int scriptType;  // what getUserAttribute hands back
        float number;
        const char* text;
        UserAttributeValue::Type stored;
    };
    const Case cases[] = {
        {"Boolean", "true", SCRIPT_BOOLEAN, 1, "", UserAttributeValue::Boolean},
        {"Boolean", "false", SCRIPT_BOOLEAN, 0, "", UserAttributeValue::Boolean},
        {"Integer", "2.7", SCRIPT_FLOAT, 2, "", UserAttributeValue::Integer},   // truncated, not rounded
        {"Integer", "-2.7", SCRIPT_FLOAT, -2, "", UserAttributeValue::Integer},
        {"Float", "2.7", SCRIPT_FLOAT, 2.7f, "", UserAttributeValue::Float},
        {"String", "'some text'", SCRIPT_STRING, 0, "some text", UserAttributeValue::String},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.type) + c.value;
        ASSERT_EQ(run("setUserAttribute(node, \"" + name + "\", '" + c.type + "', " + c.value + ")"), 0);
        const Values v = eval("getUserAttribute(node, \"" + name + "\")");
        ASSERT_EQ(v.count, 1) << name;
        EXPECT_EQ(v.values[0].type, c.scriptType) << name;
        if (c.scriptType == SCRIPT_BOOLEAN) {
            EXPECT_EQ(v.values[0].flag, c.number != 0) << name;
        } else if (c.scriptType == SCRIPT_FLOAT) {
            EXPECT_FLOAT_EQ(v.values[0].number, c.number) << name;
        } else {
            EXPECT_EQ(v.values[0].text, c.text) << name;
        }
        ASSERT_EQ(node->userAttributes.count(name), 1u) << name;
        EXPECT_EQ(node->userAttributes[name].type, c.stored) << name;
    }

    // A new type replaces the old one, text included.
    ASSERT_EQ(run("setUserAttribute(node, 'kept', 'String', 'old') setUserAttribute(node, 'kept', 'Integer', 5)"), 0);
    expectNumber("getUserAttribute(node, 'kept')", 5);
    EXPECT_EQ(node->userAttributes["kept"].text, "");

    // Type names compare exactly: anything else neither creates nor changes an attribute.
    const size_t count = node->userAttributes.size();
    for (const char* type : {"float", "integer", "boolean", "STRING", "", "Number"}) {
        ASSERT_EQ(run(std::string("setUserAttribute(node, 'kept', '") + type + "', 1.5)"), 0);
        ASSERT_EQ(run(std::string("setUserAttribute(node, 'fresh', '") + type + "', 1.5)"), 0);
        expectNumber("getUserAttribute(node, 'kept')", 5);
        EXPECT_EQ(node->userAttributes.size(), count) << type;
    }
    expectNil("getUserAttribute(node, 'fresh')");
    expectNil("getUserAttribute(node, 'missing')");

    // Script callbacks come from scene files only and are not handed to scripts.
    node->userAttributes["callback"].type = UserAttributeValue::ScriptCallback;
    node->userAttributes["callback"].text = "onTouch";
    expectNil("getUserAttribute(node, 'callback')");
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScenegraphScriptTest, TransformGroupMethodsInLocalAndWorldSpace) {
    // parent: at (10, 0, 0), turned a quarter about Z (X becomes Y), scaled 2; child one unit along
    // the parent's X. tilted: turned 0.5 about Y and scaled 3, so its axis rows are not unit length.
    ASSERT_EQ(run(R"(
parent = createTransformGroup('parent')
setTranslation(parent, 10, 0, 0) setRotation(parent, 0, 0, math.pi / 2) setScale(parent, 2, 2, 2)
child = createTransformGroup('child') link(parent, child) setTranslation(child, 1, 0, 0)
tilted = createTransformGroup('tilted') setRotation(tilted, 0, 0.5, 0) setScale(tilted, 3, 3, 3)
inner = createTransformGroup('inner') link(tilted, inner)
turned = createTransformGroup('turned') setRotation(turned, 0.3, 0.2, 0.1)
aimed = createTransformGroup('aimed') setTranslation(aimed, 1, 2, 3) setScale(aimed, 2, 2, 2)
setDirection(aimed, 3, 0, 4, 0, 1, 0)
)"),
              0);
    struct Case {
        const char* expression;
        float x, y, z;
    };
    const Case cases[] = {
        {"getTranslation(parent)", 10, 0, 0},
        {"getRotation(parent)", 0, 0, kPi / 2},
        {"getScale(parent)", 2, 2, 2},
        {"getWorldTranslation(parent)", 10, 0, 0},
        {"getTranslation(child)", 1, 0, 0},
        {"getWorldTranslation(child)", 10, 2, 0},
        {"getWorldRotation(child)", 0, 0, kPi / 2},
        {"localToWorld(parent, 1, 0, 0)", 10, 2, 0},
        {"localToWorld(child, 0, 1, 0)", 8, 2, 0},
        {"worldToLocal(child, 8, 2, 0)", 0, 1, 0},
        {"worldToLocal(child, localToWorld(child, 0.3, -0.7, 2))", 0.3f, -0.7f, 2},
        // Directions carry the scale but not the translation, in both directions.
        {"localDirectionToWorld(child, 0, 1, 0)", -2, 0, 0},
        {"worldDirectionToLocal(child, -2, 0, 0)", 0, 1, 0},
        {"worldDirectionToLocal(child, 0, 1, 0)", 0.5f, 0, 0},
        {"getRotation(turned)", 0.3f, 0.2f, 0.1f},
        {"getRotation(tilted)", 0, 0.5f, 0},
        {"getWorldRotation(inner)", 0, 0.5f, 0},  // the axes are normalised before the angles are taken
        {"getWorldTranslation(inner)", 0, 0, 0},
        // setDirection: +Z along the direction, Y towards up, translation kept, scale back to 1.
        {"localDirectionToWorld(aimed, 0, 0, 1)", 0.6f, 0, 0.8f},
        {"localDirectionToWorld(aimed, 0, 1, 0)", 0, 1, 0},
        {"getTranslation(aimed)", 1, 2, 3},
        {"getScale(aimed)", 1, 1, 1},
    };
    for (const Case& c : cases) expectVector(c.expression, c.x, c.y, c.z);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScenegraphScriptTest, NodeFlagsAndInheritTransform) {
    ASSERT_EQ(run(R"(
parent = createTransformGroup('parent') setTranslation(parent, 5, 0, 0)
child = createTransformGroup('child') link(parent, child) setTranslation(child, 1, 0, 0)
)"),
              0);
    auto* child = entityOf<TransformGroup>("child");
    ASSERT_NE(child, nullptr);

    struct Flag {
        const char* setter;
        const char* getter;
        bool initial;
        bool* field;
    };
    const Flag flags[] = {
        {"setVisibility", "getVisibility", true, &child->visibility},
        {"setEnabled", "isEnabled", true, &child->enabled},
        {"setCullOverride", "getCullOverride", false, &child->cullOverride},
    };
    for (const Flag& f : flags) {
        expectBool(std::string(f.getter) + "(child)", f.initial);
        for (bool value : {!f.initial, f.initial}) {
            ASSERT_EQ(run(std::string(f.setter) + "(child, " + (value ? "true" : "false") + ")"), 0);
            expectBool(std::string(f.getter) + "(child)", value);
            EXPECT_EQ(*f.field, value) << f.setter;
        }
    }

    // Without inheritance the child keeps its world pose while the parent moves...
    expectVector("getWorldTranslation(child)", 6, 0, 0);
    ASSERT_EQ(run("setInheritTransform(child, false) setTranslation(parent, 8, 0, 0)"), 0);
    EXPECT_FALSE(child->inheritsTransform());
    expectVector("getWorldTranslation(child)", 6, 0, 0);
    // ...and with it again the child follows from where it was left.
    ASSERT_EQ(run("setInheritTransform(child, true) setTranslation(parent, 9, 0, 0)"), 0);
    EXPECT_TRUE(child->inheritsTransform());
    expectVector("getWorldTranslation(child)", 7, 0, 0);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScenegraphScriptTest, LightColoursAndRangeBounds) {
    LightDescription description;
    description.range = 5.0f;
    auto* group = new TransformGroup("lights");
    auto* light = new LightSource("lamp", description);
    group->addChild(light);
    publish("lamp", *light);
    ASSERT_EQ(run("setTranslation(lamp, 3, 0, 0) setScale(lamp, 2, 2, 2)"), 0);

    expectVector("getLightDiffuseColor(lamp)", 1, 1, 1);
    expectVector("getLightSpecularColor(lamp)", 1, 1, 1);
    ASSERT_EQ(run("setLightDiffuseColor(lamp, 0.1, 0.2, 0.3) setLightSpecularColor(lamp, 0.4, 0.5, 0.6)"), 0);
    expectVector("getLightDiffuseColor(lamp)", 0.1f, 0.2f, 0.3f);
    expectVector("getLightSpecularColor(lamp)", 0.4f, 0.5f, 0.6f);
    EXPECT_FLOAT_EQ(light->diffuseColor[2], 0.3f);
    EXPECT_FLOAT_EQ(light->specularColor[0], 0.4f);

    // The range sphere sits at the light and scales with it. The bounds of the light and of its
    // parent are cached first, as a frame leaves them (culling reads the geometry bounds, lighting
    // the light bounds), so the new range must reach them through invalidation.
    expectNumber("getLightRange(lamp)", 5);
    EXPECT_EQ(group->getWorldBounds(BOUNDS_GEOMETRY).radius, 0.0f);  // lights have no geometry
    EXPECT_FLOAT_EQ(light->getWorldBounds(BOUNDS_LIGHT).radius, 10.0f);
    EXPECT_FLOAT_EQ(group->getWorldBounds(BOUNDS_LIGHT).radius, 10.0f);
    ASSERT_EQ(run("setLightRange(lamp, 20)"), 0);
    expectNumber("getLightRange(lamp)", 20);
    EXPECT_FLOAT_EQ(light->range, 20.0f);
    for (RawTransformGroup* node : {static_cast<RawTransformGroup*>(light), static_cast<RawTransformGroup*>(group)}) {
        const BoundingSphere& bounds = node->getWorldBounds(BOUNDS_LIGHT);
        EXPECT_FLOAT_EQ(bounds.radius, 40.0f) << node->name();
        EXPECT_NEAR(bounds.center.x, 3.0f, kTolerance) << node->name();
    }
    EXPECT_EQ(takeLog(), "");
}

} // namespace
} // namespace talven

namespace talven {
namespace {

TEST_F(ScenegraphScriptTest, SplineFunctionsSampleCurveShapesInWorldSpace) {
    // x runs from 1 to 5 over the open curve of 0 and 6 (x(t) = 1 + 3t + 3t^2 - 2t^3), here moved by
    // the shape's translation and uniform scale 2.
    const Vector3 points[] = {{0, 0, 0}, {6, 0, 0}};
    auto* rail = new Shape("rail", new SplineGeometry(makeCurve(points, 2, false), "path", nullptr));
    rail->setTranslation(Vector3(0, 5, 0));
    rail->setScale(Vector3(2, 2, 2));
    publish("rail", *rail);
    auto* box = new Shape("box", new TestGeometry());
    publish("box", *box);

    expectVector("getSplinePosition(rail, 0)", 2, 5, 0);
    expectVector("getSplinePosition(rail, 0.5)", 6, 5, 0);
    expectVector("getSplinePosition(rail, 1.25)", 3.8125f, 5, 0);
    expectVector("getSplinePosition(rail, -0.25)", 8.1875f, 5, 0);
    expectVector("getSplinePosition(rail, 1/0)", 10, 5, 0);
    expectVector("getSplinePosition(rail, 0/0)", 2, 5, 0);
    // The frame of +X travel with up +Y: -Z along +X means a turn of -pi/2 about Y.
    expectVector("getSplineOrientation(rail, 1, 0, 1, 0)", 0, -kPi / 2, 0);
    // The length is in the curve's own units: the scale is not applied.
    expectNumber("getSplineLength(rail)", 4);

    // Anything but a curve shape: nothing set (three nils), and a length of 0.
    for (const char* id : {"box", "0", "123456"}) {
        for (const std::string call : {std::string("getSplinePosition(") + id + ", 0.5)",
                                       std::string("getSplineOrientation(") + id + ", 0.5, 0, 1, 0)"}) {
            const Values v = eval(call);
            ASSERT_EQ(v.count, 3) << call;
            for (const Seen& seen : v.values) EXPECT_EQ(seen.type, SCRIPT_NONE) << call;
        }
        expectNumber(std::string("getSplineLength(") + id + ")", 0);
    }
    EXPECT_EQ(takeLog(), "");
    delete rail;
    delete box;
}

} // namespace
} // namespace talven
