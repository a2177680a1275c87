// Streaming and decoding costs of background music.
//
// UpdateStreams/32: 32 streamed sources playing 10 s Ogg Vorbis files on OpenAL Soft's null
// backend, which consumes sound in real time; every 100 ms (as the frame loop does) one
// updateStreams refills whatever was used up. Only this thread's time inside updateStreams counts.
// Beside it, RawOvReadInterleaved decodes the same bytes with ov_read from memory in the same
// rhythm, and RawOvRead decodes one stream in a tight loop. Bytes per second compare what
// streaming adds to decoding (aim: at most 10 %); beyond_decode_pct is the share of updateStreams
// spent outside the decoder.
//
// DecodeThroughFileSource decodes a whole 10 s file through the engine's file sources and its
// vorbisfile callbacks; DecodeFromMemory does the same with ov_read over bytes in memory (aim: at
// most 1.1 times as long).

#include "audio/AudioDecoders.h"
#include "audio/AudioFixtures.h"
#include "audio/OpenALSoundDevice.h"
#include "file/File.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

using namespace talven;

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 10.0;

// A tone with some noise, so the encoder has real work to leave for the decoder.
const std::string& musicOgg() {
    static const std::string ogg = [] {
        std::vector<float> samples(static_cast<size_t>(kSeconds * kRate));
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * std::sin(2.0f * float(M_PI) * 220.0f * float(i) / kRate) +
                         0.2f * std::sin(2.0f * float(M_PI) * 331.0f * float(i) / kRate) + noise(random);
        return test::encodeOgg(samples, 1, kRate);
    }();
    return ogg;
}

struct Memory {
    const std::string* bytes;
    size_t position = 0;
};
size_t memRead(void* to, size_t size, size_t count, void* self) {
    auto* m = static_cast<Memory*>(self);
    const size_t n = std::min(size * count, m->bytes->size() - m->position);
    std::memcpy(to, m->bytes->data() + m->position, n);
    m->position += n;
    return size ? n / size : 0;
}
int memSeek(void* self, ogg_int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(self);
    int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? int64_t(m->position) + offset
                                                                       : int64_t(m->bytes->size()) + offset;
    if (target < 0 || target > int64_t(m->bytes->size())) return -1;
    m->position = size_t(target);
    return 0;
}
long memTell(void* self) { return long(static_cast<Memory*>(self)->position); }

// Decodes the whole stream with plain ov_read over memory; returns the bytes decoded.
size_t rawDecode(const std::string& ogg) {
    Memory memory{&ogg};
    OggVorbis_File vorbis;
    if (ov_open_callbacks(&memory, &vorbis, nullptr, 0, ov_callbacks{memRead, memSeek, nullptr, memTell}) != 0) return 0;
    static char block[16384];
    size_t total = 0;
    int section = 0;
    for (;;) {
        const long n = ov_read(&vorbis, block, sizeof block, 0, 2, 1, &section);
        if (n <= 0) break;
        total += size_t(n);
    }
    ov_clear(&vorbis);
    return total;
}

// CPU time of this thread: the mixer thread of OpenAL runs beside it on a machine of two cores,
// and its time slices are not the streaming's cost.
double threadSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Counts what the sources pull through it and the time spent decoding it.
class CountingStream final : public IStreamedData {
public:
    explicit CountingStream(std::unique_ptr<StreamedOggVorbis> inner) : inner_(std::move(inner)) {}
    int read(void* to, int size) override {
        const double start = threadSeconds();
        const int n = inner_->read(to, size);
        decodeSeconds += threadSeconds() - start;
        bytes += n;
        return n;
    }
    int getChunkSize() const override { return inner_->getChunkSize(); }
    void rewind() override { inner_->rewind(); }
    int64_t bytes = 0;
    double decodeSeconds = 0.0;

private:
    std::unique_ptr<StreamedOggVorbis> inner_;
};

void UpdateStreams(benchmark::State& state) {
    setenv("ALSOFT_DRIVERS", "null", 1);
    OpenALSoundDevice device;
    if (device.isFailed()) {
        state.SkipWithError("no OpenAL device");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<CountingStream>> streams;
    std::vector<std::unique_ptr<IAudioBuffer>> buffers;
    std::vector<std::unique_ptr<IAudioSource>> sources;
    for (int i = 0; i < count; ++i) {
        auto loader = std::make_unique<AudioOGGLoader>();
        std::string error;
        if (!loader->openMemory(reinterpret_cast<const uint8_t*>(musicOgg().data()), musicOgg().size(), error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        streams.push_back(std::make_unique<CountingStream>(std::make_unique<StreamedOggVorbis>(std::move(loader))));
        AudioBufferDesc desc;
        desc.format = AUDIO_MONO16;
        desc.frequency = kRate;
        desc.streamReader = streams.back().get();
        buffers.emplace_back(device.createBuffer(desc));
        sources.emplace_back(device.createSource({buffers.back().get(), false}));
        sources.back()->play(1.0f, 0, 0.0f);
    }
    int64_t before = 0;
    double decodeBefore = 0.0;
    for (auto& s : streams) {
        before += s->bytes;
        decodeBefore += s->decodeSeconds;
    }
    double total = 0.0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double start = threadSeconds();
        device.updateStreams();
        const double spent = threadSeconds() - start;
        total += spent;
        state.SetIterationTime(spent);
    }
    int64_t after = 0;
    double decodeAfter = 0.0;
    for (auto& s : streams) {
        after += s->bytes;
        decodeAfter += s->decodeSeconds;
    }
    state.SetBytesProcessed(after - before);
    state.counters["sources"] = count;
    // What updateStreams spends beyond decoding (queueing, uploads, state checks), relative to
    // the decoding it does.
    const double decode = decodeAfter - decodeBefore;
    state.counters["beyond_decode_pct"] = decode > 0 ? 100.0 * (total - decode) / decode : 0.0;
    sources.clear();
}
BENCHMARK(UpdateStreams)->Arg(32)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The same work without the engine: 32 decoders over the same bytes, each asked with ov_read for
// the 100 ms of sound a source uses up between two refills, after the same 100 ms pause (so the
// decoders' state is as cold as the streamed sources' is).
void RawOvReadInterleaved(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<Memory> memories(static_cast<size_t>(count), Memory{&musicOgg()});
    std::vector<OggVorbis_File> decoders(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (ov_open_callbacks(&memories[size_t(i)], &decoders[size_t(i)], nullptr, 0,
                              ov_callbacks{memRead, memSeek, nullptr, memTell}) != 0) {
            state.SkipWithError("ov_open_callbacks failed");
            return;
        }
    std::vector<char> block(kRate / 10 * 2);
    int64_t bytes = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double start = threadSeconds();
        for (OggVorbis_File& vorbis : decoders) {
            int filled = 0, section = 0;
            while (filled < int(block.size())) {
                long n = ov_read(&vorbis, block.data() + filled, int(block.size()) - filled, 0, 2, 1, &section);
                if (n <= 0) {
                    ov_pcm_seek(&vorbis, 0);
                    continue;
                }
                filled += int(n);
            }
            bytes += filled;
        }
        state.SetIterationTime(threadSeconds() - start);
    }
    for (OggVorbis_File& vorbis : decoders) ov_clear(&vorbis);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(RawOvReadInterleaved)->Arg(32)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void RawOvRead(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) bytes += rawDecode(musicOgg());
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(RawOvRead)->Unit(benchmark::kMillisecond);

void DecodeFromMemory(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) bytes += rawDecode(musicOgg());
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(DecodeFromMemory)->Unit(benchmark::kMillisecond);

void DecodeThroughFileSource(benchmark::State& state) {
    test::TempDir dir;
    test::writeFile(dir / "music.ogg", musicOgg());
    FileSystem::instance().clear();
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
    size_t bytes = 0;
    for (auto _ : state) {
        DecodedSound sound;
        std::string error;
        if (!decodeOggFile("music.ogg", sound, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        bytes += sound.data.size();
        benchmark::DoNotOptimize(sound.data.data());
    }
    state.SetBytesProcessed(int64_t(bytes));
    FileSystem::instance().clear();
}
BENCHMARK(DecodeThroughFileSource)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
