#pragma once
// What particle systems and precipitation share: the renderer visit that advances them once per
// render frame, and the drawing of their quads (six vertices each) from a stream buffer.

#include <cstdint>

namespace talven {

class IVertexBuffer;
class IVertexDeclaration;
struct GeometryDrawInfo;
struct RenderContext;

class FrameVisit {
public:
    // The context of a render visit that is the first of its frame outside shadow passes, which
    // then counts as done; null for any other event or visit. Later passes of the same frame
    // (reflections) only draw what the first one built.
    RenderContext* begin(int event);

private:
    uint32_t frameStamp_ = 0;
    bool visited_ = false;
};

// Draws quads * 6 vertices as triangles and counts them; nothing without quads or a device.
void drawQuads(const GeometryDrawInfo& info, IVertexBuffer* buffer, IVertexDeclaration* declaration, uint32_t quads);

} // namespace talven
