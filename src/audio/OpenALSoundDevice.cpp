#include "audio/OpenALSoundDevice.h"

#include "base/Log.h"

#include <algorithm>
#include <cstring>

namespace talven {

namespace {

constexpr ALenum kAlFormats[4] = {AL_FORMAT_MONO8, AL_FORMAT_STEREO8, AL_FORMAT_MONO16, AL_FORMAT_STEREO16};

ALenum alFormatOf(int format) { return format >= 0 && format < 4 ? kAlFormats[format] : AL_FORMAT_MONO16; }

// Logs prefix + the pending OpenAL error's name + suffix when there is one; true then.
bool alFailed(const std::string& prefix, const char* suffix) {
    const ALenum error = alGetError();
    if (error == AL_NO_ERROR) return false;
    logWrite(prefix + alErrorName(error) + suffix);
    return true;
}

// For calls whose message names no error.
bool alFailedPlain(const char* message) {
    if (alGetError() == AL_NO_ERROR) return false;
    logWrite(message);
    return true;
}

bool alcFailed(ALCdevice* device) {
    const ALCenum error = alcGetError(device);
    if (error == ALC_NO_ERROR) return false;
    logWrite(std::string("Error: ") + alcErrorName(error) + "  (OpenAL)\n");
    return true;
}

void setVector(ALuint source, ALenum parameter, const Vector3& v) { alSource3f(source, parameter, v.x, v.y, v.z); }

} // namespace

const char* alErrorName(ALenum error) {
    switch (error) {
    case AL_NO_ERROR: return "AL_NO_ERROR";
    case AL_INVALID_NAME: return "AL_INVALID_NAME";
    case AL_INVALID_ENUM: return "AL_INVALID_ENUM";
    case AL_INVALID_VALUE: return "AL_INVALID_VALUE";
    case AL_INVALID_OPERATION: return "AL_INVALID_OPERATION";
    case AL_OUT_OF_MEMORY: return "AL_OUT_OF_MEMORY";
    default: return "AL_UNKNOWN_ERROR";
    }
}

const char* alcErrorName(ALCenum error) {
    switch (error) {
    case ALC_NO_ERROR: return "ALC_NO_ERROR";
    case ALC_INVALID_DEVICE: return "ALC_INVALID_DEVICE";
    case ALC_INVALID_CONTEXT: return "ALC_INVALID_CONTEXT";
    case ALC_INVALID_ENUM: return "ALC_INVALID_ENUM";
    case ALC_INVALID_VALUE: return "ALC_INVALID_VALUE";
    case ALC_OUT_OF_MEMORY: return "ALC_OUT_OF_MEMORY";
    default: return "ALC_UNKNOWN_ERROR";
    }
}

// --- Buffers ---

OpenALAudioBaseBuffer::OpenALAudioBaseBuffer(int format, int frequency, bool streamed)
    : streamed_(streamed), format_(format), alFormat_(alFormatOf(format)), frequency_(frequency),
      bytesPerFrame_(bytesPerFrame(format)) {}

float OpenALAudioBaseBuffer::getDuration() const {
    if (frequency_ <= 0 || bytesPerFrame_ <= 0) return 0.0f;
    const double frames = static_cast<double>(dataSize_ / static_cast<uint64_t>(bytesPerFrame_));
    return static_cast<float>(frames * 1000.0 / frequency_);
}

OpenALAudioStaticBuffer::OpenALAudioStaticBuffer(const AudioBufferDesc& desc)
    : OpenALAudioBaseBuffer(desc.format, desc.frequency, false) {
    alGetError();
    alGenBuffers(1, &alBuffer_);
    if (alGetError() != AL_NO_ERROR) {
        alBuffer_ = 0;
        logWrite("Error: Creating Sound buffer (OpenAL)\n");
        return;
    }
    alBufferData(alBuffer_, alFormat_, desc.data, static_cast<ALsizei>(desc.size), desc.frequency);
    if (alGetError() != AL_NO_ERROR) {
        logWrite("Error: Creating Sound buffer (OpenAL)\n");
        alDeleteBuffers(1, &alBuffer_);
        alGetError();
        alBuffer_ = 0;
        return;
    }
    dataSize_ = desc.size;
}

OpenALAudioStaticBuffer::~OpenALAudioStaticBuffer() {
    if (!alBuffer_) return;
    alGetError();
    alDeleteBuffers(1, &alBuffer_);
    alFailedPlain("Error: Deleting buffer (OpenAL)\n");
}

// --- Sources ---

OpenALAudioBaseSource::OpenALAudioBaseSource(OpenALSoundDevice& device, IAudioBuffer* buffer, bool spatial)
    : device_(device), spatial_(spatial), buffer_(buffer) {}

OpenALAudioBaseSource::~OpenALAudioBaseSource() { device_.sourceDestroyed(this); }

void OpenALAudioBaseSource::setUp() {
    const std::string at = "Creating source (OpenAL): ";
    alSourcef(alSource_, AL_PITCH, 1.0f);
    alFailed("Error (alSourcef - AL_PITCH): " + at, "\n");
    alSourcef(alSource_, AL_GAIN, 1.0f);
    alFailed("Error (alSourcef - AL_GAIN): " + at, "\n");
    alSourcei(alSource_, AL_SOURCE_RELATIVE, spatial_ ? AL_FALSE : AL_TRUE);
    alFailed("Error (alSourcei - AL_SOURCE_RELATIVE): " + at, "\n");
    setVector(alSource_, AL_POSITION, position_);
    setVector(alSource_, AL_VELOCITY, velocity_);
    setVector(alSource_, AL_DIRECTION, direction_);
    alSourcei(alSource_, AL_LOOPING, AL_FALSE);
    if (!spatial_) alSourcef(alSource_, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcef(alSource_, AL_MIN_GAIN, 0.0f);
    alFailed("Error (alSourcei - AL_MIN_GAIN): " + at, "\n");
    applyDistances();
}

void OpenALAudioBaseSource::applyDistances() {
    if (!alSource_ || !spatial_) return;
    alSourcef(alSource_, AL_REFERENCE_DISTANCE, innerRange_);
    alSourcef(alSource_, AL_MAX_DISTANCE, range_);
    alSourcef(alSource_, AL_ROLLOFF_FACTOR, rolloffForRanges(range_, innerRange_));
    alFailed("Error: Setting distances on source (OpenAL): ", "\n");
}

bool OpenALAudioBaseSource::isPlaying() const {
    if (!alSource_) return false;
    ALint state = AL_STOPPED;
    alGetSourcei(alSource_, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

void OpenALAudioBaseSource::setGain(float gain) {
    if (!alSource_) return;
    alSourcef(alSource_, AL_GAIN, gain);
    alFailedPlain("Error: Setting AL_GAIN on source (OpenAL)\n");
}

float OpenALAudioBaseSource::getGain() const {
    if (!alSource_) return 0.0f;
    float gain = 0.0f;
    alGetSourcef(alSource_, AL_GAIN, &gain);
    alFailedPlain("Error: Getting AL_GAIN on source (OpenAL)\n");
    return gain;
}

void OpenALAudioBaseSource::setPosition(const Vector3& position) {
    if (!alSource_ || !spatial_) return;
    position_ = position;
    setVector(alSource_, AL_POSITION, position);
    alFailedPlain("Error: Setting AL_POSITION on source (OpenAL)\n");
}

void OpenALAudioBaseSource::setVelocity(const Vector3& velocity) {
    if (!alSource_ || !spatial_) return;
    velocity_ = velocity;
    setVector(alSource_, AL_VELOCITY, velocity);
    alFailedPlain("Error: Setting AL_VELOCITY on source (OpenAL)\n");
}

void OpenALAudioBaseSource::setDirection(const Vector3& direction) {
    if (!alSource_ || !spatial_) return;
    direction_ = direction;
    setVector(alSource_, AL_DIRECTION, direction);
    alFailedPlain("Error: Setting AL_DIRECTION on source (OpenAL)\n");
}

void OpenALAudioBaseSource::setRange(float range) {
    range_ = range;
    applyDistances();
}

void OpenALAudioBaseSource::setInnerRange(float innerRange) {
    innerRange_ = innerRange;
    applyDistances();
}

void OpenALAudioBaseSource::setPitch(float pitch) {
    if (!alSource_) return;
    alSourcef(alSource_, AL_PITCH, std::clamp(pitch, 0.5f, 2.0f));
    alFailedPlain("Error: Setting pitch properties (OpenAL)\n");
}

float OpenALAudioBaseSource::getPitch() const {
    if (!alSource_) return 0.0f;
    float pitch = 0.0f;
    alGetSourcef(alSource_, AL_PITCH, &pitch);
    alFailedPlain("Error: Getting AL_PITCH on source (OpenAL)\n");
    return pitch;
}

OpenALAudioStaticSource::OpenALAudioStaticSource(OpenALSoundDevice& device, OpenALAudioStaticBuffer* buffer,
                                                 bool spatial)
    : OpenALAudioBaseSource(device, buffer, spatial) {
    alGetError();
    alGenSources(1, &alSource_);
    if (alFailed("Error (alGenSources): Creating source (OpenAL): ", "\n")) {
        alSource_ = 0;
        return;
    }
    alSourcei(alSource_, AL_BUFFER, static_cast<ALint>(buffer->alBuffer()));
    alFailed("Error (alSourcei - AL_BUFFER): Creating source (OpenAL): ", "\n");
    setUp();
}

OpenALAudioStaticSource::~OpenALAudioStaticSource() {
    if (!alSource_) return;
    alGetError();
    alSourceStop(alSource_);
    alFailedPlain("Error: Setting AL_STOP on source (OpenAL)\n");
    alSourcei(alSource_, AL_BUFFER, 0);
    alFailedPlain("Error: Detaching buffer from device (OpenAL)\n");
    alDeleteSources(1, &alSource_);
    alFailedPlain("Error: Deleting source (OpenAL)\n");
}

void OpenALAudioStaticSource::play(float gain, int loop, float offsetSeconds) {
    if (!alSource_) return;
    alGetError();
    alSourcef(alSource_, AL_GAIN, gain);
    alSourcei(alSource_, AL_LOOPING, loop != 0 ? AL_TRUE : AL_FALSE);
    // A restart begins where asked, not where the last play left off.
    alSourceStop(alSource_);
    alSourcef(alSource_, AL_SEC_OFFSET, offsetSeconds);
    alFailed("Error: setting source offset with a value of: " + std::to_string(offsetSeconds) + " ", " \n");
    alSourcePlay(alSource_);
    alFailed("Error: Playing source (OpenAL): ", " \n");
}

void OpenALAudioStaticSource::play(const Vector3& position, const Vector3& velocity, const Vector3& direction,
                                   float pitch, float gain, int loop) {
    if (!alSource_) return;
    if (spatial_) {
        setPosition(position);
        setVelocity(velocity);
        setDirection(direction);
    }
    alGetError();
    alSourcef(alSource_, AL_PITCH, pitch);
    alSourcef(alSource_, AL_GAIN, gain);
    alSourcei(alSource_, AL_LOOPING, loop != 0 ? AL_TRUE : AL_FALSE);
    alSourcePlay(alSource_);
    alFailed("Error: Playing source p2 (OpenAL): ", " \n");
}

void OpenALAudioStaticSource::pause() {
    if (!alSource_) return;
    alGetError();
    alSourcePause(alSource_);
    alFailedPlain("Error: pausing on source (OpenAL)\n");
}

void OpenALAudioStaticSource::stop() {
    if (!alSource_) return;
    alGetError();
    alSourceStop(alSource_);
    alFailedPlain("Error: Setting AL_STOP on source (OpenAL)\n");
}

void OpenALAudioStaticSource::resume() {
    if (!alSource_) return;
    ALint state = AL_STOPPED;
    alGetSourcei(alSource_, AL_SOURCE_STATE, &state);
    if (state == AL_PAUSED) alSourcePlay(alSource_);
}

// --- Streamed source ---

OpenALAudioStreamedSource::OpenALAudioStreamedSource(OpenALSoundDevice& device, OpenALAudioStreamedBuffer* buffer,
                                                     bool spatial)
    : OpenALAudioBaseSource(device, buffer, spatial), reader_(buffer->streamReader()) {
    if (!reader_) {
        logWrite("Error: no streamreader available \n");
        return;
    }
    frameBytes_ = std::max(1, bytesPerFrame(buffer->getFormat()));
    chunkSize_ = reader_->getChunkSize() / frameBytes_ * frameBytes_;
    if (chunkSize_ <= 0) {
        logWrite("Error: stream of no chunk size (OpenALAudioStreamedSource::load)\n");
        reader_ = nullptr;
        return;
    }
    alFormat_ = buffer->alFormat();
    frequency_ = buffer->getFrequency();
    scratch_.assign(static_cast<size_t>(chunkSize_), 0);
    alGetError();
    alGenBuffers(2, buffers_);
    if (alGetError() != AL_NO_ERROR) {
        logWrite("Error: Creating buffers (OpenALAudioStreamedSource::load)\n");
        buffers_[0] = buffers_[1] = 0;
        reader_ = nullptr;
        return;
    }
    alGenSources(1, &alSource_);
    if (alGetError() != AL_NO_ERROR) {
        logWrite("Error: Creating Source-Id (OpenALAudioStreamedSource::load)\n");
        alSource_ = 0;
        return;
    }
    // Nothing is read until play: the first chunk belongs to the first play, whole.
    setUp();
    device_.streamCreated(this);
}

OpenALAudioStreamedSource::~OpenALAudioStreamedSource() {
    device_.streamDestroyed(this);
    alGetError();
    if (alSource_) {
        alSourceStop(alSource_);
        unqueueAll();
        alSourcei(alSource_, AL_BUFFER, 0);
        alDeleteSources(1, &alSource_);
        alFailedPlain("Error: Deleting source (OpenAL)\n");
    }
    if (buffers_[0] || buffers_[1]) {
        alDeleteBuffers(2, buffers_);
        alFailedPlain("Error: Deleting buffer (OpenAL)\n");
    }
}

void OpenALAudioStreamedSource::unqueueAll() {
    ALint queued = 0;
    alGetSourcei(alSource_, AL_BUFFERS_QUEUED, &queued);
    for (ALint i = 0; i < queued; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(alSource_, 1, &buffer);
    }
    alFailedPlain("Error: Unqueueing buffers (OpenAL)\n");
}

bool OpenALAudioStreamedSource::refill(ALuint buffer) {
    if (dataEnded_) return false;
    int filled = 0;
    bool rewoundEmpty = false;  // a pass that yields nothing: an empty stream would loop forever
    while (filled < chunkSize_) {
        const int n = reader_->read(scratch_.data() + filled, chunkSize_ - filled);
        if (n > 0) {
            filled += n;
            rewoundEmpty = false;
            continue;
        }
        if (!rewoundEmpty && (loopForever_ || loopsRemaining_ > 0)) {
            if (!loopForever_) --loopsRemaining_;
            reader_->rewind();
            rewoundEmpty = true;
            continue;
        }
        dataEnded_ = true;
        break;
    }
    filled = filled / frameBytes_ * frameBytes_;
    if (filled == 0) return false;
    alBufferData(buffer, alFormat_, scratch_.data(), filled, frequency_);
    alSourceQueueBuffers(alSource_, 1, &buffer);
    return !alFailed("Error: Queueing buffer (OpenALAudioStreamedSource): ", "\n");
}

void OpenALAudioStreamedSource::restart() {
    alSourceStop(alSource_);
    unqueueAll();
    reader_->rewind();
    dataEnded_ = false;
}

void OpenALAudioStreamedSource::play(float gain, int loop, float) {
    if (!reader_ || !alSource_) return;
    alGetError();
    setGain(gain);
    if (state_ == State::Playing) return;
    if (state_ == State::Paused) {
        resume();
        return;
    }
    restart();
    loopForever_ = loop == 0;
    loopsRemaining_ = loop > 0 ? static_cast<unsigned>(loop) : 0u;
    const bool first = refill(buffers_[0]);
    if (first) refill(buffers_[1]);
    if (!first) {
        logWrite("Error: Creating buffer (OpenALStreamedSample::play)\n");
        return;
    }
    alSourcePlay(alSource_);
    if (alFailedPlain("Error: Playing buffers (OpenALStreamedSample::play)\n")) return;
    state_ = State::Playing;
}

void OpenALAudioStreamedSource::pause() {
    if (!alSource_ || state_ != State::Playing) return;
    alGetError();
    alSourcePause(alSource_);
    alFailedPlain("Error: pausing on source (OpenAL)\n");
    state_ = State::Paused;
}

void OpenALAudioStreamedSource::resume() {
    if (!alSource_ || state_ != State::Paused) return;
    alGetError();
    alSourcePlay(alSource_);
    alFailedPlain("Error: Playing buffers (OpenALStreamedSample::play)\n");
    state_ = State::Playing;
}

void OpenALAudioStreamedSource::stop() {
    if (!alSource_) return;
    alGetError();
    if (reader_) restart();
    else alSourceStop(alSource_);
    alFailedPlain("Error: Setting AL_STOP on source (OpenAL)\n");
    state_ = State::Stopped;
}

void OpenALAudioStreamedSource::update() {
    if (state_ != State::Playing || !alSource_) return;
    alGetError();
    ALint processed = 0;
    alGetSourcei(alSource_, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(alSource_, 1, &buffer);
        refill(buffer);
    }
    ALint queued = 0;
    alGetSourcei(alSource_, AL_BUFFERS_QUEUED, &queued);
    if (queued == 0) {
        // Everything read has been heard: the stream ends here, once, and the next play starts over.
        state_ = State::Stopped;
        reader_->rewind();
        dataEnded_ = false;
        return;
    }
    ALint alState = AL_STOPPED;
    alGetSourcei(alSource_, AL_SOURCE_STATE, &alState);
    // A stall longer than the queue drains it and OpenAL stops the source; the refilled buffers
    // carry on from where the data left off.
    if (alState != AL_PLAYING) alSourcePlay(alSource_);
    alFailed("Error: Refilling stream (OpenAL): ", "\n");
}

// --- Device ---

OpenALSoundDevice::OpenALSoundDevice() {
    // The default device: whatever the system (or ALSOFT_CONF) says, never a hard-coded name.
    device_ = alcOpenDevice(nullptr);
    if (!device_) {
        failed_ = true;
        logWrite("Error: Can't open the OpenAL device (OpenAL)\n");
        return;
    }
    logWrite("Sound\n");
    logWrite("  Driver: OpenAL\n");
    const ALCchar* specifier = alcGetString(device_, ALC_DEVICE_SPECIFIER);
    logWrite(std::string("  Device: ") + (specifier ? specifier : "") + "\n");
    if (alcFailed(device_)) {
        failed_ = true;
        return;
    }
    context_ = alcCreateContext(device_, nullptr);
    if (!context_ || alcFailed(device_)) {
        if (!context_) logWrite("Error: ALC_INVALID_CONTEXT  (OpenAL)\n");
        failed_ = true;
        return;
    }
    if (!alcMakeContextCurrent(context_) || alcFailed(device_)) {
        failed_ = true;
        return;
    }
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    alGetError();
}

OpenALSoundDevice::~OpenALSoundDevice() {
    if (context_) {
        // A current context cannot be destroyed; release it first.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context_);
    }
    if (device_) alcCloseDevice(device_);
}

IAudioBuffer* OpenALSoundDevice::createBuffer(const AudioBufferDesc& desc) {
    if (failed_) return nullptr;
    if (desc.streamReader) return new OpenALAudioStreamedBuffer(desc);
    auto* buffer = new OpenALAudioStaticBuffer(desc);
    if (!buffer->valid()) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

IAudioSource* OpenALSoundDevice::createSource(const AudioSourceDesc& desc) {
    if (failed_ || !desc.buffer) return nullptr;
    IAudioSource* source;
    if (desc.buffer->isStreamed())
        source = new OpenALAudioStreamedSource(*this, static_cast<OpenALAudioStreamedBuffer*>(desc.buffer), desc.spatial);
    else
        source = new OpenALAudioStaticSource(*this, static_cast<OpenALAudioStaticBuffer*>(desc.buffer), desc.spatial);
    sourceCreated(source);
    return source;
}

void OpenALSoundDevice::sourceCreated(IAudioSource* source) { sources_.push_back(source); }

void OpenALSoundDevice::sourceDestroyed(IAudioSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void OpenALSoundDevice::streamDestroyed(OpenALAudioStreamedSource* source) {
    streamed_.erase(std::remove(streamed_.begin(), streamed_.end(), source), streamed_.end());
}

void OpenALSoundDevice::setListenerPosition(const Vector3& p) {
    if (failed_) return;
    alListener3f(AL_POSITION, p.x, p.y, p.z);
}

void OpenALSoundDevice::setListenerVelocity(const Vector3& v) {
    if (failed_) return;
    alListener3f(AL_VELOCITY, v.x, v.y, v.z);
}

void OpenALSoundDevice::setListenerOrientation(const Vector3& at, const Vector3& up) {
    if (failed_) return;
    const float values[6] = {at.x, at.y, at.z, up.x, up.y, up.z};
    alListenerfv(AL_ORIENTATION, values);
}

std::string OpenALSoundDevice::getVendor() const {
    const ALchar* text = failed_ ? nullptr : alGetString(AL_VENDOR);
    return text ? text : "";
}

std::string OpenALSoundDevice::getRenderer() const {
    const ALchar* text = failed_ ? nullptr : alGetString(AL_RENDERER);
    return text ? text : "";
}

void OpenALSoundDevice::getVersion(int& major, int& minor) const {
    ALCint values[2] = {0, 0};
    if (device_) {
        alcGetIntegerv(device_, ALC_MAJOR_VERSION, 1, &values[0]);
        alcGetIntegerv(device_, ALC_MINOR_VERSION, 1, &values[1]);
    }
    major = values[0];
    minor = values[1];
}

void OpenALSoundDevice::setDopplerFactor(float factor) {
    if (failed_) return;
    alDopplerFactor(factor);
    alFailed("Error: ", " (OpenAL)\n");
}

float OpenALSoundDevice::getDopplerFactor() const {
    if (failed_) return 0.0f;
    const float value = alGetFloat(AL_DOPPLER_FACTOR);
    alFailed("Error: ", " (OpenAL)\n");
    return value;
}

void OpenALSoundDevice::setDopplerVelocity(float velocity) {
    if (failed_) return;
    alDopplerVelocity(velocity);
    alFailed("Error: ", " (OpenAL)\n");
}

float OpenALSoundDevice::getDopplerVelocity() const {
    if (failed_) return 0.0f;
    const float value = alGetFloat(AL_DOPPLER_VELOCITY);
    alFailedPlain("Error: Can't get doppler velocity (OpenAL)\n");
    return value;
}

void OpenALSoundDevice::setListenerGain(float gain) {
    if (failed_) return;
    alListenerf(AL_GAIN, gain);
    alFailed("Error: ", " (OpenAL)\n");
}

float OpenALSoundDevice::getListenerGain() const {
    if (failed_) return 0.0f;
    float gain = 0.0f;
    alGetListenerf(AL_GAIN, &gain);
    alFailed("Error: ", " (OpenAL)\n");
    return gain;
}

void OpenALSoundDevice::stopAll() {
    for (IAudioSource* source : sources_) source->stop();
}

void OpenALSoundDevice::updateStreams() {
    for (OpenALAudioStreamedSource* source : streamed_) source->update();
}

} // namespace talven
