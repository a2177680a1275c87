#include "audio/Sample.h"

#include "audio/AudioDecoders.h"
#include "base/FileAccess.h"
#include "base/Log.h"

namespace talven {

namespace {

// The whole file through the file sources, refusing sizes no sound of a game comes near: a
// header cannot talk the loader into a huge allocation when the file itself is what is measured.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::unique_ptr<File> file = openFile(path, FILE_READ);
    if (!file) return false;
    const int size = file->getSize();
    if (size < 0) return false;
    bytes.resize(static_cast<size_t>(size));
    file->seek(0);
    int have = 0;
    while (have < size) {
        const int n = file->read(bytes.data() + have, size - have);
        if (n <= 0) break;
        have += n;
    }
    bytes.resize(static_cast<size_t>(have));
    return true;
}

} // namespace

// --- SampleChunk ---

SampleChunk::SampleChunk(const std::string& name, int typeId, bool spatial)
    : Resource(name, typeId, true), spatial_(spatial) {
    // A buffer cannot be replaced while sources play it, so chunks are not reloaded in place.
    setReloader(std::make_unique<EmptyResourceReloader>());
}

SampleChunk::~SampleChunk() = default;

bool SampleChunk::load() {
    if (loaded_ || loading_) return loaded_;
    loading_ = true;
    const std::string& path = name();
    DecodedSound sound;
    std::string error;
    bool decoded = false;
    if (path.find(".ogg") != std::string::npos) {
        decoded = decodeOggFile(path, sound, error);
    } else if (path.find(".wav") != std::string::npos) {
        std::vector<uint8_t> bytes;
        if (!readWholeFile(path, bytes)) error = "file not found";
        else decoded = decodeWav(bytes.data(), bytes.size(), sound, error);
    } else {
        error = "neither a .wav nor an .ogg file";
    }
    loading_ = false;
    if (!decoded) {
        logWrite("Error: Can't decode sound " + path + ": " + error + "\n");
        return false;
    }
    if (spatial_) mixDownToMono(sound);
    if (sound.data.size() > 0x7fffffffu) {
        logWrite("Error: Can't decode sound " + path + ": too long\n");
        return false;
    }
    ISoundDevice* device = getSoundDevice();
    if (!device) return false;
    AudioBufferDesc desc;
    desc.format = sound.format;
    desc.frequency = sound.frequency;
    desc.data = sound.data.data();
    desc.size = static_cast<uint32_t>(sound.data.size());
    buffer_.reset(device->createBuffer(desc));
    loaded_ = buffer_ != nullptr;
    return loaded_;
}

bool SampleChunk::activate() {
    active_ = loaded_;
    return active_;
}

void SampleChunk::deactivate() { active_ = false; }

void SampleChunk::unload() {
    buffer_.reset();
    loaded_ = false;
}

void registerSampleLoaders() {
    ResourceManager& manager = ResourceManager::instance();
    manager.registerLoader(std::make_unique<GenericResourceLoader<SampleChunk, RESOURCE_SAMPLE>>());
    manager.registerLoader(std::make_unique<GenericResourceLoader<SampleChunkSpat, RESOURCE_SAMPLE_SPAT>>());
}

// --- Sample ---

Sample::Sample(const std::string& name) : Entity(name, true) {}

Sample::~Sample() {
    source_.reset();  // the source goes before the buffer it plays
    if (chunk_) ResourceManager::instance().releaseResource(chunk_);
}

bool Sample::loadSample(const std::string& file, bool spatial) {
    if (loaded_) {
        logWrite("Error: Sample file already loaded, unload before loading another file.\n");
        return false;
    }
    path_ = file;
    Resource* resource =
        ResourceManager::instance().getResource(file, spatial ? RESOURCE_SAMPLE_SPAT : RESOURCE_SAMPLE, true);
    if (!resource) {
        logWrite("Error: Can't load sample " + file + ". \n");
        return false;
    }
    auto* chunk = static_cast<SampleChunk*>(resource);
    ISoundDevice* device = getSoundDevice();
    AudioSourceDesc desc;
    desc.buffer = chunk->buffer();
    desc.spatial = spatial;
    IAudioSource* source = device && desc.buffer ? device->createSource(desc) : nullptr;
    if (!source) {
        ResourceManager::instance().releaseResource(resource);
        logWrite("Error: Can't load sample " + file + ". \n");
        return false;
    }
    chunk_ = chunk;
    spatial_ = spatial;
    source_.reset(source);
    loaded_ = true;
    return true;
}

void Sample::playSample(int loops, float volume, float offsetMs) {
    if (!loaded_ || !source_) return;
    source_->play(volume, loops == 0 ? 1 : 0, offsetMs / 1000.0f);
}

void Sample::stopSample() {
    if (source_) source_->stop();
}

void Sample::setSamplePitch(float pitch) {
    if (source_) source_->setPitch(pitch);
}

void Sample::setSampleVolume(float volume) {
    volume_ = volume;
    if (source_) source_->setGain(volume);
}

float Sample::getSampleDuration() const {
    if (!source_ || !source_->getBuffer()) return 0.0f;
    return source_->getBuffer()->getDuration();
}

void Sample::setPosition(const Vector3& position) {
    position_ = position;
    if (source_) source_->setPosition(position);
}

void Sample::setVelocity(const Vector3& velocity) {
    velocity_ = velocity;
    if (source_) source_->setVelocity(velocity);
}

void Sample::setDirection(const Vector3& direction) {
    direction_ = direction;
    if (source_) source_->setDirection(direction);
}

// --- StreamedSample ---

StreamedSample::StreamedSample(const std::string& name) : Entity(name, true) {}

StreamedSample::~StreamedSample() {
    source_.reset();
    buffer_.reset();
    reader_.reset();  // and with it the decoder and its file
}

bool StreamedSample::loadStreamedSample(const std::string& file) {
    if (loaded_) {
        logWrite("Error: Background music file already loaded, please unload before loading another file.\n");
        return false;
    }
    if (file.find(".ogg") == std::string::npos) {
        logWrite("Error: Can't load background music " + file + ": only Ogg Vorbis files stream\n");
        return false;
    }
    auto loader = std::make_unique<AudioOGGLoader>();
    std::string error;
    if (!loader->open(file, error)) {
        logWrite("Error: Can't load background music " + file + ": " + error + "\n");
        return false;
    }
    ISoundDevice* device = getSoundDevice();
    if (!device) return false;
    auto reader = std::make_unique<StreamedOggVorbis>(std::move(loader));
    AudioBufferDesc desc;
    desc.format = reader->loader().format();
    desc.frequency = reader->loader().frequency();
    desc.streamReader = reader.get();
    std::unique_ptr<IAudioBuffer> buffer(device->createBuffer(desc));
    if (!buffer) return false;
    AudioSourceDesc sourceDesc;
    sourceDesc.buffer = buffer.get();
    sourceDesc.spatial = false;
    std::unique_ptr<IAudioSource> source(device->createSource(sourceDesc));
    if (!source) return false;
    path_ = file;
    reader_ = std::move(reader);
    buffer_ = std::move(buffer);
    source_ = std::move(source);
    loaded_ = true;
    return true;
}

void StreamedSample::playStreamedSample(int loops) {
    if (!loaded_) {
        logWrite("Error: Can't play, no background music file loaded.\n");
        return;
    }
    if (!source_) {
        logWrite("Error: Mix_PlayMusic\n");
        return;
    }
    source_->play(1.0f, loops < 0 ? 0 : loops, 0.0f);
}

void StreamedSample::pauseStreamedSample() {
    if (!loaded_) {
        logWrite("Error: Can't pause, no background music file loaded.\n");
        return;
    }
    if (!source_) {
        logWrite("Error: Mix_PauseMusic\n");
        return;
    }
    source_->pause();
}

void StreamedSample::resumeStreamedSample() {
    if (!loaded_) {
        logWrite("Error: Can't play, no background music file loaded.\n");
        return;
    }
    if (!source_) {
        logWrite("Error: Mix_ResumeMusic\n");
        return;
    }
    source_->resume();
}

void StreamedSample::stopStreamedSample() {
    if (!loaded_) {
        logWrite("Error: Can't play, no background music file loaded.\n");
        return;
    }
    if (source_) source_->stop();
}

} // namespace talven
