#include "resource/Texture.h"

#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "file/File.h"

namespace talven {

namespace {

TextureFilterSettings& filterSettings() {
    static TextureFilterSettings settings;
    return settings;
}

bool isPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// 0 when the image's channels and format have no texture format.
int texturePixelFormat(const Image& image) {
    if (image.channels == 4) {
        switch (image.imageFormat) {
        case IMAGE_RGBA: return PF_BYTE_RGBA32;
        case IMAGE_BGRA: return PF_BYTE_BGRA32;
        case IMAGE_DXT1: return PF_DXT1_A;
        case IMAGE_DXT3: return PF_DXT3;
        case IMAGE_DXT5: return PF_DXT5;
        default: return 0;
        }
    }
    if (image.channels == 3) {
        switch (image.imageFormat) {
        case IMAGE_RGB: return PF_BYTE_RGB24;
        case IMAGE_BGR: return PF_BYTE_BGR24;
        case IMAGE_DXT1: return PF_DXT1;
        default: return 0;
        }
    }
    return 0;
}

// A name with an extension: the same name ending in ".dds"; otherwise empty.
std::string ddsSibling(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return name.substr(0, dot) + ".dds";
}

} // namespace

void setTextureFilterSettings(const TextureFilterSettings& settings) { filterSettings() = settings; }

const TextureFilterSettings& textureFilterSettings() { return filterSettings(); }

bool describeTexture(const Image& image, const std::string& name, const TextureDeviceLimits& limits,
                     const TextureFilterSettings& filters, TextureDesc& desc, std::string& error) {
    if (!limits.nonPowerOfTwo && (!isPowerOfTwo(image.width) || !isPowerOfTwo(image.height))) {
        error = "Error: Texture, width or height doesn't equal 2^n\n";
        return false;
    }
    const uint32_t maxSize = limits.maxSize > 0 ? uint32_t(limits.maxSize) : 0;
    if (image.width > maxSize || image.height > maxSize) {
        error = "Error: Texture, width or height to big\n";
        return false;
    }
    if (image.componentType != IMAGE_UNSIGNED_BYTE) {
        error = "Error: Texture, invalid component type, only unsigned byte supported (" + name + ")\n";
        return false;
    }
    const int format = texturePixelFormat(image);
    if (format == 0) {
        if (image.channels == 4) error = "Error: Texture, invalid 4-channel format (" + name + ")\n";
        else if (image.channels == 3) error = "Error: Texture, invalid 3-channel format (" + name + ")\n";
        else error = "Error: Texture, invalid number of channels (" + name + ")\n";
        return false;
    }

    desc = TextureDesc();
    desc.type = TEXTURE_2D;
    desc.width = static_cast<int>(image.width);
    desc.height = static_cast<int>(image.height);
    desc.format = format;
    desc.data = image.data.data();
    // A cube map becomes a 2D texture of its first face, which comes first in the data.
    desc.dataSize = image.isCubeMap ? image.data.size() / 6 : image.data.size();
    desc.mipLevelsInData = image.mipLevels;
    desc.addressS = desc.addressT = desc.addressR = ADDRESS_REPEAT;
    if (filters.anisotropy > 0.0f) {
        desc.minFilter = desc.magFilter = FILTER_ANISOTROPIC;
        desc.mipFilter = FILTER_LINEAR;
        desc.maxAnisotropy = filters.anisotropy;
    } else {
        desc.minFilter = desc.magFilter = FILTER_LINEAR;
        desc.mipFilter = filters.trilinear ? FILTER_LINEAR : FILTER_POINT;
    }
    return true;
}

Texture::Texture(const std::string& name) : Resource(name, RESOURCE_TEXTURE, true) {}

Texture::Texture(const std::string& name, ITextureObject* textureObject)
    : Resource(name, RESOURCE_TEXTURE, true), textureObject_(textureObject) {
    loaded_ = true;
    active_ = true;
    setReloader(std::make_unique<EmptyResourceReloader>());
}

Texture::~Texture() {
    if (ownsTextureObject_) delete textureObject_;
}

bool Texture::load() {
    if (loaded_ || active_) return true;
    std::string path = name();
    // A DDS version of any texture takes precedence: it carries its own mip chain and compression.
    const std::string dds = ddsSibling(path);
    if (!dds.empty() && dds != path && FileSystem::instance().openFile(dds, FILE_READ)) path = dds;
    image_ = std::make_unique<Image>(loadImage(path, true));
    loaded_ = image_->valid;
    if (!loaded_) image_.reset();
    return loaded_;
}

bool Texture::activate() {
    if (active_) return true;
    if (!loaded_ || !image_) return false;
    IRenderDevice* device = getRenderDevice();
    const TextureDeviceLimits limits{device->supportsNonPowerOfTwo(), device->getMaxTextureSize()};
    TextureDesc desc;
    std::string error;
    if (!describeTexture(*image_, name(), limits, textureFilterSettings(), desc, error)) {
        logWrite(error);
        unload();
        return false;
    }
    textureObject_ = device->createTexture(desc);
    ownsTextureObject_ = true;
    active_ = textureObject_ != nullptr;
    unload();
    return active_;
}

void Texture::deactivate() {
    if (ownsTextureObject_) delete textureObject_;
    textureObject_ = nullptr;
    active_ = false;
}

void Texture::unload() {
    image_.reset();
    loaded_ = false;
}

bool hasAlpha(const Texture& texture) {
    if (const ITextureObject* object = texture.textureObject()) {
        switch (object->getFormat()) {
        case PF_A8:
        case PF_BYTE_LA16:
        case PF_BYTE_RGBA32:
        case PF_BYTE_BGRA32:
        case PF_DXT3:
        case PF_DXT5:
        case PF_FLOAT_RGBA64:
        case PF_FLOAT_RGBA128:
        case PF_SHORT_RGBA64: return true;
        default: return false;
        }
    }
    const Image* image = texture.image();
    return image && image->channels > 3;
}

} // namespace talven
