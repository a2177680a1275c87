// The engine's own WAV reader: well-formed files of every supported layout, and files whose headers
// lie, which must be refused with a reason and without reading past the bytes given.
#include "audio/AudioDecoders.h"
#include "audio/AudioFixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace talven {
namespace {

using test::WavChunk;

bool decode(const std::string& file, DecodedSound& sound, std::string& error) {
    // An exact-size heap copy: any read past the end is a heap overflow the sanitizers catch.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[file.size() ? file.size() : 1]);
    std::copy(file.begin(), file.end(), bytes.get());
    return decodeWav(bytes.get(), file.size(), sound, error);
}

TEST(WavDecode, ReadsEachLayout) {
    struct Case {
        int channels, bits, format;
    } cases[] = {{1, 8, AUDIO_MONO8}, {2, 8, AUDIO_STEREO8}, {1, 16, AUDIO_MONO16}, {2, 16, AUDIO_STEREO16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
        const std::string data(c.channels * c.bits / 8 * 100, '\x11');
        DecodedSound sound;
        std::string error;
        ASSERT_TRUE(decode(test::wavFile(c.channels, 22050, c.bits, data), sound, error)) << error;
        EXPECT_EQ(sound.format, c.format);
        EXPECT_EQ(sound.frequency, 22050);
        EXPECT_EQ(sound.channels, c.channels);
        EXPECT_EQ(sound.data.size(), data.size());
    }
}

TEST(WavDecode, WalksOddSizedChunksAndDropsPartialFrames) {
    // An odd-sized chunk before the data is followed by a pad byte; the data ends in half a frame.
    const std::string data = test::pcm16({1, 2, 3, -4}) + "\x7f";
    const std::string file = test::riffWave({{"fmt ", test::fmtBody(2, 44100, 16)}, {"LIST", "abc"}, {"data", data}});
    DecodedSound sound;
    std::string error;
    ASSERT_TRUE(decode(file, sound, error)) << error;
    EXPECT_EQ(sound.data.size(), 8u);  // two whole stereo frames
    mixDownToMono(sound);
    ASSERT_EQ(sound.data.size(), 4u);
    EXPECT_EQ(sound.format, AUDIO_MONO16);
    EXPECT_EQ(int16_t(sound.data[0] | sound.data[1] << 8), 1);   // (1 + 2) / 2
    EXPECT_EQ(int16_t(sound.data[2] | sound.data[3] << 8), 0);   // (3 - 4) / 2 truncates toward zero
}

TEST(WavDecode, FindsTheFormatAfterTheData) {
    const std::string file = test::riffWave({{"data", test::pcm16({5, 6})}, {"fmt ", test::fmtBody(1, 11025, 16)}});
    DecodedSound sound;
    std::string error;
    ASSERT_TRUE(decode(file, sound, error)) << error;
    EXPECT_EQ(sound.frequency, 11025);
    EXPECT_EQ(sound.data.size(), 4u);
}

TEST(WavDecode, MixesEightBitStereoAsUnsigned) {
    DecodedSound sound;
    std::string error;
    ASSERT_TRUE(decode(test::wavFile(2, 8000, 8, std::string("\xff\x01\x80\x81", 4)), sound, error));
    mixDownToMono(sound);
    ASSERT_EQ(sound.data.size(), 2u);
    EXPECT_EQ(sound.data[0], 128);  // (255 + 1) / 2
    EXPECT_EQ(sound.data[1], 128);  // (128 + 129) / 2
    EXPECT_EQ(sound.format, AUDIO_MONO8);
}

TEST(WavDecode, RefusesMalformedFiles) {
    const std::string fmt = test::fmtBody(1, 22050, 16);
    const std::string data = test::pcm16({1, 2, 3, 4});
    std::string fmt40 = test::fmtBody(1, 22050, 16) + std::string(24, '\0');
    struct Case {
        const char* name;
        std::string file;
        const char* reason;
    } cases[] = {
        {"empty", "", "not a RIFF WAVE file"},
        {"no RIFF", "RIFX" + test::wavFile(1, 22050, 16, data).substr(4), "not a RIFF WAVE file"},
        {"no WAVE", test::wavFile(1, 22050, 16, data).replace(8, 4, "AVI "), "not a RIFF WAVE file"},
        {"no fmt", test::riffWave({{"data", data}}), "no fmt chunk"},
        {"no data", test::riffWave({{"fmt ", fmt}}), "no data chunk"},
        {"fmt of 40 bytes", test::riffWave({{"fmt ", fmt40}, {"data", data}}), "fmt chunk of 40 bytes"},
        {"fmt of 12 bytes", test::riffWave({{"fmt ", fmt.substr(0, 12)}, {"data", data}}), "fmt chunk of 12 bytes"},
        {"fmt cut off", test::riffWave({{"fmt ", fmt.substr(0, 10), 16}}), "fmt chunk past the end of the file"},
        {"24-bit", test::wavFile(1, 22050, 24, data.substr(0, 6)), "24 bits per sample"},
        {"3 channels", test::wavFile(3, 22050, 16, data.substr(0, 6)), "3 channels"},
        {"0 channels", test::wavFile(0, 22050, 16, data), "0 channels"},
        {"rate 0", test::wavFile(1, 0, 16, data), "sample rate of 0"},
        {"data past the end", test::riffWave({{"fmt ", fmt}, {"data", data, 1000}}),
         "data chunk of 1000 bytes past the end of the file"},
        {"data of 4 GiB", test::riffWave({{"fmt ", fmt}, {"data", data, 0xFFFFFFF0}}),
         "data chunk of 4294967280 bytes past the end of the file"},
        // A chunk size that would wrap a 32-bit offset back to the start of the file.
        {"wrapping chunk", test::riffWave({{"JUNK", "", 0xFFFFFFF4}, {"fmt ", fmt}, {"data", data}}), "no fmt chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedSound sound;
        std::string error;
        EXPECT_FALSE(decode(c.file, sound, error));
        EXPECT_EQ(error, c.reason);
        EXPECT_TRUE(sound.data.empty());
    }
}

} // namespace
} // namespace talven
