#pragma once
// The text drawing the console needs. Base owns it so that the console does not depend on the
// renderer; the renderer's OverlayText implements it and the frame loop hands it to the console.
// Colour and bold persist until changed, like the overlay text's own state. Main thread only.

#include <string_view>

namespace talven {

class IOverlayText {
public:
    virtual ~IOverlayText() = default;
    virtual void setColor(float r, float g, float b, float a) = 0;
    virtual bool isBold() const = 0;
    virtual void setBold(bool bold) = 0;
    // Multi-line text; position and size are fractions of the screen, y from the bottom.
    virtual void drawText(float x, float y, float size, bool fixed, std::string_view text) = 0;
};

} // namespace talven
