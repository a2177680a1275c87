#pragma once
// Statistics screens drawn over the frame, at most one at a time; F8 cycles through them.

#include <memory>
#include <string>
#include <vector>

namespace talven {

class Renderer;

class StatsOverlay {
public:
    virtual ~StatsOverlay() = default;
    virtual void draw(Renderer& context) = 0;
};

class StatsOverlayList {
public:
    static StatsOverlayList& instance();

    void add(std::unique_ptr<StatsOverlay> overlay) { overlays_.push_back(std::move(overlay)); }
    // Walks every overlay and then back to none.
    void selectNext() { selected_ = (selected_ + 1) % (static_cast<int>(overlays_.size()) + 1); }
    StatsOverlay* selectedOverlay() const {
        return selected_ > 0 && selected_ <= static_cast<int>(overlays_.size())
                   ? overlays_[static_cast<size_t>(selected_ - 1)].get()
                   : nullptr;
    }
    int selected() const { return selected_; }
    size_t size() const { return overlays_.size(); }
    void clear() {
        overlays_.clear();
        selected_ = 0;
    }

private:
    std::vector<std::unique_ptr<StatsOverlay>> overlays_;
    int selected_ = 0;
};

struct RenderSettings;
class OverlayText;

// The overlay text made ready for a statistics screen (opaque white, not bold); null without one.
OverlayText* statsOverlayText(Renderer& context);

// The render statistics screen: the frame's counters, device memory and shader builds.
class RenderStatsOverlay final : public StatsOverlay {
public:
    void draw(Renderer& context) override;
};

std::string renderStatsText(const RenderSettings& settings, int shadersBuilt);

} // namespace talven
