// Scripts that reach entities while they are being destroyed: delete listeners that relink, reuse,
// re-delete or re-register the dying node or its dying ancestors. The real executable runs each
// script, renders a few frames over whatever tree is left, and must end normally.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

// Every case defines setUp() (run from init) and may print "check <name> <value>" lines; the frame
// loop renders three frames afterwards and says "frames 3" before it ends the game.
EngineRun runCase(const std::string& setUp) {
    TestGame game;
    // A game that stops advancing ends at the backstop, without "frames 3".
    return game.runMainScript(setUp + R"(
function init()
    root = getRootNode()
    setUp()
end
frames = 0
function update(dt)
    frames = frames + 1
    if frames == 3 then
        print("frames ", frames)
        requestExit()
    end
end
)",
                              60);
}

// The value printed as "check <name> <value>"; empty when missing.
std::string check(const std::string& log, const std::string& name) {
    const std::string label = "check " + name + " ";
    const size_t at = log.find(label);
    if (at == std::string::npos) return "";
    return log.substr(at + label.size(), log.find('\n', at) - at - label.size());
}

struct LifetimeCase {
    const char* name;
    const char* setUp;
    // "name=value" pairs the script must print as checks.
    std::vector<std::string> checks;
    // Method names refused as "Lua: Unknown entity id: N method name: M" (in any order, each once).
    std::vector<std::string> refused;
};

const LifetimeCase kCases[] = {
    {"ListenerLinksTheDyingNodeUnderTheRoot", R"(
function setUp()
    local before = getNumOfChildren(root)
    node = createTransformGroup("node")
    link(root, node)
    function relink() link(root, node) end
    addDeleteListener(node, "relink")
    delete(node)
    print("check children ", getNumOfChildren(root) - before)
end
)",
     // An id argument naming a dying node is ignored like one naming nothing.
     {"children=0"},
     {}},

    {"ChildListenerDeletesItsDyingParent", R"(
calls = ""
function setUp()
    parent = createTransformGroup("parent")
    child = createTransformGroup("child")
    link(root, parent)
    link(parent, child)
    function onParent() calls = calls .. "p" end
    function onChild() calls = calls .. "c" delete(parent) end
    addDeleteListener(parent, "onParent")
    addDeleteListener(child, "onChild")
    delete(parent)
    print("check calls ", calls)
    print("check parentGone ", select("#", getName(parent)))
end
)",
     {"calls=cp", "parentGone=0"},
     {"getName"}},

    {"GrandchildListenerDeletesTheGrandparentWhileTheMiddleNodeDies", R"(
calls = ""
function setUp()
    local before = getNumOfChildren(root)
    top = createTransformGroup("top")
    middle = createTransformGroup("middle")
    leaf = createTransformGroup("leaf")
    sibling = createTransformGroup("sibling")
    link(root, top)
    link(top, middle)
    link(top, sibling)
    link(middle, leaf)
    function onTop() calls = calls .. "t" end
    function onMiddle() calls = calls .. "m" end
    function onSibling() calls = calls .. "s" end
    function onLeaf() calls = calls .. "l" delete(top) end
    addDeleteListener(top, "onTop")
    addDeleteListener(middle, "onMiddle")
    addDeleteListener(sibling, "onSibling")
    addDeleteListener(leaf, "onLeaf")
    delete(middle)
    print("check calls ", calls)
    print("check children ", getNumOfChildren(root) - before)
end
)",
     // The leaf goes first; its listener takes the top node (and the sibling) down while the middle
     // node, still dying further down the stack, finishes on its own.
     {"calls=lstm", "children=0"},
     {}},

    {"ListenerMakesTheDyingCameraActive", R"(
function setUp()
    camera = createCamera("camera", 60, 1, 100)
    link(root, camera)
    setCamera(camera)
    function again() setCamera(camera) end
    addDeleteListener(camera, "again")
    delete(camera)
    print("check camera ", getCamera() ~= camera)
end
)",
     {"camera=true"},
     {}},

    {"ListenerMakesTheDyingNodeTheRoot", R"(
function setUp()
    newRoot = createTransformGroup("newRoot")
    setRootNode(newRoot)
    function again() setRootNode(newRoot) end
    addDeleteListener(newRoot, "again")
    delete(newRoot)
    print("check root ", getRootNode() ~= newRoot)
end
)",
     {"root=true"},
     {}},

    {"ChildListenerUsesItsDyingParent", R"(
function setUp()
    parent = createTransformGroup("parent")
    child = createTransformGroup("child")
    link(root, parent)
    link(parent, child)
    function onChild()
        setTranslation(parent, 1, 2, 3)
        local fresh = createTransformGroup("fresh")
        link(parent, fresh)
        print("check count ", select("#", getNumOfChildren(parent)))
        delete(fresh)
    end
    addDeleteListener(child, "onChild")
    delete(parent)
end
)",
     {"count=0"},
     {"setTranslation", "link", "getNumOfChildren"}},
};

class EngineEntityLifetime : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(EngineEntityLifetime, DyingEntitiesAreOutOfReachAndTheGameGoesOn) {
    const LifetimeCase& c = GetParam();
    const EngineRun run = runCase(c.setUp);
    ASSERT_FALSE(run.timedOut) << run.log;
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("frames 3\n"), std::string::npos) << "the game stopped advancing\n" << run.log;
    for (const std::string& pair : c.checks) {
        const size_t eq = pair.find('=');
        EXPECT_EQ(check(run.log, pair.substr(0, eq)), pair.substr(eq + 1)) << pair << "\n" << run.log;
    }
    for (const std::string& method : c.refused)
        EXPECT_EQ(test::countOf(run.log, " method name: " + method + "\nCallstack:\n"), 1) << method << "\n" << run.log;
    EXPECT_EQ(test::countOf(run.log, "Lua: Unknown entity id: "), static_cast<int>(c.refused.size())) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineEntityLifetime, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LifetimeCase>& info) { return info.param.name; });

} // namespace
} // namespace talven
