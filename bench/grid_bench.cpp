// Frame time of the engine beside a peer engine on the same grid scene (bench/GridScene.h): a
// 640x640 floor of 80x80 quads, N boxes sharing 20 diffuse-only materials, a sun, two point lights
// with range 40 and linear fog, seen whole by the camera, in a 1280x720 window on an X display
// (run under Xvfb: tools/bench.sh does), no vsync and no frame limiter.
//
//   bench_grid                 both engines for N = 500, 2 000 and 8 000, a table of median frame
//                              times; each measurement runs in a child process of its own
//   bench_grid --engine N PNG  one engine measurement; prints one result line and saves the frame
//
// The engine side loads the scene from an i3d file through the scene loader, as a game does, and
// per frame runs the renderer and swaps. The peer side (bench_grid_peer, built only when the peer's
// Debian package is installed) draws the same scene with its per-vertex fixed-function lighting.
// Per frame both report the median wall time, the CPU time of all their threads (the software
// rasteriser's threads included) and that of the thread that submits the draws: the second is the
// whole work of a frame, and other load on the machine disturbs it less; the third shows how much of
// it is submission rather than shading. The last frame of each is saved as PNG into the build folder
// (bench-images/) so a reader can see that both draw the same scene.
#include "GridScene.h"

#include "device/IRenderDevice.h"
#include "file/File.h"
#include "render/Material.h"
#include "render/Renderer.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "scenegraph/Camera.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Node.h"
#include "sceneio/I3DLoader.h"
#include "render/RenderTestScene.h"
#include "support/ImageCompare.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace talven;

namespace {

// The grid scene as an i3d file: the floor mesh, one box mesh per material (a mesh names its
// materials) and N shapes.
void writeScene(const std::string& path, int n) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<i3D name=\"grid\" version=\"1.5\">\n  <Materials>\n";
    out << "    <Material name=\"floor\" diffuseColor=\"" << gridscene::kFloorColor[0] << ' ' << gridscene::kFloorColor[1]
        << ' ' << gridscene::kFloorColor[2] << " 1\"/>\n";
    for (int m = 0; m < gridscene::kMaterials; ++m) {
        float c[3];
        gridscene::materialColor(m, c);
        out << "    <Material name=\"m" << m << "\" diffuseColor=\"" << c[0] << ' ' << c[1] << ' ' << c[2] << " 1\"/>\n";
    }
    out << "  </Materials>\n  <Shapes>\n    <IndexedFaceSet name=\"floor\">\n      <Vertices>\n";
    const int cells = gridscene::kFloorCells, side = cells + 1;
    const float half = gridscene::kFloorSize * 0.5f, step = gridscene::kFloorSize / float(cells);
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x)
            out << "        <v c=\"" << -half + step * float(x) << " 0 " << -half + step * float(z) << "\"/>\n";
    out << "      </Vertices>\n      <Faces shaderlist=\"floor\">\n";
    for (int z = 0; z < cells; ++z)
        for (int x = 0; x < cells; ++x) {
            // Counter-clockwise seen from above (+y).
            const int a = z * side + x, b = a + 1, c = a + side + 1, d = a + side;
            out << "        <f vi=\"" << a << ' ' << d << ' ' << c << ' ' << b
                << "\" n=\"0 1 0 0 1 0 0 1 0 0 1 0\" ci=\"0\"/>\n";
        }
    out << "      </Faces>\n    </IndexedFaceSet>\n";
    const float h = gridscene::kBoxHalf;
    for (int m = 0; m < gridscene::kMaterials; ++m) {
        out << "    <IndexedFaceSet name=\"box" << m << "\">\n      <Vertices>\n";
        for (const gridscene::BoxFace& f : gridscene::kBoxFaces)
            for (const auto& c : f.corners)
                out << "        <v c=\"" << float(c[0]) * h << ' ' << float(c[1]) * h << ' ' << float(c[2]) * h << "\"/>\n";
        out << "      </Vertices>\n      <Faces shaderlist=\"m" << m << "\">\n";
        for (int i = 0; i < 6; ++i) {
            std::ostringstream normals;
            for (int k = 0; k < 4; ++k) normals << (k ? " " : "") << gridscene::kBoxFaces[i].n[0] << ' ' << gridscene::kBoxFaces[i].n[1] << ' ' << gridscene::kBoxFaces[i].n[2];
            out << "        <f vi=\"" << i * 4 << ' ' << i * 4 + 1 << ' ' << i * 4 + 2 << ' ' << i * 4 + 3 << "\" n=\""
                << normals.str() << "\" ci=\"0\"/>\n";
        }
        out << "      </Faces>\n    </IndexedFaceSet>\n";
    }
    out << "  </Shapes>\n  <Scene>\n    <Shape name=\"floor\" ref=\"floor\"/>\n";
    for (int i = 0; i < n; ++i) {
        float p[3];
        gridscene::boxCenter(i, n, p);
        out << "    <Shape name=\"box" << i << "\" ref=\"box" << i % gridscene::kMaterials << "\" translation=\"" << p[0]
            << ' ' << p[1] << ' ' << p[2] << "\"/>\n";
    }
    out << "  </Scene>\n</i3D>\n";
}

// A node matrix whose -z axis points along direction (rows are the axes, row 3 the position).
Matrix4x4 lookAlong(const Vector3& position, const Vector3& direction) {
    const Vector3 back = normalize(-direction);
    const Vector3 up = std::abs(back.y) > 0.99f ? Vector3{0, 0, 1} : Vector3{0, 1, 0};
    const Vector3 right = normalize(cross(up, back));
    const Vector3 trueUp = cross(back, right);
    Matrix4x4 m = Matrix4x4::identity();
    setRow(m, 0, right);
    setRow(m, 1, trueUp);
    setRow(m, 2, back);
    setRow(m, 3, position);
    return m;
}

LightSource* addLight(Node& parent, int type, const Matrix4x4& matrix, const float color[3], float range) {
    LightDescription desc;
    desc.type = type;
    for (int i = 0; i < 3; ++i) desc.diffuse[i] = color[i];
    desc.specular[0] = desc.specular[1] = desc.specular[2] = 0.0f;
    desc.castShadowMap = false;
    desc.range = range;
    auto* light = new LightSource("light", desc);
    light->setLocalMatrix(matrix, 0);
    parent.addChild(light);
    return light;
}

int runEngine(int n, const std::string& imagePath) {
    char folderPattern[] = "/tmp/talven-grid-bench-XXXXXX";
    const char* folderMade = ::mkdtemp(folderPattern);
    if (!folderMade) return 1;
    const std::string folder = folderMade;
    writeScene(folder + "/grid.i3d", n);

    IRenderDevice* device = getRenderDevice();
    DisplaySettings display;
    display.width = gridscene::kWidth;
    display.height = gridscene::kHeight;
    display.fullscreen = false;
    display.vsync = false;
    if (!device->init(false) || !device->createWindow(display)) {
        std::fprintf(stderr, "bench_grid: no GL window (is DISPLAY set? run under xvfb-run)\n");
        return 1;
    }
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(folder + "/", 10));
    // The engine's shared shader sources.
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 20));
    ResourceManager::instance().registerLoader(std::make_unique<GenericResourceLoader<Texture, RESOURCE_TEXTURE>>());
    MaterialManager::instance().setUserProfileFolder(folder);

    auto renderer = std::make_unique<Renderer>(device, nullptr);
    Node& root = *renderer->rootNode();
    TransformGroup* scene = loadI3DFile("grid.i3d");
    if (!scene) {
        std::fprintf(stderr, "bench_grid: the generated scene did not load\n");
        return 1;
    }
    root.addChild(scene);
    auto* camera = new Camera("camera", gridscene::kFovDegrees, gridscene::kNear, gridscene::kFar);
    const Vector3 eye{gridscene::kCameraPosition[0], gridscene::kCameraPosition[1], gridscene::kCameraPosition[2]};
    const Vector3 target{gridscene::kCameraTarget[0], gridscene::kCameraTarget[1], gridscene::kCameraTarget[2]};
    camera->setLocalMatrix(lookAlong(eye, target - eye), 0);
    root.addChild(camera);
    renderer->setCamera(camera);
    const Vector3 sun{gridscene::kSunDirection[0], gridscene::kSunDirection[1], gridscene::kSunDirection[2]};
    addLight(root, LIGHT_DIRECTIONAL, lookAlong({0, 100, 0}, sun), gridscene::kSunColor, 10000.0f);
    for (int i = 0; i < 2; ++i) {
        const float* p = gridscene::kPointPositions[i];
        addLight(root, LIGHT_POINT, lookAlong({p[0], p[1], p[2]}, {0, -1, 0}), gridscene::kPointColors[i],
                 gridscene::kPointRange);
    }
    RenderSettings& settings = renderer->settings();
    settings.fogMode = 1;
    settings.fogStartOrDensity = gridscene::kFogStart;
    settings.fogEnd = gridscene::kFogEnd;
    for (int i = 0; i < 3; ++i) settings.fogColor[i] = settings.backgroundColor[i] = gridscene::kFogColor[i];
    for (int i = 0; i < 3; ++i) settings.ambientColor[i] = gridscene::kAmbient;

    IRenderWindow* window = device->getWindow();
    gridscene::measureFrames([&] {
        renderer->render(gridscene::kWidth, gridscene::kHeight);
        window->swapBuffers();
    });
    // The last frame again, read back before the swap.
    renderer->render(gridscene::kWidth, gridscene::kHeight);
    test::writePng(imagePath, test::readWindow());
    std::system(("rm -rf '" + folder + "'").c_str());
    // The process ends here: the engine's singletons go with it.
    std::_Exit(0);
}

struct Result {
    bool ok = false;
    double medianMs = 0.0, cpuMs = 0.0, mainMs = 0.0;
};

Result runChild(const std::string& command) {
    Result result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char line[512];
    while (std::fgets(line, sizeof line, pipe))
        if (std::sscanf(line, "median_ms=%lf cpu_ms=%lf main_cpu_ms=%lf", &result.medianMs, &result.cpuMs,
                        &result.mainMs) == 3)
            result.ok = true;
    if (::pclose(pipe) != 0) result.ok = false;
    return result;
}

std::string selfPath() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, size_t(length)) : std::string("bench_grid");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--engine") return runEngine(std::atoi(argv[2]), argv[3]);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_grid needs an X display: xvfb-run -a -s '-screen 0 1280x720x24' %s\n", argv[0]);
        return 1;
    }
    const std::string images = std::string(TALVEN_BINARY_DIR) + "/bench-images";
    ::mkdir(images.c_str(), 0755);
    const std::string peer = TALVEN_PEER_BENCH;
    std::printf("Grid scene, %dx%d, median of %d frames after %d; per frame, cpu = all threads, main = the "
                "submitting thread\n",
                gridscene::kWidth, gridscene::kHeight, gridscene::kTimedFrames, gridscene::kWarmupFrames);
    std::printf("%6s %10s %11s %12s %10s %9s %10s %8s\n", "N", "engine_ms", "engine_cpu", "engine_main", "peer_ms",
                "peer_cpu", "peer_main", "ratio");
    for (int n : {500, 2000, 8000}) {
        const std::string tag = std::to_string(n);
        const Result engine = runChild("'" + selfPath() + "' --engine " + tag + " '" + images + "/grid_engine_" + tag + ".png'");
        Result other;
        if (!peer.empty()) other = runChild("'" + peer + "' " + tag + " '" + images + "/grid_peer_" + tag + ".png'");
        std::printf("%6d", n);
        if (engine.ok) std::printf(" %10.2f %11.2f %12.2f", engine.medianMs, engine.cpuMs, engine.mainMs);
        else std::printf(" %10s %11s %12s", "failed", "-", "-");
        if (other.ok)
            std::printf(" %10.2f %9.2f %10.2f %8.2f\n", other.medianMs, other.cpuMs, other.mainMs, engine.medianMs / other.medianMs);
        else std::printf(" %10s %9s %10s %8s\n", peer.empty() ? "not built" : "failed", "-", "-", "-");
        std::fflush(stdout);
    }
    std::printf("Images: %s/grid_{engine,peer}_N.png\n", images.c_str());
    return 0;
}
