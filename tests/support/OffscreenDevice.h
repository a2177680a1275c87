#pragma once
// The engine's render device with a small window on SDL's offscreen driver (full OpenGL through EGL
// on Mesa, no display needed), for tests and benchmarks that draw in-process. Header-only: only
// targets that link the device include it.

#include "device/IRenderDevice.h"

#include <cstdlib>

namespace talven::test {

// Null when the device or its window cannot be created. Close with destroyRenderDevice().
inline IRenderWindow* openOffscreenWindow(int width, int height, bool stencil = false) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    IRenderDevice* device = getRenderDevice();
    if (!device->init(false)) return nullptr;
    DisplaySettings settings;
    settings.width = width;
    settings.height = height;
    settings.fullscreen = false;
    settings.vsync = false;
    settings.stencilWanted = stencil ? 1 : 0;
    return device->createWindow(settings);
}

} // namespace talven::test
