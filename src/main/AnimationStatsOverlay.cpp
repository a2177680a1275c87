#include "main/AnimationStatsOverlay.h"

#include "render/OverlayText.h"
#include "render/Renderer.h"
#include "scenegraph/CharacterSet.h"

namespace talven {

void AnimationStats::draw(Renderer& context) {
    OverlayText* text = context.overlayText();
    if (!text) return;
    text->setColor(1, 1, 1, 1);
    text->bold = false;
    text->drawText(0.01f, 0.96f, 0.018f, false, animationStatsText());
}

} // namespace talven
