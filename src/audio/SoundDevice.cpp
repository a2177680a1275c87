#include "audio/ISoundDevice.h"

#include <memory>

namespace talven {

namespace {
std::unique_ptr<ISoundDevice> g_device;
int g_kind = 0;
}

ISoundDevice* getSoundDevice() { return g_device.get(); }
int getSoundDeviceKind() { return g_kind; }

ISoundDevice* createSoundDevice(bool openAL) {
    g_device.reset();
    // OpenAL output arrives with the audio subsystem; until then an enabled device plays silence.
    (void)openAL;
    g_device = std::make_unique<NullAudioDevice>();
    g_kind = SOUND_DEVICE_NULL;
    return g_device.get();
}

void destroySoundDevice() {
    g_device.reset();
    g_kind = 0;
}

} // namespace talven
