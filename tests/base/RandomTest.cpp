// The engine generator: its range, its known sequence and that a scoped seed leaves other users alone.
#include "base/Random.h"

#include <gtest/gtest.h>

#include <set>

namespace talven {
namespace {

TEST(EngineRandomTest, FollowsTheLinearCongruentialSequenceWithinItsRange) {
    // From seed 1: state 1*214013 + 2531011 = 2745024, bits 16-30 = 41; the next ones follow the
    // same step, computed here independently in 64-bit arithmetic.
    EngineRandom random(1);
    uint64_t state = 1;
    for (int i = 0; i < 1000; ++i) {
        state = (state * 214013 + 2531011) % 4294967296ull;
        const int expected = int((state >> 16) & 0x7FFF);
        const int value = random.next();
        ASSERT_EQ(value, expected) << "draw " << i;
        if (i == 0) {
            EXPECT_EQ(value, 41);
        }
    }
    // Over many draws the whole range is reached and never left: unit values stay in [0, 1].
    int low = EngineRandom::kMax, high = 0;
    for (int i = 0; i < 200000; ++i) {
        const int value = random.next();
        low = std::min(low, value), high = std::max(high, value);
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, EngineRandom::kMax);
    for (int i = 0; i < 1000; ++i) {
        const float unit = random.nextUnit();
        ASSERT_GE(unit, 0.0f);
        ASSERT_LE(unit, 1.0f);
    }
}

TEST(EngineRandomTest, AScopedSeedRepeatsItsSequenceAndRestoresTheOuterOne) {
    engineRandom().seed(77);
    const int outerFirst = engineRandom().next();
    std::vector<int> inner[2];
    for (auto& draws : inner) {
        ScopedRandomSeed seed(0x00050003u);
        for (int i = 0; i < 16; ++i) draws.push_back(engineRandom().next());
    }
    EXPECT_EQ(inner[0], inner[1]);
    // The outer sequence goes on as if the seeded runs had not happened.
    EngineRandom reference(77);
    EXPECT_EQ(outerFirst, reference.next());
    EXPECT_EQ(engineRandom().next(), reference.next());
    // Different seeds give different sequences.
    std::set<std::vector<int>> sequences;
    for (uint32_t seed = 0; seed < 8; ++seed) {
        EngineRandom random(seed);
        std::vector<int> draws;
        for (int i = 0; i < 4; ++i) draws.push_back(random.next());
        sequences.insert(draws);
    }
    EXPECT_EQ(sequences.size(), 8u);
}

} // namespace
} // namespace talven
