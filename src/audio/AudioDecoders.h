#pragma once
// Sound files into PCM: WAV by a chunk walker of our own, Ogg Vorbis through vorbisfile reading the
// engine's file sources (so sounds inside archives load like any other file), and the streaming
// reader that feeds music to a streamed source a chunk at a time.

#include "audio/ISoundDevice.h"
#include "base/FileAccess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vorbis/vorbisfile.h>

namespace talven {

struct DecodedSound {
    int format = AUDIO_MONO16;
    int frequency = 0;
    int channels = 0;
    std::vector<uint8_t> data;
};

// Parses a whole WAV file held in memory. Every size is checked against the bytes present, so a
// header cannot make it read or allocate past the file. Refuses (false, error filled without
// "Error: " or newline) files without RIFF/WAVE, without a well-formed "fmt " before "data", with a
// rate of 0, channels other than 1 or 2, depths other than 8 or 16, or data past the end. Data that
// is not a whole number of frames loses its trailing partial frame.
bool decodeWav(const uint8_t* bytes, size_t size, DecodedSound& out, std::string& error);

// Stereo to mono by averaging the channels (8-bit as unsigned, 16-bit as signed, truncated toward
// zero); mono sounds are left alone.
void mixDownToMono(DecodedSound& sound);

// vorbisfile's I/O over an engine File. The wrap owns the file and must outlive the decoder.
class VorbisFileWrap {
public:
    explicit VorbisFileWrap(std::unique_ptr<File> file);
    static ov_callbacks callbacks();
    File& file() { return *file_; }

private:
    static size_t read(void* destination, size_t size, size_t count, void* self);
    static int seek(void* self, ogg_int64_t offset, int whence);
    static long tell(void* self);

    std::unique_ptr<File> file_;
    int64_t position_ = 0;
    int64_t size_ = 0;
};

// Decodes a whole Ogg Vorbis file (opened through the file sources) as 16-bit PCM.
bool decodeOggFile(const std::string& path, DecodedSound& out, std::string& error);

// An open Ogg Vorbis stream for background music.
class AudioOGGLoader {
public:
    AudioOGGLoader() = default;
    virtual ~AudioOGGLoader();
    AudioOGGLoader(const AudioOGGLoader&) = delete;
    AudioOGGLoader& operator=(const AudioOGGLoader&) = delete;

    // Opens the file through the file sources; false (with error) when it is missing or not a
    // mono or stereo Ogg Vorbis stream.
    bool open(const std::string& path, std::string& error);
    // The same over an already open file, which the loader keeps.
    bool openFile(std::unique_ptr<File> file, std::string& error);
    // Opens a stream held in memory (benchmarks and tests); the bytes must outlive the loader.
    bool openMemory(const uint8_t* bytes, size_t size, std::string& error);
    // Decodes up to size bytes of 16-bit interleaved PCM; 0 at the end of the stream.
    virtual int read(int size, void* destination);
    virtual int64_t getTotalSamples();
    void rewind();

    int format() const { return format_; }
    int frequency() const { return frequency_; }
    int channels() const { return channels_; }
    // A quarter of a second in whole frames.
    int chunkSize() const { return chunkSize_; }

private:
    bool finishOpen(int result, std::string& error);

public:
    struct MemoryCursor {
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        size_t position = 0;
    };

private:
    std::unique_ptr<VorbisFileWrap> wrap_;
    MemoryCursor memory_;
    OggVorbis_File vorbis_ = {};
    bool opened_ = false;
    int format_ = AUDIO_MONO16;
    int frequency_ = 0;
    int channels_ = 0;
    int chunkSize_ = 0;
};

// The streaming side of a loader: what a streamed source pulls its chunks from. Owns the loader.
class StreamedOggVorbis final : public IStreamedData {
public:
    explicit StreamedOggVorbis(std::unique_ptr<AudioOGGLoader> loader) : loader_(std::move(loader)) {}
    int read(void* destination, int size) override { return loader_->read(size, destination); }
    int getChunkSize() const override { return loader_->chunkSize(); }
    void rewind() override { loader_->rewind(); }
    AudioOGGLoader& loader() { return *loader_; }

private:
    std::unique_ptr<AudioOGGLoader> loader_;
};

} // namespace talven
