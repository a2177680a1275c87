#include "main/PhysicsStatsOverlay.h"

#include "physics/Physics.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "render/OverlayText.h"
#include "render/Renderer.h"

namespace talven {

void PhysicsStats::draw(Renderer& renderer) {
    // The context may already be gone at shutdown; never create one from here.
    if (!hasPhysicsContext()) return;
    ScenegraphPhysicsContext& physics = *getPhysicsContext();
    OverlayText* text = renderer.overlayText();
    if (text && !physics.statsText().empty()) {
        text->setColor(1, 1, 1, 1);
        text->bold = false;
        text->drawText(0.01f, 0.96f, 0.018f, false, "Physics stats");
        text->drawText(0.01f, 0.924f, 0.018f, false, physics.statsText().c_str());
        text->drawText(0.01f, 0.798f, 0.018f, false, physics.statsZoneText().c_str());
        text->drawText(0.38f, 0.798f, 0.018f, true, physics.statsNumberText().c_str());
    }
    physics.statsRefreshRequest = true;
}

} // namespace talven
