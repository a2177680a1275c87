// Planar reflections and depth-blend maps: the cameras of the texture sub-pass, and whole frames
// with mirrors and shorelines drawn into an offscreen window and compared with references.
#include "base/3d/PixelFormat.h"
#include "render/RenderPass.h"
#include "render/RenderTargetPool.h"
#include "render/TextureMaps.h"

#include "RendererFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace talven {
namespace {

// Clip coordinates of a world point.
void clip(const Vector3& p, const Matrix4x4& world, const Matrix4x4& projection, float out[4]) {
    Matrix4x4 view;
    inverseAffine(world, &view);
    const float in[4] = {p.x, p.y, p.z, 1.0f};
    transformVector4(in, view * projection, out);
}

bool insideNearPlane(const float c[4]) { return c[2] >= -c[3]; }

TEST(MirrorCameraTest, ReflectsTheEyeAndClipsWhatLiesBehindTheMirror) {
    const Matrix4x4 camera = test::lookAtMatrix({0, 5, 10}, {0, 0, 0});
    const Matrix4x4 projection = perspective(55.0f, 4.0f / 3.0f, 0.25f, 1000.0f);
    Matrix4x4 world, oblique;
    ASSERT_TRUE(mirrorCamera(camera, projection, {0, 0, 0}, {0, 2, 0}, &world, &oblique));
    const Vector3 eye = row(world, 3);
    EXPECT_NEAR(eye.x, 0.0f, 1e-5f);
    EXPECT_NEAR(eye.y, -5.0f, 1e-5f);
    EXPECT_NEAR(eye.z, 10.0f, 1e-5f);
    EXPECT_LT(determinant3x3(world), 0.0f) << "a mirror image turns handedness";

    struct Case {
        const char* what;
        Vector3 point;
        bool kept;
    };
    // Points in view of the mirrored camera: above the mirror they are drawn, below they are cut
    // by the new near plane even where the ordinary near plane would keep them.
    const Case cases[] = {
        {"above the mirror", {0, 1, 0}, true},
        {"far above the mirror", {0, 4, -20}, true},
        {"just below the mirror", {0, -0.05f, 0}, false},
        {"below the mirror", {0, -2, -5}, false},
    };
    for (const Case& c : cases) {
        float plain[4], cut[4];
        clip(c.point, world, projection, plain);
        clip(c.point, world, oblique, cut);
        EXPECT_TRUE(insideNearPlane(plain)) << c.what << " is in front of the mirrored camera";
        EXPECT_EQ(insideNearPlane(cut), c.kept) << c.what;
        EXPECT_FLOAT_EQ(cut[0], plain[0]) << c.what << ": only the depth row changes";
        EXPECT_FLOAT_EQ(cut[3], plain[3]) << c.what;
    }
}

TEST(MirrorCameraTest, NoMirroredCameraOnThePlaneOrForADegenerateMirror) {
    const Matrix4x4 projection = perspective(55.0f, 1.0f, 0.25f, 1000.0f);
    struct Case {
        const char* what;
        Vector3 eye, normal;
        bool made;
    };
    const Case cases[] = {
        {"eye on the plane", {0, 0, 10}, {0, 1, 0}, false},
        {"eye a hair above the plane", {0, 5e-5f, 10}, {0, 1, 0}, false},
        {"eye a centimetre above", {0, 0.01f, 10}, {0, 1, 0}, true},
        {"eye below the plane", {0, -3, 10}, {0, 1, 0}, true},
        {"zero normal", {0, 5, 10}, {0, 0, 0}, false},
        {"not a number", {0, 5, 10}, {0, std::nanf(""), 0}, false},
    };
    for (const Case& c : cases) {
        Matrix4x4 camera;
        setRow(camera, 3, c.eye);  // looking along -Z, over the mirror
        Matrix4x4 world, oblique;
        world.m[0] = 42.0f;
        EXPECT_EQ(mirrorCamera(camera, projection, {0, 0, 0}, c.normal, &world, &oblique), c.made) << c.what;
        if (!c.made) {
            EXPECT_EQ(world.m[0], 42.0f) << c.what << ": outputs untouched";
            continue;
        }
        for (float v : oblique.m) EXPECT_TRUE(std::isfinite(v)) << c.what;
        for (float v : world.m) EXPECT_TRUE(std::isfinite(v)) << c.what;
    }
}

TEST(DepthBlendCameraTest, LooksStraightDownOverTheShapeOrNotAtAll) {
    Matrix4x4 shape;
    setRow(shape, 3, {3, 1, -2});
    Matrix4x4 camera, projection;
    ASSERT_TRUE(depthBlendCamera(shape, 2.0f, &camera, &projection));
    const Vector3 eye = row(camera, 3);
    EXPECT_NEAR(eye.x, 3.0f, 1e-6f);
    EXPECT_NEAR(eye.y, 11.0f, 1e-6f);
    EXPECT_NEAR(eye.z, -2.0f, 1e-6f);
    const Vector3 back = row(camera, 2);  // the camera looks along -Z
    EXPECT_NEAR(back.y, 1.0f, 1e-6f);
    // The square of half size sqrt(r^2 / 2) fills the frame: a corner of it lands on the corner.
    float corner[4];
    const float half = std::sqrt(2.0f);
    clip({3 + half, 1, -2 - half}, camera, projection, corner);
    EXPECT_NEAR(corner[0] / corner[3], 1.0f, 1e-5f);
    EXPECT_NEAR(corner[1] / corner[3], 1.0f, 1e-5f);

    for (float radius : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
        EXPECT_FALSE(depthBlendCamera(shape, radius, &camera, &projection)) << radius;
    }
}

// A square of the given half size facing +Y, as big as the mirror or the water.
Geometry* square(float half) { return test::makeGeometry("square", {test::planeVertices(half)}); }

Material* mirrorMaterial(bool cube = false, float red = 0.05f) {
    MaterialDesc desc;
    const float color[4] = {red, 0.05f, 0.05f, 1.0f};
    desc.baseMap = getSingleColorTexture(color, false);
    desc.reflectionMap = true;
    desc.reflectionCube = cube;
    desc.reflectionResolution = 256;
    desc.refractiveIndex = 100.0f;  // R0 near 1: a nearly perfect mirror
    desc.reflectionBumpScale = 0.0f;
    Material* material = MaterialManager::instance().getMaterial(desc);
    desc.baseMap->release();
    return material;
}

class TextureMapTest : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        renderer->setShadowMapPath(2);
        RenderSettings& s = renderer->settings();
        s.ambientColor[0] = s.ambientColor[1] = s.ambientColor[2] = 1.0f;
        s.backgroundColor[0] = 0.1f, s.backgroundColor[1] = 0.2f, s.backgroundColor[2] = 0.5f;
    }
    const RenderStats& stats() { return renderer->settings().stats; }

    // A mirror on the ground and a red box standing over it.
    Shape* mirrorScene(Material* material, float mirrorHalfSize = 4.0f) {
        Shape* mirror = test::addShape(root(), "mirror", square(mirrorHalfSize), material, {0, 0, 0}, 0);
        test::addShape(root(), "box", test::makeGeometry("box", {test::boxVertices(0.7f, 0.7f, 0.7f)}),
                       test::colorMaterial(1, 0, 0), {0, 1.5f, 0}, 0);
        return mirror;
    }

    void expectMatches(const std::string& name, const test::Tolerance& tolerance = {8, 0.003}) {
        const test::CompareResult result =
            test::compareWithReference(test::testOutputDir() + "/" + name + ".png", name + ".png", tolerance);
        EXPECT_TRUE(result.matches) << result.message;
        EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
    }
};

// Red pixels in the lower part of the frame, where only the mirror can show the box.
int redBelow(const test::Image8& image, int fromRow) {
    int n = 0;
    for (int y = fromRow; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = test::pixelAt(image, x, y);
            n += p[0] > 120 && p[1] < 60 && p[2] < 60;
        }
    return n;
}

TEST_F(TextureMapTest, MirrorShowsTheBoxAboveIt) {
    mirrorScene(mirrorMaterial());
    look({0, 2.5f, 7}, {0, 0, 0});
    frame("reflect_mirror");
    const test::Image8 image = frame("reflect_mirror");
    EXPECT_EQ(stats().reflectionRenders, 1u);
    // The box ends 0.8 above the mirror; its image lies below the mirror's horizon line.
    EXPECT_GT(redBelow(image, image.height * 3 / 4), 200);
    expectMatches("reflect_mirror");
}

TEST_F(TextureMapTest, CameraCloseToTheMirrorPlane) {
    // Five centimetres over a wide mirror: the box's image lies just below the horizon, seen in the
    // mirror far ahead (nearer points of the mirror show the sky).
    mirrorScene(mirrorMaterial(), 20.0f);
    look({0, 0.05f, 12}, {0, 0.5f, 0});
    frame("reflect_close");
    const test::Image8 image = frame("reflect_close");
    EXPECT_EQ(stats().reflectionRenders, 1u);
    EXPECT_EQ(stats().skippedTextureMaps, 0u);
    EXPECT_GT(redBelow(image, image.height / 2 + 20), 100);
    expectMatches("reflect_close");
    // Exactly on the plane there is nothing to reflect: the sub-pass is skipped, the frame goes on.
    look({0, 0, 6}, {0, 0.5f, 0});
    frame("reflect_on_plane");
    EXPECT_EQ(stats().reflectionRenders, 0u);
    EXPECT_EQ(stats().skippedTextureMaps, 1u);
    EXPECT_GT(stats().drawCalls, 0u);
}

TEST_F(TextureMapTest, CubeReflectionsAreNeverRendered) {
    mirrorScene(mirrorMaterial(true));
    look({0, 2.5f, 7}, {0, 0, 0});
    frame("reflect_cube");
    frame("reflect_cube");
    EXPECT_EQ(stats().reflectionRenders, 0u);
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
}

TEST_F(TextureMapTest, EachReflectiveMaterialOfAShapeRendersOnce) {
    Material* first = mirrorMaterial(false, 0.05f);
    Material* second = mirrorMaterial(false, 0.1f);
    ASSERT_NE(first, second);
    Geometry* twoBatches = test::makeGeometry("halves", {test::planeVertices(2), test::planeVertices(2)});
    twoBatches->addRef();  // outlives the shapes of every case
    struct Case {
        const char* what;
        std::vector<Material*> materials;
        uint32_t renders;
    };
    const Case cases[] = {
        {"one reflective material", {first}, 1},
        {"two reflective materials", {first, second}, 2},
        {"one material listed twice", {first, first}, 1},
    };
    look({0, 2.5f, 7}, {0, 0, 0});
    for (const Case& c : cases) {
        auto* shape = new Shape("mirror", twoBatches);
        for (Material* m : c.materials) {
            m->addRef();
            shape->addMaterial(m);
        }
        root().addChild(shape);
        frame("reflect_count");
        EXPECT_EQ(stats().reflectionRenders, c.renders) << c.what;
        Entity::destroy(shape);
    }
    first->release();
    second->release();
    twoBatches->release();
}

TEST_F(TextureMapTest, DeletedShapesGiveBackTheirTextures) {
    IRenderDevice* device = getRenderDevice();
    Shape* mirror = mirrorScene(mirrorMaterial());
    look({0, 2.5f, 7}, {0, 0, 0});
    frame("reflect_lifetime");
    const size_t before = device->getTextureMemory();
    auto* data = static_cast<ShapeRenderData*>(mirror->renderObject.get());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->textureMaps.size(), 1u);
    Entity::destroy(mirror);
    EXPECT_EQ(device->getTextureMemory(), before - 256u * 256u * 3u);
    // A new mirror, wherever it is allocated, starts without a texture and makes its own.
    Shape* again = test::addShape(root(), "mirror", square(4), mirrorMaterial(), {0, 0, 0}, 0);
    EXPECT_EQ(again->renderObject, nullptr);
    frame("reflect_lifetime");
    EXPECT_EQ(stats().reflectionRenders, 1u);
    EXPECT_EQ(device->getTextureMemory(), before);
}

// Water over a ground that rises out of it towards +X: deep on the left, a shore on the right.
Shape* shoreScene(Node& root, float radiusScale = 1.0f) {
    Shape* ground = test::addShape(root, "ground", test::makeGeometry("ground", {test::planeVertices(4)}),
                                   test::colorMaterial(0.6f, 0.5f, 0.3f), {0, -0.4f, 0}, 0);
    ground->setRotation({0, 0, 0.25f});  // rises 1 per 4 towards +X
    MaterialDesc desc;
    const float water[4] = {0.1f, 0.3f, 0.9f, 0.99f};
    desc.baseMap = getSingleColorTexture(water, true);  // blending needs a base map with alpha below 1
    desc.alphaBlending = true;
    desc.depthBlendMap = true;
    desc.depthBlendResolution = 128;
    desc.blendDistances[0] = desc.blendDistances[1] = desc.blendDistances[2] = 0.6f;
    Material* material = MaterialManager::instance().getMaterial(desc);
    desc.baseMap->release();
    Shape* waterShape = test::addShape(root, "water", square(3.0f * radiusScale), material, {0, 0, 0}, 0);
    return waterShape;
}

TEST_F(TextureMapTest, ShorelineBlendsByDepthFromOneTopDownRender) {
    Shape* water = shoreScene(root());
    water->setTranslation({0.25f, 0, 0.125f});  // an exactly representable, non-trivial placement
    const Matrix4x4 local = water->getLocalMatrix();
    look({0, 6, 6}, {0, 0, 0});
    frame("depth_blend_shore");
    EXPECT_EQ(stats().depthBlendRenders, 1u);
    EXPECT_EQ(std::memcmp(water->getLocalMatrix().m, local.m, sizeof local.m), 0) << "placement restored exactly";
    // The map itself: full depth (red and green 255) where the ground lies a blend distance or more
    // below the water, falling to 0 where it rises above; rows along Z are alike.
    auto* data = static_cast<ShapeRenderData*>(water->renderObject.get());
    ASSERT_NE(data, nullptr);
    ITextureObject* map = data->textureMap(water->materials()[0], true);
    ASSERT_NE(map, nullptr);
    IRenderTexture* target = renderer->renderTargets().acquire(RenderTargetPool::slotFor(128, PF_BYTE_RGB24), map, 0);
    ASSERT_NE(target, nullptr);
    std::vector<uint8_t> texels(target->getReadBufferSize());
    ASSERT_TRUE(target->readPixels(texels.data()));
    auto texel = [&](int x, int y) { return texels[(size_t(y) * 128 + size_t(x)) * 3]; };
    for (int y : {5, 64, 122}) {
        EXPECT_EQ(texel(2, y), 255) << y;
        EXPECT_EQ(texel(125, y), 0) << y;
        for (int x = 1; x < 128; ++x) ASSERT_LE(texel(x, y), texel(x - 1, y)) << x << ", " << y;
        EXPECT_EQ(texels[(size_t(y) * 128 + 64) * 3 + 1], texel(64, y)) << "green carries the same blend";
    }

    const test::Image8 image = frame("depth_blend_shore");
    EXPECT_EQ(stats().depthBlendRenders, 0u) << "drawn once per shape and material";
    expectMatches("depth_blend_shore");
    // Deep water on the left is blue; at the shore on the right the ground shows through.
    const uint8_t* deep = test::pixelAt(image, image.width / 2 - 60, image.height / 2);
    const uint8_t* shore = test::pixelAt(image, image.width / 2 + 60, image.height / 2);
    EXPECT_GT(deep[2], deep[0] + 60);
    EXPECT_GT(shore[0], shore[2]);
}

TEST_F(TextureMapTest, ShapeWithoutExtentSkipsItsDepthBlendMap) {
    Shape* water = shoreScene(root(), 0.0f);
    look({0, 6, 6}, {0, 0, 0});
    renderer->settings().globalCullOverride = true;  // a point-sized shape still reaches the queues
    frame("depth_blend_empty");
    EXPECT_EQ(stats().depthBlendRenders, 0u);
    EXPECT_EQ(stats().skippedTextureMaps, 1u);
    EXPECT_NE(log.text().find("Warning: shape 'water' has no extent; its depth-blend map stays empty\n"),
              std::string::npos)
        << log.text();
    frame("depth_blend_empty");
    EXPECT_EQ(test::countOf(log.text(), "has no extent"), 1);
    (void)water;
}

} // namespace
} // namespace talven
