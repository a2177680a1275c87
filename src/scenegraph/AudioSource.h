#pragma once
// A node that plays a sound at its position. It owns a Sample (named "Sample_" + its name) loaded
// as a spatial sound; its range counts towards the Audio bounds of the tree, which is how the
// audio update finds, without visiting the whole scene, the sources whose range holds the camera.

#include "scenegraph/Node.h"

#include <cstdint>
#include <vector>

namespace talven {

class Camera;
class Sample;

class AudioSource : public TransformGroup {
public:
    // loops 0 repeats while in range; anything else plays once each time the camera comes near.
    AudioSource(const std::string& name, const std::string& file, float range, float innerRange, float volume,
                int loops);
    // A node with a range and no sound.
    AudioSource(const std::string& name, float range, float innerRange);
    // A copy: the same settings and a new sample of the same file and placement.
    AudioSource(const AudioSource& other, const std::string& name);
    ~AudioSource() override;
    const char* getClassName() const override { return "AudioSource"; }

    void setRange(float range);
    float range() const { return range_; }
    float innerRange() const { return innerRange_; }
    float volume() const { return volume_; }
    int loops() const { return loops_; }
    // The id of its Sample entity; 0 without one.
    int32_t sampleId() const;
    Sample* sample() const { return sample_; }
    bool isPlaying() const { return playing_; }

    // Audio update steps (see AudioSceneUpdater).
    void leaveRange();
    void updateInRange(double nowMs);

protected:
    void addOwnBounds(int kind, BoundingSphere& bounds) override;

private:
    // A script may delete the sample by its id; the node then carries on silent.
    struct SampleWatch final : ActionListener {
        AudioSource* owner = nullptr;
        void actionPerformed(Entity* source, int event, int, int) override;
    };
    void adoptSample(Sample* sample);
    void applyRanges();

    SampleWatch watch_;

    float range_;
    float innerRange_;
    float volume_;
    int loops_;
    Sample* sample_ = nullptr;  // owned
    bool playing_ = false;
    bool tracked_ = false;       // seen by the last audio update: its previous position is meaningful
    Vector3 previousPosition_;
    double previousUpdateMs_ = 0.0;
    BoundingSphere rangeBounds_;
};

// The scene's audio step, run by the frame every 100 ms of frame time: sources whose range holds
// the camera start (and follow their node), those the camera left stop. It remembers the sources
// of the last step by id, so a script deleting one in between is harmless.
class AudioSceneUpdater {
public:
    // Adds the frame time; runs the step when more than 100 ms have gathered.
    void advance(Node* root, const Vector3& cameraPosition, float frameMs);
    // One step now, at the updater's clock.
    void update(Node* root, const Vector3& cameraPosition);
    const std::vector<int32_t>& current() const { return current_; }

private:
    void collect(Node* node, const Vector3& cameraPosition, std::vector<AudioSource*>& out);

    float accumulatedMs_ = 0.0f;
    double clockMs_ = 0.0;
    std::vector<int32_t> current_;
};

} // namespace talven
