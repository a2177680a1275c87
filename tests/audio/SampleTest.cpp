// Samples, streamed music and scene audio sources over real files, the resource manager and the
// OpenAL device on its null backend: the messages games see, durations, malformed sounds, and the
// scene's audio step (start and stop by range, velocity, sources deleted between steps).
#include "audio/AudioDecoders.h"
#include "audio/AudioFixtures.h"
#include "audio/OpenALSoundDevice.h"
#include "audio/Sample.h"
#include "file/File.h"
#include "scenegraph/AudioSource.h"
#include "scenegraph/Clone.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace talven {
namespace {

class Samples : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ALSOFT_DRIVERS", "null", 1);
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
        registerSampleLoaders();
        ISoundDevice* device = createSoundDevice(true);
        ASSERT_EQ(device, getSoundDevice());
        ASSERT_EQ(getSoundDeviceKind(), SOUND_DEVICE_OPENAL) << log.text();
        // 11025 frames at 22050 Hz: half a second.
        test::writeFile(dir / "half.wav", test::wavFile(1, 22050, 16, std::string(11025 * 2, '\0')));
        test::writeFile(dir / "stereo.wav", test::wavFile(2, 44100, 16, std::string(44100 * 4, '\0')));
        test::writeFile(dir / "tone.ogg", test::encodeOgg(test::sineTone(22050, 1, 0.5, 440, 0.5), 1, 22050));
        log.take();
    }
    void TearDown() override {
        for (Entity* e : made) Entity::destroy(e);
        destroySoundDevice();
        FileSystem::instance().clear();
    }
    template <class T>
    T* keep(T* entity) {
        made.push_back(entity);
        return entity;
    }
    test::TempDir dir;
    test::LogCapture log;
    std::vector<Entity*> made;
};

TEST_F(Samples, DurationsOfWavAndOgg) {
    struct Case {
        const char* file;
        bool spatial;
        float ms;
    } cases[] = {{"half.wav", false, 500}, {"halfSpat.wav", true, 500}, {"stereo.wav", false, 1000},
                 {"stereoSpat.wav", true, 1000}, {"tone.ogg", false, 500}, {"toneSpat.ogg", true, 500}};
    // A name is one resource of one type, so the spatial loads read copies.
    for (const char* name : {"half", "stereo"}) test::writeFile(dir / (name + std::string("Spat.wav")), test::readFile(dir / (name + std::string(".wav"))));
    test::writeFile(dir / "toneSpat.ogg", test::readFile(dir / "tone.ogg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.spatial ? " spatial" : ""));
        Sample* sample = keep(new Sample("s"));
        ASSERT_TRUE(sample->loadSample(c.file, c.spatial)) << log.text();
        EXPECT_NEAR(sample->getSampleDuration(), c.ms, 0.5f);
    }
    // The spatial copy of a stereo sound is mono: half the bytes, the same length.
    auto* plain = static_cast<SampleChunk*>(ResourceManager::instance().find("stereo.wav"));
    auto* spatial = static_cast<SampleChunk*>(ResourceManager::instance().find("stereoSpat.wav"));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(spatial, nullptr);
    EXPECT_EQ(plain->buffer()->getFormat(), AUDIO_STEREO16);
    EXPECT_EQ(spatial->buffer()->getFormat(), AUDIO_MONO16);
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
    EXPECT_FLOAT_EQ(keep(new Sample("empty"))->getSampleDuration(), 0.0f);
}

TEST_F(Samples, MessagesForMissingSecondAndEmptyLoads) {
    Sample* sample = keep(new Sample("s"));
    EXPECT_FALSE(sample->loadSample("missing.wav", true));
    EXPECT_NE(log.text().find("Error: Can't load sample missing.wav. \n"), std::string::npos) << log.text();
    EXPECT_FALSE(sample->isLoaded());
    sample->playSample(0, 1, 0);  // a sample that failed to load stays quiet
    ASSERT_TRUE(sample->loadSample("half.wav", false));
    log.take();
    EXPECT_FALSE(sample->loadSample("stereo.wav", false));
    EXPECT_EQ(log.take(), "Error: Sample file already loaded, unload before loading another file.\n");

    StreamedSample* music = keep(new StreamedSample("m"));
    const std::pair<void (StreamedSample::*)(), const char*> empty[] = {
        {&StreamedSample::pauseStreamedSample, "Error: Can't pause, no background music file loaded.\n"},
        {&StreamedSample::resumeStreamedSample, "Error: Can't play, no background music file loaded.\n"},
        {&StreamedSample::stopStreamedSample, "Error: Can't play, no background music file loaded.\n"},
    };
    for (const auto& [call, message] : empty) {
        (music->*call)();
        EXPECT_EQ(log.take(), message);
    }
    music->playStreamedSample(0);
    EXPECT_EQ(log.take(), "Error: Can't play, no background music file loaded.\n");
    ASSERT_TRUE(music->loadStreamedSample("tone.ogg")) << log.text();
    EXPECT_FALSE(music->loadStreamedSample("tone.ogg"));
    EXPECT_EQ(log.take(), "Error: Background music file already loaded, please unload before loading another file.\n");
    music->playStreamedSample(1);
    EXPECT_TRUE(music->source()->isPlaying());
    music->stopStreamedSample();
    EXPECT_FALSE(music->source()->isPlaying());
}

TEST_F(Samples, MalformedSoundsMakeNoBufferAndALoggedError) {
    const std::string fmt = test::fmtBody(1, 22050, 16);
    const std::string ogg = test::encodeOgg(test::sineTone(22050, 1, 0.5, 440, 0.5), 1, 22050);
    const std::pair<const char*, std::string> files[] = {
        {"riff.wav", "RIFX" + std::string(40, '\0')},
        {"nofmt.wav", test::riffWave({{"data", std::string(8, '\0')}})},
        {"fmt40.wav", test::riffWave({{"fmt ", fmt + std::string(24, '\0')}, {"data", std::string(8, '\0')}})},
        {"deep.wav", test::wavFile(1, 22050, 24, std::string(9, '\0'))},
        {"three.wav", test::wavFile(3, 22050, 16, std::string(12, '\0'))},
        {"past.wav", test::riffWave({{"fmt ", fmt}, {"data", std::string(8, '\0'), 1 << 30}})},
        {"noise.ogg", std::string(5000, '\x5a')},
        {"cut.ogg", ogg.substr(0, 60)},
        {"empty.ogg", ""},
        {"sound.mp3", "ID3"},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        test::writeFile(dir / name, bytes);
        Sample* sample = keep(new Sample("s"));
        EXPECT_FALSE(sample->loadSample(name, false));
        EXPECT_EQ(ResourceManager::instance().find(name), nullptr);
        const std::string text = log.take();
        EXPECT_NE(text.find(std::string("Error: Can't decode sound ") + name + ": "), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("Error: Can't load sample ") + name + ". \n"), std::string::npos) << text;
    }
    for (const char* name : {"noise.ogg", "cut.ogg", "empty.ogg"}) {
        StreamedSample* music = keep(new StreamedSample("m"));
        EXPECT_FALSE(music->loadStreamedSample(name));
        EXPECT_NE(log.take().find(std::string("Error: Can't load background music ") + name + ": "), std::string::npos);
        music->playStreamedSample(0);
        EXPECT_EQ(log.take(), "Error: Can't play, no background music file loaded.\n");
    }
}

TEST_F(Samples, StreamingBlocksHoldAQuarterSecond) {
    const struct {
        int rate, channels, bytes;
    } cases[] = {{44100, 1, 22050}, {22050, 1, 11024}, {44100, 2, 44100}, {22050, 2, 22048}};
    for (const auto& c : cases) {
        const std::string ogg = test::encodeOgg(test::sineTone(c.rate, c.channels, 0.1, 440, 0.3), c.channels, c.rate);
        AudioOGGLoader loader;
        std::string error;
        ASSERT_TRUE(loader.openMemory(reinterpret_cast<const uint8_t*>(ogg.data()), ogg.size(), error)) << error;
        EXPECT_EQ(loader.chunkSize(), c.bytes) << c.rate << " " << c.channels;
        EXPECT_EQ(loader.chunkSize() % (2 * c.channels), 0);
    }
}

TEST_F(Samples, SceneSourcesStartInRangeAndStopOutside) {
    TransformGroup root("root");
    auto* near = new AudioSource("src", "half.wav", 10, 1, 0.5f, 0);
    near->setTranslation({100, 0, 0});
    root.addChild(near);
    auto* sample = static_cast<Sample*>(EntityRegistry::instance().find(near->sampleId()));
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->name(), "Sample_src");
    EXPECT_TRUE(sample->isSpatial());
    EXPECT_FALSE(sample->source()->isPlaying());

    AudioSceneUpdater updater;
    updater.advance(&root, {0, 0, 0}, 101);
    EXPECT_FALSE(near->isPlaying());
    updater.advance(&root, {95, 0, 0}, 100);
    EXPECT_TRUE(near->isPlaying());
    EXPECT_TRUE(sample->source()->isPlaying());
    // First sight: it stands still, whatever its distance from the origin.
    EXPECT_EQ(sample->velocity(), Vector3());
    EXPECT_EQ(sample->position(), Vector3(100, 0, 0));
    // Moving 0.1 units in the 100 ms since its last update: 0.001 units per millisecond.
    near->setTranslation({100.1f, 0, 0});
    updater.advance(&root, {95, 0, 0}, 100);
    EXPECT_NEAR(length(sample->velocity()), 0.001f, 1e-5f);
    // Steps come only every 100 ms of frame time.
    near->setTranslation({200, 0, 0});
    updater.advance(&root, {95, 0, 0}, 50);
    EXPECT_EQ(sample->position(), Vector3(100.1f, 0, 0));
    updater.advance(&root, {195, 0, 0}, 50);
    EXPECT_NEAR(length(sample->velocity()), 99.9f / 100, 1e-3f);  // over 100 ms, not this frame's 50
    // Out of range: stopped; back in range: started again and measured from there, not from before.
    updater.advance(&root, {0, 0, 0}, 100);
    EXPECT_FALSE(near->isPlaying());
    EXPECT_FALSE(sample->source()->isPlaying());
    near->setTranslation({300, 0, 0});
    updater.advance(&root, {295, 0, 0}, 100);
    EXPECT_TRUE(near->isPlaying());
    EXPECT_EQ(sample->velocity(), Vector3());

    // A source deleted between two steps is forgotten by id, not touched.
    const int32_t id = near->getId();
    Entity::destroy(near);
    EXPECT_EQ(EntityRegistry::instance().find(id), nullptr);
    updater.advance(&root, {0, 0, 0}, 101);
    EXPECT_TRUE(updater.current().empty());
}

TEST_F(Samples, ACopiedSourceHasItsOwnSampleOfTheSameSound) {
    AudioSource first("src", "half.wav", 12, 3, 0.25f, 2);
    first.sample()->setPosition({1, 2, 3});
    first.sample()->setVelocity({0, 0.5f, 0});
    first.sample()->setDirection({0, 0, -1});
    first.sample()->setSamplePitch(0.5f);
    AudioSource copy(first, "src");
    ASSERT_NE(copy.sample(), nullptr);
    EXPECT_NE(copy.sampleId(), first.sampleId());
    EXPECT_EQ(copy.sample()->name(), "Sample_src");
    EXPECT_EQ(copy.sample()->path(), "half.wav");
    EXPECT_TRUE(copy.sample()->isSpatial());
    EXPECT_FLOAT_EQ(copy.sample()->volume(), 0.25f);
    EXPECT_EQ(copy.sample()->source()->getPosition(), Vector3(1, 2, 3));
    EXPECT_EQ(copy.sample()->source()->getVelocity(), Vector3(0, 0.5f, 0));
    EXPECT_EQ(copy.sample()->source()->getDirection(), Vector3(0, 0, -1));
    EXPECT_FLOAT_EQ(copy.sample()->source()->getPitch(), 0.5f);
    EXPECT_FLOAT_EQ(copy.range(), 12);
    EXPECT_FLOAT_EQ(copy.sample()->source()->getRange(), 12);
    EXPECT_FLOAT_EQ(copy.sample()->source()->getInnerRange(), 3);
    EXPECT_EQ(copy.loops(), 2);
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
}

TEST_F(Samples, ClonedSubtreesCarrySourcesThatPlayOnTheirOwn) {
    TransformGroup* car = keep(new TransformGroup("car"));
    auto* horn = new AudioSource("horn", "half.wav", 20, 2, 0.5f, 0);
    auto* broken = new AudioSource("broken", "missing.wav", 5, 1, 1, 0);
    car->addChild(horn);
    car->addChild(broken);
    log.take();

    TransformGroup* copy = keep(cloneTree(*car));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->getNumChildren(), 2);
    auto* hornCopy = static_cast<AudioSource*>(copy->getChildAt(0));
    ASSERT_NE(hornCopy->sample(), nullptr);
    EXPECT_NE(hornCopy->sampleId(), horn->sampleId());
    EXPECT_EQ(hornCopy->sample()->name(), horn->sample()->name());
    EXPECT_EQ(hornCopy->sample()->name(), "Sample_horn");
    EXPECT_TRUE(hornCopy->sample()->isLoaded());
    EXPECT_FLOAT_EQ(hornCopy->volume(), 0.5f);
    EXPECT_FLOAT_EQ(hornCopy->sample()->source()->getRange(), 20);
    // The source whose sound never loaded is still copied, and the failed copy of its sample says so.
    auto* brokenCopy = static_cast<AudioSource*>(copy->getChildAt(1));
    EXPECT_EQ(brokenCopy->name(), "broken");
    EXPECT_FLOAT_EQ(brokenCopy->range(), 5);
    EXPECT_NE(log.text().find("Error: Can't clone sample Sample_broken. \n"), std::string::npos) << log.text();

    // Deleting the first source's sample (as a script may, by id) leaves the copy sounding.
    Entity::destroy(horn->sample());
    EXPECT_EQ(horn->sample(), nullptr);
    ASSERT_NE(hornCopy->sample(), nullptr);
    hornCopy->sample()->playSample(0, 1.0f, 0.0f);
    EXPECT_TRUE(hornCopy->sample()->source()->isPlaying());
    EXPECT_NEAR(hornCopy->sample()->getSampleDuration(), 500, 0.5f);
    hornCopy->sample()->stopSample();
}

TEST_F(Samples, ASourceWhoseSampleIsDeletedGoesOnSilently) {
    TransformGroup root("root");
    auto* source = new AudioSource("src", "half.wav", 10, 1, 1, 0);
    root.addChild(source);
    Entity::destroy(EntityRegistry::instance().find(source->sampleId()));
    EXPECT_EQ(source->sampleId(), 0);
    AudioSceneUpdater updater;
    updater.advance(&root, {0, 0, 0}, 101);
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(updater.current().size(), 1u);
}

} // namespace
} // namespace talven
