#include "scenegraph/CharacterSet.h"

#include "base/Log.h"
#include "scenegraph/Node.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace talven {

namespace {
constexpr float kTwoPi = 6.2831855f;
// Set in a clip track's channels once a track for that node was added, keys or not.
constexpr uint8_t kTrackCovered = 0x80;

std::vector<CharacterSet*>& liveSets() {
    static std::vector<CharacterSet*> sets;
    return sets;
}

// Items separated by ", ", with a line break after every sixth.
void appendListItem(std::string& out, const std::string& item, size_t index, size_t count) {
    out += item;
    if (index + 1 < count) out += ", ";
    if (index > 0 && index % 6 == 0) out += "\n ";
}

// Ease in and out: 0 and 1 at the ends, 0.5 in the middle, flat at both keys.
float smooth(float f) { return f * f * (3.0f - 2.0f * f); }

// The segment holding x among n keys with strictly increasing times: i with time(i - 1) <= x <
// time(i). Returns 0 before the first key (or with a single key) and n from the last key on.
// Playback moves forward a little each frame, so the caller's cursor (the segment of the previous
// frame) or the next one usually holds x and the keys are not searched; otherwise the slot of the
// 64-slot lookup narrows the search to a few keys.
template <class TimeAt, class LookupAt>
[[gnu::always_inline]] inline size_t locateSegment(size_t n, TimeAt time, LookupAt lookup, float span, float x, uint32_t* cursor) {
    if (n < 2 || !(x >= time(0))) return 0;
    if (!(x < time(n - 1))) return n;
    size_t i = cursor ? *cursor : 0;
    if (i >= 1 && i < n && !(x < time(i - 1))) {
        // A frame usually passes a key or two: walk a few keys on before searching. The walk
        // stops below n - 1 because x is before the last key.
        for (int step = 0; step < 4 && !(x < time(i)); ++step) ++i;
        if (x < time(i)) {
            if (cursor) *cursor = uint32_t(i);
            return i;
        }
    }
    // The slot can reach 64 when the product rounds up (large or negative times).
    int k = int((x - time(0)) * float(KeyframeTrack::kLookupSize) / span);
    k = std::clamp(k, 0, KeyframeTrack::kLookupSize - 1);
    i = size_t(std::clamp(int(lookup(k)), 1, int(n) - 1));
    // Rounding of the slot's start time can also leave the index a key off.
    while (i > 1 && time(i - 1) > x) --i;
    while (i + 1 < n && x >= time(i)) ++i;
    if (cursor) *cursor = uint32_t(i);
    return i;
}

// Weights of key a at x between times ta < tb. Nearer a its out tangent shapes the curve, nearer b
// its in tangent; both give 0.5 in the middle, so the curve is continuous there.
[[gnu::always_inline]] inline void easeWeights(float ta, uint32_t flagsA, float tb, uint32_t flagsB, float x, float& wT, float& wR, float& wS) {
    const float f = (tb - x) / (tb - ta);
    // Selects rather than branches: which half of the segment x is in follows no pattern.
    const uint32_t nearA = f > 0.5f ? ~0u : 0u;
    const uint32_t modes = ((flagsA >> 7) & nearA) | ((flagsB >> 4) & ~nearA);
    const float eased = smooth(f);
    wT = (modes & 0x1) ? eased : f;
    wR = (modes & 0x2) ? eased : f;
    wS = (modes & 0x4) ? eased : f;
}

// The 64 lookup slots of keys with the given times: slot j holds the number of keys at or before
// the j-th sixty-fourth of the span.
template <class TimeAt, class Out>
void fillLookup(size_t n, TimeAt time, float span, Out out) {
    size_t i = 0;
    for (int j = 0; j < KeyframeTrack::kLookupSize; ++j) {
        const float t = time(0) + span * 0.015625f * float(j);
        while (i < n && t >= time(i)) ++i;
        out(j, uint32_t(i));
    }
}
} // namespace

// --- KeyframeTrack ---

bool KeyframeTrack::addKeyframe(const Keyframe& key) {
    if (!keys.empty()) {
        // Also refuses NaN times: evaluation relies on strictly increasing times.
        if (!(key.time > keys.back().time)) {
            logWrite("Error: Can't add keyframe. Time is not strictly monotonic increasing\n");
            return false;
        }
        if ((key.flags & KEY_CHANNELS) != (keys.back().flags & KEY_CHANNELS)) {
            logWrite("Error: Can't add keyframe. Keyframe controls not the same attributes.\n");
            return false;
        }
    } else {
        channelFlags = key.flags;
    }
    keys.push_back(key);
    lastKeyTime = key.time;
    return true;
}

void KeyframeTrack::prepare() {
    span = 0.0f;
    std::fill(std::begin(lookup), std::end(lookup), 0);
    if (keys.empty()) return;
    span = keys.back().time - keys.front().time;
    if (!(span > 0.0f)) return;
    fillLookup(keys.size(), [this](size_t i) { return keys[i].time; }, span,
               [this](int j, uint32_t count) { lookup[j] = int(count); });
}

TrackSample KeyframeTrack::evaluate(float x, uint32_t* cursor) const {
    TrackSample sample;
    const size_t n = keys.size();
    const size_t i = locateSegment(
        n, [this](size_t k) { return keys[k].time; }, [this](int k) { return lookup[k]; }, span, x, cursor);
    if (i == 0) {
        sample.keyA = sample.keyB = &keys.front();
        return sample;
    }
    if (i == n) {
        sample.keyA = sample.keyB = &keys.back();
        return sample;
    }
    sample.keyA = &keys[i - 1];
    sample.keyB = &keys[i];
    easeWeights(sample.keyA->time, sample.keyA->flags, sample.keyB->time, sample.keyB->flags, x, sample.weightT,
                sample.weightR, sample.weightS);
    return sample;
}

namespace {
// The update inlines these over the clip's packed floats; the public functions below share them.
[[gnu::always_inline]] inline Vector3 lerpKeys(const float* a, const float* b, float u) {
    if (u <= 0.0f) return {a[0], a[1], a[2]};
    if (u >= 1.0f) return {b[0], b[1], b[2]};
    return {a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u, a[2] + (b[2] - a[2]) * u};
}

[[gnu::always_inline]] inline float shortestAngleStep(float a, float b, float u) {
    float d = b - a;
    if (std::fabs(d) > kTwoPi - std::fabs(d)) d = d > 0.0f ? d - kTwoPi : d + kTwoPi;
    return a + u * d;
}

[[gnu::always_inline]] inline Vector3 turnKeys(const float* a, const float* b, float u) {
    if (u <= 0.0f) return {a[0], a[1], a[2]};
    if (u >= 1.0f) return {b[0], b[1], b[2]};
    return {shortestAngleStep(a[0], b[0], u), shortestAngleStep(a[1], b[1], u), shortestAngleStep(a[2], b[2], u)};
}
} // namespace

Vector3 interpolateVector(const Vector3& a, const Vector3& b, float u) {
    const float fa[3] = {a.x, a.y, a.z}, fb[3] = {b.x, b.y, b.z};
    return lerpKeys(fa, fb, u);
}

Vector3 interpolateRotation(const Vector3& a, const Vector3& b, float u) {
    const float fa[3] = {a.x, a.y, a.z}, fb[3] = {b.x, b.y, b.z};
    return turnKeys(fa, fb, u);
}

// --- Clip ---

Clip::Clip(const std::string& name, float clipDuration) : Entity(name, false), duration(clipDuration) {
    addTypeFlags(kClipBit);
}

bool Clip::addTrack(std::unique_ptr<KeyframeTrack> track) {
    if (!track || track->nodeIndex < 0) return false;
    const std::vector<Keyframe>& keys = track->keys;
    const size_t index = size_t(track->nodeIndex);
    if (index >= tracks_.size()) tracks_.resize(index + 1);
    ClipTrack& packed = tracks_[index];
    if (packed.channels & kTrackCovered) {
        logWrite("Error: Clip " + name() + ": a second track for node " + std::to_string(index) + " is ignored\n");
        return false;
    }
    // A track without keys counts for the node (the clip still covers it) and animates nothing.
    ++trackCount_;
    packed.channels = kTrackCovered;
    if (keys.empty()) return true;
    const uint32_t channels = track->channelFlags & KEY_CHANNELS;
    packed.channels = uint8_t(kTrackCovered | channels);
    uint8_t offset = 0;
    if (channels & KEY_TRANSLATION) offset += 3;
    packed.rotationOffset = offset;
    if (channels & KEY_ROTATION) offset += 3;
    packed.scaleOffset = offset;
    if (channels & KEY_SCALE) offset += 3;
    packed.stride = offset;
    packed.firstKey = uint32_t(keyTimes_.size());
    packed.keyCount = uint32_t(keys.size());
    packed.firstValue = uint32_t(values_.size());
    for (const Keyframe& key : keys) {
        keyTimes_.push_back({key.time, (key.flags & ~kClipKeyVisible) | (key.visibility ? kClipKeyVisible : 0u)});
        const auto put = [this](const Vector3& v) {
            values_.push_back(v.x);
            values_.push_back(v.y);
            values_.push_back(v.z);
        };
        if (channels & KEY_TRANSLATION) put(key.translation);
        if (channels & KEY_ROTATION) put(key.rotation);
        if (channels & KEY_SCALE) put(key.scale);
    }
    packed.span = keys.back().time - keys.front().time;
    packed.firstTime = keys.front().time;
    if (packed.span > 0.0f) {
        const double step = double(packed.span) / double(keys.size() - 1);
        bool even = true;
        for (size_t k = 0; k < keys.size() && even; ++k)
            even = std::fabs(double(keys[k].time) - double(keys.front().time) - step * double(k)) < 0.25 * step;
        if (even) packed.evenKeysPerMs = float(1.0 / step);
        packed.firstLookup = uint32_t(lookup_.size());
        lookup_.resize(lookup_.size() + KeyframeTrack::kLookupSize);
        fillLookup(keys.size(), [&keys](size_t i) { return keys[i].time; }, packed.span,
                   [this, &packed](int j, uint32_t count) { lookup_[packed.firstLookup + size_t(j)] = count; });
    } else {
        packed.span = 0.0f;
    }
    channelMask_ |= track->channelFlags;
    return true;
}

[[gnu::always_inline]] inline Clip::Sample Clip::sampleInline(const ClipTrack& track, float x, uint32_t* cursor) const {
    const ClipKeyTime* times = keyTimes(track);
    const uint32_t* slots = lookup_.data() + track.firstLookup;
    const size_t n = track.keyCount;
    const size_t i = locateSegment(
        n, [times](size_t k) { return times[k].time; }, [slots](int k) { return slots[k]; }, track.span, x,
        cursor);
    Sample out;
    if (i == 0 || i == n) {
        out.a = out.b = i == 0 ? 0u : uint32_t(n - 1);
        return out;
    }
    out.a = uint32_t(i - 1);
    out.b = uint32_t(i);
    easeWeights(times[i - 1].time, times[i - 1].flags, times[i].time, times[i].flags, x, out.weightT, out.weightR,
                out.weightS);
    return out;
}

Clip::Sample Clip::sample(const ClipTrack& track, float x, uint32_t* cursor) const {
    return sampleInline(track, x, cursor);
}

float Clip::localTime(float time, bool loop) const {
    if (loop && duration > 0.0f) {
        if (time > duration) return std::fmod(time, duration);
        if (time < 0.0f) {
            const float wrapped = std::fmod(time, duration) + duration;
            return wrapped < duration ? wrapped : 0.0f;
        }
        return time;
    }
    return time > duration ? duration : time;
}

// --- CharacterSetSource ---

CharacterSetSource::~CharacterSetSource() {
    for (Clip* clip : clips) delete clip;
}

void CharacterSetSource::addClip(Clip* clip) {
    if (!clip) return;
    channelMask |= clip->channelMask();
    clips.push_back(clip);
}

// --- CharacterSet ---

CharacterSet::CharacterSet(const std::string& name, CharacterSetSource* sharedSource)
    : Entity(name, true), source(sharedSource ? sharedSource : new CharacterSetSource()) {
    addTypeFlags(kCharacterSetBit);
    source->addRef();
    liveSets().push_back(this);
}

CharacterSet::~CharacterSet() {
    std::vector<CharacterSet*>& sets = liveSets();
    sets.erase(std::find(sets.begin(), sets.end(), this));
    source->release();
}

bool CharacterSet::bind(Node* const* nodes, int count) {
    bound = false;
    for (int i = 0; i < count; ++i) {
        Node* node = nodes[i];
        if (!node || !(node->getTypeFlags() & kTransformGroupBit)) {
            logWrite("CharacterSet binding failed: " + (node ? node->name() : std::string("(none)")) + "\n");
            return false;
        }
        auto* group = static_cast<TransformGroup*>(node);
        boundNodes_.push_back(group);
        // The first binding of a source records the bind pose; copies that share the source
        // animate around it and add entries only for nodes it never had.
        if (source->bindTranslations.size() < boundNodes_.size()) {
            source->bindTranslations.push_back(group->getTranslation());
            source->bindRotations.push_back(group->getRotation());
            source->bindScales.push_back(group->getScale());
            source->bindVisibilities.push_back(group->visibility);
        }
        group->setCharacterSet(this);
        for (std::vector<uint32_t>& cursors : cursors_) cursors.push_back(0);
        pose_.emplace_back();
    }
    for (const Clip* clip : source->clips) {
        if (clip->trackCount() < int(boundNodes_.size())) {
            logWrite("CharacterSet clip failure. All clips must contain the same number of transformations.\n");
            return false;
        }
    }
    bound = true;
    return true;
}

void CharacterSet::forgetNode(TransformGroup* node) {
    for (TransformGroup*& bound : boundNodes_)
        if (bound == node) bound = nullptr;
}

int CharacterSet::getClipIndex(const std::string& clipName) const {
    for (size_t i = 0; i < source->clips.size(); ++i)
        if (source->clips[i]->name() == clipName) return int(i);
    return -1;
}

void CharacterSet::update(double now) {
    if (!bound) return;
    const float dt = updatedOnce_ ? float(now - lastUpdateTime) : 0.0f;
    lastUpdateTime = now;
    updatedOnce_ = true;

    // The playing tracks, each with its clip and the time within it, found once per update.
    struct Playing {
        const Clip* clip;
        float time;
        float weight;
        int track;
        bool forward;
    } playing[kNumTracks];
    int numPlaying = 0;
    const std::vector<Clip*>& clipList = source->clips;
    for (int j = 0; j < kNumTracks; ++j) {
        if (!trackEnabled[j] || !trackClipAssigned[j]) continue;
        trackTime[j] += dt * trackSpeedScale[j];
        const int index = trackClipIndex[j];
        if (index < 0 || size_t(index) >= clipList.size()) continue;
        const Clip* clip = clipList[size_t(index)];
        playing[numPlaying++] = {clip, clip->localTime(trackTime[j], trackLoop[j]), trackBlendWeight[j], j,
                                 trackSpeedScale[j] >= 0.0f};
    }

    // Track by track over all nodes: each clip's headers and each track's cursors are read in
    // order, and the keys of the node a few places ahead are fetched while this one is blended.
    // Plain pointers: stores into the pose would otherwise make the compiler reload every vector's
    // data pointer for each node.
    const size_t count = boundNodes_.size();
    const Vector3* bindT = source->bindTranslations.data();
    const Vector3* bindR = source->bindRotations.data();
    const Vector3* bindS = source->bindScales.data();
    TransformGroup* const* nodes = boundNodes_.data();
    BlendedPose* poses = pose_.data();
    // Field by field: building the entry whole and copying it stalls on store forwarding.
    for (size_t i = 0; i < count; ++i) {
        BlendedPose& pose = poses[i];
        pose.t = bindT[i];
        pose.r = bindR[i];
        pose.s = bindS[i];
        pose.written = 0;
        pose.v = source->bindVisibilities[i];
    }
    constexpr size_t kAhead = 8;
    for (int p = 0; p < numPlaying; ++p) {
        const Clip& clip = *playing[p].clip;
        const float x = playing[p].time;
        const float w = playing[p].weight;
        const bool forward = playing[p].forward;
        uint32_t* cursors = cursors_[playing[p].track].data();
        const ClipTrack* tracks = clip.tracks_.data();
        const ClipKeyTime* keyTimes = clip.keyTimes_.data();
        const float* values = clip.values_.data();
        const size_t animated = std::min(count, clip.tracks_.size());
        for (size_t i = 0; i < animated; ++i) {
            if (i + kAhead < animated && tracks[i + kAhead].evenKeysPerMs > 0.0f) {
                // Evenly spaced keys: the pair holding x is known from x alone.
                const ClipTrack& ahead = tracks[i + kAhead];
                const float slot = (x - ahead.firstTime) * ahead.evenKeysPerMs;
                const uint32_t first = slot > 0.0f ? std::min(uint32_t(slot), ahead.keyCount - 2) : 0u;
                const ClipKeyTime* times = keyTimes + ahead.firstKey + first;
                __builtin_prefetch(times);
                __builtin_prefetch(times + 1);
                const float* keys = values + ahead.firstValue + size_t(first) * ahead.stride;
                __builtin_prefetch(keys);
                __builtin_prefetch(keys + 2 * ahead.stride - 1);
            } else if (i + kAhead < animated && tracks[i + kAhead].keyCount) {
                // Last frame's segment was (cursor - 1, cursor); played forwards this frame's is at
                // most two keys on, backwards two keys back: fetch those four keys.
                const ClipTrack& ahead = tracks[i + kAhead];
                const uint32_t cursor = std::min(cursors[i + kAhead], ahead.keyCount - 1);
                const uint32_t first = forward ? (cursor > 0 ? cursor - 1 : 0) : (cursor > 2 ? cursor - 3 : 0);
                const ClipKeyTime* times = keyTimes + ahead.firstKey + first;
                __builtin_prefetch(times);
                __builtin_prefetch(times + 3);
                const float* keys = values + ahead.firstValue + size_t(first) * ahead.stride;
                __builtin_prefetch(keys);
                __builtin_prefetch(keys + 2 * ahead.stride);
                __builtin_prefetch(keys + 4 * ahead.stride - 1);
            }
            const ClipTrack& track = tracks[i];
            if (!track.keyCount || !nodes[i]) continue;
            const Clip::Sample sample = clip.sampleInline(track, x, &cursors[i]);
            const float* a = values + track.firstValue + size_t(sample.a) * track.stride;
            const float* b = values + track.firstValue + size_t(sample.b) * track.stride;
            const uint32_t channels = track.channels;
            BlendedPose& pose = poses[i];
            if (channels & KEY_TRANSLATION) pose.t = pose.t + (lerpKeys(a, b, 1.0f - sample.weightT) - bindT[i]) * w;
            if (channels & KEY_ROTATION) {
                const uint32_t at = track.rotationOffset;
                pose.r = pose.r + (turnKeys(a + at, b + at, 1.0f - sample.weightR) - bindR[i]) * w;
            }
            if (channels & KEY_SCALE) {
                const uint32_t at = track.scaleOffset;
                pose.s = pose.s + (lerpKeys(a + at, b + at, 1.0f - sample.weightS) - bindS[i]) * w;
            }
            if ((channels & KEY_VISIBILITY) && w > 0.5f)
                pose.v = (keyTimes[track.firstKey + sample.a].flags & kClipKeyVisible) != 0;
            pose.written |= channels;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        TransformGroup* node = boundNodes_[i];
        if (!node) continue;
        const BlendedPose& pose = pose_[i];
        node->applyAnimation(pose.written, pose.t, pose.r, pose.s, pose.v);
    }
}

const std::vector<CharacterSet*>& allCharacterSets() { return liveSets(); }

void updateCharacterSets(double now) {
    const std::vector<CharacterSet*>& sets = liveSets();
    for (size_t i = 0; i < sets.size(); ++i) sets[i]->update(now);
}

void advanceCharacterSetsToNextClip() {
    for (CharacterSet* set : liveSets()) {
        const size_t clips = set->clips().size();
        // A set without clips has nothing to advance to.
        if (clips == 0) continue;
        const int current = set->trackClipIndex[0];
        set->trackClipIndex[0] = current >= 0 ? int((size_t(current) + 1) % clips) : 0;
        set->trackClipAssigned[0] = true;
        set->trackEnabled[0] = true;
        set->trackTime[0] = 0.0f;
    }
}

std::string animationStatsText() {
    std::string out = "Animation stats\n\n";
    for (const CharacterSet* set : liveSets()) {
        const std::vector<Clip*>& clips = set->clips();
        out += set->name() + " (active" + std::to_string(set->trackClipIndex[0] + 1) + "/" +
               std::to_string(clips.size()) + ")\n";
        out += " Transforms: ";
        const std::vector<TransformGroup*>& nodes = set->boundNodes();
        for (size_t i = 0; i < nodes.size(); ++i)
            appendListItem(out, nodes[i] ? nodes[i]->name() : std::string("(gone)"), i, nodes.size());
        out += "\n Clips: ";
        for (size_t i = 0; i < clips.size(); ++i) {
            std::ostringstream duration;
            duration << clips[i]->duration;
            appendListItem(out, clips[i]->name() + " (" + duration.str() + " ms)\n", i, clips.size());
        }
    }
    return out;
}

} // namespace talven
