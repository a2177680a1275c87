#include "main/LaterScriptApi.h"

namespace talven {

namespace {
constexpr const char* kCloning = "cloning";
constexpr const char* kAnimation = "animation";
constexpr const char* kCurves = "spline curves";
constexpr const char* kDetail = "terrain detail layers";
constexpr const char* kFoliage = "foliage";
constexpr const char* kAudio = "sound";
constexpr const char* kParticles = "particle systems";
constexpr const char* kPrecipitation = "precipitation";
} // namespace

const LaterScriptEntry kLaterScriptEntries[] = {
    {"TransformGroup", "clone", kCloning},
    {"TransformGroup", "getAnimCharacterSet", kAnimation},
    {"TerrainDetailTransformGroup", "getDensityParallelogram", kDetail},
    {"TerrainDetailTransformGroup", "setDensityParallelogram", kDetail},
    {"TerrainDetailTransformGroup", "setDensityMaskedParallelogram", kDetail},
    {"TerrainDetailTransformGroup", "getDensityRegion", kDetail},
    {"TerrainDetailTransformGroup", "getDensityRegionWorld", kDetail},
    {"TerrainDetailTransformGroup", "saveDensityMapToFile", kDetail},
    {"TerrainDetailTransformGroup", "getDensityMapFileName", kDetail},
    {"FoliageTransformGroup", "setEnableGrowth", kFoliage},
    {"CharacterSet", "enableAnimTrack", kAnimation},
    {"CharacterSet", "disableAnimTrack", kAnimation},
    {"CharacterSet", "isAnimTrackEnabled", kAnimation},
    {"CharacterSet", "setAnimTrackSpeedScale", kAnimation},
    {"CharacterSet", "setAnimTrackLoopState", kAnimation},
    {"CharacterSet", "setAnimTrackTime", kAnimation},
    {"CharacterSet", "getAnimTrackTime", kAnimation},
    {"CharacterSet", "getAnimClipDuration", kAnimation},
    {"CharacterSet", "setAnimTrackBlendWeight", kAnimation},
    {"CharacterSet", "getAnimTrackBlendWeight", kAnimation},
    {"CharacterSet", "getAnimClipIndex", kAnimation},
    {"CharacterSet", "assignAnimTrackClip", kAnimation},
    {"CharacterSet", "isAnimTrackClipAssigned", kAnimation},
    {"CharacterSet", "getAnimTrackAssignedClip", kAnimation},
    {"CharacterSet", "clearAnimTrackClip", kAnimation},
    {"CharacterSet", "getAnimNumOfClips", kAnimation},
    {"StreamedSample", "loadStreamedSample", kAudio},
    {"StreamedSample", "playStreamedSample", kAudio},
    {"StreamedSample", "pauseStreamedSample", kAudio},
    {"StreamedSample", "resumeStreamedSample", kAudio},
    {"StreamedSample", "stopStreamedSample", kAudio},
    {"Sample", "loadSample", kAudio},
    {"Sample", "playSample", kAudio},
    {"Sample", "stopSample", kAudio},
    {"Sample", "setSamplePitch", kAudio},
    {"Sample", "setSampleVolume", kAudio},
    {"Sample", "getSampleDuration", kAudio},
    {"ParticleSystem", "setEmittingState", kParticles},
    {"ParticleSystem", "setTimeScale", kParticles},
    {"Precipitation", "setDropCountScale", kPrecipitation},
    {"Precipitation", "setWindVelocity", kPrecipitation},
    {"FoliageConstructor", "new", kFoliage},
    {nullptr, "createStreamedSample", kAudio},
    {nullptr, "createSample", kAudio},
    {nullptr, "getSplinePosition", kCurves},
    {nullptr, "getSplineOrientation", kCurves},
    {nullptr, "getSplineLength", kCurves},
};
const int kLaterScriptEntryCount = int(sizeof kLaterScriptEntries / sizeof kLaterScriptEntries[0]);

} // namespace talven
