#include "sceneio/SceneIOScriptApi.h"

#include "scenegraph/Node.h"
#include "sceneio/I3DLoader.h"
#include "script/IScriptSystem.h"
#include "script/ScriptClass.h"

namespace talven {

namespace {

using namespace script_types;

void scriptLoadI3DFile(void*, ScriptCallFrame& frame) {
    const char* path = argString(frame.arg(0));
    TransformGroup* root = path ? loadI3DFile(path) : nullptr;
    frame.result(0).setInt(root ? root->getId() : 0);
}

} // namespace

void registerSceneIOScriptFunctions(IScriptSystem& scripts) {
    scripts.registerFunction(Method("loadI3DFile", scriptLoadI3DFile, {kString}, {kInt}));
}

} // namespace talven
