// The Blender fixtures converted and loaded by the engine's scene loader (real GL device,
// offscreen): what the engine builds has to mean what the glTF file meant.
#include "GltfOracle.h"
#include "Gltf2I3d.h"

#include "render/Material.h"
#include "resource/Texture.h"
#include "scenegraph/Camera.h"
#include "scenegraph/CharacterSet.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Shape.h"
#include "sceneio/LoadTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talven::test {
namespace {

using gltf::V3;

const std::string kFixtures = std::string(TALVEN_SOURCE_DIR) + "/tests/gltf/fixtures/";

V3 engineWorldPoint(Node* node, const V3& p) {
    const Matrix4x4& m = static_cast<RawTransformGroup*>(node)->getWorldMatrix();
    V3 r{};
    for (int c = 0; c < 3; ++c) r[size_t(c)] = p[0] * m.at(0, c) + p[1] * m.at(1, c) + p[2] * m.at(2, c) + m.at(3, c);
    return r;
}

void expectNear(const V3& actual, const V3& expected, double tolerance, const std::string& what) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[size_t(i)], expected[size_t(i)], tolerance * (1 + std::fabs(expected[size_t(i)])))
            << what << " component " << i;
}

// Compares a node's whole world transform through the images of the origin and the unit axes.
void expectSameWorld(Node* node, const tinygltf::Model& model, int gltfNode,
                     const std::vector<std::pair<int, gltf::Trs>>& poses, double tolerance, const std::string& what) {
    for (const V3& p : {V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}, V3{0, 0, 1}})
        expectNear(engineWorldPoint(node, p), gltf::worldPoint(model, gltfNode, p, poses), tolerance, what);
}

class GltfSceneTest : public SceneLoadTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Converts fixture name.<GetParam()> and loads the result; the model is read for the oracle.
    TransformGroup* convertAndLoad(const std::string& name) {
        const std::string input = kFixtures + name + "." + GetParam();
        tinygltf::TinyGLTF reader;
        std::string error, warning;
        model = tinygltf::Model();
        const bool read = std::string(GetParam()) == "glb" ? reader.LoadBinaryFromFile(&model, &error, &warning, input)
                                                           : reader.LoadASCIIFromFile(&model, &error, &warning, input);
        EXPECT_TRUE(read) << error;
        writeFile(dir / "scenes/keep", "");
        const talven::gltf::ConvertResult result = talven::gltf::convertFile(input, dir / ("scenes/" + name + ".i3d"));
        EXPECT_TRUE(result.ok) << result.error;
        converterWarnings = result.warnings;
        root.reset(loadI3DFile("scenes/" + name + ".i3d"));
        return root.get();
    }

    Node* node(const std::string& name) {
        Node* found = findNode(root.get(), name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    int gltfNode(const std::string& name) const {
        for (size_t i = 0; i < model.nodes.size(); ++i)
            if (model.nodes[i].name == name) return int(i);
        return -1;
    }

    tinygltf::Model model;
    std::vector<std::string> converterWarnings;
};

INSTANTIATE_TEST_SUITE_P(Formats, GltfSceneTest, ::testing::Values("gltf", "glb"));

TEST_P(GltfSceneTest, NodesKeepNamesHierarchyAndWorldTransforms) {
    for (const char* scene : {"textured_cube", "hierarchy", "armature", "alpha_plane"}) {
        SCOPED_TRACE(scene);
        ASSERT_NE(convertAndLoad(scene), nullptr) << log.text();
        for (size_t i = 0; i < model.nodes.size(); ++i) {
            const std::string& name = model.nodes[i].name;
            Node* n = node(name);
            if (!n) continue;
            const int parent = gltf::parentOf(model, int(i));
            ASSERT_NE(n->getParent(), nullptr) << name;
            EXPECT_EQ(n->getParent()->name(), parent < 0 ? root->name() : model.nodes[size_t(parent)].name) << name;
            expectSameWorld(n, model, int(i), {}, 1e-5, name);
        }
        root.reset();
    }
}

TEST_P(GltfSceneTest, MeshesKeepTheirVerticesTrianglesAndMaterialRuns) {
    for (const char* scene : {"textured_cube", "hierarchy", "armature", "alpha_plane"}) {
        SCOPED_TRACE(scene);
        ASSERT_NE(convertAndLoad(scene), nullptr) << log.text();
        for (const tinygltf::Node& gnode : model.nodes) {
            if (gnode.mesh < 0) continue;
            auto* shape = dynamic_cast<Shape*>(node(gnode.name));
            ASSERT_NE(shape, nullptr) << gnode.name;
            auto* geometry = dynamic_cast<IndexedFaceSetGeometry*>(shape->geometry());
            ASSERT_NE(geometry, nullptr) << gnode.name;
            size_t vertices = 0, triangles = 0;
            const tinygltf::Mesh& mesh = model.meshes[size_t(gnode.mesh)];
            for (const tinygltf::Primitive& p : mesh.primitives) {
                vertices += model.accessors[size_t(p.attributes.at("POSITION"))].count;
                // The engine culls back faces: a double-sided surface carries every triangle twice.
                const bool twoSided = p.material >= 0 && model.materials[size_t(p.material)].doubleSided;
                triangles += model.accessors[size_t(p.indices)].count / 3 * (twoSided ? 2 : 1);
            }
            EXPECT_EQ(geometry->mesh().positions.size(), vertices) << gnode.name;
            EXPECT_EQ(geometry->mesh().triangles.size(), triangles) << gnode.name;
            ASSERT_EQ(geometry->layouts().size(), mesh.primitives.size()) << gnode.name;
            ASSERT_EQ(shape->materials().size(), mesh.primitives.size()) << gnode.name;
            for (size_t k = 0; k < mesh.primitives.size(); ++k) {
                const auto& batch = geometry->layouts()[k];
                EXPECT_TRUE(batch.normals) << gnode.name;
                EXPECT_EQ(batch.texCoords[0], mesh.primitives[k].attributes.count("TEXCOORD_0") == 1) << gnode.name;
                const auto* material = static_cast<const Material*>(shape->materials()[k]);
                const int gmaterial = mesh.primitives[k].material;
                EXPECT_EQ(material->description().name, gmaterial < 0 ? "gltf_default" : model.materials[size_t(gmaterial)].name);
            }
        }
        root.reset();
    }
}

const Material* materialOf(Node* n, size_t index = 0) {
    auto* shape = dynamic_cast<Shape*>(n);
    if (!shape || shape->materials().size() <= index) return nullptr;
    return static_cast<const Material*>(shape->materials()[index]);
}

// Feature bits of a material: 0 alpha blended, 1 alpha tested, 2 base map.
constexpr uint32_t kBlended = 1u << 0, kAlphaTested = 1u << 1, kBaseMap = 1u << 2;

TEST_P(GltfSceneTest, MaterialsMapBaseColourAlphaModesAndTheSpecularRule) {
    ASSERT_NE(convertAndLoad("textured_cube"), nullptr) << log.text();
    const Material* checker = materialOf(node("TexturedCube"));
    ASSERT_NE(checker, nullptr);
    ASSERT_NE(checker->description().baseMap, nullptr);
    EXPECT_NE(checker->description().baseMap->textureObject(), nullptr);
    EXPECT_FALSE(hasAlpha(*checker->description().baseMap));
    // Opaque: the texture's alpha channel is dropped, or the engine would alpha-test it.
    const uint32_t cubeFeatures = materialFeatures(checker->description());
    EXPECT_TRUE(cubeFeatures & kBaseMap);
    EXPECT_FALSE(cubeFeatures & (kAlphaTested | kBlended));
    // Roughness 0.5, metallic 0: 4 % specular, exponent 2 / 0.5^4 - 2 = 30.
    EXPECT_FLOAT_EQ(checker->description().cosPower, 30.0f);
    EXPECT_NEAR(checker->description().specularColor[0], 0.04f, 1e-6);
    root.reset();

    ASSERT_NE(convertAndLoad("alpha_plane"), nullptr) << log.text();
    const uint32_t masked = materialFeatures(materialOf(node("MaskedPlane"))->description());
    EXPECT_TRUE(masked & kAlphaTested);
    EXPECT_FALSE(masked & kBlended);
    EXPECT_TRUE(materialFeatures(materialOf(node("GlassPlane"))->description()) & kBlended);
    EXPECT_TRUE(materialOf(node("GlassPlane"))->description().alphaBlending);
    root.reset();

    ASSERT_NE(convertAndLoad("hierarchy"), nullptr) << log.text();
    // Metallic 1, roughness 0.2: the specular colour is the base colour.
    const MaterialDesc& red = materialOf(node("Child"))->description();
    EXPECT_NEAR(red.specularColor[0], 0.8f, 1e-6);
    EXPECT_NEAR(red.specularColor[1], 0.1f, 1e-6);
    EXPECT_NEAR(red.cosPower, 2.0 / std::pow(0.2, 4) - 2, 0.01);
    // Emission without a texture becomes the emissive colour.
    EXPECT_NE(materialOf(node("Grandchild"))->description().emissiveMap, nullptr);
    EXPECT_EQ(materialOf(node("Child"))->description().emissiveMap, nullptr);
}

TEST_P(GltfSceneTest, CameraAndLightsKeepTheirValues) {
    ASSERT_NE(convertAndLoad("hierarchy"), nullptr) << log.text();
    auto* camera = dynamic_cast<Camera*>(node("Camera"));
    ASSERT_NE(camera, nullptr);
    const auto& perspective = model.cameras[0].perspective;
    EXPECT_NEAR(camera->fov, perspective.yfov * 180 / M_PI, 1e-4);
    EXPECT_NEAR(camera->nearClip, perspective.znear, 1e-6);
    EXPECT_NEAR(camera->farClip, perspective.zfar, 1e-4);

    struct Expected {
        const char* node;
        int type;
        // Blender's exporter writes a sun's W/m^2 * 683 as lux and a lamp's W / 4 pi * 683 as
        // candela; the colours are W/m^2 / pi and W / 1000.
        double colourScale;
        bool photometricPoint;
    };
    const Expected lights[] = {{"Sun", LIGHT_DIRECTIONAL, 1.0 / 683 / M_PI, false},
                               {"Lamp", LIGHT_POINT, 4 * M_PI / 683 / 1000, true},
                               {"Spot", LIGHT_SPOT, 4 * M_PI / 683 / 1000, true}};
    for (const Expected& e : lights) {
        SCOPED_TRACE(e.node);
        auto* light = dynamic_cast<LightSource*>(node(e.node));
        ASSERT_NE(light, nullptr);
        const int index = model.nodes[size_t(gltfNode(e.node))].extensions.at("KHR_lights_punctual").Get("light").GetNumberAsInt();
        const tinygltf::Light& g = model.lights[size_t(index)];
        EXPECT_EQ(light->lightType, e.type);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(light->diffuseColor[k], g.color[size_t(k)] * g.intensity * e.colourScale, 1e-5);
        // Blender writes no range: the light reaches where it falls to one lux.
        if (e.photometricPoint) {
            EXPECT_NEAR(light->range, std::sqrt(g.intensity), 1e-3);
        }
        if (e.type == LIGHT_SPOT) {
            EXPECT_NEAR(light->coneAngle, 2 * g.spot.outerConeAngle * 180 / M_PI, 1e-3);
            EXPECT_NEAR(light->cosOuterCone, std::cos(g.spot.outerConeAngle), 1e-5);
            EXPECT_NEAR(light->cosInnerCone, std::cos(g.spot.innerConeAngle), 1e-5);
        }
    }
}

TEST_P(GltfSceneTest, SkinBindsTheJointsAndClipsFollowTheSampledCurves) {
    ASSERT_NE(convertAndLoad("armature"), nullptr) << log.text();
    auto* bar = dynamic_cast<Shape*>(node("Bar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->skinBindNodes().size(), 2u);
    EXPECT_EQ(bar->skinBindNodes()[0]->name(), "Root");
    EXPECT_EQ(bar->skinBindNodes()[1]->name(), "Tip");
    EXPECT_TRUE(bar->geometry()->isSkinned());

    auto* tip = static_cast<TransformGroup*>(node("Tip"));
    ASSERT_NE(tip->characterSet(), nullptr);
    CharacterSet& set = *tip->characterSet();
    ASSERT_TRUE(set.bound);
    ASSERT_EQ(set.clips().size(), model.animations.size());

    struct Probe {
        const char* clip;
        const char* node;
        double seconds;
    };
    // Before the first key, inside cubic, linear and step segments, on a key, after the end.
    const Probe probes[] = {{"Bend", "Tip", 0.0},  {"Bend", "Tip", 0.2},   {"Bend", "Tip", 0.41},
                            {"Bend", "Tip", 0.5}, {"Bend", "Tip", 0.77},  {"Bend", "Tip", 2.0},
                            {"Move", "Mover", 0.1}, {"Move", "Mover", 0.3}, {"Move", "Mover", 0.55},
                            {"Move", "Mover", 0.6}, {"Move", "Mover", 0.95}, {"Move", "Mover", 3.0}};
    double now = 1000;
    for (const Probe& p : probes) {
        SCOPED_TRACE(std::string(p.clip) + " " + p.node + " at " + std::to_string(p.seconds));
        const int clip = set.getClipIndex(p.clip);
        ASSERT_GE(clip, 0);
        set.trackEnabled[0] = true;
        set.trackClipAssigned[0] = true;
        set.trackClipIndex[0] = clip;
        set.trackLoop[0] = false;
        set.trackTime[0] = float(p.seconds * 1000);
        set.lastUpdateTime = now;  // no time passes: the track stays where it was put
        set.update(now);
        const tinygltf::Animation* animation = nullptr;
        for (const auto& a : model.animations)
            if (a.name == p.clip) animation = &a;
        ASSERT_NE(animation, nullptr);
        const int g = gltfNode(p.node);
        const gltf::Trs pose = gltf::animatedTrs(model, *animation, g, p.seconds);
        expectSameWorld(node(p.node), model, g, {{g, pose}}, 2e-4, p.node);
    }
}

TEST_P(GltfSceneTest, FixturesConvertWithoutLosingAnythingButTheReportedKinds) {
    for (const char* scene : {"textured_cube", "hierarchy", "armature", "alpha_plane"}) {
        SCOPED_TRACE(scene);
        ASSERT_NE(convertAndLoad(scene), nullptr);
        // Blender's files need nothing the converter drops; the engine's loader has nothing to say.
        EXPECT_TRUE(converterWarnings.empty()) << ::testing::PrintToString(converterWarnings);
        EXPECT_EQ(log.text().find("Warning"), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
        root.reset();
        log.take();
    }
}

} // namespace
} // namespace talven::test
