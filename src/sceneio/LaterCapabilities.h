#pragma once
// The one place where scene file elements reach subsystems that are not built yet: subdivision
// surfaces, curves, precipitation, particle systems, audio sources, terrain with its foliage and
// detail layers, physics objects and joints, and animation character sets.
//
// The loader parses each of these elements completely (I3DRecords.h), resolves their references and
// writes the log lines the file format defines; what is left is building the object, which happens
// here. Until a subsystem lands, its function builds nothing and logs nothing, and the loader goes on
// as the comment of each function says. A subsystem fills in its own function and nothing else.

#include "sceneio/I3DRecords.h"

#include <string>
#include <vector>

namespace talven {

class Geometry;
class IndexedFaceSetGeometry;
class IRenderDevice;
class Material;
class Node;
class RawTransformGroup;
class Shape;
class TransformGroup;

namespace i3d {

// A "subd_" mesh: the subdivision surface over its control mesh. Null keeps the control mesh as
// the prototype's geometry. The result is a new geometry without references yet.
Geometry* buildSubdivisionSurface(const std::string& name, IndexedFaceSetGeometry& controlMesh);

// A curve with at least two control points; device null builds no device objects. Null: Shape
// elements naming it make a plain TransformGroup in its place, without a warning.
Geometry* buildCurve(const CurveRecord& curve, IRenderDevice* device);

// Precipitation with its drop material and, when splashes are generated, its splash material (either
// may be null after its warning). Null: as for curves.
Geometry* buildPrecipitation(const PrecipitationRecord& precipitation, Material* dropMaterial,
                             Material* splashMaterial);

// Every Shape element's instance right after Shape::instantiate. Geometries that animate while
// visible (precipitation) are already the instance's render listeners: shapes add them themselves.
void attachInstance(Shape& instance, Shape& prototype);

// The geometry of a particle-system prototype on its emitter's geometry (null when the emitter is
// not built yet). Null, after a logged error when the emitter has no triangles or a value is out
// of range: Dynamic elements naming it create no node, without a warning.
Geometry* buildParticleSystem(const ParticleSystemRecord& system, Geometry* emitterGeometry);

// A Dynamic element's instance of a particle-system prototype whose geometry was built: a new shape
// with its own particle system. Null: no node.
Shape* instantiateParticleSystem(Shape& prototype, const ParticleSystemRecord& system, const std::string& name);

// An AudioSource node for a File the scene defines. Null: no node.
TransformGroup* buildAudioSource(const AudioSourceRecord& audio);

// The terrain built at the end of a TerrainTransformGroup, in place of the temporary group that
// carries the element's name, transform and attributes. Null keeps the temporary group; the terrain
// node is always made, without patches when its data was refused.
TransformGroup* buildTerrain(const TerrainRecord& terrain, TransformGroup& placeholder);

// The physics object of a node that asked for one (record.hasObject() or a joint).
void applyPhysics(RawTransformGroup& node, const PhysicsRecord& record);

// A character set whose every node was found, bound to those nodes in nodeNames order.
void buildCharacterSet(const CharacterSetRecord& set, const std::vector<Node*>& nodes);

// The loaded subtree, once complete, for the physics context to register its physics objects.
void registerPhysicsObjects(Node& root);

} // namespace i3d
} // namespace talven
