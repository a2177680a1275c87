#pragma once
// A node that plays a sound at its position. The scene graph knows its range, which counts towards
// the Audio bounds of the tree; the sound itself belongs to the audio subsystem.

#include "scenegraph/Node.h"

namespace talven {

class AudioSource : public TransformGroup {
public:
    AudioSource(const std::string& name, float range, float innerRange);
    const char* getClassName() const override { return "AudioSource"; }

    void setRange(float range);
    float range() const { return range_; }
    float innerRange() const { return innerRange_; }
    // The id of its Sample entity; 0 without one.
    virtual int32_t sampleId() const { return 0; }

protected:
    void addOwnBounds(int kind, BoundingSphere& bounds) override;
    // The sound source follows the new ranges.
    virtual void applyRanges() {}

    float range_;
    float innerRange_;
    BoundingSphere rangeBounds_;
};

} // namespace talven
