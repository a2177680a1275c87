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

class Clip final : public Entity {
public:
    Clip(const std::string& name, float duration);
    const char* getClassName() const override { return "Clip"; }

    // Places the track at its node index, so that the order in which a file lists its nodes does
    // not matter. A second track for the same node is refused with a logged error.
    bool addTrack(std::unique_ptr<KeyframeTrack> track);
    // The track of bound node i; null when the clip does not animate it.
    const KeyframeTrack* track(size_t nodeIndex) const {
        return nodeIndex < tracks.size() ? tracks[nodeIndex].get() : nullptr;
    }
    int trackCount() const { return trackCount_; }
    // The time within the clip a playback time stands for: past the end a looping clip wraps and
    // another holds the end; a looping clip played backwards wraps from the end too.
    float localTime(float time, bool loop) const;

    float duration;
    std::vector<std::unique_ptr<KeyframeTrack>> tracks;  // indexed by node index, gaps are null

private:
    int trackCount_ = 0;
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
