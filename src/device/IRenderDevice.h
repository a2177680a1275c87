#pragma once
// The single interface through which the engine draws. One process-wide device exists; it is
// created and initialised at start-up, asked once for its window, and used from the main thread only.
// Callers never see GL types.

#include <cstdint>
#include <string>

namespace talven {

// Window creation parameters. A fresh record carries these defaults; start-up overwrites what the
// configuration file sets.
struct DisplaySettings {
    int kind = 5;
    int width = 256;
    int height = 256;
    int windowMode = 1;       // 0 frameless, 1 normal, 2 resizable
    int depthSelector = 0;    // 1: 16 bits, 3: 32 bits, otherwise 24
    int stencilSelector = 0;
    int stencilWanted = 0;
    int colorDepth = 32;
    bool fullscreen = true;
    int positionX = -1;
    int positionY = -1;
    int refreshRate = 60;
    bool vsync = true;
    bool multisampling = false;
    int multisampleCount = 2;
    float gammaRed = 1.0f, gammaGreen = 1.0f, gammaBlue = 1.0f;
    int reserved0 = 0;
    std::string reservedText0;
    int reserved1 = 0;
    std::string reservedText1;
    int createContext = 0;    // start-up sets 1
    std::string title;
    int reserved2 = 0;
};

enum ClearMask : uint32_t { CLEAR_COLOR = 1, CLEAR_DEPTH = 2, CLEAR_STENCIL = 4 };

// Codes returned by getLastError; 0 means no error.
enum RenderDeviceError : int {
    RD_NO_ERROR = 0,
    RD_INVALID_ENUM,
    RD_INVALID_VALUE,
    RD_INVALID_OPERATION,
    RD_STACK_OVERFLOW,
    RD_STACK_UNDERFLOW,
    RD_OUT_OF_MEMORY,
    RD_INVALID_FRAMEBUFFER_OPERATION,
    RD_UNKNOWN_ERROR,
    RD_ERROR_COUNT
};
const char* renderDeviceErrorName(int code);

class IRenderTarget {
public:
    virtual ~IRenderTarget() = default;
    virtual bool isRenderTexture() const = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
};

class IRenderWindow : public IRenderTarget {
public:
    virtual void setCaption(const std::string& text) = 0;
    virtual bool isFullscreen() const = 0;
    virtual void swapBuffers() = 0;
};

class IRenderDevice {
public:
    virtual ~IRenderDevice() = default;
    // Starts the window system. False when it cannot be started.
    virtual bool init(bool verbose) = 0;
    // The pending error code (0 = none); reading it clears it.
    virtual int getLastError() = 0;
    // Creates the window on the first call; later calls return that window. Null on failure.
    virtual IRenderWindow* createWindow(const DisplaySettings& settings) = 0;
    virtual void destroyWindow() = 0;
    virtual std::string getRendererName() const = 0;
    // mask: CLEAR_* bits; color may be null to keep the colour buffer's clear value.
    virtual void clear(uint32_t mask, const float* color, float depth, int stencil) = 0;
    virtual void setViewport(int x, int y, int width, int height) = 0;
    virtual int getScreenModeCount() const = 0;
    virtual void getScreenMode(int index, int* width, int* height) const = 0;
};

// The process-wide device, created on first access; destroyRenderDevice ends it at shutdown.
IRenderDevice* getRenderDevice();
void destroyRenderDevice();

} // namespace talven
