// The texture sub-pass: planar reflections, drawn every frame for every visible reflective
// (shape, material) pair, and depth-blend maps, drawn once when a shape's map is made.
#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "render/Material.h"
#include "render/RenderPass.h"
#include "render/RenderTargetPool.h"
#include "render/TextureMaps.h"
#include "scenegraph/Shape.h"

#include <algorithm>
#include <cmath>

namespace talven {

namespace {

// The device state a sub-pass render changes and gives back.
struct SavedTarget {
    explicit SavedTarget(IRenderDevice& d) : device(d), target(d.getRenderTarget()) {
        d.getViewport(&x, &y, &w, &h);
        view = d.getViewMatrix();
        projection = d.getProjectionMatrix();
    }
    void restore(bool mirrored) {
        device.setRenderTarget(target);
        device.setViewport(x, y, w, h);
        device.setViewMatrix(view);
        device.setProjectionMatrix(projection);
        device.setMirrored(mirrored);
    }
    IRenderDevice& device;
    IRenderTarget* target;
    int x = 0, y = 0, w = 0, h = 0;
    Matrix4x4 view, projection;
};

float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

} // namespace

bool mirrorCamera(const Matrix4x4& cameraWorld, const Matrix4x4& projection, const Vector3& planePoint,
                  const Vector3& planeNormal, Matrix4x4* mirroredWorld, Matrix4x4* obliqueProjection) {
    const float normalLength = length(planeNormal);
    if (!(normalLength > 0.0f) || !std::isfinite(normalLength)) return false;
    const Vector3 n = planeNormal * (1.0f / normalLength);
    const float d = dot(n, planePoint);
    const Vector3 eye = row(cameraWorld, 3);
    const float side = dot(n, eye) - d;
    // On (or numerically at) the plane there is no side to keep and no usable clip plane.
    if (!(std::fabs(side) > kMirrorPlaneEpsilon)) return false;

    // p' = p - 2 (n.p - d) n, as a row-vector matrix; it is its own inverse.
    Matrix4x4 reflection;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) reflection.at(i, j) = (i == j ? 1.0f : 0.0f) - 2.0f * (&n.x)[i] * (&n.x)[j];
        reflection.at(3, i) = 2.0f * d * (&n.x)[i];
    }
    const Matrix4x4 world = cameraWorld * reflection;
    Matrix4x4 view;
    if (!inverseAffine(world, &view)) return false;

    // The plane in the mirrored camera's space, facing the side the real camera is on, which is
    // what the reflection shows; the mirrored eye lies behind it.
    const float s = sign(side);
    const float plane[4] = {n.x * s, n.y * s, n.z * s, -d * s};
    float c[4];
    for (int i = 0; i < 4; ++i) {
        c[i] = 0.0f;
        for (int j = 0; j < 4; ++j) c[i] += world.at(i, j) * plane[j];
    }
    // Replace the near plane by it (oblique clipping). g(i, j) is the element of row i, column j
    // of the column-vector form of the projection.
    Matrix4x4 p = projection;
    auto g = [&p](int i, int j) -> float& { return p.at(j, i); };
    if (g(0, 0) == 0.0f || g(1, 1) == 0.0f || g(2, 3) == 0.0f) return false;
    const float q[4] = {(sign(c[0]) + g(0, 2)) / g(0, 0), (sign(c[1]) + g(1, 2)) / g(1, 1), -1.0f,
                        (1.0f + g(2, 2)) / g(2, 3)};
    const float cq = c[0] * q[0] + c[1] * q[1] + c[2] * q[2] + c[3] * q[3];
    if (!(std::fabs(cq) > 1e-12f)) return false;
    const float scale = 2.0f / cq;
    for (int j = 0; j < 4; ++j) g(2, j) = c[j] * scale - g(3, j);
    for (float v : p.m)
        if (!std::isfinite(v)) return false;
    *mirroredWorld = world;
    *obliqueProjection = p;
    return true;
}

bool depthBlendCamera(const Matrix4x4& shapeWorld, float boundingRadius, Matrix4x4* cameraWorld,
                      Matrix4x4* projection) {
    if (!(boundingRadius > 0.0f) || !std::isfinite(boundingRadius)) return false;
    const float extent = std::sqrt(boundingRadius * boundingRadius * 0.5f);
    if (!(extent > 0.0f) || !std::isfinite(extent)) return false;
    const Vector3 x = normalize(row(shapeWorld, 0));
    const Vector3 up = normalize(row(shapeWorld, 1));
    const Vector3 z = normalize(row(shapeWorld, 2));
    if (!std::isfinite(x.x + up.x + z.x)) return false;
    // The shape's frame turned by -90 degrees about its X axis: the camera's back axis is the
    // shape's up, so it looks straight down.
    Matrix4x4 m;
    setRow(m, 0, x);
    setRow(m, 1, -z);
    setRow(m, 2, up);
    setRow(m, 3, row(shapeWorld, 3) + up * kDepthBlendCameraHeight);
    *cameraWorld = m;
    *projection = orthographic(-extent, extent, -extent, extent, 1.0f, 1000.0f);
    return true;
}

ITextureObject* ShapeRenderData::textureMap(const Material* material, bool depthBlend) const {
    for (const ShapeTextureMap& map : textureMaps)
        if (map.material == material && map.depthBlend == depthBlend) return map.texture.get();
    return nullptr;
}

ITextureObject* shapeTextureMap(Shape& shape, const Material* material, bool depthBlend) {
    const auto* data = static_cast<const ShapeRenderData*>(shape.renderObject.get());
    return data ? data->textureMap(material, depthBlend) : nullptr;
}

ITextureObject* RenderPass::createTextureMap(ShapeRenderData& data, const Material& material, bool depthBlend) {
    const MaterialDesc& desc = material.description();
    IRenderDevice* device = shared_->settings->device;
    TextureDesc t;
    t.width = t.height = depthBlend ? desc.depthBlendResolution : desc.reflectionResolution;
    t.type = TEXTURE_2D;
    t.format = PF_BYTE_RGB24;
    t.usage = TEXTURE_USAGE_RENDER_TARGET;
    t.highestMipLevel = 0;
    t.mipFilter = FILTER_NONE;
    t.minFilter = t.magFilter = FILTER_LINEAR;
    t.addressS = t.addressT = t.addressR = ADDRESS_CLAMP;
    ShapeTextureMap map;
    map.material = &material;
    map.depthBlend = depthBlend;
    map.texture.reset(device && t.width > 0 ? device->createTexture(t) : nullptr);
    if (!map.texture)
        logWrite("Error: could not create the " + std::string(depthBlend ? "depth-blend" : "reflection") +
                 " map of shape '" + data.shape->name() + "'\n");
    data.textureMaps.push_back(std::move(map));
    return data.textureMaps.back().texture.get();
}

IRenderTexture* RenderPass::bindTextureTarget(ITextureObject& texture) {
    if (!shared_->pool) return nullptr;
    const int slot = RenderTargetPool::slotFor(texture.getWidth(), texture.getFormat());
    IRenderTexture* target = shared_->pool->acquire(slot, &texture, 0);
    if (!target) return nullptr;
    IRenderDevice* device = shared_->settings->device;
    device->setRenderTarget(target);
    device->setViewport(0, 0, texture.getWidth(), texture.getHeight());
    return target;
}

void RenderPass::aimTexturePass(IRenderTexture* target, const ITextureObject& texture, const Matrix4x4& cameraWorld,
                                const Matrix4x4& projection, bool mirrored) {
    RenderContext& sub = texturePass_->context;
    sub.camera = context.camera;
    sub.renderTarget = target;
    sub.width = texture.getWidth();
    sub.height = texture.getHeight();
    sub.setCamera(cameraWorld, projection);
    sub.mirrored = mirrored;
    IRenderDevice* device = shared_->settings->device;
    device->setViewMatrix(sub.view);
    device->setProjectionMatrix(sub.projection);
    device->setMirrored(mirrored);
}

void RenderPass::renderTextureMaps() {
    RenderPass* sub = texturePass_.get();
    if (!sub) return;
    for (auto& [data, index] : textured_) {
        const std::vector<Material*>& materials = data->shape->materials();
        if (size_t(index) >= materials.size() || !materials[size_t(index)]) continue;
        const Material& material = *materials[size_t(index)];
        ITextureObject* texture = data->textureMap(&material, false);
        if (!texture && !std::any_of(data->textureMaps.begin(), data->textureMaps.end(), [&](const ShapeTextureMap& m) {
                return m.material == &material && !m.depthBlend;
            }))
            texture = createTextureMap(*data, material, false);
        if (!texture || texture->getType() != TEXTURE_2D) continue;  // cube reflections are not drawn
        sub->excludedShape = data->shape;
        renderReflection(*data, material, *texture);
        sub->excludedShape = nullptr;
    }
}

bool RenderPass::renderReflection(ShapeRenderData& data, const Material& material, ITextureObject& texture) {
    RenderSettings& settings = *shared_->settings;
    IRenderDevice* device = settings.device;
    RenderPass& sub = *texturePass_;
    const Matrix4x4& shapeWorld = data.shape->getWorldMatrix();
    Matrix4x4 world, projection;
    if (!mirrorCamera(context.cameraWorld, context.projection, row(shapeWorld, 3), row(shapeWorld, 1), &world,
                      &projection)) {
        ++settings.stats.skippedTextureMaps;
        return false;
    }
    SavedTarget saved(*device);
    IRenderTexture* target = bindTextureTarget(texture);
    if (!target) {
        saved.restore(context.mirrored);
        return false;
    }
    aimTexturePass(target, texture, world, projection, true);
    sub.objectMask = material.description().reflectionObjectMask;
    sub.render(root_);
    sub.objectMask = 0xFFFFFFFFu;
    sub.context.mirrored = false;
    saved.restore(context.mirrored);
    ++settings.stats.reflectionRenders;
    return true;
}

void RenderPass::renderDepthBlendMaps(ShapeRenderData& data) {
    if (!texturePass_) return;
    const std::vector<Material*>& materials = data.shape->materials();
    for (const Material* material : materials) {
        if (!material || !material->description().depthBlendMap) continue;
        if (std::any_of(data.textureMaps.begin(), data.textureMaps.end(),
                        [&](const ShapeTextureMap& m) { return m.material == material && m.depthBlend; }))
            continue;  // made before: drawn once only
        if (ITextureObject* texture = createTextureMap(data, *material, true))
            renderDepthBlendMap(data, *material, *texture);
    }
}

bool RenderPass::renderDepthBlendMap(ShapeRenderData& data, const Material& material, ITextureObject& texture) {
    RenderSettings& settings = *shared_->settings;
    IRenderDevice* device = settings.device;
    Shape& shape = *data.shape;
    const MaterialDesc& desc = material.description();
    SavedTarget saved(*device);
    IRenderTexture* target = bindTextureTarget(texture);
    if (!target) {
        saved.restore(context.mirrored);
        return false;
    }
    static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    Matrix4x4 cameraWorld, projection;
    const Matrix4x4 shapeWorld = shape.getWorldMatrix();
    if (!depthBlendCamera(shapeWorld, shape.getWorldBounds(BOUNDS_GEOMETRY).radius, &cameraWorld, &projection)) {
        // Nothing to look at: the map stays black (nothing blends) rather than undefined.
        device->clear(CLEAR_COLOR | CLEAR_DEPTH, kBlack, 1.0f, 0);
        saved.restore(context.mirrored);
        logWrite("Warning: shape '" + shape.name() + "' has no extent; its depth-blend map stays empty\n");
        ++settings.stats.skippedTextureMaps;
        return false;
    }

    // Lower the shape by its deepest blend distance, so that where nothing lies above it the map
    // reads as fully deep; its own local matrix comes back exactly afterwards.
    const float lowering = std::max({desc.blendDistances[0], desc.blendDistances[1], desc.blendDistances[2]});
    const Matrix4x4 savedLocal = shape.getLocalMatrix();
    Matrix4x4 inverseWorld;
    const bool movable = inverseAffine(shapeWorld, &inverseWorld);
    if (movable) {
        Matrix4x4 shift;
        setRow(shift, 3, -normalize(row(shapeWorld, 1)) * lowering);
        shape.setLocalMatrix(shapeWorld * shift * inverseWorld * savedLocal, 0);
    }

    const float savedBackground[4] = {settings.backgroundColor[0], settings.backgroundColor[1],
                                      settings.backgroundColor[2], settings.backgroundColor[3]};
    float savedInfo[4];
    std::copy(settings.depthBlendInfo, settings.depthBlendInfo + 4, savedInfo);
    std::copy(kBlack, kBlack + 4, settings.backgroundColor);
    settings.depthBlendMapRendering = true;
    settings.fullDetailPass = true;
    settings.depthBlendInfo[0] = kDepthBlendCameraHeight;
    for (int i = 0; i < 3; ++i)
        settings.depthBlendInfo[i + 1] = desc.blendDistances[i] != 0.0f ? 1.0f / desc.blendDistances[i] : 1.0e6f;

    aimTexturePass(target, texture, cameraWorld, projection, false);
    // The whole scene around the shape: the ground near it is what the map measures.
    texturePass_->render(root_);

    std::copy(savedBackground, savedBackground + 4, settings.backgroundColor);
    std::copy(savedInfo, savedInfo + 4, settings.depthBlendInfo);
    settings.depthBlendMapRendering = false;
    settings.fullDetailPass = false;
    if (movable) shape.setLocalMatrix(savedLocal, 0);
    // The sub-pass stored the lowered matrix for the shape.
    data.world = shape.getWorldMatrix();
    saved.restore(context.mirrored);
    ++settings.stats.depthBlendRenders;
    return true;
}

} // namespace talven
