#pragma once
// Hands the physics world's debug lines to the renderer's debug queue while its physics bit is set.

#include "physics/ScenegraphPhysicsContext.h"
#include "render/RenderContext.h"

namespace talven {

class PhysicsDebugLines final : public IPhysicsDebugDrawer {
public:
    explicit PhysicsDebugLines(RenderSettings& settings) : settings_(settings) {}
    bool wantsPhysicsLines() const override { return settings_.debugWants(DEBUG_DRAW_PHYSICS); }
    void drawLine(const Vector3& from, const Vector3& to, uint32_t rgb) override {
        const DebugColor color{float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
                               float(rgb & 0xFF) / 255.0f, 1.0f};
        settings_.debugQueue.addLine(from, to, color);
    }

private:
    RenderSettings& settings_;
};

} // namespace talven
