#include "device/gl/SdlGLRenderDevice.h"

#include "base/Log.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <malloc.h>

namespace talven {

SdlGLRenderWindow::SdlGLRenderWindow(SDL_Window* window, void* context, bool fullscreen)
    : window_(window), context_(context), fullscreen_(fullscreen) {}

SdlGLRenderWindow::~SdlGLRenderWindow() {
    if (lastFrameFence_) glDeleteSync(static_cast<GLsync>(lastFrameFence_));
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
}

int SdlGLRenderWindow::getWidth() const {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    return width;
}

int SdlGLRenderWindow::getHeight() const {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    return height;
}

bool SdlGLRenderWindow::readPixels(uint8_t* buffer) {
    if (!buffer) return false;
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, getWidth(), getHeight(), GL_RGB, GL_UNSIGNED_BYTE, buffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    return true;
}

void SdlGLRenderWindow::setCaption(const std::string& text) { SDL_SetWindowTitle(window_, text.c_str()); }

void SdlGLRenderWindow::swapBuffers() {
    SDL_GL_SwapWindow(window_);
    waitForPreviousFrame();
}

void SdlGLRenderWindow::waitForPreviousFrame() {
    if (syncSupport_ < 0) syncSupport_ = (epoxy_gl_version() >= 32 || epoxy_has_gl_extension("GL_ARB_sync")) ? 1 : 0;
    if (!syncSupport_) return;
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (auto previous = static_cast<GLsync>(lastFrameFence_)) {
        // A lost or hung driver answers WAIT_FAILED or keeps timing out: give up after a few
        // seconds rather than hanging the game.
        constexpr GLuint64 kSliceNs = 1000000000;
        for (int slice = 0; slice < 5; ++slice) {
            const GLenum state = glClientWaitSync(previous, GL_SYNC_FLUSH_COMMANDS_BIT, kSliceNs);
            if (state != GL_TIMEOUT_EXPIRED) break;
        }
        glDeleteSync(previous);
    }
    lastFrameFence_ = fence;
}

SdlGLRenderDevice::~SdlGLRenderDevice() {
    releaseRenderTargets();  // its GL objects go while the context still exists
    window_.reset();
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool SdlGLRenderDevice::init(bool verbose) {
    verbose_ = verbose;
    // A software GL driver allocates its per-frame bins, vertex and constant copies afresh every
    // frame. With the C library's defaults the larger blocks are mapped and unmapped and the top of
    // the heap is given back after each frame, so every frame faults the same memory in again
    // (page clearing and faults were a tenth of the main thread). Keeping freed memory in the
    // process reuses it; what stays resident is bounded by the trim threshold.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    if (!videoStarted_) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            logWrite(std::string("Error: Can't start video: ") + SDL_GetError() + "\n");
            return false;
        }
        videoStarted_ = true;
    }
    screenModes_.clear();
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(0, i, &mode) != 0 || mode.h < 480) continue;
        // SDL2 lists every refresh rate separately; the engine's list has one entry per size.
        auto size = std::make_pair(mode.w, mode.h);
        if (std::find(screenModes_.begin(), screenModes_.end(), size) == screenModes_.end())
            screenModes_.push_back(size);
    }
    return true;
}

IRenderWindow* SdlGLRenderDevice::createWindow(const DisplaySettings& settings) {
    if (window_) return window_.get();
    if (!videoStarted_) return nullptr;

    const int depthBits = settings.depthSelector == 1 ? 16 : settings.depthSelector == 3 ? 32 : 24;
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depthBits);
    // The engine's stencil passes want a stencil buffer; 8 bits with a 24-bit depth buffer.
    static constexpr int kStencilBits[] = {0, 1, 4, 8, 16};
    const int stencil = (settings.stencilSelector >= 1 && settings.stencilSelector <= 4)
                            ? kStencilBits[settings.stencilSelector]
                            : (depthBits == 24 ? 8 : 0);
    if (settings.stencilWanted && stencil) SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil);
    if (settings.multisampling) {
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, settings.multisampleCount);
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    Uint32 flags = SDL_WINDOW_OPENGL;
    if (settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
    if (settings.windowMode == 0) flags |= SDL_WINDOW_BORDERLESS;
    if (settings.windowMode == 2) flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* window = SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          settings.width, settings.height, flags);
    if (!window && settings.multisampling) {
        // Multisampled visuals are not offered everywhere; a plain window beats no window.
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
        window = SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  settings.width, settings.height, flags);
    }
    if (!window) {
        logWrite(std::string("Error: Can't create window: ") + SDL_GetError() + "\n");
        return nullptr;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        logWrite(std::string("Error: Can't create OpenGL context: ") + SDL_GetError() + "\n");
        SDL_DestroyWindow(window);
        return nullptr;
    }
    window_ = std::make_unique<SdlGLRenderWindow>(window, context, settings.fullscreen);

    if (settings.fullscreen) SDL_ShowCursor(SDL_DISABLE);
    // Gamma 0 or below leaves the display's ramp alone.
    if (settings.gammaRed > 0.0f && settings.gammaGreen > 0.0f && settings.gammaBlue > 0.0f) {
        Uint16 red[256], green[256], blue[256];
        SDL_CalculateGammaRamp(settings.gammaRed, red);
        SDL_CalculateGammaRamp(settings.gammaGreen, green);
        SDL_CalculateGammaRamp(settings.gammaBlue, blue);
        SDL_SetWindowGammaRamp(window, red, green, blue);  // unsupported without a display: ignored
    }
    // Failure is normal without a compositor (Xvfb, offscreen): the frame limiter paces the loop.
    SDL_GL_SetSwapInterval(settings.vsync ? 1 : 0);

    if (!glReady_ && !initOpenGL(verbose_)) {
        window_.reset();
        return nullptr;
    }
    setViewport(0, 0, window_->getWidth(), window_->getHeight());
    return window_.get();
}

void SdlGLRenderDevice::destroyWindow() {
    releaseRenderTargets();
    glReady_ = false;
    window_.reset();
}

void SdlGLRenderDevice::getScreenMode(int index, int* width, int* height) const {
    if (index < 0 || index >= static_cast<int>(screenModes_.size())) {
        *width = *height = 0;
        return;
    }
    *width = screenModes_[static_cast<size_t>(index)].first;
    *height = screenModes_[static_cast<size_t>(index)].second;
}

} // namespace talven
