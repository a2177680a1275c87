// Particle systems in C++ with the engine generator seeded: emission with its carry and caps,
// motion under speed, gravity and air (the same velocity whatever the frame rate), expiry by
// swapping, depth sorting, the fade and the quads, freezing, the statistics line, descriptions
// that are refused, and instances that simulate on their own.
#include "effects/ParticleSystem.h"

#include "base/Random.h"
#include "effects/EffectsTestSupport.h"
#include "effects/Precipitation.h"
#include "scenegraph/Clone.h"
#include "scenegraph/Shape.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace talven {
namespace {

using test::Counted;
using test::floorTriangle;
using test::makeEmitter;

// Seeding the engine generator with 4711 makes emission positions repeat from run to run. The
// fixture's emitter is one up-facing triangle of area 0.5 at the origin. makeEmitter hands over
// one reference, which TearDown drops.
class ParticleSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        engineRandom().seed(4711);
        emitter = makeEmitter({floorTriangle(0.0f, 0.5f)});
    }
    void TearDown() override { emitter->release(); }

    // The description's own defaults apply elsewhere: maxCount 1000, rate 0.1 per ms, lifespan
    // 1000 ms, speed 0.001 and normalSpeed 1, as the statistics test shows.
    ParticleSystemDesc desc() const {
        ParticleSystemDesc d;
        d.name = "smoke";
        d.emitter = emitter;
        return d;
    }
    // Updates always use a default-constructed camera, so tests that do not sort or look at quads
    // need no view.
    static void run(ParticleSystem& system, int frames, float frameMs) {
        for (int i = 0; i < frames; ++i) system.update(frameMs, ParticleCamera());
    }

    IndexedFaceSetGeometry* emitter = nullptr;
    test::LogCapture log;
};

// Emission is rate times frame time accumulated. Only whole particles are emitted; the remainder
// stays in the carry for the next frame.
TEST_F(ParticleSystemTest, WholeParticlesAreEmittedAndTheFractionIsCarried) {
    struct Case {
        float rate, frameMs;
        std::vector<size_t> counts;  // after each frame
    };
    // Tracing the first case: 0.1 × 16 gives 1.6 per frame. The running totals 1.6, 3.2, 4.8 and
    // 6.4 floor to 1, 3, 4 and 6. The third case, 2.5 per frame, gives 2.5, 5, 7.5 and 10.
    const Case cases[] = {
        {0.1f, 16.0f, {1, 3, 4, 6}},   // 1.6 a frame
        {0.05f, 10.0f, {0, 1, 1, 2}},  // half a particle a frame
        {2.5f, 1.0f, {2, 5, 7, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ParticleSystemDesc d = desc();
        d.rate = c.rate;
        // Immortal particles never expire, so the count equals the total emitted so far.
        d.lifespanInfinite = true;
        Counted<ParticleSystem> system(ParticleSystem::create(d, nullptr));
        ASSERT_NE(system.get, nullptr);
        for (size_t expected : c.counts) {
            system->update(c.frameMs, ParticleCamera());
            EXPECT_EQ(system->count(), expected);
        }
    }
    // In the long run 1.6 a frame, with less than one particle left in the carry.
    ParticleSystemDesc d = desc();
    d.lifespanInfinite = true;
    Counted<ParticleSystem> system(ParticleSystem::create(d, nullptr));
    run(*system.get, 100, 16.0f);
    // 100 frames × 1.6 is 160 in exact arithmetic. Float accumulation of the carry may fall just
    // short, hence the allowed range of 159 to 160.
    EXPECT_GE(system->count(), 159u);
    EXPECT_LE(system->count(), 160u);
    EXPECT_GE(system->emissionCarry(), 0.0f);
    EXPECT_LT(system->emissionCarry(), 1.0f);
}

TEST_F(ParticleSystemTest, CountStopsAtMaxCountAndTheCarryStopsGrowing) {
    struct Case {
        uint32_t maxCount;
        float rate, lifespan;
        bool infinite;
    };
    // The carry limit is maxCount × rate × lifespan. For the first case that is 10 × 1 × 5 = 50.
    // In the third, 5000 × 3e38 × 1e30 overflows to infinity, so only the NaN check constrains the
    // carry. With maxCount 0 the limit is 0, so the carry may not grow at all.
    const Case cases[] = {
        {10, 1.0f, 5.0f, true},          // full and immortal: the carry would grow for ever
        {1000, 1e30f, 1000.0f, false},   // a huge rate fills the system at once and no more
        {5000, 3e38f, 1e30f, true},      // the cap itself overflows to infinity
        {0, 1.0f, 1000.0f, false},       // room for none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxCount);
        ParticleSystemDesc d = desc();
        d.maxCount = c.maxCount;
        d.rate = c.rate;
        d.lifespan = c.lifespan;
        d.lifespanInfinite = c.infinite;
        Counted<ParticleSystem> system(ParticleSystem::create(d, nullptr));
        ASSERT_NE(system.get, nullptr);
        for (int frame = 0; frame < 50; ++frame) {
            system->update(16.0f, ParticleCamera());
            ASSERT_LE(system->count(), c.maxCount);
            // Every frame the number of built quads must match the live count, including frames
            // where the cap cut emission short.
            EXPECT_EQ(system->builtParticles(), system->count());
        }
        // All cases reach the cap. None expires within the test's 800 ms, since mortal lifespans
        // are at least 1000 ms.
        EXPECT_EQ(system->count(), c.maxCount);
        EXPECT_FALSE(std::isnan(system->emissionCarry()));
        EXPECT_LE(system->emissionCarry(), float(c.maxCount) * c.rate * c.lifespan);
    }
}

// One particle, born in the first frame of 16 ms (rate 1/16), then left to fly.
struct Flight {
    Vector3 birth, position, velocity;
};
// Reseeding with 99 before creation gives every call the same birth point. Rate 1/16 over one 16
// ms frame emits exactly one particle before emission stops. If the count is not one, a zeroed
// Flight is returned and the expectations fail.
Flight fly(const ParticleSystemDesc& d, int frames, float frameMs) {
    engineRandom().seed(99);
    Counted<ParticleSystem> system(ParticleSystem::create(d, nullptr));
    system->update(16.0f, ParticleCamera());
    system->setEmittingState(false);
    Flight flight;
    if (system->count() != 1) return flight;
    flight.birth = system->particles()[0].position;
    for (int i = 0; i < frames; ++i) system->update(frameMs, ParticleCamera());
    flight.position = system->particles()[0].position;
    flight.velocity = system->particles()[0].velocity;
    return flight;
}

TEST_F(ParticleSystemTest, ParticlesMoveWithSpeedGravityAndAirScaledByTheFrameTime) {
    ParticleSystemDesc d = desc();
    d.rate = 1.0f / 16.0f;
    d.lifespanInfinite = true;
    d.speed = 0.002f;
    d.normalSpeed = 1.5f;
    d.gravity = Vector3(0.0f, -9.81f, 0.0f);
    d.air = Vector3(30.0f, 0.0f, -12.0f);
    const int frames = 50;
    const float dt = 16.0f;
    const Flight flight = fly(d, frames, dt);
    // The emitter lies in y = 0 and faces up: the particle leaves along +y.
    EXPECT_EQ(flight.birth.y, 0.0f);
    // Per frame: position += velocity * dt, then velocity += acceleration * dt, where gravity is in
    // units per 100 s² and air in millionths per 60 Hz frame.
    const double ax = 30e-6 * 60.0 / 1000.0, ay = -9.81 / 100000.0, az = -12e-6 * 60.0 / 1000.0;
    // The initial upward speed is speed × normalSpeed along the normal, 0.002 × 1.5 = 0.003;
    // tangentSpeed is 0.
    const double v0y = 0.003, k = frames;
    // Because position moves before velocity changes, after k frames the position is v0·dt·k +
    // a·dt²·k(k−1)/2. For y with k = 50 and dt = 16 ms: 0.003 × 800 = 2.4, minus 9.81e-5 × 256 ×
    // 1225 ≈ 30.76, so about −28.36.
    const double expected[3] = {flight.birth.x + ax * dt * dt * k * (k - 1) / 2,
                                v0y * dt * k + ay * dt * dt * k * (k - 1) / 2,
                                flight.birth.z + az * dt * dt * k * (k - 1) / 2};
    // Velocity is v0 + a·dt·k. For y: 0.003 − 9.81e-5 × 800 ≈ −0.0755.
    const double expectedVelocity[3] = {ax * dt * k, v0y + ay * dt * k, az * dt * k};
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(flight.position[axis], expected[axis], 1e-4 * std::max(1.0, std::abs(expected[axis]))) << axis;
        EXPECT_NEAR(flight.velocity[axis], expectedVelocity[axis], 1e-7) << axis;
    }
    // Twice the frames of half the time reach the same velocity: air no longer depends on the
    // number of frames, and the positions differ only by the step size.
    const Flight halfSteps = fly(d, 2 * frames, dt / 2);
    EXPECT_EQ(halfSteps.birth, flight.birth);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(halfSteps.velocity[axis], flight.velocity[axis], 1e-7) << axis;
        EXPECT_NEAR(halfSteps.position[axis], flight.position[axis], 0.02 * std::abs(expected[axis]) + 1e-5) << axis;
    }
}

// Rate 0.2 over twenty 16 ms frames gives about 64 particles, all within the default 1000 ms
// lifespan. The sprite gain makes scaleX change with time, so freezing must hold it still too.
TEST_F(ParticleSystemTest, TimeScaleZeroFreezesTheSystemWhileItIsStillDrawn) {
    ParticleSystemDesc d = desc();
    d.rate = 0.2f;
    d.gravity = Vector3(0.0f, -9.81f, 0.0f);
    d.air = Vector3(50.0f, 0.0f, 0.0f);
    d.spriteScaleXGain = 0.001f;
    ParticleSystem* system = ParticleSystem::create(d, nullptr);
    Counted<ParticleSystem> hold(system);
    run(*system, 20, 16.0f);
    ASSERT_GT(system->count(), 0u);
    const std::vector<Particle> before = system->particles();
    const float time = system->time(), carry = system->emissionCarry();

    // With time scale zero, thirty frames must leave particles, clock and carry untouched while
    // the quads stay built.
    ASSERT_TRUE(system->setTimeScale(0.0f));
    run(*system, 30, 16.0f);
    ASSERT_EQ(system->particles().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(system->particles()[i].position, before[i].position) << i;
        EXPECT_EQ(system->particles()[i].velocity, before[i].velocity) << i;
        EXPECT_EQ(system->particles()[i].scaleX, before[i].scaleX) << i;
    }
    EXPECT_EQ(system->time(), time);
    EXPECT_EQ(system->emissionCarry(), carry);
    EXPECT_EQ(system->builtParticles(), before.size());

    // Scales that are no time scale are refused and the system stays frozen.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), -1.0f, std::numeric_limits<float>::infinity()}) {
        log.take();
        EXPECT_FALSE(system->setTimeScale(bad)) << bad;
        EXPECT_NE(log.text().find("Error: setTimeScale"), std::string::npos) << bad;
        EXPECT_EQ(system->timeScale(), 0.0f);
    }
    // The scale multiplies the frame time: one 16 ms update now advances the clock by 32 ms.
    ASSERT_TRUE(system->setTimeScale(2.0f));
    system->update(16.0f, ParticleCamera());
    EXPECT_EQ(system->time(), time + 32.0f);
}

TEST_F(ParticleSystemTest, TheClockStartsAgainWithoutAgeingAnyParticle) {
    ParticleSystemDesc d = desc();
    // At 1000× time scale each 16 ms frame is 16000 ms of system time, and 0.0005 × 16000 gives 8
    // particles. A lifespan of 200000 ms is 12.5 frames.
    d.rate = 0.0005f;  // eight particles a frame of 16 s
    d.lifespan = 200000.0f;
    ParticleSystem* system = ParticleSystem::create(d, nullptr);
    Counted<ParticleSystem> hold(system);
    ASSERT_TRUE(system->setTimeScale(1000.0f));  // 16 s a frame
    // The ages of the particles, youngest first.
    const auto ages = [&] {
        std::vector<float> out;
        for (const Particle& p : system->particles()) out.push_back(system->time() - p.birthTime);
        std::sort(out.begin(), out.end());
        return out;
    };
    int restarts = 0;
    for (int frame = 0; frame < 200; ++frame) {
        const std::vector<float> old = ages();
        const float clock = system->time();
        system->update(16.0f, ParticleCamera());
        // The clock never exceeds 1,000,000 ms. At 16000 ms a frame it wraps after about 62
        // frames, so 200 frames give at least three restarts.
        ASSERT_LE(system->time(), 1000000.0f);
        // Only frames where the clock went backwards, meaning a restart, are examined.
        if (system->time() >= clock) continue;
        ++restarts;
        // Every survivor aged by exactly the frame; the newborn are 0 ms old.
        std::vector<float> expected;
        // After the restart, a particle survives only if its age plus one frame stays within the
        // lifespan. Each survivor must then be exactly 16000 ms older, so the restart rebases
        // birth times without ageing anyone.
        for (float age : old)
            if (age + 16000.0f <= d.lifespan) expected.push_back(age + 16000.0f);
        std::vector<float> now = ages();
        // Newborns, of age zero or below, are removed so that only the survivors are compared
        // against the expected list.
        now.erase(now.begin(), std::find_if(now.begin(), now.end(), [](float age) { return age > 0.0f; }));
        ASSERT_EQ(now.size(), expected.size()) << frame;
        for (size_t i = 0; i < now.size(); ++i) EXPECT_NEAR(now[i], expected[i], 0.1f) << frame << " " << i;
    }
    EXPECT_GE(restarts, 3);
}

TEST_F(ParticleSystemTest, ExpiredParticlesAreReplacedByTheLastOne) {
    ParticleSystemDesc d = desc();
    d.rate = 1.0f / 16.0f;  // one a frame
    d.lifespan = 100.0f;
    ParticleSystem* system = ParticleSystem::create(d, nullptr);
    Counted<ParticleSystem> hold(system);
    const auto births = [&] {
        std::vector<float> out;
        for (const Particle& p : system->particles()) out.push_back(p.birthTime);
        return out;
    };
    run(*system, 7, 16.0f);
    // Each particle's birth time is the clock at the end of its frame. After seven frames the
    // clock reads 112 ms and no particle has yet passed the 100 ms lifespan.
    EXPECT_EQ(births(), (std::vector<float>{16, 32, 48, 64, 80, 96, 112}));
    // At 128 ms the first is 112 ms old: the last takes its slot, then the new one is appended.
    run(*system, 1, 16.0f);
    // The 16 ms particle has expired in slot 0. The last particle, born at 112, moves into that
    // slot and the newborn is appended, so the other slots keep their order.
    EXPECT_EQ(births(), (std::vector<float>{112, 32, 48, 64, 80, 96, 128}));
    run(*system, 1, 16.0f);
    // At 144 the particle born at 32 is now the expired one, so 128 moves into slot 1.
    EXPECT_EQ(births(), (std::vector<float>{112, 128, 48, 64, 80, 96, 144}));
    // Without emission the rest expire within one lifespan.
    system->setEmittingState(false);
    // Seven more frames bring the clock to 256, where even the youngest particle, born at 144, is
    // 112 ms old.
    run(*system, 7, 16.0f);
    EXPECT_EQ(system->count(), 0u);
    EXPECT_EQ(system->builtParticles(), 0u);
}

TEST_F(ParticleSystemTest, DepthSortingDrawsTheFarthestFirst) {
    // A triangle of area 50 with side 10, running from x = −5 to 5. The holder adds a reference,
    // so dropping makeEmitter's own still leaves one for the test.
    Counted<IndexedFaceSetGeometry> wide(makeEmitter({floorTriangle(-5.0f, 50.0f)}));
    wide->release();  // makeEmitter's own reference; the holder keeps one
    struct Case {
        Vector3 right, up, axisZ;
    };
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   // looking along -z
        {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},  // looking along +x
        {{0.6f, 0, 0.8f}, {0, 1, 0}, {-0.8f, 0, 0.6f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axisZ.x);
        ParticleSystemDesc d = desc();
        d.emitter = wide.get;
        d.rate = 1.0f;
        d.depthSort = true;
        Counted<ParticleSystem> system(ParticleSystem::create(d, nullptr));
        ParticleCamera camera{c.right, c.up, c.axisZ};
        for (int i = 0; i < 3; ++i) system->update(16.0f, camera);
        const std::vector<Particle>& particles = system->particles();
        // Rate 1 over three 16 ms frames gives 48 particles, none expired.
        ASSERT_EQ(particles.size(), 48u);
        const Vector3 view = -c.axisZ;
        // Depth is the projection onto −axisZ, the view direction. Larger projections, the farther
        // particles, must come first.
        for (size_t i = 1; i < particles.size(); ++i)
            EXPECT_GE(dot(particles[i - 1].position, view), dot(particles[i].position, view)) << i;
        // The quads follow the sorted order: corners A and D of each lie about its particle.
        for (size_t i = 0; i < particles.size(); ++i) {
            // Each particle has six vertices. Vertices 0 and 4 are its opposite corners, +R+U and
            // −R−U, so their midpoint is the particle centre.
            const ParticleVertex* quad = system->vertices() + i * 6;
            const Vector3 centre((quad[0].position[0] + quad[4].position[0]) / 2,
                                 (quad[0].position[1] + quad[4].position[1]) / 2,
                                 (quad[0].position[2] + quad[4].position[2]) / 2);
            EXPECT_LT(length(centre - particles[i].position), 1e-5f) << i;
        }
    }
}

TEST_F(ParticleSystemTest, FadeRisesHoldsAndFallsWithinTheColourAlpha) {
    struct Case {
        float blendFactor, inFactor, outFactor;
        bool infinite;
        float age;
        uint32_t alpha;
    };
    // alpha is trunc(blendFactor × fade × 255). The fade rises over the first inFactor × lifespan
    // and falls over the last (1 − outFactor) × lifespan. For the overlap case, fade-in gives
    // 400/500 = 0.8 and 0.8 × 255 = 204; fade-out would give 600/700 instead.
    const Case cases[] = {
        {0.35f, 0.2f, 0.8f, false, 0.0f, 0},
        {0.35f, 0.2f, 0.8f, false, 100.0f, 44},  // half way in: trunc(0.35 * 0.5 * 255)
        {0.35f, 0.2f, 0.8f, false, 200.0f, 89},
        {0.35f, 0.2f, 0.8f, false, 500.0f, 89},
        {0.35f, 0.2f, 0.8f, false, 900.0f, 44},  // half way out
        {0.35f, 0.2f, 0.8f, false, 1000.0f, 0},
        {0.35f, 0.2f, 0.8f, true, 5000.0f, 89},  // immortal: never fades out, never negative
        {0.35f, 0.0f, 0.8f, false, 0.0f, 89},    // no fade-in: not 0 / 0
        {2.0f, 0.2f, 0.8f, false, 500.0f, 255},  // a factor above 1 stays in the alpha byte
        {-1.0f, 0.2f, 0.8f, false, 500.0f, 0},
        {0.35f, 0.2f, 1.0f, false, 1000.0f, 89}, // no fade-out span
        {0.35f, 0.2f, 1.2f, false, 999.0f, 89},
        {1.0f, 0.5f, 0.3f, false, 400.0f, 204},  // overlapping: fading in wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blendFactor << " " << c.inFactor << " " << c.outFactor << " " << c.age);
        ParticleSystemDesc d = desc();
        d.lifespan = 1000.0f;
        d.blendFactor = c.blendFactor;
        d.blendInFactor = c.inFactor;
        d.blendOutFactor = c.outFactor;
        d.lifespanInfinite = c.infinite;
        Counted<ParticleSystem> system(ParticleSystem::create(d, nullptr));
        // alphaAt is evaluated without any update, straight from the description.
        EXPECT_EQ(system->alphaAt(c.age), c.alpha);
    }
    // The vertex colour carries it in its top byte over white.
    ParticleSystemDesc d = desc();
    d.rate = 1.0f / 16.0f;
    Counted<ParticleSystem> system(ParticleSystem::create(d, nullptr));
    run(*system.get, 7, 16.0f);  // the first particle is 96 ms old
    ASSERT_GE(system->count(), 1u);
    // The first particle is born at 16 ms and read at 112 ms, so its age is 96 and 96/200 = 0.48
    // of the fade-in. 0.35 × 0.48 × 255 = 42.84, truncated to 42, placed in the top byte over
    // white.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(system->vertices()[k].color, (42u << 24) | 0xFFFFFFu) << k;
}

TEST_F(ParticleSystemTest, QuadsFaceTheCameraWithRoundedNormals) {
    struct Case {
        ParticleCamera camera;
    };
    const Case cases[] = {
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
        {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},  // looking straight down
    };
    for (const Case& c : cases) {
        ParticleSystemDesc d = desc();
        d.rate = 1.0f / 16.0f;
        d.spriteScaleX = 0.5f;
        d.spriteScaleY = 2.0f;
        Counted<ParticleSystem> system(ParticleSystem::create(d, nullptr));
        system->update(16.0f, c.camera);
        ASSERT_EQ(system->count(), 1u);
        const Vector3 p = system->particles()[0].position;
        // The sprite scales are full sizes, so the half extents are 0.5/2 along right and 2/2
        // along up.
        const Vector3 R = c.camera.right * 0.25f, U = c.camera.up * 1.0f;
        struct Corner {
            Vector3 position;
            float sx, sy, u, v;
        };
        // Two triangles per quad. Texture coordinates are 1 on the positive side of each axis and
        // 0 on the negative side.
        const Corner corners[6] = {{p + R + U, 1, 1, 1, 1}, {p - R + U, -1, 1, 0, 1}, {p + R - U, 1, -1, 1, 0},
                                   {p - R + U, -1, 1, 0, 1}, {p - R - U, -1, -1, 0, 0}, {p + R - U, 1, -1, 1, 0}};
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(k);
            const ParticleVertex& vertex = system->vertices()[k];
            EXPECT_LT(length(Vector3(vertex.position[0], vertex.position[1], vertex.position[2]) - corners[k].position), 1e-6f);
            EXPECT_EQ(vertex.texCoord[0], corners[k].u);
            EXPECT_EQ(vertex.texCoord[1], corners[k].v);
            // The normal leans from axisZ towards the corner, normalize(right·sx + up·sy + axisZ),
            // so lighting rounds the flat sprite.
            const Vector3 normal =
                normalize(c.camera.right * corners[k].sx + c.camera.up * corners[k].sy + c.camera.axisZ);
            EXPECT_LT(length(Vector3(vertex.normal[0], vertex.normal[1], vertex.normal[2]) - normal), 1e-6f);
        }
    }
}

TEST_F(ParticleSystemTest, ParticlesAreSpreadOverTheTrianglesByArea) {
    struct Case {
        std::vector<float> areas;
        uint32_t n;
        std::vector<int> expected;  // per triangle, within one
    };
    const Case cases[] = {
        {{1.0f, 3.0f}, 4000, {1000, 3000}},
        {{1.0f, 1.0f, 2.0f}, 400, {100, 100, 200}},
        {{0.0f, 2.0f, 0.0f, 2.0f}, 100, {0, 50, 0, 50}},  // degenerate triangles get none
    };
    for (const Case& c : cases) {
        std::vector<test::EmitterTriangle> triangles;
        for (size_t i = 0; i < c.areas.size(); ++i) {
            // The triangles start 10 units apart. Each side is sqrt(2 × area), at most 2 here, so
            // a particle's x identifies its triangle. Zero-area triangles collapse to a point.
            triangles.push_back(floorTriangle(10.0f * float(i), c.areas[i]));
        }
        Counted<IndexedFaceSetGeometry> mesh(makeEmitter(triangles));
        mesh->release();
        ParticleSystemDesc d = desc();
        d.emitter = mesh.get;
        d.maxCount = c.n;
        // Rate n per ms over one 1 ms frame emits exactly maxCount. With speed 0 and no forces,
        // each particle stays on its birth triangle.
        d.rate = float(c.n);  // all in the first millisecond
        d.speed = 0.0f;
        Counted<ParticleSystem> system(ParticleSystem::create(d, nullptr));
        system->update(1.0f, ParticleCamera());
        ASSERT_EQ(system->count(), c.n);
        std::vector<int> counts(c.areas.size(), 0);
        // The 0.01 offset keeps a particle born at exactly x = 10i from flooring into triangle i−1
        // through rounding.
        for (const Particle& p : system->particles()) ++counts[size_t(std::floor(p.position.x / 10.0f + 0.01f))];
        for (size_t i = 0; i < counts.size(); ++i) EXPECT_NEAR(counts[i], c.expected[i], 1) << i;
    }
}

TEST_F(ParticleSystemTest, DescriptionsThatCannotMakeASystemAreRefusedWithAReason) {
    Counted<IndexedFaceSetGeometry> flat(makeEmitter(
        {test::EmitterTriangle{{Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0)}}}));  // a line
    flat->release();
    Counted<IndexedFaceSetGeometry> none(new IndexedFaceSetGeometry("none", MeshData(), 0, nullptr));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::function<void(ParticleSystemDesc&)> change;
        const char* reason;
    };
    // A null emitter and an empty mesh are reported the same way. A collinear triangle exists but
    // has no area. maxCount is refused one past the cap of 200000, and a NaN or infinity in any
    // listed value is refused before the sign checks.
    const Case cases[] = {
        {[](ParticleSystemDesc& d) { d.emitter = nullptr; }, "its emitter has no triangles"},
        {[&](ParticleSystemDesc& d) { d.emitter = none.get; }, "its emitter has no triangles"},
        {[&](ParticleSystemDesc& d) { d.emitter = flat.get; }, "its emitter's triangles have no area"},
        {[](ParticleSystemDesc& d) { d.maxCount = 4294967295u; }, "maxCount 4294967295 is above 200000"},
        {[](ParticleSystemDesc& d) { d.maxCount = 200001; }, "maxCount 200001 is above 200000"},
        {[&](ParticleSystemDesc& d) { d.rate = nan; }, "one of its values is no finite number"},
        {[](ParticleSystemDesc& d) { d.blendInFactor = std::numeric_limits<float>::infinity(); },
         "one of its values is no finite number"},
        {[](ParticleSystemDesc& d) { d.rate = -1.0f; }, "its rate is negative"},
        {[](ParticleSystemDesc& d) { d.lifespan = 0.0f; }, "its lifespan is not positive"},
        {[&](ParticleSystemDesc& d) { d.gravity = Vector3(0, nan, 0); }, "its gravity or air is no finite vector"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ParticleSystemDesc d = desc();
        c.change(d);
        log.take();
        EXPECT_EQ(ParticleSystem::create(d, nullptr), nullptr);
        // Each refusal logs one line naming the system and ending in a newline, and create returns
        // null.
        EXPECT_NE(log.text().find(std::string("Error: particle system smoke not created: ") + c.reason + "\n"),
                  std::string::npos)
            << log.text();
    }
    // The largest count is accepted, and an immortal system needs no lifespan.
    ParticleSystemDesc d = desc();
    // The cap itself is accepted, and lifespan 0 is allowed when particles are immortal, since the
    // lifespan is then never used.
    d.maxCount = ParticleSystem::kMaxCount;
    d.lifespan = 0.0f;
    d.lifespanInfinite = true;
    Counted<ParticleSystem> largest(ParticleSystem::create(d, nullptr));
    EXPECT_NE(largest.get, nullptr);
}

TEST_F(ParticleSystemTest, TheStatisticsLineIsTheEntityName) {
    ParticleSystemDesc d = desc();
    d.gravity = Vector3(0.0f, -9.81f, 0.0f);
    d.air = Vector3(1.0f, 0.0f, 0.0f);
    Counted<ParticleSystem> plain(ParticleSystem::create(d, nullptr));
    // The entity name doubles as the statistics text. Air set to 1 prints as 1e-06, the per-frame
    // millionths scaling seen in the motion test.
    EXPECT_EQ(plain->getName(),
              "Particles: 0/1000 Rate: 0.1 (particles/ms) LifeSpan: 1000 ms Z-Sorting: false\n"
              "Speed: 0.001 NormalSpeed: 1 TangentSpeed: 0 Gravity: 0 -9.81 0 Air: 1e-06 0 0\n");

    d = desc();
    d.maxCount = 50;
    d.rate = 0.25f;
    d.lifespanInfinite = true;
    d.depthSort = true;
    d.speed = 0.5f;
    d.normalSpeed = 2.0f;
    d.tangentSpeed = 0.5f;
    Counted<ParticleSystem> busy(ParticleSystem::create(d, nullptr));
    // 0.25 particles per ms over 12 ms gives the 3 in "3/50".
    busy->update(12.0f, ParticleCamera());
    EXPECT_EQ(busy->getName(),
              "Particles: 3/50 Rate: 0.25 (particles/ms) LifeSpan: Infinite Z-Sorting: true\n"
              "Speed: 0.5 NormalSpeed: 2 TangentSpeed: 0.5 Gravity: 0 0 0 Air: 0 0 0\n");

    EXPECT_STREQ(busy->getClassName(), "ParticleSystem");
    EXPECT_TRUE(busy->getTypeFlags() & kParticleSystemBit);
    EXPECT_TRUE(busy->getTypeFlags() & kGeometryBit);
    const std::vector<Entity*> systems = EntityRegistry::instance().collect(kParticleSystemBit);
    // Collecting by the particle-system bit yields both systems in creation order; the
    // Precipitation-free fixture leaves no others alive.
    EXPECT_EQ(systems, (std::vector<Entity*>{plain.get, busy.get}));
}

TEST_F(ParticleSystemTest, InstancesSimulateTheirOwnParticlesWhilePrecipitationIsShared) {
    ParticleSystemDesc d = desc();
    d.rate = 0.5f;
    ParticleSystem* system = ParticleSystem::create(d, nullptr);
    // Constructing a Shape over a particle system registers the system as its render listener.
    auto prototype = std::make_unique<Shape>("smoke_Prototype", system);
    ASSERT_EQ(prototype->renderListeners, std::vector<ActionListener*>{system});
    system->update(16.0f, ParticleCamera());
    ASSERT_GT(system->count(), 0u);

    std::unique_ptr<Shape> instance(Shape::instantiate(*prototype, "stack"));
    auto* own = static_cast<ParticleSystem*>(instance->geometry());
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, system);
    EXPECT_STREQ(own->getClassName(), "ParticleSystem");
    // Instantiating a particle shape builds a new system from the prototype's description, without
    // its particles, and makes it the listener in place of the original.
    EXPECT_EQ(own->count(), 0u);  // a fresh system from the same description
    EXPECT_EQ(own->desc().rate, 0.5f);
    EXPECT_EQ(instance->renderListeners, std::vector<ActionListener*>{own});

    PrecipitationDesc rain;
    Precipitation* weather = Precipitation::create(rain, nullptr);
    auto rainPrototype = std::make_unique<Shape>("weather", weather);
    std::unique_ptr<Shape> rainInstance(Shape::instantiate(*rainPrototype, "rain"));
    // Precipitation is not copied: the instance shares both the geometry and the listener.
    EXPECT_EQ(rainInstance->geometry(), weather);
    EXPECT_EQ(rainInstance->renderListeners, std::vector<ActionListener*>{weather});

    // Cloning a tree follows the same rule: a copied particle shape gets a system of its own.
    auto group = std::make_unique<TransformGroup>("group");
    group->addChild(Shape::instantiate(*prototype, "stack"));
    group->addChild(Shape::instantiate(*rainPrototype, "rain"));
    std::unique_ptr<TransformGroup> copy(cloneTree(*group));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->getNumChildren(), 2);
    auto* copiedStack = static_cast<Shape*>(copy->getChildAt(0));
    auto* copiedRain = static_cast<Shape*>(copy->getChildAt(1));
    EXPECT_NE(copiedStack->geometry(), static_cast<Shape*>(group->getChildAt(0))->geometry());
    EXPECT_STREQ(copiedStack->geometry()->getClassName(), "ParticleSystem");
    // The copied shape listens to the visibleAnimator of its own new geometry.
    EXPECT_EQ(copiedStack->renderListeners, std::vector<ActionListener*>{copiedStack->geometry()->visibleAnimator()});
    EXPECT_EQ(copiedRain->geometry(), weather);
    EXPECT_EQ(copiedRain->renderListeners, std::vector<ActionListener*>{weather});
    copy.reset();
    group.reset();

    // A shape that lets its geometry go stops listening to it; the other shape still does.
    rainPrototype->setGeometry(own);
    EXPECT_EQ(rainPrototype->renderListeners, std::vector<ActionListener*>{own});
    rainPrototype.reset();
    EXPECT_EQ(rainInstance->renderListeners, std::vector<ActionListener*>{weather});
    // Once the rain prototype is gone, the expected refcount of 1 shows rainInstance as the only
    // holder of the precipitation.
    EXPECT_EQ(weather->getRefCount(), 1);
}

} // namespace
} // namespace talven
