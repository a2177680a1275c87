#pragma once
// Small scenes for renderer tests, built in code: boxes and planes with normals and texture
// coordinates, lights, a camera, and a read-back of the window as an image file.

#include "device/IRenderDevice.h"
#include "render/Material.h"
#include "resource/Texture.h"
#include "scenegraph/Camera.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"
#include "scenegraph/VertexBufferGeometry.h"
#include "support/ImageCompare.h"

#include <string>
#include <vector>

namespace talven::test {

struct MeshVertex {
    float x, y, z, nx, ny, nz, u, v;
};

// One batch of triangles (position, normal, texcoord 0) per vertex list.
inline VertexBufferGeometry* makeGeometry(const std::string& name, const std::vector<std::vector<MeshVertex>>& batches) {
    IRenderDevice* device = getRenderDevice();
    auto* geometry = new VertexBufferGeometry(name, false);
    BoundingSphere bounds;
    float radius = 0.0f;
    for (const auto& vertices : batches) {
        IVertexBuffer* buffer =
            device->createVertexBuffer(vertices.size() * sizeof(MeshVertex), BUFFER_STATIC, vertices.data());
        const VertexElement elements[] = {{0, 0, VET_FLOAT3, VEU_POSITION, 0},
                                          {0, 12, VET_FLOAT3, VEU_NORMAL, 0},
                                          {0, 24, VET_FLOAT2, VEU_TEXCOORD, 0}};
        geometry->addBatch(PRIM_TRIANGLES, int(vertices.size()), buffer, device->createVertexDeclaration(elements, 3));
        for (const MeshVertex& v : vertices) radius = std::max(radius, length(Vector3{v.x, v.y, v.z}));
    }
    geometry->setBounds(BoundingSphere({0, 0, 0}, radius));
    return geometry;
}

// An axis-aligned box of half extents around the origin, six faces.
inline std::vector<MeshVertex> boxVertices(float hx, float hy, float hz) {
    std::vector<MeshVertex> out;
    struct Face {
        Vector3 n, u, v;
    };
    const Face faces[6] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                           {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                           {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    const Vector3 h{hx, hy, hz};
    for (const Face& f : faces) {
        auto corner = [&](float a, float b) {
            const Vector3 p = f.n + f.u * a + f.v * b;
            return MeshVertex{p.x * h.x, p.y * h.y, p.z * h.z, f.n.x, f.n.y, f.n.z, (a + 1) * 0.5f, (b + 1) * 0.5f};
        };
        const MeshVertex c[4] = {corner(-1, -1), corner(1, -1), corner(1, 1), corner(-1, 1)};
        for (int i : {0, 1, 2, 0, 2, 3}) out.push_back(c[i]);
    }
    return out;
}

// A square in the XZ plane facing +Y.
inline std::vector<MeshVertex> planeVertices(float half) {
    const MeshVertex c[4] = {{-half, 0, half, 0, 1, 0, 0, 0}, {half, 0, half, 0, 1, 0, 1, 0},
                             {half, 0, -half, 0, 1, 0, 1, 1}, {-half, 0, -half, 0, 1, 0, 0, 1}};
    return {c[0], c[1], c[2], c[0], c[2], c[3]};
}

inline Material* colorMaterial(float r, float g, float b, float a = 1.0f) {
    MaterialDesc desc;
    const float color[4] = {r, g, b, a};
    desc.baseMap = getSingleColorTexture(color, a < 1.0f);
    desc.alphaBlending = a < 1.0f;
    desc.allowVolumeFog = true;
    Material* material = MaterialManager::instance().getMaterial(desc);
    // The material holds its own reference to the texture.
    if (desc.baseMap) desc.baseMap->release();
    return material;
}

inline Shape* addShape(Node& parent, const std::string& name, Geometry* geometry, Material* material,
                       const Vector3& position, uint32_t flags = SHAPE_CASTS_SHADOWS | SHAPE_RECEIVES_SHADOWS) {
    auto* shape = new Shape(name, geometry);
    if (material) shape->addMaterial(material);
    shape->addRenderFlags(flags);
    shape->setTranslation(position);
    parent.addChild(shape);
    return shape;
}

inline LightSource* addLight(Node& parent, int type, const Vector3& position, const Vector3& rotation,
                             const Vector3& color, bool shadows, float range = 100.0f) {
    LightDescription desc;
    desc.type = type;
    for (int i = 0; i < 3; ++i) desc.diffuse[i] = (&color.x)[i];
    desc.specular[0] = desc.specular[1] = desc.specular[2] = 0.0f;
    desc.castShadowMap = shadows;
    desc.range = range;
    auto* light = new LightSource("light", desc);
    light->setTranslation(position);
    light->setRotation(rotation);
    parent.addChild(light);
    return light;
}

// The world matrix of a camera at position looking at target, with +Y up (target not straight
// above or below).
inline Matrix4x4 lookAtMatrix(const Vector3& position, const Vector3& target) {
    const Vector3 back = normalize(position - target);
    const Vector3 right = normalize(cross(Vector3{0, 1, 0}, back));
    Matrix4x4 m;
    setRow(m, 0, right);
    setRow(m, 1, cross(back, right));
    setRow(m, 2, back);
    setRow(m, 3, position);
    return m;
}

// The window's pixels, top row first.
inline Image8 readWindow() {
    IRenderWindow* window = getRenderDevice()->getWindow();
    Image8 image;
    image.width = window->getWidth();
    image.height = window->getHeight();
    image.channels = 3;
    std::vector<uint8_t> pixels(window->getReadBufferSize());
    window->readPixels(pixels.data());
    image.pixels.resize(pixels.size());
    const size_t rowBytes = size_t(image.width) * 3;
    for (int y = 0; y < image.height; ++y)
        std::copy_n(pixels.begin() + std::ptrdiff_t(size_t(y) * rowBytes), rowBytes,
                    image.pixels.begin() + std::ptrdiff_t(size_t(image.height - 1 - y) * rowBytes));
    return image;
}

inline const uint8_t* pixelAt(const Image8& image, int x, int y) {
    return &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 3];
}

} // namespace talven::test
