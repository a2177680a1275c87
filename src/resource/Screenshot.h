#pragma once
// Saving what a render target shows, for the saveScreenshot script function.

#include "device/IRenderDevice.h"

#include <string>

namespace talven {

// Reads the target's colour buffer and writes it as an RGB image file; the extension picks the file
// type. Logs and returns false on failure.
bool saveScreenshot(IRenderTarget& target, const std::string& path);

} // namespace talven
