#include "main/SceneScriptApi.h"

#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "main/EngineManager.h"
#include "render/Renderer.h"
#include "scenegraph/Camera.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"

namespace talven {

namespace {

using namespace script_types;

Renderer* renderer() { return EngineManager::instance().renderer(); }

void frameSize(int* width, int* height) {
    *width = *height = 1;
    if (IRenderWindow* window = EngineManager::instance().renderWindow()) {
        *width = window->getWidth();
        *height = window->getHeight();
    }
}

void setRootNode(void*, ScriptCallFrame& frame) {
    const int32_t id = argInt(frame.arg(0));
    Entity* entity = EntityRegistry::instance().find(id);
    if (!entity) return;
    // Only a node can be the root: anything else would be walked as a tree by the renderer.
    if (!(entity->getTypeFlags() & kNodeBit)) {
        logWrite("Error: setRootNode, entity " + std::to_string(id) + " is not a node\n");
        return;
    }
    if (Renderer* r = renderer()) r->setRootNode(static_cast<Node*>(entity));
}

void getRootNode(void*, ScriptCallFrame& frame) {
    Renderer* r = renderer();
    frame.result(0).setInt(r && r->rootNode() ? r->rootNode()->getId() : 0);
}

void setCamera(void*, ScriptCallFrame& frame) {
    const int32_t id = argInt(frame.arg(0));
    Entity* entity = EntityRegistry::instance().find(id);
    if (!entity) return;
    if (!(entity->getTypeFlags() & kCameraBit)) {
        logWrite("Error: setCamera, entity " + std::to_string(id) + " is not a camera\n");
        return;
    }
    if (Renderer* r = renderer()) r->setCamera(static_cast<Camera*>(static_cast<Node*>(entity)));
}

void getCamera(void*, ScriptCallFrame& frame) {
    if (Renderer* r = renderer(); r && r->camera()) frame.result(0).setInt(r->camera()->getId());
}

void project(void*, ScriptCallFrame& frame) {
    Renderer* r = renderer();
    int width = 0, height = 0;
    frameSize(&width, &height);
    Vector3 window;
    if (!r || !r->project({argFloat(frame.arg(0)), argFloat(frame.arg(1)), argFloat(frame.arg(2))}, width, height,
                          &window))
        return;
    frame.result(0).setFloat(window.x);
    frame.result(1).setFloat(window.y);
    frame.result(2).setFloat(window.z);
}

void unProject(void*, ScriptCallFrame& frame) {
    Renderer* r = renderer();
    int width = 0, height = 0;
    frameSize(&width, &height);
    Vector3 world;
    if (!r || !r->unProject({argFloat(frame.arg(0)), argFloat(frame.arg(1)), argFloat(frame.arg(2))}, width, height,
                            &world))
        return;
    frame.result(0).setFloat(world.x);
    frame.result(1).setFloat(world.y);
    frame.result(2).setFloat(world.z);
}

} // namespace

void registerSceneScriptFunctions(IScriptSystem& scripts) {
    scripts.registerFunction(Method("setRootNode", setRootNode, {kInt}, {}));
    scripts.registerFunction(Method("getRootNode", getRootNode, {}, {kInt}));
    scripts.registerFunction(Method("setCamera", setCamera, {kInt}, {}));
    scripts.registerFunction(Method("getCamera", getCamera, {}, {kInt}));
    scripts.registerFunction(Method("project", project, {kFloat, kFloat, kFloat}, {kFloat, kFloat, kFloat}));
    scripts.registerFunction(Method("unProject", unProject, {kFloat, kFloat, kFloat}, {kFloat, kFloat, kFloat}));
}

} // namespace talven
