#pragma once
// A node that draws a geometry with a list of materials, optionally skinned to bone nodes.

#include "scenegraph/Geometry.h"
#include "scenegraph/Node.h"

#include <memory>
#include <vector>

namespace talven {

class Material;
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
    // Takes over one reference held by the caller.
    void addMaterial(Material* material);
    const std::vector<Material*>& materials() const { return materials_; }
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

protected:
    void addOwnBounds(int kind, BoundingSphere& bounds) override;

private:
    void unbindBones();

    Geometry* geometry_ = nullptr;
    uint32_t renderFlags_ = 0;
    std::vector<Material*> materials_;
    std::vector<Node*> skinBindNodes_;
    std::vector<Matrix4x4> inverseBindMatrices_;
    Matrix4x4 bindParentInverse_;
    std::unique_ptr<BoundingSphere> skinnedBounds_;
};

} // namespace talven
