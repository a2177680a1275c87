#pragma once
// Textures as shared resources: an image file read into memory by load() and turned into a texture
// object of the render device by activate(). Also wraps texture objects the engine generates itself.

#include "device/IRenderDevice.h"
#include "resource/Image.h"
#include "resource/ResourceManager.h"

#include <memory>
#include <string>

namespace talven {

// Texture filtering chosen in the configuration; start-up sets it, every texture activated later
// uses it.
struct TextureFilterSettings {
    bool trilinear = false;
    float anisotropy = 0.0f;  // > 0: anisotropic filtering with this level
};
void setTextureFilterSettings(const TextureFilterSettings& settings);
const TextureFilterSettings& textureFilterSettings();

struct TextureDeviceLimits {
    bool nonPowerOfTwo = false;
    int maxSize = 0;
};

// Checks a loaded image against the device's limits and fills in the 2D texture description for
// it (data points into the image). False with the message to log in error.
bool describeTexture(const Image& image, const std::string& name, const TextureDeviceLimits& limits,
                     const TextureFilterSettings& filters, TextureDesc& desc, std::string& error);

class Texture final : public Resource {
public:
    // A texture to be read from the file of that name (a ".dds" file beside it takes precedence).
    explicit Texture(const std::string& name);
    // Wraps a texture object the engine generated: loaded and active from the start, owns the object,
    // and is never reloaded from a file.
    Texture(const std::string& name, ITextureObject* textureObject);
    ~Texture() override;

    bool load() override;
    bool activate() override;
    void deactivate() override;
    void unload() override;

    ITextureObject* textureObject() const { return textureObject_; }
    // The image between load() and activation; null otherwise.
    const Image* image() const { return image_.get(); }
    bool ownsTextureObject() const { return ownsTextureObject_; }
    void setOwnsTextureObject(bool owns) { ownsTextureObject_ = owns; }
    // Texture-coordinate wrapping of the materials using it; scene files may switch it off.
    bool wrap() const { return wrap_; }
    void setWrap(bool wrap) { wrap_ = wrap; }

private:
    std::unique_ptr<Image> image_;
    ITextureObject* textureObject_ = nullptr;
    bool ownsTextureObject_ = true;
    bool wrap_ = true;
};

// With a texture object: whether its pixel format carries alpha (DXT1 with its one-bit alpha does
// not count). Without one: whether the loaded image has more than three channels.
bool hasAlpha(const Texture& texture);

} // namespace talven
