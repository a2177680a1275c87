#include "base/Log.h"
#include "file/File.h"
#include "resource/ResourceManager.h"
#include "script/CoreScriptApi.h"
#include "script/IScriptSystem.h"
#include "script/ScriptResource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace talven {
namespace {

// A resource type whose load and activation outcomes a test decides, counting each step.
struct Probe : Resource {
    explicit Probe(const std::string& name) : Resource(name, RESOURCE_TEXTURE, false) {}
    bool load() override {
        ++loads;
        loaded_ = !failLoad;
        return !failLoad;
    }
    bool activate() override {
        ++activations;
        active_ = true;
        loaded_ = false;
        return true;
    }
    void deactivate() override { active_ = false; }
    void unload() override { loaded_ = false; }
    int loads = 0;
    int activations = 0;
    static inline bool failLoad = false;
};

class ResourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Probe::failLoad = false;
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
        createScriptSystem();
        resources.registerLoader(std::make_unique<GenericResourceLoader<Probe, RESOURCE_TEXTURE>>());
        resources.registerLoader(std::make_unique<GenericResourceLoader<Script, RESOURCE_SCRIPT>>());
    }
    void TearDown() override {
        for (Resource* resource : held) resources.releaseResource(resource);
        resources.shutdown();
        destroyScriptSystem();
        FileSystem::instance().clear();
    }
    Resource* get(const std::string& name, int type, bool report = true) {
        Resource* resource = resources.getResource(name, type, report);
        if (resource) held.push_back(resource);
        return resource;
    }
    std::string command(void (ResourceManager::*fn)(const std::vector<std::string>&, std::string&),
                        std::vector<std::string> words) {
        std::string out;
        (resources.*fn)(words, out);
        return out;
    }

    ResourceManager& resources = ResourceManager::instance();
    std::vector<Resource*> held;
    test::LogCapture sink;
    test::TempDir dir;
};

TEST_F(ResourceManagerTest, SharedByNameAndCounted) {
    Resource* first = get("grass.dds", RESOURCE_TEXTURE);
    Resource* second = get("grass.dds", RESOURCE_TEXTURE);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getRefCount(), 2);
    EXPECT_EQ(static_cast<Probe*>(first)->loads, 1);
    resources.releaseResource(second);
    held.pop_back();
    EXPECT_TRUE(first->isActive());
    ASSERT_EQ(resources.snapshotResources().size(), 1u);
    resources.releaseResource(first);
    held.pop_back();
    EXPECT_TRUE(resources.snapshotResources().empty());
}

TEST_F(ResourceManagerTest, FailuresAreLoggedAndNotRegistered) {
    Probe::failLoad = true;
    EXPECT_EQ(get("broken.dds", RESOURCE_TEXTURE), nullptr);
    EXPECT_EQ(sink.text(), "Error: Can't load resource: broken.dds\n");
    EXPECT_TRUE(resources.snapshotResources().empty());
    sink.clear();
    EXPECT_EQ(get("quiet.dds", RESOURCE_TEXTURE, false), nullptr);
    EXPECT_EQ(sink.text(), "");
    EXPECT_EQ(get("x.wav", RESOURCE_SAMPLE), nullptr);
    EXPECT_EQ(sink.text(), "No loader found to load resource: x.wav\n");
}

TEST_F(ResourceManagerTest, SameNameWithOtherTypeFails) {
    test::writeFile(dir / "a.lua", "x = 1\n");
    ASSERT_NE(get("a.lua", RESOURCE_SCRIPT), nullptr);
    EXPECT_EQ(get("a.lua", RESOURCE_TEXTURE), nullptr);
    EXPECT_EQ(sink.text(), "Error: Can't load resource: a.lua with same name but different type\n"
                          "Error: Can't load resource: a.lua\n");
}

TEST_F(ResourceManagerTest, ScriptRunsOnceAndReloadRunsItAgain) {
    test::writeFile(dir / "count.lua", "runs = (runs or 0) + 1\n");
    EXPECT_TRUE(sourceScript("count.lua"));
    EXPECT_TRUE(sourceScript("count.lua"));
    ScriptCallFrame frame;
    getScriptSystem()->executeString("function runCount() return runs end");
    ASSERT_TRUE(getScriptSystem()->callFunction("runCount", frame, 0, 1, nullptr));
    EXPECT_FLOAT_EQ(frame.result(0).f, 1.0f);
    EXPECT_EQ(command(&ResourceManager::reloadCommand, {"reload", "count.lua"}), "count.lua reloaded");
    ASSERT_TRUE(getScriptSystem()->callFunction("runCount", frame, 0, 1, nullptr));
    EXPECT_FLOAT_EQ(frame.result(0).f, 2.0f);
    EXPECT_FALSE(sourceScript("missing.lua"));
}

// A script is registered once it has run, so a script that sources itself (directly or through
// another one) used to run again inside its own run, thousands of levels deep.
TEST_F(ResourceManagerTest, ScriptsThatSourceThemselvesRunOnce) {
    registerCoreScriptFunctions(*getScriptSystem());
    test::writeFile(dir / "self.lua", "selfRuns = (selfRuns or 0) + 1\nsource(\"self.lua\")\n");
    test::writeFile(dir / "a.lua", "aRuns = (aRuns or 0) + 1\nsource(\"b.lua\")\n");
    test::writeFile(dir / "b.lua", "bRuns = (bRuns or 0) + 1\nsource(\"a.lua\")\n");
    EXPECT_TRUE(sourceScript("self.lua"));
    EXPECT_TRUE(sourceScript("a.lua"));
    EXPECT_TRUE(sourceScript("b.lua"));  // ran already, inside a.lua
    getScriptSystem()->executeString("function runCounts() return selfRuns, aRuns, bRuns end");
    ScriptCallFrame frame;
    ASSERT_TRUE(getScriptSystem()->callFunction("runCounts", frame, 0, 3, nullptr));
    EXPECT_FLOAT_EQ(frame.result(0).f, 1.0f);
    EXPECT_FLOAT_EQ(frame.result(1).f, 1.0f);
    EXPECT_FLOAT_EQ(frame.result(2).f, 1.0f);
    // A reload runs it once more, and its source of itself inside still does nothing.
    EXPECT_EQ(command(&ResourceManager::reloadCommand, {"reload", "self.lua"}), "self.lua reloaded");
    ASSERT_TRUE(getScriptSystem()->callFunction("runCounts", frame, 0, 3, nullptr));
    EXPECT_FLOAT_EQ(frame.result(0).f, 2.0f);
    EXPECT_EQ(sink.text(), "");
}

TEST_F(ResourceManagerTest, ConsoleCommands) {
    test::writeFile(dir / "s.lua", "n = (n or 0) + 1\n");
    sourceScript("s.lua");
    get("t.dds", RESOURCE_TEXTURE);
    struct Case {
        std::vector<std::string> words;
        bool reloadAll;
        std::string output;
    };
    const Case cases[] = {
        {{"reload"}, false, "Reloads resource with given name"},
        {{"reload", "a", "b"}, false, "Reloads resource with given name"},
        {{"reload", "never.lua"}, false,
         "never.lua not found. Execute listResources for a list of all used resources."},
        {{"reloadAll"}, true, "Reload all resources with given type"},
        {{"reloadAll", "script"}, true, "s.lua reloaded\n"},
        {{"reloadAll", "TEXTURE"}, true, "t.dds reloaded\n"},
        {{"reloadAll", "Sound"}, true,
         "Resource type Sound not found. Execute listResources for a list of all known resource types.\n"},
    };
    for (const Case& c : cases) {
        const auto fn = c.reloadAll ? &ResourceManager::reloadAllCommand : &ResourceManager::reloadCommand;
        EXPECT_EQ(command(fn, c.words), c.output) << c.words.size();
    }
    std::string list;
    resources.listResourcesCommand(list);
    EXPECT_EQ(list, "Resource List\n\nTexture List\n\nt.dds (active,  1 refs)\n\nSamplechunk List\n\n"
                    "\nSamplechunkSpat List\n\n\nScript List\n\ns.lua (active,  1 refs)\n");
}

TEST_F(ResourceManagerTest, EmptyListShowsTheFourTypes) {
    std::string list;
    resources.listResourcesCommand(list);
    EXPECT_EQ(list, "Resource List\n\nTexture List\n\n\nSamplechunk List\n\n\nSamplechunkSpat List\n\n\nScript List\n\n");
}

} // namespace
} // namespace talven
