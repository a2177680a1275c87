#pragma once
// Audio output. One process-wide device: OpenAL output when enabled in the configuration, otherwise
// the null device, which accepts every call and plays nothing. The device makes buffers (PCM data,
// whole or streamed) and sources (voices bound to one buffer). Main thread only: streams are
// refilled from the application's update, never from a thread of their own.

#include "base/Math.h"

#include <cstdint>
#include <string>

namespace talven {

enum SoundDeviceKind : int { SOUND_DEVICE_OPENAL = 1, SOUND_DEVICE_NULL = 3 };

// PCM layouts the engine produces: 8-bit samples are unsigned, 16-bit ones signed little-endian.
enum AudioFormat : int { AUDIO_MONO8 = 0, AUDIO_STEREO8 = 1, AUDIO_MONO16 = 2, AUDIO_STEREO16 = 3 };
int bytesPerFrame(int format);  // 1, 2, 2, 4; 0 for anything else

// A source of PCM bytes in the buffer's format, pulled a chunk at a time.
class IStreamedData {
public:
    virtual ~IStreamedData() = default;
    // Fills up to size bytes (whole frames); 0 at the end of the data.
    virtual int read(void* destination, int size) = 0;
    // Bytes per streaming block: a whole number of frames holding a quarter of a second.
    virtual int getChunkSize() const = 0;
    // Back to the first frame.
    virtual void rewind() = 0;
};

struct AudioBufferDesc {
    int format = AUDIO_MONO16;
    int frequency = 0;
    const void* data = nullptr;  // static buffers: size bytes of PCM, copied by the device
    uint32_t size = 0;
    IStreamedData* streamReader = nullptr;  // streamed buffers: not owned
};

class IAudioBuffer {
public:
    virtual ~IAudioBuffer() = default;
    virtual int getFormat() const = 0;  // an AudioFormat
    virtual int getFrequency() const = 0;
    // Milliseconds of sound; 0 for a streamed buffer, whose length is not known up front.
    virtual float getDuration() const = 0;
    virtual bool isStreamed() const = 0;
    virtual IStreamedData* streamReader() const { return nullptr; }
};

class IAudioSource {
public:
    virtual ~IAudioSource() = default;
    // Static sources: loop is a flag and offsetSeconds where playback starts. Streamed sources: loop
    // is a count, 0 playing forever and n > 0 playing the data n + 1 times; the offset is ignored.
    virtual void play(float gain, int loop, float offsetSeconds) = 0;
    virtual void play(const Vector3& position, const Vector3& velocity, const Vector3& direction, float pitch,
                      float gain, int loop) = 0;
    virtual bool isPlaying() const = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void resume() = 0;
    virtual void setGain(float gain) = 0;
    virtual float getGain() const = 0;
    virtual void setPosition(const Vector3& position) = 0;
    virtual Vector3 getPosition() const = 0;
    virtual void setVelocity(const Vector3& velocity) = 0;
    virtual Vector3 getVelocity() const = 0;
    virtual void setDirection(const Vector3& direction) = 0;
    virtual Vector3 getDirection() const = 0;
    virtual void setRange(float range) = 0;
    virtual float getRange() const = 0;
    virtual void setInnerRange(float innerRange) = 0;
    virtual float getInnerRange() const = 0;
    // Clamped to [0.5, 2].
    virtual void setPitch(float pitch) = 0;
    virtual float getPitch() const = 0;
    virtual IAudioBuffer* getBuffer() const = 0;
};

struct AudioSourceDesc {
    IAudioBuffer* buffer = nullptr;
    // Positioned in the world; false for music and interface sounds, which play at the listener.
    bool spatial = true;
};

// Gain 1 at innerRange and 0.05 at range under the inverse-distance-clamped model; 0 (no
// attenuation) when the range does not exceed the inner range.
float rolloffForRanges(float range, float innerRange);

class ISoundDevice {
public:
    virtual ~ISoundDevice() = default;
    // Null on failure (logged). The caller owns the result and destroys sources before buffers.
    virtual IAudioBuffer* createBuffer(const AudioBufferDesc& desc) = 0;
    virtual IAudioSource* createSource(const AudioSourceDesc& desc) = 0;
    virtual void setListenerPosition(const Vector3& position) = 0;
    virtual void setListenerVelocity(const Vector3& velocity) = 0;
    // "at" (the facing direction) and "up" vectors of the listener.
    virtual void setListenerOrientation(const Vector3& at, const Vector3& up) = 0;
    virtual std::string getVendor() const = 0;
    virtual std::string getRenderer() const = 0;
    virtual void getVersion(int& major, int& minor) const = 0;
    virtual bool isFailed() const = 0;
    virtual void setDopplerFactor(float factor) = 0;
    virtual float getDopplerFactor() const = 0;
    virtual void setDopplerVelocity(float velocity) = 0;
    virtual float getDopplerVelocity() const = 0;
    virtual void setListenerGain(float gain) = 0;
    virtual float getListenerGain() const = 0;
    virtual void stopAll() = 0;
    // Refills every streamed source; called about every 100 ms.
    virtual void updateStreams() = 0;
};

// Listener placement from a camera's world matrix (rows are the axes, row 3 the translation): the
// camera looks down its negative Z axis, so "at" is the whole Z row negated.
void setListenerFromCamera(ISoundDevice& device, const Matrix4x4& cameraWorld);

class NullAudioBuffer final : public IAudioBuffer {
public:
    explicit NullAudioBuffer(const AudioBufferDesc& desc)
        : format_(desc.format), frequency_(desc.frequency), size_(desc.streamReader ? 0 : desc.size) {}
    int getFormat() const override { return format_; }
    int getFrequency() const override { return frequency_; }
    // Games time things by a sound's length, so the silent device still knows it.
    float getDuration() const override;
    bool isStreamed() const override { return false; }

private:
    int format_;
    int frequency_;
    uint32_t size_;
};

class NullAudioSource final : public IAudioSource {
public:
    explicit NullAudioSource(IAudioBuffer* buffer) : buffer_(buffer) {}
    void play(float, int, float) override {}
    void play(const Vector3&, const Vector3&, const Vector3&, float, float, int) override {}
    bool isPlaying() const override { return false; }
    void pause() override {}
    void stop() override {}
    void resume() override {}
    void setGain(float) override {}
    float getGain() const override { return 0.0f; }
    void setPosition(const Vector3&) override {}
    Vector3 getPosition() const override { return {}; }
    void setVelocity(const Vector3&) override {}
    Vector3 getVelocity() const override { return {}; }
    void setDirection(const Vector3&) override {}
    Vector3 getDirection() const override { return {}; }
    void setRange(float) override {}
    float getRange() const override { return 0.0f; }
    void setInnerRange(float) override {}
    float getInnerRange() const override { return 0.0f; }
    void setPitch(float) override {}
    float getPitch() const override { return 0.0f; }
    IAudioBuffer* getBuffer() const override { return buffer_; }

private:
    IAudioBuffer* buffer_;
};

class NullAudioDevice final : public ISoundDevice {
public:
    NullAudioDevice();
    IAudioBuffer* createBuffer(const AudioBufferDesc& desc) override { return new NullAudioBuffer(desc); }
    IAudioSource* createSource(const AudioSourceDesc& desc) override { return new NullAudioSource(desc.buffer); }
    void setListenerPosition(const Vector3&) override {}
    void setListenerVelocity(const Vector3&) override {}
    void setListenerOrientation(const Vector3&, const Vector3&) override {}
    std::string getVendor() const override { return "TALVEN"; }
    std::string getRenderer() const override { return "NullAudioDevice"; }
    void getVersion(int& major, int& minor) const override { major = minor = 0; }
    bool isFailed() const override { return false; }
    void setDopplerFactor(float) override {}
    float getDopplerFactor() const override { return 0.0f; }
    void setDopplerVelocity(float) override {}
    float getDopplerVelocity() const override { return 0.0f; }
    void setListenerGain(float) override {}
    float getListenerGain() const override { return 0.0f; }
    void stopAll() override {}
    void updateStreams() override {}
};

// The process-wide device and its kind; createSoundDevice replaces any existing device. An OpenAL
// device that fails to open is replaced by the null device (with a logged line), so the engine
// always has a device to talk to.
ISoundDevice* getSoundDevice();
int getSoundDeviceKind();
ISoundDevice* createSoundDevice(bool openAL);
void destroySoundDevice();

} // namespace talven
