#include "main/AnimationStatsOverlay.h"

#include "render/OverlayText.h"
#include "render/Renderer.h"
#include "scenegraph/CharacterSet.h"

namespace talven {

void AnimationStats::draw(Renderer& context) {
    OverlayText* text = statsOverlayText(context);
    if (!text) return;
    text->drawText(0.01f, 0.96f, 0.018f, false, animationStatsText());
}

} // namespace talven
