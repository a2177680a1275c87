#pragma once
// The engine's one random generator, for foliage, particles and precipitation. It has its own state
// instead of the C library's rand(): that one's range differs between C libraries (0 ... 2^31 - 1
// here), while every user of this one divides by kMax and must land in [0, 1]. The state can be read
// and put back, so a user that seeds it for a repeatable sequence (a foliage cell always growing the
// same plants) leaves every other user's sequence as it was.

#include <cstdint>

namespace talven {

class EngineRandom {
public:
    static constexpr int kMax = 32767;

    explicit EngineRandom(uint32_t seed = 1) : state_(seed) {}

    void seed(uint32_t seed) { state_ = seed; }
    uint32_t state() const { return state_; }
    void restore(uint32_t state) { state_ = state; }

    // 0 ... kMax: bits 16-30 of a linear congruential step (x 214013 + 2531011, modulo 2^32); the low
    // bits of such a step repeat with short periods, the high ones do not.
    int next() {
        state_ = state_ * 214013u + 2531011u;
        return int((state_ >> 16) & 0x7FFFu);
    }
    // next() / kMax: 0 ... 1, both ends included.
    float nextUnit() { return float(next()) * (1.0f / float(kMax)); }

private:
    uint32_t state_;
};

// The process-wide generator (main thread only).
EngineRandom& engineRandom();

// Seeds the process-wide generator for a repeatable sequence and puts its previous state back when
// it goes out of scope.
class ScopedRandomSeed {
public:
    explicit ScopedRandomSeed(uint32_t seed) : saved_(engineRandom().state()) { engineRandom().seed(seed); }
    ~ScopedRandomSeed() { engineRandom().restore(saved_); }
    ScopedRandomSeed(const ScopedRandomSeed&) = delete;
    ScopedRandomSeed& operator=(const ScopedRandomSeed&) = delete;

private:
    uint32_t saved_;
};

} // namespace talven
