// Start-up to the first presented frame, headless on llvmpipe: runs the real engine several times on
// the shipped data with TALVEN_MAX_FRAMES=1 and prints the median of the time the engine reports
// from process start to the first swap, beside the whole process time.
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <vector>

using talven::test::EngineRun;
using talven::test::TestGame;

namespace {
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    TestGame game;
    TestGame::Options options;
    options.args = {"-script", "demo/scripts/main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "1";
    options.env["TALVEN_LOG_STDOUT"] = "1";
    const std::regex pattern("First frame presented after ([0-9.]+) ms");

    std::vector<double> firstFrame, process;
    game.run(options);  // warm the file cache and create the profile folder
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const EngineRun run = game.run(options);
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::smatch match;
        if (run.exitCode != 0 || !std::regex_search(run.stdoutText, match, pattern)) {
            std::fprintf(stderr, "run %d failed (exit %d):\n%s%s\n", i, run.exitCode, run.stdoutText.c_str(),
                         run.stderrText.c_str());
            return 1;
        }
        firstFrame.push_back(std::atof(match[1].str().c_str()));
        process.push_back(wall);
    }
    std::printf("startup_to_first_frame_ms median %.1f (min %.1f, max %.1f) over %d runs\n", median(firstFrame),
                *std::min_element(firstFrame.begin(), firstFrame.end()),
                *std::max_element(firstFrame.begin(), firstFrame.end()), runs);
    std::printf("whole_process_ms median %.1f (start, one frame, shutdown)\n", median(process));
    return 0;
}
