// Curves and subdivision meshes from files: the curve's form and points, its control-polygon
// buffer on the device, and "subd_" meshes that become subdivision surfaces shared by their
// instances.
#include "sceneio/LoadTestSupport.h"

#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/Shape.h"
#include "scenegraph/SplineGeometry.h"
#include "subd/SubDsGeometry.h"

namespace talven {
namespace {

using test::findAs;
using test::findNode;

// Adds nothing to the base fixture; each test builds its document through loadBody and reads the
// loader's messages from log.
class SceneCurves : public test::SceneLoadTest {};

TEST_F(SceneCurves, FormPointsAndControlPolygonComeFromTheFile) {
    TransformGroup* scene = loadBody(R"(<Shapes>
    <NurbsCurve name="open" form="open"><cv c="0 0 0"/><cv/><cv c="6 0 0"/></NurbsCurve>
    <NurbsCurve name="loop" form="periodic"><cv c="1 0 1"/><cv c="-1 0 1"/><cv c="-1 0 -1"/><cv c="1 0 -1"/></NurbsCurve>
    <NurbsCurve name="upper" form="Open"><cv c="0 0 0"/><cv c="0 0 -3"/></NurbsCurve>
  </Shapes>
  <Scene>
    <Shape name="a" ref="open" translation="0 2 0"/><Shape name="b" ref="open"/>
    <Shape name="c" ref="loop"/><Shape name="d" ref="upper"/>
  </Scene>)");
    ASSERT_NE(scene, nullptr) << log.text();
    // The cv without c in "open" is dropped without a warning, so the log must hold no "Warning"
    // at all.
    EXPECT_EQ(log.text().find("Warning"), std::string::npos) << log.text();
    struct Case {
        const char* shape;
        int closed;
        int points;
        int lineVertices;  // the closed polygon returns to its first point
    };
    // Only "open" exactly makes an open curve; a cv without c is skipped.
    const Case cases[] = {{"a", 0, 2, 2}, {"c", 1, 4, 5}, {"d", 1, 2, 3}};
    // Worked counts: "a" has three cvs, one without c, so 2 points and 2 line vertices; "c" is
    // closed with 4 points, so 4 + 1 = 5; "d" reads "Open", not "open", so it is closed and gets 2
    // + 1 = 3.
    for (const Case& c : cases) {
        Shape* shape = findAs<Shape>(scene, c.shape);
        ASSERT_TRUE(shape && (shape->getTypeFlags() & kShapeBit)) << c.shape;
        const SplineCurve* curve = shapeSplineCurve(*shape);
        ASSERT_NE(curve, nullptr) << c.shape;
        EXPECT_EQ(curve->closed, c.closed) << c.shape;
        EXPECT_EQ(curve->controlPointCount, c.points) << c.shape;
        const auto& batches = static_cast<SplineGeometry*>(shape->geometry())->batches();
        ASSERT_EQ(batches.size(), 1u) << c.shape;
        EXPECT_EQ(batches[0].primitive, int(PRIM_LINE_STRIP)) << c.shape;
        EXPECT_EQ(batches[0].vertexCount, c.lineVertices) << c.shape;
        ASSERT_NE(batches[0].vertexBuffer, nullptr) << c.shape;
        // Each line vertex takes seven floats in the device buffer, so "c" needs 5 * 7 * 4 = 140
        // bytes.
        EXPECT_EQ(batches[0].vertexBuffer->getSize(), size_t(c.lineVertices) * 7 * sizeof(float)) << c.shape;
        // A curve gets one material even though this document declares none.
        EXPECT_EQ(shape->materials().size(), 1u) << c.shape;
    }
    // Instances share the curve; each samples it through its own transform.
    Shape* a = findAs<Shape>(scene, "a");
    Shape* b = findAs<Shape>(scene, "b");
    // Both shapes refer to the same curve object, and the geometry keeps the curve's own name.
    EXPECT_EQ(a->geometry(), b->geometry());
    EXPECT_EQ(a->geometry()->name(), "open");
    const Vector3 pa = splineWorldPosition(*shapeSplineCurve(*a), a->getWorldMatrix(), 0.0f);
    const Vector3 pb = splineWorldPosition(*shapeSplineCurve(*b), b->getWorldMatrix(), 0.0f);
    // Parameter 0 lands on (1, 0, 0) of the shared curve; a's translation of 0 2 0 moves only y,
    // which is why the two results differ by 2.
    EXPECT_EQ(pa, Vector3(1, 2, 0));
    EXPECT_EQ(pb, Vector3(1, 0, 0));
}

TEST_F(SceneCurves, SubdMeshesBecomeSubdivisionSurfacesSharedByTheirInstances) {
    // A closed tetrahedron, and the same faces under a plain name.
    const std::string faces = R"(<Vertices><v c="1 1 1"/><v c="1 -1 -1"/><v c="-1 1 -1"/><v c="-1 -1 1"/></Vertices>
      <Faces shaderlist="m"><f vi="0 1 2" ci="0"/><f vi="0 3 1" ci="0"/><f vi="0 2 3" ci="0"/><f vi="1 3 2" ci="0"/></Faces>)";
    TransformGroup* scene = loadBody("<Materials><Material name=\"m\"/></Materials><Shapes>"
                                     "<IndexedFaceSet name=\"subd_tetra\">" + faces + "</IndexedFaceSet>"
                                     "<IndexedFaceSet name=\"tetra\">" + faces + "</IndexedFaceSet></Shapes>"
                                     "<Scene><Shape name=\"near\" ref=\"subd_tetra\"/><Shape name=\"far\" ref=\"subd_tetra\"/>"
                                     "<Shape name=\"plain\" ref=\"tetra\"/></Scene>");
    ASSERT_NE(scene, nullptr) << log.text();
    EXPECT_EQ(log.text().find("Warning"), std::string::npos) << log.text();
    Shape* nearShape = findAs<Shape>(scene, "near");
    Shape* farShape = findAs<Shape>(scene, "far");
    // The "subd_" prefix on the mesh name is what makes this geometry a subdivision surface rather
    // than an indexed face set.
    ASSERT_EQ(nearShape->geometry()->kind(), uint32_t(Geometry::KIND_SUBDS));
    EXPECT_EQ(nearShape->geometry(), farShape->geometry());
    auto* surface = static_cast<SubDsGeometry*>(nearShape->geometry());
    // Every edge of the tetrahedron has two triangles, so the surface is closed and can be
    // refined.
    EXPECT_TRUE(surface->refinable());
    EXPECT_EQ(surface->builtLevels(), 1);  // nothing is refined before a camera comes close
    // The control mesh holds the file's four faces as four triangles, unrefined.
    EXPECT_EQ(surface->controlMesh().mesh().triangles.size(), 4u);
    EXPECT_EQ(nearShape->materials().size(), 1u);
    // The same faces under a name without the prefix stay an ordinary indexed face set.
    EXPECT_EQ(findAs<Shape>(scene, "plain")->geometry()->kind(), uint32_t(Geometry::KIND_INDEXED_FACE_SET));
}

} // namespace
} // namespace talven
