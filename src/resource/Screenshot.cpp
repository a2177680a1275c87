#include "resource/Screenshot.h"

#include "base/Log.h"
#include "resource/Image.h"

#include <algorithm>
#include <vector>

namespace talven {

bool saveScreenshot(IRenderTarget& target, const std::string& path) {
    const int width = target.getWidth();
    const int height = target.getHeight();
    std::vector<uint8_t> pixels;
    if (width > 0 && height > 0) {
        pixels.resize(std::max(target.getReadBufferSize(), size_t(width) * size_t(height) * 3));
        // Rows arrive bottom row first, which is what saveImage expects.
        if (target.readPixels(pixels.data()))
            return saveImage(path, uint32_t(width), uint32_t(height), 3, IMAGE_RGB, pixels.data());
    }
    logWrite("Error: Can't save image file '" + path + "'\n");
    return false;
}

} // namespace talven
