// Fog as numbers: the real executable draws unlit quads of one colour at known distances, and the
// pixel at each quad's centre must be the surface colour blended towards the fog colour by the fog
// formula of the mode (linear, exp, exp2; volume fog by the part of the view ray below its plane).
// Mode words are compared exactly: any other word switches the fog off.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

struct Vec {
    double x, y, z;
};

const Vec kCamera{0.0, 1.0, 0.0};
constexpr int kWidth = 320, kHeight = 240;  // the test game's window
// Quad centres: the nearest lies before the linear fog's start, the farthest beyond its end.
const Vec kQuads[] = {{-1.8, 0.0, -4.0}, {-1.8, 0.0, -12.0}, {3.6, 0.0, -24.0}, {21.6, 0.0, -48.0}};
constexpr double kSurface[3] = {0.2, 0.4, 0.8};  // exact in 8 bits: 51, 102, 204
constexpr double kFogColor[3] = {0.9, 0.7, 0.3};
constexpr double kVolumeColor[3] = {0.3, 0.9, 0.5};

enum class Formula { None, Linear, Exp, Exp2 };

struct FogCase {
    const char* name;
    const char* call;  // what the script does after switching both fogs off
    Formula formula;
    double startOrDensity, end;
    bool volume;
    double planeY;  // volume fog only
};

const FogCase kCases[] = {
    {"no fog", "", Formula::None, 0, 0, false, 0},
    {"linear", "setFog(\"linear\", 5, 45, 0.9, 0.7, 0.3)", Formula::Linear, 5, 45, false, 0},
    {"exp", "setFog(\"exp\", 0.04, 0, 0.9, 0.7, 0.3)", Formula::Exp, 0.04, 0, false, 0},
    {"exp2", "setFog(\"exp2\", 0.03, 0, 0.9, 0.7, 0.3)", Formula::Exp2, 0.03, 0, false, 0},
    // Wrongly cased or padded words are no mode: the fog is off.
    {"Linear", "setFog(\"Linear\", 5, 45, 0.9, 0.7, 0.3)", Formula::None, 0, 0, false, 0},
    {"EXP", "setFog(\"EXP\", 0.04, 0, 0.9, 0.7, 0.3)", Formula::None, 0, 0, false, 0},
    {"exp2 padded", "setFog(\"exp2 \", 0.03, 0, 0.9, 0.7, 0.3)", Formula::None, 0, 0, false, 0},
    // The camera and every quad below the plane: the whole way to the surface is fogged.
    {"volume exp", "setVolumeFog(\"exp\", 0.05, 0, 100, 0.3, 0.9, 0.5)", Formula::Exp, 0.05, 0, true, 100},
    // The camera above the plane, the quads below it: half of each view ray lies in the fog.
    {"volume linear", "setVolumeFog(\"linear\", 2, 30, 0.5, 0.3, 0.9, 0.5)", Formula::Linear, 2, 30, true, 0.5},
    {"volume Exp", "setVolumeFog(\"Exp\", 0.05, 0, 100, 0.3, 0.9, 0.5)", Formula::None, 0, 0, true, 100},
};

double fogAmount(const FogCase& c, const Vec& point) {
    const double dx = point.x - kCamera.x, dy = point.y - kCamera.y, dz = point.z - kCamera.z;
    double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (c.volume) {
        // The share of the straight line from the camera to the point that lies below the plane.
        const double cameraBelow = c.planeY - kCamera.y, pointBelow = c.planeY - point.y;
        if (cameraBelow < 0 && pointBelow < 0) distance = 0;
        else if (cameraBelow < 0 || pointBelow < 0)
            distance *= std::max(cameraBelow, pointBelow) / std::abs(pointBelow - cameraBelow);
    }
    switch (c.formula) {
    case Formula::None: return 0;
    case Formula::Linear: return std::clamp((distance - c.startOrDensity) / (c.end - c.startOrDensity), 0.0, 1.0);
    case Formula::Exp: return 1 - std::exp(-c.startOrDensity * distance);
    case Formula::Exp2: return 1 - std::exp(-(c.startOrDensity * distance) * (c.startOrDensity * distance));
    }
    return 0;
}

std::string sceneFile() {
    std::ostringstream shapes;
    for (size_t i = 0; i < std::size(kQuads); ++i) {
        const double size = -kQuads[i].z * 0.1;  // the same size on screen at every distance
        shapes << "    <Shape name=\"quad" << i << "\" ref=\"quadMesh\" translation=\"" << kQuads[i].x << ' '
               << kQuads[i].y << ' ' << kQuads[i].z << "\" scale=\"" << size << ' ' << size << " 1\"/>\n";
    }
    return R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="fog" version="1.5">
  <Materials><Material name="blue" diffuseColor="0.2 0.4 0.8 1" allowVolumeFog="true"/></Materials>
  <Shapes>
    <IndexedFaceSet name="quadMesh">
      <Vertices><v c="-1 -1 0"/><v c="1 -1 0"/><v c="1 1 0"/><v c="-1 1 0"/></Vertices>
      <Faces shaderlist="blue"><f vi="0 1 2 3" n="0 0 1 0 0 1 0 0 1 0 0 1" ci="0"/></Faces>
    </IndexedFaceSet>
  </Shapes>
  <Scene>
)" + shapes.str() +
           R"(  </Scene>
</i3D>
)";
}

// Each case gets its own frame and screenshot; the script reports where each quad's centre lies on
// the screen.
std::string script() {
    std::ostringstream s;
    s << "cases = {\n";
    for (const FogCase& c : kCases) s << "    function() " << c.call << " end,\n";
    s << "}\nquads = {";
    for (const Vec& q : kQuads) s << "{" << q.x << ", " << q.y << ", " << q.z << "}, ";
    s << "}\nwidth, height = " << kWidth << ", " << kHeight << "\n"
      << R"(
function init()
    link(getRootNode(), loadI3DFile("scene.i3d"))
    local camera = createCamera("camera", 55, 1, 200)
    link(getRootNode(), camera)
    setTranslation(camera, )"
      << kCamera.x << ", " << kCamera.y << ", " << kCamera.z << R"()
    setCamera(camera)
    setAmbientColor(1, 1, 1)
end
frames = 0
function update(dt)
    frames = frames + 1
    if frames == 1 then
        -- The pixel under each quad's centre, and the point of the quad that its centre shows.
        for i, q in ipairs(quads) do
            local x, y, depth = project(q[1], q[2], q[3])
            local column, row = math.floor(x * width), math.floor((1 - y) * height)
            local px, py, pz = unProject((column + 0.5) / width, 1 - (row + 0.5) / height, depth)
            print("quad " .. (i - 1) .. " " .. column .. " " .. row .. " " .. px .. " " .. py .. " " .. pz)
        end
    end
    local index = frames - 1
    if cases[index] then
        setFog("none", 0, 1, 1, 1, 1)
        setVolumeFog("none", 0, 0, 0, 1, 1, 1)
        cases[index]()
        saveScreenshot("fog" .. index .. ".png")
    elseif index > #cases then
        requestExit()
    end
end
)";
    return s.str();
}

TEST(EngineFog, PixelsAtKnownDistancesFollowTheFogFormulaOfEachMode) {
    TestGame game;
    game.writeGameXml(TestGame::defaultGameXml());
    game.addFile("scene.i3d", sceneFile());
    game.addFile("main.lua", script());
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "100";  // a backstop; the script ends itself
    const EngineRun run = game.run(options);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;

    // 8-bit output of a blend computed in floats: within one step of rounding, and one to spare.
    constexpr int kTolerance = 2;
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const FogCase& c = kCases[i];
        SCOPED_TRACE(c.name);
        const test::Image8 shot = test::loadPng(game.gameDir() + "/fog" + std::to_string(i + 1) + ".png");
        ASSERT_TRUE(shot.valid());
        ASSERT_EQ(shot.width, kWidth);
        ASSERT_EQ(shot.height, kHeight);
        for (size_t q = 0; q < std::size(kQuads); ++q) {
            const std::vector<std::string> at = test::wordsAfter(run.log, "quad " + std::to_string(q) + " ");
            ASSERT_EQ(at.size(), 5u) << run.log;
            const int column = std::stoi(at[0]), row = std::stoi(at[1]);
            ASSERT_TRUE(column >= 0 && column < shot.width && row >= 0 && row < shot.height) << column << " " << row;
            // Near the far quad one pixel spans a fifth of a metre: the point the pixel shows counts.
            const Vec point{std::stod(at[2]), std::stod(at[3]), std::stod(at[4])};
            EXPECT_NEAR(point.z, kQuads[q].z, 0.05);
            const double amount = fogAmount(c, point);
            const double* fog = c.volume ? kVolumeColor : kFogColor;
            const uint8_t* pixel = &shot.pixels[(static_cast<size_t>(row) * shot.width + column) * 3];
            for (int channel = 0; channel < 3; ++channel) {
                const double expected =
                    255.0 * (kSurface[channel] + (fog[channel] - kSurface[channel]) * amount);
                EXPECT_NEAR(pixel[channel], expected, kTolerance)
                    << "quad " << q << " channel " << channel << ", fog amount " << amount;
            }
        }
    }
}

} // namespace
} // namespace talven
