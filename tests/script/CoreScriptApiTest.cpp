// The core global functions (print, bitAND, loadXMLFile, source) and the Properties methods as
// scripts use them.

#include "ScriptTestSupport.h"
#include "base/FileAccess.h"
#include "resource/ResourceManager.h"

namespace talven::test {
namespace {

using CoreScriptApiTest = ScriptTest;

TEST_F(CoreScriptApiTest, PrintWritesUpToSixValuesWithoutSeparators) {
    struct Case {
        const char* args;
        const char* line;
    };
    const Case cases[] = {
        {"1, true, 'x'", "1truex\n"},
        {"1, 2, 3, 4, 5, 6, 7", "123456\n"},  // the seventh is ignored
        {"nil, {}, 'a', print", "a\n"},      // nil, tables and functions write nothing
        {"", "\n"},
        {"false, 2.5, -3, 0.1", "false2.5-30.1\n"},
        {"'', 1e10", "1e+10\n"},
    };
    for (const Case& c : cases) {
        run(std::string("print(") + c.args + ")");
        EXPECT_EQ(takeLog(), c.line) << c.args;
    }
    EXPECT_EQ(liveReferences(), 0);
}

TEST_F(CoreScriptApiTest, BitAnd) {
    struct Case {
        const char* args;
        const char* result;
    };
    const Case cases[] = {
        {"12, 10", "float:8"},
        {"61680, 65280", "float:61440"},
        {"7.9, 3", "float:3"},       // integers: 7.9 is 7
        {"-1, 255", "float:255"},
        {"4294967295, 240", "float:240"},  // a 32-bit mask written as an unsigned number
        {"'12', 10", "float:0"},     // a string is no integer
        {"5", "float:0"},            // a missing argument is 0
    };
    for (const Case& c : cases) EXPECT_EQ(eval(std::string("bitAND(") + c.args + ")"), c.result) << c.args;
}

TEST_F(CoreScriptApiTest, LoadXMLFileReturnsARegisteredIdEvenWhenTheFileIsMissing) {
    // Without a profile folder there is nowhere to create the file: the save says so.
    run("id = loadXMLFile('settings', 'missing.xml')");
    EXPECT_EQ(takeLog(), "Error: Failed to open xml file 'missing.xml'\n");
    EXPECT_EQ(eval("type(id), getClassName(id)"), "str:number,str:XMLConfigFile");
    EXPECT_EQ(eval("select('#', getXMLInt(id, 'a')), getXMLInt(id, 'a')"), "float:1");
    run("setXMLInt(id, 'a', 1) saveXMLFile(id) delete(id)");
    EXPECT_EQ(takeLog(), "Error: Can't save xml file missing.xml: it did not load\n");
    EXPECT_EQ(eval("select('#', getClassName(id))"), "float:0");
}

// A game's own file: created in the profile folder by its first save, read from there afterwards
// even when the game ships a file of the same name.
TEST_F(CoreScriptApiTest, LoadXMLFileCreatesAndPrefersTheProfileCopy) {
    TempDir profile;
    setUserProfileFolder(profile.path() + "/");
    run("id = loadXMLFile('best', 'saves/best.xml')\n"
        "setXMLFloat(id, 'race.best.lap#time', 61.5)\n"
        "setXMLInt(id, 'race.best.laps', 3)\n"
        "setXMLBool(id, 'race.options.mirrors', true)\n"
        "setXMLString(id, 'race.driver', 'Ana')\n"
        "saveXMLFile(id) delete(id)");
    const std::string saved = profile.path() + "/saves/best.xml";
    EXPECT_EQ(takeLog(), "XML file saves/best.xml does not exist yet: saving creates " + saved + "\n");
    ASSERT_TRUE(fileExists(saved));
    EXPECT_FALSE(fileExists(files / "saves/best.xml"));

    writeFile(files / "saves/best.xml", "<race><driver>shipped</driver></race>");
    run("id = loadXMLFile('best', 'saves/best.xml')");
    EXPECT_EQ(eval("getXMLFloat(id, 'race.best.lap#time'), getXMLInt(id, 'race.best.laps'), "
                   "getXMLBool(id, 'race.options.mirrors'), getXMLString(id, 'race.driver')"),
              "float:61.5,float:3,bool:true,str:Ana");
    // A file only the game ships is read from the game's folders.
    writeFile(files / "shipped.xml", "<race><driver>shipped</driver></race>");
    run("other = loadXMLFile('shipped', 'shipped.xml')");
    EXPECT_EQ(eval("getXMLString(other, 'race.driver')"), "str:shipped");
    run("delete(id) delete(other)");
    EXPECT_EQ(takeLog(), "");
    setUserProfileFolder("");
}

TEST_F(CoreScriptApiTest, PropertiesMethodsReadAndWriteTheFile) {
    writeFile(files / "settings.xml",
              "<config><a>5</a><f>2.5</f><b>TRUE</b><s>hi</s><e x=\"3\"/></config>");
    run("id = loadXMLFile('settings', 'settings.xml')");
    EXPECT_EQ(takeLog(), "");
    struct Case {
        const char* call;
        const char* result;
    };
    const Case reads[] = {
        {"getXMLInt(id, 'config.a')", "float:5"},
        {"getXMLFloat(id, 'config.f')", "float:2.5"},
        {"getXMLBool(id, 'config.b')", "bool:true"},
        {"getXMLBool(id, 'config.s')", "bool:false"},
        {"getXMLString(id, 'config.s')", "str:hi"},
        {"getXMLInt(id, 'config.e#x')", "float:3"},
        {"getXMLInt(id, 'Config.a')", "float:5"},  // the root element ignores case
        {"type(getXMLInt(id, 'config.missing'))", "str:nil"},
        {"type(getXMLString(id, 'config.e#y'))", "str:nil"},
        {"type(getXMLInt(id))", "str:nil"},
    };
    for (const Case& c : reads) EXPECT_EQ(eval(c.call), c.result) << c.call;

    run("setXMLInt(id, 'config.a', 42.9)\n"
        "setXMLFloat(id, 'config.f', 1.5)\n"
        "setXMLBool(id, 'config.b', false)\n"
        "setXMLString(id, 'config.s', 'there')\n"
        "setXMLString(id, 'config.e#y', 'new')\n");
    const Case written[] = {
        {"getXMLString(id, 'config.a')", "str:42"},
        {"getXMLString(id, 'config.f')", "str:1.500000"},
        {"getXMLString(id, 'config.b')", "str:false"},
        {"getXMLString(id, 'config.s')", "str:there"},
        {"getXMLString(id, 'config.e#y')", "str:new"},
    };
    for (const Case& c : written) EXPECT_EQ(eval(c.call), c.result) << c.call;

    run("saveXMLFile(id) delete(id)");
    const std::string saved = readFile(files / "settings.xml");
    EXPECT_NE(saved.find("<a>42</a>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("y=\"new\""), std::string::npos) << saved;
    EXPECT_EQ(takeLog(), "");
}

TEST_F(CoreScriptApiTest, SourceRunsAFileOnce) {
    writeFile(files / "scripts/counter.lua", "runs = (runs or 0) + 1\n");
    writeFile(files / "scripts/main.lua", "source('scripts/counter.lua')\nmainRuns = (mainRuns or 0) + 1\n");
    run("source('scripts/counter.lua') source('scripts/counter.lua')");
    EXPECT_EQ(eval("runs"), "float:1");
    run("source('scripts/main.lua') source('scripts/main.lua')");
    EXPECT_EQ(eval("runs, mainRuns"), "float:1,float:1");
    EXPECT_EQ(takeLog(), "");
}

TEST_F(CoreScriptApiTest, SourceReportsMissingFilesAndScriptErrors) {
    run("source('nowhere.lua')");
    EXPECT_EQ(takeLog(), "Error: Can't load resource: nowhere.lua\n");

    writeFile(files / "broken.lua", "runs = (runs or 0) + 1\nerror('stop')\n");
    run("source('broken.lua')");
    EXPECT_EQ(takeLog(), "[string \"broken.lua\"]:2: stop\n");
    // It ran, so it counts as loaded despite the error.
    run("source('broken.lua')");
    EXPECT_EQ(eval("runs"), "float:1");
    EXPECT_EQ(takeLog(), "");
    // A file that appears later loads then.
    writeFile(files / "nowhere.lua", "late = true\n");
    run("source('nowhere.lua')");
    EXPECT_EQ(eval("late"), "bool:true");
}

} // namespace
} // namespace talven::test

namespace talven::test {
namespace {

// A shared resource as scripts may see it: registered, reference-counted, held elsewhere.
class SharedThing final : public Resource {
public:
    explicit SharedThing(const std::string& name) : Resource(name, RESOURCE_TEXTURE, true) {}
    bool load() override { return true; }
    bool activate() override { return true; }
    void deactivate() override {}
    void unload() override {}
};

TEST_F(CoreScriptApiTest, DeleteRefusesSharedObjects) {
    auto* shared = new SharedThing("grass.png");
    shared->addRef();
    const int32_t id = shared->getId();
    run("delete(" + std::to_string(id) + ")");
    EXPECT_EQ(takeLog(), "Error: delete, entity " + std::to_string(id) +
                             " (grass.png) is shared and can't be deleted by a script\n");
    EXPECT_EQ(EntityRegistry::instance().find(id), shared);  // its holders still use it
    shared->release();
    EXPECT_EQ(EntityRegistry::instance().find(id), nullptr);
}

} // namespace
} // namespace talven::test
