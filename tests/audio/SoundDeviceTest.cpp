// The OpenAL device on OpenAL Soft's null backend: buffers, distances, pitch, the listener taken
// from a camera, and the streamed source's state machine driven by a reader that counts what it
// hands out.
#include "audio/OpenALSoundDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

namespace talven {
namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class OpenALDevice : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ALSOFT_DRIVERS", "null", 1);
        device = std::make_unique<OpenALSoundDevice>();
        ASSERT_FALSE(device->isFailed()) << log.text();
    }
    void TearDown() override { device.reset(); }
    test::LogCapture log;
    std::unique_ptr<OpenALSoundDevice> device;
};

TEST_F(OpenALDevice, DurationsAreExactMilliseconds) {
    struct Case {
        int format, frequency;
        uint32_t bytes;
        float ms;
    } cases[] = {
        {AUDIO_MONO16, 22050, 11025 * 2, 500.0f},   // a whole-number division would give 0 s
        {AUDIO_STEREO16, 44100, 44100 * 4, 1000.0f},
        {AUDIO_MONO8, 8000, 4, 0.5f},
        {AUDIO_STEREO8, 11025, 11025 * 2 * 3, 3000.0f},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.bytes, 0x80);
        AudioBufferDesc desc;
        desc.format = c.format;
        desc.frequency = c.frequency;
        desc.data = data.data();
        desc.size = c.bytes;
        std::unique_ptr<IAudioBuffer> buffer(device->createBuffer(desc));
        ASSERT_NE(buffer, nullptr);
        EXPECT_FLOAT_EQ(buffer->getDuration(), c.ms) << c.format;
        // The silent device knows the same lengths.
        EXPECT_FLOAT_EQ(NullAudioBuffer(desc).getDuration(), c.ms) << c.format;
    }
}

// The gains these distances give are measured in what the mixer plays (RealOutput's fade test).
TEST_F(OpenALDevice, RangesBecomeTheInverseDistanceModelsDistancesAndRolloff) {
    std::vector<int16_t> silence(100);
    AudioBufferDesc desc;
    desc.frequency = 22050;
    desc.data = silence.data();
    desc.size = 200;
    std::unique_ptr<IAudioBuffer> buffer(device->createBuffer(desc));
    std::unique_ptr<IAudioSource> source(device->createSource({buffer.get(), true}));
    auto* al = static_cast<OpenALAudioBaseSource*>(source.get());
    struct Case {
        float range, inner, rolloff;
    } cases[] = {{10, 1, 19.0f / 9.0f}, {10, 10, 0.0f}, {5, 8, 0.0f}, {100, 33, (33 / 0.05f - 33) / 67}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range) + " / " + std::to_string(c.inner));
        source->setRange(c.range);
        source->setInnerRange(c.inner);
        float rolloff = -1, reference = -1, maximum = -1;
        alGetSourcef(al->alSource(), AL_ROLLOFF_FACTOR, &rolloff);
        alGetSourcef(al->alSource(), AL_REFERENCE_DISTANCE, &reference);
        alGetSourcef(al->alSource(), AL_MAX_DISTANCE, &maximum);
        EXPECT_NEAR(rolloff, c.rolloff, 1e-4f);
        EXPECT_FLOAT_EQ(reference, c.inner);
        EXPECT_FLOAT_EQ(maximum, c.range);
        EXPECT_FLOAT_EQ(rolloffForRanges(c.range, c.inner), rolloff);
    }
    // Pitch is clamped to [0.5, 2].
    for (auto [asked, got] : {std::pair{3.0f, 2.0f}, {0.1f, 0.5f}, {1.25f, 1.25f}, {-1.0f, 0.5f}}) {
        source->setPitch(asked);
        EXPECT_FLOAT_EQ(source->getPitch(), got) << asked;
    }
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
}

TEST_F(OpenALDevice, MusicSitsOnTheListenerWithoutRolloff) {
    std::vector<int16_t> silence(100);
    AudioBufferDesc desc;
    desc.frequency = 22050;
    desc.data = silence.data();
    desc.size = 200;
    std::unique_ptr<IAudioBuffer> buffer(device->createBuffer(desc));
    std::unique_ptr<IAudioSource> music(device->createSource({buffer.get(), false}));
    const ALuint id = static_cast<OpenALAudioBaseSource*>(music.get())->alSource();
    ALint relative = 0;
    float rolloff = -1;
    alGetSourcei(id, AL_SOURCE_RELATIVE, &relative);
    alGetSourcef(id, AL_ROLLOFF_FACTOR, &rolloff);
    EXPECT_EQ(relative, AL_TRUE);
    EXPECT_EQ(rolloff, 0.0f);
    // Placing it or giving it ranges changes nothing.
    music->setPosition({100, 0, 0});
    music->setRange(5);
    alGetSourcef(id, AL_ROLLOFF_FACTOR, &rolloff);
    EXPECT_EQ(rolloff, 0.0f);
    EXPECT_EQ(music->getPosition(), Vector3());
}

TEST_F(OpenALDevice, ListenerFacesAlongTheCamerasNegativeZ) {
    // Yaw about Y: the camera's Z row is (sin, 0, cos) and it looks the opposite way.
    for (float yaw : {0.0f, float(M_PI) / 2, -float(M_PI) / 2, float(M_PI)}) {
        SCOPED_TRACE(yaw);
        Matrix4x4 camera = Matrix4x4::identity();
        setRow(camera, 0, {std::cos(yaw), 0, -std::sin(yaw)});
        setRow(camera, 1, {0, 1, 0});
        setRow(camera, 2, {std::sin(yaw), 0, std::cos(yaw)});
        setRow(camera, 3, {1, 2, 3});
        setListenerFromCamera(*device, camera);
        float orientation[6] = {};
        alGetListenerfv(AL_ORIENTATION, orientation);
        EXPECT_NEAR(orientation[0], -std::sin(yaw), 1e-6f);
        EXPECT_NEAR(orientation[1], 0.0f, 1e-6f);
        EXPECT_NEAR(orientation[2], -std::cos(yaw), 1e-6f);
        EXPECT_NEAR(orientation[4], 1.0f, 1e-6f);
        float position[3] = {};
        alGetListenerfv(AL_POSITION, position);
        EXPECT_EQ(Vector3(position[0], position[1], position[2]), Vector3(1, 2, 3));
    }
}

// Hands out a fixed number of bytes per pass and counts everything it delivers.
class CountingReader final : public IStreamedData {
public:
    CountingReader(int bytesPerPass, int chunk) : perPass_(bytesPerPass), chunk_(chunk) {}
    int read(void*, int size) override {
        const int n = std::min(size, perPass_ - position_);
        position_ += n;
        delivered += n;
        return n;
    }
    int getChunkSize() const override { return chunk_; }
    void rewind() override {
        position_ = 0;
        ++rewinds;
    }
    int delivered = 0;
    int rewinds = 0;

private:
    int perPass_;
    int chunk_;
    int position_ = 0;
};

class StreamedSource : public OpenALDevice {
protected:
    void make(int bytesPerPass, int chunk) {
        reader = std::make_unique<CountingReader>(bytesPerPass, chunk);
        AudioBufferDesc desc;
        desc.frequency = 44100;
        desc.streamReader = reader.get();
        buffer.reset(device->createBuffer(desc));
        source.reset(static_cast<OpenALAudioStreamedSource*>(device->createSource({buffer.get(), false})));
    }
    void TearDown() override {
        source.reset();
        buffer.reset();
        OpenALDevice::TearDown();
    }
    std::unique_ptr<CountingReader> reader;
    std::unique_ptr<IAudioBuffer> buffer;
    std::unique_ptr<OpenALAudioStreamedSource> source;
};

TEST_F(StreamedSource, CreationReadsNothingAndPlayQueuesTheStartOfTheData) {
    make(100000, 8820);
    EXPECT_EQ(reader->delivered, 0);  // the first chunk is the first play's, not lost to creation
    source->play(1.0f, 0, 0.0f);
    EXPECT_EQ(reader->delivered, 2 * 8820);
    EXPECT_EQ(reader->rewinds, 1);  // play starts from the first frame
    EXPECT_TRUE(source->isPlaying());
}

TEST_F(StreamedSource, LoopsAreExactAndAFiniteStreamEndsOnce) {
    // Three passes of 1000 bytes fit in one chunk: loops = 2 plays the data three times.
    make(1000, 8820);
    source->play(1.0f, 2, 0.0f);
    EXPECT_EQ(reader->delivered, 3000);
    for (int i = 0; i < 40 && source->state() == OpenALAudioStreamedSource::State::Playing; ++i) {
        sleepMs(10);
        source->update();
    }
    EXPECT_EQ(source->state(), OpenALAudioStreamedSource::State::Stopped);
    EXPECT_EQ(reader->delivered, 3000);
    // Once ended it stays ended, however often the stream is refilled.
    for (int i = 0; i < 5; ++i) source->update();
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(reader->delivered, 3000);
    // A new play starts over with its own count.
    source->play(1.0f, 1, 0.0f);
    EXPECT_EQ(reader->delivered, 5000);
}

TEST_F(StreamedSource, StopStaysStoppedAndPauseResumesWithoutNewLoops) {
    make(100000, 8820);
    source->play(1.0f, 0, 0.0f);
    source->stop();
    const int afterStop = reader->delivered;
    for (int i = 0; i < 5; ++i) source->update();
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(reader->delivered, afterStop);
    ALint queued = -1;
    alGetSourcei(source->alSource(), AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);

    source->play(1.0f, 3, 0.0f);
    const int rewinds = reader->rewinds;
    source->pause();
    source->update();
    EXPECT_EQ(source->state(), OpenALAudioStreamedSource::State::Paused);
    source->resume();
    EXPECT_EQ(source->state(), OpenALAudioStreamedSource::State::Playing);
    EXPECT_EQ(reader->rewinds, rewinds);  // resumed where it was, not replayed
}

TEST_F(StreamedSource, AStallLongerThanTheQueueIsRecovered) {
    make(1000000, 882);  // two chunks of 10 ms each
    source->play(1.0f, 0, 0.0f);
    sleepMs(120);  // both buffers run dry and OpenAL stops the source by itself
    ALint state = 0;
    alGetSourcei(source->alSource(), AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
    source->update();
    alGetSourcei(source->alSource(), AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
    EXPECT_EQ(reader->delivered, 4 * 882);
    EXPECT_TRUE(source->isPlaying());
}

TEST_F(StreamedSource, AMissingReaderIsLoggedAndSilent) {
    AudioBufferDesc desc;
    desc.frequency = 44100;
    OpenALAudioStreamedBuffer streamed(desc);
    std::unique_ptr<IAudioSource> silent(device->createSource({&streamed, false}));
    ASSERT_NE(silent, nullptr);
    EXPECT_NE(log.text().find("Error: no streamreader available \n"), std::string::npos);
    silent->play(1.0f, 0, 0.0f);
    device->updateStreams();
    EXPECT_FALSE(silent->isPlaying());
}

} // namespace
} // namespace talven
