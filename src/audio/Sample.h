#pragma once
// Sound objects of games and scenes. A SampleChunk is a shared resource holding one decoded sound
// (".wav" or ".ogg") as a static buffer of the sound device; its spatial twin is mixed down to mono
// so that it can be positioned. A Sample is a script entity owning one source that plays a chunk;
// a StreamedSample plays background music streamed from an Ogg Vorbis file.

#include "audio/ISoundDevice.h"
#include "resource/ResourceManager.h"

#include <memory>
#include <string>

namespace talven {

class AudioOGGLoader;
class StreamedOggVorbis;

class SampleChunk : public Resource {
public:
    explicit SampleChunk(const std::string& name) : SampleChunk(name, RESOURCE_SAMPLE, false) {}
    ~SampleChunk() override;
    bool load() override;
    bool activate() override;
    void deactivate() override;
    void unload() override;
    IAudioBuffer* buffer() const { return buffer_.get(); }
    bool isSpatial() const { return spatial_; }

protected:
    SampleChunk(const std::string& name, int typeId, bool spatial);

private:
    std::unique_ptr<IAudioBuffer> buffer_;
    bool spatial_;
    bool loading_ = false;
};

class SampleChunkSpat final : public SampleChunk {
public:
    explicit SampleChunkSpat(const std::string& name) : SampleChunk(name, RESOURCE_SAMPLE_SPAT, true) {}
};

// Registers the chunk loaders (resource types 1 and 2) with the resource manager.
void registerSampleLoaders();

class Sample final : public Entity {
public:
    explicit Sample(const std::string& name);
    ~Sample() override;
    const char* getClassName() const override { return "Sample"; }

    // Loads once; a second load logs an error and changes nothing.
    bool loadSample(const std::string& file, bool spatial);
    // loops 0 repeats forever, anything else plays once; offsetMs is where playback starts.
    void playSample(int loops, float volume, float offsetMs);
    void stopSample();
    void setSamplePitch(float pitch);
    void setSampleVolume(float volume);
    float getSampleDuration() const;

    bool isLoaded() const { return loaded_; }
    bool isSpatial() const { return spatial_; }
    const std::string& path() const { return path_; }
    float volume() const { return volume_; }
    IAudioSource* source() const { return source_.get(); }
    // Placement given to the source, kept so that a copy of the sample starts where this one is.
    void setPosition(const Vector3& position);
    void setVelocity(const Vector3& velocity);
    void setDirection(const Vector3& direction);
    const Vector3& position() const { return position_; }
    const Vector3& velocity() const { return velocity_; }
    const Vector3& direction() const { return direction_; }

private:
    bool loaded_ = false;
    SampleChunk* chunk_ = nullptr;  // one reference held
    float volume_ = 1.0f;
    std::unique_ptr<IAudioSource> source_;
    std::string path_;
    bool spatial_ = true;
    Vector3 position_, velocity_, direction_;
};

class StreamedSample final : public Entity {
public:
    explicit StreamedSample(const std::string& name);
    ~StreamedSample() override;
    const char* getClassName() const override { return "StreamedSample"; }

    bool loadStreamedSample(const std::string& file);
    // loops 0 plays forever, n > 0 plays the music n + 1 times.
    void playStreamedSample(int loops);
    void pauseStreamedSample();
    void resumeStreamedSample();
    void stopStreamedSample();

    bool isLoaded() const { return loaded_; }
    IAudioSource* source() const { return source_.get(); }

private:
    bool loaded_ = false;
    // Destroyed in reverse: the source before its buffer, the buffer before the reader it pulls from.
    std::unique_ptr<StreamedOggVorbis> reader_;
    std::unique_ptr<IAudioBuffer> buffer_;
    std::unique_ptr<IAudioSource> source_;
    std::string path_;
};

} // namespace talven
