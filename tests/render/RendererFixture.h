#pragma once
// A renderer with its own root and camera on an offscreen window, drawing through the real shader
// library; frames are read back as images.
#include "file/File.h"
#include "render/Renderer.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"

#include "RenderTestScene.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace talven {

class RendererTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 320, kHeight = 240;

    void SetUp() override {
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
    }

    // Camera at position looking at target.
    void look(const Vector3& position, const Vector3& target) { camera->setLocalMatrix(test::lookAtMatrix(position, target), 0); }

    test::Image8 frame(const std::string& name) {
        renderer->render(kWidth, kHeight);
        getRenderDevice()->flush();
        test::Image8 image = test::readWindow();
        test::writePng(test::testOutputDir() + "/" + name + ".png", image);
        return image;
    }

    Node& root() { return *renderer->rootNode(); }

    test::LogCapture log;
    std::unique_ptr<Renderer> renderer;
    Camera* camera = nullptr;
};

} // namespace talven
