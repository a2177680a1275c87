#include "audio/ISoundDevice.h"

#include "audio/OpenALSoundDevice.h"
#include "base/Log.h"

#include <algorithm>
#include <memory>

namespace talven {

namespace {
std::unique_ptr<ISoundDevice> g_device;
int g_kind = 0;
}

int bytesPerFrame(int format) {
    switch (format) {
    case AUDIO_MONO8: return 1;
    case AUDIO_STEREO8:
    case AUDIO_MONO16: return 2;
    case AUDIO_STEREO16: return 4;
    default: return 0;
    }
}

float rolloffForRanges(float range, float innerRange) {
    if (!(range > innerRange)) return 0.0f;
    return (innerRange / 0.05f - innerRange) / (range - innerRange);
}

void setListenerFromCamera(ISoundDevice& device, const Matrix4x4& cameraWorld) {
    device.setListenerPosition(row(cameraWorld, 3));
    device.setListenerOrientation(row(cameraWorld, 2) * -1.0f, row(cameraWorld, 1));
}

float NullAudioBuffer::getDuration() const {
    const int frame = bytesPerFrame(format_);
    if (frequency_ <= 0 || frame <= 0) return 0.0f;
    return static_cast<float>(static_cast<double>(size_ / static_cast<uint32_t>(frame)) * 1000.0 / frequency_);
}

NullAudioDevice::NullAudioDevice() {
    logWrite("Sound\n");
    logWrite("  Driver: NULL\n");
}

ISoundDevice* getSoundDevice() { return g_device.get(); }
int getSoundDeviceKind() { return g_kind; }

ISoundDevice* createSoundDevice(bool openAL) {
    g_device.reset();
    if (openAL) {
        auto device = std::make_unique<OpenALSoundDevice>();
        if (!device->isFailed()) {
            g_device = std::move(device);
            g_kind = SOUND_DEVICE_OPENAL;
            return g_device.get();
        }
        device.reset();
        logWrite("Warning: OpenAL output is not available, sound is off\n");
    }
    g_device = std::make_unique<NullAudioDevice>();
    g_kind = SOUND_DEVICE_NULL;
    return g_device.get();
}

void destroySoundDevice() {
    g_device.reset();
    g_kind = 0;
}

} // namespace talven
