// Damaged and hostile scene files: every scene of the repository cut at many points and with
// random bytes changed loads without crashing (the suite also runs under AddressSanitizer), and
// files built to exhaust the loader end with a message instead of a crash, a hang or a huge
// allocation.
#include "audio/AudioFixtures.h"
#include "audio/Sample.h"
#include "sceneio/LoadTestSupport.h"

#include "scenegraph/Shape.h"
#include "scenegraph/VertexBufferGeometry.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

namespace talven {
namespace {

using test::findNode;

// A scene held in memory, read in whatever pieces the loader asks for.
class MemoryFile final : public File {
public:
    explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) { isOpen = true; }
    int read(void* buffer, int size) override {
        const size_t n = std::min(size_t(size), bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return int(n);
    }
    int write(const void*, int) override { return -1; }
    int seek(int position) override {
        position_ = std::min(size_t(position), bytes_.size());
        return 0;
    }
    int getSize() override { return int(bytes_.size()); }
    bool isEOF() override { return position_ >= bytes_.size(); }
    uint64_t getModificationTime() override { return 0; }
    bool hasError() override { return false; }

private:
    std::string bytes_;
    size_t position_ = 0;
};

// Every .i3d file of the shipped data and of these tests, relative to the source folder.
std::vector<std::string> repositoryScenes() {
    std::vector<std::string> scenes;
    const std::filesystem::path source(TALVEN_SOURCE_DIR);
    for (const char* folder : {"data", "tests/sceneio/scenes", "tests/fuzz/i3d_corpus"}) {
        if (!std::filesystem::exists(source / folder)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(source / folder))
            if (entry.path().extension() == ".i3d")
                scenes.push_back(std::filesystem::relative(entry.path(), source).string());
    }
    std::sort(scenes.begin(), scenes.end());
    return scenes;
}

class SceneRobustness : public test::SceneLoadTest {
protected:
    void SetUp() override {
        test::SceneLoadTest::SetUp();
        // The repository itself is the data folder, so the scenes find their textures.
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/", 20));
        // The sounds the repository's scenes name are made here, in a folder asked before it.
        const std::string ogg = test::encodeOgg(test::sineTone(22050, 1, 0.2, 440, 0.3), 1, 22050);
        for (const char* sound : {"tests/sceneio/scenes/sounds/hum.ogg", "tests/fuzz/i3d_corpus/s.ogg"})
            test::writeFile(sounds / sound, ogg);
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(sounds.path() + "/", 15));
        registerSampleLoaders();
        createSoundDevice(false);
    }
    void TearDown() override {
        test::SceneLoadTest::TearDown();
        destroySoundDevice();
    }
    test::TempDir sounds;
    // True when the bytes still made a scene.
    bool loadBytes(const std::string& bytes, const std::string& path) {
        MemoryFile file(bytes);
        std::unique_ptr<TransformGroup> scene(loadI3DFromFile(file, path));
        return scene != nullptr;
    }
};

TEST_F(SceneRobustness, TheRepositorysScenesLoadCleanly) {
    const std::vector<std::string> scenes = repositoryScenes();
    ASSERT_GE(scenes.size(), 2u);
    for (const std::string& path : scenes) {
        SCOPED_TRACE(path);
        log.take();
        std::unique_ptr<TransformGroup> scene(loadI3DFile(path));
        ASSERT_NE(scene, nullptr) << log.text();
        EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("Warning"), std::string::npos) << log.text();
    }
    std::unique_ptr<TransformGroup> demo(loadI3DFile("data/demo/scenes/demo.i3d"));
    ASSERT_NE(demo, nullptr);
    for (const char* name : {"ground", "brickBox", "redBox", "glowBox", "marker", "towerBase", "towerFar"})
        EXPECT_TRUE(findNode(demo.get(), name)->getTypeFlags() & kShapeBit) << name;
    EXPECT_TRUE(findNode(demo.get(), "sun")->getTypeFlags() & kLightSourceBit);
    EXPECT_TRUE(findNode(demo.get(), "camera")->getTypeFlags() & kCameraBit);
    EXPECT_TRUE(findNode(demo.get(), "tower")->getTypeFlags() & kLODTransformGroupBit);
    auto* bricks = static_cast<Shape*>(findNode(demo.get(), "brickBox"));
    ASSERT_EQ(bricks->materials().size(), 1u);
    EXPECT_NE(bricks->materials()[0]->description().normalMap, nullptr);
    EXPECT_NE(static_cast<VertexBufferGeometry*>(bricks->geometry())->batches()[0].vertexBuffer, nullptr);
}

TEST_F(SceneRobustness, CutAndDamagedScenesNeverCrash) {
    std::mt19937 random(20240613);
    for (const std::string& path : repositoryScenes()) {
        SCOPED_TRACE(path);
        const std::string bytes = test::readFile(std::string(TALVEN_SOURCE_DIR) + "/" + path);
        ASSERT_FALSE(bytes.empty());
        // Cut at 96 points spread over the file, and at each of its first 64 bytes.
        for (size_t i = 0; i < 96; ++i) loadBytes(bytes.substr(0, bytes.size() * i / 96), path);
        for (size_t i = 0; i < std::min<size_t>(64, bytes.size()); ++i) loadBytes(bytes.substr(0, i), path);
        // Change one to eight bytes at random: to anything, or to characters that matter in XML
        // and in numbers.
        static const char kInteresting[] = "<>/=\" -.0123456789e";
        std::uniform_int_distribution<size_t> position(0, bytes.size() - 1);
        std::uniform_int_distribution<int> count(1, 8), byte(0, 255), pick(0, int(sizeof kInteresting) - 2);
        for (int round = 0; round < 120; ++round) {
            std::string damaged = bytes;
            for (int k = count(random); k > 0; --k)
                damaged[position(random)] = round % 2 ? char(byte(random)) : kInteresting[pick(random)];
            loadBytes(damaged, path);
        }
        // Damage confined to attribute values keeps the XML well-formed, so these loads go through
        // the whole builder with numbers, indices and names gone wrong.
        static const char kValueCharacters[] = " -.0123456789e+xX";
        std::vector<size_t> insideValues;
        for (size_t i = 0, quote = std::string::npos; i < bytes.size(); ++i) {
            if (bytes[i] == '"') quote = quote == std::string::npos ? i : std::string::npos;
            else if (quote != std::string::npos && bytes[i] != '<' && bytes[i] != '&') insideValues.push_back(i);
        }
        ASSERT_FALSE(insideValues.empty());
        std::uniform_int_distribution<size_t> valuePosition(0, insideValues.size() - 1);
        std::uniform_int_distribution<int> valueCharacter(0, int(sizeof kValueCharacters) - 2);
        int scenes = 0;
        for (int round = 0; round < 200; ++round) {
            std::string damaged = bytes;
            for (int k = count(random); k > 0; --k) damaged[insideValues[valuePosition(random)]] = kValueCharacters[valueCharacter(random)];
            scenes += loadBytes(damaged, path) ? 1 : 0;
        }
        EXPECT_GT(scenes, 40);  // damage to the version or the encoding still ends a load
        EXPECT_TRUE(loadBytes(bytes, path));
    }
}

TEST_F(SceneRobustness, HostileValuesAreContained) {
    struct Case {
        const char* what;
        std::string body;
        bool loads;
        const char* message;  // empty: no particular one
    };
    std::string manyFaces;
    for (int i = 0; i < 2000; ++i) manyFaces += R"(<f vi="4294967295 4294967294 7" ci="4294967295"/>)";
    const Case cases[] = {
        {"numbers out of range",
         R"(<Shapes><IndexedFaceSet name="m"><Vertices><v c="1e999 -1e999 nan"/><v c="1 0 0"/><v c="0 1 0"/></Vertices>
            <Faces shaderlist="x"><f vi="0 1 2" ci="99999999999999" n="1e999 0 0 0 0 0 0 0 0"/></Faces></IndexedFaceSet></Shapes>
            <Scene><Shape name="s" ref="m" translation="1e999 0 0" scale="-1e999 0 0" clipDistance="nan"/>
            <Light name="l" type="spot" coneAngle="1e30" dropOff="-1e30" range="-5" decayRate="99999999999"/>
            <Camera name="c" fov="0" nearClip="0" farClip="-1"/></Scene>)",
         true, ""},
        {"indices of vertices that do not exist", std::string(R"(<Shapes><IndexedFaceSet name="m"><Vertices>
            <v c="0 0 0"/></Vertices><Faces shaderlist="x">)") + manyFaces + R"(</Faces></IndexedFaceSet></Shapes>
            <Scene><Shape name="s" ref="m"/></Scene>)",
         true, "Error: Mesh m: 2000 triangles name vertices beyond its 1; they are left out\n"},
        {"bones beyond the bind list", R"(<Shapes><IndexedFaceSet name="m"><Vertices><v c="0 0 0"/><v c="1 0 0"/>
            <v c="0 1 0"/></Vertices><Faces shaderlist="x"><f vi="0 1 2" ci="0"/></Faces><SkinWeights>
            <cv w="1" bi="255"/><cv w="1" bi="0"/><cv w="1" bi="0"/></SkinWeights></IndexedFaceSet></Shapes>
            <Scene><TransformGroup name="b"/><Shape name="s" ref="m" skinBindNodes="b"/></Scene>)",
         true, "Error: Shape s uses 256 bones but skinBindNodes names 1; it stays unbound\n"},
        {"entities expanding without end", R"(<!DOCTYPE i3D [
            <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
            <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
            <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
            <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
            <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
            <!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
            <!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">
            ]><i3D name="x" version="1.5"><Scene><TransformGroup name="&g;"/></Scene></i3D>)",
         false, "Parse error at line"},
        {"an external entity is not fetched", R"(<!DOCTYPE i3D [<!ENTITY ext SYSTEM "/etc/passwd">]>
            <i3D name="x" version="1.5"><Scene><TransformGroup name="a">&ext;</TransformGroup></Scene></i3D>)",
         true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.take();
        const std::string document = c.body.rfind("<!DOCTYPE", 0) == 0 ? c.body : test::i3dDocument(c.body);
        TransformGroup* scene = loadDocument(document);
        EXPECT_EQ(scene != nullptr, c.loads) << log.text();
        if (*c.message) {
            EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        }
    }
}

TEST_F(SceneRobustness, LoadsAreIndependentAndLeaveNothingBehind) {
    // Two loads of the same file share materials but each builds its own nodes and geometry; once
    // both are gone, so is everything they made.
    const size_t before = EntityRegistry::instance().entities().size();
    {
        std::unique_ptr<TransformGroup> first(loadI3DFile("tests/sceneio/scenes/everything.i3d"));
        std::unique_ptr<TransformGroup> second(loadI3DFile("tests/sceneio/scenes/everything.i3d"));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        auto* a = static_cast<Shape*>(findNode(first.get(), "crate1"));
        auto* b = static_cast<Shape*>(findNode(second.get(), "crate1"));
        EXPECT_NE(a->geometry(), b->geometry());
        EXPECT_EQ(a->materials(), b->materials());
    }
    MaterialManager::instance().shutdown();
    EXPECT_EQ(EntityRegistry::instance().entities().size(), before);
}

} // namespace
} // namespace talven
