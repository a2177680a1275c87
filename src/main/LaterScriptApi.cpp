#include "main/LaterScriptApi.h"

namespace talven {

namespace {
constexpr const char* kParticles = "particle systems";
constexpr const char* kPrecipitation = "precipitation";
} // namespace

const LaterScriptEntry kLaterScriptEntries[] = {
    {"ParticleSystem", "setEmittingState", kParticles},
    {"ParticleSystem", "setTimeScale", kParticles},
    {"Precipitation", "setDropCountScale", kPrecipitation},
    {"Precipitation", "setWindVelocity", kPrecipitation},
};
const int kLaterScriptEntryCount = int(sizeof kLaterScriptEntries / sizeof kLaterScriptEntries[0]);

} // namespace talven
