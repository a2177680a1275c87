#pragma once
// The builders of the scene elements whose objects belong to other libraries: subdivision surfaces,
// curves, precipitation, particle systems, audio sources, terrain with its foliage and detail
// layers, physics objects and joints, and character sets.
//
// The loader parses each of these elements completely (I3DRecords.h), resolves their references and
// writes the log lines of the file format; turning the record into the object happens here, so the
// parsing code stays free of the effects, terrain, vegetation, physics and subdivision headers. Each
// function's comment says what the loader does when it builds nothing.

#include "sceneio/I3DRecords.h"

#include <string>
#include <vector>

namespace talven {

class Geometry;
class IndexedFaceSetGeometry;
class IRenderDevice;
class Node;
class RawTransformGroup;
class Shape;
class TransformGroup;

namespace i3d {

// A "subd_" mesh: the subdivision surface over its control mesh, a new geometry without references
// yet. Null would keep the control mesh as the prototype's geometry.
Geometry* buildSubdivisionSurface(const std::string& name, IndexedFaceSetGeometry& controlMesh);

// A curve with at least two control points; device null builds no device objects. Null would make
// Shape elements naming it plain TransformGroups, without a warning.
Geometry* buildCurve(const CurveRecord& curve, IRenderDevice* device);

// Precipitation drawn with the window's device, none while there is no window. Null, after a logged
// error, when the record's values cannot make one: as for curves. The loader gives the shape its
// drop material and, when splashes are generated, its splash material.
Geometry* buildPrecipitation(const PrecipitationRecord& precipitation);

// The geometry of a particle-system prototype on its emitter's geometry (null when the emitter
// prototype has none). Null, after a logged error when the emitter has no triangles or a value is
// out of range: Dynamic elements naming it create no node, without a warning.
Geometry* buildParticleSystem(const ParticleSystemRecord& system, Geometry* emitterGeometry);

// A Dynamic element's instance of a particle-system prototype whose geometry was built: a new shape
// with its own particle system, made from the prototype's description. Null: no node.
Shape* instantiateParticleSystem(Shape& prototype, const std::string& name);

// An AudioSource node for a File the scene defines. Null: no node.
TransformGroup* buildAudioSource(const AudioSourceRecord& audio);

// The terrain built at the end of a TerrainTransformGroup element, taking the place of the group
// that carried the element's name, transform and attributes while its layers were read. The
// terrain node is always made, without patches when its data was refused; null would keep the group.
TransformGroup* buildTerrain(const TerrainRecord& terrain, TransformGroup& placeholder);

// The physics object of a node that asked for one (record.hasObject() or a joint).
void applyPhysics(RawTransformGroup& node, const PhysicsRecord& record);

// A character set whose every node was found, bound to those nodes in nodeNames order.
void buildCharacterSet(const CharacterSetRecord& set, const std::vector<Node*>& nodes);

// The loaded subtree, once complete, for the physics context to register its physics objects.
void registerPhysicsObjects(Node& root);

} // namespace i3d
} // namespace talven
