// Overlay text headless on llvmpipe: a screen full of text batched and drawn with one flush
// ("glyphs_per_ms"), and the per-frame cost of the frame-rate line alone. glFinish is part of each
// iteration so the GPU work (software here) is counted too.
#include "device/IRenderDevice.h"
#include "render/OverlayText.h"

#include "support/OffscreenDevice.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace talven;

namespace {

struct DeviceFixture {
    DeviceFixture() {
        test::openOffscreenWindow(1280, 720);
        device = getRenderDevice();
        text = createEmbeddedOverlayText(device);
    }
    ~DeviceFixture() {
        text.reset();
        destroyRenderDevice();
    }
    IRenderDevice* device = nullptr;
    std::unique_ptr<OverlayText> text;
};

void BM_ScreenFullOfText(benchmark::State& state) {
    DeviceFixture fixture;
    // 45 lines of 110 characters at size 0.02: the console's text size, filling the screen.
    const std::string line(110, 'W');
    constexpr int kLines = 45;
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) fixture.text->drawText(0.0f, 0.98f - 0.022f * i, 0.02f, false, line);
        fixture.text->flush();
        glFinish();
    }
    const double glyphs = double(kLines) * double(line.size());
    state.counters["glyphs"] = glyphs;
    state.counters["glyphs_per_ms"] =
        benchmark::Counter(glyphs / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
}
// Real time: llvmpipe rasterises on threads of its own.
BENCHMARK(BM_ScreenFullOfText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameRateLine(benchmark::State& state) {
    DeviceFixture fixture;
    for (auto _ : state) {
        fixture.text->drawText(0.9f, 0.95f, 0.025f, false, "59 FPS");
        fixture.text->flush();
        glFinish();
    }
}
BENCHMARK(BM_FrameRateLine)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
