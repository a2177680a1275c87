#pragma once
// The profiler statistics screen: the last frame's section tree beside its numbers.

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

} // namespace talven
