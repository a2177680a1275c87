#pragma once
// Frame timing: stopwatches on the monotonic clock, the frame timer that hands out time steps
// (milliseconds as float, capped at 1000/15 so a long stall is not made up), the frame limiter and
// the smoothed frame rate.

#include <chrono>
#include <cstdint>

namespace talven {

class Stopwatch {
public:
    void start() {
        startTime_ = Clock::now();
        running_ = true;
    }
    void stop() {
        if (!running_) return;
        elapsedMs_ = std::chrono::duration<float, std::milli>(Clock::now() - startTime_).count();
        running_ = false;
    }
    bool isRunning() const { return running_; }
    // The result of the last stop; 0 when never stopped.
    float elapsedMs() const { return elapsedMs_; }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point startTime_{};
    bool running_ = false;
    float elapsedMs_ = 0.0f;
};

class FrameTimer {
public:
    static constexpr float kMaxFrameMs = 66.666664f;

    static FrameTimer& instance();

    // Time step of the frame that begins: the time since the previous tick, at most maxFrameMs.
    // The first tick yields 0.
    float tick() { return advance(stopwatch_.isRunning() ? (stopwatch_.stop(), stopwatch_.elapsedMs()) : 0.0f); }
    // The same step from a measured time, for callers that measure themselves.
    float advance(float elapsedMs) {
        frameMs_ = elapsedMs < maxFrameMs_ ? elapsedMs : maxFrameMs_;
        stopwatch_.start();
        totalMs_ += frameMs_;
        return frameMs_;
    }

    float frameMs() const { return frameMs_; }
    // The engine's animation clock: every time step handed out, summed.
    double totalMs() const { return totalMs_; }

private:
    Stopwatch stopwatch_;
    double totalMs_ = 0.0;
    float frameMs_ = 0.0f;
    float maxFrameMs_ = kMaxFrameMs;
};

// How long the limiter sleeps after a frame of elapsedMs at limitFps: the rest of the frame's
// budget truncated towards zero to whole milliseconds; 0 when the budget is spent.
int frameLimiterWaitMs(float limitFps, float elapsedMs);

// Exponential smoothing of the frame time (weight 0.1 for the newest frame).
struct FrameRateMeter {
    float averageFrameTimeMs = 16.0f;
    float fps = 64.0f;  // smoothed, for the on-screen counter

    void addFrame(float frameMs) {
        averageFrameTimeMs = frameMs * 0.1f + averageFrameTimeMs * 0.9f;
        fps = 1000.0f / averageFrameTimeMs;
        windowMs_ += frameMs;
        ++windowFrames_;
        if (windowMs_ >= 1000.0f) {
            lastSecondFps_ = static_cast<float>(windowFrames_) * 1000.0f / windowMs_;
            windowMs_ = 0.0f;
            windowFrames_ = 0;
        }
    }

    // Frames counted over the last whole second (what a script reports to the player); before the
    // first second has passed, over the frames so far.
    float framesPerSecond() const {
        if (lastSecondFps_ > 0.0f) return lastSecondFps_;
        return windowMs_ > 0.0f ? static_cast<float>(windowFrames_) * 1000.0f / windowMs_ : 0.0f;
    }

private:
    float windowMs_ = 0.0f;
    int windowFrames_ = 0;
    float lastSecondFps_ = 0.0f;
};

} // namespace talven
