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

#include "RenderTestScene.h"

#include <gtest/gtest.h>

namespace talven {
namespace {

class CapturingLog : public ILogSink {
public:
    void log(const char* text) override { text_ += text; }
    const std::string& text() const { return text_; }
    std::string text_;
};

class RendererTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 320, kHeight = 240;

    void SetUp() override {
        LogManager::instance().addSink(&log);
        ASSERT_NE(test::openOffscreenWindow(kWidth, kHeight), nullptr);
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 10));
        MaterialManager::instance().setUserProfileFolder(test::testOutputDir() + "/renderer-profile");
        renderer = std::make_unique<Renderer>(getRenderDevice(), nullptr);
        camera = new Camera("camera", 55.0f, 0.25f, 1000.0f);
        renderer->rootNode()->addChild(camera);
        renderer->setCamera(camera);
    }
    void TearDown() override {
        renderer.reset();
        MaterialManager::instance().shutdown();
        FileSystem::instance().clear();
        destroyRenderDevice();
        LogManager::instance().removeSink(&log);
    }

    // Camera at position looking at target.
    void look(const Vector3& position, const Vector3& target) {
        const Vector3 back = normalize(position - target);
        Vector3 right = normalize(cross(Vector3{0, 1, 0}, back));
        Matrix4x4 m;
        setRow(m, 0, right);
        setRow(m, 1, cross(back, right));
        setRow(m, 2, back);
        setRow(m, 3, position);
        camera->setLocalMatrix(m, 0);
    }

    test::Image8 frame(const std::string& name) {
        renderer->render(kWidth, kHeight);
        getRenderDevice()->flush();
        test::Image8 image = test::readWindow();
        test::writePng(test::testOutputDir() + "/" + name + ".png", image);
        return image;
    }

    Node& root() { return *renderer->rootNode(); }

    CapturingLog log;
    std::unique_ptr<Renderer> renderer;
    Camera* camera = nullptr;
};

TEST_F(RendererTest, LitSceneWithShadows) {
    Geometry* plane = test::makeGeometry("plane", {test::planeVertices(10)});
    Geometry* box = test::makeGeometry("box", {test::boxVertices(1, 1, 1)});
    test::addShape(root(), "ground", plane, test::colorMaterial(0.8f, 0.8f, 0.8f), {0, 0, 0});
    test::addShape(root(), "box", box, test::colorMaterial(0.9f, 0.3f, 0.2f), {0, 1, 0});
    test::addLight(root(), LIGHT_DIRECTIONAL, {0, 20, 0}, {-1.0f, 0.5f, 0}, {1, 1, 1}, true, 1000.0f);
    look({6, 5, 8}, {0, 0.5f, 0});
    test::Image8 image = frame("renderer_lit");
    EXPECT_GT(renderer->settings().stats.objects, 0u) << log.text();
    EXPECT_GT(renderer->settings().stats.drawCalls, 0u) << log.text();
}

} // namespace
} // namespace talven
