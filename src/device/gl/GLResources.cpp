/*
 * Wraps OpenGL buffers, vertex layouts and textures for the device. A buffer holds one GL name
 * and, while the name exists, adds its size to a counter shared by pointer. Buffers are accessed
 * by mapping or by sub-range reads and writes checked against that size. A vertex declaration
 * derives each stream's stride from its elements. A texture checks its format against device
 * support, picks a target and mip count, uploads every face and level from one packed block, sets
 * sampling state, and reports its memory to the device until destroyed.
 */
#include "device/gl/GLResources.h"

#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "device/gl/GLRenderDevice.h"

#include <algorithm>
#include <iterator>

namespace talven {

namespace {

// Usages 1 and 5 give GL_STATIC_DRAW, BUFFER_STREAM gives GL_STREAM_DRAW, and any other value
// gives GL_DYNAMIC_DRAW.
GLenum bufferUsageHint(int usage) {
    if (usage == 1 || usage == 5) return GL_STATIC_DRAW;
    if (usage == BUFFER_STREAM) return GL_STREAM_DRAW;
    return GL_DYNAMIC_DRAW;
}

struct GLFormat {
    GLenum internalFormat;
    GLenum format;
    GLenum type;
};

// Indexed by PF_*; compressed formats use only internalFormat.
constexpr GLFormat kGLFormats[] = {
    {0, 0, 0},
    {GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE16, GL_LUMINANCE, GL_UNSIGNED_SHORT},
    {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0},
    {GL_R16F, GL_RED, GL_HALF_FLOAT},
    {GL_RGB16F, GL_RGB, GL_HALF_FLOAT},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {GL_R32F, GL_RED, GL_FLOAT},
    {GL_RGB32F, GL_RGB, GL_FLOAT},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
    {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
};
// Keeps the table row-for-row with the PF_* list, so indexing by a format the constructor has
// range-checked stays in bounds.
static_assert(std::size(kGLFormats) == PF_COUNT);

constexpr GLenum kAddress[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE};

// Indices 0 to 2 map in table order; any other value falls back to GL_REPEAT.
GLenum addressMode(int mode) { return (mode >= 0 && mode < 3) ? kAddress[mode] : GL_REPEAT; }

// Any min filter at or above FILTER_LINEAR samples linearly. The mip filter counts only when
// levels exist: linear with FILTER_POINT mips gives GL_LINEAR_MIPMAP_NEAREST, and the same without
// mips gives GL_LINEAR.
GLenum minFilter(int min, int mip, bool hasMips) {
    const bool linear = min >= FILTER_LINEAR;
    if (!hasMips || mip == FILTER_NONE) return linear ? GL_LINEAR : GL_NEAREST;
    if (mip == FILTER_POINT) return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
}

// Levels below level 0 from the largest dimension: 256x64 gives 8, and 300 halves through 150, 75,
// 37, 18, 9, 4, 2 to 1, also 8.
uint32_t halvingsToOne(int width, int height, int depth) {
    uint32_t levels = 0;
    int size = std::max({width, height, depth});
    while (size > 1) {
        size /= 2;
        ++levels;
    }
    return levels;
}

} // namespace

// --- buffers ---

GLBufferBase::GLBufferBase(GLenum target, size_t size, int usage, const void* data, size_t* memoryCounter)
    : target_(target), size_(size), usage_(usage), memoryCounter_(memoryCounter) {
    glGenBuffers(1, &name_);
    // With no name nothing is uploaded or counted, and the destructor skips too, so the counter
    // stays balanced.
    if (!name_) return;
    glBindBuffer(target_, name_);
    glBufferData(target_, static_cast<GLsizeiptr>(size_), data, bufferUsageHint(usage_));
    *memoryCounter_ += size_;
}

GLBufferBase::~GLBufferBase() {
    if (!name_) return;
    glDeleteBuffers(1, &name_);
    *memoryCounter_ -= size_;
}

void* GLBufferBase::lockImpl(size_t offset, size_t size, int mode) {
    if (!name_ || offset > size_) return nullptr;
    glBindBuffer(target_, name_);
    // A discard lock re-specifies the whole store with no data and maps it write-only; the pointer
    // returned is the mapping plus offset, e.g. 64 bytes in for offset 64.
    if (mode == LOCK_DISCARD) glBufferData(target_, static_cast<GLsizeiptr>(size_), nullptr, bufferUsageHint(usage_));
    GLenum access = mode == LOCK_READ_ONLY ? GL_READ_ONLY : (mode == LOCK_DISCARD ? GL_WRITE_ONLY : GL_READ_WRITE);
    (void)size;
    auto* base = static_cast<uint8_t*>(glMapBuffer(target_, access));
    if (!base) return nullptr;
    locked_ = true;
    return base + offset;
}

void GLBufferBase::unlockImpl(const char* failureText) {
    if (!locked_) return;
    glBindBuffer(target_, name_);
    if (glUnmapBuffer(target_) != GL_TRUE) logWrite(failureText);
    locked_ = false;  // a failed unmap still leaves the buffer unmapped
}

bool GLBufferBase::readImpl(size_t offset, size_t size, void* destination) {
    // The second test catches wrap-around: offset 16 with size SIZE_MAX sums to 15, below the
    // offset, and is refused.
    if (!name_ || offset + size > size_ || offset + size < offset) return false;
    glBindBuffer(target_, name_);
    glGetBufferSubData(target_, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), destination);
    return true;
}

bool GLBufferBase::writeImpl(size_t offset, size_t size, const void* source, bool discard) {
    if (!name_ || offset + size > size_ || offset + size < offset) return false;
    glBindBuffer(target_, name_);
    if (offset == 0 && size == size_) {
        // Re-specifying the whole store lets the driver hand out fresh memory instead of stalling.
        glBufferData(target_, static_cast<GLsizeiptr>(size_), source, bufferUsageHint(usage_));
        return true;
    }
    // Re-specifying before a partial write leaves every byte outside the written range undefined.
    if (discard) glBufferData(target_, static_cast<GLsizeiptr>(size_), nullptr, bufferUsageHint(usage_));
    glBufferSubData(target_, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), source);
    return true;
}

// --- vertex declarations ---

int vertexElementSize(int type) {
    static constexpr int kSizes[] = {4, 8, 12, 16, 4, 4, 8, 4};
    static_assert(std::size(kSizes) == VET_COUNT);
    // An unknown type gives 0, so only its offset counts toward a stride.
    return (type >= 0 && type < VET_COUNT) ? kSizes[type] : 0;
}

GLVertexDeclaration::GLVertexDeclaration(const VertexElement* elements, int count) : elements_(elements, elements + count) {
    for (const VertexElement& e : elements_) {
        if (e.stream < 0 || e.stream >= IRenderDevice::kMaxVertexStreams) continue;
        // A stride is the furthest byte any element of the stream reaches: elements at offset 0 of
        // size 12 and offset 12 of size 8 give 20. Elements naming an out-of-range stream add to
        // no stride.
        strides_[e.stream] = std::max(strides_[e.stream], e.offset + vertexElementSize(e.type));
    }
}

int GLVertexDeclaration::getStride(int stream) const {
    return (stream >= 0 && stream < IRenderDevice::kMaxVertexStreams) ? strides_[stream] : 0;
}

// --- textures ---

GLTexture::GLTexture(const TextureDesc& desc, GLRenderDevice& device)
    : device_(device),
      width_(desc.width),
      height_(desc.height),
      depth_(desc.depth > 0 ? desc.depth : 1),
      type_(desc.type),
      format_(desc.format),
      usage_(desc.usage) {
    // Returns with no GL name, after which the destructor does nothing.
    if (format_ <= PF_UNKNOWN || format_ >= PF_COUNT || width_ <= 0 || height_ <= 0) return;
    const bool compressed = PixelFormatUtil::isCompressed(format_);
    if (PixelFormatUtil::isFloat(format_) && !device.supportsFloatTextures()) {
        logWrite("GLTexture::GLTexture: current video card does not support floating point textures\n");
        return;
    }
    if (compressed && !device.supportsS3TC()) return;

    switch (type_) {
    case TEXTURE_1D: target_ = GL_TEXTURE_1D; break;
    case TEXTURE_3D: target_ = GL_TEXTURE_3D; break;
    case TEXTURE_CUBE: target_ = GL_TEXTURE_CUBE_MAP; break;
    // An unknown type is treated as, and recorded as, 2D.
    default: target_ = GL_TEXTURE_2D; type_ = TEXTURE_2D; break;
    }
    // The requested top level is capped by the size: 256x64 asking for 20 gets 8. Depth counts
    // only for 3D textures.
    maxLevel_ = std::min(desc.highestMipLevel, halvingsToOne(width_, height_, type_ == TEXTURE_3D ? depth_ : 1));
    // Compressed data cannot be mipmapped by the driver: without levels of its own it stays single.
    if (compressed && desc.mipLevelsInData == 0) maxLevel_ = 0;
    // Levels carried in the data also cap the count.
    if (desc.mipLevelsInData > 0) maxLevel_ = std::min(maxLevel_, desc.mipLevelsInData);

    const GLFormat gl = kGLFormats[format_];
    glGenTextures(1, &name_);
    if (!name_) return;
    device_.bindTextureForSetup(target_, name_);
    // Rows are read tightly packed, whatever their width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(target_, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(maxLevel_));

    const int faces = type_ == TEXTURE_CUBE ? 6 : 1;
    const auto* bytes = static_cast<const uint8_t*>(desc.data);
    size_t used = 0;
    // With levels in the data, levels 0 to maxLevel_ are uploaded; otherwise only level 0, and
    // glGenerateMipmap fills the rest below.
    const uint32_t levelsToUpload = desc.mipLevelsInData > 0 ? maxLevel_ : 0;
    for (int face = 0; face < faces; ++face) {
        const GLenum imageTarget = type_ == TEXTURE_CUBE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target_;
        int w = width_, h = height_, d = depth_;
        for (uint32_t level = 0; level <= levelsToUpload; ++level) {
            const size_t levelSize = PixelFormatUtil::getMemorySize(format_, w, h, type_ == TEXTURE_3D ? d : 1);
            // Data is consumed in order, each face carrying its full chain; a level past the end
            // of the data gets storage without contents.
            const void* levelData = (bytes && used + levelSize <= desc.dataSize) ? bytes + used : nullptr;
            if (compressed) {
                if (levelData)
                    glCompressedTexImage2D(imageTarget, level, gl.internalFormat, w, h, 0, static_cast<GLsizei>(levelSize),
                                           levelData);
                else
                    glTexImage2D(imageTarget, level, gl.internalFormat, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            } else if (type_ == TEXTURE_1D) {
                glTexImage1D(imageTarget, level, gl.internalFormat, w, 0, gl.format, gl.type, levelData);
            } else if (type_ == TEXTURE_3D) {
                glTexImage3D(imageTarget, level, gl.internalFormat, w, h, d, 0, gl.format, gl.type, levelData);
            } else {
                glTexImage2D(imageTarget, level, gl.internalFormat, w, h, 0, gl.format, gl.type, levelData);
            }
            used += levelSize;
            if (compressed) memory_ += levelSize;
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
            d = std::max(1, d / 2);
        }
    }
    // Uncompressed memory counts 3 bytes per texel of level 0, e.g. a 128x128 cube counts
    // 128*128*3*6 = 294912; compressed memory sums the uploaded levels.
    if (!compressed) memory_ = size_t(width_) * height_ * depth_ * 3 * faces;
    if (maxLevel_ > 0 && levelsToUpload == 0) glGenerateMipmap(target_);

    const bool hasMips = maxLevel_ > 0;
    glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter(desc.minFilter, desc.mipFilter, hasMips)));
    glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, desc.magFilter >= FILTER_LINEAR ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(target_, GL_TEXTURE_WRAP_S, static_cast<GLint>(addressMode(desc.addressS)));
    glTexParameteri(target_, GL_TEXTURE_WRAP_T, static_cast<GLint>(addressMode(desc.addressT)));
    glTexParameteri(target_, GL_TEXTURE_WRAP_R, static_cast<GLint>(addressMode(desc.addressR)));
    // Set only when the device reports more than 1, clamped to its maximum.
    if ((desc.minFilter == FILTER_ANISOTROPIC || desc.magFilter == FILTER_ANISOTROPIC) && device.getMaxAnisotropy() > 1.0f)
        glTexParameterf(target_, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(desc.maxAnisotropy, device.getMaxAnisotropy()));
    if (PixelFormatUtil::isDepth(format_)) {
        // Depth textures return the comparison against the reference coordinate, passing where it
        // is less or equal.
        glTexParameteri(target_, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
        glTexParameteri(target_, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
    device_.restoreTextureAfterSetup(target_);
    device_.addTextureMemory(static_cast<ptrdiff_t>(memory_));
}

GLTexture::~GLTexture() {
    if (!name_) return;
    // The device is told while the texture still exists.
    device_.forgetTexture(this);
    glDeleteTextures(1, &name_);
    device_.addTextureMemory(-static_cast<ptrdiff_t>(memory_));
}

bool GLTexture::updateLevel0(const void* data, size_t size) {
    // Only a named, uncompressed 2D texture given at least level 0's size is updated; the mip
    // chain is then rebuilt from the new level 0.
    if (!name_ || PixelFormatUtil::isCompressed(format_) || type_ != TEXTURE_2D) return false;
    if (size < PixelFormatUtil::getMemorySize(format_, width_, height_, 1)) return false;
    const GLFormat gl = kGLFormats[format_];
    device_.bindTextureForSetup(target_, name_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(target_, 0, 0, 0, width_, height_, gl.format, gl.type, data);
    if (maxLevel_ > 0) glGenerateMipmap(target_);
    device_.restoreTextureAfterSetup(target_);
    return true;
}

} // namespace talven
