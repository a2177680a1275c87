// The loop against a software rasteriser that cannot keep up: offscreen, nothing in the window
// system blocks the swap, so without a bound on frames in flight the loop submits frames far ahead
// of the rasteriser, its queued frames grow memory, the script's clock counts submissions, and exit
// waits for the whole backlog. A fill-bound scene runs 600 frames and reports what it saw.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace talven {
namespace {

using test::EngineRun;
using test::TestGame;

// Six lit, half-transparent planes, each filling the window, one behind the other: every pixel
// is shaded and blended six times a frame.
std::string fillScene() {
    std::string nodes;
    for (int i = 0; i < 6; ++i)
        nodes += "    <Shape name=\"layer" + std::to_string(i) + "\" ref=\"plane\" translation=\"0 0 " +
                 std::to_string(-0.1f * float(i)) + "\"/>\n";
    return R"(<?xml version="1.0" encoding="iso-8859-1"?>
<i3D name="fill" version="1.5">
  <Materials>
    <Material name="glass" diffuseColor="0.6 0.7 0.8 0.1" specularColor="0.5 0.5 0.5" cosPower="40" alphaBlending="true"/>
  </Materials>
  <Shapes>
    <IndexedFaceSet name="plane">
      <Vertices><v c="-40 -30 0"/><v c="40 -30 0"/><v c="40 30 0"/><v c="-40 30 0"/></Vertices>
      <Faces shaderlist="glass"><f vi="0 1 2 3" n="0 0 1 0 0 1 0 0 1 0 0 1" ci="0"/></Faces>
    </IndexedFaceSet>
  </Shapes>
  <Scene>
    <Light name="red" type="point" translation="-3 2 2" diffuseColor="1 0.3 0.3" range="30"/>
    <Light name="green" type="point" translation="3 2 2" diffuseColor="0.3 1 0.3" range="30"/>
    <Light name="blue" type="point" translation="0 -2 2" diffuseColor="0.3 0.3 1" range="30"/>
)" + nodes + R"(  </Scene>
</i3D>
)";
}

// Seconds since boot, from the same clock the script reads.
double uptimeSeconds() {
    std::ifstream in("/proc/uptime");
    double seconds = 0.0;
    in >> seconds;
    return seconds;
}

TEST(EngineFramePacing, AFillBoundSceneKeepsMemoryFlatAndItsClockTrue) {
    TestGame game;
    game.addFile("fill.i3d", fillScene());
    game.writeGameXml(R"(<?xml version="1.0" encoding="utf-8"?>
<game>
  <graphic>
    <display><width>640</width><height>480</height><bpp>32</bpp><fullscreen>false</fullscreen><vsync>false</vsync></display>
  </graphic>
  <logging><file enable="true" filename="log.txt"/></logging>
</game>
)");
    game.addFile("main.lua", R"(
local function residentBytes()
    local file = io.open("/proc/self/statm")
    local _, pages = file:read("*n", "*n")
    file:close()
    return pages * 4096
end
local function uptime()
    local file = io.open("/proc/uptime")
    local seconds = file:read("*n")
    file:close()
    return seconds
end
frames = 0
function init()
    local scene = loadI3DFile("fill.i3d")
    link(getRootNode(), scene)
    local camera = createCamera("view", 60, 0.5, 100)
    link(getRootNode(), camera)
    setTranslation(camera, 0, 0, 6)
    setCamera(camera)
end
function update(dt)
    frames = frames + 1
    if frames == 100 then
        memory100, time100, fps100 = residentBytes(), uptime(), getFrameRate()
    elseif frames == 600 then
        print(string.format("pacing %d %d %.2f %.2f %.2f %.2f", memory100, residentBytes(), time100, uptime(),
                            fps100, getFrameRate()))
        requestExit()
    end
end
)");
    TestGame::Options options;
    options.args = {"-script", "main.lua"};
    options.env["TALVEN_MAX_FRAMES"] = "700";  // a backstop; the script ends itself
    options.timeoutMs = 100000;                 // 600 frames at a software rasteriser's pace
    const EngineRun run = game.run(options);
    const double exited = uptimeSeconds();
    ASSERT_EQ(run.exitCode, 0) << run.stderrText << run.log;
    long memory100 = 0, memory600 = 0;
    double time100 = 0, time600 = 0, fps100 = 0, fps600 = 0;
    ASSERT_EQ(std::sscanf(test::lineAfter(run.log, "pacing ").c_str(), "%ld %ld %lf %lf %lf %lf", &memory100,
                          &memory600, &time100, &time600, &fps100, &fps600),
              6)
        << run.log;
    // Frames the loop counted per second, and frames finished per second: the last of the 500
    // is finished when the process has ended (its shutdown adds a fraction of a second).
    const double loopFps = 500.0 / (time600 - time100);
    const double finishedFps = 500.0 / (exited - time100);
    std::printf("resident %.1f -> %.1f MB, %.1f frames/s in the loop, %.1f finished, getFrameRate %.1f, exit %.2f s "
                "after the last frame\n",
                double(memory100) / 1e6, double(memory600) / 1e6, loopFps, finishedFps, fps600, exited - time600);
    // Fill-bound: the loop is below the frame limiter's 60, or the scene proves nothing.
    EXPECT_LT(loopFps, 50.0) << "the scene is not heavy enough to fall behind";
    EXPECT_LE(double(memory600), 1.10 * double(memory100));
    // The frames the loop counted were drawn: nothing is left to finish when it ends.
    EXPECT_LT(exited - time600, 2.0);
    EXPECT_LT(loopFps, 1.1 * finishedFps);
    // The script's rate is over the last whole second only, which a machine whose load changes
    // makes uneven (a quieter second ran at 50 against 34 on average): only its size is checked.
    EXPECT_GT(fps600, 0.5 * loopFps);
    EXPECT_LT(fps600, 2.0 * loopFps);
}

} // namespace
} // namespace talven
