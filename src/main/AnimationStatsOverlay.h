#pragma once
// The animation statistics screen: every character set with its active clip, nodes and clips.

#include "render/StatsOverlay.h"

namespace talven {

class AnimationStats final : public StatsOverlay {
public:
    void draw(Renderer& context) override;
};

} // namespace talven
