#include "main/LaterScriptApi.h"

namespace talven {

namespace {
constexpr const char* kCurves = "spline curves";
constexpr const char* kHttp = "HTTP client";
constexpr const char* kDetail = "terrain detail layers";
constexpr const char* kFoliage = "foliage";
constexpr const char* kParticles = "particle systems";
constexpr const char* kPrecipitation = "precipitation";
} // namespace

const LaterScriptEntry kLaterScriptEntries[] = {
    {"TerrainDetailTransformGroup", "getDensityParallelogram", kDetail},
    {"TerrainDetailTransformGroup", "setDensityParallelogram", kDetail},
    {"TerrainDetailTransformGroup", "setDensityMaskedParallelogram", kDetail},
    {"TerrainDetailTransformGroup", "getDensityRegion", kDetail},
    {"TerrainDetailTransformGroup", "getDensityRegionWorld", kDetail},
    {"TerrainDetailTransformGroup", "saveDensityMapToFile", kDetail},
    {"TerrainDetailTransformGroup", "getDensityMapFileName", kDetail},
    {"FoliageTransformGroup", "setEnableGrowth", kFoliage},
    {"ParticleSystem", "setEmittingState", kParticles},
    {"ParticleSystem", "setTimeScale", kParticles},
    {"Precipitation", "setDropCountScale", kPrecipitation},
    {"Precipitation", "setWindVelocity", kPrecipitation},
    {"FoliageConstructor", "new", kFoliage},
    {nullptr, "httpGet", kHttp},
    {nullptr, "getSplinePosition", kCurves},
    {nullptr, "getSplineOrientation", kCurves},
    {nullptr, "getSplineLength", kCurves},
};
const int kLaterScriptEntryCount = int(sizeof kLaterScriptEntries / sizeof kLaterScriptEntries[0]);

} // namespace talven
