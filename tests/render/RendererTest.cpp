// The frame renderer on scenes built in code, drawn into an offscreen window through the real
// shader library.
#include "base/Log.h"
#include "file/File.h"
#include "render/LightManager.h"
#include "render/PassState.h"
#include "render/RenderPass.h"
#include "render/RenderTargetPool.h"
#include "render/Renderer.h"
#include "shader/ShaderBuilder.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"

#include "RendererFixture.h"

#include "base/3d/PixelFormat.h"
#include "resource/Texture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talven {
namespace {

// A checker texture: opaque and fully transparent squares (for alpha testing).
Texture* checkerTexture() {
    uint8_t pixels[8 * 8 * 4];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = &pixels[(y * 8 + x) * 4];
            const bool on = ((x / 2) + (y / 2)) % 2 == 0;
            p[0] = 40, p[1] = 200, p[2] = 60, p[3] = on ? 255 : 0;
        }
    TextureDesc desc;
    desc.data = pixels;
    desc.dataSize = sizeof pixels;
    desc.width = desc.height = 8;
    desc.format = PF_BYTE_RGBA32;
    desc.minFilter = desc.magFilter = FILTER_POINT;
    desc.mipFilter = FILTER_NONE;
    desc.highestMipLevel = 0;
    auto* texture = new Texture("checker", getRenderDevice()->createTexture(desc));
    texture->addRef();
    return texture;
}

// The standard test scene: a ground plane and a box, seen from above at an angle.
struct Scene {
    Shape* ground = nullptr;
    Shape* box = nullptr;
};

Scene buildScene(Node& root, uint32_t groundFlags = SHAPE_CASTS_SHADOWS | SHAPE_RECEIVES_SHADOWS,
                 uint32_t boxFlags = SHAPE_CASTS_SHADOWS | SHAPE_RECEIVES_SHADOWS) {
    Scene scene;
    Geometry* plane = test::makeGeometry("plane", {test::planeVertices(8)});
    Geometry* box = test::makeGeometry("box", {test::boxVertices(1, 1, 1)});
    scene.ground = test::addShape(root, "ground", plane, test::colorMaterial(0.8f, 0.8f, 0.8f), {0, 0, 0}, groundFlags);
    scene.box = test::addShape(root, "box", box, test::colorMaterial(0.9f, 0.4f, 0.2f), {0, 1.2f, 0}, boxFlags);
    return scene;
}

constexpr float kHalfPi = 1.5707964f;

// Turns a light so that it shines along direction.
void aim(LightSource& light, const Vector3& direction) {
    const Vector3 back = normalize(-direction);
    const Vector3 right = normalize(cross(Vector3{0, 1, 0}, back));
    Matrix4x4 m;
    setRow(m, 0, right);
    setRow(m, 1, cross(back, right));
    setRow(m, 2, back);
    setRow(m, 3, row(light.getWorldMatrix(), 3));
    light.setLocalMatrix(m, 0);
}

LightSource* directional(Node& root, bool shadows) {
    LightSource* light = test::addLight(root, LIGHT_DIRECTIONAL, {0, 20, 0}, {}, {0.9f, 0.9f, 0.85f}, shadows, 1000.0f);
    aim(*light, {-0.6f, -1.2f, 1.0f});
    light->shadowFarDistance = 30.0f;
    return light;
}
LightSource* point(Node& root, bool shadows) {
    return test::addLight(root, LIGHT_POINT, {2.5f, 3.5f, 1.5f}, {}, {1.0f, 0.8f, 0.5f}, shadows, 14.0f);
}
LightSource* spot(Node& root, bool shadows) {
    LightSource* light = test::addLight(root, LIGHT_SPOT, {-1.5f, 7, 1.0f}, {-kHalfPi, 0, 0}, {0.5f, 0.7f, 1.0f},
                                        shadows, 20.0f);
    light->coneAngle = 50.0f;
    light->cosOuterCone = std::cos(25.0f * 3.1415927f / 180.0f);
    light->cosInnerCone = std::cos(20.0f * 3.1415927f / 180.0f);
    return light;
}

struct ReferenceCase {
    const char* name;
    void (*build)(Node& root, RenderSettings& settings);
    int shadowMapPath = 2;  // colour maps unless a case asks for depth textures
};

const ReferenceCase kReferenceCases[] = {
    {"empty", [](Node&, RenderSettings& s) { s.backgroundColor[0] = 0.2f, s.backgroundColor[2] = 0.4f; }},
    {"directional", [](Node& r, RenderSettings&) { buildScene(r); directional(r, false); }},
    {"point", [](Node& r, RenderSettings&) { buildScene(r); point(r, false); }},
    {"spot", [](Node& r, RenderSettings&) { buildScene(r); spot(r, false); }},
    {"mixed", [](Node& r, RenderSettings&) { buildScene(r); directional(r, false); point(r, false); spot(r, false); }},
    {"six_lights",
     [](Node& r, RenderSettings&) {
         buildScene(r);
         const Vector3 colors[6] = {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, {0.5f, 0.5f, 0}, {0, 0.5f, 0.5f}, {0.5f, 0, 0.5f}};
         for (int i = 0; i < 6; ++i) {
             const float a = float(i) * 1.047f;
             test::addLight(r, LIGHT_POINT, {4 * std::cos(a), 2.5f, 4 * std::sin(a)}, {}, colors[i], false, 9.0f);
         }
     }},
    {"shadow_directional", [](Node& r, RenderSettings&) { buildScene(r); directional(r, true); }},
    {"shadow_spot", [](Node& r, RenderSettings&) { buildScene(r); spot(r, true); }},
    {"shadow_point", [](Node& r, RenderSettings&) { buildScene(r); point(r, true); }},
    {"shadow_directional_depth", [](Node& r, RenderSettings&) { buildScene(r); directional(r, true); }, 1},
    {"shadow_spot_depth", [](Node& r, RenderSettings&) { buildScene(r); spot(r, true); }, 1},
    {"shadow_mixed_depth",
     [](Node& r, RenderSettings&) { buildScene(r); directional(r, true); point(r, true); spot(r, true); }, 1},
    {"shadow_receive_off",
     [](Node& r, RenderSettings&) { buildScene(r, SHAPE_CASTS_SHADOWS); directional(r, true); }},
    {"shadow_cast_off",
     [](Node& r, RenderSettings&) {
         buildScene(r, SHAPE_CASTS_SHADOWS | SHAPE_RECEIVES_SHADOWS, SHAPE_RECEIVES_SHADOWS);
         directional(r, true);
     }},
    {"shadow_quality_0",
     [](Node& r, RenderSettings& s) { buildScene(r); directional(r, true); s.shadowQuality = 0.0f; }},
    {"shadow_quality_half",
     [](Node& r, RenderSettings& s) { buildScene(r); directional(r, true); s.shadowQuality = 0.5f; }},
    {"fog_linear",
     [](Node& r, RenderSettings& s) {
         buildScene(r); directional(r, false);
         s.fogMode = 1, s.fogStartOrDensity = 6, s.fogEnd = 16;
         s.fogColor[0] = 0.6f, s.fogColor[1] = 0.7f, s.fogColor[2] = 0.8f;
     }},
    {"fog_exp",
     [](Node& r, RenderSettings& s) {
         buildScene(r); directional(r, false);
         s.fogMode = 2, s.fogStartOrDensity = 0.08f;
         s.fogColor[0] = 0.6f, s.fogColor[1] = 0.7f, s.fogColor[2] = 0.8f;
     }},
    {"fog_exp2",
     [](Node& r, RenderSettings& s) {
         buildScene(r); directional(r, false);
         s.fogMode = 3, s.fogStartOrDensity = 0.08f;
         s.fogColor[0] = 0.6f, s.fogColor[1] = 0.7f, s.fogColor[2] = 0.8f;
     }},
    {"volume_fog",
     [](Node& r, RenderSettings& s) {
         Scene scene = buildScene(r); directional(r, false);
         (void)scene;
         s.volumeFogMode = 1, s.volumeFogStartOrDensity = 0, s.volumeFogEnd = 1.5f, s.volumeFogYPlane = 1.0f;
         s.volumeFogColor[0] = 0.9f, s.volumeFogColor[1] = 0.9f, s.volumeFogColor[2] = 1.0f;
     }},
    {"alpha",
     [](Node& r, RenderSettings&) {
         buildScene(r); directional(r, false);
         MaterialDesc tested;
         tested.baseMap = checkerTexture();
         Material* testedMaterial = MaterialManager::instance().getMaterial(tested);
         tested.baseMap->release();
         Geometry* quad = test::makeGeometry("quad", {test::planeVertices(1.5f)});
         Shape* front = test::addShape(r, "tested", quad, testedMaterial, {1.5f, 1.5f, 2.5f});
         front->setRotation({kHalfPi, 0, 0});
         Shape* glass = test::addShape(r, "blended", quad, test::colorMaterial(0.2f, 0.4f, 1.0f, 0.5f), {-1.0f, 1.5f, 3.0f});
         glass->setRotation({kHalfPi, 0, 0});
     }},
    {"wireframe", [](Node& r, RenderSettings& s) { buildScene(r); directional(r, false); s.wireframe = true; }},
};

class RendererReferenceTest : public RendererTest, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(RendererReferenceTest, MatchesReference) {
    const ReferenceCase& c = GetParam();
    renderer->setShadowMapPath(c.shadowMapPath);
    c.build(root(), renderer->settings());
    look({6, 5, 8}, {0, 0.5f, 0});
    // Shadow maps and programs settle on the first frame; the second is the one compared.
    frame(std::string("renderer_") + c.name);
    test::Image8 image = frame(std::string("renderer_") + c.name);
    const std::string actual = test::testOutputDir() + "/renderer_" + c.name + ".png";
    const test::CompareResult result =
        test::compareWithReference(actual, std::string("renderer_") + c.name + ".png", {8, 0.003});
    EXPECT_TRUE(result.matches) << result.message;
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Scenes, RendererReferenceTest, ::testing::ValuesIn(kReferenceCases),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// The colour at the centre of the frame after a render.
const uint8_t* centre(const test::Image8& image) { return test::pixelAt(image, image.width / 2, image.height / 2); }

TEST_F(RendererTest, ClipDistancesCullShapesButNotTheirChildren) {
    renderer->setShadowMapPath(2);
    Geometry* box = test::makeGeometry("box", {test::boxVertices(1, 1, 1)});
    Shape* red = test::addShape(root(), "red", box, test::colorMaterial(1, 0, 0), {0, 0, 0}, 0);
    Shape* child = test::addShape(*red, "child", box, test::colorMaterial(0, 0, 1), {0, 0, -4}, 0);
    child->setScale({3, 3, 0.1f});  // a blue wall behind the red box
    look({0, 0, 10}, {0, 0, 0});
    RenderSettings& s = renderer->settings();
    s.ambientColor[0] = s.ambientColor[1] = s.ambientColor[2] = 1.0f;
    test::Image8 image = frame("clip_none");
    EXPECT_GT(centre(image)[0], 100);
    EXPECT_EQ(s.stats.objects, 2u);

    // The red subtree's nearest point is exactly at the global clip distance: the whole subtree goes.
    const BoundingSphere& bounds = red->getWorldBounds(BOUNDS_GEOMETRY);
    s.globalClipDistance = length(bounds.center - Vector3{0, 0, 10}) - bounds.radius;
    image = frame("clip_global");
    EXPECT_EQ(s.stats.objects, 0u);
    EXPECT_LT(centre(image)[0] + centre(image)[2], 10);
    s.globalCullOverride = true;
    image = frame("clip_override");
    EXPECT_EQ(s.stats.objects, 2u);
    s.globalCullOverride = false;
    s.globalClipDistance = 3.4028235e38f;

    // Beyond its own clip distance the red box is neither counted nor drawn; its child still is.
    red->clipDistance = 8.0f;
    s.viewDistanceCoeff = 0.5f;
    image = frame("clip_own");
    EXPECT_EQ(s.stats.objects, 1u);
    EXPECT_LT(centre(image)[0], 10);
    EXPECT_GT(centre(image)[2], 100);
    s.viewDistanceCoeff = 2.0f;
    image = frame("clip_own_scaled");
    EXPECT_EQ(s.stats.objects, 2u);

    // A non-renderable shape is not drawn but its children are.
    red->addRenderFlags(SHAPE_NON_RENDERABLE);
    image = frame("clip_nonrenderable");
    EXPECT_LT(centre(image)[0], 10);
    EXPECT_GT(centre(image)[2], 100);
}

TEST_F(RendererTest, LodGroupDrawsTheChildForTheCameraDistance) {
    renderer->setShadowMapPath(2);
    auto* lod = new LODTransformGroup("lod", {0.0f, 20.0f});
    root().addChild(lod);
    Geometry* box = test::makeGeometry("box", {test::boxVertices(1, 1, 1)});
    test::addShape(*lod, "near", box, test::colorMaterial(1, 0, 0), {0, 0, 0}, 0);
    test::addShape(*lod, "far", box, test::colorMaterial(0, 0, 1), {0, 0, 0}, 0);
    renderer->settings().ambientColor[0] = renderer->settings().ambientColor[1] = renderer->settings().ambientColor[2] = 1.0f;
    look({0, 0, 10}, {0, 0, 0});
    test::Image8 image = frame("lod_near");
    EXPECT_GT(centre(image)[0], 200);
    EXPECT_LT(centre(image)[2], 10);
    look({0, 0, 25}, {0, 0, 0});
    image = frame("lod_far");
    EXPECT_LT(centre(image)[0], 10);
    EXPECT_GT(centre(image)[2], 200);
}

TEST_F(RendererTest, ShadowMapsPerLightTypeAndQuality) {
    renderer->setShadowMapPath(2);
    buildScene(root());
    LightSource* lamp = point(root(), true);
    look({6, 5, 8}, {0, 0.5f, 0});
    RenderSettings& s = renderer->settings();
    frame("shadow_count_point");
    EXPECT_EQ(s.stats.shadowMapRenders, 6u);  // one per cube face
    spot(root(), true);
    frame("shadow_count_point_spot");
    EXPECT_EQ(s.stats.shadowMapRenders, 7u);
    s.shadowQuality = 0.0f;
    frame("shadow_count_off");
    EXPECT_EQ(s.stats.shadowMapRenders, 0u);
    s.shadowQuality = 1.0f;
    s.shadowsEnabled = false;
    frame("shadow_count_disabled");
    EXPECT_EQ(s.stats.shadowMapRenders, 0u);
    s.shadowsEnabled = true;
    lamp->visibility = false;
    frame("shadow_count_spot");
    EXPECT_EQ(s.stats.shadowMapRenders, 1u);
    EXPECT_EQ(log.text().find("happend"), std::string::npos) << log.text();
}

TEST_F(RendererTest, ExtraLightsRowNeedsASecondGroupAndAddsLight) {
    renderer->setShadowMapPath(2);
    Scene scene = buildScene(root());
    LightSource* sun = directional(root(), true);
    (void)sun;
    look({6, 5, 8}, {0, 0.5f, 0});
    RenderSettings& s = renderer->settings();
    frame("groups_one");
    auto* data = static_cast<ShapeRenderData*>(scene.ground->renderObject.get());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->lightGroups.size(), 1u);  // the shadowed sun alone
    const uint32_t singleGroupDraws = s.stats.drawCalls;
    // A plain light makes a second group: the ground and the box are drawn once more, additively.
    point(root(), false);
    test::Image8 image = frame("groups_two");
    ASSERT_EQ(data->lightGroups.size(), 2u);
    EXPECT_EQ(s.stats.drawCalls, singleGroupDraws + 2);
}

TEST_F(RendererTest, WireframeDrawsLinesAndRestoresSolidFill) {
    renderer->setShadowMapPath(2);
    buildScene(root());
    directional(root(), false);
    look({6, 5, 8}, {0, 0.5f, 0});
    renderer->settings().wireframe = true;
    const test::Image8 lines = frame("wireframe_state");
    EXPECT_EQ(getRenderDevice()->getFillMode(), FILL_SOLID);
    renderer->settings().wireframe = false;
    const test::Image8 solid = frame("wireframe_off");
    // Far fewer lit pixels as lines than as filled surfaces.
    auto lit = [](const test::Image8& image) {
        size_t n = 0;
        for (size_t i = 0; i < image.pixels.size(); i += 3) n += image.pixels[i] > 60;
        return n;
    };
    EXPECT_LT(lit(lines) * 4, lit(solid));
}

TEST_F(RendererTest, QueuesSortSoEachProgramPairIsBoundOnce) {
    renderer->setShadowMapPath(2);
    Geometry* box = test::makeGeometry("box", {test::boxVertices(0.3f, 0.3f, 0.3f)});
    Material* materials[2] = {test::colorMaterial(1, 0, 0), test::colorMaterial(0, 1, 0)};
    MaterialDesc textured;
    textured.baseMap = checkerTexture();
    Material* alphaTested = MaterialManager::instance().getMaterial(textured);
    textured.baseMap->release();
    for (int i = 0; i < 30; ++i) {
        Material* material = i % 3 == 2 ? alphaTested : materials[i % 3];
        material->addRef();
        test::addShape(root(), "s", box, material, {float(i % 6) - 2.5f, float(i / 6) - 2.0f, 0}, 0);
    }
    for (Material* m : materials) m->release();
    alphaTested->release();
    directional(root(), false);
    look({0, 0, 12}, {0, 0, 0});
    frame("sorted");
    const RenderStats& stats = renderer->settings().stats;
    EXPECT_EQ(stats.objects, 30u);
    // Rows 4 with two distinct programs (plain and alpha-tested); the shapes share one batch.
    EXPECT_LE(stats.programBinds, 2u);
    EXPECT_EQ(stats.drawCalls, 30u);
}

} // namespace
} // namespace talven
