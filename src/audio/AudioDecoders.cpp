/*
 * Decodes sound into PCM in two ways. WAV is decoded by walking the RIFF chunks of a buffer in
 * memory, and Ogg Vorbis is decoded by vorbisfile. vorbisfile reads either an engine File through
 * VorbisFileWrap, which keeps its own position and size, or a memory cursor. openFile and
 * openMemory both end in finishOpen, which checks the stream and sets the 16-bit format and chunk
 * size. read, getTotalSamples and rewind only act after a successful open. decodeOggFile drains
 * one loader into a DecodedSound.
 */
#include "audio/AudioDecoders.h"

#include <algorithm>
#include <cstring>

namespace talven {

namespace {

// The top byte is cast to uint32_t before its shift, so a byte of 0x80 or more reaches bit 31
// without overflowing a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// ov_read's output: little-endian, 16-bit, signed.
long readPcm(OggVorbis_File* vorbis, uint8_t* destination, int size) {
    int section = 0;
    // Asks vorbisfile for little-endian, 2-byte, signed samples. The result is the number of bytes
    // written, 0 at the end, or a negative error such as OV_HOLE. The section number is not used.
    return ov_read(vorbis, reinterpret_cast<char*>(destination), size, 0, 2, 1, &section);
}

} // namespace

bool decodeWav(const uint8_t* bytes, size_t size, DecodedSound& out, std::string& error) {
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        error = "not a RIFF WAVE file";
        return false;
    }
    bool haveFormat = false;
    int channels = 0, rate = 0, bits = 0;
    uint64_t dataOffset = 0, dataSize = 0;
    bool haveData = false;
    // 64-bit offsets: a chunk size near 4 GiB must not wrap the walk back into the file.
    uint64_t at = 12;
    // A chunk header needs 8 bytes. Fewer trailing bytes, or a skip past the end, just end the
    // walk.
    while (at + 8 <= size) {
        const uint8_t* header = bytes + at;
        const uint64_t chunkSize = le32(header + 4);
        const uint64_t body = at + 8;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            // Only the first 16 bytes are read (channels at 2, rate at 4, bits at 14), so longer
            // extended headers up to 28 bytes pass.
            if (chunkSize < 16 || chunkSize > 28) {
                error = "fmt chunk of " + std::to_string(chunkSize) + " bytes";
                return false;
            }
            if (body + chunkSize > size) {
                error = "fmt chunk past the end of the file";
                return false;
            }
            channels = le16(bytes + body + 2);
            // Clamped before the cast so a huge rate cannot turn negative. A rate of 0 stays 0 and
            // is refused below.
            rate = static_cast<int>(std::min<uint32_t>(le32(bytes + body + 4), 0x7fffffff));
            bits = le16(bytes + body + 14);
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0 && !haveData) {
            if (body + chunkSize > size) {
                error = "data chunk of " + std::to_string(chunkSize) + " bytes past the end of the file";
                return false;
            }
            // The first data chunk is the sound; a "fmt " may still follow it.
            dataOffset = body;
            dataSize = chunkSize;
            haveData = true;
        }
        // Odd-sized chunks carry one pad byte. A 5-byte chunk at body 20 puts the next header at
        // 26.
        at = body + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat) {
        error = "no fmt chunk";
        return false;
    }
    if (!haveData) {
        error = "no data chunk";
        return false;
    }
    if (rate <= 0) {
        error = "sample rate of 0";
        return false;
    }
    if (channels != 1 && channels != 2) {
        error = std::to_string(channels) + " channels";
        return false;
    }
    if (bits != 8 && bits != 16) {
        error = std::to_string(bits) + " bits per sample";
        return false;
    }
    out.channels = channels;
    out.frequency = rate;
    out.format = channels == 1 ? (bits == 16 ? AUDIO_MONO16 : AUDIO_MONO8) : (bits == 16 ? AUDIO_STEREO16 : AUDIO_STEREO8);
    const uint64_t frame = static_cast<uint64_t>(bytesPerFrame(out.format));
    // Drops a trailing partial frame. With 4-byte frames, 10 data bytes keep 8.
    const uint64_t whole = dataSize / frame * frame;
    out.data.assign(bytes + dataOffset, bytes + dataOffset + whole);
    return true;
}

void mixDownToMono(DecodedSound& sound) {
    if (sound.format == AUDIO_STEREO8) {
        const size_t frames = sound.data.size() / 2;
        for (size_t i = 0; i < frames; ++i)
            sound.data[i] = static_cast<uint8_t>((unsigned(sound.data[2 * i]) + sound.data[2 * i + 1]) / 2);
        sound.data.resize(frames);
        sound.format = AUDIO_MONO8;
    } else if (sound.format == AUDIO_STEREO16) {
        const size_t frames = sound.data.size() / 4;
        for (size_t i = 0; i < frames; ++i) {
            const int left = static_cast<int16_t>(le16(&sound.data[4 * i]));
            const int right = static_cast<int16_t>(le16(&sound.data[4 * i + 2]));
            // Integer division truncates toward zero, so -3 and 0 give -1. The write to 2i and
            // 2i+1 never overtakes the reads at 4i and later.
            const auto mono = static_cast<uint16_t>(static_cast<int16_t>((left + right) / 2));
            sound.data[2 * i] = static_cast<uint8_t>(mono & 0xff);
            sound.data[2 * i + 1] = static_cast<uint8_t>(mono >> 8);
        }
        sound.data.resize(frames * 2);
        sound.format = AUDIO_MONO16;
    } else {
        // Mono and any other format are returned untouched, channels included.
        return;
    }
    sound.channels = 1;
}

// --- vorbisfile over engine files ---

VorbisFileWrap::VorbisFileWrap(std::unique_ptr<File> file) : file_(std::move(file)) {
    // A negative size from the file counts as 0. The seek keeps the file in step with position_,
    // which starts at 0.
    size_ = std::max(0, file_->getSize());
    file_->seek(0);
}

ov_callbacks VorbisFileWrap::callbacks() {
    ov_callbacks c;
    c.read_func = &VorbisFileWrap::read;
    c.seek_func = &VorbisFileWrap::seek;
    // vorbisfile must not close the file; it is released when the wrap is destroyed.
    c.close_func = nullptr;  // the wrap owns the file
    c.tell_func = &VorbisFileWrap::tell;
    return c;
}

size_t VorbisFileWrap::read(void* destination, size_t size, size_t count, void* self) {
    auto* wrap = static_cast<VorbisFileWrap*>(self);
    // Capped at 1 GiB so the cast to int below stays positive.
    const size_t want = std::min<size_t>(size * count, 1u << 30);
    if (want == 0) return 0;
    const int got = wrap->file_->read(destination, static_cast<int>(want));
    if (got <= 0) return 0;
    wrap->position_ += got;
    // Returns whole items. Bytes of a partial item still advance position_.
    return size == 1 ? static_cast<size_t>(got) : static_cast<size_t>(got) / size;
}

int VorbisFileWrap::seek(void* self, ogg_int64_t offset, int whence) {
    auto* wrap = static_cast<VorbisFileWrap*>(self);
    int64_t target = offset;
    if (whence == SEEK_CUR) target = wrap->position_ + offset;
    else if (whence == SEEK_END) target = wrap->size_ + offset;
    // Out-of-range targets return -1 without moving. The file's own seek must succeed before
    // position_ changes.
    if (target < 0 || target > wrap->size_) return -1;
    if (wrap->file_->seek(static_cast<int>(target)) != 0) return -1;
    wrap->position_ = target;
    return 0;
}

long VorbisFileWrap::tell(void* self) { return static_cast<long>(static_cast<VorbisFileWrap*>(self)->position_); }

namespace {

using MemorySource = AudioOGGLoader::MemoryCursor;

size_t memoryRead(void* destination, size_t size, size_t count, void* self) {
    auto* m = static_cast<MemorySource*>(self);
    // Clamped to the bytes left, so at the end this returns 0, which ends the stream. A size of 0
    // returns 0 instead of dividing.
    const size_t want = std::min(size * count, m->size - m->position);
    std::memcpy(destination, m->bytes + m->position, want);
    m->position += want;
    return size == 0 ? 0 : want / size;
}

int memorySeek(void* self, ogg_int64_t offset, int whence) {
    auto* m = static_cast<MemorySource*>(self);
    int64_t target = offset;
    if (whence == SEEK_CUR) target = static_cast<int64_t>(m->position) + offset;
    else if (whence == SEEK_END) target = static_cast<int64_t>(m->size) + offset;
    // Targets from 0 up to size are accepted; seeking exactly to the end is allowed.
    if (target < 0 || target > static_cast<int64_t>(m->size)) return -1;
    m->position = static_cast<size_t>(target);
    return 0;
}

long memoryTell(void* self) { return static_cast<long>(static_cast<MemorySource*>(self)->position); }

std::string vorbisError(int code) {
    switch (code) {
    case OV_EREAD: return "read error";
    case OV_ENOTVORBIS: return "not an Ogg Vorbis stream";
    case OV_EVERSION: return "unsupported Vorbis version";
    case OV_EBADHEADER: return "bad Vorbis header";
    case OV_EFAULT: return "decoder fault";
    default: return "not a readable Ogg Vorbis stream (" + std::to_string(code) + ")";
    }
}

} // namespace

AudioOGGLoader::~AudioOGGLoader() {
    // ov_clear runs only after ov_open_callbacks has succeeded, which is when finishOpen sets
    // opened_.
    if (opened_) ov_clear(&vorbis_);
}

bool AudioOGGLoader::open(const std::string& path, std::string& error) {
    std::unique_ptr<File> file = talven::openFile(path, FILE_READ);
    if (!file) {
        error = "file not found";
        return false;
    }
    return openFile(std::move(file), error);
}

bool AudioOGGLoader::openFile(std::unique_ptr<File> file, std::string& error) {
    // The wrap is kept as a member because vorbisfile calls back into it for as long as the stream
    // is open.
    wrap_ = std::make_unique<VorbisFileWrap>(std::move(file));
    return finishOpen(ov_open_callbacks(wrap_.get(), &vorbis_, nullptr, 0, VorbisFileWrap::callbacks()), error);
}

bool AudioOGGLoader::openMemory(const uint8_t* bytes, size_t size, std::string& error) {
    memory_ = MemoryCursor{bytes, size, 0};
    ov_callbacks c{memoryRead, memorySeek, nullptr, memoryTell};
    return finishOpen(ov_open_callbacks(&memory_, &vorbis_, nullptr, 0, c), error);
}

bool AudioOGGLoader::finishOpen(int result, std::string& error) {
    if (result != 0) {
        error = vorbisError(result);
        return false;
    }
    // Set before the stream check, so a stream refused for its channels or rate is still cleared
    // by the destructor.
    opened_ = true;
    vorbis_info* info = ov_info(&vorbis_, -1);
    if (!info || (info->channels != 1 && info->channels != 2) || info->rate <= 0) {
        error = info ? std::to_string(info->channels) + " channels at " + std::to_string(info->rate) + " Hz"
                     : "no stream information";
        return false;
    }
    channels_ = info->channels;
    frequency_ = static_cast<int>(info->rate);
    if (channels_ == 1) {
        format_ = AUDIO_MONO16;
        // A quarter second of 16-bit mono is frequency/4 frames of 2 bytes, rounded down to even.
        // At 22051 Hz that is 11025 rounded to 11024. Stereo frames are 4 bytes, so the size is
        // the frequency rounded down to a multiple of 4.
        chunkSize_ = (frequency_ / 2) & ~1;
    } else {
        format_ = AUDIO_STEREO16;
        chunkSize_ = frequency_ & ~3;
    }
    return true;
}

int AudioOGGLoader::read(int size, void* destination) {
    if (!opened_ || size <= 0) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    int filled = 0;
    int holes = 0;
    // ov_read may return less than asked, so it is called until the buffer is full or the stream
    // stops.
    while (filled < size) {
        const long n = readPcm(&vorbis_, out + filled, size - filled);
        // A gap in the stream: decoding goes on after it, but a stream of nothing else ends.
        if (n == OV_HOLE && ++holes < 64) continue;
        if (n <= 0) break;
        filled += static_cast<int>(n);
    }
    return filled;
}

// ov_pcm_total counts samples per channel and is negative on failure, which callers must allow
// for.
int64_t AudioOGGLoader::getTotalSamples() { return opened_ ? ov_pcm_total(&vorbis_, -1) : 0; }

void AudioOGGLoader::rewind() {
    if (opened_) ov_pcm_seek(&vorbis_, 0);
}

bool decodeOggFile(const std::string& path, DecodedSound& out, std::string& error) {
    AudioOGGLoader loader;
    if (!loader.open(path, error)) return false;
    out.format = loader.format();
    out.frequency = loader.frequency();
    out.channels = loader.channels();
    out.data.clear();
    // The stream's own length is only a hint: a damaged file can claim any length, so the guess
    // reserves at most what a few minutes of sound take and the rest grows as it is decoded.
    const int64_t total = loader.getTotalSamples();
    // Two bytes per sample per channel, capped at 32 MiB. That is about 190 s of 44.1 kHz stereo
    // at 176400 bytes a second.
    const int64_t bytes = total > 0 ? total * 2 * out.channels : 0;
    out.data.reserve(static_cast<size_t>(std::min<int64_t>(bytes, int64_t(32) << 20)));
    uint8_t block[16384];
    for (;;) {
        const int n = loader.read(sizeof block, block);
        // A read error stops decoding the same way as the end of the stream, and whatever was
        // decoded is still returned as success.
        if (n <= 0) break;
        out.data.insert(out.data.end(), block, block + n);
    }
    return true;
}

} // namespace talven
