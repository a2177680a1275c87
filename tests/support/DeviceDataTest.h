#pragma once
// A fixture for tests that load data onto a real GL device (offscreen driver): one window per test
// suite, a temporary data folder in front of the shipped data/ (whose shader library materials
// need when they register generated code), textures loadable by name, and the managers emptied
// after each test.

#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "render/Material.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace talven::test {

class DeviceDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { window_ = openOffscreenWindow(32, 32); }
    static void TearDownTestSuite() {
        destroyRenderDevice();
        window_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(window_, nullptr) << "no GL window with the offscreen video driver";
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 30));
        // The builder's shader cache goes to the temporary folder.
        MaterialManager::instance().setUserProfileFolder(dir.path());
        ResourceManager::instance().registerLoader(std::make_unique<GenericResourceLoader<Texture, RESOURCE_TEXTURE>>());
    }
    // Derived fixtures destroy what they built before calling this.
    void TearDown() override {
        MaterialManager::instance().shutdown();
        ResourceManager::instance().shutdown();
        FileSystem::instance().clear();
    }

    static inline IRenderWindow* window_ = nullptr;
    TempDir dir;
};

} // namespace talven::test
