#include "scenegraph/AudioSource.h"

namespace talven {

AudioSource::AudioSource(const std::string& name, float range, float innerRange)
    : TransformGroup(name, true), range_(range), innerRange_(innerRange), rangeBounds_({}, range) {
    addTypeFlags(kAudioSourceBit);
}

void AudioSource::setRange(float range) {
    range_ = range;
    rangeBounds_.center = {};
    rangeBounds_.radius = range;
    invalidateBounds();
    applyRanges();
}

void AudioSource::addOwnBounds(int kind, BoundingSphere& bounds) {
    if (kind == BOUNDS_AUDIO) bounds.merge(rangeBounds_, localMatrix_);
}

} // namespace talven
