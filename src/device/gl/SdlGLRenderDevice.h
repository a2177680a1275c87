#pragma once
// The OpenGL render device on an SDL window, with the list of screen modes.

#include "device/gl/GLRenderDevice.h"

#include <memory>
#include <utility>
#include <vector>

struct SDL_Window;

namespace talven {

class SdlGLRenderWindow final : public IRenderWindow {
public:
    SdlGLRenderWindow(SDL_Window* window, void* context, bool fullscreen);
    ~SdlGLRenderWindow() override;

    bool isRenderTexture() const override { return false; }
    int getWidth() const override;
    int getHeight() const override;
    bool readPixels(uint8_t* buffer) override;
    size_t getReadBufferSize() const override { return size_t(getWidth()) * getHeight() * 3; }
    void setCaption(const std::string& text) override;
    bool isFullscreen() const override { return fullscreen_; }
    void swapBuffers() override;
    SDL_Window* sdlWindow() const { return window_; }

private:
    void waitForPreviousFrame();

    SDL_Window* window_;
    void* context_;
    bool fullscreen_;
    // The fence after the last frame swapped (a GLsync). Waiting for it after the next swap keeps
    // at most two frames in flight: a window system that never blocks in the swap (offscreen, some
    // compositors) would otherwise let the loop run seconds ahead of a software rasteriser, its
    // queued frames growing memory and its clock measuring submissions instead of frames.
    void* lastFrameFence_ = nullptr;
    int syncSupport_ = -1;  // unknown until the first swap, when the context is current
};

class SdlGLRenderDevice final : public GLRenderDevice {
public:
    SdlGLRenderDevice() = default;
    ~SdlGLRenderDevice() override;

    bool init(bool verbose) override;
    IRenderWindow* createWindow(const DisplaySettings& settings) override;
    IRenderWindow* getWindow() const override { return window_.get(); }
    void destroyWindow() override;
    int getScreenModeCount() const override { return static_cast<int>(screenModes_.size()); }
    void getScreenMode(int index, int* width, int* height) const override;

private:
    bool verbose_ = false;
    bool videoStarted_ = false;
    std::vector<std::pair<int, int>> screenModes_;
    std::unique_ptr<SdlGLRenderWindow> window_;
};

} // namespace talven
