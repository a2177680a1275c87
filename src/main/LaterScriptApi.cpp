#include "main/LaterScriptApi.h"

namespace talven {

namespace {
constexpr const char* kCloning = "cloning";
constexpr const char* kAnimation = "animation";
constexpr const char* kCurves = "spline curves";
constexpr const char* kHttp = "HTTP client";
constexpr const char* kDetail = "terrain detail layers";
constexpr const char* kFoliage = "foliage";
constexpr const char* kPhysics = "physics";
constexpr const char* kParticles = "particle systems";
constexpr const char* kPrecipitation = "precipitation";
} // namespace

const LaterScriptEntry kLaterScriptEntries[] = {
    {"TransformGroup", "clone", kCloning},
    {"TransformGroup", "addForce", kPhysics},
    {"TransformGroup", "addImpulse", kPhysics},
    {"TransformGroup", "setJointDrive", kPhysics},
    {"TransformGroup", "createWheelShape", kPhysics},
    {"TransformGroup", "setWheelShapeProps", kPhysics},
    {"TransformGroup", "getWheelShapeAxleSpeed", kPhysics},
    {"TransformGroup", "getWheelShapeContactPoint", kPhysics},
    {"TransformGroup", "getWheelShapePosition", kPhysics},
    {"TransformGroup", "setRigidBodyType", kPhysics},
    {"TransformGroup", "getRigidBodyType", kPhysics},
    {"TransformGroup", "setCollisionMask", kPhysics},
    {"TransformGroup", "getCollisionMask", kPhysics},
    {"TransformGroup", "getCenterOfMass", kPhysics},
    {"TransformGroup", "setCenterOfMass", kPhysics},
    {"TransformGroup", "setMass", kPhysics},
    {"TransformGroup", "getMass", kPhysics},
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
    {"ParticleSystem", "setEmittingState", kParticles},
    {"ParticleSystem", "setTimeScale", kParticles},
    {"Precipitation", "setDropCountScale", kPrecipitation},
    {"Precipitation", "setWindVelocity", kPrecipitation},
    {"FoliageConstructor", "new", kFoliage},
    {"JointConstructor", "new", kPhysics},
    {nullptr, "httpGet", kHttp},
    {nullptr, "raycastAll", kPhysics},
    {nullptr, "raycastClosest", kPhysics},
    {nullptr, "overlapSphere", kPhysics},
    {nullptr, "simulatePhysics", kPhysics},
    {nullptr, "extraUpdatePhysics", kPhysics},
    {nullptr, "simulatePhysicsTimeScale", kPhysics},
    {nullptr, "createCCT", kPhysics},
    {nullptr, "moveCCT", kPhysics},
    {nullptr, "removeCCT", kPhysics},
    {nullptr, "getCCTCollisionFlags", kPhysics},
    {nullptr, "addTrigger", kPhysics},
    {nullptr, "removeTrigger", kPhysics},
    {nullptr, "addContactReport", kPhysics},
    {nullptr, "removeContactReport", kPhysics},
    {nullptr, "removeJoint", kPhysics},
    {nullptr, "setJointRotationLimit", kPhysics},
    {nullptr, "setJointTranslationLimit", kPhysics},
    {nullptr, "setJointFrame", kPhysics},
    {nullptr, "getSplinePosition", kCurves},
    {nullptr, "getSplineOrientation", kCurves},
    {nullptr, "getSplineLength", kCurves},
};
const int kLaterScriptEntryCount = int(sizeof kLaterScriptEntries / sizeof kLaterScriptEntries[0]);

} // namespace talven
