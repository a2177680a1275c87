#pragma once
// The geometry of one cell of a detail or foliage layer: the layer's shared index buffer and
// vertex declaration over the cell's own vertices, refilled whenever the cell is rebuilt.

#include "device/IRenderDevice.h"
#include "scenegraph/Geometry.h"

#include <memory>
#include <string>

namespace talven {

class CellGeometry : public Geometry {
public:
    CellGeometry(const std::string& name, IIndexBuffer* indexBuffer, IVertexDeclaration* declaration,
                 Primitive primitive)
        : Geometry(name, true), indexBuffer_(indexBuffer), declaration_(declaration), primitive_(primitive) {
        kind_ = KIND_DETAIL_CELL;
        bounds_.radius = 1.0f;
    }

    void draw(const GeometryDrawInfo& info) override {
        if (indexCount <= 0 || !vertexBuffer || !indexBuffer_ || !info.device) return;
        IRenderDevice* device = info.device;
        device->setVertexBuffer(0, vertexBuffer.get());
        device->setIndexBuffer(indexBuffer_);
        if (device->getVertexDeclaration() != declaration_) {
            device->clearVertexDeclaration();
            device->setVertexDeclaration(declaration_);
        }
        device->draw(indexCount, 0, primitive_);
        device->setIndexBuffer(nullptr);
        if (info.stats) {
            info.stats->drawCalls += 1;
            info.stats->triangles += uint32_t(primitive_ == PRIM_TRIANGLE_STRIP ? indexCount - 2 : indexCount / 3);
            info.stats->vertices += uint32_t(indexCount);
        }
    }
    void setBounds(const BoundingSphere& bounds) { bounds_ = bounds; }

    std::unique_ptr<IVertexBuffer> vertexBuffer;
    int indexCount = 0;

private:
    IIndexBuffer* indexBuffer_;
    IVertexDeclaration* declaration_;
    Primitive primitive_;
};

} // namespace talven
