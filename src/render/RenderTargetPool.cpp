/*
 * Maps a texture's width and pixel format to a pool slot and hands out that slot's render target
 * with the texture attached. The first texture asked for on a slot creates the target. A slot
 * whose creation failed is flagged and answers null from then on. A later texture on an existing
 * slot is attached in place, and a failed attach returns null without flagging the slot.
 */
#include "render/RenderTargetPool.h"

#include "base/3d/PixelFormat.h"
#include "device/IRenderDevice.h"

#include <algorithm>
#include <bit>

namespace talven {

RenderTargetPool::~RenderTargetPool() = default;

int RenderTargetPool::slotFor(int width, int pixelFormat) {
    // Worked examples: width 1000 has bit width 10, so slot 2, or 8 for a depth format. Width 100
    // clamps to 128, giving slot 0. Width 4096 gives slot 5, but 4095 gives slot 4.
    const unsigned clamped = unsigned(std::clamp(width, 128, 4096));
    const int highestBit = std::bit_width(clamped);  // 128 -> 8
    return highestBit - 8 + (PixelFormatUtil::isDepth(pixelFormat) ? 6 : 0);
}

IRenderTexture* RenderTargetPool::target(int slot) const {
    return slot >= 0 && slot < kSlotCount ? targets_[slot].get() : nullptr;
}

IRenderTexture* RenderTargetPool::acquire(int slot, ITextureObject* texture, int cubeFace) {
    if (slot < 0 || slot >= kSlotCount || !texture) return nullptr;
    if (!targets_[slot]) {
        if (failed_[slot]) return nullptr;
        RenderTargetDesc desc;
        desc.colorFormat = PF_BYTE_RGB24;
        desc.width = texture->getWidth();
        desc.height = texture->getHeight();
        desc.depthBuffer = true;
        desc.depthSelector = 2;
        desc.texture = texture;
        desc.cubeFace = cubeFace;
        targets_[slot].reset(device_->createRenderTarget(desc));
        // A slot that could not be made stays empty; asking again every frame would not help.
        if (!targets_[slot]) {
            failed_[slot] = true;
            return nullptr;
        }
    } else if (!targets_[slot]->attachTexture(0, texture, cubeFace, 0)) {
        return nullptr;
    }
    return targets_[slot].get();
}

} // namespace talven
