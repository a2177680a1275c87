#pragma once
// The physics statistics screen: the context fills its texts during the step after the screen asked
// for them, so the numbers cost nothing while the screen is not shown.

#include "render/StatsOverlay.h"

namespace talven {

class PhysicsStats final : public StatsOverlay {
public:
    void draw(Renderer& context) override;
};

} // namespace talven
