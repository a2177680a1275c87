#pragma once
// Pure start-up decisions, kept apart from the objects that act on them so they can be tested.

#include <array>
#include <string>
#include <vector>

namespace talven {

enum GpuPerformanceClass : int { GPU_LOW = 0, GPU_MEDIUM = 1, GPU_HIGH = 2, GPU_VERY_HIGH = 3 };

// "low", "medium", "high", "very high" in any letter case; anything else is Medium.
int gpuClassFromName(const char* name);
const char* gpuClassDisplayName(int gpuClass);

struct GpuCoefficients {
    float viewDistance;
    float shadowQuality;
    float terrainLodDistance;
};
// False for a class outside 0..3 (the coefficients then stay as they are).
bool gpuClassCoefficients(int gpuClass, GpuCoefficients* out);

class Properties;
// Scans the performance reference file for the first gpu entry whose id occurs (ignoring case) in
// the renderer string. Returns the entry's class, or -1 when no entry matches.
int detectGpuClass(Properties& reference, const std::string& rendererName);

// The 16-character archive password derived from the -key option: each MD5 digest byte, pulled into
// '0'..'z'.
std::string deriveArchiveKey(const std::string& keyOption);

// The value following the first occurrence of option that has a following entry; null when absent.
const char* findCommandLineOption(int argc, const char* const* argv, const char* option);

} // namespace talven
