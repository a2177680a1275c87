#pragma once
// Hierarchical frame profiler. Code brackets timed steps with enterSection/leaveSection (strictly
// nested, names are string constants compared by address). The frame loop calls beginFrame and
// endFrame and counts frames whether or not the profiler runs.
//
// This build keeps the request flags and the frame count; section timing and the history file are
// not measured yet, so the sections cost one branch each.

#include <cstdint>

namespace talven {

class ProfilerManager {
public:
    static ProfilerManager& instance();

    void beginFrame();
    void enterSection(const char* name);
    void leaveSection();
    // Closes the frame root and ends the frame; only while enabled.
    void endFrame();

    bool isEnabled() const { return enabled_; }
    uint32_t frameNumber() const { return frameNumber_; }
    void incrementFrameNumber() { ++frameNumber_; }

    // Requests applied at the next beginFrame.
    void requestStart() { startRequest_ = true; }
    void requestStop() { stopRequest_ = true; }
    void requestHistory(bool enabled) {
        historyValue_ = enabled;
        historyChangeRequest_ = true;
    }
    void requestSave() { saveRequest_ = true; }
    bool historyEnabled() const { return historyEnabled_; }

private:
    bool enabled_ = false;
    bool startRequest_ = false;
    bool stopRequest_ = false;
    bool historyValue_ = false;
    bool historyChangeRequest_ = false;
    bool historyEnabled_ = false;
    bool saveRequest_ = false;
    int depth_ = 0;
    uint32_t frameNumber_ = 0;
};

// Opens a section for the lifetime of the scope.
class ProfileScope {
public:
    explicit ProfileScope(const char* name) { ProfilerManager::instance().enterSection(name); }
    ~ProfileScope() { ProfilerManager::instance().leaveSection(); }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;
};

} // namespace talven
