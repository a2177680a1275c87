#pragma once
// Helpers for the scene loader tests: a fixture with a real GL device on the offscreen driver, a
// temporary data folder as the only file source, textures through the resource manager, a log
// capture, and lookups in the loaded tree.

#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "render/Material.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "scenegraph/Node.h"
#include "sceneio/I3DLoader.h"
#include "support/DeviceDataTest.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace talven::test {


// The first node of that name in the subtree, depth first; null when none.
inline Node* findNode(Node* root, const std::string& name) {
    if (!root) return nullptr;
    if (root->name() == name) return root;
    for (Node* child : root->children())
        if (Node* found = findNode(child, name)) return found;
    return nullptr;
}

template <class T>
T* findAs(Node* root, const std::string& name) {
    return static_cast<T*>(findNode(root, name));
}

// "<i3D name=... version="1.5">" + body + "</i3D>".
inline std::string i3dDocument(const std::string& body, const std::string& name = "testScene") {
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<i3D name=\"" + name + "\" version=\"1.5\">\n" + body +
           "\n</i3D>\n";
}

class SceneLoadTest : public DeviceDataTest {
protected:
    void TearDown() override {
        root.reset();
        DeviceDataTest::TearDown();
    }

    // Writes the document under the data folder and loads it; the fixture owns the result.
    TransformGroup* loadDocument(const std::string& document, const std::string& path = "scenes/test.i3d") {
        writeFile(dir / path, document);
        root.reset(loadI3DFile(path));
        return root.get();
    }
    TransformGroup* loadBody(const std::string& body) { return loadDocument(i3dDocument(body)); }
    // A copy of one of the repository's demo textures in the data folder.
    void addTexture(const std::string& path, const std::string& demoTexture = "ground.png") {
        writeFile(dir / path, readFile(std::string(TALVEN_SOURCE_DIR) + "/data/demo/textures/" + demoTexture));
    }

    LogCapture log;
    std::unique_ptr<TransformGroup> root;
};

} // namespace talven::test
