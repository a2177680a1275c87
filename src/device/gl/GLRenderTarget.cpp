/*
 * Renders into textures through OpenGL framebuffer objects. At start-up, init attaches a small
 * texture of each candidate colour format to a probe framebuffer and tries every depth and stencil
 * renderbuffer pairing. It records each pairing that completes in the device's supported set, and
 * depth-only framebuffers decide whether depth textures work. Each render texture owns one
 * framebuffer and takes its depth and stencil renderbuffers from the manager's reference-counted
 * table, so equal-sized targets share them. The manager tracks live render textures so none keeps
 * pointing at freed objects, and internal binds end by rebinding the device's current target.
 */
#include "device/gl/GLRenderTarget.h"

#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "device/gl/GLRenderDevice.h"
#include "device/gl/GLResources.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace talven {

namespace {

// One depth format tried by the probe, with its bits for the supported set and the pixel format
// reported when a depth texture of it works; the zero entry adds no depth attachment.
struct DepthProbe {
    int bits;
    GLenum format;
    int pixelFormat;
};
constexpr DepthProbe kDepthProbes[] = {
    {0, 0, PF_UNKNOWN},
    {16, GL_DEPTH_COMPONENT16, PF_DEPTH16},
    {24, GL_DEPTH_COMPONENT24, PF_DEPTH24},
    {32, GL_DEPTH_COMPONENT32, PF_DEPTH32},
};

// The zero entry adds no stencil attachment, so paired with the zero depth entry the colour
// attachment is tested alone.
struct StencilProbe {
    int bits;
    GLenum format;
};
constexpr StencilProbe kStencilProbes[] = {
    {0, 0},
    {1, GL_STENCIL_INDEX1},
    {4, GL_STENCIL_INDEX4},
    {8, GL_STENCIL_INDEX8},
    {16, GL_STENCIL_INDEX16},
};

constexpr int kProbedColorFormats[] = {PF_BYTE_RGB24, PF_BYTE_BGR24, PF_BYTE_RGBA32, PF_BYTE_BGRA32, PF_SHORT_RGBA64};
constexpr int kProbeSize = 16;

// Selector 1 gives 16 bits, 3 gives 32, and any other value gives 24.
GLenum depthBufferFormat(int selector) {
    if (selector == 1) return GL_DEPTH_COMPONENT16;
    if (selector == 3) return GL_DEPTH_COMPONENT32;
    return GL_DEPTH_COMPONENT24;
}

// Selector 2 gives 4 bits, 3 gives 8, and any other value gives 1.
GLenum stencilBufferFormat(int selector) {
    if (selector == 2) return GL_STENCIL_INDEX4;
    if (selector == 3) return GL_STENCIL_INDEX8;
    return GL_STENCIL_INDEX1;
}

// Empties the error queue so a following glGetError reports only what came after; the 16-read
// bound ends the loop even if errors keep coming.
void drainGLErrors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Smallest power of two not below the value: 300 gives 512, 512 stays 512, and zero or negative
// gives 1.
int nextPowerOfTwo(int value) {
    int result = 1;
    while (result < value) result *= 2;
    return result;
}

} // namespace

int chooseRenderTargetFormat(const RenderTargetFormatSet& supported, int depthBits, int stencilBits,
                             const int* candidates, int count) {
    // A null list, or a count of zero or less, finds nothing. Candidates are tried in the given
    // order, so the caller's order decides among several supported formats.
    if (!candidates) return PF_UNKNOWN;
    for (int i = 0; i < count; ++i)
        if (supported.count({candidates[i], depthBits, stencilBits})) return candidates[i];
    return PF_UNKNOWN;
}

std::string renderTargetProbeLine(const char* formatName, const std::vector<std::pair<int, int>>& combinations) {
    std::string line = std::string(formatName) + ":";
    for (const auto& [depthBits, stencilBits] : combinations) {
        char entry[32];
        std::snprintf(entry, sizeof entry, " D%dS%d", depthBits, stencilBits);
        line += entry;
    }
    // Combinations (0,0) and (24,8) give the name followed by ": D0S0 D24S8"; an empty list gives
    // ": not supported".
    if (combinations.empty()) line += " not supported";
    return line + "\n";
}

ScaledCopyScratch scaledCopyScratch(int sourceWidth, int sourceHeight) {
    const int width = nextPowerOfTwo(std::max(1, sourceWidth));
    const int height = nextPowerOfTwo(std::max(1, sourceHeight));
    return {width, height, float(std::max(1, sourceWidth)) / float(width),
            float(std::max(1, sourceHeight)) / float(height)};
}

// --- manager ---

GLFboRenderTargetManager::GLFboRenderTargetManager(GLRenderDevice& device, RenderTargetFormatSet& supported)
    : device_(device), supported_(supported) {}

GLFboRenderTargetManager::~GLFboRenderTargetManager() {
    // Render textures still alive keep their objects but lose their GL names, so destroying them
    // later touches neither a dead manager nor a dead context.
    for (GLFboRenderTexture* texture : live_) {
        // Runs while manager_ is still set, so the shared renderbuffer references are dropped
        // through this manager; forgetManager then makes the texture's destructor skip all GL
        // work.
        texture->releaseGL();
        texture->forgetManager();
    }
    live_.clear();
    scratch_.reset();
    if (scratchFramebuffer_) glDeleteFramebuffers(1, &scratchFramebuffer_);
    // Entries still left after every live texture has released its references are deleted
    // directly.
    for (auto& entry : renderbuffers_) glDeleteRenderbuffers(1, &entry.second.name);
    renderbuffers_.clear();
}

// Expects a framebuffer with its colour attachment bound to GL_FRAMEBUFFER. Attaches fresh
// renderbuffers of the given formats (0 means none) and reads completeness. It then detaches and
// deletes them so the next pair starts from the colour attachment alone.
bool GLFboRenderTargetManager::testCombination(GLenum depthFormat, GLenum stencilFormat) {
    GLuint depth = 0, stencil = 0;
    bool failed = false;
    if (depthFormat) {
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, depthFormat, kProbeSize, kProbeSize);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    if (stencilFormat) {
        glGenRenderbuffers(1, &stencil);
        glBindRenderbuffer(GL_RENDERBUFFER, stencil);
        // Clears errors left by the depth steps or earlier probes, so only this stencil format's
        // storage and attachment count; a failing depth format shows up through the completeness
        // status.
        drainGLErrors();
        glRenderbufferStorage(GL_RENDERBUFFER, stencilFormat, kProbeSize, kProbeSize);
        failed |= glGetError() != GL_NO_ERROR;
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);
        failed |= glGetError() != GL_NO_ERROR;
    }
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (depth) glDeleteRenderbuffers(1, &depth);
    if (stencil) glDeleteRenderbuffers(1, &stencil);
    return status == GL_FRAMEBUFFER_COMPLETE && !failed;
}

// Clearing first makes a repeated init replace the earlier results.
void GLFboRenderTargetManager::init(bool verbose) {
    supported_.clear();
    if (verbose) logWrite("Supported fbo format depth/stencil combinations:\n");
    for (const int format : kProbedColorFormats) {
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        TextureDesc desc;
        desc.width = desc.height = kProbeSize;
        desc.format = format;
        desc.highestMipLevel = 0;
        desc.minFilter = desc.magFilter = FILTER_POINT;
        desc.mipFilter = FILTER_NONE;
        desc.addressS = desc.addressT = desc.addressR = ADDRESS_CLAMP;
        desc.usage = TEXTURE_USAGE_RENDER_TARGET;
        std::unique_ptr<ITextureObject> texture(device_.createTexture(desc));
        // When the texture can't be created nothing is attached and every pairing is skipped, so
        // the format logs as not supported and adds no entries.
        if (texture) {
            auto* gl = static_cast<GLTexture*>(texture.get());
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->name(), 0);
        }
        std::vector<std::pair<int, int>> combinations;
        for (const DepthProbe& depth : kDepthProbes) {
            for (const StencilProbe& stencil : kStencilProbes) {
                if (!texture || !testCombination(depth.format, stencil.format)) continue;
                supported_.insert({format, depth.bits, stencil.bits});
                combinations.emplace_back(depth.bits, stencil.bits);
            }
        }
        if (verbose) logWrite(renderTargetProbeLine(PixelFormatUtil::getDescription(format).name, combinations));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
    }

    depthTextures_ = false;
    // Each non-zero depth format is tried as the only attachment of a framebuffer with no draw or
    // read buffer; one that completes adds (pixel format, 0, 0) and sets depthTextures_.
    for (const DepthProbe& depth : kDepthProbes) {
        if (!depth.format) continue;
        GLuint texture = 0, framebuffer = 0;
        glGenTextures(1, &texture);
        device_.bindTextureForSetup(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(depth.format), kProbeSize, kProbeSize, 0,
                     GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) {
            depthTextures_ = true;
            supported_.insert({depth.pixelFormat, 0, 0});
        }
        if (verbose) logPrintf("Depth-%dbits: %s\n", depth.bits, complete ? "supported" : "not supported");
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        device_.restoreTextureAfterSetup(GL_TEXTURE_2D);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
    // Unsupported combinations leave errors behind; they must not surface as the first frame's.
    drainGLErrors();
}

IRenderTexture* GLFboRenderTargetManager::createRenderTexture(const RenderTargetDesc& desc) {
    // Returned even when construction failed; the caller checks getStatus. Registration lets
    // forgetTexture and the manager's destructor reach it.
    auto* texture = new GLFboRenderTexture(*this, desc);
    live_.push_back(texture);
    return texture;
}

void GLFboRenderTargetManager::unregister(GLFboRenderTexture* texture) {
    live_.erase(std::remove(live_.begin(), live_.end(), texture), live_.end());
}

void GLFboRenderTargetManager::setRenderTarget(IRenderTarget* target) {
    // A render texture binds its framebuffer and reselects draw buffers if its attachments
    // changed; null or the window binds framebuffer 0.
    if (target && target->isRenderTexture()) {
        static_cast<GLFboRenderTexture*>(target)->bindForRendering();
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GLFboRenderTargetManager::rebindCurrentTarget() {
    IRenderTarget* current = device_.getRenderTarget();
    // Only the framebuffer is bound again; the draw buffers chosen earlier belong to the
    // framebuffer object and stay with it.
    const GLuint framebuffer =
        (current && current->isRenderTexture()) ? static_cast<GLFboRenderTexture*>(current)->framebuffer() : 0;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

void GLFboRenderTargetManager::bindRenderTexture(ITextureObject* texture) {
    if (!texture) return;
    auto* gl = static_cast<GLTexture*>(texture);
    glBindTexture(gl->target(), gl->name());
    // What was rendered into level 0 since the last bind has not reached the smaller levels.
    if (gl->getMaxMipLevel() > 0) glGenerateMipmap(gl->target());
}

void GLFboRenderTargetManager::forgetTexture(ITextureObject* texture) {
    for (GLFboRenderTexture* renderTexture : live_) renderTexture->forgetTexture(texture);
}

// Equal keys share one renderbuffer: two 512x512 targets asking for GL_DEPTH_COMPONENT24 get the
// same name with references 2. The renderbuffer binding is left at 0.
GLuint GLFboRenderTargetManager::acquireRenderbuffer(GLenum format, int width, int height) {
    const auto key = std::make_tuple(format, width, height);
    auto found = renderbuffers_.find(key);
    if (found != renderbuffers_.end()) {
        ++found->second.references;
        return found->second.name;
    }
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    renderbuffers_.emplace(key, Renderbuffer{name, 1});
    return name;
}

void GLFboRenderTargetManager::releaseRenderbuffer(GLenum format, int width, int height) {
    auto found = renderbuffers_.find(std::make_tuple(format, width, height));
    // An unknown key does nothing; the entry goes only when its count reaches zero, e.g. on the
    // second release of the pair above.
    if (found == renderbuffers_.end()) return;
    if (--found->second.references > 0) return;
    glDeleteRenderbuffers(1, &found->second.name);
    renderbuffers_.erase(found);
}

int GLFboRenderTargetManager::renderbufferReferences(GLenum format, int width, int height) const {
    auto found = renderbuffers_.find(std::make_tuple(format, width, height));
    return found == renderbuffers_.end() ? 0 : found->second.references;
}

void GLFboRenderTargetManager::copyRenderTarget(IRenderTarget* source, int sx, int sy, int sw, int sh,
                                                IRenderTarget* destination, int dx, int dy, int dw, int dh) {
    // Only window to render texture proceeds: a render-texture source, or a destination that is
    // null or the window, returns at once. A null source counts as the window.
    if ((source && source->isRenderTexture()) || !destination || !destination->isRenderTexture()) return;
    auto* target = static_cast<GLFboRenderTexture*>(destination);
    ITextureObject* texture = target->getAttachedTexture();
    // Colour only: the window's colour cannot be copied into a depth texture.
    if (!texture || PixelFormatUtil::isDepth(texture->getFormat()) || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;

    // The window's back buffer is read whichever target is current.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    if (sw == dw && sh == dh) {
        auto* gl = static_cast<GLTexture*>(texture);
        device_.setTexture(0, texture);
        device_.bindTextureForSetup(gl->target(), gl->name());  // unit 0 active, whatever was active
        // slotTarget(0) is the cube face chosen at attach time, so a cube destination receives the
        // copy on that face.
        glCopyTexSubImage2D(target->slotTarget(0), 0, 0, 0, sx, sy, sw, sh);
        device_.setTexture(0, nullptr);
        // The read binding was moved to the window, so the current target's framebuffer is bound
        // again for reading and drawing.
        rebindCurrentTarget();
        return;
    }

    // Scaled: the rectangle goes into a power-of-two scratch texture first (which also resolves a
    // multisampled window), then is stretched into the destination with linear filtering. A blit
    // does what a textured quad over the destination rectangle would do, without touching the
    // depth, blend, cull, program and texture state the device caches.
    const ScaledCopyScratch scratch = scaledCopyScratch(sw, sh);
    // The scratch is rebuilt only when the power-of-two size changes: copies of 300x100 and then
    // 400x120 both use one 512x128 texture.
    if (!scratch_ || scratch_->getWidth() != scratch.width || scratch_->getHeight() != scratch.height) {
        scratch_.reset();
        TextureDesc desc;
        desc.width = scratch.width;
        desc.height = scratch.height;
        desc.format = PF_BYTE_RGB24;
        desc.highestMipLevel = 0;
        desc.minFilter = desc.magFilter = FILTER_LINEAR;
        desc.mipFilter = FILTER_NONE;
        scratch_.reset(device_.createTexture(desc));
        // scratch_ stays null, so the next scaled copy tries again; the read binding has already
        // moved, hence the rebind.
        if (!scratch_) {
            rebindCurrentTarget();
            return;
        }
        if (!scratchFramebuffer_) glGenFramebuffers(1, &scratchFramebuffer_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, scratchFramebuffer_);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               static_cast<GLTexture*>(scratch_.get())->name(), 0);
        // glReadBuffer applies to the framebuffer bound for reading, so the scratch framebuffer
        // keeps colour attachment 0 for the blit and the window's is set back to the back buffer.
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
    }
    device_.setTexture(0, scratch_.get());
    device_.bindTextureForSetup(GL_TEXTURE_2D, static_cast<GLTexture*>(scratch_.get())->name());
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, sy, sw, sh);

    target->bindForRendering();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scratchFramebuffer_);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    // A blit is clipped by the scissor test, so the test is off during it and put back as it was.
    if (scissor) glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, sw, sh, dx, dy, dx + dw, dy + dh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    rebindCurrentTarget();
    device_.setTexture(0, nullptr);
}

// --- render textures ---

GLFboRenderTexture::GLFboRenderTexture(GLFboRenderTargetManager& manager, const RenderTargetDesc& desc)
    : manager_(&manager) {
    slots_.resize(static_cast<size_t>(std::max(1, manager.device().getMaxDrawBuffers())));
    if (!desc.texture) {
        // No framebuffer is made, so attachTexture refuses every later call and releaseGL finds
        // nothing to delete.
        status_ = RD_ERROR_NO_TEXTURE;
        return;
    }
    texture_ = desc.texture;
    width_ = desc.texture->getWidth();
    height_ = desc.texture->getHeight();
    glGenFramebuffers(1, &framebuffer_);
    if (!attachTexture(0, desc.texture, desc.cubeFace, desc.depthSlice)) return;

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    const bool depthTexture = PixelFormatUtil::isDepth(desc.texture->getFormat());
    // A depth texture supplies depth itself, so only colour textures get a depth renderbuffer,
    // sized like the texture's level 0.
    if (desc.depthBuffer && !depthTexture) {
        depthFormat_ = depthBufferFormat(desc.depthSelector);
        const GLuint name = manager.acquireRenderbuffer(depthFormat_, width_, height_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, name);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) status_ = RD_ERROR_DEPTH_BUFFER_FORMAT;
    }
    // Stencil is tried only when all before succeeded; its failure also reports
    // RD_ERROR_DEPTH_BUFFER_FORMAT.
    if (desc.stencilBuffer && status_ == 0) {
        stencilFormat_ = stencilBufferFormat(desc.stencilSelector);
        const GLuint name = manager.acquireRenderbuffer(stencilFormat_, width_, height_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, name);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) status_ = RD_ERROR_DEPTH_BUFFER_FORMAT;
    }
    // Creating a target must not change where the caller is drawing.
    manager.rebindCurrentTarget();
}

GLFboRenderTexture::~GLFboRenderTexture() {
    if (!manager_) return;
    GLRenderDevice& device = manager_->device();
    // Drawing must not go on into a framebuffer that no longer exists.
    if (device.getRenderTarget() == this) device.setRenderTarget(nullptr);
    releaseGL();
    manager_->unregister(this);
}

void GLFboRenderTexture::releaseGL() {
    if (manager_) {
        if (depthFormat_) manager_->releaseRenderbuffer(depthFormat_, width_, height_);
        if (stencilFormat_) manager_->releaseRenderbuffer(stencilFormat_, width_, height_);
    }
    // Zeroed formats and name make a second call release nothing.
    depthFormat_ = stencilFormat_ = 0;
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    framebuffer_ = 0;
}

// Uncompressed formats, depth included, come back from readPixels as 3 bytes per pixel, e.g.
// 256x128 needs 98304 bytes; compressed formats need their stored size.
size_t GLFboRenderTexture::getReadBufferSize() const {
    if (!texture_) return 0;
    const int format = texture_->getFormat();
    if (PixelFormatUtil::isCompressed(format))
        return PixelFormatUtil::getMemorySize(format, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), 1);
    return size_t(width_) * size_t(height_) * 3;
}

GLenum GLFboRenderTexture::slotTarget(int slot) const {
    return (slot >= 0 && slot < slotCount()) ? slots_[static_cast<size_t>(slot)].target : 0;
}

bool GLFboRenderTexture::readPixels(uint8_t* buffer) {
    if (!texture_ || !buffer || !manager_) return false;
    GLRenderDevice& device = manager_->device();
    auto* gl = static_cast<GLTexture*>(texture_);
    const GLenum target = slots_[0].target ? slots_[0].target : gl->target();
    const int format = texture_->getFormat();
    device.bindTextureForSetup(gl->target(), gl->name());
    // Rows are packed without padding: a 5-pixel RGB row is 15 bytes, not 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (PixelFormatUtil::isCompressed(format)) {
        glGetCompressedTexImage(target, 0, buffer);
    } else if (PixelFormatUtil::isDepth(format)) {
        // Depth has no colour to read: it is returned as grey, near black, far white. One byte per
        // pixel lands in the front of the buffer and is spread backwards, so no copy is needed.
        glGetTexImage(target, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, buffer);
        // Going from the last pixel down, pixel i writes bytes 3i to 3i+2, never below i, so each
        // source byte is read before it is overwritten.
        for (size_t i = size_t(width_) * size_t(height_); i-- > 0;)
            buffer[3 * i] = buffer[3 * i + 1] = buffer[3 * i + 2] = buffer[i];
    } else {
        glGetTexImage(target, 0, GL_RGB, GL_UNSIGNED_BYTE, buffer);
    }
    device.restoreTextureAfterSetup(gl->target());
    return true;
}

bool GLFboRenderTexture::attachTexture(int slot, ITextureObject* texture, int cubeFace, int depthSlice) {
    if (slot < 0 || slot >= slotCount() || !texture || !manager_ || !framebuffer_) return false;
    auto* gl = static_cast<GLTexture*>(texture);
    if (slot == 0) texture_ = texture;
    Slot& entry = slots_[static_cast<size_t>(slot)];
    const bool depth = PixelFormatUtil::isDepth(texture->getFormat());
    // A depth texture takes the depth attachment whatever its slot; colour uses attachment 0 plus
    // the slot, e.g. slot 2 gives GL_COLOR_ATTACHMENT2.
    entry.attachment = depth ? GL_DEPTH_ATTACHMENT : GLenum(GL_COLOR_ATTACHMENT0 + slot);
    // The cube face is clamped to 0..5, so 7 attaches face 5; the slice is used only by 3D
    // textures.
    entry.target = gl->target() == GL_TEXTURE_CUBE_MAP
                       ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + std::clamp(cubeFace, 0, 5))
                       : gl->target();
    entry.slice = depthSlice;
    entry.texture = gl->name();
    entry.object = texture;
    dirty_ = true;

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    switch (gl->target()) {
    case GL_TEXTURE_1D: glFramebufferTexture1D(GL_FRAMEBUFFER, entry.attachment, entry.target, entry.texture, 0); break;
    case GL_TEXTURE_3D:
        glFramebufferTexture3D(GL_FRAMEBUFFER, entry.attachment, entry.target, entry.texture, 0, entry.slice);
        break;
    default: glFramebufferTexture2D(GL_FRAMEBUFFER, entry.attachment, entry.target, entry.texture, 0); break;
    }
    if (depth) {
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
    }
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (!complete) status_ = RD_ERROR_COLOR_BUFFER_FORMAT;
    manager_->rebindCurrentTarget();
    return complete;
}

void GLFboRenderTexture::detachTexture(int slot) {
    if (slot < 0 || slot >= slotCount()) return;
    if (slot == 0) texture_ = nullptr;
    // The empty slot ends the draw-buffer list at the next bindForRendering, so colour slots after
    // it are no longer drawn to.
    slots_[static_cast<size_t>(slot)] = Slot{};
    dirty_ = true;
}

void GLFboRenderTexture::forgetTexture(ITextureObject* texture) {
    for (int slot = 0; slot < slotCount(); ++slot)
        if (slots_[static_cast<size_t>(slot)].object == texture) detachTexture(slot);
    if (texture_ == texture) texture_ = nullptr;
}

void GLFboRenderTexture::bindForRendering() {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // The framebuffer is bound on every call; draw buffers are reselected only after attachments
    // changed, and a target with no framebuffer binds the window.
    if (!dirty_ || !framebuffer_) return;
    if (slots_[0].attachment == GL_DEPTH_ATTACHMENT) {
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
    } else {
        // The colour slots from 0 up to the first empty one; a depth texture in a later slot is
        // no draw buffer.
        GLenum buffers[32];
        GLsizei count = 0;
        for (const Slot& slot : slots_) {
            // Slots colour 0, colour 1, empty, colour 3 give the list {colour 0, colour 1}; at
            // most 32 entries are taken.
            if (slot.attachment == 0 || count == GLsizei(std::size(buffers))) break;
            if (slot.attachment != GL_DEPTH_ATTACHMENT) buffers[count++] = slot.attachment;
        }
        if (count == 0) {
            glDrawBuffer(GL_NONE);
        } else {
            glDrawBuffers(count, buffers);
            glReadBuffer(buffers[0]);
        }
    }
    dirty_ = false;
}

} // namespace talven
