#include "main/FrameTimer.h"

namespace talven {

FrameTimer& FrameTimer::instance() {
    static FrameTimer timer;
    return timer;
}

int frameLimiterWaitMs(float limitFps, float elapsedMs) {
    const float wait = 1000.0f / limitFps - elapsedMs;
    const int truncated = static_cast<int>(wait);  // towards zero
    return truncated > 0 ? truncated : 0;
}

} // namespace talven
