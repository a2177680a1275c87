#include "audio/AudioFixtures.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

namespace talven::test {

namespace {
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
uint32_t get32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
} // namespace

std::string riffWave(const std::vector<WavChunk>& chunks) {
    std::string body = "WAVE";
    for (const WavChunk& chunk : chunks) {
        body += chunk.id;
        put32(body, chunk.size >= 0 ? static_cast<uint32_t>(chunk.size) : static_cast<uint32_t>(chunk.body.size()));
        body += chunk.body;
        if (chunk.body.size() % 2) body += '\0';
    }
    std::string out = "RIFF";
    put32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

std::string fmtBody(int channels, int rate, int bits) {
    std::string out;
    put16(out, 1);
    put16(out, static_cast<uint16_t>(channels));
    put32(out, static_cast<uint32_t>(rate));
    put32(out, static_cast<uint32_t>(rate * channels * bits / 8));
    put16(out, static_cast<uint16_t>(channels * bits / 8));
    put16(out, static_cast<uint16_t>(bits));
    return out;
}

std::string pcm16(const std::vector<int16_t>& samples) {
    std::string out;
    for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
    return out;
}

std::string wavFile(int channels, int rate, int bits, const std::string& data) {
    return riffWave({{"fmt ", fmtBody(channels, rate, bits)}, {"data", data}});
}

std::vector<float> sineTone(int rate, int channels, double seconds, double hz, double amplitude) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<float> out(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate));
        for (int c = 0; c < channels; ++c) out[i * size_t(channels) + size_t(c)] = v;
    }
    return out;
}

std::string encodeOgg(const std::vector<float>& interleaved, int channels, int rate) {
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.5f) != 0) return {};
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1234);
    std::string out;
    ogg_page page;
    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    while (ogg_stream_flush(&stream, &page)) {
        out.append(reinterpret_cast<char*>(page.header), size_t(page.header_len));
        out.append(reinterpret_cast<char*>(page.body), size_t(page.body_len));
    }
    const size_t frames = interleaved.size() / size_t(channels);
    size_t at = 0;
    bool ended = false;
    while (!ended) {
        const size_t n = std::min<size_t>(1024, frames - at);
        if (n == 0) {
            vorbis_analysis_wrote(&dsp, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) buffer[c][i] = interleaved[(at + i) * size_t(channels) + size_t(c)];
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            at += n;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) {
                    out.append(reinterpret_cast<char*>(page.header), size_t(page.header_len));
                    out.append(reinterpret_cast<char*>(page.body), size_t(page.body_len));
                    if (ogg_page_eos(&page)) ended = true;
                }
            }
        }
        if (n == 0) ended = true;
    }
    while (ogg_stream_flush(&stream, &page)) {
        out.append(reinterpret_cast<char*>(page.header), size_t(page.header_len));
        out.append(reinterpret_cast<char*>(page.body), size_t(page.body_len));
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

double Recording::rms(int channel, double start, double end) const {
    if (!channels) return 0.0;
    const size_t first = static_cast<size_t>(std::max(0.0, start) * rate);
    const size_t last = std::min(frames(), static_cast<size_t>(std::max(0.0, end) * rate));
    if (last <= first) return 0.0;
    double sum = 0.0;
    for (size_t i = first; i < last; ++i) {
        const double v = samples[i * size_t(channels) + size_t(channel)];
        sum += v * v;
    }
    return std::sqrt(sum / double(last - first));
}

std::vector<double> Recording::levels(double windowSeconds) const {
    std::vector<double> out;
    for (double t = 0.0; t + windowSeconds <= seconds(); t += windowSeconds) {
        double level = 0.0;
        for (int c = 0; c < channels; ++c) level = std::max(level, rms(c, t, t + windowSeconds));
        out.push_back(level);
    }
    return out;
}

bool readRecording(const std::string& path, Recording& out) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return false;
    size_t at = 12;
    int bits = 0, tag = 0;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = get32(p + at + 4);
        if (id == "fmt ") {
            tag = get16(p + at + 8);
            out.channels = get16(p + at + 10);
            out.rate = static_cast<int>(get32(p + at + 12));
            bits = get16(p + at + 22);
            if (tag == 0xFFFE && size >= 40) tag = get16(p + at + 32);  // the sub-format's first word
        } else if (id == "data") {
            const size_t first = at + 8;
            const size_t frameBytes = size_t(bits / 8) * size_t(out.channels);
            if (!frameBytes) return false;
            const size_t count = (bytes.size() - first) / frameBytes * size_t(out.channels);
            out.samples.resize(count);
            for (size_t i = 0; i < count; ++i) {
                const unsigned char* s = p + first + i * size_t(bits / 8);
                if (bits == 16) {
                    out.samples[i] = static_cast<int16_t>(get16(s)) / 32768.0f;
                } else if (bits == 32 && tag == 3) {
                    float f;
                    std::memcpy(&f, s, 4);
                    out.samples[i] = f;
                } else if (bits == 8) {
                    out.samples[i] = (float(*s) - 128.0f) / 128.0f;
                } else {
                    return false;
                }
            }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

std::string waveWriterConfig(const std::string& path) {
    return "[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\nfrequency = 44100\nhrtf = false\n"
           "[wave]\nfile = " + path + "\n";
}

std::vector<std::pair<size_t, size_t>> loudRuns(const std::vector<double>& levels, double threshold) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] <= threshold) continue;
        if (!runs.empty() && runs.back().first + runs.back().second == i) ++runs.back().second;
        else runs.push_back({i, 1});
    }
    return runs;
}

} // namespace talven::test
