#include "base/Profiler.h"

#include "base/Log.h"

namespace talven {

ProfilerManager& ProfilerManager::instance() {
    static ProfilerManager manager;
    return manager;
}

void ProfilerManager::beginFrame() {
    if (startRequest_) {
        enabled_ = true;
        startRequest_ = false;
    } else if (stopRequest_) {
        enabled_ = false;
        stopRequest_ = false;
    }
    if (historyChangeRequest_) {
        historyEnabled_ = historyValue_;
        historyChangeRequest_ = false;
    }
    saveRequest_ = false;
    if (enabled_) depth_ = 0;
}

void ProfilerManager::enterSection(const char*) {
    if (enabled_) ++depth_;
}

void ProfilerManager::leaveSection() {
    if (enabled_ && depth_ > 0) --depth_;
}

void ProfilerManager::endFrame() {
    if (!enabled_) return;
    if (depth_ != 0) {
        logWrite("Error: ProfilerManager wrong ENTER_SECTION/LEAVE_SECTION nesting. Check MACROS.\n");
        enabled_ = false;
    }
}

} // namespace talven
