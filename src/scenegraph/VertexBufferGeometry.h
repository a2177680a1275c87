#pragma once
// Geometry drawn from vertex buffers: one batch per material of its shape, each a vertex buffer with
// its declaration, drawn from vertex 0; a batch with an index buffer draws its vertex count of
// indices instead (the same corners, each distinct vertex stored and shaded once). The base of
// meshes and curves.

#include "scenegraph/Geometry.h"

#include <memory>
#include <vector>

namespace talven {

class IIndexBuffer;
class IVertexBuffer;
class IVertexDeclaration;

class VertexBufferGeometry : public Geometry {
public:
    struct Batch {
        int primitive = 0;  // Primitive of the render device
        int vertexCount = 0;  // corners drawn: indices when there is an index buffer
        std::unique_ptr<IVertexBuffer> vertexBuffer;
        std::unique_ptr<IVertexDeclaration> declaration;
        std::unique_ptr<IIndexBuffer> indexBuffer;  // may be null
    };

    explicit VertexBufferGeometry(const std::string& name, bool registerEntity = true);
    ~VertexBufferGeometry() override;

    // Batch i is drawn with the shape's material i. Takes ownership of buffer and declaration.
    void addBatch(int primitive, int vertexCount, IVertexBuffer* buffer, IVertexDeclaration* declaration,
                  IIndexBuffer* indices = nullptr);
    const std::vector<Batch>& batches() const { return batches_; }
    void setBounds(const BoundingSphere& bounds) { bounds_ = bounds; }
    void setVertexFlags(uint32_t flags) { geometryFlags_ = (geometryFlags_ & ~0xFFu) | (flags & 0xFFu); }

    const void* selectBatch(const GeometryDrawInfo& info) override;
    void draw(const GeometryDrawInfo& info) override;

protected:
    std::vector<Batch> batches_;
};

// Counts one draw of count vertices with a primitive into the frame's statistics.
void countDraw(GeometryDrawStats& stats, int primitive, int vertexCount);

// The base of terrain patches, which choose and draw their own batches.
class DynamicGeometry : public Geometry {
public:
    DynamicGeometry() : Geometry("untitledTerrainPatch", true) { kind_ = KIND_TERRAIN_PATCH; }
};

} // namespace talven
