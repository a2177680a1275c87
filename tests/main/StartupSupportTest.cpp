#include "base/XMLConfigFile.h"
#include "file/File.h"
#include "main/FrameTimer.h"
#include "main/StartupSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace talven {
namespace {

TEST(ArchiveKey, DerivedKeysMatchDigestRule) {
    // Expected keys computed independently from the MD5 digests of the inputs.
    struct Case {
        const char* input;
        const char* key;
    };
    const Case cases[] = {
        {"", "z1xwv5t7rq:onmBk"},
        {"secret", "^y2wvutsrqvonmli"},
        {"TALVEN", "_yxw0utsr95o5mlk"},
        {"a", "0yuwvuts1qpoiw>a"},
        {"The quick brown fox jumps over the lazy dog", "z1xw75tskq:5Bm>k"},
        {"0123456789abcdef0123456789abcdef", "z1xwv``2rqpoj=50"},
    };
    for (const Case& c : cases) {
        const std::string key = deriveArchiveKey(c.input);
        EXPECT_EQ(key, c.key) << "input '" << c.input << "'";
        ASSERT_EQ(key.size(), 16u);
        for (char ch : key) {
            EXPECT_GE(ch, '0');
            EXPECT_LE(ch, 'z');
        }
    }
}

TEST(CommandLine, ValueFollowsFirstMatchThatHasOne) {
    const char* argv[] = {"talven", "-script", "a.lua", "-name", "Game", "-script"};
    EXPECT_STREQ(findCommandLineOption(6, argv, "-script"), "a.lua");
    EXPECT_STREQ(findCommandLineOption(6, argv, "-name"), "Game");
    EXPECT_EQ(findCommandLineOption(6, argv, "-base"), nullptr);
    // An option given as the last entry counts as absent.
    const char* last[] = {"talven", "-name", "x", "-script"};
    EXPECT_EQ(findCommandLineOption(4, last, "-script"), nullptr);
    // Options are matched case-sensitively.
    const char* upper[] = {"talven", "-SCRIPT", "a.lua"};
    EXPECT_EQ(findCommandLineOption(3, upper, "-script"), nullptr);
}

TEST(GpuClass, NamesMapIgnoringCase) {
    struct Case {
        const char* name;
        int gpuClass;
    };
    const Case cases[] = {{"low", 0},       {"LOW", 0},       {"Medium", 1}, {"high", 2}, {"HiGh", 2},
                          {"very high", 3}, {"Very High", 3}, {"ultra", 1},  {"", 1},     {"veryhigh", 1}};
    for (const Case& c : cases) EXPECT_EQ(gpuClassFromName(c.name), c.gpuClass) << c.name;
    EXPECT_EQ(gpuClassFromName(nullptr), 1);
}

TEST(GpuClass, CoefficientsPerClass) {
    GpuCoefficients k{};
    ASSERT_TRUE(gpuClassCoefficients(0, &k));
    EXPECT_FLOAT_EQ(k.viewDistance, 0.75f);
    EXPECT_FLOAT_EQ(k.shadowQuality, 0.0f);
    EXPECT_FLOAT_EQ(k.terrainLodDistance, 0.75f);
    ASSERT_TRUE(gpuClassCoefficients(3, &k));
    EXPECT_FLOAT_EQ(k.viewDistance, 2.0f);
    EXPECT_FLOAT_EQ(k.shadowQuality, 2.0f);
    EXPECT_FALSE(gpuClassCoefficients(4, &k));
    EXPECT_FALSE(gpuClassCoefficients(-1, &k));
    EXPECT_STREQ(gpuClassDisplayName(3), "Very High");
    EXPECT_STREQ(gpuClassDisplayName(7), "Medium");
}

class GpuDetection : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem::instance().clear();
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
        test::writeFile(dir / "ref.xml", R"(<performanceReference><gpus>
  <vendor name="First">
    <gpu id="LLVMpipe" profile="high"/>
    <gpu id="llvm" profile="very high"/>
  </vendor>
  <vendor name="Broken">
    <gpu profile="low"/>
    <gpu id="Radeon" profile="low"/>
  </vendor>
  <vendor name="Late">
    <gpu id="GeForce" profile="Very High"/>
  </vendor>
  <gpu id="outside any vendor" profile="low"/>
</gpus></performanceReference>)");
    }
    void TearDown() override { FileSystem::instance().clear(); }
    int detect(const std::string& renderer) {
        XMLConfigFile file("ref.xml", "PerformanceReferenceFile", false);
        EXPECT_TRUE(file.isLoaded());
        return detectGpuClass(file, renderer);
    }
    test::TempDir dir;
};

TEST_F(GpuDetection, FirstMatchingEntryInFileOrderWins) {
    // Matches ignoring case; "llvmpipe" also contains "llvm" but the first entry decides.
    EXPECT_EQ(detect("llvmpipe (LLVM 15.0.6, 256 bits)"), 2);
    EXPECT_EQ(detect("LLVM-based something"), 3);
    EXPECT_EQ(detect("NVIDIA GeForce RTX"), 3);
}

TEST_F(GpuDetection, VendorScanStopsAtEntryWithoutId) {
    // "Radeon" stands after an entry that lacks an id, so that vendor's scan ends before it.
    EXPECT_EQ(detect("AMD Radeon RX"), -1);
    EXPECT_EQ(detect("unknown renderer"), -1);
}

TEST(FrameLimiter, SleepsTheTruncatedRestOfTheFrame) {
    struct Case {
        float fps;
        float elapsedMs;
        int waitMs;
    };
    const Case cases[] = {
        {60.0f, 5.0f, 11},  {60.0f, 17.0f, 0},   {60.0f, 16.0f, 0}, {60.0f, 0.0f, 16},
        {30.0f, 10.0f, 23}, {1000.0f, 0.5f, 0},  {1.0f, 0.0f, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frameLimiterWaitMs(c.fps, c.elapsedMs), c.waitMs) << c.fps << " fps, " << c.elapsedMs << " ms";
}

TEST(FrameTimer, StepsAreCappedAndSummed) {
    FrameTimer timer;
    EXPECT_FLOAT_EQ(timer.tick(), 0.0f);  // the first tick has nothing to measure
    EXPECT_FLOAT_EQ(timer.advance(500.0f), 66.666664f);
    EXPECT_FLOAT_EQ(timer.advance(10.0f), 10.0f);
    EXPECT_DOUBLE_EQ(timer.totalMs(), static_cast<double>(66.666664f) + 10.0);
    EXPECT_FLOAT_EQ(timer.frameMs(), 10.0f);
}

TEST(FrameRateMeter, SmoothsTowardsTheFrameTime) {
    FrameRateMeter meter;
    EXPECT_FLOAT_EQ(meter.fps, 64.0f);
    meter.addFrame(26.0f);
    EXPECT_FLOAT_EQ(meter.averageFrameTimeMs, 17.0f);
    EXPECT_FLOAT_EQ(meter.fps, 1000.0f / 17.0f);
    for (int i = 0; i < 200; ++i) meter.addFrame(20.0f);
    EXPECT_NEAR(meter.fps, 50.0f, 0.01f);
}

TEST(Stopwatch, NeverStartedReportsZeroAndStopIsIdempotent) {
    Stopwatch watch;
    watch.stop();
    EXPECT_EQ(watch.elapsedMs(), 0.0f);
    watch.start();
    watch.stop();
    const float first = watch.elapsedMs();
    watch.stop();  // not running: keeps the last result
    EXPECT_EQ(watch.elapsedMs(), first);
}

} // namespace
} // namespace talven
