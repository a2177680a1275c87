#pragma once
// The effects statistics screen: one statistics line per particle system.

#include "render/StatsOverlay.h"

#include <string>

namespace talven {

class EffectsStats final : public StatsOverlay {
public:
    void draw(Renderer& context) override;
};

// "Effects stats\n\n" and the getName text of every particle system, in id order.
std::string effectsStatsText();

} // namespace talven
