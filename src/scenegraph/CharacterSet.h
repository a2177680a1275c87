#pragma once
// Keyframe animation. A CharacterSet groups the animated nodes of one character or object; a Clip
// holds one motion as one KeyframeTrack per node; the set plays up to four clips at once on its
// playback tracks and blends them additively around the bind pose of its nodes. Clips and the bind
// pose live in a CharacterSetSource that the copies of a set share. Main thread only.

#include "base/Entity.h"
#include "base/Math.h"
#include "base/RefCounted.h"

#include <memory>
#include <string>
#include <vector>

namespace talven {

class Node;
class TransformGroup;

enum KeyframeFlags : uint32_t {
    KEY_TRANSLATION = 0x1,
    KEY_ROTATION = 0x2,
    KEY_SCALE = 0x4,
    KEY_VISIBILITY = 0x8,
    KEY_CHANNELS = 0xF,
    // A set bit means a smooth (ease) tangent on that side of the key, clear means linear.
    KEY_SMOOTH_TRANSLATION_IN = 0x10,
    KEY_SMOOTH_ROTATION_IN = 0x20,
    KEY_SMOOTH_SCALE_IN = 0x40,
    KEY_SMOOTH_TRANSLATION_OUT = 0x80,
    KEY_SMOOTH_ROTATION_OUT = 0x100,
    KEY_SMOOTH_SCALE_OUT = 0x200,
};

struct Keyframe {
    float time = 0.0f;
    uint32_t flags = 0;
    Vector3 translation;
    Vector3 rotation;  // Euler angles, radians
    Vector3 scale{1.0f, 1.0f, 1.0f};
    bool visibility = true;
};

// Where a track stands at one time: the enclosing keys (equal outside the keys) and the weight of
// keyA per channel after easing (1 at keyA, 0 at keyB).
struct TrackSample {
    const Keyframe* keyA = nullptr;
    const Keyframe* keyB = nullptr;
    float weightT = 1.0f, weightR = 1.0f, weightS = 1.0f;
};

class KeyframeTrack {
public:
    static constexpr int kLookupSize = 64;

    // Appends a key; a key that is not later than the last one, or that carries other channels,
    // is refused with a logged error and false.
    bool addKeyframe(const Keyframe& key);
    // Builds the span and the lookup index; call after the last key.
    void prepare();
    // The track at time x. Needs at least one key. `cursor`, when given, is the caller's memory of
    // the segment last found; it only speeds the search up and any value is safe.
    TrackSample evaluate(float x, uint32_t* cursor = nullptr) const;

    int nodeIndex = 0;
    std::vector<Keyframe> keys;
    uint32_t channelFlags = 0;
    // lookup[j]: the number of keys at or before the j-th sixty-fourth of the span.
    int lookup[kLookupSize] = {};
    float span = 0.0f;
    float lastKeyTime = 0.0f;
};

// Interpolation of one channel with u = 1 - weight of keyA.
Vector3 interpolateVector(const Vector3& a, const Vector3& b, float u);
// Per Euler component, the shorter way round the circle; results are not wrapped.
Vector3 interpolateRotation(const Vector3& a, const Vector3& b, float u);

// One node's keys inside a clip, as the per-frame update reads them. A clip keeps all its keys in
// two flat arrays shared by its tracks, so evaluating a track touches its own small header and the
// two keys around the time, nothing behind a pointer per track or per key.
struct ClipTrack {
    uint32_t firstKey = 0;     // into the clip's key times
    uint32_t keyCount = 0;     // 0: the clip does not animate this node
    uint32_t firstValue = 0;   // into the clip's key values
    uint32_t firstLookup = 0;  // into the clip's lookup slots; used only when span > 0
    uint8_t channels = 0;      // KEY_CHANNELS bits, and the top bit once a track was added
    uint8_t stride = 0;        // floats per key: 3 per vector channel, in the order T, R, S
    uint8_t rotationOffset = 0, scaleOffset = 0;
    float span = 0.0f;
    float firstTime = 0.0f;
    // Keys per millisecond when the keys are evenly spaced (sampled motion), else 0: the update
    // then knows which keys a time needs before reading any.
    float evenKeysPerMs = 0.0f;
};

// A key's time with the flags needed at that time (tangent modes and the visibility value), side by
// side: the segment search and the easing read both, so they share one cache line.
struct ClipKeyTime {
    float time;
    uint32_t flags;  // KeyframeFlags, plus kClipKeyVisible for a visible key
};
constexpr uint32_t kClipKeyVisible = 0x80000000u;

class Clip final : public Entity {
public:
    Clip(const std::string& name, float duration);
    const char* getClassName() const override { return "Clip"; }

    // Takes the track's keys into the clip, placed at the track's node index so that the order in
    // which a file lists its nodes does not matter. A second track for the same node is refused
    // with a logged error.
    bool addTrack(std::unique_ptr<KeyframeTrack> track);
    // The keys of bound node i; null when the clip does not animate it.
    const ClipTrack* track(size_t nodeIndex) const {
        return nodeIndex < tracks_.size() && tracks_[nodeIndex].keyCount ? &tracks_[nodeIndex] : nullptr;
    }
    int trackCount() const { return trackCount_; }
    uint32_t channelMask() const { return channelMask_; }
    // The time within the clip a playback time stands for: past the end a looping clip wraps and
    // another holds the end; a looping clip played backwards wraps from the end too.
    float localTime(float time, bool loop) const;

    // The key segment of a track at time x: keys a and b (equal outside the keys) and the weights of
    // a after easing. `cursor` is the caller's memory of the segment last found (any value is safe).
    struct Sample {
        uint32_t a = 0, b = 0;  // key indices within the track
        float weightT = 1.0f, weightR = 1.0f, weightS = 1.0f;
    };
    Sample sample(const ClipTrack& track, float x, uint32_t* cursor) const;
    const ClipKeyTime* keyTimes(const ClipTrack& track) const { return keyTimes_.data() + track.firstKey; }
    const float* keyValues(const ClipTrack& track, uint32_t key) const {
        return values_.data() + track.firstValue + size_t(key) * track.stride;
    }

    float duration;

private:
    friend class CharacterSet;
    // sample() for the set's update, expanded in place there.
    Sample sampleInline(const ClipTrack& track, float x, uint32_t* cursor) const;

    std::vector<ClipTrack> tracks_;  // indexed by node index; gaps have no keys
    std::vector<ClipKeyTime> keyTimes_;
    std::vector<float> values_;
    std::vector<uint32_t> lookup_;  // KeyframeTrack::kLookupSize slots per track with a span
    int trackCount_ = 0;
    uint32_t channelMask_ = 0;
};

class CharacterSetSource final : public RefCounted {
public:
    ~CharacterSetSource() override;
    void addClip(Clip* clip);  // takes ownership

    uint32_t channelMask = 0;
    // The bind pose: one entry per node of the first binding.
    std::vector<Vector3> bindTranslations, bindRotations, bindScales;
    std::vector<bool> bindVisibilities;
    std::vector<Clip*> clips;
};

class CharacterSet final : public Entity, public RefCounted {
public:
    static constexpr int kNumTracks = 4;

    // Without a source the set makes its own; either way it holds a reference to it.
    CharacterSet(const std::string& name, CharacterSetSource* source = nullptr);
    ~CharacterSet() override;
    const char* getClassName() const override { return "CharacterSet"; }
    // Sets die with the last node bound to them, never by a script's delete.
    bool isScriptDeletable() const override { return false; }

    void addClip(Clip* clip) { source->addClip(clip); }
    // Binds the set to its nodes in node-index order: every node must be a TransformGroup and every
    // clip must animate every node. Logs and returns false otherwise; only a bound set animates.
    bool bind(Node* const* nodes, int count);
    // Advances the playing tracks to the animation clock (ms) and writes the blended pose.
    void update(double now);
    // Position of the first clip with exactly this name; -1 when none.
    int getClipIndex(const std::string& name) const;

    const std::vector<TransformGroup*>& boundNodes() const { return boundNodes_; }
    const std::vector<Clip*>& clips() const { return source->clips; }
    // A bound node going away: the set stops writing to it.
    void forgetNode(TransformGroup* node);

    CharacterSetSource* source;
    bool bound = false;
    bool trackClipAssigned[kNumTracks] = {};
    bool trackEnabled[kNumTracks] = {};
    int trackClipIndex[kNumTracks] = {};
    bool trackLoop[kNumTracks] = {};
    float trackSpeedScale[kNumTracks] = {1.0f, 1.0f, 1.0f, 1.0f};
    float trackTime[kNumTracks] = {};
    float trackBlendWeight[kNumTracks] = {1.0f, 1.0f, 1.0f, 1.0f};
    double lastUpdateTime = 0.0;

private:
    std::vector<TransformGroup*> boundNodes_;
    // Per playback track and bound node, the key segment found last frame.
    std::vector<uint32_t> cursors_[kNumTracks];
    // The pose being blended this update, one entry per bound node; kept to avoid allocating per frame.
    struct BlendedPose {
        Vector3 t, r, s;
        uint32_t written;
        bool v;
    };
    std::vector<BlendedPose> pose_;
    bool updatedOnce_ = false;
};

// Every live character set, in creation (id) order.
const std::vector<CharacterSet*>& allCharacterSets();
// The frame's animation step: every set advanced to the animation clock (ms).
void updateCharacterSets(double now);
// The development key's step: track 0 of every set with clips plays the next clip from its start.
void advanceCharacterSetsToNextClip();
// The text of the animation statistics screen.
std::string animationStatsText();

} // namespace talven
