#include "device/IRenderDevice.h"

#include "device/gl/SdlGLRenderDevice.h"

#include <iterator>
#include <memory>

namespace talven {

namespace {
constexpr const char* kErrorNames[] = {
    "NO_ERROR",       "INVALID_ENUM",   "INVALID_VALUE",
    "INVALID_OPERATION", "STACK_OVERFLOW", "STACK_UNDERFLOW",
    "OUT_OF_MEMORY",  "INVALID_FRAMEBUFFER_OPERATION", "UNKNOWN_ERROR",
};
static_assert(std::size(kErrorNames) == RD_ERROR_COUNT);

std::unique_ptr<IRenderDevice>& deviceSlot() {
    static std::unique_ptr<IRenderDevice> device;
    return device;
}
} // namespace

const char* renderDeviceErrorName(int code) {
    if (code < 0 || code >= RD_ERROR_COUNT) return kErrorNames[RD_UNKNOWN_ERROR];
    return kErrorNames[code];
}

IRenderDevice* getRenderDevice() {
    auto& device = deviceSlot();
    if (!device) device = std::make_unique<SdlGLRenderDevice>();
    return device.get();
}

void destroyRenderDevice() { deviceSlot().reset(); }

} // namespace talven
