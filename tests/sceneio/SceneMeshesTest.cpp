// Shapes, meshes and materials from files: faces into triangles and batches, the material of each
// batch, vertex buffers on the device, skinning data and binding, shape flags, and every material
// attribute and map element with its limits.
#include "sceneio/LoadTestSupport.h"

#include "render/CustomShader.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/Shape.h"

#include <cstring>

namespace talven {
namespace {

using test::findAs;
using test::findNode;

// loadMesh returns null when the load fails or when "s" did not become a Shape, so callers can
// assert on the pointer alone.
class SceneMeshes : public test::SceneLoadTest {
protected:
    // One mesh "mesh" with the given faces over a unit quad's four vertices (plus extra vertices),
    // instantiated as the shape "s".
    Shape* loadMesh(const std::string& faces, const std::string& materials = R"(<Material name="a"/>)",
                    const std::string& shaderList = "a", const std::string& shapeAttributes = "",
                    const std::string& extra = "") {
        // The quad spans (0,0,0) to (1,1,0) with vertex indices 0 to 3; extra is placed after
        // Faces inside the IndexedFaceSet, which is where SkinWeights go.
        TransformGroup* scene = loadBody("<Materials>" + materials +
                                         "</Materials><Shapes><IndexedFaceSet name=\"mesh\"><Vertices>"
                                         "<v c=\"0 0 0\"/><v c=\"1 0 0\"/><v c=\"1 1 0\"/><v c=\"0 1 0\"/></Vertices>"
                                         "<Faces shaderlist=\"" +
                                         shaderList + "\">" + faces + "</Faces>" + extra +
                                         "</IndexedFaceSet></Shapes><Scene><Shape name=\"s\" ref=\"mesh\" " +
                                         shapeAttributes + "/></Scene>");
        if (!scene) return nullptr;
        Node* node = findNode(scene, "s");
        // A Shape whose reference could not be resolved is replaced with a transform group, so the
        // type bit is checked before the cast.
        return node && (node->getTypeFlags() & kShapeBit) ? static_cast<Shape*>(node) : nullptr;
    }
    // The cast is only valid for shapes whose mesh name does not start with "subd_", as every mesh
    // built by loadMesh here is.
    static const IndexedFaceSetGeometry& meshOf(Shape* shape) {
        return *static_cast<const IndexedFaceSetGeometry*>(shape->geometry());
    }
};

TEST_F(SceneMeshes, FacesBecomeFansOfTrianglesWithTheAttributesOfTheRightLength) {
    struct Case {
        const char* face;
        size_t triangles;
        uint8_t flags;  // of the first triangle
    };
    using T = MeshTriangle;
    // Attribute lists count only when their length matches the corners used: t0 with 6 values fits
    // 3 corners * 2 and sets its flag, while t1 with 4 values is dropped. A list of 12 normals on
    // a triangle (which needs 9) is dropped too. Fewer than three indices, or a missing ci, leaves
    // no triangle.
    const Case cases[] = {
        {R"(<f vi="0 1 2" ci="0"/>)", 1, 0},
        {R"(<f vi="0 1 2 3" ci="0"/>)", 2, 0},
        {R"(<f vi="0 1 2 3 1" ci="0"/>)", 2, 0},  // five indices: the first four
        {R"(<f vi="0 1" ci="0"/>)", 0, 0},
        {R"(<f vi="0 1 2" ci="0" t0="0 0 1 0 1 1" t1="0 0 1 0"/>)", 1, T::HAS_TEXCOORDS0},
        {R"(<f vi="0 1 2" ci="0" t0="0 0 1 0 1" t1="0 0 1 0 1 1"/>)", 1, T::HAS_TEXCOORDS1},
        {R"(<f vi="0 1 2 3" ci="0" t0="0 0 1 0 1 1 0 1" n="0 0 1 0 0 1 0 0 1 0 0 1" c="1 0 0 0 1 0 0 0 1 1 1 1"/>)", 2,
         T::HAS_TEXCOORDS0 | T::HAS_NORMALS | T::HAS_COLORS},
        {R"(<f vi="0 1 2" ci="0" n="0 0 1 0 0 1 0 0 1 0 0 1"/>)", 1, 0},  // a quad's normals on a triangle
        {R"(<f vi="0 1 2" ci="0" t0="0 0 1 0 1 1 "/>)", 1, 0},           // a trailing space is a seventh value
        {R"(<f vi="0 1 2"/>)", 0, 0},                                       // no ci
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        Shape* shape = loadMesh(c.face);
        ASSERT_NE(shape, nullptr) << log.text();
        const MeshData& mesh = meshOf(shape).mesh();
        // Even with zero triangles the shape still loads, as the assertion above shows; only an
        // error line marks it.
        ASSERT_EQ(mesh.triangles.size(), c.triangles);
        if (c.triangles == 0) {
            EXPECT_NE(log.text().find("Error: Mesh with zero triangles\n"), std::string::npos);
            continue;
        }
        EXPECT_EQ(mesh.triangles[0].flags, c.flags);
        if (c.triangles == 2) {  // the fan: (0, 1, 2) and (0, 2, 3)
            EXPECT_EQ(std::vector<uint32_t>(mesh.triangles[1].vertex, mesh.triangles[1].vertex + 3),
                      (std::vector<uint32_t>{0, 2, 3}));
            if (c.flags & T::HAS_COLORS) {
                // Triangle 1 is corners (0, 2, 3), and colours are stored three per corner, so its
                // third corner's blue sits at 2 * 3 + 2 = 8.
                EXPECT_FLOAT_EQ(mesh.colors(mesh.triangles[1])[8], 1.0f);  // corner 3's blue
            }
        }
    }
}

TEST_F(SceneMeshes, EachRunIsABatchDrawnWithTheMaterialItsIndexNames) {
    struct Case {
        const char* what;
        std::vector<int> faceMaterials;
        const char* shaderList;
        std::vector<std::string> batchMaterials;  // by the materials' cosPower: a 1, b 2, c 3, default 20
    };
    // A batch is a run of consecutive faces with the same index, so 0, 1, 0 gives three batches,
    // not two. A missing name or an out-of-range index falls back to the default material,
    // cosPower 20, and the other entries keep their places.
    const Case cases[] = {
        {"in order", {0, 0, 1}, "a,b", {"1", "2"}},
        {"0, 1, 0 again", {0, 1, 0}, "a,b", {"1", "2", "1"}},
        {"reversed", {1, 0}, "a,b", {"2", "1"}},
        {"an unused entry", {0, 2}, "a,b,c", {"1", "3"}},
        {"a missing material keeps the others' places", {0, 1, 2}, "a,missing,c", {"1", "20", "3"}},
        {"an index beyond the list", {0, 5}, "a", {"1", "20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string faces;
        for (int m : c.faceMaterials) faces += "<f vi=\"0 1 2\" ci=\"" + std::to_string(m) + "\"/>";
        // Clearing the log before each load leaves only the last case's output, which is where the
        // check after the loop looks for the out-of-range warning.
        log.take();
        Shape* shape = loadMesh(faces, R"(<Material name="a" cosPower="1"/><Material name="b" cosPower="2"/>)"
                                       R"(<Material name="c" cosPower="3"/>)",
                                c.shaderList);
        ASSERT_NE(shape, nullptr) << log.text();
        std::vector<std::string> materials;
        // Each batch's material is identified by its cosPower, since that is the only value that
        // differs between a, b and c.
        for (Material* material : shape->materials())
            materials.push_back(std::to_string(int(material->description().cosPower)));
        EXPECT_EQ(materials, c.batchMaterials);
        EXPECT_EQ(meshOf(shape).batches().size(), c.batchMaterials.size());
    }
    EXPECT_NE(log.text().find("Warning: Mesh mesh uses material 5 of its shader list of 1; drawn with the default material\n"),
              std::string::npos)
        << log.text();
    log.take();
    // With no materials declared, a shader list name that matches nothing is reported by name.
    loadMesh(R"(<f vi="0 1 2" ci="0"/>)", "", "nowhere");
    EXPECT_NE(log.text().find("Warning: Shader nowhere not found.\n"), std::string::npos) << log.text();
}

TEST_F(SceneMeshes, BatchesLiveInVertexBuffersOfTheDevice) {
    // Batch 0 is the quad, with texcoords and normals, split into two triangles; batch 1 is one
    // reversed triangle with vertex colours. Their layouts differ, so each batch has its own
    // stride.
    Shape* shape = loadMesh(R"(<f vi="0 1 2 3" ci="0" t0="0 0 1 0 1 1 0 1" n="0 0 1 0 0 1 0 0 1 0 0 1"/>
                               <f vi="3 2 1" ci="1" c="1 0 0 0 1 0 0 0 1"/>)",
                            R"(<Material name="a"/><Material name="b"/>)", "a,b");
    ASSERT_NE(shape, nullptr) << log.text();
    const IndexedFaceSetGeometry& geometry = meshOf(shape);
    ASSERT_EQ(geometry.batches().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& batch = geometry.batches()[i];
        const MeshBatchLayout& layout = geometry.layouts()[i];
        ASSERT_NE(batch.vertexBuffer, nullptr);
        ASSERT_NE(batch.declaration, nullptr);
        EXPECT_EQ(batch.primitive, int(PRIM_TRIANGLES));
        EXPECT_EQ(batch.declaration->getStride(0), layout.stride);
        std::vector<uint8_t> expected;
        // writeBatchVertices produces the corners one after another, without indices; this is the
        // reference that the indexed device data must match.
        writeBatchVertices(geometry.mesh(), layout, expected);
        // Each corner is its vertex looked up through the index buffer.
        ASSERT_NE(batch.indexBuffer, nullptr);
        const size_t stride = size_t(layout.stride), corners = expected.size() / stride;
        ASSERT_EQ(size_t(batch.vertexCount), corners);
        // Index buffers store 2- or 4-byte indices depending on is32Bit, and both widths are read
        // back the same way below.
        const size_t indexSize = batch.indexBuffer->is32Bit() ? 4 : 2;
        ASSERT_EQ(batch.indexBuffer->getSize(), corners * indexSize);
        std::vector<uint8_t> indexBytes(corners * indexSize);
        ASSERT_TRUE(batch.indexBuffer->read(0, indexBytes.size(), indexBytes.data()));
        std::vector<uint8_t> stored(batch.vertexBuffer->getSize());
        ASSERT_TRUE(batch.vertexBuffer->read(0, stored.size(), stored.data()));
        std::vector<uint8_t> actual;
        for (size_t c = 0; c < corners; ++c) {
            uint32_t index = 0;
            std::memcpy(&index, indexBytes.data() + c * indexSize, indexSize);
            // An index that points past the stored vertices would make the slice below read
            // outside the buffer, so it fails here first.
            ASSERT_LE((index + 1) * stride, stored.size());
            actual.insert(actual.end(), stored.begin() + std::ptrdiff_t(index * stride),
                          stored.begin() + std::ptrdiff_t((index + 1) * stride));
        }
        // Resolving every index must give back the same bytes, corner for corner, as the unindexed
        // reference.
        EXPECT_EQ(actual, expected);
    }
    // The quad's two triangles share two corners: four vertices stored for six corners.
    EXPECT_EQ(geometry.batches()[0].vertexBuffer->getSize(), 4u * size_t(geometry.layouts()[0].stride));
    // The six corners of batch 0 become six indices, and the single triangle of batch 1 becomes
    // three.
    EXPECT_EQ(geometry.batches()[0].vertexCount, 6);
    EXPECT_EQ(geometry.batches()[1].vertexCount, 3);
    // Only the second face has colours, and that alone sets the vertex-colour flag on the whole
    // shape.
    EXPECT_TRUE(shape->renderFlags() & SHAPE_VERTEX_COLORS);
    // The centre (0.5, 0.5, 0) is sqrt(0.25 + 0.25) = sqrt(0.5) ≈ 0.707 from each corner of the
    // quad.
    EXPECT_NEAR(geometry.boundingSphere().radius, std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(geometry.boundingSphere().center, Vector3(0.5f, 0.5f, 0));
}

TEST_F(SceneMeshes, NormalMappedMaterialsGetTangentFrames) {
    addTexture("scenes/n.png", "bricks_normal.png");
    const char* face = R"(<f vi="0 1 2" ci="0" t0="0 0 1 0 1 1" n="0 0 1 0 0 1 0 0 1"/>)";
    // The face has texcoords and normals, which the tangent frame needs, but a material without a
    // normal map adds no tangents.
    Shape* plain = loadMesh(face);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(meshOf(plain).layouts()[0].tangents);
    Shape* mapped = loadMesh(face, R"(<Material name="a"><Normalmap name="n"/></Material>)", "a", "",
                             "");  // the File is declared below
    ASSERT_NE(mapped, nullptr);
    EXPECT_FALSE(meshOf(mapped).layouts()[0].tangents);  // no File named n: no normal map
    // This document declares File n before the material, so the normal map resolves and the layout
    // gains both tangents and binormals.
    TransformGroup* scene = loadBody(std::string(R"(<Files><File name="n" filename="n.png"/></Files>
      <Materials><Material name="a"><Normalmap name="n"/></Material></Materials>
      <Shapes><IndexedFaceSet name="mesh"><Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="1 1 0"/></Vertices>
      <Faces shaderlist="a">)") + face + R"(</Faces></IndexedFaceSet></Shapes><Scene><Shape name="s" ref="mesh"/></Scene>)");
    ASSERT_NE(scene, nullptr) << log.text();
    const MeshBatchLayout& layout = meshOf(findAs<Shape>(scene, "s")).layouts()[0];
    EXPECT_TRUE(layout.tangents);
    EXPECT_TRUE(layout.binormals);
}

// Weights are divided by their sum and truncated to four. Bone i goes into byte i of a packed
// 32-bit value, taken modulo 256.
TEST_F(SceneMeshes, SkinWeightsAreNormalisedAndBoneIndicesPacked) {
    Shape* shape = loadMesh(R"(<f vi="0 1 2" ci="0"/>)", R"(<Material name="a"/>)", "a", "",
                            R"(<SkinWeights>
                                 <cv w="2 2" bi="1 2"/>
                                 <cv w="1 1 1 1 5" bi="3 258 4 5 6"/>
                                 <cv w="0 0" bi="0"/>
                                 <cv w="1"/>
                                 <cv w="1" bi="7"/>
                               </SkinWeights>)");
    ASSERT_NE(shape, nullptr) << log.text();
    const MeshData& mesh = meshOf(shape).mesh();
    ASSERT_EQ(mesh.skinWeights.size(), 4u);  // the cv without bi is skipped
    // 2 and 2 sum to 4, giving 0.5 each; bones 1 and 2 pack to 0x0201.
    EXPECT_EQ(mesh.skinWeights[0], (std::array<float, 4>{0.5f, 0.5f, 0, 0}));
    // Of five weights only the first four count, 1 1 1 1, so each becomes 0.25; the fifth bone, 6,
    // is dropped as well.
    EXPECT_EQ(mesh.skinWeights[1], (std::array<float, 4>{0.25f, 0.25f, 0.25f, 0.25f}));
    // Weights that sum to zero stay zero rather than being divided.
    EXPECT_EQ(mesh.skinWeights[2], (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(mesh.skinWeights[3], (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_EQ(mesh.boneIndices[0], 0x00000201u);
    EXPECT_EQ(mesh.boneIndices[1], 0x05040203u);  // 258 modulo 256
    EXPECT_EQ(mesh.boneIndices[3], 7u);
    EXPECT_TRUE(shape->renderFlags() & SHAPE_SKINNED);
    EXPECT_TRUE(meshOf(shape).layouts()[0].blendWeights);
    // This matches one past the highest packed bone index, 7.
    EXPECT_EQ(meshOf(shape).usedBoneCount(), 8);
}

TEST_F(SceneMeshes, CountsAndIndicesAreCheckedAgainstWhatTheFileHolds) {
    // Vertices are 0 to 3, so 4000000000, 4 and 99999999999 each drop their triangle; the last is
    // out of range even as a 32-bit value. Only "0 1 2" remains.
    Shape* shape = loadMesh(R"(<f vi="0 1 2" ci="0"/><f vi="0 1 4000000000" ci="0"/><f vi="3 2 4" ci="0"/>
                               <f vi="99999999999 0 1" ci="0"/>)",
                            R"(<Material name="a"/>)", "a", "",
                            R"(<SkinWeights><cv w="1" bi="0"/><cv w="1" bi="1"/></SkinWeights>)");
    ASSERT_NE(shape, nullptr) << log.text();
    const MeshData& mesh = meshOf(shape).mesh();
    EXPECT_EQ(mesh.triangles.size(), 1u);
    EXPECT_NE(log.text().find("Error: Mesh mesh: 3 triangles name vertices beyond its 4; they are left out\n"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("Error: Mesh mesh has skin weights for 2 of its 4 vertices\n"), std::string::npos);
    // Missing skin weights are filled in: vertices 2 and 3 get one full weight on bone 0, as the
    // last entry shows.
    ASSERT_EQ(mesh.skinWeights.size(), 4u);
    EXPECT_EQ(mesh.skinWeights[3], (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_EQ(mesh.boneIndices.size(), 4u);
}

TEST_F(SceneMeshes, SkinnedShapesBindToTheirNamedBones) {
    const std::string prototype = R"(
  <Materials><Material name="a"/></Materials>
  <Shapes><IndexedFaceSet name="skin"><Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="0 1 0"/></Vertices>
    <Faces shaderlist="a"><f vi="0 1 2" ci="0"/></Faces>
    <SkinWeights><cv w="1" bi="0"/><cv w="1" bi="1"/><cv w="1" bi="1"/></SkinWeights></IndexedFaceSet></Shapes>)";
    // "hip  knee" has two spaces, and the name knee occurs twice in the tree; the bind resolves to
    // the knee inside hip.
    TransformGroup* scene = loadBody(prototype + R"(
  <Scene>
    <TransformGroup name="hip"><TransformGroup name="knee" translation="0 -1 0"/></TransformGroup>
    <TransformGroup name="knee"/>
    <Shape name="bound" ref="skin" skinBindNodes="hip  knee"/>
    <Shape name="missingBone" ref="skin" skinBindNodes="hip ankle"/>
    <Shape name="tooFewBones" ref="skin" skinBindNodes="hip"/>
    <Shape name="notBound" ref="skin"/>
  </Scene>)");
    ASSERT_NE(scene, nullptr) << log.text();
    auto* bound = findAs<Shape>(scene, "bound");
    ASSERT_EQ(bound->skinBindNodes().size(), 2u);
    EXPECT_EQ(bound->skinBindNodes()[0], findNode(scene, "hip"));
    EXPECT_EQ(bound->skinBindNodes()[1], findNode(scene, "hip")->getChildAt(0));  // the first "knee"
    // One unknown name (ankle) leaves the whole shape unbound.
    EXPECT_TRUE(findAs<Shape>(scene, "missingBone")->skinBindNodes().empty());
    EXPECT_TRUE(findAs<Shape>(scene, "tooFewBones")->skinBindNodes().empty());
    // The skin uses bones 0 and 1, so one name is too few.
    EXPECT_NE(log.text().find("Error: Shape tooFewBones uses 2 bones but skinBindNodes names 1; it stays unbound\n"),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(findAs<Shape>(scene, "notBound")->skinBindNodes().empty());
    // A shape without skinBindNodes still counts as skinned because its mesh carries weights.
    EXPECT_TRUE(findAs<Shape>(scene, "notBound")->renderFlags() & SHAPE_SKINNED);
}

TEST_F(SceneMeshes, ShapeAttributesAddToThePrototype) {
    struct Case {
        const char* attributes;
        uint32_t flags;
        float clipDistance;
    };
    // Booleans ignore case ("TRUE" counts) but "yes" is not true. A negative clipDistance becomes
    // 0, and without the attribute the distance is 1000000.
    const Case cases[] = {
        {"", 0, 1000000.0f},
        {R"(castsShadows="true" receiveShadows="TRUE")", SHAPE_CASTS_SHADOWS | SHAPE_RECEIVES_SHADOWS, 1000000.0f},
        {R"(nonRenderable="true" castsShadows="yes")", SHAPE_NON_RENDERABLE, 1000000.0f},
        {R"(clipDistance="250")", 0, 250.0f},
        {R"(clipDistance="-5")", 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        Shape* shape = loadMesh(R"(<f vi="0 1 2" ci="0"/>)", R"(<Material name="a"/>)", "a", c.attributes);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->renderFlags() & (SHAPE_CASTS_SHADOWS | SHAPE_RECEIVES_SHADOWS | SHAPE_NON_RENDERABLE), c.flags);
        EXPECT_FLOAT_EQ(shape->clipDistance, c.clipDistance);
    }
    // Instances share the prototype's geometry and materials.
    TransformGroup* scene = loadBody(R"(<Materials><Material name="a"/></Materials><Shapes><IndexedFaceSet name="m">
      <Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="0 1 0"/></Vertices><Faces shaderlist="a"><f vi="0 1 2" ci="0"/></Faces>
      </IndexedFaceSet></Shapes><Scene><Shape name="one" ref="m"/><Shape name="two" ref="m"/></Scene>)");
    auto* one = findAs<Shape>(scene, "one");
    auto* two = findAs<Shape>(scene, "two");
    EXPECT_EQ(one->geometry(), two->geometry());
    EXPECT_EQ(one->geometry()->getRefCount(), 2);  // the prototype is gone after the load
    EXPECT_EQ(one->materials()[0], two->materials()[0]);
    EXPECT_EQ(one->geometry()->name(), "m");
}

// File paths resolve against the scene's folder ("../textures/base.png" becomes
// "textures/base.png") unless relativePath is false, in which case filename is used as it stands.
TEST_F(SceneMeshes, MaterialAttributesAndMapsFillTheDescription) {
    addTexture("textures/base.png");
    addTexture("textures/normal.png", "bricks_normal.png");
    addTexture("scenes/gloss.png", "bricks.png");
    addTexture("scenes/glow.png", "marker.png");
    addTexture("scenes/custom.png", "marker.png");
    test::writeFile(dir / "scenes/shader.xml", R"(<CustomShader><LodLevel startDistance="0"/></CustomShader>)");
    TransformGroup* scene = loadBody(R"(
  <Files>
    <File name="base" filename="../textures/base.png"/>
    <File name="normal" filename="../textures/normal.png"/>
    <File name="gloss" filename="gloss.png"/>
    <File name="glow" filename="glow.png"/>
    <File name="custom" filename="custom.png"/>
    <File name="shader" filename="shader.xml"/>
    <File name="elsewhere" filename="scenes/gloss.png" relativePath="false"/>
  </Files>
  <Materials>
    <Material name="full" ambientColor="0.5 0.25 0.125" cosPower="7.5" specularColor="0.1 0.2 0.3" alphaBlending="true"
              emissiveCoeff="2" allowFog="false" allowVolumeFog="true" customShader="shader">
      <Texture name="base"/>
      <Texture name="gloss"/>
      <Envmap name="base"/>
      <Normalmap name="normal" bumpDepth="2"/>
      <Glossmap name="elsewhere"/>
      <Emissivemap name="glow" wrap="false"/>
      <Reflectionmap type="cube" resolution="128" refractiveIndex="1.33" bumpScale="0.25" objectMask="0x10"/>
      <Refractionmap coeff="0.75" bumpScale="0.125"/>
      <DepthBlendmap resolution="64" blendDistances="1 2"/>
      <Custommap name="detailMap" texture="custom"/>
      <Custommap name="missingFile" texture="noSuchFile"/>
      <CustomParameter name="tint" value="1 0.5"/>
      <CustomParameter name="noValue"/>
    </Material>
    <Material name="colours" diffuseColor="1 0 0 0.5" emissiveColor="0 1 0" allowFog="FALSE"/>
    <Material name="plain"/>
    <Material name="badSizes"><Reflectionmap type="planar" resolution="0" objectMask="12"/><DepthBlendmap resolution="99999"/></Material>
  </Materials>
  <Shapes><IndexedFaceSet name="m"><Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="0 1 0"/></Vertices>
    <Faces shaderlist="full,colours,plain,badSizes"><f vi="0 1 2" ci="0"/><f vi="0 1 2" ci="1"/><f vi="0 1 2" ci="2"/>
    <f vi="0 1 2" ci="3"/></Faces></IndexedFaceSet></Shapes>
  <Scene><Shape name="s" ref="m"/></Scene>)");
    ASSERT_NE(scene, nullptr) << log.text();
    auto* shape = findAs<Shape>(scene, "s");
    ASSERT_EQ(shape->materials().size(), 4u);

    const MaterialDesc& full = shape->materials()[0]->description();
    EXPECT_EQ(full.name, "full");
    EXPECT_EQ(std::vector<float>(full.ambientColor, full.ambientColor + 3), (std::vector<float>{0.5f, 0.25f, 0.125f}));
    EXPECT_FLOAT_EQ(full.cosPower, 7.5f);
    EXPECT_FLOAT_EQ(full.specularColor[2], 0.3f);
    EXPECT_TRUE(full.alphaBlending);
    EXPECT_FLOAT_EQ(full.emissiveCoeff, 2.0f);
    EXPECT_FALSE(full.allowFog);
    EXPECT_TRUE(full.allowVolumeFog);
    ASSERT_NE(full.baseMap, nullptr);
    EXPECT_EQ(full.baseMap->name(), "textures/base.png");  // the first Texture counts
    ASSERT_NE(full.normalMap, nullptr);
    EXPECT_EQ(full.normalMap->name(), "textures/normal.png");
    // The file's bumpDepth is scaled by 0.035 before it is stored.
    EXPECT_FLOAT_EQ(full.bumpDepth, 2.0f * 0.035f);
    ASSERT_NE(full.glossMap, nullptr);
    EXPECT_EQ(full.glossMap->name(), "scenes/gloss.png");
    ASSERT_NE(full.emissiveMap, nullptr);
    // wrap defaults to true and only wrap="false" turns it off, as the base map shows next.
    EXPECT_FALSE(full.emissiveMap->wrap());
    EXPECT_TRUE(full.baseMap->wrap());
    EXPECT_TRUE(full.reflectionMap);
    EXPECT_TRUE(full.reflectionCube);
    EXPECT_EQ(full.reflectionResolution, 128);
    EXPECT_FLOAT_EQ(full.refractiveIndex, 1.33f);
    EXPECT_FLOAT_EQ(full.reflectionBumpScale, 0.25f);
    EXPECT_EQ(full.reflectionObjectMask, 0u);  // decimal only: "0x10" reads as 0
    EXPECT_TRUE(full.refractionMap);
    EXPECT_FLOAT_EQ(full.refractionCoeff, 0.75f);
    EXPECT_FLOAT_EQ(full.refractionBumpScale, 0.125f);
    EXPECT_TRUE(full.depthBlendMap);
    EXPECT_EQ(full.depthBlendResolution, 64);
    // Only two distances are given, so the third keeps its 0.5 default.
    EXPECT_EQ(std::vector<float>(full.blendDistances, full.blendDistances + 3), (std::vector<float>{1, 2, 0.5f}));
    // The custom map that names an unknown File is dropped, leaving only detailMap.
    ASSERT_EQ(full.customTextureCount, 1);
    EXPECT_STREQ(full.customTextures[0].name, "detailMap");
    EXPECT_EQ(full.customTextures[0].texture->name(), "scenes/custom.png");
    // A parameter without a value is dropped; the one that remains is padded with zeros to four
    // floats.
    ASSERT_EQ(full.customParameterCount, 1);
    EXPECT_STREQ(full.customParameters[0].name, "tint");
    EXPECT_EQ(std::vector<float>(full.customParameters[0].value, full.customParameters[0].value + 4),
              (std::vector<float>{1, 0.5f, 0, 0}));
    ASSERT_NE(full.customShader, nullptr);
    EXPECT_EQ(full.customShader->fileName(), "scenes/shader.xml");

    // Colours without maps become single-colour maps; the diffuse alpha stays, three emissive
    // values mean an opaque emissive colour.
    const MaterialDesc& colours = shape->materials()[1]->description();
    ASSERT_NE(colours.baseMap, nullptr);
    ASSERT_NE(colours.emissiveMap, nullptr);
    // A diffuse or emissive colour with no map is turned into a generated texture whose name
    // starts with this prefix.
    EXPECT_EQ(colours.baseMap->name().rfind("gen_singleColorTexture", 0), 0u);
    EXPECT_TRUE(hasAlpha(*colours.baseMap));
    EXPECT_FALSE(hasAlpha(*colours.emissiveMap));
    // "FALSE" switches fog off just as "false" does.
    EXPECT_FALSE(colours.allowFog);

    const MaterialDesc& plain = shape->materials()[2]->description();
    // Defaults without attributes: no base map, cosPower 20, fog allowed, white ambient.
    EXPECT_EQ(plain.baseMap, nullptr);
    EXPECT_FLOAT_EQ(plain.cosPower, 20.0f);
    EXPECT_TRUE(plain.allowFog);
    EXPECT_EQ(std::vector<float>(plain.ambientColor, plain.ambientColor + 3), (std::vector<float>{1, 1, 1}));

    const MaterialDesc& bad = shape->materials()[3]->description();
    // A planar map is not a cube. Resolution 0 falls back to 256 and 99999 to 512, while the
    // decimal objectMask 12 is read as written.
    EXPECT_FALSE(bad.reflectionCube);
    EXPECT_EQ(bad.reflectionResolution, 256);
    EXPECT_EQ(bad.reflectionObjectMask, 12u);
    EXPECT_EQ(bad.depthBlendResolution, 512);
    EXPECT_NE(log.text().find("Warning: Material badSizes: reflection map resolution 0 is not within 1-8192, using 256\n"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("Warning: Material badSizes: depth blend map resolution 99999 is not within 1-8192, using 512\n"),
              std::string::npos);
}

TEST_F(SceneMeshes, CustomMapsAndParametersHaveTheirLimits) {
    addTexture("scenes/c.png", "marker.png");
    std::string maps, parameters;
    // Seven maps plus one long-named map, and eleven parameters plus one long-named parameter, go
    // past the limits of six and ten.
    for (int i = 0; i < 7; ++i) maps += "<Custommap name=\"map" + std::to_string(i) + "\" texture=\"c\"/>";
    for (int i = 0; i < 11; ++i) parameters += "<CustomParameter name=\"p" + std::to_string(i) + "\" value=\"1 2 3 4\"/>";
    const std::string longName(64, 'x');
    TransformGroup* scene = loadBody(
        R"(<Files><File name="c" filename="c.png"/></Files><Materials><Material name="m"><Custommap name=")" + longName +
        R"(" texture="c"/><CustomParameter name=")" + longName + R"(" value="1"/>)" + maps + parameters +
        R"(</Material></Materials><Shapes><IndexedFaceSet name="mesh"><Vertices><v c="0 0 0"/><v c="1 0 0"/>
        <v c="0 1 0"/></Vertices><Faces shaderlist="m"><f vi="0 1 2" ci="0"/></Faces></IndexedFaceSet></Shapes>
        <Scene><Shape name="s" ref="mesh"/></Scene>)");
    ASSERT_NE(scene, nullptr) << log.text();
    const MaterialDesc& d = findAs<Shape>(scene, "s")->materials()[0]->description();
    // The long-named entries are refused and the rest fill up to the limit, so the seventh map and
    // the eleventh parameter are left out.
    EXPECT_EQ(d.customTextureCount, 6);
    EXPECT_EQ(d.customParameterCount, 10);
    for (const std::string& message :
         {"Error: too long custom texture name '" + longName + "'! Maximal 64allowed.\n",
          "Error: too long custom parameter name '" + longName + "'! Maximal 64allowed.\n",
          std::string("Error: too many custom textures! Maximal 6allowed.\n"),
          std::string("Error: too many custom parameters! Maximal 10allowed.\n")})
        EXPECT_NE(log.text().find(message), std::string::npos) << message;
    // The refused maps gave their texture back: only the material's six references remain.
    EXPECT_EQ(d.customTextures[0].texture->getRefCount(), 6);
}

TEST_F(SceneMeshes, EqualMaterialsAreShared) {
    // x and y differ only in name, so their descriptions match in every other field.
    TransformGroup* scene = loadBody(R"(<Materials><Material name="x" cosPower="3"/><Material name="y" cosPower="3"/>
      </Materials><Shapes><IndexedFaceSet name="m"><Vertices><v c="0 0 0"/><v c="1 0 0"/><v c="0 1 0"/></Vertices>
      <Faces shaderlist="x,y"><f vi="0 1 2" ci="0"/><f vi="0 1 2" ci="1"/></Faces></IndexedFaceSet></Shapes>
      <Scene><Shape name="s" ref="m"/></Scene>)");
    ASSERT_NE(scene, nullptr);
    const auto& materials = findAs<Shape>(scene, "s")->materials();
    ASSERT_EQ(materials.size(), 2u);
    // Both batches point to the same Material object, not two equal copies.
    EXPECT_EQ(materials[0], materials[1]);
}

} // namespace
} // namespace talven
