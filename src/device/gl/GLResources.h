#pragma once
// GL objects behind the device's buffer, texture and vertex-layout interfaces.

#include "device/IRenderDevice.h"

#include <epoxy/gl.h>

#include <vector>

namespace talven {

class GLRenderDevice;

class GLBufferBase {
protected:
    GLBufferBase(GLenum target, size_t size, int usage, const void* data, size_t* memoryCounter);
    ~GLBufferBase();
    void* lockImpl(size_t offset, size_t size, int mode);
    void unlockImpl(const char* failureText);
    bool readImpl(size_t offset, size_t size, void* destination);
    bool writeImpl(size_t offset, size_t size, const void* source, bool discard);

public:
    GLuint name() const { return name_; }
    bool valid() const { return name_ != 0; }

protected:
    GLenum target_;
    GLuint name_ = 0;
    size_t size_;
    int usage_;
    size_t* memoryCounter_;
    bool locked_ = false;
};

class GLVertexBuffer final : public IVertexBuffer, public GLBufferBase {
public:
    GLVertexBuffer(size_t size, int usage, const void* data, size_t* counter)
        : GLBufferBase(GL_ARRAY_BUFFER, size, usage, data, counter) {}
    void* lock(size_t offset, size_t size, int mode) override { return lockImpl(offset, size, mode); }
    void unlock() override { unlockImpl("Failed to unlock vertex buffer\n"); }
    size_t getSize() const override { return size_; }
    bool read(size_t offset, size_t size, void* destination) override { return readImpl(offset, size, destination); }
    bool write(size_t offset, size_t size, const void* source, bool discard) override {
        return writeImpl(offset, size, source, discard);
    }
    int getUsage() const override { return usage_; }
};

class GLIndexBuffer final : public IIndexBuffer, public GLBufferBase {
public:
    GLIndexBuffer(size_t size, int usage, const void* data, bool bits32, size_t* counter)
        : GLBufferBase(GL_ELEMENT_ARRAY_BUFFER, size, usage, data, counter), bits32_(bits32) {}
    void* lock(size_t offset, size_t size, int mode) override { return lockImpl(offset, size, mode); }
    void unlock() override { unlockImpl("Failed to unlock index buffer\n"); }
    size_t getSize() const override { return size_; }
    bool read(size_t offset, size_t size, void* destination) override { return readImpl(offset, size, destination); }
    bool write(size_t offset, size_t size, const void* source, bool discard) override {
        return writeImpl(offset, size, source, discard);
    }
    int getUsage() const override { return usage_; }
    bool is32Bit() const override { return bits32_; }

private:
    bool bits32_;
};

class GLVertexDeclaration final : public IVertexDeclaration {
public:
    GLVertexDeclaration(const VertexElement* elements, int count);
    int getStride(int stream) const override;
    int getElementCount() const override { return static_cast<int>(elements_.size()); }
    const std::vector<VertexElement>& elements() const { return elements_; }

private:
    std::vector<VertexElement> elements_;
    int strides_[IRenderDevice::kMaxVertexStreams] = {};
};

// Bytes of one vertex element of a type.
int vertexElementSize(int type);

class GLTexture final : public ITextureObject {
public:
    GLTexture(const TextureDesc& desc, GLRenderDevice& device);
    ~GLTexture() override;

    int getWidth() const override { return width_; }
    int getHeight() const override { return height_; }
    int getDepth() const override { return depth_; }
    int getType() const override { return type_; }
    int getFormat() const override { return format_; }
    uint32_t getUsage() const override { return usage_; }
    uint32_t getMaxMipLevel() const override { return maxLevel_; }
    bool updateLevel0(const void* data, size_t size) override;

    bool valid() const { return name_ != 0; }
    GLuint name() const { return name_; }
    GLenum target() const { return target_; }

private:
    GLRenderDevice& device_;
    GLuint name_ = 0;
    GLenum target_ = GL_TEXTURE_2D;
    int width_, height_, depth_, type_, format_;
    uint32_t usage_;
    uint32_t maxLevel_ = 0;
    size_t memory_ = 0;
};

} // namespace talven
