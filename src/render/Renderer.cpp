#include "render/Renderer.h"

#include "device/IRenderDevice.h"
#include "render/StatsOverlay.h"

namespace talven {

Renderer::Renderer(IRenderDevice* device, OverlayText* overlayText) : device_(device), overlayText_(overlayText) {
    StatsOverlayList::instance().add(std::make_unique<TitledStatsOverlay>("Render stats\n"));
}

void Renderer::render(int width, int height) {
    static const float kBackground[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    device_->setViewport(0, 0, width, height);
    device_->clear(CLEAR_COLOR | CLEAR_DEPTH | CLEAR_STENCIL, kBackground, 1.0f, 0);
}

} // namespace talven
