#pragma once
// The single interface through which the engine draws. One process-wide device exists; it is
// created and initialised at start-up, asked once for its window, and used from the main thread
// only. Callers see these interfaces and plain numbers, never GL types. Objects the factories return
// are owned by the caller (delete them); they must not outlive the device.

#include "base/Matrix4x4.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talven {

// Window creation parameters. A fresh record carries these defaults; start-up overwrites what the
// configuration file sets.
struct DisplaySettings {
    int kind = 5;
    int width = 256;
    int height = 256;
    int windowMode = 1;       // 0 frameless, 1 normal, 2 resizable
    int depthSelector = 0;    // 1: 16 bits, 3: 32 bits, otherwise 24
    int stencilSelector = 0;  // 1: 1 bit, 2: 4, 3: 8, 4: 16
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

// Numbers shared with callers.
enum CompareFunction : int { CMP_NEVER = 0, CMP_ALWAYS, CMP_LESS, CMP_LEQUAL, CMP_EQUAL, CMP_NOTEQUAL,
                             CMP_GEQUAL, CMP_GREATER, CMP_COUNT };
enum BlendFactor : int { BLEND_ONE = 0, BLEND_ZERO, BLEND_DEST_COLOR, BLEND_SRC_COLOR, BLEND_INV_DEST_COLOR,
                         BLEND_INV_SRC_COLOR, BLEND_DEST_ALPHA, BLEND_SRC_ALPHA, BLEND_INV_DEST_ALPHA,
                         BLEND_INV_SRC_ALPHA, BLEND_COUNT };
enum StencilOperation : int { STENCIL_KEEP = 0, STENCIL_ZERO, STENCIL_REPLACE, STENCIL_INCR, STENCIL_DECR,
                              STENCIL_INCR_WRAP, STENCIL_DECR_WRAP, STENCIL_INVERT, STENCIL_OP_COUNT };
enum CullMode : int { CULL_NONE = 0, CULL_BACK, CULL_FRONT };
enum FillMode : int { FILL_POINTS = 0, FILL_LINES, FILL_SOLID };
enum Primitive : int { PRIM_TRIANGLES = 0, PRIM_TRIANGLE_STRIP = 1, PRIM_LINES = 2, PRIM_LINE_STRIP = 3 };
enum DebugPrimitive : int { DEBUG_TRIANGLES = 0, DEBUG_TRIANGLE_STRIP, DEBUG_LINES, DEBUG_LINE_STRIP,
                            DEBUG_POINTS };
enum ClearMask : uint32_t { CLEAR_COLOR = 1, CLEAR_DEPTH = 2, CLEAR_STENCIL = 4 };
enum TextureType : int { TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3, TEXTURE_CUBE = 4 };
enum TextureAddress : int { ADDRESS_REPEAT = 0, ADDRESS_MIRROR = 1, ADDRESS_CLAMP = 2 };
// Minification and magnification: 0 or 1 nearest, 2 linear, 3 anisotropic. Mip filter: 0 none,
// 1 nearest, 2 linear.
enum TextureFilter : int { FILTER_NONE = 0, FILTER_POINT = 1, FILTER_LINEAR = 2, FILTER_ANISOTROPIC = 3 };
enum TextureUsage : uint32_t { TEXTURE_USAGE_RENDER_TARGET = 0x10 };
// 1 and 5 static, 14 stream, anything else dynamic; 12 is the usual dynamic value.
enum BufferUsage : int { BUFFER_STATIC = 1, BUFFER_DYNAMIC = 12, BUFFER_STREAM = 14 };
enum LockMode : int { LOCK_READ_WRITE = 0, LOCK_DISCARD = 1, LOCK_READ_ONLY = 2 };
enum VendorId : int { VENDOR_ATI = 0, VENDOR_NVIDIA = 1, VENDOR_OTHER = 2 };

// Codes returned by getLastError (factory failures); 0 means no error.
enum RenderDeviceError : int {
    RD_NO_ERROR = 0,
    RD_ERROR_NO_TEXTURE = 1,
    RD_ERROR_COLOR_BUFFER_FORMAT = 2,
    RD_ERROR_DEPTH_BUFFER_FORMAT = 3,
    RD_ERROR_STENCIL_BUFFER_FORMAT = 4,
    RD_ERROR_SHADER_FORMAT = 5,
    RD_ERROR_SHADER_VERSION = 6,
    RD_ERROR_SHADER_CODE = 7,
    RD_ERROR_UNKNOWN = 8,
    RD_ERROR_COUNT
};
// The name the frame loop logs for a code.
const char* renderDeviceErrorName(int code);

class IRenderTarget {
public:
    virtual ~IRenderTarget() = default;
    virtual bool isRenderTexture() const = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    // Tightly packed 8-bit RGB rows, bottom row first; buffer holds getReadBufferSize() bytes.
    virtual bool readPixels(uint8_t* buffer) = 0;
    virtual size_t getReadBufferSize() const = 0;
    virtual bool isFlipped() const { return false; }
};

class IRenderWindow : public IRenderTarget {
public:
    virtual void setCaption(const std::string& text) = 0;
    virtual bool isFullscreen() const = 0;
    virtual void swapBuffers() = 0;
};

class ITextureObject;

// A texture rendered into through a framebuffer. Attachment slot 0 holds the texture it was created
// with; its size is fixed for its life. getStatus: 0 usable, 1 created without a texture, 2 an
// attachment left it incomplete, 3 the depth or stencil buffer left it incomplete.
class IRenderTexture : public IRenderTarget {
public:
    virtual ITextureObject* getAttachedTexture() const = 0;
    // Level 0 of the texture (face of a cube, slice of a 3D texture) into a slot; false, changing
    // nothing, at or beyond the slot count, and false with status 2 when the framebuffer is
    // incomplete afterwards.
    virtual bool attachTexture(int slot, ITextureObject* texture, int cubeFace, int depthSlice) = 0;
    virtual void detachTexture(int slot) = 0;
    virtual int getStatus() const = 0;
};

// What createRenderTarget makes. Width, height and colour format come from the texture.
struct RenderTargetDesc {
    int colorFormat = 0;
    int width = 0;
    int height = 0;
    bool depthBuffer = false;
    int depthSelector = 0;    // 1: 16 bits, 3: 32 bits, otherwise 24
    bool stencilBuffer = false;
    int stencilSelector = 0;  // 2: 4 bits, 3: 8 bits, otherwise 1
    ITextureObject* texture = nullptr;
    int cubeFace = 0;
    int depthSlice = 0;
};

struct TextureDesc {
    const void* data = nullptr;   // initial pixels, level after level (faces after faces for cubes)
    size_t dataSize = 0;
    uint32_t highestMipLevel = ~0u;  // all ones: the whole chain; 0: base level only
    int width = 0;
    int height = 0;
    int depth = 0;                // 0 counts as 1
    int type = TEXTURE_2D;
    int format = 0;               // PF_*
    uint32_t usage = 0;
    int minFilter = FILTER_LINEAR;
    int mipFilter = FILTER_LINEAR;
    int magFilter = FILTER_LINEAR;
    int addressS = ADDRESS_REPEAT, addressT = ADDRESS_REPEAT, addressR = ADDRESS_REPEAT;
    float maxAnisotropy = 1.0f;
    // When data holds mip levels of its own (mipLevelsInData > 0) they are uploaded as they are;
    // otherwise the device generates the chain from level 0.
    uint32_t mipLevelsInData = 0;
};

class ITextureObject {
public:
    virtual ~ITextureObject() = default;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual int getDepth() const = 0;
    virtual int getType() const = 0;
    virtual int getFormat() const = 0;
    virtual uint32_t getUsage() const = 0;
    virtual uint32_t getMaxMipLevel() const = 0;
    // Replaces level 0 (face 0) with tightly packed pixels of the texture's format.
    virtual bool updateLevel0(const void* data, size_t size) = 0;
};

class IBuffer {
public:
    virtual ~IBuffer() = default;
    virtual void* lock(size_t offset, size_t size, int mode) = 0;
    virtual void unlock() = 0;
    virtual size_t getSize() const = 0;
    virtual bool read(size_t offset, size_t size, void* destination) = 0;
    virtual bool write(size_t offset, size_t size, const void* source, bool discard) = 0;
    virtual int getUsage() const = 0;
};
class IVertexBuffer : public IBuffer {};
class IIndexBuffer : public IBuffer {
public:
    virtual bool is32Bit() const = 0;
};

// Vertex layout: elements by stream and byte offset.
enum VertexElementType : int { VET_FLOAT1 = 0, VET_FLOAT2, VET_FLOAT3, VET_FLOAT4, VET_COLOR_UBYTE4,
                               VET_SHORT2, VET_SHORT4, VET_UBYTE4, VET_COUNT };
enum VertexElementUsage : int { VEU_POSITION = 0, VEU_NORMAL, VEU_COLOR, VEU_TEXCOORD, VEU_TANGENT, VEU_BINORMAL,
                                VEU_BLENDWEIGHT, VEU_BLENDINDICES, VEU_COUNT };
struct VertexElement {
    int stream;
    int offset;
    int type;        // VET_*
    int usage;       // VEU_*
    int usageIndex;  // texture coordinate set, colour number
};
class IVertexDeclaration {
public:
    virtual ~IVertexDeclaration() = default;
    virtual int getStride(int stream) const = 0;
    virtual int getElementCount() const = 0;
};

// Programs. Vertex and fragment programs are separate objects, bound independently. Their
// parameters are addressed by name ("In.viewMatrix") or by register index: each parameter owns a
// contiguous range of four-float registers (a matrix one register per row, an array from element
// 0); values written by index land in those registers and reach the program when it draws.
enum ProgramKind : int {
    PROGRAM_CG_SOURCE = 0,  // the engine's generated Cg source, compiled by the device
    PROGRAM_GLSL = 4,       // program text the device produced earlier (shader cache files)
};
enum ProgramStage : int { PROGRAM_VERTEX = 0, PROGRAM_FRAGMENT = 1 };

struct ProgramDesc {
    int kind = PROGRAM_CG_SOURCE;
    int stage = PROGRAM_VERTEX;
    std::string source;
    std::string entryPoint;   // "main_vp" / "main_fp"; at most 256 characters
    int level = 0;            // the device's program level for the stage
    int profileOption = 0;
    bool keepText = false;    // keep the compiled text for getLastProgramText
};

struct ProgramParameter {
    std::string name;  // "In.lights.diffuseColors[0]"
    int index;         // first register
};

class IShaderParameters {
public:
    virtual ~IShaderParameters() = default;
    virtual int getSize() const = 0;  // registers
    virtual void setParameter(int index, const float value[4]) = 0;
    // rows consecutive registers from the matrix's rows.
    virtual void setParameterRows(int index, const Matrix4x4& matrix, int rows) = 0;
    // The transposed matrix into four consecutive registers.
    virtual void setMatrix(int index, const Matrix4x4& matrix) = 0;
    virtual bool isSet(int index) const = 0;
    virtual const float* get(int index) const = 0;
    virtual void clear() = 0;
};

class IShaderObject {
public:
    virtual ~IShaderObject() = default;
    // First register of a parameter; -1 when the program lacks it (unused ones are optimised away).
    virtual int getParameterIndex(const std::string& name) const = 0;
    virtual IShaderParameters* createParameterBlock() = 0;
    virtual void setParameterTable(const std::vector<ProgramParameter>& parameters) = 0;
    virtual void setSamplerNames(const std::vector<std::string>& names) = 0;
    virtual const std::vector<ProgramParameter>& parameters() const = 0;
    // Sampler names ("In.samplers.baseMap") in texture-unit order of the compiler.
    virtual const std::vector<std::string>& samplerNames() const = 0;
    virtual int stage() const = 0;
};

struct RenderStatistics {
    uint32_t drawCalls = 0;
    uint32_t triangles = 0;
    uint32_t vertices = 0;
};

class IRenderDevice {
public:
    static constexpr int kMaxTextureUnits = 8;
    static constexpr int kMaxVertexStreams = 4;

    virtual ~IRenderDevice() = default;
    // Starts the window system. False when it cannot be started.
    virtual bool init(bool verbose) = 0;
    // The code of the last failed factory call (0 = none). Reading it does not clear it.
    virtual int getLastError() = 0;
    // Checks the graphics API for errors; logs and counts them. Called once per frame.
    virtual void checkErrors(const char* where) = 0;

    virtual void setWorldMatrix(const Matrix4x4& m) = 0;
    virtual const Matrix4x4& getWorldMatrix() const = 0;
    virtual void setViewMatrix(const Matrix4x4& m) = 0;
    virtual const Matrix4x4& getViewMatrix() const = 0;
    virtual void setProjectionMatrix(const Matrix4x4& m) = 0;
    virtual const Matrix4x4& getProjectionMatrix() const = 0;

    virtual void setScissor(int x, int y, int width, int height) = 0;  // y from the top
    virtual void disableScissor() = 0;
    virtual void enableDepthTest() = 0;
    virtual void disableDepthTest() = 0;
    virtual void setDepthFunc(int compare) = 0;
    virtual int getDepthFunc() const = 0;
    virtual void enableDepthWrite() = 0;
    virtual void disableDepthWrite() = 0;
    virtual void setColorMask(bool r, bool g, bool b, bool a) = 0;
    virtual void setAlphaTest(int compare, float reference) = 0;  // CMP_ALWAYS switches it off
    virtual bool hasStencil() const = 0;
    virtual int getStencilBits() const = 0;
    virtual void enableStencilTest() = 0;
    virtual void disableStencilTest() = 0;
    virtual void setStencil(int compare, int reference, uint32_t mask, int failOp, int depthFailOp, int passOp,
                            bool twoSided) = 0;
    virtual int getMaxViewportWidth() const = 0;
    virtual void enableClipPlane(int index) = 0;
    virtual void disableClipPlane(int index) = 0;
    virtual void setClipPlane(int index, float a, float b, float c, float d) = 0;

    virtual bool supportsS3TC() const = 0;
    virtual bool supportsNonPowerOfTwo() const = 0;
    virtual bool supportsFloatTextures() const = 0;
    virtual int getTextureUnitCount() const = 0;
    virtual int getMaxTextureSize() const = 0;
    virtual float getMaxAnisotropy() const = 0;

    virtual void setTextureAddressing(int unit, int s, int t, int r) = 0;
    virtual void setTexture(int unit, ITextureObject* texture) = 0;  // null unbinds
    virtual ITextureObject* getTexture(int unit) const = 0;
    virtual void setTextureMatrix(int unit, const Matrix4x4& m) = 0;
    virtual const Matrix4x4& getTextureMatrix(int unit) const = 0;

    virtual void setVertexBuffer(int stream, IVertexBuffer* buffer) = 0;
    virtual IVertexBuffer* getVertexBuffer(int stream) const = 0;
    virtual void setIndexBuffer(IIndexBuffer* buffer) = 0;
    virtual IIndexBuffer* getIndexBuffer() const = 0;
    // One/zero switches blending off.
    virtual void setBlendFunc(int source, int destination) = 0;
    virtual void setMirrored(bool mirrored) = 0;
    virtual void setCullMode(int mode) = 0;
    virtual void setFillMode(int mode) = 0;
    virtual int getFillMode() const = 0;
    // y from the top of the current target; also sets the scissor rectangle.
    virtual void setViewport(int x, int y, int width, int height) = 0;
    virtual void getViewport(int* x, int* y, int* width, int* height) const = 0;

    virtual size_t getTextureMemory() const = 0;
    virtual size_t getVertexBufferMemory() const = 0;
    virtual size_t getIndexBufferMemory() const = 0;

    virtual void enablePolygonOffset(float factor, float units) = 0;
    virtual void disablePolygonOffset() = 0;
    virtual void setColor(float r, float g, float b, float a) = 0;

    // Does nothing while a declaration is set; clear it first.
    virtual void setVertexDeclaration(IVertexDeclaration* declaration) = 0;
    virtual void clearVertexDeclaration() = 0;
    virtual IVertexDeclaration* getVertexDeclaration() const = 0;
    // With an index buffer: count indices from byte offset first; otherwise count vertices from
    // vertex first. Nothing without a vertex declaration.
    virtual void draw(int count, int first, int primitive) = 0;

    static uint32_t packColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
    }
    virtual void flush() = 0;
    // color may be null: (0, 0, 0, 1). Clears every channel even under a restricted colour mask or
    // disabled depth writes, which are restored afterwards.
    virtual void clear(uint32_t mask, const float* color, float depth, int stencil) = 0;

    virtual int getVendor() const = 0;
    virtual std::string getRendererName() const = 0;

    // Creates the window on the first call; later calls return that window. Null on failure.
    virtual IRenderWindow* createWindow(const DisplaySettings& settings) = 0;
    virtual IRenderWindow* getWindow() const = 0;
    virtual void destroyWindow() = 0;

    virtual ITextureObject* createTexture(const TextureDesc& desc) = 0;
    virtual IVertexBuffer* createVertexBuffer(size_t size, int usage, const void* data) = 0;
    virtual IIndexBuffer* createIndexBuffer(size_t size, int usage, const void* data, bool bits32) = 0;
    virtual IVertexDeclaration* createVertexDeclaration(const VertexElement* elements, int count) = 0;

    // Programs: null with getLastError set on failure (compile errors keep the listing).
    virtual IShaderObject* createProgram(const ProgramDesc& desc) = 0;
    virtual const std::string& getLastProgramText() const = 0;
    virtual const std::string& getLastCompilerListing() const = 0;
    virtual int getVertexProgramLevel() const = 0;
    virtual int getFragmentProgramLevel() const = 0;
    virtual int getMaxVertexLocalParameters() const = 0;
    virtual int getMaxFragmentLocalParameters() const = 0;
    // Binding the bound program again does nothing; null unbinds.
    virtual void bindVertexProgram(IShaderObject* program) = 0;
    virtual void unbindVertexProgram() = 0;
    virtual IShaderObject* getVertexProgram() const = 0;
    virtual void bindFragmentProgram(IShaderObject* program) = 0;
    virtual void unbindFragmentProgram() = 0;
    virtual IShaderObject* getFragmentProgram() const = 0;
    // Parameters of the bound programs; stage PROGRAM_VERTEX or PROGRAM_FRAGMENT.
    virtual void setParameterBlock(int stage, IShaderParameters* block) = 0;
    virtual int getParameterIndex(int stage, const std::string& name) const = 0;
    virtual void setParameterByName(int stage, const std::string& name, float x, float y, float z, float w) = 0;
    virtual void setParameter(int stage, int index, float x, float y, float z, float w) = 0;
    virtual void setParameterRowsByName(int stage, const std::string& name, const Matrix4x4& matrix, int rows) = 0;
    virtual void setParameterRows(int stage, int index, const Matrix4x4& matrix, int rows) = 0;
    virtual void setMatrixByName(int stage, const std::string& name, const Matrix4x4& matrix) = 0;
    virtual void setMatrix(int stage, int index, const Matrix4x4& matrix) = 0;

    virtual void setDebugColor(float r, float g, float b, float a) = 0;
    virtual void drawDebugLines(const float* positions, int positionStride, const float* colors, int colorStride,
                                int count, float width) = 0;
    virtual void drawDebugPoints(const float* positions, int positionStride, const float* colors, int colorStride,
                                 int count, float size) = 0;
    virtual void drawDebugPrimitives(const float* positions, int positionStride, const float* colors,
                                     int colorStride, int primitive, int vertexCount) = 0;

    virtual int getScreenModeCount() const = 0;
    virtual void getScreenMode(int index, int* width, int* height) const = 0;

    // Render targets. createRenderTarget returns a render texture (owned by the caller) or null
    // with getLastError set to its status. setRenderTarget(null) makes the window current; the
    // viewport is left to the caller.
    virtual IRenderTexture* createRenderTarget(const RenderTargetDesc& desc) = 0;
    virtual void setRenderTarget(IRenderTarget* target) = 0;
    virtual IRenderTarget* getRenderTarget() const = 0;
    // From the window into a render texture's slot-0 texture, scaled when the sizes differ;
    // nothing for any other pair of targets.
    virtual void copyRenderTarget(IRenderTarget* source, int sx, int sy, int sw, int sh, IRenderTarget* destination,
                                  int dx, int dy, int dw, int dh) = 0;
    virtual bool supportsDepthTextures() const = 0;
    // The first candidate pixel format that can be rendered to with those depth and stencil bits,
    // or PF_UNKNOWN.
    virtual int chooseTextureFormat(int depthBits, int stencilBits, const int* candidates, int count) const = 0;

    // Draw calls, triangles and vertices submitted since the last reset.
    virtual RenderStatistics& statistics() = 0;
};

// Makes declaration the current vertex layout. setVertexDeclaration keeps a layout that is set
// already, and geometries leave theirs set after drawing so that equal layouts are not switched off
// and on again between draws: whoever draws with a layout of its own switches through here, or its
// vertices are read with the last geometry's layout.
inline void useVertexDeclaration(IRenderDevice& device, IVertexDeclaration* declaration) {
    if (device.getVertexDeclaration() == declaration) return;
    device.clearVertexDeclaration();
    device.setVertexDeclaration(declaration);
}

// The process-wide device, created on first access; destroyRenderDevice ends it at shutdown.
IRenderDevice* getRenderDevice();
void destroyRenderDevice();

} // namespace talven
