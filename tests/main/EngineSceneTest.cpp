// The scene as a game script sees it through the real executable: root node and active camera,
// what happens when a script deletes them, projection to the window and back, and overlays.
#include "support/ImageCompare.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

EngineRun runScript(TestGame& game, const std::string& script) {
    return game.runMainScript(script, 120);
}

std::string gameXml(int width, int height) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic>
    <display><width>)" +
           std::to_string(width) + "</width><height>" + std::to_string(height) +
           R"(</height><bpp>32</bpp><fullscreen>false</fullscreen><vsync>false</vsync></display>
  </graphic>
  <logging><file enable="true" filename="log.txt"/></logging>
  <development><controls>true</controls></development>
</game>
)";
}

TEST(EngineScene, RootAndCameraRefuseEntitiesOfTheWrongClass) {
    TestGame game;
    const EngineRun run = runScript(game, R"(
function init()
    root = getRootNode()
    camera = getCamera()
    config = loadXMLFile("config", "missing.xml")
    group = createTransformGroup("group")
    print("ids ", config, " ", group)
    setRootNode(config)
    setCamera(group)
    setCamera(config)
    setRootNode(999999)  -- names nothing: ignored without a word
    setCamera(999999)
    print("kept ", getRootNode() == root, " ", getCamera() == camera, " ", root ~= 0)
    -- The right classes are taken; a camera is a node, so it may also be the root.
    other = createCamera("other", 60, 1, 100)
    setCamera(other)
    setRootNode(other)
    print("taken ", getCamera() == other, " ", getRootNode() == other)
end
function update(dt) requestExit() end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    const std::vector<std::string> ids = test::wordsAfter(run.log, "ids ");
    ASSERT_EQ(ids.size(), 2u) << run.log;
    for (const std::string& line : {"Error: setRootNode, entity " + ids[0] + " is not a node\n",
                                    "Error: setCamera, entity " + ids[1] + " is not a camera\n",
                                    "Error: setCamera, entity " + ids[0] + " is not a camera\n",
                                    std::string("kept true true true\n"), std::string("taken true true\n")})
        EXPECT_NE(run.log.find(line), std::string::npos) << line << run.log;
    EXPECT_EQ(run.log.find("999999"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error: setRootNode, entity " + ids[1]), std::string::npos) << run.log;
}

TEST(EngineScene, DeletingTheActiveCameraAndTheRootLeavesTheGameRunning) {
    TestGame game;
    const EngineRun run = runScript(game, R"(
frames = 0
drawn = 0
function draw() drawn = drawn + 1 end
function update(dt)
    frames = frames + 1
    if frames == 2 then
        root = getRootNode()
        print("children before ", getNumOfChildren(root))
        delete(getCamera())
        print("camera gone ", tostring(getCamera()), " ", getNumOfChildren(root), " ", tostring((project(0, 0, -10))))
    elseif frames == 4 then
        second = createCamera("second", 60, 0.5, 100)
        link(root, second)
        setCamera(second)
        print("second active ", getCamera() == second)
    elseif frames == 6 then
        delete(root)  -- takes the second camera with it
        print("root gone ", getRootNode(), " ", tostring(getCamera()))
    elseif frames == 8 then
        newRoot = createTransformGroup("new root")
        third = createCamera("third", 60, 0.5, 100)
        link(newRoot, third)
        setRootNode(newRoot)
        setCamera(third)
        print("recovered ", getRootNode() == newRoot, " ", getCamera() == third)
    elseif frames == 12 then
        print("drawn ", drawn)
        requestExit()
    end
end
)");
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    const char* expectedOrder[] = {"children before 1\n", "camera gone nil 0 nil\n", "second active true\n",
                                   "root gone 0 nil\n", "recovered true true\n", "drawn 11\n"};
    size_t at = 0;
    for (const char* line : expectedOrder) {
        at = test::findAfter(run.log, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << run.log;
    }
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
}

// One projected point as the script reports it: the camera's lens, the point in camera space,
// where it landed in the window and where unProject brought it back to, and the world point.
struct Projected {
    std::string label;
    double fov = 0, nearClip = 0, farClip = 0;
    double local[3] = {}, window[3] = {}, back[3] = {}, world[3] = {};
};

std::vector<Projected> parseProjected(const std::string& log) {
    std::vector<Projected> points;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("P ", 0) != 0) continue;
        std::istringstream in(line.substr(2));
        Projected p;
        in >> p.label >> p.fov >> p.nearClip >> p.farClip;
        for (double* group : {p.local, p.window, p.back, p.world})
            for (int i = 0; i < 3; ++i) in >> group[i];
        if (in) points.push_back(p);
    }
    return points;
}

TEST(EngineScene, ProjectAndUnProjectRoundTripAtSeveralWindowSizes) {
    const char* script = R"(
function report(label, cam, fov, near, far, lx, ly, lz)
    local x, y, z = localToWorld(cam, lx, ly, lz)
    local wx, wy, wd = project(x, y, z)
    local bx, by, bz = unProject(wx, wy, wd)
    print(string.format("P %s %.6f %.6f %.6f %.6f %.6f %.6f %.9f %.9f %.9f %.6f %.6f %.6f %.6f %.6f %.6f",
        label, fov, near, far, lx, ly, lz, wx, wy, wd, bx, by, bz, x, y, z))
end
function points(label, cam, fov, near, far)
    report(label, cam, fov, near, far, 0, 0, -10)
    report(label, cam, fov, near, far, 2, 1, -10)
    report(label, cam, fov, near, far, -3, -2, -25)
    report(label, cam, fov, near, far, 1, 4, -50)
    report(label, cam, fov, near, far, 0.5, -0.5, -1)
end
frames = 0
function update(dt)
    frames = frames + 1
    if frames == 2 then
        local wx, wy = project(0, 0, -10)
        print(string.format("front %.6f %.6f", wx, wy))
        points("default", getCamera(), 55, 0.25, 10000)
        moved = createCamera("moved", 40, 1, 1000)
        link(getRootNode(), moved)
        setTranslation(moved, 5, 2, 20)
        setRotation(moved, 0.2, 0.4, 0.1)
        setCamera(moved)
        points("moved", moved, 40, 1, 1000)
        requestExit()
    end
end
)";
    struct Size {
        int width, height;
    };
    // The last one is wider than 4:3, so a wrong aspect ratio shows.
    for (const Size size : {Size{320, 240}, Size{800, 600}, Size{1024, 768}, Size{640, 360}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        TestGame game;
        game.writeGameXml(gameXml(size.width, size.height));
        const EngineRun run = runScript(game, script);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
        EXPECT_NE(run.log.find("front 0.500000 0.500000\n"), std::string::npos) << run.log;

        const std::vector<Projected> points = parseProjected(run.log);
        ASSERT_EQ(points.size(), 10u) << run.log;
        const double aspect = double(size.width) / size.height;
        for (const Projected& p : points) {
            SCOPED_TRACE(p.label + " (" + std::to_string(p.local[0]) + ", " + std::to_string(p.local[1]) + ", " +
                         std::to_string(p.local[2]) + ")");
            // In camera space the window position follows from the lens alone.
            const double distance = -p.local[2];
            const double halfHeight = distance * std::tan(p.fov * M_PI / 360.0);
            EXPECT_NEAR(p.window[0], 0.5 + 0.5 * p.local[0] / (halfHeight * aspect), 1e-4);
            EXPECT_NEAR(p.window[1], 0.5 + 0.5 * p.local[1] / halfHeight, 1e-4);
            const double n = p.nearClip, f = p.farClip;
            const double ndcDepth = (f + n) / (f - n) - 2.0 * f * n / ((f - n) * distance);
            EXPECT_NEAR(p.window[2], (ndcDepth + 1.0) * 0.5, 1e-5);
            // Depth resolution shrinks with distance, so the way back is allowed to stray with it.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.back[i], p.world[i], 1e-4 * distance) << "axis " << i;
        }
    }
}

// A 4x4 picture in four 2x2 quadrants: blue top left, white top right, red bottom left, green
// bottom right. Linear filtering between equal texels keeps the quadrant centres exact.
test::Image8 quadrantPicture() {
    test::Image8 image;
    image.width = image.height = 4;
    image.channels = 4;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const bool top = row < 2, left = column < 2;
            const uint8_t r = (!top && left) || (top && !left) ? 255 : 0;
            const uint8_t g = (!top && !left) || (top && !left) ? 255 : 0;
            const uint8_t b = top ? 255 : 0;
            image.pixels.insert(image.pixels.end(), {r, g, b, 255});
        }
    }
    return image;
}

TEST(EngineScene, OverlaysAppearWhereAndHowTheScriptDrawsThem) {
    TestGame game;
    game.writeGameXml(gameXml(320, 240));
    ASSERT_TRUE(test::writePng(game.gameDir() + "/quad.png", quadrantPicture()));
    const EngineRun run = runScript(game, R"(
frames = 0
function init()
    plain = createOverlay("plain", "quad.png")
    tinted = createOverlay("tinted", "quad.png")
    setOverlayColor(tinted, 1, 0.5, 1, 0.5)
    setOverlayUVs(tinted, 1, 0, 1, 1, 0, 0, 0, 1)  -- mirrored left to right
    print("overlays ", getClassName(plain), " ", getClassName(tinted))
end
function draw()
    -- One overlay twice in a frame: the second place must not overwrite the first.
    renderOverlay(plain, 0.05, 0.05, 0.25, 0.25)
    renderOverlay(plain, 0.05, 0.6, 0.25, 0.25)
    renderOverlay(tinted, 0.55, 0.3, 0.4, 0.5)
end
function update(dt)
    frames = frames + 1
    if frames == 3 then saveScreenshot("overlays.png") end
    if frames == 4 then requestExit() end
end
)");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    EXPECT_NE(run.log.find("overlays Overlay Overlay\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;

    const test::Image8 shot = test::loadPng(game.gameDir() + "/overlays.png");
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 240);
    struct Probe {
        const char* where;
        int x, yUp;  // pixel column, and pixel row counted from the bottom
        int r, g, b;
    };
    // plain at (0.05, 0.05) and (0.05, 0.6), 80 x 60 pixels: quadrant centres 20 and 60 pixels from
    // the left, 15 and 45 from the bottom. tinted at (0.55, 0.3), 128 x 120 pixels, mirrored, its
    // colour (1, 0.5, 1) at half alpha over the black background.
    const Probe probes[] = {
        {"plain low, bottom left", 36, 27, 255, 0, 0},
        {"plain low, bottom right", 76, 27, 0, 255, 0},
        {"plain low, top left", 36, 57, 0, 0, 255},
        {"plain low, top right", 76, 57, 255, 255, 255},
        {"plain high, bottom left", 36, 159, 255, 0, 0},
        {"plain high, top right", 76, 189, 255, 255, 255},
        {"tinted, bottom left", 208, 102, 0, 64, 0},
        {"tinted, bottom right", 272, 102, 128, 0, 0},
        {"tinted, top left", 208, 162, 128, 64, 128},
        {"tinted, top right", 272, 162, 0, 0, 128},
        {"between the overlays", 160, 120, 0, 0, 0},
        {"below plain", 36, 6, 0, 0, 0},
        {"between the plain ones", 56, 108, 0, 0, 0},
    };
    for (const Probe& p : probes) {
        const size_t at = (size_t(shot.height - 1 - p.yUp) * size_t(shot.width) + size_t(p.x)) * 3;
        EXPECT_NEAR(shot.pixels[at], p.r, 3) << p.where;
        EXPECT_NEAR(shot.pixels[at + 1], p.g, 3) << p.where;
        EXPECT_NEAR(shot.pixels[at + 2], p.b, 3) << p.where;
    }
    // The whole picture, edges and filtering included, on the software rasteriser every machine
    // uses here: a small channel tolerance for rounding in filtering and blending.
    const test::CompareResult result =
        test::compareWithReference(game.gameDir() + "/overlays.png", "engine_overlays.png", {8, 0.002});
    EXPECT_TRUE(result.matches) << result.message;
}

} // namespace
} // namespace talven
