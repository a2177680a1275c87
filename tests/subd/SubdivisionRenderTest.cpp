// A "subd_" mesh drawn by the real executable from a scene file, seen from three distances (the
// control mesh, then levels 1 and 2) and from inside its bounding sphere, compared with the
// reference images in the repository. A closed curve around it shows its control polygon in its
// vertex colour, in every view.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

// An octahedron of radius 30 with vertices shared between its faces (a closed mesh, so it can be
// refined) and normals pointing away from its centre.
std::string octahedronScene() {
    const int axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    std::ostringstream mesh;
    mesh << "<IndexedFaceSet name=\"subd_gem\"><Vertices>";
    for (const auto& a : axes) mesh << "<v c=\"" << a[0] * 30 << ' ' << a[1] * 30 << ' ' << a[2] * 30 << "\"/>";
    mesh << "</Vertices><Faces shaderlist=\"stone\">";
    for (const auto& f : faces) {
        mesh << "<f vi=\"" << f[0] << ' ' << f[1] << ' ' << f[2] << "\" n=\"";
        for (int k = 0; k < 3; ++k)
            mesh << axes[f[k]][0] << ' ' << axes[f[k]][1] << ' ' << axes[f[k]][2] << (k < 2 ? " " : "");
        mesh << "\" ci=\"0\"/>";
    }
    mesh << "</Faces></IndexedFaceSet>";
    return R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="gem" version="1.5">
  <Materials><Material name="stone" diffuseColor="0.85 0.55 0.3 1" specularColor="0.5 0.5 0.5" cosPower="30"/></Materials>
  <Shapes>)" + mesh.str() + R"(
    <NurbsCurve name="orbit" form="closed"><cv c="42 -8 0"/><cv c="0 -8 -42"/><cv c="-42 -8 0"/><cv c="0 -8 42"/></NurbsCurve>
  </Shapes>
  <Scene>
    <Shape name="gem" ref="subd_gem"/>
    <Shape name="orbit" ref="orbit"/>
    <Light name="sun" type="directional" rotation="-40 30 0" diffuseColor="1 1 0.95" specularColor="1 1 1"/>
  </Scene>
</i3D>
)";
}

// The camera stands at each distance from the centre in turn (above the mesh's plane by a quarter
// of it, looking at the centre) for four frames; the last frame of each is saved.
std::string shotsScript() {
    return R"(
shots = {{130, "far.png"}, {105, "middle.png"}, {70, "near.png"}, {29, "inside.png"}}
frames = 0
function place(d)
    setTranslation(camera, 0, 0.25 * d, d)
    setRotation(camera, -math.atan(0.25), 0, 0)
end
function init()
    local scene = loadI3DFile("gem.i3d")
    print("loaded " .. tostring(scene ~= 0))
    link(getRootNode(), scene)
    camera = createCamera("camera", 55, 0.25, 400)
    link(getRootNode(), camera)
    setCamera(camera)
    setAmbientColor(0.25, 0.25, 0.3)
end
function update(dt)
    frames = frames + 1
    local shot = shots[math.floor((frames + 3) / 4)]
    if frames % 4 == 1 then
        if shot then place(shot[1]) else requestExit() end
    elseif frames % 4 == 0 then
        saveScreenshot(shot[2])
    end
end
)";
}

TEST(SubdivisionRender, MeshRefinesNearTheCameraAndDrawsFromInsideItsBounds) {
    TestGame game;
    game.writeGameXml(test::smallWindowGameXml());
    game.addFile("gem.i3d", octahedronScene());
    game.addFile("main.lua", shotsScript());
    const EngineRun run = test::runShotGame(game);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("loaded true"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
    // Distances from the bounding sphere: 100 (beyond the active 96: control mesh), 75 (level 1),
    // 40 (level 2) and inside (level 2, whole).
    for (const char* shot : {"far", "middle", "near", "inside"}) {
        const test::CompareResult result = test::compareWithReference(game.gameDir() + "/" + shot + ".png",
                                                                      std::string("subd_") + shot + ".png", {8, 0.003});
        EXPECT_TRUE(result.matches) << shot << ": " << result.message;
    }
}

} // namespace
} // namespace talven
