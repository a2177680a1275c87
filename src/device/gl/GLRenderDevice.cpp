/*
 * The OpenGL implementation of the render device. It checks the context's version and extensions
 * at init. It caches fixed-function state (depth, blending, culling, color mask, texture units and
 * the bound index buffer) so that calls that would change nothing skip GL. It draws from a vertex
 * declaration that is applied lazily over the bound streams. Programs are separable GLProgram
 * objects attached to one pipeline object. Parameters set through the device go into the bound
 * program's register mirror, and draw uploads them just before the GL draw call. Screen rectangles
 * are given from the top and flipped against the current target's height.
 */
#include "device/gl/GLRenderDevice.h"

#include "base/Log.h"
#include "device/VertexSemantics.h"
#include "device/gl/CgCompiler.h"
#include "device/gl/GLProgram.h"

#include <algorithm>
#include "base/Math.h"
#include <cstring>
#include <iterator>

namespace talven {

namespace {

// Indexed by the engine's compare constants; the static_assert keeps the table length equal to the
// enum count.
constexpr GLenum kCompare[] = {GL_NEVER, GL_ALWAYS, GL_LESS, GL_LEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_GEQUAL, GL_GREATER};
static_assert(std::size(kCompare) == CMP_COUNT);

constexpr GLenum kBlend[] = {GL_ONE,       GL_ZERO,      GL_DST_COLOR,           GL_SRC_COLOR,
                             GL_ONE_MINUS_DST_COLOR,     GL_ONE_MINUS_SRC_COLOR, GL_DST_ALPHA,
                             GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
static_assert(std::size(kBlend) == BLEND_COUNT);

constexpr GLenum kStencilOp[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INCR_WRAP, GL_DECR_WRAP, GL_INVERT};
static_assert(std::size(kStencilOp) == STENCIL_OP_COUNT);

// Three address modes; addressMode bounds its index by this length.
constexpr GLenum kAddress[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE};

// Out-of-range values fall back: compare to GL_ALWAYS, blend factor to GL_ONE, address mode to
// GL_REPEAT.
GLenum compareFunction(int compare) { return (compare >= 0 && compare < CMP_COUNT) ? kCompare[compare] : GL_ALWAYS; }
GLenum blendFactor(int factor) { return (factor >= 0 && factor < BLEND_COUNT) ? kBlend[factor] : GL_ONE; }
// Index 0 and out-of-range values both give GL_KEEP, which is also kStencilOp[0].
GLenum stencilOperation(int op) { return (op >= 1 && op < STENCIL_OP_COUNT) ? kStencilOp[op] : GL_KEEP; }
GLenum addressMode(int mode) { return (mode >= 0 && mode < 3) ? kAddress[mode] : GL_REPEAT; }

// Any primitive not listed draws as a triangle list.
GLenum primitiveMode(int primitive) {
    switch (primitive) {
    case PRIM_TRIANGLE_STRIP: return GL_TRIANGLE_STRIP;
    case PRIM_LINES: return GL_LINES;
    case PRIM_LINE_STRIP: return GL_LINE_STRIP;
    default: return GL_TRIANGLES;
    }
}

// How glVertexAttribPointer and the fixed-function pointers read one vertex element type. For
// example, the fifth entry is four unsigned bytes normalized to the range 0 to 1.
struct ElementFormat {
    GLint components;
    GLenum type;
    GLboolean normalized;
};
constexpr ElementFormat kElementFormats[] = {
    {1, GL_FLOAT, GL_FALSE}, {2, GL_FLOAT, GL_FALSE}, {3, GL_FLOAT, GL_FALSE},        {4, GL_FLOAT, GL_FALSE},
    {4, GL_UNSIGNED_BYTE, GL_TRUE}, {2, GL_SHORT, GL_FALSE}, {4, GL_SHORT, GL_FALSE}, {4, GL_UNSIGNED_BYTE, GL_FALSE},
};
static_assert(std::size(kElementFormats) == VET_COUNT);

// Indexed by the device error codes; entry 0, for no error, is empty.
constexpr const char* kErrorNames[] = {
    "",                                        "ERROR UNKNOWN",
    "Error: UNSUPPORTED COLOR BUFFER FORMAT",  "Error: UNSUPPORTED DEPTH_BUFFER FORMAT",
    "Error: UNSUPPORTED STENCIL BUFFER FORMAT", "Error: UNSUPPORTED SHADER FORMAT",
    "Error: UNSUPPORTED SHADER VERSION",       "Error: INVALID SHADER CODE",
    "Error: UNKNOWN",
};
static_assert(std::size(kErrorNames) == RD_ERROR_COUNT);

const char* glErrorName(GLenum error) {
    switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default: return "GL error";
    }
}

} // namespace

const char* renderDeviceErrorName(int code) {
    // Code 0 and out-of-range codes both give "ERROR UNKNOWN".
    return (code > 0 && code < RD_ERROR_COUNT) ? kErrorNames[code] : "ERROR UNKNOWN";
}

bool GLRenderDevice::hasExtension(const char* name) const { return epoxy_has_gl_extension(name); }

GLRenderDevice::~GLRenderDevice() { releaseRenderTargets(); }

void GLRenderDevice::releaseRenderTargets() {
    // currentTarget_ is cleared before the manager goes, so it never points into destroyed
    // targets.
    currentTarget_ = nullptr;
    renderTargets_.reset();
}

bool GLRenderDevice::initOpenGL(bool verbose) {
    auto text = [](GLenum what) {
        const auto* value = reinterpret_cast<const char*>(glGetString(what));
        return std::string(value ? value : "");
    };
    vendorName_ = text(GL_VENDOR);
    renderer_ = text(GL_RENDERER);
    version_ = text(GL_VERSION);
    if (verbose)
        logWrite("OpenGL Rendersystem\n  Card Vendor: " + vendorName_ + "\n  Renderer: " + renderer_ +
                 "\n  Version: " + version_ + "\n");
    // The vendor is chosen by a substring of the GL_VENDOR string, and the NVIDIA test comes
    // first.
    vendor_ = vendorName_.find("NVIDIA") != std::string::npos ? VENDOR_NVIDIA
              : vendorName_.find("ATI") != std::string::npos  ? VENDOR_ATI
                                                              : VENDOR_OTHER;
    // epoxy encodes the version as major*10+minor, so 4.1 is 41. The version checks below compare
    // against that form.
    const int version = epoxy_gl_version();
    if (version < 13) {
        logWrite("Version 1.3.0 or better is required. Your version is " + version_ + "\n");
        return false;
    }

    auto optional = [&](const char* name) {
        const bool present = hasExtension(name);
        if (!present && verbose) logWrite(std::string("    ") + name + " not supported\n");
        return present;
    };
    struct Requirement {
        bool met;
        const char* message;
    };
    GLint value = 0;
    // The fixed-function unit count, clamped to 1 to kMaxTextureUnits. On GL 2.0 or later it is
    // replaced below by the image unit count.
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &value);
    textureUnits_ = std::clamp(value, 1, kMaxTextureUnits);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    maxTextureSize_ = value;
    // Without the extension, maxAnisotropy_ keeps its previous value.
    if (hasExtension("GL_EXT_texture_filter_anisotropic")) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maxAnisotropy_);
    s3tc_ = optional("GL_EXT_texture_compression_s3tc");
    nonPowerOfTwo_ = version >= 20 || optional("GL_ARB_texture_non_power_of_two");
    // Each requirement is met either by the core version or by an extension. The first one that
    // fails is logged, and init fails with the device left not ready.
    const Requirement requirements[] = {
        {version >= 14 || hasExtension("GL_SGIS_generate_mipmap"), "GLRenderDevice::initGL: No sgi generate mipmap support!"},
        {version >= 14 || hasExtension("GL_EXT_secondary_color"), "GLRenderDevice::initGL: No secondary color support!"},
        {version >= 15 || hasExtension("GL_ARB_vertex_buffer_object"),
         "GLRenderDevice::initGL: No vertex buffer object support!"},
        {version >= 30 || hasExtension("GL_EXT_framebuffer_object"),
         "GLRenderDevice::initGL: No frame buffer object support!"},
        {version >= 15 || hasExtension("GL_ARB_occlusion_query"), "GLRenderDevice::initGL: No occlusion query support!"},
        // Programs are GLSL 4.10 separable programs built from the engine's shader sources.
        {version >= 41 || (version >= 20 && hasExtension("GL_ARB_separate_shader_objects")),
         "Error: No vertex/fragment shader 2.0 support!"},
    };
    for (const Requirement& requirement : requirements) {
        if (!requirement.met) {
            logWrite(std::string(requirement.message) + "\n");
            return false;
        }
    }
    glGetIntegerv(GL_STENCIL_BITS, &value);
    stencilBits_ = value;
    floatTextures_ = version >= 30 || hasExtension("GL_ARB_texture_float");
    // GL_MAX_VIEWPORT_DIMS writes two integers; only the width is kept.
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    maxViewportWidth_ = viewport[0];
    if (version >= 20) {
        glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &value);
        textureUnits_ = std::clamp(value, 1, kMaxTextureUnits);
        if (verbose) logPrintf("    max_texture_layers: %d\n", textureUnits_);
    }

    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_VECTORS, &value);
    maxVertexUniformVectors_ = value;
    glGetIntegerv(GL_MAX_FRAGMENT_UNIFORM_VECTORS, &value);
    maxFragmentUniformVectors_ = value;
    // A single pipeline object is shared by all programs; bindProgram attaches the program of each
    // stage to it.
    glGenProgramPipelines(1, &pipeline_);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &value);
    maxDrawBuffers_ = std::max(1, value);

    // One manager per process: a context made anew gets a new one, after the old one is gone.
    currentTarget_ = nullptr;
    renderTargets_.reset();
    renderTargets_ = std::make_unique<GLFboRenderTargetManager>(*this, renderTargetFormats_);
    // The manager must be initialized before it is asked about depth texture support.
    renderTargets_->init(verbose);
    depthTextures_ = (version >= 14 || hasExtension("GL_ARB_depth_texture")) && renderTargets_->supportsDepthTextures();

    // Fixed state the rest of the engine assumes.
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    glEnable(GL_COLOR_SUM);
    glDisable(GL_DITHER);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glFrontFace(GL_CCW);
    // Brings GL and the state cache into agreement, so the later compare-and-skip calls are
    // correct.
    resetStateCache();
    // glReady_ gates checkErrors and the matrix uploads, so these do nothing until init has
    // succeeded.
    glReady_ = true;
    if (verbose) logWrite("OpenGL initialization successful\n");
    return true;
}

void GLRenderDevice::resetStateCache() {
    world_ = view_ = projection_ = Matrix4x4::identity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    depthTest_ = true;
    glDepthFunc(GL_LEQUAL);
    depthFunc_ = CMP_LEQUAL;
    glDepthMask(GL_TRUE);
    depthWrite_ = true;
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    cullMode_ = CULL_BACK;
    glDisable(GL_BLEND);
    blending_ = false;
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    fillMode_ = FILL_SOLID;
    // Every unit cache is emptied, so the next setTexture on any unit binds again.
    for (int unit = 0; unit < kMaxTextureUnits; ++unit) units_[unit] = TextureUnit{};
    activeUnit_ = 0;
    glActiveTexture(GL_TEXTURE0);
}

void GLRenderDevice::checkErrors(const char* where) {
    if (!glReady_) return;
    // Drains up to 8 queued errors per call. Across the device's life at most 16 are logged.
    for (int i = 0; i < 8; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR) break;
        // Report a few and then stay quiet: a broken frame repeats every frame.
        if (reportedErrors_ < 16) {
            ++reportedErrors_;
            logWrite(std::string("Error: OpenGL ") + glErrorName(error) + " in " + where + "\n");
        }
    }
}

// --- matrices ---

void GLRenderDevice::applyModelView() {
    if (!glReady_) return;
    // Row vectors: a point goes through the world matrix first, then the view.
    const Matrix4x4 modelView = world_ * view_;
    glMatrixMode(GL_MODELVIEW);
    // The model-view matrix is reloaded on every world or view change; nothing here compares
    // against the previous value.
    glLoadMatrixf(modelView.m);
}

void GLRenderDevice::setWorldMatrix(const Matrix4x4& m) {
    world_ = m;
    applyModelView();
}

void GLRenderDevice::setViewMatrix(const Matrix4x4& m) {
    view_ = m;
    applyModelView();
}

void GLRenderDevice::setProjectionMatrix(const Matrix4x4& m) {
    // Stored even before GL is ready. The GL matrix mode is left at GL_MODELVIEW, which the other
    // matrix code also returns to.
    projection_ = m;
    if (!glReady_) return;
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(m.m);
    glMatrixMode(GL_MODELVIEW);
}

// --- fixed state ---

void GLRenderDevice::setScissor(int x, int y, int width, int height) {
    glEnable(GL_SCISSOR_TEST);
    // Flips y from the top of the target. Example: a target 600 high with y 100 and height 50
    // gives a GL y of 450.
    glScissor(x, targetHeight() - y - height, width, height);
}

void GLRenderDevice::disableScissor() {
    // Puts the scissor box back to the viewport rectangle before disabling the test; setViewport
    // keeps the two matched the same way.
    glScissor(viewport_[0], targetHeight() - viewport_[1] - viewport_[3], viewport_[2], viewport_[3]);
    glDisable(GL_SCISSOR_TEST);
}

void GLRenderDevice::enableDepthTest() {
    glClearDepth(1.0);
    if (depthTest_) return;
    glEnable(GL_DEPTH_TEST);
    depthTest_ = true;
}

void GLRenderDevice::disableDepthTest() {
    if (!depthTest_) return;
    glDisable(GL_DEPTH_TEST);
    depthTest_ = false;
}

void GLRenderDevice::setDepthFunc(int compare) {
    // The cache holds the engine's compare constant, not the GL enum.
    if (compare == depthFunc_) return;
    glDepthFunc(compareFunction(compare));
    depthFunc_ = compare;
}

void GLRenderDevice::enableDepthWrite() {
    if (depthWrite_) return;
    glDepthMask(GL_TRUE);
    depthWrite_ = true;
}

void GLRenderDevice::disableDepthWrite() {
    if (!depthWrite_) return;
    glDepthMask(GL_FALSE);
    depthWrite_ = false;
}

void GLRenderDevice::setColorMask(bool r, bool g, bool b, bool a) {
    // Compared as a whole; GL is called only when some channel changed.
    if (colorMask_[0] == r && colorMask_[1] == g && colorMask_[2] == b && colorMask_[3] == a) return;
    glColorMask(r, g, b, a);
    colorMask_[0] = r;
    colorMask_[1] = g;
    colorMask_[2] = b;
    colorMask_[3] = a;
}

void GLRenderDevice::setAlphaTest(int compare, float reference) {
    // CMP_ALWAYS turns the alpha test off rather than setting GL_ALWAYS.
    if (compare == CMP_ALWAYS) {
        glDisable(GL_ALPHA_TEST);
        return;
    }
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(compareFunction(compare), reference);
}

void GLRenderDevice::enableStencilTest() { glEnable(GL_STENCIL_TEST); }
void GLRenderDevice::disableStencilTest() { glDisable(GL_STENCIL_TEST); }

void GLRenderDevice::setStencil(int compare, int reference, uint32_t mask, int failOp, int depthFailOp, int passOp,
                                bool twoSided) {
    if (twoSided) {
        // Back faces count the other way round, as shadow-volume style passes expect.
        glStencilFuncSeparate(GL_FRONT_AND_BACK, compareFunction(compare), reference, mask);
        glStencilOpSeparate(GL_FRONT, stencilOperation(failOp), stencilOperation(depthFailOp), stencilOperation(passOp));
        glStencilOpSeparate(GL_BACK, stencilOperation(failOp), stencilOperation(passOp), stencilOperation(depthFailOp));
        return;
    }
    glStencilFunc(compareFunction(compare), reference, mask);
    glStencilOp(stencilOperation(failOp), stencilOperation(depthFailOp), stencilOperation(passOp));
}

void GLRenderDevice::enableClipPlane(int index) { glEnable(GL_CLIP_PLANE0 + index); }
void GLRenderDevice::disableClipPlane(int index) { glDisable(GL_CLIP_PLANE0 + index); }

void GLRenderDevice::setClipPlane(int index, float a, float b, float c, float d) {
    // GL keeps points where a*x+b*y+c*z+w*(-d) ≥ 0, that is a*x+b*y+c*z ≥ d. GL transforms the
    // plane by the inverse of the model-view matrix current at this call.
    const GLdouble plane[4] = {a, b, c, -d};
    glClipPlane(GL_CLIP_PLANE0 + index, plane);
}

// --- textures ---

void GLRenderDevice::setTextureAddressing(int unit, int s, int t, int r) {
    // Wrap modes are stored on the texture object, so they also apply wherever else that texture
    // is bound. A unit with no texture is skipped.
    if (unit < 0 || unit >= textureUnits_ || !units_[unit].texture) return;
    const GLenum target = units_[unit].target;
    if (activeUnit_ != unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        activeUnit_ = unit;
    }
    glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(addressMode(s)));
    glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(addressMode(t)));
    glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(addressMode(r)));
}

void GLRenderDevice::setTexture(int unit, ITextureObject* texture) {
    if (unit < 0 || unit >= textureUnits_) return;
    TextureUnit& slot = units_[unit];
    // A texture that is rendered into goes through the manager even when it is bound already: its
    // mipmaps are made again from what was rendered since.
    const bool renderTexture = texture && (texture->getUsage() & TEXTURE_USAGE_RENDER_TARGET) && renderTargets_;
    // If the texture is already bound, nothing happens, unless it is a render texture with mip
    // levels, which must be rebound through the manager.
    if (slot.texture == texture && !(renderTexture && texture->getMaxMipLevel() > 0)) return;
    if (activeUnit_ != unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        activeUnit_ = unit;
    }
    auto* gl = static_cast<GLTexture*>(texture);
    const GLenum target = gl ? gl->target() : 0;
    // When the target kind changes (for example from cube to 2D), the old target is unbound and
    // disabled, so it does not stay enabled on the unit for fixed-function drawing.
    if (slot.target && slot.target != target) {
        glBindTexture(slot.target, 0);
        glDisable(slot.target);
    }
    if (gl) {
        if (slot.target != target) glEnable(target);
        if (renderTexture) renderTargets_->bindRenderTexture(gl);
        else glBindTexture(target, gl->name());
    }
    // Binding null leaves the slot empty with target 0.
    slot.texture = texture;
    slot.target = target;
}

ITextureObject* GLRenderDevice::getTexture(int unit) const {
    return (unit >= 0 && unit < textureUnits_) ? units_[unit].texture : nullptr;
}

void GLRenderDevice::setTextureMatrix(int unit, const Matrix4x4& m) {
    if (unit < 0 || unit >= textureUnits_) return;
    units_[unit].matrix = m;
    if (activeUnit_ != unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        activeUnit_ = unit;
    }
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(m.m);
    glMatrixMode(GL_MODELVIEW);
}

const Matrix4x4& GLRenderDevice::getTextureMatrix(int unit) const {
    static const Matrix4x4 kIdentity;
    // Out-of-range units get a shared static matrix instead of a unit's.
    return (unit >= 0 && unit < textureUnits_) ? units_[unit].matrix : kIdentity;
}

// Texture setup always binds on unit 0. restoreTextureAfterSetup must follow so that GL again
// matches units_[0].
void GLRenderDevice::bindTextureForSetup(GLenum target, GLuint name) {
    if (activeUnit_ != 0) {
        glActiveTexture(GL_TEXTURE0);
        activeUnit_ = 0;
    }
    glBindTexture(target, name);
}

void GLRenderDevice::restoreTextureAfterSetup(GLenum setupTarget) {
    // Unit 0 may have held another texture; put the cached binding back.
    const TextureUnit& slot = units_[0];
    // The setup binding is cleared when its target differs from the cached one, since rebinding
    // the cached texture below would not replace it.
    if (setupTarget != slot.target) glBindTexture(setupTarget, 0);
    if (slot.texture) glBindTexture(slot.target, static_cast<GLTexture*>(slot.texture)->name());
    else glBindTexture(GL_TEXTURE_2D, 0);
}

void GLRenderDevice::forgetTexture(ITextureObject* texture) {
    // Every unit holding the texture is cleared, and the manager drops it too, so no cache keeps
    // the pointer.
    for (int unit = 0; unit < kMaxTextureUnits; ++unit)
        if (units_[unit].texture == texture) setTexture(unit, nullptr);
    if (renderTargets_) renderTargets_->forgetTexture(texture);
}

// --- render targets ---

int GLRenderDevice::targetHeight() const {
    const IRenderTarget* target = getRenderTarget();
    return target ? target->getHeight() : 0;
}

IRenderTexture* GLRenderDevice::createRenderTarget(const RenderTargetDesc& desc) {
    lastError_ = RD_NO_ERROR;
    if (!renderTargets_) {
        lastError_ = RD_ERROR_UNKNOWN;
        return nullptr;
    }
    IRenderTexture* target = renderTargets_->createRenderTexture(desc);
    const int status = target->getStatus();
    // A non-zero status from the manager means failure. The half-made target is deleted and its
    // status is reported as lastError_.
    if (status != 0) {
        lastError_ = status;
        delete target;
        return nullptr;
    }
    return target;
}

void GLRenderDevice::setRenderTarget(IRenderTarget* target) {
    IRenderTarget* window = getWindow();
    // The window is stored as null, so getRenderTarget callers can tell it apart from an offscreen
    // target; the manager is still given the window.
    if (target == window) target = nullptr;
    currentTarget_ = target;
    if (renderTargets_) renderTargets_->setRenderTarget(target ? target : window);
}

void GLRenderDevice::copyRenderTarget(IRenderTarget* source, int sx, int sy, int sw, int sh, IRenderTarget* destination,
                                      int dx, int dy, int dw, int dh) {
    if (renderTargets_) renderTargets_->copyRenderTarget(source, sx, sy, sw, sh, destination, dx, dy, dw, dh);
}

int GLRenderDevice::chooseTextureFormat(int depthBits, int stencilBits, const int* candidates, int count) const {
    return chooseRenderTargetFormat(renderTargetFormats_, depthBits, stencilBits, candidates, count);
}

// --- geometry state ---

void GLRenderDevice::setVertexBuffer(int stream, IVertexBuffer* buffer) {
    if (stream < 0 || stream >= kMaxVertexStreams) return;
    // Changing a stream's buffer forces the declaration to be applied again on the next draw.
    if (streams_[stream] != buffer) declarationApplied_ = false;
    streams_[stream] = buffer;
}

IVertexBuffer* GLRenderDevice::getVertexBuffer(int stream) const {
    return (stream >= 0 && stream < kMaxVertexStreams) ? streams_[stream] : nullptr;
}

void GLRenderDevice::setIndexBuffer(IIndexBuffer* buffer) {
    if (buffer == indexBuffer_) return;
    indexBuffer_ = buffer;
    // Binding here also feeds the cache that createIndexBuffer restores after it creates a buffer.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer ? static_cast<GLIndexBuffer*>(buffer)->name() : 0);
}

void GLRenderDevice::setBlendFunc(int source, int destination) {
    // ONE/ZERO is a plain replace, so blending is switched off instead of setting that function.
    const bool off = source == BLEND_ONE && destination == BLEND_ZERO;
    if (off) {
        if (blending_) glDisable(GL_BLEND);
        blending_ = false;
        return;
    }
    if (!blending_) glEnable(GL_BLEND);
    blending_ = true;
    // The blend function is cached separately from the enable flag, so turning blending back on
    // with the same factors costs no glBlendFunc.
    if (source == blendSource_ && destination == blendDestination_) return;
    glBlendFunc(blendFactor(source), blendFactor(destination));
    blendSource_ = source;
    blendDestination_ = destination;
}

void GLRenderDevice::setMirrored(bool mirrored) {
    if (mirrored == mirrored_) return;
    mirrored_ = mirrored;
    const int mode = cullMode_;
    // Invalidating the cache forces setCullMode to apply the mode again with the new winding.
    cullMode_ = -1;
    setCullMode(mode);
}

void GLRenderDevice::setCullMode(int mode) {
    if (mode == cullMode_) return;
    cullMode_ = mode;
    if (mode == CULL_NONE) {
        glDisable(GL_CULL_FACE);
        return;
    }
    glEnable(GL_CULL_FACE);
    // A mirrored view turns the winding round, so the faces to drop swap.
    const bool back = (mode == CULL_BACK) != mirrored_;
    glCullFace(back ? GL_BACK : GL_FRONT);
}

void GLRenderDevice::setFillMode(int mode) {
    if (mode == fillMode_) return;
    fillMode_ = mode;
    glPolygonMode(GL_FRONT_AND_BACK, mode == FILL_POINTS ? GL_POINT : mode == FILL_LINES ? GL_LINE : GL_FILL);
}

void GLRenderDevice::setViewport(int x, int y, int width, int height) {
    viewport_[0] = x;
    viewport_[1] = y;
    viewport_[2] = width;
    viewport_[3] = height;
    // Uses the same top-down flip as setScissor, and the scissor box follows the new viewport.
    const int glY = targetHeight() - y - height;
    glViewport(x, glY, width, height);
    glScissor(x, glY, width, height);
}

void GLRenderDevice::getViewport(int* x, int* y, int* width, int* height) const {
    *x = viewport_[0];
    *y = viewport_[1];
    *width = viewport_[2];
    *height = viewport_[3];
}

void GLRenderDevice::enablePolygonOffset(float factor, float units) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(factor, units);
}

void GLRenderDevice::disablePolygonOffset() { glDisable(GL_POLYGON_OFFSET_FILL); }

void GLRenderDevice::setColor(float r, float g, float b, float a) { glColor4f(r, g, b, a); }

void GLRenderDevice::setVertexDeclaration(IVertexDeclaration* declaration) {
    if (declaration_) return;
    declaration_ = static_cast<GLVertexDeclaration*>(declaration);
    declarationApplied_ = false;
}

void GLRenderDevice::clearVertexDeclaration() {
    if (!declaration_) return;
    disableVertexArrays();
    declaration_ = nullptr;
    declarationApplied_ = false;
}

void GLRenderDevice::disableVertexArrays() {
    // Every fixed-function array, each unit's texcoord array and the first 16 generic attributes
    // are disabled.
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    for (int unit = 0; unit < textureUnits_; ++unit) {
        glClientActiveTexture(GL_TEXTURE0 + unit);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glClientActiveTexture(GL_TEXTURE0);
    for (GLuint location = 0; location < 16; ++location) glDisableVertexAttribArray(location);
}

void GLRenderDevice::applyVertexDeclaration() {
    for (const VertexElement& e : declaration_->elements()) {
        // Elements whose stream has no buffer, or whose type is outside the format table, are
        // skipped without error.
        if (e.stream < 0 || e.stream >= kMaxVertexStreams || !streams_[e.stream]) continue;
        if (e.type < 0 || e.type >= VET_COUNT) continue;
        // With a buffer bound, the pointer calls below take the element offset as a byte offset
        // into that buffer.
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLVertexBuffer*>(streams_[e.stream])->name());
        const ElementFormat format = kElementFormats[e.type];
        const GLsizei stride = declaration_->getStride(e.stream);
        const void* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(e.offset));
        // Programs read their inputs from generic attributes located by semantic; the fixed
        // function arrays below serve drawing without programs.
        const int genericLocation = vertexAttributeLocation(e.usage, e.usageIndex);
        // Elements whose semantic has no generic location still feed the fixed-function arrays
        // below.
        if (genericLocation >= 0) {
            glEnableVertexAttribArray(static_cast<GLuint>(genericLocation));
            glVertexAttribPointer(static_cast<GLuint>(genericLocation), format.components, format.type,
                                  format.normalized, stride, offset);
        }
        switch (e.usage) {
        case VEU_POSITION:
            glEnableClientState(GL_VERTEX_ARRAY);
            glVertexPointer(format.components, format.type, stride, offset);
            break;
        case VEU_NORMAL:
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(format.type, stride, offset);
            break;
        case VEU_COLOR:
            if (e.usageIndex == 0) {
                glEnableClientState(GL_COLOR_ARRAY);
                glColorPointer(format.components, format.type, stride, offset);
            } else {
                glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
                // The secondary color array always gets three components, whatever the element's
                // own count.
                glSecondaryColorPointer(3, format.type, stride, offset);
            }
            break;
        case VEU_TEXCOORD:
            // Texcoord sets beyond the available units are dropped.
            if (e.usageIndex < 0 || e.usageIndex >= textureUnits_) break;
            glClientActiveTexture(GL_TEXTURE0 + e.usageIndex);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(format.components, format.type, stride, offset);
            // The client-active unit goes back to 0, which disableVertexArrays and other code
            // expect.
            glClientActiveTexture(GL_TEXTURE0);
            break;
        default: break;
        }
    }
    declarationApplied_ = true;
}

void GLRenderDevice::draw(int count, int first, int primitive) {
    // Nothing is drawn without a declaration or with a non-positive count.
    if (!declaration_ || count <= 0) return;
    if (!declarationApplied_) applyVertexDeclaration();
    // Parameter changes made since the last draw reach GL here, one batch per bound program.
    for (IShaderObject* program : programs_)
        if (program) static_cast<GLProgram*>(program)->upload();
    const GLenum mode = primitiveMode(primitive);
    if (indexBuffer_) {
        const GLenum type = indexBuffer_->is32Bit() ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        glDrawElements(mode, count, type, reinterpret_cast<const void*>(static_cast<uintptr_t>(first)));
    } else {
        glDrawArrays(mode, first, count);
    }
    ++statistics_.drawCalls;
    statistics_.vertices += static_cast<uint32_t>(count);
    // Only lists and strips count triangles: 12 list vertices give 4, and a 10-vertex strip gives
    // 8. Line primitives add none.
    const int perTriangle = mode == GL_TRIANGLES ? 3 : 0;
    if (perTriangle) statistics_.triangles += static_cast<uint32_t>(count / perTriangle);
    else if (mode == GL_TRIANGLE_STRIP && count > 2) statistics_.triangles += static_cast<uint32_t>(count - 2);
}

void GLRenderDevice::flush() { glFlush(); }

void GLRenderDevice::clear(uint32_t mask, const float* color, float depth, int stencil) {
    static const float kDefault[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // A null color clears to opaque black.
    const float* c = color ? color : kDefault;
    GLbitfield bits = 0;
    // glClear honours the color and depth masks. A restricted color mask, or disabled depth
    // writes, is lifted for the clear and restored from the cache afterwards.
    const bool restrictedColor = !(colorMask_[0] && colorMask_[1] && colorMask_[2] && colorMask_[3]);
    if (mask & CLEAR_COLOR) {
        glClearColor(c[0], c[1], c[2], c[3]);
        if (restrictedColor) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (mask & CLEAR_DEPTH) {
        glClearDepth(depth);
        if (!depthWrite_) glDepthMask(GL_TRUE);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (mask & CLEAR_STENCIL) {
        glClearStencil(stencil);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    if (bits) glClear(bits);
    if ((mask & CLEAR_COLOR) && restrictedColor) glColorMask(colorMask_[0], colorMask_[1], colorMask_[2], colorMask_[3]);
    if ((mask & CLEAR_DEPTH) && !depthWrite_) glDepthMask(GL_FALSE);
}

// --- factories ---

ITextureObject* GLRenderDevice::createTexture(const TextureDesc& desc) {
    lastError_ = RD_NO_ERROR;
    auto* texture = new GLTexture(desc, *this);
    if (!texture->valid()) {
        delete texture;
        lastError_ = RD_ERROR_UNKNOWN;
        return nullptr;
    }
    return texture;
}

IVertexBuffer* GLRenderDevice::createVertexBuffer(size_t size, int usage, const void* data) {
    lastError_ = RD_NO_ERROR;
    auto* buffer = new GLVertexBuffer(size, usage, data, &vertexBufferMemory_);
    if (!buffer->valid()) {
        delete buffer;
        lastError_ = RD_ERROR_UNKNOWN;
        return nullptr;
    }
    return buffer;
}

IIndexBuffer* GLRenderDevice::createIndexBuffer(size_t size, int usage, const void* data, bool bits32) {
    lastError_ = RD_NO_ERROR;
    // Binding an index buffer to create it would disturb the one the device has bound.
    auto* buffer = new GLIndexBuffer(size, usage, data, bits32, &indexBufferMemory_);
    // Rebinding the cached buffer keeps GL in line with indexBuffer_, which setIndexBuffer's
    // skip-if-unchanged test relies on.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_ ? static_cast<GLIndexBuffer*>(indexBuffer_)->name() : 0);
    if (!buffer->valid()) {
        delete buffer;
        lastError_ = RD_ERROR_UNKNOWN;
        return nullptr;
    }
    return buffer;
}

IVertexDeclaration* GLRenderDevice::createVertexDeclaration(const VertexElement* elements, int count) {
    lastError_ = RD_NO_ERROR;
    // A null or empty element list is refused with RD_ERROR_UNKNOWN.
    if (!elements || count <= 0) {
        lastError_ = RD_ERROR_UNKNOWN;
        return nullptr;
    }
    return new GLVertexDeclaration(elements, count);
}

// --- programs ---

IShaderObject* GLRenderDevice::createProgram(const ProgramDesc& desc) {
    lastError_ = RD_NO_ERROR;
    const bool vertex = desc.stage == PROGRAM_VERTEX;
    const char* kind = vertex ? "vertex" : "fragment";
    std::string glsl;
    if (desc.kind == PROGRAM_CG_SOURCE) {
        // Entry points over 256 characters, and any profile option, are refused as an unsupported
        // version before compiling.
        if (desc.entryPoint.size() > 256 || desc.profileOption != 0) {
            lastError_ = RD_ERROR_SHADER_VERSION;
            return nullptr;
        }
        CompiledProgram compiled = compileCgProgram(desc.source, vertex, desc.entryPoint);
        if (!compiled.ok) {
            // The compiler listing is kept in lastListing_ for the caller, as well as logged.
            lastListing_ = compiled.listing;
            logWrite(std::string("Failed to create ") + kind + " shader, compile error\n");
            logWrite("Listing: " + compiled.listing + "\n");
            lastError_ = RD_ERROR_SHADER_CODE;
            return nullptr;
        }
        glsl = std::move(compiled.glsl);
    } else if (desc.kind == PROGRAM_GLSL) {
        glsl = desc.source;
    } else {
        lastError_ = RD_ERROR_SHADER_FORMAT;
        return nullptr;
    }
    // Both source kinds end here as GLSL text. A link failure also leaves its log in lastListing_.
    auto* program = new GLProgram(desc.stage, glsl);
    if (!program->valid()) {
        lastListing_ = program->infoLog();
        logWrite(std::string("Failed to load ") + kind + " program. " + program->infoLog() + "\n");
        delete program;
        lastError_ = RD_ERROR_UNKNOWN;
        return nullptr;
    }
    // The final GLSL is kept only on request.
    if (desc.keepText) lastProgramText_ = glsl;
    return program;
}

void GLRenderDevice::bindProgram(int stage, IShaderObject* program) {
    if (programs_[stage] == program) return;
    programs_[stage] = program;
    const GLbitfield bit = stage == PROGRAM_VERTEX ? GL_VERTEX_SHADER_BIT : GL_FRAGMENT_SHADER_BIT;
    glUseProgramStages(pipeline_, bit, program ? static_cast<GLProgram*>(program)->name() : 0);
    // Without any program the fixed function draws (text, overlays, debug lines).
    glBindProgramPipeline(programs_[0] || programs_[1] ? pipeline_ : 0);
}

void GLRenderDevice::bindVertexProgram(IShaderObject* program) { bindProgram(PROGRAM_VERTEX, program); }
void GLRenderDevice::bindFragmentProgram(IShaderObject* program) { bindProgram(PROGRAM_FRAGMENT, program); }

void GLRenderDevice::forgetProgram(IShaderObject* program) {
    // Unbinding goes through bindProgram, so the pipeline stage is cleared as well as the cache.
    for (int stage = 0; stage < 2; ++stage)
        if (programs_[stage] == program) bindProgram(stage, nullptr);
}

void GLRenderDevice::setParameterBlock(int stage, IShaderParameters* block) {
    // Both the block and a bound program are needed; the block writes go through setRegister, so
    // only changed registers dirty uniforms.
    if (stage < 0 || stage > 1 || !programs_[stage] || !block) return;
    static_cast<GLProgram*>(programs_[stage])->applyBlock(*block);
}

int GLRenderDevice::getParameterIndex(int stage, const std::string& name) const {
    if (stage < 0 || stage > 1 || !programs_[stage]) return -1;
    return programs_[stage]->getParameterIndex(name);
}

void GLRenderDevice::setParameter(int stage, int index, float x, float y, float z, float w) {
    if (stage < 0 || stage > 1 || !programs_[stage]) return;
    const float value[4] = {x, y, z, w};
    static_cast<GLProgram*>(programs_[stage])->setRegister(index, value);
}

void GLRenderDevice::setParameterByName(int stage, const std::string& name, float x, float y, float z, float w) {
    // An unknown name gives index -1, which setRegister ignores.
    setParameter(stage, getParameterIndex(stage, name), x, y, z, w);
}

void GLRenderDevice::setParameterRows(int stage, int index, const Matrix4x4& matrix, int rows) {
    if (stage < 0 || stage > 1 || !programs_[stage] || index < 0) return;
    // Row r of the matrix goes into register index+r of the bound program, with at most four rows.
    for (int r = 0; r < rows && r < 4; ++r)
        static_cast<GLProgram*>(programs_[stage])->setRegister(index + r, &matrix.m[r * 4]);
}

void GLRenderDevice::setParameterRowsByName(int stage, const std::string& name, const Matrix4x4& matrix, int rows) {
    setParameterRows(stage, getParameterIndex(stage, name), matrix, rows);
}

void GLRenderDevice::setMatrix(int stage, int index, const Matrix4x4& matrix) {
    // Transposed as in GLShaderParameters::setMatrix, so register index+r holds column r.
    setParameterRows(stage, index, transpose(matrix), 4);
}

void GLRenderDevice::setMatrixByName(int stage, const std::string& name, const Matrix4x4& matrix) {
    setMatrix(stage, getParameterIndex(stage, name), matrix);
}

// --- debug drawing ---

void GLRenderDevice::setDebugColor(float r, float g, float b, float a) {
    debugColor_[0] = r;
    debugColor_[1] = g;
    debugColor_[2] = b;
    debugColor_[3] = a;
}

void GLRenderDevice::drawDebug(const float* positions, int positionStride, const float* colors, int colorStride,
                               GLenum mode, int count) {
    if (!positions || count <= 0) return;
    // Unbinding GL_ARRAY_BUFFER makes the pointers below client memory addresses instead of buffer
    // offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, positionStride, positions);
    if (colors) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_FLOAT, colorStride, colors);
    } else {
        // Without per-vertex colors, every vertex takes the color set by setDebugColor.
        glColor4fv(debugColor_);
    }
    glDrawArrays(mode, 0, count);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    // The current color is set back to white afterwards, so later fixed-function drawing is not
    // tinted.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    declarationApplied_ = false;  // client arrays were changed under the declaration
}

void GLRenderDevice::drawDebugLines(const float* positions, int positionStride, const float* colors, int colorStride,
                                    int count, float width) {
    glLineWidth(width);
    drawDebug(positions, positionStride, colors, colorStride, GL_LINES, count);
}

void GLRenderDevice::drawDebugPoints(const float* positions, int positionStride, const float* colors, int colorStride,
                                     int count, float size) {
    glPointSize(size);
    drawDebug(positions, positionStride, colors, colorStride, GL_POINTS, count);
}

void GLRenderDevice::drawDebugPrimitives(const float* positions, int positionStride, const float* colors,
                                         int colorStride, int primitive, int vertexCount) {
    static constexpr GLenum kModes[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_LINES, GL_LINE_STRIP, GL_POINTS};
    // Its own mapping: 0 triangles, 1 strip, 2 lines, 3 line strip, 4 points; any other value
    // draws triangles.
    const GLenum mode = (primitive >= 0 && primitive < 5) ? kModes[primitive] : GL_TRIANGLES;
    drawDebug(positions, positionStride, colors, colorStride, mode, vertexCount);
}

} // namespace talven
