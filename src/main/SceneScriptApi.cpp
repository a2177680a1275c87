#include "main/SceneScriptApi.h"

#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "main/EngineManager.h"
#include "render/Renderer.h"
#include "scenegraph/Camera.h"
#include "sceneio/I3DLoader.h"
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

// "linear", "exp" and "exp2", compared exactly; anything else switches the fog off.
int fogModeOf(const char* text) {
    if (!text) return 0;
    const std::string mode = text;
    return mode == "linear" ? 1 : mode == "exp" ? 2 : mode == "exp2" ? 3 : 0;
}

void setFog(void*, ScriptCallFrame& frame) {
    Renderer* r = renderer();
    if (!r) return;
    RenderSettings& s = r->settings();
    s.fogMode = fogModeOf(argString(frame.arg(0)));
    s.fogStartOrDensity = argFloat(frame.arg(1));
    s.fogEnd = argFloat(frame.arg(2));
    s.fogColor[0] = argFloat(frame.arg(3));
    s.fogColor[1] = argFloat(frame.arg(4));
    s.fogColor[2] = argFloat(frame.arg(5));
    s.fogColor[3] = 0.0f;
}

void setVolumeFog(void*, ScriptCallFrame& frame) {
    Renderer* r = renderer();
    if (!r) return;
    RenderSettings& s = r->settings();
    s.volumeFogMode = fogModeOf(argString(frame.arg(0)));
    s.volumeFogStartOrDensity = argFloat(frame.arg(1));
    s.volumeFogEnd = argFloat(frame.arg(2));
    s.volumeFogYPlane = argFloat(frame.arg(3));
    s.volumeFogColor[0] = argFloat(frame.arg(4));
    s.volumeFogColor[1] = argFloat(frame.arg(5));
    s.volumeFogColor[2] = argFloat(frame.arg(6));
    s.volumeFogColor[3] = 0.0f;
}

void setViewDistanceCoeff(void*, ScriptCallFrame& frame) {
    EngineManager::instance().setViewDistanceCoeff(argFloat(frame.arg(0)));
}

void getViewDistanceCoeff(void*, ScriptCallFrame& frame) {
    frame.result(0).setFloat(EngineManager::instance().viewDistanceCoeff());
}

void setShadowQuality(void*, ScriptCallFrame& frame) {
    EngineManager::instance().setShadowQuality(argFloat(frame.arg(0)));
}

void getShadowQuality(void*, ScriptCallFrame& frame) {
    frame.result(0).setFloat(EngineManager::instance().shadowQuality());
}

void setTerrainLodDistanceCoeff(void*, ScriptCallFrame& frame) {
    EngineManager::instance().setTerrainLodDistanceCoeff(argFloat(frame.arg(0)));
}

void getTerrainLodDistanceCoeff(void*, ScriptCallFrame& frame) {
    frame.result(0).setFloat(EngineManager::instance().terrainLodDistanceCoeff());
}

void setTerrainDirectory(void*, ScriptCallFrame& frame) {
    const char* directory = argString(frame.arg(0));
    EngineManager::instance().setTerrainLoadDirectory(directory ? directory : "");
    talven::setTerrainLoadDirectory(std::string(directory ? directory : ""));  // where scene files find terrain data
}

void setAmbientColor(void*, ScriptCallFrame& frame) {
    Renderer* r = renderer();
    if (!r) return;
    for (int i = 0; i < 3; ++i) r->settings().ambientColor[i] = argFloat(frame.arg(i));
}

} // namespace

void registerSceneScriptFunctions(IScriptSystem& scripts) {
    scripts.registerFunction(Method("setRootNode", setRootNode, {kInt}, {}));
    scripts.registerFunction(Method("getRootNode", getRootNode, {}, {kInt}));
    scripts.registerFunction(Method("setCamera", setCamera, {kInt}, {}));
    scripts.registerFunction(Method("getCamera", getCamera, {}, {kInt}));
    scripts.registerFunction(Method("project", project, {kFloat, kFloat, kFloat}, {kFloat, kFloat, kFloat}));
    scripts.registerFunction(Method("unProject", unProject, {kFloat, kFloat, kFloat}, {kFloat, kFloat, kFloat}));
    scripts.registerFunction(
        Method("setFog", setFog, {kString, kFloat, kFloat, kFloat, kFloat, kFloat}, {}));
    scripts.registerFunction(
        Method("setVolumeFog", setVolumeFog, {kString, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat}, {}));
    scripts.registerFunction(Method("setViewDistanceCoeff", setViewDistanceCoeff, {kFloat}, {}));
    scripts.registerFunction(Method("getViewDistanceCoeff", getViewDistanceCoeff, {}, {kFloat}));
    scripts.registerFunction(Method("setShadowQuality", setShadowQuality, {kFloat}, {}));
    scripts.registerFunction(Method("getShadowQuality", getShadowQuality, {}, {kFloat}));
    scripts.registerFunction(Method("setTerrainLODDistanceCoeff", setTerrainLodDistanceCoeff, {kFloat}, {}));
    scripts.registerFunction(Method("getTerrainLODDistanceCoeff", getTerrainLodDistanceCoeff, {}, {kFloat}));
    scripts.registerFunction(Method("setTerrainLoadDirectory", setTerrainDirectory, {kString}, {}));
    scripts.registerFunction(Method("setAmbientColor", setAmbientColor, {kFloat, kFloat, kFloat}, {}));
}

} // namespace talven
