// Precipitation in C++ with the engine generator seeded: the box follows the camera, drops fall
// and drift by their mass, leave the bottom to re-enter at the top, wrap back into the box from
// any distance, thin out and refill with the drop count scale, take their atlas picture and face
// the camera; hostile values are refused or survived.
#include "effects/Precipitation.h"

#include "base/Random.h"
#include "effects/EffectsTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace talven {
namespace {

using test::Counted;

// These NaN and infinity constants feed the hostile-input cases below: wind vectors, frame
// lengths, drop count scales and description fields.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds the right axis as normalize(cross(up, axisZ)). For axisZ (0,0,1) and up (0,1,0) the cross
// product is (1,0,0), so right points along +x.
PrecipitationCamera cameraAt(const Vector3& position, const Vector3& axisZ = Vector3(0, 0, 1)) {
    PrecipitationCamera camera;
    camera.position = position;
    camera.axisZ = axisZ;
    camera.up = Vector3(0, 1, 0);
    camera.right = normalize(cross(camera.up, axisZ));
    // When axisZ is (0,1,0), up is parallel to it and the cross product is zero. Up is then
    // swapped to (0,0,-1), and cross((0,0,-1),(0,1,0)) gives right (1,0,0) again.
    if (lengthSquared(camera.right) == 0.0f) {  // looking straight up or down
        camera.up = Vector3(0, 0, -1);
        camera.right = normalize(cross(camera.up, axisZ));
    }
    return camera;
}

::testing::AssertionResult allInsideTheBox(const Precipitation& p) {
    // Each coordinate is tested as a negated inclusive range. A NaN position compares false both
    // ways, so it fails the check instead of slipping through.
    for (uint32_t i = 0; i < p.count(); ++i) {
        const Vector3& q = p.drops()[i].position;
        for (int axis = 0; axis < 3; ++axis)
            if (!(q[axis] >= p.boxMin()[axis] && q[axis] <= p.boxMax()[axis]))
                return ::testing::AssertionFailure() << "drop " << i << " axis " << axis << " at " << q[axis]
                                                     << " outside " << p.boxMin()[axis] << " ... " << p.boxMax()[axis];
    }
    return ::testing::AssertionSuccess();
}

class PrecipitationTest : public ::testing::Test {
protected:
    // Reseeding the engine generator before every test makes drop placement repeatable. Thresholds
    // such as "more than 60 drops checked" and "every atlas picture seen" rely on that.
    void SetUp() override { engineRandom().seed(2024); }

    // The name "rain" reappears in the refusal messages matched further down. All other fields
    // keep their defaults, which the tests show as 100 drops in a box 80 wide and 50 high.
    static PrecipitationDesc desc() {
        PrecipitationDesc d;
        d.name = "rain";
        return d;
    }

    // Each refused call is preceded by log.take(), so text() afterwards holds that call's
    // messages.
    test::LogCapture log;
};

TEST_F(PrecipitationTest, TheBoxFollowsTheCameraReachingAheadAlongItsView) {
    struct Case {
        Vector3 camera, axisZ, min, max;
    };
    // The box is centred on the camera but shifted against axisZ by a quarter of its size on that
    // axis. For axisZ +z it is 80/4 = 20, so z spans -60 ... 20. For axisZ +y it is 50/4 = 12.5,
    // so y spans -37.5 ... 12.5. Across the view the box keeps its full width and height around
    // the camera.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 1}, {-40, -25, -60}, {40, 25, 20}},
        {{100, 10, -50}, {1, 0, 0}, {40, -15, -90}, {120, 35, -10}},  // looking along -x
        {{0, 0, 0}, {0, 1, 0}, {-40, -37.5f, -40}, {40, 12.5f, 40}},   // looking down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.camera.x << " " << c.axisZ.x << c.axisZ.y << c.axisZ.z);
        Counted<Precipitation> rain(Precipitation::create(desc(), nullptr));
        rain->update(cameraAt(c.camera, c.axisZ), 16.0f);
        EXPECT_EQ(rain->boxMin(), c.min);
        EXPECT_EQ(rain->boxMax(), c.max);
        // The first update must fill the box completely, with every drop both stored and built
        // into vertices.
        EXPECT_EQ(rain->count(), 100u);
        EXPECT_EQ(rain->builtDrops(), 100u);
        EXPECT_TRUE(allInsideTheBox(*rain.get));
    }
}

TEST_F(PrecipitationTest, DropsFallByTheirSpeedAndDriftWithTheWindByTheirMass) {
    struct Case {
        Vector3 wind;
        float mass;
        Vector3 step;  // in 10 ms
    };
    // Each step is the fall plus a drift of wind × ms / mass. For the third case: 0.05 × 10 = 0.5
    // down, and 0.01 × 10 / 0.05 = 2.0 across. The last case drifts 0.002 × 10 / 0.1 = 0.2 up and
    // -0.4 along z.
    const Case cases[] = {
        {{0, 0, 0}, 0.1f, {0, -0.5f, 0}},
        {{0.01f, 0, 0}, 0.1f, {1.0f, -0.5f, 0}},
        {{0.01f, 0, 0}, 0.05f, {2.0f, -0.5f, 0}},  // half the mass drifts twice as far
        {{0, 0.002f, -0.004f}, 0.1f, {0, 0.2f - 0.5f, -0.4f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wind.x << " " << c.mass);
        PrecipitationDesc d = desc();
        d.dropMinVelocity = d.dropMaxVelocity = 0.05f;
        d.dropMinMass = d.dropMaxMass = c.mass;
        d.windVelocity = c.wind;
        Counted<Precipitation> rain(Precipitation::create(d, nullptr));
        const PrecipitationCamera camera = cameraAt({0, 0, 0});
        // The zero-length first frame creates the drops without moving them, so they serve as the
        // baseline.
        rain->update(camera, 0.0f);
        std::vector<PrecipitationDrop> before(rain->drops(), rain->drops() + rain->count());
        rain->update(camera, 10.0f);
        ASSERT_EQ(rain->count(), before.size());
        int checked = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            const Vector3 p = before[i].position;
            // Drops near a side may have wrapped; the others moved by exactly one step.
            if (p.x < -37 || p.x > 37 || p.z < -57 || p.z > 17 || p.y < -24 || p.y > 24) continue;
            EXPECT_LT(length(rain->drops()[i].position - (p + c.step)), 1e-4f) << i;
            ++checked;
        }
        // More than 60 of the 100 drops must pass the margin filter, so the check is never
        // vacuous.
        EXPECT_GT(checked, 60);
    }
}

TEST_F(PrecipitationTest, ADropOutOfTheBottomReentersAsFarBelowTheTop) {
    PrecipitationDesc d = desc();
    d.maxNumDrops = 1;
    d.dropMinVelocity = d.dropMaxVelocity = 0.05f;
    Counted<Precipitation> rain(Precipitation::create(d, nullptr));
    const PrecipitationCamera camera = cameraAt({0, 0, 0});
    rain->update(camera, 0.0f);
    const PrecipitationDrop first = rain->drops()[0];
    // Fall to 0.3 below the bottom (y = -25) in one frame.
    rain->update(camera, (first.position.y + 25.0f + 0.3f) / 0.05f);
    ASSERT_EQ(rain->count(), 1u);
    EXPECT_NEAR(rain->drops()[0].position.y, 25.0f - 0.3f, 1e-3f);
    // It was made anew: another place across (the same speed and mass, as the range is one value).
    EXPECT_FALSE(rain->drops()[0].position.x == first.position.x && rain->drops()[0].position.z == first.position.z);
    EXPECT_TRUE(allInsideTheBox(*rain.get));
}

TEST_F(PrecipitationTest, ACameraJumpMovesEveryDropByWholeBoxSizes) {
    Counted<Precipitation> rain(Precipitation::create(desc(), nullptr));
    rain->update(cameraAt({0, 0, 0}), 0.0f);
    std::vector<PrecipitationDrop> before(rain->drops(), rain->drops() + rain->count());
    // The camera jumps by 1000.5 box widths plus 13 on x, and by -7 widths minus 3 on z. Its y
    // stays 0, so the drops' heights must not change.
    rain->update(cameraAt({1000.5f * 80.0f + 13.0f, 0, -7.0f * 80.0f - 3.0f}), 0.0f);
    ASSERT_EQ(rain->count(), 100u);
    EXPECT_TRUE(allInsideTheBox(*rain.get));
    for (size_t i = 0; i < before.size(); ++i) {
        const Vector3 now = rain->drops()[i].position;
        for (int axis : {0, 2}) {
            // Moved by a whole number of box widths.
            const double shift = std::fmod(double(now[axis]) - double(before[i].position[axis]) + 800000.0, 80.0);
            // Taking min(shift, 80 - shift) treats a result near 80 as near 0. The 0.02 tolerance
            // covers float spacing near 80000, which is 2^-7, about 0.0078.
            EXPECT_LT(std::min(shift, 80.0 - shift), 0.02) << i << " axis " << axis;
        }
        EXPECT_EQ(now.y, before[i].position.y) << i;
    }
}

TEST_F(PrecipitationTest, WrappingKeepsEveryDropInsideTheBoxAtAnyDistance) {
    // The last camera sits close to the largest finite float. A wrapped drop must still land
    // inside a box whose bounds are themselves rounded at that size.
    const Vector3 cameras[] = {
        {0, 0, 0},
        {-1e6f, -5e5f, 2e6f},
        {2.5e9f, -3e9f, -2.1e9f},  // beyond 32-bit steps
        {1e20f, -1e20f, 3e25f},    // beyond float steps of the box size
        {-3e38f, 0, 3e38f},
    };
    PrecipitationDesc d = desc();
    d.windVelocity = Vector3(0.05f, 0.0f, -0.03f);
    Counted<Precipitation> rain(Precipitation::create(d, nullptr));
    rain->update(cameraAt({0, 0, 0}), 16.0f);
    for (const Vector3& camera : cameras) {
        SCOPED_TRACE(testing::Message() << camera.x << " " << camera.y << " " << camera.z);
        for (int frame = 0; frame < 3; ++frame) {
            // Three frames per camera, with a tilted view and a crosswind, test wrapping after the
            // drops have also moved.
            rain->update(cameraAt(camera, normalize(Vector3(0.3f, -0.2f, 0.9f))), 16.0f);
            ASSERT_EQ(rain->count(), 100u);
            EXPECT_EQ(rain->builtDrops(), 100u);
            EXPECT_TRUE(allInsideTheBox(*rain.get));
        }
    }
}

TEST_F(PrecipitationTest, TheDropCountScaleIsLimitedAndNaNCountsAsNone) {
    struct Case {
        float scale;
        uint32_t drops;
    };
    // The count is 100 × scale rounded down: 0.255 gives 25.5, hence 25. Scales above 1, including
    // +inf and 1e30, are capped at 100. Negative values, NaN and zero give none.
    const Case cases[] = {{0.255f, 25}, {0.5f, 50}, {1.0f, 100}, {2.0f, 100}, {-1.0f, 0}, {kNan, 0},
                          {kInf, 100},  {-kInf, 0}, {1e30f, 100}, {0.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        Counted<Precipitation> rain(Precipitation::create(desc(), nullptr));
        rain->setDropCountScale(c.scale);
        // numDrops follows the scale at once, before any update; count only follows at the next
        // update.
        EXPECT_EQ(rain->numDrops(), c.drops);
        rain->update(cameraAt({0, 0, 0}), 16.0f);
        EXPECT_EQ(rain->count(), c.drops);
    }
}

TEST_F(PrecipitationTest, ScaleZeroEmptiesWithinADropLifetimeAndOneRefillsAtOnce) {
    Counted<Precipitation> rain(Precipitation::create(desc(), nullptr));
    const PrecipitationCamera camera = cameraAt({0, 0, 0});
    rain->update(camera, 16.0f);
    ASSERT_EQ(rain->count(), 100u);
    rain->setDropCountScale(0.0f);
    // The slowest drop (0.05 per ms) falls through the 50 units of the box in 1000 ms.
    uint32_t last = rain->count();
    // 1000 / 16 + 2 = 64 frames, which is 1024 ms. That is just past the 1000 ms the slowest drop
    // needs to cross the box.
    for (int frame = 0; frame < 1000 / 16 + 2; ++frame) {
        rain->update(camera, 16.0f);
        // While the scale is 0, no frame may add drops; they only leave as they fall out.
        EXPECT_LE(rain->count(), last);
        last = rain->count();
    }
    EXPECT_EQ(rain->count(), 0u);
    EXPECT_EQ(rain->builtDrops(), 0u);
    rain->setDropCountScale(1.0f);
    rain->update(camera, 16.0f);
    // Raising the scale back refills every drop within a single frame, not gradually.
    EXPECT_EQ(rain->count(), 100u);
    EXPECT_EQ(rain->builtDrops(), 100u);
    EXPECT_TRUE(allInsideTheBox(*rain.get));
    // Halving keeps the surplus until it falls out, then holds the half.
    rain->setDropCountScale(0.5f);
    // 100 frames of 16 ms is 1600 ms, beyond any drop's crossing time, so all the surplus has
    // fallen out.
    for (int frame = 0; frame < 100; ++frame) rain->update(camera, 16.0f);
    EXPECT_EQ(rain->count(), 50u);
}

TEST_F(PrecipitationTest, HostileWindIsRefusedOrSurvived) {
    Counted<Precipitation> rain(Precipitation::create(desc(), nullptr));
    // This accepted wind is the value every refused call below must leave unchanged.
    ASSERT_TRUE(rain->setWindVelocity(Vector3(0.01f, 0.0f, 0.0f)));
    for (const Vector3& bad : {Vector3(kNan, 0, 0), Vector3(0, kInf, 0), Vector3(0, 0, -kInf)}) {
        log.take();
        EXPECT_FALSE(rain->setWindVelocity(bad));
        EXPECT_NE(log.text().find("Error: setWindVelocity"), std::string::npos);
        EXPECT_EQ(rain->desc().windVelocity, Vector3(0.01f, 0.0f, 0.0f));
    }
    // Absurd but finite: drops are flung across many box sizes a frame and still land inside.
    ASSERT_TRUE(rain->setWindVelocity(Vector3(1e30f, -1e30f, 1e30f)));
    // The huge wind is combined with normal, NaN, infinite and negative frame lengths. Each must
    // still leave all 100 drops inside the box.
    for (float frameMs : {16.0f, 66.0f, kNan, kInf, -5.0f}) {
        rain->update(cameraAt({3, 4, 5}), frameMs);
        EXPECT_EQ(rain->count(), 100u) << frameMs;
        EXPECT_TRUE(allInsideTheBox(*rain.get)) << frameMs;
    }
    // A camera that is no place draws nothing this frame and leaves the drops as they were.
    rain->update(cameraAt({kNan, 0, 0}), 16.0f);
    EXPECT_EQ(rain->builtDrops(), 0u);
    rain->update(cameraAt({3, 4, 5}), 16.0f);
    EXPECT_EQ(rain->builtDrops(), 100u);
}

TEST_F(PrecipitationTest, DescriptionsThatCannotMakePrecipitationAreRefusedWithAReason) {
    struct Case {
        std::function<void(PrecipitationDesc&)> change;
        const char* reason;
    };
    // Each case breaks one field. The drop count must lie within 0 ... 200000, bounds must be
    // positive and finite, the atlas must have at least one picture, and both masses must be
    // positive.
    const Case cases[] = {
        {[](PrecipitationDesc& d) { d.maxNumDrops = -1; }, "maxNumDrops -1 is not within 0 ... 200000"},
        {[](PrecipitationDesc& d) { d.maxNumDrops = 2000000000; }, "maxNumDrops 2000000000 is not within 0 ... 200000"},
        {[](PrecipitationDesc& d) { d.boundsWidth = 0.0f; }, "its bounds are not positive"},
        {[](PrecipitationDesc& d) { d.boundsHeight = -5.0f; }, "its bounds are not positive"},
        {[](PrecipitationDesc& d) { d.boundsWidth = kNan; }, "one of its values is no finite number"},
        {[](PrecipitationDesc& d) { d.dropMaxVelocity = kInf; }, "one of its values is no finite number"},
        {[](PrecipitationDesc& d) { d.windVelocity = Vector3(0, kNan, 0); }, "its windVelocity is no finite vector"},
        {[](PrecipitationDesc& d) { d.dropAtlasSize = 0; }, "dropAtlasSize 0 is below 1"},
        {[](PrecipitationDesc& d) { d.dropMinMass = 0.0f; }, "its drop masses are not positive"},
        {[](PrecipitationDesc& d) { d.dropMinMass = d.dropMaxMass = -0.1f; }, "its drop masses are not positive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        PrecipitationDesc d = desc();
        c.change(d);
        log.take();
        EXPECT_EQ(Precipitation::create(d, nullptr), nullptr);
        // The reason is matched with the description's name before it and a newline after, so the
        // whole message line must agree.
        EXPECT_NE(log.text().find(std::string("Error: precipitation rain not created: ") + c.reason + "\n"),
                  std::string::npos)
            << log.text();
    }
    // No drops at all is a valid, empty precipitation.
    PrecipitationDesc d = desc();
    // Zero drops passes the 0 ... 200000 check; create succeeds and builds nothing.
    d.maxNumDrops = 0;
    Counted<Precipitation> empty(Precipitation::create(d, nullptr));
    ASSERT_NE(empty.get, nullptr);
    empty->update(cameraAt({0, 0, 0}), 16.0f);
    EXPECT_EQ(empty->builtDrops(), 0u);
}

TEST_F(PrecipitationTest, QuadsShowTheirAtlasPictureFacingTheCameraOrAlongTheirMotion) {
    PrecipitationDesc d = desc();
    d.dropAtlasSize = 4;
    d.dropWidth = 0.2f;
    d.dropHeight = 1.5f;
    d.useVelocityAlignedBillboards = false;
    Counted<Precipitation> facing(Precipitation::create(d, nullptr));
    // A diagonal view keeps right and up off the world axes, so a mistake in either shows in the
    // positions.
    const PrecipitationCamera camera = cameraAt({0, 0, 0}, normalize(Vector3(1, 0, 1)));
    facing->update(camera, 16.0f);
    // R and U are half the drop width (0.2 / 2) and half the height (1.5 / 2) along the camera
    // axes.
    const Vector3 R = camera.right * 0.1f, U = camera.up * 0.75f;
    bool sawEveryPicture[4] = {};
    for (uint32_t i = 0; i < facing->count(); ++i) {
        const PrecipitationDrop& drop = facing->drops()[i];
        ASSERT_LT(drop.atlasIndex, 4u);
        sawEveryPicture[drop.atlasIndex] = true;
        // With 4 pictures, index 2 spans u 0.5 ... 0.75.
        const float u0 = float(drop.atlasIndex) / 4.0f, u1 = float(drop.atlasIndex + 1) / 4.0f;
        const Vector3 p = drop.position;
        // Two triangles per drop: top-right, top-left, bottom-left, then top-right, bottom-left,
        // bottom-right. v is 1 along the top edge and 0 along the bottom.
        const Vector3 positions[6] = {p + R + U, p - R + U, p - R - U, p + R + U, p - R - U, p + R - U};
        const float us[6] = {u1, u0, u0, u1, u0, u1}, vs[6] = {1, 1, 0, 1, 0, 0};
        for (int k = 0; k < 6; ++k) {
            const PrecipitationVertex& v = facing->vertices()[i * 6 + k];
            EXPECT_LT(length(Vector3(v.position[0], v.position[1], v.position[2]) - positions[k]), 1e-5f) << i << " " << k;
            EXPECT_EQ(v.texCoord[0], us[k]) << i << " " << k;
            EXPECT_EQ(v.texCoord[1], vs[k]) << i << " " << k;
        }
    }
    // With seed 2024 the 100 drops pick all four atlas pictures.
    for (bool saw : sawEveryPicture) EXPECT_TRUE(saw);

    // Along the motion: straight down without wind, so the quad's width lies level and its height
    // leans up, whichever side the camera sees it from.
    d.useVelocityAlignedBillboards = true;
    Counted<Precipitation> streaks(Precipitation::create(d, nullptr));
    streaks->update(camera, 16.0f);
    for (uint32_t i = 0; i < streaks->count(); ++i) {
        const PrecipitationVertex* v = streaks->vertices() + i * 6;
        const Vector3 v1(v[0].position[0], v[0].position[1], v[0].position[2]);
        const Vector3 v2(v[1].position[0], v[1].position[1], v[1].position[2]);
        const Vector3 v6(v[5].position[0], v[5].position[1], v[5].position[2]);
        // Vertex 1 minus vertex 2 is 2R, and vertex 1 minus vertex 6 is 2U; halving recovers the
        // quad's axes.
        const Vector3 right = (v1 - v2) * 0.5f, up = (v1 - v6) * 0.5f;
        EXPECT_NEAR(length(right), 0.1f, 1e-4f) << i;
        EXPECT_NEAR(length(up), 0.75f, 1e-4f) << i;
        EXPECT_NEAR(right.y, 0.0f, 1e-4f) << i;
        EXPECT_GT(up.y, 0.0f) << i;
    }
}

TEST_F(PrecipitationTest, CameraMotionTiltsOnlyVelocityAlignedDrops) {
    struct Case {
        bool velocityAligned;
        bool tilts;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.velocityAligned);
        std::vector<PrecipitationVertex> built[2];
        for (int rotate = 0; rotate < 2; ++rotate) {
            // The same seed in both runs gives identical drops. Only rotateWithCameraVelocity then
            // differs between the two vertex sets.
            engineRandom().seed(7);
            PrecipitationDesc d = desc();
            d.useVelocityAlignedBillboards = c.velocityAligned;
            d.rotateWithCameraVelocity = rotate == 1;
            Counted<Precipitation> rain(Precipitation::create(d, nullptr));
            rain->update(cameraAt({0, 0, 0}), 16.0f);
            rain->update(cameraAt({2, 0, 0}), 16.0f);  // the camera moves sideways
            // Six vertices per built drop, 600 for the full 100.
            built[rotate].assign(rain->vertices(), rain->vertices() + rain->builtDrops() * 6);
        }
        ASSERT_EQ(built[0].size(), 600u);
        ASSERT_EQ(built[1].size(), 600u);
        int differing = 0;
        for (size_t i = 0; i < built[0].size(); ++i)
            for (int k = 0; k < 3; ++k)
                if (std::abs(built[0][i].position[k] - built[1][i].position[k]) > 1e-4f) {
                    ++differing;
                    break;
                }
        // Motion-aligned quads must tilt for more than half of the 600 vertices; camera-facing
        // quads must not change at all.
        if (c.tilts) EXPECT_GT(differing, 300);
        else EXPECT_EQ(differing, 0);
    }
}

} // namespace
} // namespace talven
