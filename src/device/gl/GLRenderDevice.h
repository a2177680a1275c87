/*
 * Declares the OpenGL implementation of IRenderDevice, whose setters are defined elsewhere and
 * whose getters mostly return cached member fields instead of querying GL. Capability fields
 * (extensions, limits, vendor, stencil bits) keep their in-class defaults until initOpenGL runs
 * with a current context, so queries made earlier report those defaults. Texture objects use the
 * device in a fixed order: bindTextureForSetup, GL setup calls, then restoreTextureAfterSetup.
 * They report size changes through addTextureMemory and call forgetTexture before they go. Shader
 * programs are cached per stage in one two-slot array that both the bind and get calls go through.
 */
#pragma once
// The OpenGL render device: state kept so redundant calls are skipped and callers can query it,
// buffers, textures, vertex layouts and draw calls. Window creation belongs to the SDL device that
// derives from it. The only code that includes GL headers lives in this folder.

#include "device/IRenderDevice.h"
#include "device/gl/GLRenderTarget.h"
#include "device/gl/GLResources.h"

#include <memory>
#include <string>

namespace talven {

// Derived devices supply the window returned by getWindow() and are expected to call initOpenGL
// once their context exists; releaseRenderTargets must run while that context is still current.
class GLRenderDevice : public IRenderDevice {
public:
    GLRenderDevice() = default;
    ~GLRenderDevice() override;

    // Returns the last recorded code without clearing it; lastError_ is protected so derived
    // devices can set it too.
    int getLastError() override { return lastError_; }
    void checkErrors(const char* where) override;

    void setWorldMatrix(const Matrix4x4& m) override;
    const Matrix4x4& getWorldMatrix() const override { return world_; }
    void setViewMatrix(const Matrix4x4& m) override;
    const Matrix4x4& getViewMatrix() const override { return view_; }
    void setProjectionMatrix(const Matrix4x4& m) override;
    const Matrix4x4& getProjectionMatrix() const override { return projection_; }

    void setScissor(int x, int y, int width, int height) override;
    void disableScissor() override;
    void enableDepthTest() override;
    void disableDepthTest() override;
    void setDepthFunc(int compare) override;
    int getDepthFunc() const override { return depthFunc_; }
    void enableDepthWrite() override;
    void disableDepthWrite() override;
    void setColorMask(bool r, bool g, bool b, bool a) override;
    void setAlphaTest(int compare, float reference) override;
    // Derived from stencilBits_, which starts at 0, so this is false until the stencil depth has
    // been read.
    bool hasStencil() const override { return stencilBits_ > 0; }
    int getStencilBits() const override { return stencilBits_; }
    void enableStencilTest() override;
    void disableStencilTest() override;
    void setStencil(int compare, int reference, uint32_t mask, int failOp, int depthFailOp, int passOp,
                    bool twoSided) override;
    int getMaxViewportWidth() const override { return maxViewportWidth_; }
    void enableClipPlane(int index) override;
    void disableClipPlane(int index) override;
    void setClipPlane(int index, float a, float b, float c, float d) override;

    bool supportsS3TC() const override { return s3tc_; }
    bool supportsNonPowerOfTwo() const override { return nonPowerOfTwo_; }
    bool supportsFloatTextures() const override { return floatTextures_; }
    int getTextureUnitCount() const override { return textureUnits_; }
    int getMaxTextureSize() const override { return maxTextureSize_; }
    float getMaxAnisotropy() const override { return maxAnisotropy_; }

    void setTextureAddressing(int unit, int s, int t, int r) override;
    void setTexture(int unit, ITextureObject* texture) override;
    ITextureObject* getTexture(int unit) const override;
    void setTextureMatrix(int unit, const Matrix4x4& m) override;
    const Matrix4x4& getTextureMatrix(int unit) const override;

    void setVertexBuffer(int stream, IVertexBuffer* buffer) override;
    IVertexBuffer* getVertexBuffer(int stream) const override;
    void setIndexBuffer(IIndexBuffer* buffer) override;
    IIndexBuffer* getIndexBuffer() const override { return indexBuffer_; }
    void setBlendFunc(int source, int destination) override;
    void setMirrored(bool mirrored) override;
    void setCullMode(int mode) override;
    void setFillMode(int mode) override;
    int getFillMode() const override { return fillMode_; }
    void setViewport(int x, int y, int width, int height) override;
    void getViewport(int* x, int* y, int* width, int* height) const override;

    size_t getTextureMemory() const override { return textureMemory_; }
    size_t getVertexBufferMemory() const override { return vertexBufferMemory_; }
    size_t getIndexBufferMemory() const override { return indexBufferMemory_; }

    void enablePolygonOffset(float factor, float units) override;
    void disablePolygonOffset() override;
    void setColor(float r, float g, float b, float a) override;

    void setVertexDeclaration(IVertexDeclaration* declaration) override;
    void clearVertexDeclaration() override;
    IVertexDeclaration* getVertexDeclaration() const override { return declaration_; }
    // Draws with whatever declaration, streams, index buffer, textures and programs were last set;
    // none of them are passed here.
    void draw(int count, int first, int primitive) override;
    void flush() override;
    void clear(uint32_t mask, const float* color, float depth, int stencil) override;

    int getVendor() const override { return vendor_; }

    IRenderTexture* createRenderTarget(const RenderTargetDesc& desc) override;
    void setRenderTarget(IRenderTarget* target) override;
    // The current target; the window while no render texture is current.
    IRenderTarget* getRenderTarget() const override { return currentTarget_ ? currentTarget_ : getWindow(); }
    void copyRenderTarget(IRenderTarget* source, int sx, int sy, int sw, int sh, IRenderTarget* destination, int dx,
                          int dy, int dw, int dh) override;
    bool supportsDepthTextures() const override { return depthTextures_; }
    // Picks a format from the caller's candidate list of count entries, using the requested depth
    // and stencil bit counts.
    int chooseTextureFormat(int depthBits, int stencilBits, const int* candidates, int count) const override;
    int getMaxDrawBuffers() const { return maxDrawBuffers_; }
    // The render-target manager (null before OpenGL is initialised) and the formats its probe found.
    GLRenderTargetManager* renderTargetManager() const { return renderTargets_.get(); }
    const RenderTargetFormatSet& renderTargetFormats() const { return renderTargetFormats_; }
    std::string getRendererName() const override { return renderer_; }

    ITextureObject* createTexture(const TextureDesc& desc) override;
    IVertexBuffer* createVertexBuffer(size_t size, int usage, const void* data) override;
    IIndexBuffer* createIndexBuffer(size_t size, int usage, const void* data, bool bits32) override;
    IVertexDeclaration* createVertexDeclaration(const VertexElement* elements, int count) override;

    IShaderObject* createProgram(const ProgramDesc& desc) override;
    const std::string& getLastProgramText() const override { return lastProgramText_; }
    const std::string& getLastCompilerListing() const override { return lastListing_; }
    // Fixed levels reported regardless of the hardware; unlike the uniform limits below,
    // initOpenGL does not change them.
    int getVertexProgramLevel() const override { return 3; }
    int getFragmentProgramLevel() const override { return 4; }
    int getMaxVertexLocalParameters() const override { return maxVertexUniformVectors_; }
    int getMaxFragmentLocalParameters() const override { return maxFragmentUniformVectors_; }
    void bindVertexProgram(IShaderObject* program) override;
    // Unbinding is just binding null, so one code path handles both cases for the stage.
    void unbindVertexProgram() override { bindVertexProgram(nullptr); }
    // Read straight from the cache slot, so it reflects the last bind call, not a GL query.
    IShaderObject* getVertexProgram() const override { return programs_[PROGRAM_VERTEX]; }
    void bindFragmentProgram(IShaderObject* program) override;
    void unbindFragmentProgram() override { bindFragmentProgram(nullptr); }
    IShaderObject* getFragmentProgram() const override { return programs_[PROGRAM_FRAGMENT]; }
    void setParameterBlock(int stage, IShaderParameters* block) override;
    int getParameterIndex(int stage, const std::string& name) const override;
    void setParameterByName(int stage, const std::string& name, float x, float y, float z, float w) override;
    void setParameter(int stage, int index, float x, float y, float z, float w) override;
    void setParameterRowsByName(int stage, const std::string& name, const Matrix4x4& matrix, int rows) override;
    void setParameterRows(int stage, int index, const Matrix4x4& matrix, int rows) override;
    void setMatrixByName(int stage, const std::string& name, const Matrix4x4& matrix) override;
    void setMatrix(int stage, int index, const Matrix4x4& matrix) override;
    // Destroying a bound program unbinds it first.
    void forgetProgram(IShaderObject* program);

    void setDebugColor(float r, float g, float b, float a) override;
    void drawDebugLines(const float* positions, int positionStride, const float* colors, int colorStride, int count,
                        float width) override;
    void drawDebugPoints(const float* positions, int positionStride, const float* colors, int colorStride, int count,
                         float size) override;
    void drawDebugPrimitives(const float* positions, int positionStride, const float* colors, int colorStride,
                             int primitive, int vertexCount) override;

    RenderStatistics& statistics() override { return statistics_; }

    // For the texture objects: bind on a scratch unit while creating, then restore the unit's state.
    void bindTextureForSetup(GLenum target, GLuint name);
    // setupTarget: the target bound by bindTextureForSetup, unbound when unit 0 caches another.
    void restoreTextureAfterSetup(GLenum setupTarget = GL_TEXTURE_2D);
    void forgetTexture(ITextureObject* texture);
    // Takes a signed delta: positive when a texture allocates, negative when it frees. The sum is
    // done in ptrdiff_t so that subtraction works, e.g. 1000 current bytes plus -400 gives 600.
    void addTextureMemory(ptrdiff_t bytes) { textureMemory_ = size_t(ptrdiff_t(textureMemory_) + bytes); }

protected:
    // Reads the capabilities and sets the fixed state once a context is current. False (logged)
    // when a requirement is missing.
    bool initOpenGL(bool verbose);
    bool hasExtension(const char* name) const;
    void resetStateCache();
    // Height of the current render target, for turning top-down rectangles into GL's bottom-up ones.
    int targetHeight() const;
    // Destroys the render-target manager and its GL objects; call while the context is current.
    void releaseRenderTargets();

    // Starts at RD_NO_ERROR and keeps the latest code until another overwrites it.
    int lastError_ = RD_NO_ERROR;
    // Starts false; protected so derived devices can read and set it.
    bool glReady_ = false;

private:
    void applyModelView();
    void applyVertexDeclaration();
    void disableVertexArrays();
    void drawDebug(const float* positions, int positionStride, const float* colors, int colorStride, GLenum mode,
                   int count);

    // Text identifying the GL implementation; getRendererName returns a copy of renderer_.
    std::string vendorName_, renderer_, version_, extensions_;
    int vendor_ = VENDOR_OTHER;
    // Feature flags default to unsupported, so callers fall back to the plainest paths until the
    // capabilities are read.
    bool s3tc_ = false, nonPowerOfTwo_ = false, floatTextures_ = false;
    // Conservative limits used until real values are known: a single texture unit and zero sizes.
    int textureUnits_ = 1, maxTextureSize_ = 0, maxViewportWidth_ = 0, stencilBits_ = 0;
    // Starts at one colour attachment, the minimum any framebuffer has.
    int maxDrawBuffers_ = 1;
    // Null until OpenGL is initialised; owned here, so destroying the device deletes the manager.
    std::unique_ptr<GLRenderTargetManager> renderTargets_;
    RenderTargetFormatSet renderTargetFormats_;
    bool depthTextures_ = false;
    IRenderTarget* currentTarget_ = nullptr;  // null: the window
    float maxAnisotropy_ = 1.0f;

    Matrix4x4 world_, view_, projection_;
    // Cached binding for one texture unit: the texture object, the GL target it was bound to (0
    // until something is cached) and its texture matrix.
    struct TextureUnit {
        ITextureObject* texture = nullptr;
        GLenum target = 0;
        Matrix4x4 matrix;
    };
    // One entry per unit, indexed by the unit argument of the texture calls; getTexture and
    // getTextureMatrix read from here.
    TextureUnit units_[kMaxTextureUnits];
    // The unit last made active, kept so unit switches can be skipped when the unit is unchanged.
    int activeUnit_ = 0;
    // Cached state defaults: all colour channels writable, depth writes and tests on with
    // less-or-equal, blending off.
    bool colorMask_[4] = {true, true, true, true};
    bool depthWrite_ = true;
    bool depthTest_ = true;
    int depthFunc_ = CMP_LEQUAL;
    bool blending_ = false;
    // ONE and ZERO mean the source colour replaces the destination, which matches drawing with
    // blending off.
    int blendSource_ = BLEND_ONE, blendDestination_ = BLEND_ZERO;
    int cullMode_ = CULL_BACK;
    // Kept apart from cullMode_ so mirrored rendering can flip the winding without losing the
    // requested cull mode.
    bool mirrored_ = false;
    int fillMode_ = FILL_SOLID;
    // Cached x, y, width and height handed back by getViewport; all zero until a viewport is set.
    int viewport_[4] = {0, 0, 0, 0};
    // One slot per vertex stream, zero-initialised so every stream starts unbound.
    IVertexBuffer* streams_[kMaxVertexStreams] = {};
    IIndexBuffer* indexBuffer_ = nullptr;
    // Stored as the GL type, while getVertexDeclaration hands it back through the interface type.
    GLVertexDeclaration* declaration_ = nullptr;
    bool declarationApplied_ = false;
    float debugColor_[4] = {1, 1, 1, 1};
    // Shared worker behind bindVertexProgram and bindFragmentProgram; stage picks the programs_
    // slot.
    void bindProgram(int stage, IShaderObject* program);
    // GL name of the pipeline object; 0 is never a valid object name, so it means none has been
    // created.
    GLuint pipeline_ = 0;
    // Slots indexed by PROGRAM_VERTEX and PROGRAM_FRAGMENT; the program getters read them
    // directly.
    IShaderObject* programs_[2] = {nullptr, nullptr};
    // Program text and compiler listing from the last createProgram call, handed out by reference,
    // so each new compile replaces what callers hold.
    std::string lastProgramText_;
    std::string lastListing_;
    // Uniform vector limits reported as local parameter counts; 256 stands until real limits are
    // known.
    int maxVertexUniformVectors_ = 256;
    int maxFragmentUniformVectors_ = 256;
    // Running byte totals reported by the memory getters; textureMemory_ changes through
    // addTextureMemory.
    size_t textureMemory_ = 0, vertexBufferMemory_ = 0, indexBufferMemory_ = 0;
    RenderStatistics statistics_;
    uint32_t reportedErrors_ = 0;
};

} // namespace talven
