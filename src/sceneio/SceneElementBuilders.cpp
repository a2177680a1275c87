#include "sceneio/SceneElementBuilders.h"

#include "device/IRenderDevice.h"
#include "effects/ParticleSystem.h"
#include "effects/Precipitation.h"
#include "physics/Physics.h"
#include "physics/PhysicsObjects.h"
#include "physics/ScenegraphPhysicsContext.h"
#include "scenegraph/AudioSource.h"
#include "scenegraph/CharacterSet.h"
#include "scenegraph/Shape.h"
#include "scenegraph/SplineGeometry.h"
#include "subd/SubDsGeometry.h"
#include "terrain/TerrainTransformGroup.h"
#include "vegetation/FoliageTransformGroup.h"

#include <algorithm>
#include <cmath>

namespace talven::i3d {

namespace {
// The device the effects draw with: none while there is no window (tools and tests load scenes
// without one, and creating buffers then would need a context).
IRenderDevice* drawingDevice() {
    IRenderDevice* device = getRenderDevice();
    return device && device->getWindow() ? device : nullptr;
}
} // namespace

Geometry* buildSubdivisionSurface(const std::string& name, IndexedFaceSetGeometry& controlMesh) {
    return new SubDsGeometry(name, controlMesh);
}

Geometry* buildCurve(const CurveRecord& curve, IRenderDevice* device) {
    return new SplineGeometry(makeCurve(curve.controlPoints.data(), int(curve.controlPoints.size()), !curve.open),
                              curve.name, device);
}

Geometry* buildPrecipitation(const PrecipitationRecord& record) {
    // Splash sizes and atlas are read and kept in the record only: no splashes are made, and the
    // splash material the loader adds to the shape, when there is one, draws the drops once more.
    PrecipitationDesc desc;
    desc.name = record.name;
    desc.maxNumDrops = record.maxNumDrops;
    desc.boundsWidth = record.boundsWidth;
    desc.boundsHeight = record.boundsHeight;
    desc.dropWidth = record.dropWidth;
    desc.dropHeight = record.dropHeight;
    desc.dropAtlasSize = record.dropAtlasSize;
    desc.dropMinVelocity = record.dropMinVelocity;
    desc.dropMaxVelocity = record.dropMaxVelocity;
    desc.dropMinMass = record.dropMinMass;
    desc.dropMaxMass = record.dropMaxMass;
    desc.windVelocity = record.windVelocity;
    desc.rotateWithCameraVelocity = record.rotateWithCameraVelocity;
    desc.useVelocityAlignedBillboards = record.useVelocityAlignedBillboards;
    return Precipitation::create(desc, drawingDevice());
}

Geometry* buildParticleSystem(const ParticleSystemRecord& record, Geometry* emitterGeometry) {
    ParticleSystemDesc desc;
    desc.name = record.name;
    desc.emitter = emitterGeometry;
    desc.maxCount = record.maxCount;
    desc.rate = record.rate;
    desc.lifespan = record.lifespan;
    desc.lifespanInfinite = record.lifespanInfinite;
    desc.spriteScaleX = record.spriteScaleX;
    desc.spriteScaleY = record.spriteScaleY;
    desc.speed = record.speed;
    desc.normalSpeed = record.normalSpeed;
    desc.tangentSpeed = record.tangentSpeed;
    desc.gravity = record.gravity;
    desc.air = record.air;
    desc.depthSort = record.depthSort;
    desc.blendFactor = record.blendFactor;
    desc.blendInFactor = record.blendInFactor;
    desc.blendOutFactor = record.blendOutFactor;
    desc.spriteScaleXGain = record.spriteScaleXGain;
    desc.spriteScaleYGain = record.spriteScaleYGain;
    return ParticleSystem::create(desc, drawingDevice());
}

Shape* instantiateParticleSystem(Shape& prototype, const std::string& name) {
    // The instance gets a particle system of its own from the prototype's description.
    return Shape::instantiate(prototype, name);
}

TransformGroup* buildAudioSource(const AudioSourceRecord& audio) {
    return new AudioSource(audio.name, audio.path, audio.range, audio.innerRange, audio.volume, audio.loops);
}

TransformGroup* buildTerrain(const TerrainRecord& terrain, TransformGroup& placeholder) {
    TerrainDesc desc;
    desc.heightMapName = desc.heightMapPath = terrain.heightMapPath;
    desc.unitsPerPixel = terrain.unitsPerPixel;
    desc.heightScale = terrain.heightScale;
    desc.lodBlendStart = terrain.lodBlendStart;
    desc.lodBlendEnd = terrain.lodBlendEnd;
    desc.globalLayerMapName = desc.globalLayerMapPath = terrain.globalLayerMapPath;
    desc.globalLayerWeight = terrain.globalLayerWeight;
    desc.lodTextureSize = terrain.lodTextureSize;
    desc.patchSize = terrain.patchSize;
    desc.maxLODDistance = terrain.maxLODDistance;
    for (const TerrainLayerRecord& record : terrain.layers) {
        TerrainLayerDesc layer;
        layer.unitSize = record.unitSize;
        layer.detailMapName = layer.detailMapPath = record.detailMapPath;
        layer.weightMapName = layer.weightMapPath = record.weightMapPath;
        layer.plane = record.plane;
        layer.hasDistanceColor = record.hasDistanceColor;
        std::copy(record.distanceColor, record.distanceColor + 3, layer.distanceColor);
        desc.layers.push_back(std::move(layer));
    }
    auto* node = new TerrainTransformGroup(terrain.name, desc);
    node->copyPlacementFrom(placeholder);
    const auto common = [](const VegetationLayerRecord& record, DetailLayerDesc& layer) {
        layer.cellSize = record.cellSize;
        layer.objectMask = record.objectMask;
        layer.viewDistance = record.viewDistance;
        layer.material = record.material;
        layer.terrainOffset = record.terrainOffset;
        layer.densityMapPath = layer.densityMapName = record.densityMapPath;
        layer.numDensityMapChannels = record.numDensityMapChannels;
        layer.densityMapShaderName = record.densityMapShaderName;
    };
    for (const VegetationLayerRecord& record : terrain.foliageLayers) {
        FoliageDesc layer;
        common(record, layer);
        layer.atlasSize = record.atlasSize;
        layer.plantThreshold = record.plantThreshold;
        layer.numBlocksPerUnit = record.numBlocksPerUnit;
        layer.width = record.width;
        layer.height = record.height;
        layer.heightVariance = record.heightVariance;
        layer.horizontalPositionVariance = record.horizontalPositionVariance;
        layer.growthNumStates = record.growthNumStates;
        layer.growthStateTime = record.growthStateTime;
        node->addChild(new FoliageTransformGroup(record.name, *node, layer));
    }
    for (const VegetationLayerRecord& record : terrain.detailLayers) {
        DetailLayerDesc layer;
        common(record, layer);
        node->addChild(new TerrainDetailTransformGroup(record.name, *node, layer));
    }
    if (terrain.physics.hasObject()) applyPhysics(*node, terrain.physics);
    return node;
}

void applyPhysics(RawTransformGroup& node, const PhysicsRecord& record) {
    if (record.joint) {
        // A joint node's object is the joint, whatever body attributes it also carries.
        auto joint = std::make_unique<PhysicsJointObject>(node);
        if (record.projection) joint->properties |= PO_PROJECTION;
        if (record.xAxisDrive) joint->properties |= PO_X_AXIS_DRIVE;
        if (record.yAxisDrive) joint->properties |= PO_Y_AXIS_DRIVE;
        if (record.zAxisDrive) joint->properties |= PO_Z_AXIS_DRIVE;
        if (record.drivePos) joint->properties |= PO_DRIVE_POS;
        if (record.breakableJoint) joint->properties |= PO_BREAKABLE;
        // Absent projection values read as 0, which would make projection correct every step.
        if (record.projDistance > 0.0f && std::isfinite(record.projDistance)) joint->projDistance = record.projDistance;
        if (record.projAngle > 0.0f && std::isfinite(record.projAngle)) joint->projAngle = record.projAngle;
        if (record.hasDriveForceLimit) joint->driveForceLimit = record.driveForceLimit;
        if (record.hasDriveSpring) joint->driveSpring = record.driveSpring;
        if (record.hasDriveDamping) joint->driveDamping = record.driveDamping;
        for (int axis = 0; axis < 3; ++axis) {
            // A limit the file gives as NaN or infinity leaves its axis free.
            joint->rotLimited[axis] = (record.rotMinLimited[axis] || record.rotMaxLimited[axis]) &&
                                      std::isfinite(record.rotMin[axis]) && std::isfinite(record.rotMax[axis]);
            joint->rotMin[axis] = record.rotMin[axis];
            joint->rotMax[axis] = record.rotMax[axis];
            joint->transLimited[axis] = (record.transMinLimited[axis] || record.transMaxLimited[axis]) &&
                                        std::isfinite(record.transMin[axis]) && std::isfinite(record.transMax[axis]);
            joint->transMin[axis] = record.transMin[axis];
            joint->transMax[axis] = record.transMax[axis];
        }
        if (record.hasJointBreakForce && !std::isnan(record.jointBreakForce))
            joint->jointBreakForce = record.jointBreakForce;
        if (record.hasJointBreakTorque && !std::isnan(record.jointBreakTorque))
            joint->jointBreakTorque = record.jointBreakTorque;
        node.physicsObject = std::move(joint);
        return;
    }
    if (!record.hasObject()) return;
    auto body = std::make_unique<PhysicsRBObject>(node);
    if (record.isStatic) body->properties |= PO_STATIC;
    if (record.isDynamic) body->properties |= PO_DYNAMIC;
    if (record.isKinematic) body->properties |= PO_KINEMATIC;
    if (record.compound) body->properties |= PO_COMPOUND;
    if (record.compoundChild) body->properties |= PO_COMPOUND_CHILD;
    if (!record.collision) body->properties &= ~uint32_t(PO_COLLISION);
    if (record.trigger) body->properties |= PO_TRIGGER;
    if (record.hasCollisionMask) body->collisionMask = uint32_t(record.collisionMask);
    // A file's NaN or infinity must not reach the simulation: such values keep the defaults.
    auto take = [](bool present, float value, float& field, bool positive) {
        if (present && std::isfinite(value) && (!positive || value > 0.0f) && (positive || value >= 0.0f))
            field = value;
    };
    take(record.hasRestitution, record.restitution, body->restitution, false);
    take(record.hasStaticFriction, record.staticFriction, body->staticFriction, false);
    take(record.hasDynamicFriction, record.dynamicFriction, body->dynamicFriction, false);
    take(record.hasSkinWidth, record.skinWidth, body->skinWidth, true);
    take(record.hasDensity, record.density, body->density, true);
    node.physicsObject = std::move(body);
}

void buildCharacterSet(const CharacterSetRecord& record, const std::vector<Node*>& nodes) {
    auto* set = new CharacterSet(record.name);
    for (const ClipRecord& clipRecord : record.clips) {
        auto* clip = new Clip(clipRecord.name, clipRecord.duration);
        for (const TrackRecord& trackRecord : clipRecord.tracks) {
            auto track = std::make_unique<KeyframeTrack>();
            track->nodeIndex = trackRecord.nodeIndex;
            for (const KeyframeRecord& keyRecord : trackRecord.keys) {
                Keyframe key;
                key.time = keyRecord.time;
                if (keyRecord.hasTranslation) key.flags |= KEY_TRANSLATION;
                if (keyRecord.hasRotation) key.flags |= KEY_ROTATION;
                if (keyRecord.hasScale) key.flags |= KEY_SCALE;
                if (keyRecord.hasVisibility) key.flags |= KEY_VISIBILITY;
                if (!keyRecord.linearTranslationIn) key.flags |= KEY_SMOOTH_TRANSLATION_IN;
                if (!keyRecord.linearRotationIn) key.flags |= KEY_SMOOTH_ROTATION_IN;
                if (!keyRecord.linearScaleIn) key.flags |= KEY_SMOOTH_SCALE_IN;
                if (!keyRecord.linearTranslationOut) key.flags |= KEY_SMOOTH_TRANSLATION_OUT;
                if (!keyRecord.linearRotationOut) key.flags |= KEY_SMOOTH_ROTATION_OUT;
                if (!keyRecord.linearScaleOut) key.flags |= KEY_SMOOTH_SCALE_OUT;
                key.translation = keyRecord.translation;
                key.rotation = keyRecord.rotation;
                key.scale = keyRecord.scale;
                key.visibility = keyRecord.visibility;
                track->addKeyframe(key);
            }
            if (track->keys.empty()) continue;
            track->prepare();
            clip->addTrack(std::move(track));
        }
        set->addClip(clip);
    }
    set->bind(nodes.data(), int(nodes.size()));
    // A set that no node took (its first node was refused) has no other owner.
    if (set->getRefCount() == 0) delete set;
}

void registerPhysicsObjects(Node& root) {
    if (!isRawTransformGroup(&root)) return;
    getPhysicsContext()->registerSubtree(static_cast<RawTransformGroup&>(root));
}

} // namespace talven::i3d
