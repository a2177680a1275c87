#include "main/ProfilerStatsOverlay.h"

#include "base/Profiler.h"
#include "render/OverlayText.h"
#include "render/Renderer.h"

namespace talven {

void ProfilerStats::draw(Renderer& context) {
    OverlayText* text = statsOverlayText(context);
    if (!text) return;
    const ProfilerManager& profiler = ProfilerManager::instance();
    names_.assign("Profiler stats\n\nLabels\n");
    names_.append(profiler.namesReport());
    values_.assign("\n\n\ncount  microsecs     %%\n");
    values_.append(profiler.valuesReport());
    text->drawText(0.01f, 0.96f, 0.018f, false, names_);
    text->drawText(0.27f, 0.96f, 0.018f, true, values_);
}

} // namespace talven
