#pragma once
// Something a shape can draw: meshes, curves, particle systems, terrain patches. Shared between
// shapes and counted. The renderer draws it; the scene graph needs its bounds and flags.

#include "base/Entity.h"
#include "base/RefCounted.h"
#include "scenegraph/BoundingSphere.h"

#include <algorithm>
#include <vector>

namespace talven {

class IRenderDevice;
class Geometry;
class Shape;
struct RenderContext;

// The draw counters of a frame that geometries add to; part of the renderer's statistics.
struct GeometryDrawStats {
    uint32_t drawCalls = 0;  // "Rendered VBs"
    uint32_t triangles = 0;
    uint32_t vertices = 0;
};

// What the renderer hands a geometry when it picks a batch and draws it. The renderer fills every
// field; the pass context is opaque here and read only by geometries that live above the renderer.
struct GeometryDrawInfo {
    float distance = 0.0f;  // of the shape from the camera
    int materialIndex = 0;  // in the shape's material list
    RenderContext* context = nullptr;
    IRenderDevice* device = nullptr;
    GeometryDrawStats* stats = nullptr;  // draws add to it
    // The shape being drawn, for geometries that keep per-shape state (null outside the renderer).
    Shape* shape = nullptr;
};

// What a shared geometry keeps per shape that draws it (the subdivision level of each instance):
// made by the geometry, owned by the shape, and dropped when the shape's geometry changes.
class GeometryShapeState {
public:
    explicit GeometryShapeState(const Geometry* ownerGeometry) : owner(ownerGeometry) {}
    virtual ~GeometryShapeState() = default;
    const Geometry* const owner;
};

class Geometry : public RefCounted, public Entity {
public:
    bool isScriptDeletable() const override { return false; }

public:
    // Vertex flags (mirrored into the shape's render bits) and an engine flag for geometries that
    // tell their shapes when their bounds move.
    enum Flags : uint32_t { GEOMETRY_VERTEX_COLORS = 0x1, GEOMETRY_SKINNED = 0x2, GEOMETRY_KEEPS_SHAPES = 0x100 };
    enum Kind : uint32_t {
        KIND_INDEXED_FACE_SET = 0x01, KIND_PARTICLE_SYSTEM = 0x02, KIND_DETAIL_CELL = 0x04, KIND_SUBDS = 0x08,
        KIND_TERRAIN_PATCH = 0x10, KIND_SPLINE = 0x20, KIND_PRECIPITATION = 0x80
    };

    Geometry(const std::string& name, bool registerEntity) : Entity(name, registerEntity) {
        addTypeFlags(kGeometryBit);
    }
    const char* getClassName() const override { return "Entity"; }

    virtual void draw(const GeometryDrawInfo& info) = 0;
    // The batch drawn for the info's material (the queues sort by it); null when there is none.
    virtual const void* selectBatch(const GeometryDrawInfo&) { return nullptr; }
    uint32_t kind() const { return kind_; }

    // What a new instance of a shape drawing this geometry draws: this one, shared (meshes,
    // precipitation), or one of its own that simulates by itself (particle systems). A new
    // geometry is returned without references.
    virtual Geometry* geometryForInstance() { return this; }
    // Geometries that animate while visible: the listener every shape drawing them keeps in its
    // renderListeners, so that the renderer's visit drives them. Null for still geometry.
    virtual ActionListener* visibleAnimator() { return nullptr; }

    const BoundingSphere& boundingSphere() const { return bounds_; }
    uint32_t geometryFlags() const { return geometryFlags_; }
    bool isSkinned() const { return geometryFlags_ & GEOMETRY_SKINNED; }

    // Geometries that move their bounds on their own (terrain patches) tell their shapes.
    void addShape(Shape* shape) { shapes_.push_back(shape); }
    void removeShape(Shape* shape) {
        auto it = std::find(shapes_.begin(), shapes_.end(), shape);
        if (it != shapes_.end()) shapes_.erase(it);
    }
    const std::vector<Shape*>& shapes() const { return shapes_; }

protected:
    BoundingSphere bounds_;
    uint32_t geometryFlags_ = 0;
    uint32_t kind_ = 0;
    std::vector<Shape*> shapes_;
};

// The action a geometry sends its shapes when its bounds change.
int geometryChangedActionId();

} // namespace talven
