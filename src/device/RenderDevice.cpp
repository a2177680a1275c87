/*
 * Keeps one render device, created on first request as an SdlGLRenderDevice; destroying it lets
 * the next request build a fresh one.
 */
#include "device/IRenderDevice.h"

#include "device/gl/SdlGLRenderDevice.h"

#include <memory>

namespace talven {

namespace {
std::unique_ptr<IRenderDevice>& deviceSlot() {
    static std::unique_ptr<IRenderDevice> device;
    return device;
}
} // namespace

IRenderDevice* getRenderDevice() {
    auto& device = deviceSlot();
    if (!device) device = std::make_unique<SdlGLRenderDevice>();
    return device.get();
}

void destroyRenderDevice() { deviceSlot().reset(); }

} // namespace talven
