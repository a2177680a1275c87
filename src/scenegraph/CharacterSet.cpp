#include "scenegraph/CharacterSet.h"

#include "base/Log.h"
#include "scenegraph/Node.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace talven {

namespace {
constexpr float kTwoPi = 6.2831855f;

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
    size_t i = 0;
    for (int j = 0; j < kLookupSize; ++j) {
        const float t = keys.front().time + span * 0.015625f * float(j);
        while (i < keys.size() && t >= keys[i].time) ++i;
        lookup[j] = int(i);
    }
}

TrackSample KeyframeTrack::evaluate(float x, uint32_t* cursor) const {
    TrackSample sample;
    const size_t n = keys.size();
    if (n > 1 && x >= keys.front().time) {
        if (x < lastKeyTime) {
            // The segment found is [keys[i - 1], keys[i]) with keys[i - 1].time <= x < keys[i].time.
            // Playback moves forward a little each frame, so the caller's cursor (the segment of
            // the previous frame) or the next one usually holds x, and the keys are not searched.
            size_t i = cursor ? *cursor : 0;
            const auto holds = [this, x](size_t at) { return keys[at - 1].time <= x && x < keys[at].time; };
            if (!(i >= 1 && i < n && holds(i))) {
                if (i >= 1 && i + 1 < n && holds(i + 1)) {
                    ++i;
                } else {
                    // The slot can reach 64 when the product rounds up (large or negative times).
                    int k = int((x - keys.front().time) * float(kLookupSize) / span);
                    k = std::clamp(k, 0, kLookupSize - 1);
                    i = size_t(std::clamp(lookup[k], 1, int(n) - 1));
                    // Rounding of the slot's start time can also leave the index a key off.
                    while (i > 1 && keys[i - 1].time > x) --i;
                    while (i + 1 < n && x >= keys[i].time) ++i;
                }
            }
            if (cursor) *cursor = uint32_t(i);
            sample.keyA = &keys[i - 1];
            sample.keyB = &keys[i];
        } else {
            sample.keyA = sample.keyB = &keys.back();
        }
    } else {
        sample.keyA = sample.keyB = &keys.front();
    }
    const Keyframe& a = *sample.keyA;
    const Keyframe& b = *sample.keyB;
    if (!(b.time > a.time)) return sample;
    const float f = (b.time - x) / (b.time - a.time);
    sample.weightT = sample.weightR = sample.weightS = f;
    // Nearer keyA its out tangent shapes the curve, nearer keyB its in tangent; both give 0.5 in the
    // middle, so the curve is continuous there.
    const uint32_t modes = f > 0.5f ? (a.flags >> 7) : (b.flags >> 4);
    if (modes & 0x1) sample.weightT = smooth(f);
    if (modes & 0x2) sample.weightR = smooth(f);
    if (modes & 0x4) sample.weightS = smooth(f);
    return sample;
}

Vector3 interpolateVector(const Vector3& a, const Vector3& b, float u) {
    if (u <= 0.0f) return a;
    if (u >= 1.0f) return b;
    return a + (b - a) * u;
}

namespace {
float shortestAngleStep(float a, float b, float u) {
    float d = b - a;
    if (std::fabs(d) > kTwoPi - std::fabs(d)) d = d > 0.0f ? d - kTwoPi : d + kTwoPi;
    return a + u * d;
}
} // namespace

Vector3 interpolateRotation(const Vector3& a, const Vector3& b, float u) {
    if (u <= 0.0f) return a;
    if (u >= 1.0f) return b;
    return {shortestAngleStep(a.x, b.x, u), shortestAngleStep(a.y, b.y, u), shortestAngleStep(a.z, b.z, u)};
}

// --- Clip ---

Clip::Clip(const std::string& name, float clipDuration) : Entity(name, false), duration(clipDuration) {
    addTypeFlags(kClipBit);
}

bool Clip::addTrack(std::unique_ptr<KeyframeTrack> track) {
    if (!track || track->nodeIndex < 0) return false;
    const size_t index = size_t(track->nodeIndex);
    if (index >= tracks.size()) tracks.resize(index + 1);
    if (tracks[index]) {
        logWrite("Error: Clip " + name() + ": a second track for node " + std::to_string(index) + " is ignored\n");
        return false;
    }
    tracks[index] = std::move(track);
    ++trackCount_;
    return true;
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
    for (const auto& track : clip->tracks)
        if (track) channelMask |= track->channelFlags;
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
    } playing[kNumTracks];
    int numPlaying = 0;
    const std::vector<Clip*>& clipList = source->clips;
    for (int j = 0; j < kNumTracks; ++j) {
        if (!trackEnabled[j] || !trackClipAssigned[j]) continue;
        trackTime[j] += dt * trackSpeedScale[j];
        const int index = trackClipIndex[j];
        if (index < 0 || size_t(index) >= clipList.size()) continue;
        const Clip* clip = clipList[size_t(index)];
        playing[numPlaying++] = {clip, clip->localTime(trackTime[j], trackLoop[j]), trackBlendWeight[j], j};
    }

    for (size_t i = 0; i < boundNodes_.size(); ++i) {
        TransformGroup* node = boundNodes_[i];
        if (!node) continue;
        Vector3 t = source->bindTranslations[i];
        Vector3 r = source->bindRotations[i];
        Vector3 s = source->bindScales[i];
        bool v = source->bindVisibilities[i];
        uint32_t written = 0;
        for (int p = 0; p < numPlaying; ++p) {
            const KeyframeTrack* track = playing[p].clip->track(i);
            if (!track || track->keys.empty()) continue;
            const TrackSample sample = track->evaluate(playing[p].time, &cursors_[playing[p].track][i]);
            const float w = playing[p].weight;
            const uint32_t channels = track->channelFlags & KEY_CHANNELS;
            if (channels & KEY_TRANSLATION)
                t = t + (interpolateVector(sample.keyA->translation, sample.keyB->translation, 1.0f - sample.weightT) -
                         source->bindTranslations[i]) * w;
            if (channels & KEY_ROTATION)
                r = r + (interpolateRotation(sample.keyA->rotation, sample.keyB->rotation, 1.0f - sample.weightR) -
                         source->bindRotations[i]) * w;
            if (channels & KEY_SCALE)
                s = s + (interpolateVector(sample.keyA->scale, sample.keyB->scale, 1.0f - sample.weightS) -
                         source->bindScales[i]) * w;
            if ((channels & KEY_VISIBILITY) && w > 0.5f) v = sample.keyA->visibility;
            written |= channels;
        }
        node->applyAnimation(written, t, r, s, v);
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
