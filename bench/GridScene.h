#pragma once
// The grid scene that the engine and the peer engine both draw for the frame-time comparison
// (bench_grid): one description, so both programs place the same floor, boxes, lights, fog and
// camera, and one way to time their frames. Standard C++ only: the peer side does not link the
// engine.
//
// Coordinates are the engine's (right-handed, y up, the camera looking down -z); a left-handed
// consumer mirrors z.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace gridscene {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kWarmupFrames = 20, kTimedFrames = 100;

// The floor: a square of kFloorSize units in the xz plane at y = 0, split into kFloorCells²
// quads (two triangles each).
constexpr float kFloorSize = 640.0f;
constexpr int kFloorCells = 80;
constexpr float kFloorColor[3] = {0.6f, 0.6f, 0.6f};

// Boxes: 24 vertices (per-face normals), 12 triangles, resting on the floor.
constexpr float kBoxHalf = 2.5f;
constexpr int kMaterials = 20;
// The faces of the unit box: outward normal, then four corners counter-clockwise seen from outside.
struct BoxFace {
    int n[3];
    int corners[4][3];
};
constexpr BoxFace kBoxFaces[6] = {
    {{0, 0, 1}, {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}},
    {{0, 0, -1}, {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}},
    {{1, 0, 0}, {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}}},
    {{-1, 0, 0}, {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}},
    {{0, 1, 0}, {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}}},
    {{0, -1, 0}, {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}},
};

// Diffuse colour of material i, deterministic and spread over hue.
inline void materialColor(int i, float rgb[3]) {
    const float t = float(i) / float(kMaterials);
    rgb[0] = 0.55f + 0.4f * std::cos(6.2831853f * t);
    rgb[1] = 0.55f + 0.4f * std::cos(6.2831853f * (t - 1.0f / 3.0f));
    rgb[2] = 0.55f + 0.4f * std::cos(6.2831853f * (t - 2.0f / 3.0f));
}

// Centre of box i of n: a square grid over most of the floor.
inline void boxCenter(int i, int n, float xyz[3]) {
    const int side = int(std::ceil(std::sqrt(double(n))));
    const float spacing = 600.0f / float(side);
    xyz[0] = -300.0f + spacing * (float(i % side) + 0.5f);
    xyz[1] = kBoxHalf;
    xyz[2] = -300.0f + spacing * (float(i / side) + 0.5f);
}

// The sun shines along this direction (normalised by the consumer).
constexpr float kSunDirection[3] = {-0.4f, -1.0f, -0.3f};
constexpr float kSunColor[3] = {0.85f, 0.85f, 0.8f};
// Two point lights with range 40.
constexpr float kPointRange = 40.0f;
constexpr float kPointPositions[2][3] = {{-60.0f, 12.0f, 40.0f}, {80.0f, 12.0f, -50.0f}};
constexpr float kPointColors[2][3] = {{1.0f, 0.6f, 0.3f}, {0.3f, 0.6f, 1.0f}};
constexpr float kAmbient = 0.2f;

// Linear fog, also the background colour.
constexpr float kFogStart = 450.0f, kFogEnd = 1100.0f;
constexpr float kFogColor[3] = {0.55f, 0.62f, 0.7f};

// The camera sees the whole floor.
constexpr float kCameraPosition[3] = {0.0f, 430.0f, 520.0f};
constexpr float kCameraTarget[3] = {0.0f, 0.0f, 10.0f};
constexpr float kFovDegrees = 55.0f, kNear = 1.0f, kFar = 2000.0f;

// Pitch (radians, negative looks down) from the camera to its target.
inline float cameraPitch() {
    const float dy = kCameraTarget[1] - kCameraPosition[1];
    const float dz = kCameraTarget[2] - kCameraPosition[2];
    return std::atan2(dy, -dz);
}

// CPU time of every thread of the process, the GL driver's included.
inline double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// CPU time of the calling thread: the engine's (or peer's) own work and the driver's work on it,
// without the rasteriser threads.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// Runs the warm-up frames, then times kTimedFrames frames and prints the line bench_grid reads:
// the median wall time, the mean CPU time of all threads and of the calling thread per frame.
template <typename Frame> void measureFrames(Frame&& frame) {
    for (int i = 0; i < kWarmupFrames; ++i) frame();
    std::vector<double> times;
    const double cpuStart = processCpuMs(), threadStart = threadCpuMs();
    for (int i = 0; i < kTimedFrames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        frame();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double cpuMs = (processCpuMs() - cpuStart) / kTimedFrames;
    const double threadMs = (threadCpuMs() - threadStart) / kTimedFrames;
    std::sort(times.begin(), times.end());
    std::printf("median_ms=%.2f cpu_ms=%.2f main_cpu_ms=%.2f\n", times[times.size() / 2], cpuMs, threadMs);
    std::fflush(stdout);
}

} // namespace gridscene
