#include "base/XMLConfigFile.h"
#include "base/Log.h"
#include "file/File.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace talven;
namespace fs = std::filesystem;

namespace {

const char* const kConfig = R"(<?xml version="1.0"?>
<Game>
    <graphic>
        <display fullscreen="false">
            <width>640</width>
            <height>480</height>
            <empty/>
        </display>
    </graphic>
    <audio enable="true"/>
    <list>
        <item>zero</item>
        <other>skip</other>
        <item>one</item>
        <item id="2">two</item>
    </list>
    <single><b>only</b></single>
    <commented><!-- note -->text</commented>
    <values int="42" negative="-7" trailing="12abc" word="abc" half="0.5" exp="-1.5e2" upper="TRUE" mixed="True" yes="yes" one="1" padded="true "/>
</Game>
)";

// The document as the file would hold it.
std::string printed(XMLConfigFile& config) {
    EXPECT_TRUE(config.save());
    return test::readFile(config.savePath());
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A temporary folder registered as the only file source, and the log captured, for every test.
class XMLConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir_.path() + "/", 10));
    }
    void TearDown() override { FileSystem::instance().clear(); }

    std::unique_ptr<XMLConfigFile> load(const std::string& name, const std::string& contents) {
        test::writeFile(dir_ / name, contents);
        return std::make_unique<XMLConfigFile>(name, "ConfigFile", false);
    }

    test::TempDir dir_;
    test::LogCapture log_;
};

TEST_F(XMLConfigFileTest, GetStringResolvesKeyPaths) {
    auto config = load("conf.xml", kConfig);
    ASSERT_TRUE(config->isLoaded());
    EXPECT_EQ(log_.text(), "");

    struct Case {
        const char* key;
        const char* expected;  // null: the key names nothing
    };
    const Case cases[] = {
        // The root matches ignoring case, every child exactly.
        {"game.graphic.display.width", "640"},
        {"GAME.graphic.display.height", "480"},
        {"Game.graphic.display.width", "640"},
        {"game.Graphic.display.width", nullptr},
        {"game.graphic.display.Width", nullptr},
        {"config.graphic.display.width", nullptr},
        // Attributes.
        {"game.graphic.display#fullscreen", "false"},
        {"game.audio#enable", "true"},
        {"game.audio#Enable", nullptr},
        {"game.graphic.display#missing", nullptr},
        {"game.graphic.display.width#", nullptr},
        {"game.missing#enable", nullptr},
        // Indexes count only the children of that name.
        {"game.list.item", "zero"},
        {"game.list.item(0)", "zero"},
        {"game.list.item(1)", "one"},
        {"game.list.item(2)", "two"},
        {"game.list.item(2)#id", "2"},
        {"game.list.item(3)", nullptr},
        {"game.list.other(0)", "skip"},
        {"game.single.b(0)", "only"},
        {"game.single.b(1)", nullptr},
        {"game.single.b(1)#id", nullptr},
        // Text only when the first child is text: not for an element, a comment, or nothing.
        {"game", nullptr},
        {"game.graphic.display", nullptr},
        {"game.graphic.display.empty", nullptr},
        {"game.commented", nullptr},
        // Paths that run past the tree or are malformed.
        {"game.graphic.display.width.more", nullptr},
        {"game.missing", nullptr},
        {"game..graphic", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(null)");
        const char* value = config->getString(c.key);
        if (c.expected)
            EXPECT_STREQ(value, c.expected);
        else
            EXPECT_EQ(value, nullptr) << "got \"" << value << "\"";
    }
}

TEST_F(XMLConfigFileTest, HasElementIgnoresTheAttributePart) {
    auto config = load("conf.xml", kConfig);
    ASSERT_TRUE(config->isLoaded());
    struct Case {
        const char* key;
        bool expected;
    };
    const Case cases[] = {
        {"game", true},
        {"GAME.audio", true},
        {"game.audio#enable", true},
        {"game.audio#noSuchAttribute", true},
        {"game.graphic.display.empty", true},
        {"game.list.item(2)", true},
        {"game.list.item(3)", false},
        {"game.single.b(1)", false},
        {"game.single.b(1)#id", false},
        {"game.Audio", false},
        {"game.video#enable", false},
        {"other", false},
        {nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(config->hasElement(c.key), c.expected) << (c.key ? c.key : "(null)");
}

TEST_F(XMLConfigFileTest, SetStringCreatesWhatIsMissing) {
    struct Case {
        const char* key;
        const char* value;
        const char* expected;  // what key reads afterwards; null: the document must not change
        const char* logged;    // the start of the refusal logged, or null for none
    };
    const Case cases[] = {
        {"game.audio#enable", "false", "false", nullptr},        // replaced
        {"game.audio#volume", "0.5", "0.5", nullptr},            // created on an existing element
        {"game.graphic.display.width", "800", "800", nullptr},   // text replaced
        {"GAME.graphic.display.height", "600", "600", nullptr},  // root ignoring case here too
        {"game.list.item(1)", "uno", "uno", nullptr},
        {"game.list.item(2)#id", "two", "two", nullptr},
        {"game.graphic.display.width", "", "", nullptr},
        // Missing elements are made along the path, and an empty element takes text.
        {"game.video#enable", "true", "true", nullptr},
        {"game.video", "x", "x", nullptr},
        {"game.graphic.display.depth", "32", "32", nullptr},
        {"game.profile.best.lap(0).time", "61.5", "61.5", nullptr},
        {"game.single.b(1)", "x", "x", nullptr},   // the next b
        {"game.list.item(3)#id", "three", "three", nullptr},
        {"game.Graphic.display.width", "1", "1", nullptr},  // children match exactly: a new Graphic
        {"game.graphic.display.empty", "640", "640", nullptr},
        // Refused, with the reason.
        {"game.single.b(2)", "x", nullptr, "there are 1 elements b before it"},
        {"game.single.b(-1)", "x", nullptr, "the index of b is negative"},
        {"other.a", "x", nullptr, "the root element is Game"},
        {"game.bad name", "x", nullptr, "'bad name' is no XML name"},
        {"game.1st", "x", nullptr, "'1st' is no XML name"},
        {"game.audio#a b", "x", nullptr, "the attribute name is no XML name"},
        {"game.graphic.display", "x", nullptr, "the element holds other elements"},
        {"game.commented", "x", nullptr, "the element holds other elements"},
        {nullptr, "x", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(null)");
        auto config = load("conf.xml", kConfig);
        ASSERT_TRUE(config->isLoaded());
        const std::string before = printed(*config);
        const size_t logged = log_.text().size();
        config->setString(c.key, c.value);
        const std::string message = log_.text().substr(logged);
        if (c.expected) {
            EXPECT_STREQ(config->getString(c.key), c.expected);
            EXPECT_EQ(message, "");
        } else {
            EXPECT_EQ(printed(*config), before);
        }
        if (c.logged) {
            EXPECT_EQ(message.rfind(std::string("Error: conf.xml: can't set '") + c.key + "', " + c.logged, 0), 0u)
                << message;
        }
    }
}

TEST_F(XMLConfigFileTest, CreatedElementsKeepTheirSiblingsAndOrder) {
    auto config = load("conf.xml", kConfig);
    ASSERT_TRUE(config->isLoaded());
    config->setString("game.list.item(3)", "three");
    config->setString("game.list.item(4)#id", "4");
    EXPECT_STREQ(config->getString("game.list.item(2)"), "two");
    EXPECT_STREQ(config->getString("game.list.item(3)"), "three");
    EXPECT_STREQ(config->getString("game.list.item(4)#id"), "4");
    EXPECT_STREQ(config->getString("game.list.other"), "skip");
    const std::string text = printed(*config);
    EXPECT_NE(text.find("<item id=\"2\">two</item>\n        <item>three</item>\n        <item id=\"4\"/>"),
              std::string::npos)
        << text;
}

TEST_F(XMLConfigFileTest, SetStringLeavesSiblingsAlone) {
    auto config = load("conf.xml", kConfig);
    ASSERT_TRUE(config->isLoaded());
    config->setString("game.list.item(1)", "uno");
    EXPECT_STREQ(config->getString("game.list.item(0)"), "zero");
    EXPECT_STREQ(config->getString("game.list.item(1)"), "uno");
    EXPECT_STREQ(config->getString("game.list.item(2)"), "two");
    EXPECT_STREQ(config->getString("game.list.other"), "skip");
}

TEST_F(XMLConfigFileTest, TypedGettersConvertTheText) {
    auto config = load("conf.xml", kConfig);
    ASSERT_TRUE(config->isLoaded());

    const std::pair<const char*, int> ints[] = {
        {"game.graphic.display.width", 640}, {"game.values#int", 42}, {"game.values#negative", -7},
        {"game.values#trailing", 12},        {"game.values#word", 0}, {"game.values#half", 0},
    };
    for (const auto& [key, expected] : ints) {
        int value = 99;
        EXPECT_TRUE(config->getInt(key, &value)) << key;
        EXPECT_EQ(value, expected) << key;
    }

    const std::pair<const char*, float> floats[] = {
        {"game.values#half", 0.5f}, {"game.values#exp", -150.0f}, {"game.values#int", 42.0f},
        {"game.values#word", 0.0f}, {"game.graphic.display.height", 480.0f},
    };
    for (const auto& [key, expected] : floats) {
        float value = 99.0f;
        EXPECT_TRUE(config->getFloat(key, &value)) << key;
        EXPECT_FLOAT_EQ(value, expected) << key;
    }

    const std::pair<const char*, bool> bools[] = {
        {"game.audio#enable", true},    {"game.values#upper", true}, {"game.values#mixed", true},
        {"game.graphic.display#fullscreen", false}, {"game.values#yes", false},
        {"game.values#one", false},     {"game.values#padded", false},
    };
    for (const auto& [key, expected] : bools) {
        bool value = !expected;
        EXPECT_TRUE(config->getBool(key, &value)) << key;
        EXPECT_EQ(value, expected) << key;
    }

    // An absent key reports false and leaves the caller's default alone.
    int i = 5;
    float f = 2.5f;
    bool b = true;
    EXPECT_FALSE(config->getInt("game.values#absent", &i));
    EXPECT_FALSE(config->getFloat("game.missing", &f));
    EXPECT_FALSE(config->getBool("game.graphic.display.empty", &b));
    EXPECT_EQ(i, 5);
    EXPECT_EQ(f, 2.5f);
    EXPECT_TRUE(b);
}

TEST_F(XMLConfigFileTest, TypedSettersWriteCanonicalText) {
    auto config = load("conf.xml", kConfig);
    ASSERT_TRUE(config->isLoaded());

    config->setInt("game.graphic.display.width", -12);
    EXPECT_STREQ(config->getString("game.graphic.display.width"), "-12");
    config->setInt("game.audio#rate", 2147483647);
    EXPECT_STREQ(config->getString("game.audio#rate"), "2147483647");

    config->setFloat("game.graphic.display.height", 0.1f);
    EXPECT_STREQ(config->getString("game.graphic.display.height"), "0.100000");
    config->setFloat("game.audio#volume", -2.5f);
    EXPECT_STREQ(config->getString("game.audio#volume"), "-2.500000");
    config->setFloat("game.audio#volume", 1e6f);
    EXPECT_STREQ(config->getString("game.audio#volume"), "1000000.000000");

    config->setBool("game.audio#enable", false);
    EXPECT_STREQ(config->getString("game.audio#enable"), "false");
    config->setBool("game.audio#enable", true);
    EXPECT_STREQ(config->getString("game.audio#enable"), "true");
    config->setBool("game.audio#muted", false);
    EXPECT_STREQ(config->getString("game.audio#muted"), "false");

    // Typed setters obey the same rules as setString: the key's elements are made.
    config->setInt("game.video.width", 1);
    config->setFloat("game.graphic.display.empty", 1.0f);
    config->setBool("game.video#enable", true);
    EXPECT_STREQ(config->getString("game.video.width"), "1");
    EXPECT_STREQ(config->getString("game.graphic.display.empty"), "1.000000");
    EXPECT_STREQ(config->getString("game.video#enable"), "true");
}

TEST_F(XMLConfigFileTest, RegistersUnderItsNameWhenAsked) {
    test::writeFile(dir_ / "conf.xml", kConfig);
    int32_t id = 0;
    {
        XMLConfigFile config("conf.xml", "Settings", true);
        ASSERT_TRUE(config.isLoaded());
        id = config.getId();
        EXPECT_EQ(EntityRegistry::instance().find(id), &config);
        EXPECT_EQ(config.getName(), "Settings");
        EXPECT_STREQ(config.getClassName(), "XMLConfigFile");
        XMLConfigFile hidden("conf.xml", "ConfigFile", false);
        EXPECT_EQ(EntityRegistry::instance().find(hidden.getId()), nullptr);
    }
    EXPECT_EQ(EntityRegistry::instance().find(id), nullptr);
}

TEST_F(XMLConfigFileTest, MissingFileIsLoggedAndNotLoaded) {
    XMLConfigFile config("nowhere/missing.xml", "ConfigFile", false);
    EXPECT_EQ(log_.text(), "Error: Failed to open xml file 'nowhere/missing.xml'\n");
    EXPECT_FALSE(config.isLoaded());
    EXPECT_FALSE(config.root());
    EXPECT_EQ(config.getString("game"), nullptr);
    EXPECT_FALSE(config.hasElement("game"));
    config.setString("game#enable", "true");
    config.setInt("game#count", 3);
    EXPECT_EQ(config.getString("game#enable"), nullptr);
    EXPECT_FALSE(config.save());
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_FALSE(fs::exists("nowhere/missing.xml"));
}

TEST_F(XMLConfigFileTest, SyntaxErrorIsLoggedWithItsLine) {
    // Each document breaks on its third line.
    const char* const broken[] = {
        "<game>\n<a>1</a>\n<b>2</c>\n</game>\n",
        "<game>\n<a>1</a>\n<b x=>2</b>\n</game>\n",
        "<game>\n<a>1</a>\n<b x=\"1\" x=\"2\"/>\n</game>\n",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        // What loading logged, not what the calls below log.
        const size_t from = log_.text().size();
        auto config = load("broken.xml", text);
        const std::string logged = log_.text().substr(from);

        const std::string prefix = "Error: broken.xml(3): ";
        ASSERT_GT(logged.size(), prefix.size() + 1) << logged;
        EXPECT_EQ(logged.substr(0, prefix.size()), prefix) << logged;
        EXPECT_EQ(logged.back(), '\n');
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;

        EXPECT_FALSE(config->isLoaded());
        EXPECT_EQ(config->getString("game.a"), nullptr);
        EXPECT_FALSE(config->hasElement("game.a"));
        config->setString("game#x", "1");
        EXPECT_FALSE(config->save());
        EXPECT_EQ(test::readFile(dir_ / "broken.xml"), text);
    }
}

TEST_F(XMLConfigFileTest, EmptyOrRootlessFileIsNotLoaded) {
    for (const char* text : {"", "<?xml version=\"1.0\"?>\n", "<!-- only a comment -->\n"}) {
        SCOPED_TRACE(text);
        // What loading logged, not what the calls below log.
        const size_t from = log_.text().size();
        auto config = load("empty.xml", text);
        const std::string logged = log_.text().substr(from);
        EXPECT_FALSE(config->isLoaded());
        EXPECT_EQ(logged.rfind("Error: empty.xml(", 0), 0u) << logged;
        EXPECT_EQ(config->getString("game"), nullptr);
        EXPECT_FALSE(config->save());
    }
}

TEST_F(XMLConfigFileTest, LoadsFromAnAlreadyOpenFile) {
    test::writeFile(dir_ / "cache.xml", "<cache><entry hash=\"abc\">1</entry></cache>");
    std::unique_ptr<File> file = FileSystem::instance().openFile("cache.xml", FILE_READ);
    ASSERT_NE(file, nullptr);
    XMLConfigFile config(*file, "cache.xml");
    file.reset();
    ASSERT_TRUE(config.isLoaded());
    EXPECT_EQ(config.getName(), "ShaderCacheFile");
    EXPECT_EQ(EntityRegistry::instance().find(config.getId()), nullptr);
    EXPECT_STREQ(config.getString("cache.entry#hash"), "abc");
    config.setString("cache.entry", "2");
    EXPECT_TRUE(config.save());
    XMLConfigFile reloaded("cache.xml", "ConfigFile", false);
    EXPECT_STREQ(reloaded.getString("cache.entry"), "2");
}

TEST_F(XMLConfigFileTest, ElementViewsWalkTheDocumentInOrder) {
    auto config = load("conf.xml", kConfig);
    const XMLConfigElement root = config->root();
    ASSERT_TRUE(root);
    EXPECT_STREQ(root.name(), "Game");
    std::string names;
    for (XMLConfigElement child = root.firstChild(); child; child = child.nextSibling()) names += child.name() + std::string(" ");
    EXPECT_EQ(names, "graphic audio list single commented values ");

    // Only the elements of a name, skipping the others between them.
    std::string items;
    for (XMLConfigElement item = root.firstChild("list").firstChild("item"); item; item = item.nextSibling("item"))
        items += item.text() + std::string(item.attribute("id") ? item.attribute("id") : "-") + " ";
    EXPECT_EQ(items, "zero- one- two2 ");
    std::string attributes;
    root.firstChild("values").forEachAttribute(
        [&](const char* name, const char* value) { attributes += std::string(name) + "=" + value + " "; });
    EXPECT_EQ(attributes.rfind("int=42 negative=-7 trailing=12abc word=abc half=0.5 ", 0), 0u) << attributes;
    EXPECT_EQ(root.firstChild("values").attribute("missing"), nullptr);

    // text() is what getString reads; joinedText() takes every text section.
    const XMLConfigElement commented = root.firstChild("commented");
    EXPECT_EQ(commented.text(), nullptr);
    EXPECT_EQ(config->getString("game.commented"), nullptr);
    EXPECT_EQ(commented.joinedText(), "text");
    EXPECT_EQ(root.firstChild("list").firstChild("item").joinedText(), "zero");
    EXPECT_EQ(root.firstChild("graphic").joinedText(), "");

    // What is absent answers nothing, all the way down.
    const XMLConfigElement missing = root.firstChild("nothing");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing, XMLConfigElement());
    EXPECT_EQ(missing.name(), nullptr);
    EXPECT_EQ(missing.attribute("id"), nullptr);
    EXPECT_EQ(missing.text(), nullptr);
    EXPECT_EQ(missing.joinedText(), "");
    EXPECT_FALSE(missing.firstChild());
    EXPECT_FALSE(missing.nextSibling("item"));
    missing.forEachAttribute([](const char*, const char*) { ADD_FAILURE(); });

    // Views stay valid while values are set, and see what was added.
    const XMLConfigElement list = root.firstChild("list");
    config->setString("game.list.item(3)", "three");
    config->setString("game.list.added#x", "1");
    items.clear();
    for (XMLConfigElement item = list.firstChild("item"); item; item = item.nextSibling("item")) items += item.text();
    EXPECT_EQ(items, "zeroonetwothree");
    EXPECT_STREQ(list.firstChild("added").attribute("x"), "1");
    EXPECT_EQ(log_.text(), "");
}

TEST_F(XMLConfigFileTest, JoinedTextRejoinsSplitCDataSections) {
    // "]]>" inside a program is written as two sections, the way the shader cache writes it.
    auto config = load("split.xml", "<cache><code><![CDATA[a]]]]><![CDATA[>b]]>, <!-- c -->d</code></cache>");
    ASSERT_TRUE(config->isLoaded());
    const XMLConfigElement code = config->root().firstChild("code");
    EXPECT_STREQ(code.text(), "a]]");
    EXPECT_EQ(code.joinedText(), "a]]>b, d");
}

TEST_F(XMLConfigFileTest, NothingLoadedHasNoRoot) {
    auto broken = load("broken.xml", "<a><b></a>");
    EXPECT_FALSE(broken->isLoaded());
    EXPECT_FALSE(broken->root());
    std::unique_ptr<XMLConfigFile> fresh(XMLConfigFile::createNew("fresh.xml", dir_ / "fresh.xml", "fresh"));
    EXPECT_FALSE(fresh->root());
    fresh->setString("settings.value", "1");
    ASSERT_TRUE(fresh->root());
    EXPECT_STREQ(fresh->root().name(), "settings");
    EXPECT_STREQ(fresh->root().firstChild().text(), "1");
}

using XMLConfigFileSaveTest = XMLConfigFileTest;

// Restores the working directory even when an assertion ends the test early.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::string& path) : previous_(fs::current_path()) { fs::current_path(path); }
    ~ScopedWorkingDirectory() {
        std::error_code error;
        fs::current_path(previous_, error);
    }

private:
    fs::path previous_;
};

TEST_F(XMLConfigFileSaveTest, ChangesSurviveAReload) {
    {
        auto config = load("conf.xml", kConfig);
        ASSERT_TRUE(config->isLoaded());
        config->setString("game.graphic.display.width", "1024");
        config->setString("game.audio#volume", "0.75");
        config->setFloat("game.graphic.display.height", 0.1f);
        config->setBool("game.audio#enable", false);
        config->setInt("game.list.item(2)#id", 7);
        ASSERT_TRUE(config->save());
        // Unsaved changes after the save are lost with the object.
        config->setString("game.list.item(0)", "lost");
    }
    EXPECT_EQ(log_.text(), "");
    EXPECT_EQ(folderEntries(dir_.path()), std::vector<std::string>{"conf.xml"});

    XMLConfigFile reloaded("conf.xml", "ConfigFile", false);
    ASSERT_TRUE(reloaded.isLoaded());
    EXPECT_STREQ(reloaded.getString("game.graphic.display.width"), "1024");
    EXPECT_STREQ(reloaded.getString("game.audio#volume"), "0.75");
    EXPECT_STREQ(reloaded.getString("game.graphic.display.height"), "0.100000");
    EXPECT_STREQ(reloaded.getString("game.audio#enable"), "false");
    EXPECT_STREQ(reloaded.getString("game.list.item(2)#id"), "7");
    EXPECT_STREQ(reloaded.getString("game.list.item(0)"), "zero");
    EXPECT_STREQ(reloaded.getString("game.commented"), nullptr);
    EXPECT_STREQ(reloaded.getString("game.single.b"), "only");
}

TEST_F(XMLConfigFileSaveTest, NewFileIsCreatedWithItsFolderByItsFirstSave) {
    const std::string target = dir_.path() + "/saves/deep/best.xml";
    int32_t id = 0;
    {
        std::unique_ptr<XMLConfigFile> config(XMLConfigFile::createNew("saves/deep/best.xml", target, "best"));
        id = config->getId();
        EXPECT_EQ(EntityRegistry::instance().find(id), config.get());
        // Nothing set yet: the save says so and makes nothing.
        EXPECT_FALSE(config->save());
        EXPECT_EQ(log_.text(), "Error: Can't save xml file " + target + ": nothing was set in it\n");
        EXPECT_FALSE(fs::exists(dir_ / "saves"));
        config->setFloat("profile.best.lap#time", 61.25f);
        config->setInt("profile.best.laps", 3);
        config->setBool("profile.options.mirrors", true);
        config->setString("profile.driver(0).name", "Ana");
        config->setString("profile.driver(1).name", "Ben");
        ASSERT_TRUE(config->save()) << log_.text();
    }
    XMLConfigFile reloaded(target, "ConfigFile", false);
    ASSERT_TRUE(reloaded.isLoaded());
    EXPECT_STREQ(reloaded.getString("profile.best.lap#time"), "61.250000");
    EXPECT_STREQ(reloaded.getString("profile.best.laps"), "3");
    EXPECT_STREQ(reloaded.getString("profile.options.mirrors"), "true");
    EXPECT_STREQ(reloaded.getString("profile.driver(1).name"), "Ben");
    EXPECT_EQ(folderEntries(dir_.path() + "/saves/deep"), std::vector<std::string>{"best.xml"});
}

TEST_F(XMLConfigFileSaveTest, AFileThatDidNotParseIsNeverOverwritten) {
    const std::string broken = "<game><a>1</a>";
    auto config = load("conf.xml", broken);
    ASSERT_FALSE(config->isLoaded());
    config->setString("game.a", "2");
    EXPECT_FALSE(config->save());
    EXPECT_NE(log_.text().find("Error: Can't save xml file conf.xml: it did not load\n"), std::string::npos)
        << log_.text();
    EXPECT_EQ(test::readFile(dir_ / "conf.xml"), broken);
}

TEST_F(XMLConfigFileSaveTest, WritesBackToTheFolderItCameFrom) {
    // A second, earlier source that does not have the file: saving must not go there, nor to the
    // working directory, even though the key path is relative.
    test::TempDir earlier;
    test::TempDir work;
    ASSERT_FALSE(earlier.path().empty());
    ASSERT_FALSE(work.path().empty());
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(earlier.path() + "/", 5));
    ScopedWorkingDirectory cwd(work.path());

    test::writeFile(dir_ / "sub/conf.xml", kConfig);
    XMLConfigFile config("sub/conf.xml", "ConfigFile", false);
    ASSERT_TRUE(config.isLoaded());
    config.setString("game.graphic.display.width", "1280");
    ASSERT_TRUE(config.save());

    XMLConfigFile reloaded("sub/conf.xml", "ConfigFile", false);
    EXPECT_STREQ(reloaded.getString("game.graphic.display.width"), "1280");
    EXPECT_NE(test::readFile(dir_ / "sub/conf.xml").find("<width>1280</width>"), std::string::npos);
    EXPECT_EQ(folderEntries(dir_ / "sub"), std::vector<std::string>{"conf.xml"});
    EXPECT_TRUE(folderEntries(work.path()).empty());
    EXPECT_TRUE(folderEntries(earlier.path()).empty());
}

TEST_F(XMLConfigFileSaveTest, FailsWhenTheFolderIsGone) {
    auto config = load("sub/conf.xml", kConfig);
    ASSERT_TRUE(config->isLoaded());
    config->setString("game.graphic.display.width", "1280");
    fs::remove_all(dir_ / "sub");

    EXPECT_FALSE(config->save());
    EXPECT_EQ(log_.text().rfind("Error: ", 0), 0u) << log_.text();
    EXPECT_FALSE(fs::exists(dir_ / "sub"));
    // The document in memory is untouched and can still be read.
    EXPECT_STREQ(config->getString("game.graphic.display.width"), "1280");
}

TEST_F(XMLConfigFileSaveTest, FailsWhenTheTargetBecameAFolder) {
    auto config = load("conf.xml", kConfig);
    ASSERT_TRUE(config->isLoaded());
    fs::remove(dir_ / "conf.xml");
    test::writeFile(dir_ / "conf.xml/keep.txt", "keep");

    EXPECT_FALSE(config->save());
    EXPECT_TRUE(fs::is_directory(dir_ / "conf.xml"));
    EXPECT_EQ(test::readFile(dir_ / "conf.xml/keep.txt"), "keep");
    EXPECT_EQ(folderEntries(dir_.path()), std::vector<std::string>{"conf.xml"});
}

TEST_F(XMLConfigFileSaveTest, FailedWriteKeepsTheOriginalFile) {
    auto config = load("conf.xml", kConfig);
    ASSERT_TRUE(config->isLoaded());
    // Make the document far larger than the file size limit below, so writing stops midway.
    config->setString("game.audio#blob", std::string(256 * 1024, 'x').c_str());

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 16 * 1024;
    if (previous.rlim_cur != RLIM_INFINITY && previous.rlim_cur < limited.rlim_cur)
        GTEST_SKIP() << "file size limit already below the test size";
    // Exceeding the limit raises SIGXFSZ, whose default action ends the process.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool saved = config->save();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(test::readFile(dir_ / "conf.xml"), kConfig);
    EXPECT_EQ(folderEntries(dir_.path()), std::vector<std::string>{"conf.xml"});
    EXPECT_EQ(log_.text().rfind("Error: ", 0), 0u) << log_.text();
}

TEST_F(XMLConfigFileSaveTest, FailsInAReadOnlyFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    auto config = load("ro/conf.xml", kConfig);
    ASSERT_TRUE(config->isLoaded());
    config->setString("game.graphic.display.width", "1280");
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    const bool saved = config->save();
    fs::permissions(dir_ / "ro", fs::perms::owner_all);
    EXPECT_FALSE(saved);
    EXPECT_EQ(test::readFile(dir_ / "ro/conf.xml"), kConfig);
}

} // namespace
