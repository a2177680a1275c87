#include "sceneio/LaterCapabilities.h"

#include "scenegraph/AudioSource.h"
#include "terrain/TerrainTransformGroup.h"

#include <algorithm>

// Each function below is a stand-in until its subsystem exists; see the header for what the loader
// does with an empty result.

namespace talven::i3d {

Geometry* buildSubdivisionSurface(const std::string&, IndexedFaceSetGeometry&) { return nullptr; }

Geometry* buildCurve(const CurveRecord&) { return nullptr; }

Geometry* buildPrecipitation(const PrecipitationRecord&, Material*, Material*) { return nullptr; }

void attachInstance(Shape&, Shape&) {}

Geometry* buildParticleSystem(const ParticleSystemRecord&, Geometry*) { return nullptr; }

Shape* instantiateParticleSystem(Shape&, const ParticleSystemRecord&, const std::string&) { return nullptr; }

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
    return node;
}

void applyPhysics(RawTransformGroup&, const PhysicsRecord&) {}

void buildCharacterSet(const CharacterSetRecord&, const std::vector<Node*>&) {}

void registerPhysicsObjects(Node&) {}

} // namespace talven::i3d
