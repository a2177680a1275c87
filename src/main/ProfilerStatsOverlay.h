#pragma once
// The profiler and effects statistics screens: the last frame's section tree beside its numbers,
// and one statistics line per particle system.

#include "render/StatsOverlay.h"

#include <string>

namespace talven {

class ProfilerStats final : public StatsOverlay {
public:
    void draw(Renderer& context) override;

private:
    // Kept between frames so that drawing the overlay does not allocate once it has grown.
    std::string names_, values_;
};

class EffectsStats final : public StatsOverlay {
public:
    void draw(Renderer& context) override;
};

// "Effects stats\n\n" and the getName text of every particle system, in id order.
std::string effectsStatsText();

} // namespace talven
