#pragma once
// Twelve render targets by size class, kept for the renderer's life so every render-to-texture
// reuses a framebuffer: slots 0-5 for colour textures 128..4096 wide, 6-11 for depth textures.

#include "device/IRenderDevice.h"

#include <memory>

namespace talven {

class IRenderDevice;
class IRenderTexture;
class ITextureObject;

class RenderTargetPool {
public:
    static constexpr int kSlotCount = 12;

    explicit RenderTargetPool(IRenderDevice* device) : device_(device) {}
    ~RenderTargetPool();

    // The slot of a texture of width and pixel format: the width clamped to 128..4096, the class
    // its highest bit names, 6 more for depth formats.
    static int slotFor(int width, int pixelFormat);

    // The slot's target with the texture (cube face) attached; created from the texture on first
    // use. Null when the slot has no usable target. Callers make it current.
    IRenderTexture* acquire(int slot, ITextureObject* texture, int cubeFace);
    IRenderTexture* target(int slot) const;

private:
    IRenderDevice* device_;
    std::unique_ptr<IRenderTexture> targets_[kSlotCount];
    bool failed_[kSlotCount] = {};
};

} // namespace talven
