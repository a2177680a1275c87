#include "render/StatsOverlay.h"

#include "render/OverlayText.h"
#include "render/Renderer.h"

namespace talven {

StatsOverlayList& StatsOverlayList::instance() {
    static StatsOverlayList list;
    return list;
}

void TitledStatsOverlay::draw(Renderer& context) {
    OverlayText* text = context.overlayText();
    if (!text) return;
    text->setColor(1, 1, 1, 1);
    text->bold = false;
    text->drawText(0.01f, 0.96f, 0.018f, false, title_);
}

} // namespace talven
