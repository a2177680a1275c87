#include "render/OverlayText.h"

namespace talven {

void OverlayText::drawText(float, float, float, bool, std::string_view text) {
    for (char c : text)
        if (c != '\n') ++pendingGlyphs_;
}

void OverlayText::flush() {
    pendingGlyphs_ = 0;
    ++flushCount_;
}

} // namespace talven
