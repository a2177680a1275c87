#pragma once
// The OpenGL render device on an SDL window. The only code that includes GL headers lives in this
// folder.

#include "device/IRenderDevice.h"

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
    void setCaption(const std::string& text) override;
    bool isFullscreen() const override { return fullscreen_; }
    void swapBuffers() override;

private:
    SDL_Window* window_;
    void* context_;
    bool fullscreen_;
};

class SdlGLRenderDevice final : public IRenderDevice {
public:
    SdlGLRenderDevice() = default;
    ~SdlGLRenderDevice() override;

    bool init(bool verbose) override;
    int getLastError() override;
    IRenderWindow* createWindow(const DisplaySettings& settings) override;
    void destroyWindow() override;
    std::string getRendererName() const override;
    void clear(uint32_t mask, const float* color, float depth, int stencil) override;
    void setViewport(int x, int y, int width, int height) override;
    int getScreenModeCount() const override { return static_cast<int>(screenModes_.size()); }
    void getScreenMode(int index, int* width, int* height) const override;

private:
    bool initOpenGL();

    bool verbose_ = false;
    bool videoStarted_ = false;
    int lastError_ = RD_NO_ERROR;
    std::vector<std::pair<int, int>> screenModes_;
    std::unique_ptr<SdlGLRenderWindow> window_;
    int windowHeight_ = 0;
};

} // namespace talven
