// libFuzzer target for the sound readers: input starting with the Ogg capture pattern goes to the
// Ogg Vorbis loader through the engine's file callbacks (reads handed out in small uneven pieces,
// as an archive may), everything else to the WAV reader. A decoded sound must be whole frames of
// no more bytes than the input can describe, and a refusal must say why.
#include "audio/AudioDecoders.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void checkOgg(const uint8_t* data, size_t size) {
    talven::AudioOGGLoader loader;
    std::string error;
    if (!loader.openFile(std::make_unique<talven::fuzz::MemoryFile>(data, size, 7), error)) {
        if (error.empty()) std::abort();
        return;
    }
    if (loader.channels() < 1 || loader.channels() > 2 || loader.frequency() <= 0) std::abort();
    if (loader.chunkSize() % (2 * loader.channels()) != 0) std::abort();
    // Long streams are cut short: what matters is every read staying inside its block.
    std::vector<uint8_t> block(4096);
    size_t total = 0;
    for (int n; total < (size_t(1) << 22) && (n = loader.read(int(block.size()), block.data())) > 0;) {
        if (n > int(block.size())) std::abort();
        total += size_t(n);
    }
    loader.rewind();
    loader.read(int(block.size()), block.data());
}

void checkWav(const uint8_t* data, size_t size) {
    talven::DecodedSound sound;
    std::string error;
    if (!talven::decodeWav(data, size, sound, error)) {
        if (error.empty() || !sound.data.empty()) std::abort();
        return;
    }
    const int frame = talven::bytesPerFrame(sound.format);
    if (frame == 0 || sound.frequency <= 0 || sound.data.size() % size_t(frame) != 0 || sound.data.size() > size)
        std::abort();
    const size_t frames = sound.data.size() / size_t(frame);
    talven::mixDownToMono(sound);
    if (sound.channels != 1 || sound.data.size() != frames * size_t(talven::bytesPerFrame(sound.format))) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    talven::fuzz::logWhenAsked();
    if (size >= 4 && std::memcmp(data, "OggS", 4) == 0) checkOgg(data, size);
    else checkWav(data, size);
    return 0;
}
