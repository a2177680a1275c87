// libFuzzer target for shader cache files: any bytes as a cached program, loaded for the vertex and
// the fragment stage. The device is a stand-in that accepts any program text (the real one hands it
// to the driver) and checks what the reader gives it: every register index of the parameter table
// must lie inside the stage's register file, as the device sizes its storage by them.
#include "device/IRenderDevice.h"
#include "fuzz/FuzzSupport.h"
#include "shader/Shader.h"
#include "shader/ShaderCache.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace talven {
namespace {

constexpr int kRegisters = 256;

class FuzzProgram final : public IShaderObject {
public:
    explicit FuzzProgram(int stage) : stage_(stage) {}
    int getParameterIndex(const std::string& name) const override {
        for (const ProgramParameter& parameter : table_)
            if (parameter.name == name) return parameter.index;
        return -1;
    }
    IShaderParameters* createParameterBlock() override { return nullptr; }
    void setParameterTable(const std::vector<ProgramParameter>& parameters) override {
        for (const ProgramParameter& parameter : parameters)
            if (parameter.index < 0 || parameter.index >= kRegisters) std::abort();
        table_ = parameters;
    }
    void setSamplerNames(const std::vector<std::string>& names) override { samplers_ = names; }
    const std::vector<ProgramParameter>& parameters() const override { return table_; }
    const std::vector<std::string>& samplerNames() const override { return samplers_; }
    int stage() const override { return stage_; }

private:
    int stage_;
    std::vector<ProgramParameter> table_;
    std::vector<std::string> samplers_;
};

class FuzzDevice final : public IRenderDevice {
public:
    IShaderObject* createProgram(const ProgramDesc& desc) override {
        if (desc.kind != PROGRAM_GLSL || desc.source.empty()) std::abort();  // the reader checks both
        return new FuzzProgram(desc.stage);
    }
    bool init(bool) override { return false; }
    int getLastError() override { return 0; }
    void checkErrors(const char*) override {}
    void setWorldMatrix(const Matrix4x4&) override {}
    const Matrix4x4& getWorldMatrix() const override { return matrix_; }
    void setViewMatrix(const Matrix4x4&) override {}
    const Matrix4x4& getViewMatrix() const override { return matrix_; }
    void setProjectionMatrix(const Matrix4x4&) override {}
    const Matrix4x4& getProjectionMatrix() const override { return matrix_; }
    void setScissor(int, int, int, int) override {}
    void disableScissor() override {}
    void enableDepthTest() override {}
    void disableDepthTest() override {}
    void setDepthFunc(int) override {}
    int getDepthFunc() const override { return 0; }
    void enableDepthWrite() override {}
    void disableDepthWrite() override {}
    void setColorMask(bool, bool, bool, bool) override {}
    void setAlphaTest(int, float) override {}
    bool hasStencil() const override { return false; }
    int getStencilBits() const override { return 0; }
    void enableStencilTest() override {}
    void disableStencilTest() override {}
    void setStencil(int, int, uint32_t, int, int, int, bool) override {}
    int getMaxViewportWidth() const override { return 0; }
    void enableClipPlane(int) override {}
    void disableClipPlane(int) override {}
    void setClipPlane(int, float, float, float, float) override {}
    bool supportsS3TC() const override { return false; }
    bool supportsNonPowerOfTwo() const override { return false; }
    bool supportsFloatTextures() const override { return false; }
    int getTextureUnitCount() const override { return 0; }
    int getMaxTextureSize() const override { return 0; }
    float getMaxAnisotropy() const override { return 0; }
    void setTextureAddressing(int, int, int, int) override {}
    void setTexture(int, ITextureObject*) override {}
    ITextureObject* getTexture(int) const override { return nullptr; }
    void setTextureMatrix(int, const Matrix4x4&) override {}
    const Matrix4x4& getTextureMatrix(int) const override { return matrix_; }
    void setVertexBuffer(int, IVertexBuffer*) override {}
    IVertexBuffer* getVertexBuffer(int) const override { return nullptr; }
    void setIndexBuffer(IIndexBuffer*) override {}
    IIndexBuffer* getIndexBuffer() const override { return nullptr; }
    void setBlendFunc(int, int) override {}
    void setMirrored(bool) override {}
    void setCullMode(int) override {}
    void setFillMode(int) override {}
    int getFillMode() const override { return 0; }
    void setViewport(int, int, int, int) override {}
    void getViewport(int*, int*, int*, int*) const override {}
    size_t getTextureMemory() const override { return 0; }
    size_t getVertexBufferMemory() const override { return 0; }
    size_t getIndexBufferMemory() const override { return 0; }
    void enablePolygonOffset(float, float) override {}
    void disablePolygonOffset() override {}
    void setColor(float, float, float, float) override {}
    void setVertexDeclaration(IVertexDeclaration*) override {}
    void clearVertexDeclaration() override {}
    IVertexDeclaration* getVertexDeclaration() const override { return nullptr; }
    void draw(int, int, int) override {}
    void flush() override {}
    void clear(uint32_t, const float*, float, int) override {}
    int getVendor() const override { return 0; }
    std::string getRendererName() const override { return {}; }
    IRenderWindow* createWindow(const DisplaySettings&) override { return nullptr; }
    IRenderWindow* getWindow() const override { return nullptr; }
    void destroyWindow() override {}
    ITextureObject* createTexture(const TextureDesc&) override { return nullptr; }
    IVertexBuffer* createVertexBuffer(size_t, int, const void*) override { return nullptr; }
    IIndexBuffer* createIndexBuffer(size_t, int, const void*, bool) override { return nullptr; }
    IVertexDeclaration* createVertexDeclaration(const VertexElement*, int) override { return nullptr; }
    const std::string& getLastProgramText() const override { return text_; }
    const std::string& getLastCompilerListing() const override { return text_; }
    int getVertexProgramLevel() const override { return 3; }
    int getFragmentProgramLevel() const override { return 3; }
    int getMaxVertexLocalParameters() const override { return kRegisters; }
    int getMaxFragmentLocalParameters() const override { return kRegisters; }
    void bindVertexProgram(IShaderObject*) override {}
    void unbindVertexProgram() override {}
    IShaderObject* getVertexProgram() const override { return nullptr; }
    void bindFragmentProgram(IShaderObject*) override {}
    void unbindFragmentProgram() override {}
    IShaderObject* getFragmentProgram() const override { return nullptr; }
    void setParameterBlock(int, IShaderParameters*) override {}
    int getParameterIndex(int, const std::string&) const override { return -1; }
    void setParameterByName(int, const std::string&, float, float, float, float) override {}
    void setParameter(int, int, float, float, float, float) override {}
    void setParameterRowsByName(int, const std::string&, const Matrix4x4&, int) override {}
    void setParameterRows(int, int, const Matrix4x4&, int) override {}
    void setMatrixByName(int, const std::string&, const Matrix4x4&) override {}
    void setMatrix(int, int, const Matrix4x4&) override {}
    void setDebugColor(float, float, float, float) override {}
    void drawDebugLines(const float*, int, const float*, int, int, float) override {}
    void drawDebugPoints(const float*, int, const float*, int, int, float) override {}
    void drawDebugPrimitives(const float*, int, const float*, int, int, int) override {}
    int getScreenModeCount() const override { return 0; }
    void getScreenMode(int, int*, int*) const override {}
    IRenderTexture* createRenderTarget(const RenderTargetDesc&) override { return nullptr; }
    void setRenderTarget(IRenderTarget*) override {}
    IRenderTarget* getRenderTarget() const override { return nullptr; }
    void copyRenderTarget(IRenderTarget*, int, int, int, int, IRenderTarget*, int, int, int, int) override {}
    bool supportsDepthTextures() const override { return false; }
    int chooseTextureFormat(int, int, const int*, int) const override { return 0; }
    RenderStatistics& statistics() override { return statistics_; }

private:
    Matrix4x4 matrix_{};
    std::string text_;
    RenderStatistics statistics_;
};

} // namespace
} // namespace talven

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talven;
    fuzz::logWhenAsked();
    static FuzzDevice device;
    const std::vector<std::string> customSamplers = {"customMap", "baseMap"};
    for (const bool vertex : {true, false}) {
        fuzz::MemoryFile file(data, size);
        Shader shader(ShaderKey{}, vertex ? PROGRAM_VERTEX : PROGRAM_FRAGMENT);
        LightCounts lights;
        lights.directional = 1;
        lights.point = 2;
        lights.spot = 1;
        ShaderCache::loadProgram(device, &file, "fuzz/cache.xml", vertex, customSamplers, lights, shader);
    }
    return 0;
}
