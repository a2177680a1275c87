#include "scenegraph/AudioSource.h"

#include "audio/ISoundDevice.h"
#include "audio/Sample.h"
#include "base/Log.h"

#include <algorithm>

namespace talven {

AudioSource::AudioSource(const std::string& name, const std::string& file, float range, float innerRange,
                         float volume, int loops)
    : TransformGroup(name, true), range_(range), innerRange_(innerRange), volume_(volume), loops_(loops),
      rangeBounds_({}, range) {
    addTypeFlags(kAudioSourceBit);
    adoptSample(new Sample("Sample_" + name));
    sample_->loadSample(file, true);
    sample_->setSampleVolume(volume);
    applyRanges();
    sample_->stopSample();
}

AudioSource::AudioSource(const std::string& name, float range, float innerRange)
    : TransformGroup(name, true), range_(range), innerRange_(innerRange), volume_(1.0f), loops_(0),
      rangeBounds_({}, range) {
    addTypeFlags(kAudioSourceBit);
}

AudioSource::AudioSource(const AudioSource& other, const std::string& name)
    : TransformGroup(name, true), range_(other.range_), innerRange_(other.innerRange_), volume_(other.volume_),
      loops_(other.loops_), rangeBounds_({}, other.range_) {
    addTypeFlags(kAudioSourceBit);
    if (!other.sample_) return;
    adoptSample(new Sample(other.sample_->name()));
    if (!sample_->loadSample(other.sample_->path(), other.sample_->isSpatial()))
        logWrite("Error: Can't clone sample " + other.sample_->name() + ". \n");
    sample_->setSampleVolume(other.sample_->volume());
    sample_->setPosition(other.sample_->position());
    sample_->setVelocity(other.sample_->velocity());
    sample_->setDirection(other.sample_->direction());
    // A pitched-down engine sound should stay pitched down in its copy.
    if (sample_->source() && other.sample_->source()) sample_->source()->setPitch(other.sample_->source()->getPitch());
    applyRanges();
}

AudioSource::~AudioSource() {
    if (!sample_) return;
    sample_->removeDeleteListener(&watch_);
    Entity::destroy(sample_);
}

void AudioSource::adoptSample(Sample* sample) {
    sample_ = sample;
    watch_.owner = this;
    sample_->addDeleteListener(&watch_);
}

void AudioSource::SampleWatch::actionPerformed(Entity* source, int event, int, int) {
    if (event == entityDeletedEvent() && owner->sample_ == source) {
        owner->sample_ = nullptr;
        owner->playing_ = false;
    }
}

int32_t AudioSource::sampleId() const { return sample_ ? sample_->getId() : 0; }

void AudioSource::setRange(float range) {
    range_ = range;
    rangeBounds_.center = {};
    rangeBounds_.radius = range;
    invalidateBounds();
    applyRanges();
}

void AudioSource::applyRanges() {
    if (IAudioSource* source = sample_ ? sample_->source() : nullptr) {
        source->setInnerRange(innerRange_);
        source->setRange(range_);
    }
}

void AudioSource::addOwnBounds(int kind, BoundingSphere& bounds) {
    if (kind == BOUNDS_AUDIO) bounds.merge(rangeBounds_, localMatrix_);
}

void AudioSource::leaveRange() {
    tracked_ = false;
    if (!playing_ || !sample_) return;
    sample_->stopSample();
    playing_ = false;
}

void AudioSource::updateInRange(double nowMs) {
    if (!sample_) return;
    const Vector3 position = row(getWorldMatrix(), 3);
    // Velocity over the time since this source's own last update; a source just come into range
    // has no earlier position to measure from and stands still.
    Vector3 velocity;
    const double interval = nowMs - previousUpdateMs_;
    if (tracked_ && interval > 0.0) velocity = (position - previousPosition_) * static_cast<float>(1.0 / interval);
    sample_->setPosition(position);
    sample_->setVelocity(velocity);
    previousPosition_ = position;
    previousUpdateMs_ = nowMs;
    tracked_ = true;
    if (!playing_ && sample_->isLoaded()) {
        sample_->playSample(loops_, volume_, 0.0f);
        playing_ = true;
    }
}

void AudioSceneUpdater::advance(Node* root, const Vector3& cameraPosition, float frameMs) {
    accumulatedMs_ += frameMs;
    clockMs_ += frameMs;
    if (accumulatedMs_ > 100.0f) {
        update(root, cameraPosition);
        accumulatedMs_ -= 100.0f;
    }
}

void AudioSceneUpdater::collect(Node* node, const Vector3& cameraPosition, std::vector<AudioSource*>& out) {
    if (!(node->getTypeFlags() & kRawTransformGroupBit)) return;
    auto* group = static_cast<RawTransformGroup*>(node);
    if (!group->visibility) return;
    if (!group->getWorldBounds(BOUNDS_AUDIO).containsPoint(cameraPosition)) return;
    if (node->getTypeFlags() & kAudioSourceBit) out.push_back(static_cast<AudioSource*>(group));
    for (Node* child : node->children()) collect(child, cameraPosition, out);
}

void AudioSceneUpdater::update(Node* root, const Vector3& cameraPosition) {
    std::vector<AudioSource*> now;
    if (root) collect(root, cameraPosition, now);
    std::vector<int32_t> ids;
    ids.reserve(now.size());
    for (AudioSource* source : now) ids.push_back(source->getId());
    for (int32_t id : current_) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        Entity* entity = EntityRegistry::instance().find(id);
        if (entity && (entity->getTypeFlags() & kAudioSourceBit))
            static_cast<AudioSource*>(static_cast<Node*>(entity))->leaveRange();
    }
    for (AudioSource* source : now) source->updateInRange(clockMs_);
    current_.swap(ids);
}

} // namespace talven
