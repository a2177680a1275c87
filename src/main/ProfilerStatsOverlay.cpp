#include "main/ProfilerStatsOverlay.h"

#include "base/Entity.h"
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

std::string effectsStatsText() {
    std::string out = "Effects stats\n\n";
    for (const Entity* entity : EntityRegistry::instance().collect(kParticleSystemBit)) out += entity->getName();
    return out;
}

void EffectsStats::draw(Renderer& context) {
    OverlayText* text = statsOverlayText(context);
    if (!text) return;
    text->drawText(0.01f, 0.96f, 0.018f, false, effectsStatsText());
}

} // namespace talven
