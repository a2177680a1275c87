#pragma once
// Something a shape can draw: meshes, curves, particle systems, terrain patches. Shared between
// shapes and counted. The renderer draws it; the scene graph needs its bounds and flags.

#include "base/Entity.h"
#include "base/RefCounted.h"
#include "scenegraph/BoundingSphere.h"

#include <algorithm>
#include <vector>

namespace talven {

class Shape;
class IRenderDevice;

// What the renderer hands a geometry when it draws it.
struct GeometryDrawInfo {
    IRenderDevice* device = nullptr;
    int materialIndex = 0;
    uint32_t* drawCalls = nullptr;
    uint32_t* triangles = nullptr;
    uint32_t* vertices = nullptr;
};

class Geometry : public RefCounted, public Entity {
public:
    bool isScriptDeletable() const override { return false; }

public:
    enum Flags : uint32_t { GEOMETRY_SKINNED = 0x1, GEOMETRY_SECOND_FLAG = 0x2, GEOMETRY_KEEPS_SHAPES = 0x4 };

    Geometry(const std::string& name, bool registerEntity) : Entity(name, registerEntity) {
        addTypeFlags(kGeometryBit);
    }
    const char* getClassName() const override { return "Entity"; }

    virtual void draw(const GeometryDrawInfo& info) = 0;
    // An identifier of the batch for a material index (for sorting); null when there is none.
    virtual const void* selectBatch(int materialIndex) = 0;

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
    std::vector<Shape*> shapes_;
};

// The action a geometry sends its shapes when its bounds change.
int geometryChangedActionId();

} // namespace talven
