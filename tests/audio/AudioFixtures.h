#pragma once
// Sounds made for the audio tests: WAV files byte by byte (so malformed ones are easy to write),
// Ogg Vorbis files encoded here with libvorbisenc, and a reader for what OpenAL's wave-file
// backend recorded, with levels per channel over windows of time.

#include <cstdint>
#include <string>
#include <vector>

namespace talven::test {

// One RIFF chunk: identifier and body; size overrides the size field when not negative.
struct WavChunk {
    std::string id;
    std::string body;
    int64_t size = -1;
};
std::string riffWave(const std::vector<WavChunk>& chunks);
// A "fmt " body of 16 bytes (PCM tag 1).
std::string fmtBody(int channels, int rate, int bits);
// 16-bit signed samples, little-endian.
std::string pcm16(const std::vector<int16_t>& samples);
// A whole PCM WAV file.
std::string wavFile(int channels, int rate, int bits, const std::string& data);
// A sine tone of frequency hz, interleaved over channels, amplitude 0..1 of full scale.
std::vector<float> sineTone(int rate, int channels, double seconds, double hz, double amplitude);
// Encodes interleaved float samples (-1..1) as Ogg Vorbis.
std::string encodeOgg(const std::vector<float>& interleaved, int channels, int rate);

struct Recording {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved, -1..1
    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
    double seconds() const { return rate ? double(frames()) / rate : 0.0; }
    // Root mean square of one channel over [start, end) seconds.
    double rms(int channel, double start, double end) const;
    // Per window of windowSeconds: the louder channel's RMS.
    std::vector<double> levels(double windowSeconds) const;
};
// Reads a WAV file as OpenAL's wave writer leaves it (16-bit or float, plain or extensible fmt),
// taking the data up to the end of the file whatever its header says.
bool readRecording(const std::string& path, Recording& out);

// The ALSOFT_CONF text that records stereo 16-bit at 44100 Hz into path.
std::string waveWriterConfig(const std::string& path);

// Runs of windows above threshold: (first window, window count) each.
std::vector<std::pair<size_t, size_t>> loudRuns(const std::vector<double>& levels, double threshold);

} // namespace talven::test
