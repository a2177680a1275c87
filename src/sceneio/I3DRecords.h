#pragma once
// What the loader reads from the elements whose objects belong to other libraries (physics, curves,
// precipitation, particles, audio, terrain and its layers, animation). Each record holds an
// element's attributes with the file's defaults applied, ready for SceneElementBuilders.h.

#include "base/Math.h"

#include <cstdint>
#include <string>
#include <vector>

namespace talven {

class Material;

namespace i3d {

// Physics attributes of TransformGroup, Shape and TerrainTransformGroup elements. The contact and
// material values are read only when the node gets a physics object (hasObject()).
struct PhysicsRecord {
    bool isStatic = false;
    bool isDynamic = false;
    bool isKinematic = false;
    bool compound = false;
    bool compoundChild = false;
    bool collision = true;
    bool trigger = false;
    bool hasCollisionMask = false;
    int collisionMask = 0;
    // Present values only (the physics subsystem keeps its own defaults for the others).
    bool hasRestitution = false, hasStaticFriction = false, hasDynamicFriction = false, hasSkinWidth = false,
         hasDensity = false;
    float restitution = 0, staticFriction = 0, dynamicFriction = 0, skinWidth = 0, density = 0;

    // Joint attributes (TransformGroup only; read only for a joint). The false-only booleans count
    // as false when absent.
    bool joint = false;
    bool projection = false;
    float projDistance = 0, projAngle = 0;
    bool xAxisDrive = false, yAxisDrive = false, zAxisDrive = false, drivePos = false;
    float driveForceLimit = 0, driveSpring = 0, driveDamping = 0;
    bool hasDriveForceLimit = false, hasDriveSpring = false, hasDriveDamping = false;
    // rotMin/rotMax X Y Z, then transMin/transMax X Y Z; limited[i] marks the given ones.
    float rotMin[3] = {}, rotMax[3] = {}, transMin[3] = {}, transMax[3] = {};
    bool rotMinLimited[3] = {}, rotMaxLimited[3] = {}, transMinLimited[3] = {}, transMaxLimited[3] = {};
    bool breakableJoint = false;
    float jointBreakForce = 0, jointBreakTorque = 0;
    bool hasJointBreakForce = false, hasJointBreakTorque = false;

    bool hasObject() const { return isStatic || isDynamic || isKinematic || compound || compoundChild; }
};

struct CurveRecord {
    std::string name;
    bool open = false;
    std::vector<Vector3> controlPoints;
};

struct PrecipitationRecord {
    std::string name;
    std::string dropMaterialName;
    int maxNumDrops = 100;
    float boundsWidth = 80, boundsHeight = 50;
    float dropWidth = 0.5f, dropHeight = 1;
    int dropAtlasSize = 1;
    float dropMinVelocity = 0.05f, dropMaxVelocity = 0.1f;
    float dropMinMass = 0.05f, dropMaxMass = 0.1f;
    std::string splashMaterialName;
    bool generateSplashes = false;
    float splashWidth = 1, splashHeight = 1;
    int splashAtlasSize = 1;
    Vector3 windVelocity;
    bool rotateWithCameraVelocity = false;
    bool useVelocityAlignedBillboards = true;
};

struct ParticleSystemRecord {
    std::string name;
    std::string emitterShape;
    std::string material;
    float rate = 0.1f;
    float lifespan = 1000;
    bool lifespanInfinite = false;
    uint32_t maxCount = 1000;
    float speed = 0.001f;
    float normalSpeed = 1;
    float tangentSpeed = 0;
    float spriteScaleX = 0.5f, spriteScaleY = 0.5f;
    float spriteScaleXGain = 0, spriteScaleYGain = 0;
    bool depthSort = false;
    float blendFactor = 0.35f, blendInFactor = 0.2f, blendOutFactor = 0.8f;
    Vector3 gravity;  // the sum of the Gravity children
    Vector3 air;      // the sum of the Air children
};

struct AudioSourceRecord {
    std::string name;
    std::string file;  // the File element's name
    std::string path;  // its resolved path
    float range = 10;
    float innerRange = 3.3f;
    float volume = 1;
    int loops = 0;
};

struct TerrainLayerRecord {
    std::string detailMapPath;
    std::string weightMapPath;
    float unitSize = 0;
    float plane = 0;  // 0 the default projection, 0.5 "xy", 1 "zy"
    bool hasDistanceColor = false;
    uint8_t distanceColor[3] = {};
};

// The attributes FoliageLayer and DetailLayer share, and the foliage-only ones.
struct VegetationLayerRecord {
    std::string name;
    std::string densityMapPath;  // the terrain load directory's copy when it has one
    Material* material = nullptr;  // the load's material; take a reference to keep it
    int numDensityMapChannels = 1;
    std::string densityMapShaderName;
    float cellSize = 64;  // already multiplied by the terrain's unitsPerPixel
    float viewDistance = 50;
    float terrainOffset = 0;
    uint32_t objectMask = 0xFFFFFFFF;
    // FoliageLayer only.
    int atlasSize = 1;
    float plantThreshold = 0.5f;
    float numBlocksPerUnit = 2;
    float width = 2, height = 2;
    float heightVariance = 0.2f;
    float horizontalPositionVariance = 0.3f;
    int growthNumStates = 0;
    float growthStateTime = 0;
};

struct TerrainRecord {
    std::string name;
    std::string heightMapPath;
    std::string globalLayerMapPath;
    float globalLayerWeight = 0.15f;
    int patchSize = 17;
    float maxLODDistance = 160;
    float heightScale = 6553.6f;
    float unitsPerPixel = 1.6f;
    float lodBlendStart = 100, lodBlendEnd = 220;
    int lodTextureSize = 512;
    PhysicsRecord physics;
    std::vector<TerrainLayerRecord> layers;
    std::vector<VegetationLayerRecord> foliageLayers;
    std::vector<VegetationLayerRecord> detailLayers;
};

struct KeyframeRecord {
    float time = 0;
    bool hasTranslation = false, hasRotation = false, hasScale = false, hasVisibility = false;
    Vector3 translation, rotation /* radians */, scale{1, 1, 1};
    bool visibility = true;
    // Tangent modes: true for "linear", false for smooth. In/out for translation, rotation, scale.
    bool linearTranslationIn = false, linearTranslationOut = false;
    bool linearRotationIn = false, linearRotationOut = false;
    bool linearScaleIn = false, linearScaleOut = false;
};

struct TrackRecord {
    int nodeIndex = 0;  // into CharacterSetRecord::nodeNames
    std::vector<KeyframeRecord> keys;
};

struct ClipRecord {
    std::string name;
    float duration = 0;
    std::vector<TrackRecord> tracks;
};

struct CharacterSetRecord {
    std::string name;
    std::vector<std::string> nodeNames;  // in first-use order
    std::vector<ClipRecord> clips;
};

} // namespace i3d
} // namespace talven
