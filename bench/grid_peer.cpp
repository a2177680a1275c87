// The peer side of bench_grid: the grid scene of GridScene.h drawn by the peer engine from its
// Debian package, with its fixed-function per-vertex lighting and fog, in a window of the same size
// without vsync. Built only when the package is installed; nothing but the benchmark uses it.
//
//   bench_grid_peer N PNG   prints "median_ms=… cpu_ms=…" and saves the last frame
//
// The scene is mirrored in z: the peer's coordinates are left-handed, so the camera at z and looking
// towards -z in the engine stands at -z looking towards +z here, and the image is the same.
#include "GridScene.h"

#include "support/ImageCompare.h"

#include <GL/gl.h>
#include <irrlicht.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace irr;

namespace {

video::SColor toColor(const float rgb[3]) {
    auto byte = [](float v) { return u32(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return video::SColor(255, byte(rgb[0]), byte(rgb[1]), byte(rgb[2]));
}

void setMaterial(video::SMaterial& material, const float rgb[3]) {
    material.Lighting = true;
    material.FogEnable = true;
    material.ColorMaterial = video::ECM_NONE;
    material.DiffuseColor = toColor(rgb);
    material.AmbientColor = toColor(rgb);
    material.SpecularColor = video::SColor(255, 0, 0, 0);
    material.EmissiveColor = video::SColor(255, 0, 0, 0);
}

// A one-buffer mesh of the given colour, kept in vertex buffer objects like the engine's.
scene::SMesh* finishMesh(scene::SMeshBuffer* buffer, const float rgb[3]) {
    setMaterial(buffer->Material, rgb);
    buffer->recalculateBoundingBox();
    buffer->setHardwareMappingHint(scene::EHM_STATIC);
    auto* mesh = new scene::SMesh();
    mesh->addMeshBuffer(buffer);
    buffer->drop();
    mesh->recalculateBoundingBox();
    return mesh;
}

scene::SMesh* floorMesh() {
    auto* buffer = new scene::SMeshBuffer();
    const int cells = gridscene::kFloorCells, side = cells + 1;
    const float half = gridscene::kFloorSize * 0.5f, step = gridscene::kFloorSize / float(cells);
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x)
            buffer->Vertices.push_back(video::S3DVertex(-half + step * float(x), 0.0f, -(-half + step * float(z)), 0, 1, 0,
                                                        video::SColor(255, 255, 255, 255), 0, 0));
    for (int z = 0; z < cells; ++z)
        for (int x = 0; x < cells; ++x) {
            const u16 a = u16(z * side + x), b = u16(a + 1), c = u16(a + side + 1), d = u16(a + side);
            for (u16 i : {a, b, c, a, c, d}) buffer->Indices.push_back(i);
        }
    return finishMesh(buffer, gridscene::kFloorColor);
}

// 24 vertices with per-face normals, 12 triangles.
scene::SMesh* boxMesh(const float rgb[3]) {
    auto* buffer = new scene::SMeshBuffer();
    const float h = gridscene::kBoxHalf;
    for (int f = 0; f < 6; ++f) {
        const gridscene::BoxFace& face = gridscene::kBoxFaces[f];
        for (const auto& c : face.corners)
            buffer->Vertices.push_back(video::S3DVertex(float(c[0]) * h, float(c[1]) * h, -float(c[2]) * h,
                                                        float(face.n[0]), float(face.n[1]), -float(face.n[2]),
                                                        video::SColor(255, 255, 255, 255), 0, 0));
        // Mirroring z turns the winding: the peer culls clockwise faces seen from outside.
        const u16 base = u16(f * 4);
        for (u16 i : {0, 2, 1, 0, 3, 2}) buffer->Indices.push_back(u16(base + i));
    }
    return finishMesh(buffer, rgb);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s N PNG\n", argv[0]);
        return 2;
    }
    const int n = std::atoi(argv[1]);
    SIrrlichtCreationParameters parameters;
    parameters.DriverType = video::EDT_OPENGL;
    parameters.WindowSize = core::dimension2d<u32>(gridscene::kWidth, gridscene::kHeight);
    parameters.Bits = 24;
    parameters.Vsync = false;
    parameters.LoggingLevel = ELL_ERROR;
    IrrlichtDevice* device = createDeviceEx(parameters);
    if (!device) {
        std::fprintf(stderr, "bench_grid_peer: no OpenGL device\n");
        return 1;
    }
    video::IVideoDriver* driver = device->getVideoDriver();
    scene::ISceneManager* manager = device->getSceneManager();

    scene::SMesh* floor = floorMesh();
    manager->addMeshSceneNode(floor);
    floor->drop();
    std::vector<scene::SMesh*> boxes;
    for (int m = 0; m < gridscene::kMaterials; ++m) {
        float rgb[3];
        gridscene::materialColor(m, rgb);
        boxes.push_back(boxMesh(rgb));
    }
    for (int i = 0; i < n; ++i) {
        float p[3];
        gridscene::boxCenter(i, n, p);
        manager->addMeshSceneNode(boxes[size_t(i % gridscene::kMaterials)], nullptr, -1, core::vector3df(p[0], p[1], -p[2]));
    }
    for (scene::SMesh* box : boxes) box->drop();

    const float* sd = gridscene::kSunDirection;
    scene::ILightSceneNode* sun = manager->addLightSceneNode(nullptr, core::vector3df(0, 100, 0), video::SColorf(
        gridscene::kSunColor[0], gridscene::kSunColor[1], gridscene::kSunColor[2]));
    video::SLight& sunLight = sun->getLightData();
    sunLight.Type = video::ELT_DIRECTIONAL;
    sunLight.AmbientColor = video::SColorf(0, 0, 0);
    sunLight.SpecularColor = video::SColorf(0, 0, 0);
    sun->setRotation(core::vector3df(sd[0], sd[1], -sd[2]).getHorizontalAngle());
    for (int i = 0; i < 2; ++i) {
        const float* p = gridscene::kPointPositions[i];
        const float* c = gridscene::kPointColors[i];
        scene::ILightSceneNode* light = manager->addLightSceneNode(nullptr, core::vector3df(p[0], p[1], -p[2]),
                                                                   video::SColorf(c[0], c[1], c[2]), gridscene::kPointRange);
        light->getLightData().AmbientColor = video::SColorf(0, 0, 0);
        light->getLightData().SpecularColor = video::SColorf(0, 0, 0);
    }
    manager->setAmbientLight(video::SColorf(gridscene::kAmbient, gridscene::kAmbient, gridscene::kAmbient));
    const video::SColor fog = toColor(gridscene::kFogColor);
    driver->setFog(fog, video::EFT_FOG_LINEAR, gridscene::kFogStart, gridscene::kFogEnd, 0.0f, false, true);

    const float* e = gridscene::kCameraPosition;
    const float* t = gridscene::kCameraTarget;
    scene::ICameraSceneNode* camera =
        manager->addCameraSceneNode(nullptr, core::vector3df(e[0], e[1], -e[2]), core::vector3df(t[0], t[1], -t[2]));
    camera->setFOV(gridscene::kFovDegrees * core::DEGTORAD);
    camera->setNearValue(gridscene::kNear);
    camera->setFarValue(gridscene::kFar);
    camera->setAspectRatio(float(gridscene::kWidth) / float(gridscene::kHeight));

    gridscene::measureFrames([&] {
        device->run();
        driver->beginScene(true, true, fog);
        manager->drawAll();
        driver->endScene();
    });

    // The last frame again, read back from the back buffer before the swap.
    device->run();
    driver->beginScene(true, true, fog);
    manager->drawAll();
    talven::test::Image8 image;
    image.width = gridscene::kWidth;
    image.height = gridscene::kHeight;
    image.channels = 3;
    image.pixels.resize(size_t(image.width) * size_t(image.height) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    // GL rows count from the bottom, the image's from the top.
    for (int y = 0; y < image.height; ++y)
        glReadPixels(0, image.height - 1 - y, image.width, 1, GL_RGB, GL_UNSIGNED_BYTE,
                     image.pixels.data() + size_t(y) * size_t(image.width) * 3);
    talven::test::writePng(argv[2], image);
    driver->endScene();
    device->drop();
    return 0;
}
