#pragma once
// The OpenAL implementation of the sound device: static buffers uploaded once, sources that play
// them, and streamed sources that keep two buffers queued and refill them from an IStreamedData.

#include "audio/ISoundDevice.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <vector>

namespace talven {

class OpenALSoundDevice;

const char* alErrorName(ALenum error);
const char* alcErrorName(ALCenum error);

class OpenALAudioBaseBuffer : public IAudioBuffer {
public:
    OpenALAudioBaseBuffer(int format, int frequency, bool streamed);
    int getFormat() const override { return format_; }
    int getFrequency() const override { return frequency_; }
    float getDuration() const override;
    bool isStreamed() const override { return streamed_; }
    ALenum alFormat() const { return alFormat_; }
    ALuint alBuffer() const { return alBuffer_; }

protected:
    bool streamed_;
    int format_;
    ALenum alFormat_;
    ALuint alBuffer_ = 0;
    int frequency_;
    int bytesPerFrame_;
    uint64_t dataSize_ = 0;
};

class OpenALAudioStaticBuffer final : public OpenALAudioBaseBuffer {
public:
    explicit OpenALAudioStaticBuffer(const AudioBufferDesc& desc);
    ~OpenALAudioStaticBuffer() override;
    bool valid() const { return alBuffer_ != 0; }
};

class OpenALAudioStreamedBuffer final : public OpenALAudioBaseBuffer {
public:
    explicit OpenALAudioStreamedBuffer(const AudioBufferDesc& desc)
        : OpenALAudioBaseBuffer(desc.format, desc.frequency, true), reader_(desc.streamReader) {}
    IStreamedData* streamReader() const override { return reader_; }

private:
    IStreamedData* reader_;
};

class OpenALAudioBaseSource : public IAudioSource {
public:
    OpenALAudioBaseSource(OpenALSoundDevice& device, IAudioBuffer* buffer, bool spatial);
    ~OpenALAudioBaseSource() override;
    bool isPlaying() const override;
    void setGain(float gain) override;
    float getGain() const override;
    void setPosition(const Vector3& position) override;
    Vector3 getPosition() const override { return position_; }
    void setVelocity(const Vector3& velocity) override;
    Vector3 getVelocity() const override { return velocity_; }
    void setDirection(const Vector3& direction) override;
    Vector3 getDirection() const override { return direction_; }
    void setRange(float range) override;
    float getRange() const override { return range_; }
    void setInnerRange(float innerRange) override;
    float getInnerRange() const override { return innerRange_; }
    void setPitch(float pitch) override;
    float getPitch() const override;
    IAudioBuffer* getBuffer() const override { return buffer_; }
    ALuint alSource() const { return alSource_; }

protected:
    // Pitch, gain, relative placement, vectors and distances of a new source. A source that is not
    // spatial sits on the listener with no rolloff, so it keeps its level wherever the camera goes.
    void setUp();
    void applyDistances();

    OpenALSoundDevice& device_;
    Vector3 position_, velocity_, direction_;
    float range_ = 10.0f;
    float innerRange_ = 1.0f;
    bool spatial_;
    ALuint alSource_ = 0;
    IAudioBuffer* buffer_;
};

class OpenALAudioStaticSource final : public OpenALAudioBaseSource {
public:
    OpenALAudioStaticSource(OpenALSoundDevice& device, OpenALAudioStaticBuffer* buffer, bool spatial);
    ~OpenALAudioStaticSource() override;
    void play(float gain, int loop, float offsetSeconds) override;
    void play(const Vector3& position, const Vector3& velocity, const Vector3& direction, float pitch, float gain,
              int loop) override;
    void pause() override;
    void stop() override;
    void resume() override;
};

// Two buffers of one chunk each circulate: while one plays the other is refilled. The state the
// engine asked for is kept apart from OpenAL's, which turns "stopped" by itself when the queue runs
// dry; the gap between the two is what updateStreams repairs or, at the true end, accepts.
class OpenALAudioStreamedSource final : public OpenALAudioBaseSource {
public:
    enum class State { Stopped, Playing, Paused };

    OpenALAudioStreamedSource(OpenALSoundDevice& device, OpenALAudioStreamedBuffer* buffer, bool spatial);
    ~OpenALAudioStreamedSource() override;
    // loop: 0 plays forever, n > 0 plays the data n + 1 times. Starts from the first frame unless
    // it is already playing (then only the gain changes) or paused (then it resumes).
    void play(float gain, int loop, float offsetSeconds) override;
    void play(const Vector3&, const Vector3&, const Vector3&, float, float gain, int loop) override {
        play(gain, loop, 0.0f);
    }
    bool isPlaying() const override { return state_ == State::Playing; }
    void pause() override;
    void stop() override;
    void resume() override;
    void update();
    State state() const { return state_; }

private:
    // Queues one chunk into buffer, crossing loop boundaries without a gap. False when the data is
    // used up and nothing was queued.
    bool refill(ALuint buffer);
    void unqueueAll();
    void restart();

    IStreamedData* reader_;
    ALuint buffers_[2] = {0, 0};
    std::vector<uint8_t> scratch_;
    int chunkSize_ = 0;
    int frameBytes_ = 2;
    ALenum alFormat_ = AL_FORMAT_MONO16;
    int frequency_ = 0;
    bool loopForever_ = false;
    unsigned loopsRemaining_ = 0;
    bool dataEnded_ = false;  // the last pass is read; what is queued is all that is left
    State state_ = State::Stopped;
};

class OpenALSoundDevice final : public ISoundDevice {
public:
    OpenALSoundDevice();
    ~OpenALSoundDevice() override;
    IAudioBuffer* createBuffer(const AudioBufferDesc& desc) override;
    IAudioSource* createSource(const AudioSourceDesc& desc) override;
    void setListenerPosition(const Vector3& position) override;
    void setListenerVelocity(const Vector3& velocity) override;
    void setListenerOrientation(const Vector3& at, const Vector3& up) override;
    std::string getVendor() const override;
    std::string getRenderer() const override;
    void getVersion(int& major, int& minor) const override;
    bool isFailed() const override { return failed_; }
    void setDopplerFactor(float factor) override;
    float getDopplerFactor() const override;
    void setDopplerVelocity(float velocity) override;
    float getDopplerVelocity() const override;
    void setListenerGain(float gain) override;
    float getListenerGain() const override;
    void stopAll() override;
    void updateStreams() override;

    void sourceCreated(IAudioSource* source);
    void sourceDestroyed(IAudioSource* source);
    void streamCreated(OpenALAudioStreamedSource* source) { streamed_.push_back(source); }
    void streamDestroyed(OpenALAudioStreamedSource* source);

private:
    bool failed_ = false;
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    std::vector<OpenALAudioStreamedSource*> streamed_;
    std::vector<IAudioSource*> sources_;
};

} // namespace talven
