#pragma once
// A node that draws a geometry with a list of materials, optionally skinned to bone nodes.

#include "scenegraph/Geometry.h"
#include "scenegraph/Node.h"
#include "scenegraph/ShapeMaterial.h"

#include <memory>
#include <vector>

namespace talven {

class Material;  // the renderer's; a ShapeMaterial
class IRenderDevice;

enum ShapeRenderFlags : uint32_t {
    SHAPE_SKINNED = 0x08,
    SHAPE_VERTEX_COLORS = 0x10,
    SHAPE_CASTS_SHADOWS = 0x40,
    SHAPE_RECEIVES_SHADOWS = 0x100,
    SHAPE_NON_RENDERABLE = 0x400,
};

// The renderer's per-shape data, made the first time it queues the shape.
class ShapeRenderObject {
public:
    virtual ~ShapeRenderObject() = default;
    // The shape's flags or materials changed: rebuild what depends on them.
    virtual void refresh() = 0;
};

class Shape : public ActionListener, public TransformGroup {
public:
    static constexpr int kMaxBones = 40;

    Shape(const std::string& name, Geometry* geometry);
    ~Shape() override;
    const char* getClassName() const override { return "Shape"; }

    void setGeometry(Geometry* geometry);
    Geometry* geometry() const { return geometry_; }
    // Takes over one reference held by the caller. A template because only the caller sees the
    // renderer's Material whole: the shape keeps the list the renderer reads and, for counting and
    // script parameters, the ShapeMaterial each entry is.
    template <class M>
    void addMaterial(M* material) {
        addMaterialEntry(material, material);
    }
    const std::vector<Material*>& materials() const { return materials_; }
    // Drops the shape's reference to each material and empties the list.
    void clearMaterials();
    // Passes the parameter to every material, in order.
    void setShaderParameter(const std::string& name, float x, float y, float z, float w);
    void addRenderFlags(uint32_t bits);
    uint32_t renderFlags() const { return renderFlags_; }
    void setRenderFlags(uint32_t flags);

    // A new shape sharing the prototype's geometry and materials, with its node attributes.
    static Shape* instantiate(Shape& prototype, const std::string& name);

    // Binds the shape to its bones; the pose now is the bind pose.
    void bindSkin(Node* const* nodes, int count);
    const std::vector<Node*>& skinBindNodes() const { return skinBindNodes_; }
    const std::vector<Matrix4x4>& inverseBindMatrices() const { return inverseBindMatrices_; }
    // The skinning matrix of bone i for the current pose.
    Matrix4x4 skinningMatrix(size_t bone);

    void actionPerformed(Entity* source, int event, int a, int b) override;

    float clipDistance = 1000000.0f;
    std::unique_ptr<ShapeRenderObject> renderObject;
    // The geometry's state for this shape, when the geometry keeps any (see GeometryShapeState).
    std::unique_ptr<GeometryShapeState> geometryState;

protected:
    void addOwnBounds(int kind, BoundingSphere& bounds) override;

private:
    void addMaterialEntry(Material* material, ShapeMaterial* counted);
    void unbindBones();

    Geometry* geometry_ = nullptr;
    uint32_t renderFlags_ = 0;
    std::vector<Material*> materials_;
    std::vector<ShapeMaterial*> materialEntries_;  // the same objects, index for index
    std::vector<Node*> skinBindNodes_;
    std::vector<Matrix4x4> inverseBindMatrices_;
    Matrix4x4 bindParentInverse_;
    std::unique_ptr<BoundingSphere> skinnedBounds_;
};

} // namespace talven
