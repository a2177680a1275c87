#include "main/EffectsStatsOverlay.h"

#include "base/Entity.h"
#include "render/OverlayText.h"
#include "render/Renderer.h"

namespace talven {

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
