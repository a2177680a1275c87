#pragma once
// Audio output. One process-wide device: OpenAL output when enabled in the configuration, otherwise
// the null device, which accepts every call and plays nothing. Main thread only.

namespace talven {

enum SoundDeviceKind : int { SOUND_DEVICE_OPENAL = 1, SOUND_DEVICE_NULL = 3 };

class ISoundDevice {
public:
    virtual ~ISoundDevice() = default;
    virtual void setListenerPosition(float x, float y, float z) = 0;
    // "at" and "up" direction vectors of the listener.
    virtual void setListenerOrientation(const float at[3], const float up[3]) = 0;
    // Refills streamed sources.
    virtual void update() = 0;
};

class NullAudioDevice final : public ISoundDevice {
public:
    void setListenerPosition(float, float, float) override {}
    void setListenerOrientation(const float[3], const float[3]) override {}
    void update() override {}
};

// The process-wide device and its kind; createSoundDevice replaces any existing device.
ISoundDevice* getSoundDevice();
int getSoundDeviceKind();
ISoundDevice* createSoundDevice(bool openAL);
void destroySoundDevice();

} // namespace talven
