// What the engine really plays: each game runs with OpenAL Soft's wave writer as its output, and
// the recording is measured in windows (levels per channel, runs of sound and of a louder marker).
// The games pace themselves in real time, so these tests run alone.
#include "audio/AudioFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talven {
namespace {

using test::EngineRun;
using test::Recording;
using test::TestGame;

constexpr double kWindow = 0.01;    // seconds per measuring window
constexpr double kSound = 0.04;     // a window above this level carries sound
// ... and above this one, the loud marker. The marked tones play at about 0.34 in the marker and
// 0.08 after it; a window of a few cycles measures a little above or below its tone's level, so
// the threshold sits well between the two.
constexpr double kMarker = 0.2;

std::string gameXml() {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic><display><width>160</width><height>120</height><fullscreen>false</fullscreen><vsync>false</vsync></display></graphic>
  <audio enable="true"/>
  <logging><file enable="true" filename="log.txt"/></logging>
</game>
)";
}

// PCM 16-bit mono of a sine at 440 Hz; the first markerSeconds at amplitude 0.8, the rest at low.
std::string markedTonePcm(int rate, double seconds, double markerSeconds, double low) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double amplitude = double(i) < markerSeconds * rate ? 0.8 : low;
        samples[i] = static_cast<int16_t>(32767 * amplitude * std::sin(2 * M_PI * 440 * double(i) / rate));
    }
    return test::pcm16(samples);
}

std::string markedToneOgg(double seconds, double markerSeconds, double low) {
    const int rate = 22050;
    std::vector<float> samples(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double amplitude = double(i) < markerSeconds * rate ? 0.8 : low;
        samples[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 440 * double(i) / rate));
    }
    return test::encodeOgg(samples, 1, rate);
}

// Every script counts time in t (milliseconds of frame time) and calls step(t) each frame.
const char* const kClock = R"(
t = 0
function update(dt)
    t = t + dt
    step(t)
end
function onCamera()
    local cam = createCamera("cam", 60, 0.1, 2000)
    link(getRootNode(), cam)
    setCamera(cam)
    return cam
end
)";

class RealOutput : public ::testing::Test {
protected:
    void SetUp() override {
        game.writeGameXml(gameXml());
        game.addFile("tone.wav", test::wavFile(1, 22050, 16, markedTonePcm(22050, 1.0, 0.0, 0.5)));
        game.addFile("alsoft.conf", test::waveWriterConfig(game.gameDir() + "/out.wav"));
    }
    // Runs the script and reads what was played.
    Recording record(const std::string& script) {
        TestGame::Options options;
        game.addFile("main.lua", std::string(kClock) + script);
        options.args = {"-script", "main.lua"};
        options.env["ALSOFT_CONF"] = game.gameDir() + "/alsoft.conf";
        options.env["ALSOFT_DRIVERS"] = "wave";
        options.env["TALVEN_MAX_FRAMES"] = "1200";
        options.timeoutMs = 30000;
        run = game.run(options);
        Recording recording;
        EXPECT_EQ(run.exitCode, 0) << run.stderrText << run.log;
        EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("  Driver: OpenAL\n"), std::string::npos) << run.log;
        EXPECT_TRUE(test::readRecording(game.gameDir() + "/out.wav", recording));
        EXPECT_EQ(recording.rate, 44100);
        EXPECT_EQ(recording.channels, 2);
        return recording;
    }
    static double seconds(size_t windows) { return double(windows) * kWindow; }

    TestGame game;
    EngineRun run;
};

TEST_F(RealOutput, LeftAndRightFollowTheCameraAtEveryYaw) {
    // Four phases: a source placed to the camera's right or left, then taken out of range.
    const Recording rec = record(R"(
phases = { {0, 1}, {math.pi / 2, -1}, {-math.pi / 2, 1}, {math.pi, -1} }
function init()
    cam = onCamera()
    src = createAudioSource("src", "tone.wav", 50, 10, 1, 0)
    link(getRootNode(), src)
    setTranslation(src, 0, 0, 1000)
end
function step(t)
    local phase = math.floor(t / 1000) + 1
    if phase > #phases then requestExit() return end
    local yaw, side = phases[phase][1], phases[phase][2]
    setRotation(cam, 0, yaw, 0)
    if t % 1000 < 600 then
        setTranslation(src, localToWorld(cam, 5 * side, 0, 0))
    else
        setTranslation(src, 0, 0, 1000)
    end
end
)");
    const auto runs = test::loudRuns(rec.levels(kWindow), kSound);
    ASSERT_EQ(runs.size(), 4u);
    const int sides[] = {1, -1, 1, -1};
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("phase " + std::to_string(i));
        // The middle of the run, clear of the fade in and out.
        const double start = seconds(runs[i].first) + 0.1, end = seconds(runs[i].first + runs[i].second) - 0.1;
        ASSERT_GT(end, start);
        const double left = rec.rms(0, start, end), right = rec.rms(1, start, end);
        if (sides[i] > 0) EXPECT_GT(right, 3 * left) << left << " " << right;
        else EXPECT_GT(left, 3 * right) << left << " " << right;
    }
}

TEST_F(RealOutput, AStreamPlaysFromItsFirstSampleLoopsExactlyAndEndsOnce) {
    // One second of which the first quarter is loud; two loops play it three times.
    game.addFile("marked.ogg", markedToneOgg(1.0, 0.25, 0.2));
    const Recording rec = record(R"(
function init()
    music = createStreamedSample("music")
    loadStreamedSample(music, "marked.ogg")
end
function step(t)
    if not started and t > 200 then playStreamedSample(music, 2) started = true end
    if t > 4800 then requestExit() end
end
)");
    const std::vector<double> levels = rec.levels(kWindow);
    const auto sound = test::loudRuns(levels, kSound);
    ASSERT_EQ(sound.size(), 1u) << "the passes follow each other without a gap, and nothing after";
    EXPECT_NEAR(seconds(sound[0].second), 3.0, 0.06);
    const auto markers = test::loudRuns(levels, kMarker);
    ASSERT_EQ(markers.size(), 3u);
    // The first marker starts with the sound: nothing of the first chunk is lost.
    EXPECT_LE(markers[0].first - sound[0].first, 2u);
    for (size_t i = 0; i < markers.size(); ++i) {
        EXPECT_NEAR(seconds(markers[i].second), 0.25, 0.04) << i;
        EXPECT_NEAR(seconds(markers[i].first - sound[0].first), double(i), 0.04) << i;
    }
}

TEST_F(RealOutput, StopSilencesAStreamForGood) {
    game.addFile("marked.ogg", markedToneOgg(1.0, 0.25, 0.2));
    const Recording rec = record(R"(
function init()
    music = createStreamedSample("music")
    loadStreamedSample(music, "marked.ogg")
end
function step(t)
    if not started and t > 200 then playStreamedSample(music, 0) started = t end
    if started and not stopped and t - started >= 1300 then
        stopStreamedSample(music)
        stopped = t
        print("PLAYED " .. (stopped - started))
    end
    if t > 3500 then requestExit() end
end
)");
    const std::vector<std::string> played = test::wordsAfter(run.log, "PLAYED ");
    ASSERT_EQ(played.size(), 1u) << run.log;
    const double playedSeconds = std::stod(played[0]) / 1000.0;
    const auto sound = test::loudRuns(rec.levels(kWindow), kSound);
    ASSERT_EQ(sound.size(), 1u) << "stopped, it must not start again by itself";
    // Stopped within 100 ms of the call (one frame of slack either way).
    EXPECT_LE(seconds(sound[0].second), playedSeconds + 0.1 + 0.02);
    EXPECT_GE(seconds(sound[0].second), playedSeconds - 0.05);
    EXPECT_GT(rec.seconds() - seconds(sound[0].first + sound[0].second), 1.5);
}

TEST_F(RealOutput, PauseAndResumeAddNoLoops) {
    game.addFile("marked.ogg", markedToneOgg(1.0, 0.25, 0.2));
    const Recording rec = record(R"(
function init()
    music = createStreamedSample("music")
    loadStreamedSample(music, "marked.ogg")
end
function step(t)
    if not started and t > 200 then playStreamedSample(music, 1) started = true end
    if not paused and t > 800 then pauseStreamedSample(music) paused = t end
    if paused and not resumed and t > 1600 then
        resumeStreamedSample(music)
        resumed = t
        print("PAUSED " .. (resumed - paused))
    end
    if t > 4500 then requestExit() end
end
)");
    // The silence is as long as the script kept the stream paused, which a loaded machine's long
    // frames stretch beyond the 800 ms asked for.
    const std::vector<std::string> paused = test::wordsAfter(run.log, "PAUSED ");
    ASSERT_EQ(paused.size(), 1u) << run.log;
    const double pausedSeconds = std::stod(paused[0]) / 1000.0;
    const std::vector<double> levels = rec.levels(kWindow);
    const auto sound = test::loudRuns(levels, kSound);
    ASSERT_EQ(sound.size(), 2u);
    EXPECT_NEAR(seconds(sound[0].second + sound[1].second), 2.0, 0.06);
    EXPECT_NEAR(seconds(sound[1].first - sound[0].first - sound[0].second), pausedSeconds, 0.12);
    EXPECT_EQ(test::loudRuns(levels, kMarker).size(), 2u);
}

TEST_F(RealOutput, SamplesPlayOnceOrLoopFromTheirOffset) {
    game.addFile("marked.wav", test::wavFile(1, 22050, 16, markedTonePcm(22050, 1.0, 0.25, 0.2)));
    const Recording rec = record(R"(
function init()
    once = createSample("once")
    loadSample(once, "marked.wav", false)
    looped = createSample("looped")
    loadSample(looped, "marked.wav", false)
    print("DURATION " .. getSampleDuration(once))
end
function step(t)
    if not a and t > 200 then playSample(once, 1, 1, 0) a = true end
    if not b and t > 2000 then playSample(looped, 0, 1, 500) b = true end
    if not c and t > 3700 then stopSample(looped) c = true end
    if t > 4300 then requestExit() end
end
)");
    EXPECT_EQ(test::wordsAfter(run.log, "DURATION "), std::vector<std::string>{"1000"}) << run.log;
    const std::vector<double> levels = rec.levels(kWindow);
    const auto sound = test::loudRuns(levels, kSound);
    ASSERT_EQ(sound.size(), 2u);
    EXPECT_NEAR(seconds(sound[0].second), 1.0, 0.04);  // once, then silence
    const auto markers = test::loudRuns(levels, kMarker);
    ASSERT_GE(markers.size(), 2u);
    EXPECT_LE(markers[0].first - sound[0].first, 2u);
    // From 0.5 s into the sound: the marker comes after the second half, and again each second.
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_NEAR(seconds(markers[1].first - sound[1].first), 0.5, 0.04);
    EXPECT_NEAR(seconds(markers[2].first - markers[1].first), 1.0, 0.03);
}

TEST_F(RealOutput, MusicKeepsItsLevelWhenTheCameraMovesAway) {
    game.addFile("flat.ogg", markedToneOgg(1.0, 0.0, 0.4));
    const Recording rec = record(R"(
function init()
    cam = onCamera()
    music = createStreamedSample("music")
    loadStreamedSample(music, "flat.ogg")
    playStreamedSample(music, 0)
end
function step(t)
    if t > 1500 then setTranslation(cam, 1000, 0, 500) end
    if t > 3000 then requestExit() end
end
)");
    const auto sound = test::loudRuns(rec.levels(kWindow), kSound);
    ASSERT_EQ(sound.size(), 1u);
    const double start = seconds(sound[0].first);
    const double near = rec.rms(0, start + 0.3, start + 1.1), far = rec.rms(0, start + 1.8, start + 2.6);
    EXPECT_GT(near, 0.1);
    EXPECT_NEAR(far / near, 1.0, 0.1) << near << " " << far;
    EXPECT_NEAR(rec.rms(1, start + 1.8, start + 2.6) / rec.rms(1, start + 0.3, start + 1.1), 1.0, 0.1);
}

TEST_F(RealOutput, ASceneSourceStartsWhenTheCameraComesNearAndStopsWhenItLeaves) {
    game.addFile("scene.i3d", R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="hum" version="1.5">
  <Files><File name="tone" filename="tone.wav"/></Files>
  <Scene><AudioSource name="hum" file="tone" range="10" innerRange="2"/></Scene>
</i3D>
)");
    const Recording rec = record(R"(
function init()
    cam = onCamera()
    setTranslation(cam, 0, 0, 50)
    link(getRootNode(), loadI3DFile("scene.i3d"))
end
function step(t)
    if t > 800 and not came then setTranslation(cam, 0, 0, 3) came = t end
    if t > 1800 and not left then setTranslation(cam, 0, 0, 50) left = t print("NEAR " .. (left - came)) end
    if t > 3000 then requestExit() end
end
)");
    const std::vector<std::string> near = test::wordsAfter(run.log, "NEAR ");
    ASSERT_EQ(near.size(), 1u) << run.log;
    const auto sound = test::loudRuns(rec.levels(kWindow), kSound);
    ASSERT_EQ(sound.size(), 1u);
    // Steps come every 100 ms, so start and stop each lag by up to that.
    EXPECT_NEAR(seconds(sound[0].second), std::stod(near[0]) / 1000.0, 0.15);
    EXPECT_GT(rec.seconds() - seconds(sound[0].first + sound[0].second), 1.0);
}

TEST_F(RealOutput, ASourceFadesByInverseDistanceToOneTwentiethAtItsRange) {
    // Straight ahead of the camera, first at the inner range (full gain), then half way between the
    // ranges, then just inside the range.
    game.addFile("scene.i3d", R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="hum" version="1.5">
  <Files><File name="tone" filename="tone.wav"/></Files>
  <Scene><AudioSource name="hum" file="tone" range="20" innerRange="2"/></Scene>
</i3D>
)");
    const Recording rec = record(R"(
function init()
    cam = onCamera()
    setTranslation(cam, 0, 0, 2)
    link(getRootNode(), loadI3DFile("scene.i3d"))
end
function step(t)
    if t > 1000 then setTranslation(cam, 0, 0, 11) end
    if t > 2000 then setTranslation(cam, 0, 0, 19.9) end
    if t > 3000 then requestExit() end
end
)");
    const auto sound = test::loudRuns(rec.levels(kWindow), kSound);
    ASSERT_FALSE(sound.empty());
    const double start = seconds(sound[0].first);
    const double near = rec.rms(0, start + 0.2, start + 0.6);
    const double middle = rec.rms(0, start + 1.2, start + 1.7), far = rec.rms(0, start + 2.2, start + 2.7);
    // Gain 2 / (2 + rolloff (d - 2)) with rolloff (2 / 0.05 - 2) / 18 = 19 / 9: at d = 11 it is
    // 2 / 21 (a linear fade would give 0.525), at 19.9 just above 1/20.
    const double expectedMiddle = 2.0 / 21.0, expectedFar = 2.0 / (2.0 + 19.0 / 9.0 * 17.9);
    EXPECT_NEAR(middle / near, expectedMiddle, 0.1 * expectedMiddle) << near << " " << middle;
    EXPECT_NEAR(far / near, expectedFar, 0.1 * expectedFar) << near << " " << far;
    EXPECT_NEAR(rec.rms(1, start + 0.2, start + 0.6), near, 0.05 * near);  // ahead: both sides alike
}

TEST(SoundDeviceStartup, AnOpenALDeviceThatCannotOpenLeavesTheNullDevice) {
    TestGame game;
    game.writeGameXml(gameXml());
    const EngineRun run = game.runMainScript(R"(
function init()
    local s = createSample("s")
    loadSample(s, "none.wav", true)
    playSample(s, 0, 1, 0)
    print("SOUND OFF BUT ALIVE")
    requestExit()
end
)", 50, {{"ALSOFT_DRIVERS", "no-such-backend"}});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_NE(run.log.find("Warning: OpenAL output is not available, sound is off\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("  Driver: NULL\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("SOUND OFF BUT ALIVE"), std::string::npos) << run.log;
}

} // namespace
} // namespace talven
