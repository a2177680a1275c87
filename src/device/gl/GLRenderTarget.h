#pragma once
// Render targets of the OpenGL device: the manager that probes which texture formats can be
// rendered to, creates render textures on framebuffer objects, shares their depth and stencil
// renderbuffers, switches the current target and copies the window into render textures.
//
// The device creates the one manager while it initialises OpenGL and destroys it before its context
// goes. Render textures are owned by whoever created them; destroying one releases its shared
// renderbuffers and its framebuffer. Main thread only, with the context current.

#include "device/IRenderDevice.h"

#include <epoxy/gl.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace talven {

class GLRenderDevice;
class GLTexture;

// (pixel format, depth bits, stencil bits) triples that can be rendered to, ordered
// lexicographically. Only what the probe inserts is ever in it.
using RenderTargetFormatSet = std::set<std::tuple<int, int, int>>;

// The first candidate c for which (c, depthBits, stencilBits) is in the set; PF_UNKNOWN when none.
int chooseRenderTargetFormat(const RenderTargetFormatSet& supported, int depthBits, int stencilBits,
                             const int* candidates, int count);

// The probe's log line for one colour format: the name, ":", then " D<bits>S<bits>" for each
// (depth, stencil) combination that worked, or " not supported" when none did; with its line break.
std::string renderTargetProbeLine(const char* formatName, const std::vector<std::pair<int, int>>& combinations);

// The scratch texture of a scaled copy: the smallest powers of two holding the source rectangle and
// the texture coordinates of the rectangle's far corner in it.
struct ScaledCopyScratch {
    int width;
    int height;
    float u;
    float v;
};
ScaledCopyScratch scaledCopyScratch(int sourceWidth, int sourceHeight);

class GLRenderTargetManager {
public:
    virtual ~GLRenderTargetManager() = default;
    // Runs the probe once, filling the device's supported set; logs the results when verbose.
    virtual void init(bool verbose) = 0;
    // Always returns a render texture (owned by the caller); its status tells whether it is usable.
    virtual IRenderTexture* createRenderTexture(const RenderTargetDesc& desc) = 0;
    // A render texture or the window becomes the target of drawing. The viewport is left alone.
    virtual void setRenderTarget(IRenderTarget* target) = 0;
    // Binds a texture that is rendered into on the active unit, with fresh mipmaps when it has any.
    virtual void bindRenderTexture(ITextureObject* texture) = 0;
    virtual bool supportsDepthTextures() const = 0;
    // From the window into a render texture; any other pair does nothing. Rectangles are in GL's
    // pixel coordinates (rows counted from the bottom).
    virtual void copyRenderTarget(IRenderTarget* source, int sx, int sy, int sw, int sh, IRenderTarget* destination,
                                  int dx, int dy, int dw, int dh) = 0;
    // A texture is being destroyed: no render texture may keep pointing at it.
    virtual void forgetTexture(ITextureObject* texture) = 0;
};

class GLFboRenderTexture;

class GLFboRenderTargetManager final : public GLRenderTargetManager {
public:
    GLFboRenderTargetManager(GLRenderDevice& device, RenderTargetFormatSet& supported);
    ~GLFboRenderTargetManager() override;
    GLFboRenderTargetManager(const GLFboRenderTargetManager&) = delete;
    GLFboRenderTargetManager& operator=(const GLFboRenderTargetManager&) = delete;

    void init(bool verbose) override;
    IRenderTexture* createRenderTexture(const RenderTargetDesc& desc) override;
    void setRenderTarget(IRenderTarget* target) override;
    void bindRenderTexture(ITextureObject* texture) override;
    bool supportsDepthTextures() const override { return depthTextures_; }
    void copyRenderTarget(IRenderTarget* source, int sx, int sy, int sw, int sh, IRenderTarget* destination, int dx,
                          int dy, int dw, int dh) override;
    void forgetTexture(ITextureObject* texture) override;

    // Shared renderbuffers by (GL internal format, width, height). acquire adds a reference (creating
    // the renderbuffer on first use); release drops one and deletes it at zero.
    GLuint acquireRenderbuffer(GLenum format, int width, int height);
    void releaseRenderbuffer(GLenum format, int width, int height);
    // References held on a shared renderbuffer (0 when there is none); number of table entries.
    int renderbufferReferences(GLenum format, int width, int height) const;
    size_t renderbufferCount() const { return renderbuffers_.size(); }
    // The scratch texture of the last scaled copy, null before the first.
    const ITextureObject* scratchTexture() const { return scratch_.get(); }

    GLRenderDevice& device() { return device_; }
    // Binds the framebuffer of the device's current target again after an internal bind.
    void rebindCurrentTarget();
    void unregister(GLFboRenderTexture* texture);

private:
    bool testCombination(GLenum depthFormat, GLenum stencilFormat);

    struct Renderbuffer {
        GLuint name;
        int references;
    };
    GLRenderDevice& device_;
    RenderTargetFormatSet& supported_;
    std::map<std::tuple<GLenum, int, int>, Renderbuffer> renderbuffers_;
    bool depthTextures_ = false;
    std::unique_ptr<ITextureObject> scratch_;
    GLuint scratchFramebuffer_ = 0;
    // Live render textures, so a destroyed texture or a destroyed manager leaves none dangling.
    std::vector<GLFboRenderTexture*> live_;
};

class GLFboRenderTexture final : public IRenderTexture {
public:
    GLFboRenderTexture(GLFboRenderTargetManager& manager, const RenderTargetDesc& desc);
    ~GLFboRenderTexture() override;
    GLFboRenderTexture(const GLFboRenderTexture&) = delete;
    GLFboRenderTexture& operator=(const GLFboRenderTexture&) = delete;

    bool isRenderTexture() const override { return true; }
    int getWidth() const override { return width_; }
    int getHeight() const override { return height_; }
    bool readPixels(uint8_t* buffer) override;
    size_t getReadBufferSize() const override;

    ITextureObject* getAttachedTexture() const override { return texture_; }
    bool attachTexture(int slot, ITextureObject* texture, int cubeFace, int depthSlice) override;
    void detachTexture(int slot) override;
    int getStatus() const override { return status_; }

    // Binds the framebuffer and, when the attachments changed, selects the draw buffers again.
    void bindForRendering();
    GLuint framebuffer() const { return framebuffer_; }
    int slotCount() const { return static_cast<int>(slots_.size()); }
    // GL target of slot 0's attachment (a cube face for cube textures); 0 when the slot is empty.
    GLenum slotTarget(int slot) const;

    // Called by the manager.
    void forgetTexture(ITextureObject* texture);
    void releaseGL();
    void forgetManager() { manager_ = nullptr; }

private:
    struct Slot {
        GLenum attachment = 0;  // 0 when empty
        GLenum target = 0;
        int slice = 0;
        GLuint texture = 0;
        ITextureObject* object = nullptr;
    };

    GLFboRenderTargetManager* manager_;
    int status_ = 0;
    ITextureObject* texture_ = nullptr;
    int width_ = 0, height_ = 0;
    GLuint framebuffer_ = 0;
    GLenum depthFormat_ = 0, stencilFormat_ = 0;
    std::vector<Slot> slots_;
    bool dirty_ = false;
};

} // namespace talven
