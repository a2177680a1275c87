#include "effects/QuadBatch.h"

#include "device/IRenderDevice.h"
#include "render/RenderContext.h"
#include "render/RenderPass.h"
#include "scenegraph/Node.h"

namespace talven {

RenderContext* FrameVisit::begin(int event) {
    if (event != renderActionId()) return nullptr;
    RenderContext* context = renderListenerContext();
    if (!context || !context->settings || context->shadowGeneration) return nullptr;
    const uint32_t frame = context->settings->frameCounter;
    if (visited_ && frameStamp_ == frame) return nullptr;
    visited_ = true;
    frameStamp_ = frame;
    return context;
}

void drawQuads(const GeometryDrawInfo& info, IVertexBuffer* buffer, IVertexDeclaration* declaration, uint32_t quads) {
    if (quads == 0 || !buffer || !declaration || !info.device) return;
    IRenderDevice* device = info.device;
    device->setVertexBuffer(0, buffer);
    useVertexDeclaration(*device, declaration);
    device->draw(int(quads * 6), 0, PRIM_TRIANGLES);
    device->clearVertexDeclaration();
    if (info.stats) {
        info.stats->drawCalls += 1;
        info.stats->triangles += quads * 2;
        info.stats->vertices += quads * 6;
    }
}

} // namespace talven
