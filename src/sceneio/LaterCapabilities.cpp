#include "sceneio/LaterCapabilities.h"

// Each function below is a stand-in until its subsystem exists; see the header for what the loader
// does with an empty result.

namespace talven::i3d {

Geometry* buildSubdivisionSurface(const std::string&, IndexedFaceSetGeometry&) { return nullptr; }

Geometry* buildCurve(const CurveRecord&) { return nullptr; }

Geometry* buildPrecipitation(const PrecipitationRecord&, Material*, Material*) { return nullptr; }

void attachInstance(Shape&, Shape&) {}

Geometry* buildParticleSystem(const ParticleSystemRecord&, Geometry*) { return nullptr; }

Shape* instantiateParticleSystem(Shape&, const ParticleSystemRecord&, const std::string&) { return nullptr; }

TransformGroup* buildAudioSource(const AudioSourceRecord&) { return nullptr; }

TransformGroup* buildTerrain(const TerrainRecord&, TransformGroup&) { return nullptr; }

void applyPhysics(RawTransformGroup&, const PhysicsRecord&) {}

void buildCharacterSet(const CharacterSetRecord&, const std::vector<Node*>&) {}

void registerPhysicsObjects(Node&) {}

} // namespace talven::i3d
