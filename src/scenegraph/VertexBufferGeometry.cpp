#include "scenegraph/VertexBufferGeometry.h"

#include "device/IRenderDevice.h"

namespace talven {

VertexBufferGeometry::VertexBufferGeometry(const std::string& name, bool registerEntity)
    : Geometry(name, registerEntity) {}

VertexBufferGeometry::~VertexBufferGeometry() = default;

void VertexBufferGeometry::addBatch(int primitive, int vertexCount, IVertexBuffer* buffer,
                                    IVertexDeclaration* declaration, IIndexBuffer* indices) {
    Batch batch;
    batch.primitive = primitive;
    batch.vertexCount = vertexCount;
    batch.vertexBuffer.reset(buffer);
    batch.declaration.reset(declaration);
    batch.indexBuffer.reset(indices);
    batches_.push_back(std::move(batch));
}

const void* VertexBufferGeometry::selectBatch(const GeometryDrawInfo& info) {
    if (info.materialIndex < 0 || size_t(info.materialIndex) >= batches_.size()) return nullptr;
    return batches_[size_t(info.materialIndex)].vertexBuffer.get();
}

void countDraw(GeometryDrawStats& stats, int primitive, int vertexCount) {
    const int divisor = primitive == PRIM_TRIANGLES ? 3 : (primitive == PRIM_LINES ? 2 : 1);
    stats.drawCalls += 1;
    stats.triangles += uint32_t(vertexCount / divisor);
    stats.vertices += uint32_t(vertexCount);
}

void VertexBufferGeometry::draw(const GeometryDrawInfo& info) {
    if (info.materialIndex < 0 || size_t(info.materialIndex) >= batches_.size()) return;
    const Batch& batch = batches_[size_t(info.materialIndex)];
    if (!batch.vertexBuffer || !batch.declaration || !info.device || !info.stats) return;
    IRenderDevice* device = info.device;
    device->setVertexBuffer(0, batch.vertexBuffer.get());
    // Kept set after the draw: re-setting the same layout would switch every vertex array off and
    // on again per draw.
    useVertexDeclaration(*device, batch.declaration.get());
    // Index buffers are device state: other geometry draws without one.
    if (batch.indexBuffer) device->setIndexBuffer(batch.indexBuffer.get());
    device->draw(batch.vertexCount, 0, batch.primitive);
    if (batch.indexBuffer) device->setIndexBuffer(nullptr);
    countDraw(*info.stats, batch.primitive, batch.vertexCount);
}

} // namespace talven
