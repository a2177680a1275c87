/*
 * Tests keyframe evaluation, rotation interpolation, clip time wrapping and character-set
 * blending. Small helpers build translation keys, prepared tracks and clips. Rig owns a root with
 * bound nodes, so each test can set the set's per-track arrays directly and then call update. Keys
 * must be added before a track is prepared, and a set must be bound before update moves any node.
 * Playing at speed 0 pins a track's time, so each update samples one chosen moment.
 */
#include "scenegraph/SceneTestSupport.h"

#include "scenegraph/CharacterSet.h"
#include "scenegraph/Node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace talven;
using namespace talven::test;

namespace {

constexpr float kPi = 3.14159265f;
// Every smoothing flag, for both directions of all three transform channels; used where keys need
// curved tangents on every side.
constexpr uint32_t kSmoothAll = KEY_SMOOTH_TRANSLATION_IN | KEY_SMOOTH_ROTATION_IN | KEY_SMOOTH_SCALE_IN |
                                KEY_SMOOTH_TRANSLATION_OUT | KEY_SMOOTH_ROTATION_OUT | KEY_SMOOTH_SCALE_OUT;

// Builds a key that animates translation only, along x. The smooth argument is ORed onto the
// channel flag, so 0 gives a linear key.
Keyframe translationKey(float time, float x, uint32_t smooth = 0) {
    Keyframe key;
    key.time = time;
    key.flags = KEY_TRANSLATION | smooth;
    key.translation = Vector3(x, 0.0f, 0.0f);
    return key;
}

// Keys are added in the given order, so their times must rise strictly or addKeyframe refuses
// them. prepare runs once, after every key is in and before the track is evaluated.
std::unique_ptr<KeyframeTrack> trackOf(int nodeIndex, const std::vector<Keyframe>& keys) {
    auto track = std::make_unique<KeyframeTrack>();
    track->nodeIndex = nodeIndex;
    for (const Keyframe& key : keys) track->addKeyframe(key);
    track->prepare();
    return track;
}

// Reads x the way a sample is combined: the two bracketing keys mixed with 1 - weightT. With keys
// 0 and 10 at times 0 and 100, time 25 gives 2.5 on a linear segment.
float translationAt(const KeyframeTrack& track, float time) {
    const TrackSample s = track.evaluate(time);
    return interpolateVector(s.keyA->translation, s.keyB->translation, 1.0f - s.weightT).x;
}

// A root node owning the animated nodes, and a set bound to them. The set lives as long as one of
// its nodes holds it.
struct Rig {
    // Nodes are named n0, n1, … and attached under root in order, so node i matches track
    // nodeIndex i. The result of bind is stored in ok rather than asserted, so a failing bind can
    // be tested too.
    explicit Rig(int nodes, const std::vector<Clip*>& clips) : root(new TransformGroup("root")) {
        std::vector<Node*> bound;
        for (int i = 0; i < nodes; ++i) {
            auto* node = new TransformGroup("n" + std::to_string(i));
            root->addChild(node);
            bound.push_back(node);
        }
        set = new CharacterSet("set");
        for (Clip* clip : clips) set->addClip(clip);
        ok = set->bind(bound.data(), nodes);
    }
    // Destroying the root takes down the nodes, and with the last node the set they hold.
    ~Rig() { Entity::destroy(root); }
    // Looks up by child index, so after a child is destroyed the later children shift down one
    // place.
    TransformGroup& node(int i) { return *static_cast<TransformGroup*>(root->getChildAt(i)); }
    // One track playing the clip at a fixed time (speed 0 keeps it there).
    void play(int track, int clip, float time, float weight = 1.0f, bool loop = false) {
        set->trackEnabled[track] = true;
        set->trackClipAssigned[track] = true;
        set->trackClipIndex[track] = clip;
        set->trackTime[track] = time;
        set->trackSpeedScale[track] = 0.0f;
        set->trackBlendWeight[track] = weight;
        set->trackLoop[track] = loop;
    }
    TransformGroup* root;
    CharacterSet* set = nullptr;
    bool ok = false;
};

// Moves each track into a new clip of the given duration.
Clip* clipOf(const char* name, float duration, std::vector<std::unique_ptr<KeyframeTrack>> tracks) {
    auto* clip = new Clip(name, duration);
    for (auto& track : tracks) clip->addTrack(std::move(track));
    return clip;
}

// An initializer list cannot hand over move-only pointers, so single-track clips are built through
// this helper.
std::vector<std::unique_ptr<KeyframeTrack>> tracks1(std::unique_ptr<KeyframeTrack> a) {
    std::vector<std::unique_ptr<KeyframeTrack>> out;
    out.push_back(std::move(a));
    return out;
}

// ease is a smoothstep measured from the far key, with f the share of the segment still left. At
// time 25, ease(0.75) = 10 * (1 - 0.84375) = 1.5625, where linear gives 2.5. A smooth in tangent
// on the last key curves only the second half: time 25 stays at 2.5, and time 90 gives ease(0.1) =
// 9.72 against linear 9.0. Times outside the keys hold the nearest key's value, and a single key
// holds everywhere.
TEST(KeyframeTrack, EvaluatesLinearAndSmoothSegmentsAndHoldsOutsideTheKeys) {
    const auto linear = trackOf(0, {translationKey(0, 0), translationKey(100, 10)});
    const auto smoothOut = trackOf(0, {translationKey(0, 0, KEY_SMOOTH_TRANSLATION_OUT), translationKey(100, 10)});
    const auto smoothIn = trackOf(0, {translationKey(0, 0), translationKey(100, 10, KEY_SMOOTH_TRANSLATION_IN)});
    const auto single = trackOf(0, {translationKey(50, 7)});
    auto ease = [](float f) { return 10.0f * (1.0f - (3 * f * f - 2 * f * f * f)); };
    struct Case {
        const KeyframeTrack* track;
        float time;
        float expected;
    } cases[] = {
        {linear.get(), 25, 2.5f},     {linear.get(), 75, 7.5f},     {linear.get(), -10, 0.0f},
        {linear.get(), 100, 10.0f},   {linear.get(), 1e6f, 10.0f},  {linear.get(), 0, 0.0f},
        // The out tangent of the first key shapes the first half only; the second half stays linear.
        {smoothOut.get(), 25, ease(0.75f)}, {smoothOut.get(), 75, 7.5f}, {smoothOut.get(), 50, 5.0f},
        {smoothIn.get(), 25, 2.5f},   {smoothIn.get(), 90, ease(0.1f)},
        {single.get(), -100, 7.0f},   {single.get(), 50, 7.0f},     {single.get(), 900, 7.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(translationAt(*c.track, c.time), c.expected, 1e-4f) << "time " << c.time;
    }
}

TEST(KeyframeTrack, LookupStaysInsideItsSlotsForNegativeAndUnevenKeyTimes) {
    // Negative first keys make the slot product round up to 64 just below the last key.
    const auto track = trackOf(0, {translationKey(-1000.0f, 0), translationKey(-999.0f, 1), translationKey(0.1f, 2),
                                   translationKey(0.30000001f, 3)});
    // One float step below the last key must still land in the final segment and come out close to
    // 3.
    EXPECT_NEAR(translationAt(*track, std::nextafter(0.30000001f, 0.0f)), 3.0f, 1e-3f);
    // Halfway between the first two keys, so linear 0 and 1 give 0.5.
    EXPECT_NEAR(translationAt(*track, -999.5f), 0.5f, 1e-3f);
    // Roughly halfway between 0.1 and 0.30000001, so keys 2 and 3 give 2.5.
    EXPECT_NEAR(translationAt(*track, 0.2f), 2.5f, 1e-3f);
    // Dense keys: every time between keys lands between the right two.
    std::vector<Keyframe> keys;
    // Times i*i*0.37 - 500 rise strictly. Their gaps widen from 0.37 near -500 to about 221 at the
    // top, so the lookup meets both crowded and sparse keys.
    for (int i = 0; i < 300; ++i) keys.push_back(translationKey(float(i * i) * 0.37f - 500.0f, float(i)));
    const auto dense = trackOf(0, keys);
    // Every seventh pair is sampled at its midpoint, where linear keys i and i + 1 give i + 0.5.
    for (int i = 0; i + 1 < 300; i += 7) {
        const float mid = 0.5f * (keys[size_t(i)].time + keys[size_t(i) + 1].time);
        EXPECT_NEAR(translationAt(*dense, mid), float(i) + 0.5f, 1e-2f) << i;
    }
}

// Refused keys are not stored, so only three of the five calls leave a key behind, and each
// refusal reason is logged exactly once.
TEST(KeyframeTrack, RefusesKeysOutOfOrderOrWithOtherChannelsOnce) {
    LogCapture log;
    KeyframeTrack track;
    EXPECT_TRUE(track.addKeyframe(translationKey(0, 0)));
    EXPECT_TRUE(track.addKeyframe(translationKey(10, 1)));
    // Same time as the previous key: times must rise strictly.
    EXPECT_FALSE(track.addKeyframe(translationKey(10, 2)));
    Keyframe rotation = translationKey(20, 3);
    // Replacing the flags makes this a rotation-only key on a translation track.
    rotation.flags = KEY_ROTATION;
    EXPECT_FALSE(track.addKeyframe(rotation));
    // Tangent modes may differ from key to key; only the channels must match.
    EXPECT_TRUE(track.addKeyframe(translationKey(30, 4, kSmoothAll)));
    EXPECT_EQ(track.keys.size(), 3u);
    EXPECT_EQ(log.count("Error: Can't add keyframe. Time is not strictly monotonic increasing\n"), 1);
    EXPECT_EQ(log.count("Error: Can't add keyframe. Keyframe controls not the same attributes.\n"), 1);
}

// Angles are in radians. 170 and -170 degrees are 20 degrees apart across the half turn, so the
// midpoint is at 180 degrees (either sign).
TEST(Interpolation, RotationTakesTheShortWayAcrossHalfATurn) {
    const float a = 170.0f * kPi / 180.0f, b = -170.0f * kPi / 180.0f;
    const Vector3 mid = interpolateRotation(Vector3(a, 0, 0), Vector3(b, 0, 0), 0.5f);
    EXPECT_NEAR(std::fabs(mid.x), kPi, 1e-4f);  // through 180 degrees, not through 0
    // A quarter of the 20 degree short arc from the first angle: -170 goes 5 degrees further, to
    // -175, instead of a quarter of 340 degrees toward 170.
    const Vector3 quarter = interpolateRotation(Vector3(0, b, 0), Vector3(0, a, 0), 0.25f);
    EXPECT_NEAR(quarter.y, b - 5.0f * kPi / 180.0f, 1e-4f);
    // Within half a turn the mix is plain linear: 0.1 and 0.5 at 0.5 give 0.3.
    const Vector3 near = interpolateRotation(Vector3(0, 0, 0.1f), Vector3(0, 0, 0.5f), 0.5f);
    EXPECT_NEAR(near.z, 0.3f, 1e-6f);
}

// With duration 1000, looping wraps times into the clip: 2500 becomes 500, -250 becomes 750 and
// -2000 becomes 0. Exactly 1000 stays 1000 instead of wrapping to 0. Without looping only the end
// is clamped: 2500 becomes 1000, while -250 is left as it is.
TEST(Clip, LocalTimeWrapsLoopsBothWaysAndHoldsTheEndOtherwise) {
    Clip clip("c", 1000.0f);
    struct Case {
        float time;
        bool loop;
        float expected;
    } cases[] = {{2500, true, 500},  {2500, false, 1000}, {1000, true, 1000}, {-250, true, 750},
                 {-250, false, -250}, {-2000, true, 0},    {400, true, 400}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(clip.localTime(c.time, c.loop), c.expected) << c.time;
    Clip empty("e", 0.0f);
    EXPECT_FLOAT_EQ(empty.localTime(30, true), 0.0f);  // no division by a zero duration
}

// Each clip's offset from the bind pose is scaled by its weight and added on: x = 10 + wA * (12 -
// 10) + wB * (6 - 10). Weights 0.5 and 0.5 give 10 + 1 - 2 = 9; 1 and 1 give 8; weight 2 on A
// overshoots to 14; zero weights leave the bind value 10.
TEST(CharacterSet, BlendsTracksAdditivelyAroundTheBindPose) {
    // Node 0 has bind translation 10 in x; clip A moves it to 12, clip B to 6.
    auto* a = clipOf("A", 100, tracks1(trackOf(0, {translationKey(0, 12)})));
    auto* b = clipOf("B", 100, tracks1(trackOf(0, {translationKey(0, 6)})));
    auto* root = new TransformGroup("root");
    auto* node = new TransformGroup("n0");
    root->addChild(node);
    // Translation and rotation are set before bind, so they are the pose the clips are measured
    // against.
    node->setTranslation(Vector3(10, 0, 0));
    node->setRotation(Vector3(0.3f, 0, 0));
    auto* set = new CharacterSet("set");
    set->addClip(a);
    set->addClip(b);
    Node* nodes[] = {node};
    ASSERT_TRUE(set->bind(nodes, 1));
    // Unlike Rig::play, this leaves time and speed untouched and changes only which clip and
    // weight a track uses. Every case overwrites both tracks before its update.
    auto play = [set](int track, int clip, float weight) {
        set->trackEnabled[track] = set->trackClipAssigned[track] = true;
        set->trackClipIndex[track] = clip;
        set->trackBlendWeight[track] = weight;
    };
    struct Case {
        float weightA, weightB, expected;
    } cases[] = {{1, 0, 12}, {0.5f, 0.5f, 9}, {1, 1, 8}, {0, 0, 10}, {2, 0, 14}};
    for (const Case& c : cases) {
        play(0, 0, c.weightA);
        play(1, 1, c.weightB);
        set->update(0.0);
        EXPECT_NEAR(node->getTranslation().x, c.expected, 1e-5f) << c.weightA << " " << c.weightB;
        // Channels the clips do not carry keep their values.
        EXPECT_NEAR(node->getRotation().x, 0.3f, 1e-5f);
    }
    Entity::destroy(root);
}

// Visibility is not blended. A weight of exactly 0.5 leaves the node visible; only 0.51 lets the
// key's false through.
TEST(CharacterSet, VisibilityFollowsTheKeyOnlyAboveHalfWeight) {
    Keyframe hidden;
    hidden.flags = KEY_VISIBILITY;
    hidden.visibility = false;
    Rig rig(1, {clipOf("hide", 10, tracks1(trackOf(0, {hidden})))});
    ASSERT_TRUE(rig.ok);
    rig.play(0, 0, 0, 0.5f);
    // Speed 0 from play keeps the track at time 0, even though the update time moves from 1.0 to
    // 2.0.
    rig.set->update(1.0);
    EXPECT_TRUE(rig.node(0).visibility);
    rig.play(0, 0, 0, 0.51f);
    rig.set->update(2.0);
    EXPECT_FALSE(rig.node(0).visibility);
}

// Tracks arrive for nodes 2, 1, 0 in that order, yet node i gets 10 * (i + 1), so tracks are
// matched by nodeIndex and not by their position in the clip.
TEST(CharacterSet, TracksArePlacedByNodeIndexWhateverTheirOrder) {
    std::vector<std::unique_ptr<KeyframeTrack>> reversed;
    reversed.push_back(trackOf(2, {translationKey(0, 30)}));
    reversed.push_back(trackOf(1, {translationKey(0, 20)}));
    reversed.push_back(trackOf(0, {translationKey(0, 10)}));
    Rig rig(3, {clipOf("r", 10, std::move(reversed))});
    ASSERT_TRUE(rig.ok);
    rig.play(0, 0, 0);
    rig.set->update(1.0);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(rig.node(i).getTranslation().x, 10.0f * float(i + 1)) << i;
}

TEST(CharacterSet, EveryChannelMixAnimatesAsItsKeysSayAtAnyJumpInTime) {
    // Three nodes with different channel mixes and uneven, mixed tangents, played at times that
    // step forward, jump back, pass the ends and land on keys; each node must show what its own
    // keys give at that time.
    const uint32_t mixes[] = {KEY_TRANSLATION | KEY_ROTATION | KEY_SCALE, KEY_SCALE, KEY_ROTATION | KEY_VISIBILITY};
    std::vector<std::vector<Keyframe>> keysOf(3);
    for (int n = 0; n < 3; ++n) {
        for (int k = 0; k < 40; ++k) {
            Keyframe key;
            // k*k/2 + 3k - 20 rises strictly from -20 at k = 0 to 857.5 at k = 39, with gaps
            // widening from 3.5 to 41.5.
            key.time = float(k * k) * 0.5f + float(k) * 3.0f - 20.0f;
            // Tangents cycle from key to key: smooth on all sides, then rotation-out only, then
            // linear.
            key.flags = mixes[n] | ((k % 3 == 0) ? kSmoothAll : (k % 3 == 1 ? KEY_SMOOTH_ROTATION_OUT : 0u));
            key.translation = Vector3(float(k), float(-k) * 2.0f, float(n));
            // Rotation y swings 3 radians between neighbouring keys, just under half a turn.
            key.rotation = Vector3(0.3f * float(k % 7) - 1.0f, 3.0f * float(k % 2) - 1.5f, 0.01f * float(k));
            key.scale = Vector3(1.0f + 0.1f * float(k), 2.0f - 0.05f * float(k), 1.0f + float(n));
            key.visibility = (k % 2) == 0;
            keysOf[size_t(n)].push_back(key);
        }
    }
    // The clip takes the tracks, so a second set of tracks built from the same keys is kept aside
    // as the reference.
    std::vector<std::unique_ptr<KeyframeTrack>> tracks, reference;
    for (int n = 0; n < 3; ++n) {
        tracks.push_back(trackOf(n, keysOf[size_t(n)]));
        reference.push_back(trackOf(n, keysOf[size_t(n)]));
    }
    Rig rig(3, {clipOf("mix", 2000, std::move(tracks))});
    ASSERT_TRUE(rig.ok);
    std::vector<float> times;
    // A forward sweep from before the first key, then jumps: back in time, onto keys 10 and 39,
    // past the last key, and to 5000, past the clip's 2000 duration.
    for (float t = -30.0f; t < 200.0f; t += 7.3f) times.push_back(t);
    for (float t : {900.0f, 5.0f, keysOf[0][10].time, keysOf[0][39].time, 5000.0f, -20.0f, 400.5f, 399.0f})
        times.push_back(t);
    for (float t : times) {
        rig.play(0, 0, t);
        rig.set->update(1.0);
        for (int n = 0; n < 3; ++n) {
            const TrackSample ref = reference[size_t(n)]->evaluate(t);
            // The expectations assume bound nodes start at zero translation and rotation and unit
            // scale. With weight 1, a keyed channel then equals the reference sample, and an
            // unkeyed one keeps those defaults.
            const Vector3 bindScale(1, 1, 1);
            TransformGroup& node = rig.node(n);
            const std::string where = "node " + std::to_string(n) + " time " + std::to_string(t);
            const Vector3 expectT = (mixes[n] & KEY_TRANSLATION)
                                        ? interpolateVector(ref.keyA->translation, ref.keyB->translation, 1 - ref.weightT)
                                        : Vector3();
            const Vector3 expectR = (mixes[n] & KEY_ROTATION)
                                        ? interpolateRotation(ref.keyA->rotation, ref.keyB->rotation, 1 - ref.weightR)
                                        : Vector3();
            const Vector3 expectS =
                (mixes[n] & KEY_SCALE) ? interpolateVector(ref.keyA->scale, ref.keyB->scale, 1 - ref.weightS) : bindScale;
            EXPECT_TRUE(vectorNear(node.getTranslation(), expectT, 1e-4f)) << where;
            EXPECT_TRUE(vectorNear(node.getRotation(), expectR, 1e-4f)) << where;
            EXPECT_TRUE(vectorNear(node.getScale(), expectS, 1e-4f)) << where;
            // Visibility is expected to follow keyA of the sample, not a mix of both keys.
            EXPECT_EQ(node.visibility, (mixes[n] & KEY_VISIBILITY) ? ref.keyA->visibility : true) << where;
        }
    }
}

// A track with no keys still claims its node, so the later keyed track for node 1 is refused just
// like the repeat for node 0. The clip keeps the first two tracks.
TEST(Clip, RefusesASecondTrackForANodeEvenAfterAnEmptyOne) {
    LogCapture log;
    auto* clip = new Clip("c", 10);
    EXPECT_TRUE(clip->addTrack(trackOf(0, {translationKey(0, 4)})));
    EXPECT_TRUE(clip->addTrack(trackOf(1, {})));  // covers node 1, animates nothing
    EXPECT_FALSE(clip->addTrack(trackOf(0, {translationKey(0, 9)})));
    EXPECT_FALSE(clip->addTrack(trackOf(1, {translationKey(0, 9)})));
    EXPECT_EQ(clip->trackCount(), 2);
    EXPECT_EQ(log.count("Error: Clip c: a second track for node 0 is ignored\n"), 1);
    EXPECT_EQ(log.count("Error: Clip c: a second track for node 1 is ignored\n"), 1);
    Rig rig(2, {clip});
    ASSERT_TRUE(rig.ok);
    rig.play(0, 0, 0);
    rig.set->update(1.0);
    EXPECT_FLOAT_EQ(rig.node(0).getTranslation().x, 4.0f);
    // Node 1's track has no keys, so the update leaves its translation at 0.
    EXPECT_FLOAT_EQ(rig.node(1).getTranslation().x, 0.0f);
}

// Speed -0.5 runs the track backward. The first update only records the time; the second, 500
// later, moves trackTime by 500 * -0.5 = -250. With loop on, -250 wraps to 750 in the 1000-long
// clip, and linear keys 0 and 100 give 75 there.
TEST(CharacterSet, AdvancesWithSpeedAndStaysUnboundWithTooFewTracks) {
    Rig rig(1, {clipOf("walk", 1000, tracks1(trackOf(0, {translationKey(0, 0), translationKey(1000, 100)})))});
    ASSERT_TRUE(rig.ok);
    rig.play(0, 0, 0);
    rig.set->trackSpeedScale[0] = -0.5f;
    rig.set->trackLoop[0] = true;
    rig.set->update(1000.0);  // the first update after binding does not advance
    EXPECT_FLOAT_EQ(rig.set->trackTime[0], 0.0f);
    rig.set->update(1500.0);
    EXPECT_FLOAT_EQ(rig.set->trackTime[0], -250.0f);
    EXPECT_NEAR(rig.node(0).getTranslation().x, 75.0f, 1e-3f);  // played backwards from the end

    LogCapture log;
    // Two nodes but only one track, so bind fails and logs once. The later update moves nothing:
    // node 0 stays at 0 instead of 5.
    Rig few(2, {clipOf("short", 10, tracks1(trackOf(0, {translationKey(0, 5)})))});
    EXPECT_FALSE(few.ok);
    EXPECT_EQ(log.count("CharacterSet clip failure. All clips must contain the same number of transformations.\n"), 1);
    few.play(0, 0, 0);
    few.set->update(1.0);
    EXPECT_FLOAT_EQ(few.node(0).getTranslation().x, 0.0f);
}

// The set's reference count equals its bound nodes, 2. After node 0 is destroyed the set stays
// registered, and child 0 is now the former n1, which the update sets to 2. Destroying that node
// too drops the last reference, and the registry no longer finds the id.
TEST(CharacterSet, LivesWhileANodeHoldsItAndForgetsDestroyedNodes) {
    Rig rig(2, {clipOf("c", 10, [] {
                    std::vector<std::unique_ptr<KeyframeTrack>> t;
                    t.push_back(trackOf(0, {translationKey(0, 1)}));
                    t.push_back(trackOf(1, {translationKey(0, 2)}));
                    return t;
                }())});
    ASSERT_TRUE(rig.ok);
    const int32_t id = rig.set->getId();
    EXPECT_EQ(rig.set->getRefCount(), 2);
    Entity::destroy(&rig.node(0));
    ASSERT_EQ(EntityRegistry::instance().find(id), rig.set);
    rig.play(0, 0, 0);
    rig.set->update(1.0);  // writes the remaining node only
    EXPECT_FLOAT_EQ(rig.node(0).getTranslation().x, 2.0f);
    Entity::destroy(&rig.node(0));
    EXPECT_EQ(EntityRegistry::instance().find(id), nullptr);
}

// advanceCharacterSetsToNextClip steps track 0 of a set with clips to the next clip, enabling and
// assigning it, and wraps after the last: 0 to 1, then back to 0. The set without clips stays
// unassigned. The stats text lists each set with its clip count, bound transform names, and clips
// with their durations.
TEST(CharacterSet, NextClipKeySkipsSetsWithoutClipsAndStatsListThem) {
    auto* root = new TransformGroup("root");
    auto* node = new TransformGroup("walker");
    root->addChild(node);
    auto* empty = new CharacterSet("empty");
    auto* full = new CharacterSet("full");
    full->addClip(clipOf("idle", 500, tracks1(trackOf(0, {translationKey(0, 0)}))));
    full->addClip(clipOf("run", 250.5f, tracks1(trackOf(0, {translationKey(0, 0)}))));
    Node* nodes[] = {node};
    ASSERT_TRUE(full->bind(nodes, 1));
    advanceCharacterSetsToNextClip();
    EXPECT_EQ(full->trackClipIndex[0], 1);
    EXPECT_TRUE(full->trackEnabled[0] && full->trackClipAssigned[0]);
    advanceCharacterSetsToNextClip();
    EXPECT_EQ(full->trackClipIndex[0], 0);
    EXPECT_FALSE(empty->trackClipAssigned[0]);
    const std::string text = animationStatsText();
    EXPECT_NE(text.find("Animation stats\n\nempty (active1/0)\n Transforms: \n Clips: "), std::string::npos) << text;
    EXPECT_NE(text.find("full (active1/2)\n Transforms: walker\n Clips: idle (500 ms)\n, run (250.5 ms)\n"),
              std::string::npos)
        << text;
    delete empty;  // never bound: nothing else holds it
    Entity::destroy(root);
}

} // namespace
