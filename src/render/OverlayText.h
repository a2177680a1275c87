#pragma once
// Text drawn over the 3D image: console, frame-rate figure, statistics overlays, start-up caption and
// script text. Positions and sizes are fractions of a virtual 640x480 screen, y from the bottom.
// Everything drawn during a frame is batched and shown by one flush at the end of the frame.
//
// Until the font texture and the device's vertex buffers exist this renderer only batches and counts
// the glyphs it was given; flush() empties the batch.

#include <cstdint>
#include <string_view>

namespace talven {

class IRenderDevice;

class OverlayText {
public:
    explicit OverlayText(IRenderDevice* device) : device_(device) {}

    // Callers set colour and bold directly.
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool bold = false;

    void setColor(float r, float g, float b, float a) {
        color[0] = r; color[1] = g; color[2] = b; color[3] = a;
    }
    void drawText(float x, float y, float size, bool fixed, std::string_view text);
    void flush();

    // Glyphs batched since the last flush (used by tests and statistics).
    uint32_t pendingGlyphs() const { return pendingGlyphs_; }
    uint32_t flushCount() const { return flushCount_; }

private:
    IRenderDevice* device_;
    uint32_t pendingGlyphs_ = 0;
    uint32_t flushCount_ = 0;
};

} // namespace talven
