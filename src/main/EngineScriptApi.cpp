#include "main/EngineScriptApi.h"

#include "audio/AudioScriptApi.h"
#include "effects/EffectsScriptApi.h"
#include "main/CloneScriptApi.h"
#include "main/EngineManager.h"
#include "main/SceneScriptApi.h"
#include "physics/PhysicsScriptApi.h"
#include "scenegraph/ScenegraphScriptApi.h"
#include "scenegraph/SplineScriptApi.h"
#include "sceneio/SceneIOScriptApi.h"
#include "script/CoreScriptApi.h"
#include "script/IScriptSystem.h"
#include "terrain/TerrainScriptApi.h"
#include "vegetation/VegetationScriptApi.h"

namespace talven {

void registerEngineScriptApi(IScriptSystem& scripts) {
    // Classes in registry order: Entity, Properties, XMLConfigFile, then the scene graph.
    registerCoreScriptClasses();
    registerScenegraphScriptClasses();
    registerTerrainScriptClasses();
    registerVegetationScriptClasses();
    registerPhysicsScriptClasses();
    registerAudioScriptClasses();
    registerEffectsScriptClasses();
    registerCloneScriptMethods();

    registerCoreScriptFunctions(scripts);
    registerSceneScriptFunctions(scripts);
    registerSceneIOScriptFunctions(scripts);
    registerSplineScriptFunctions(scripts);
    registerPhysicsScriptFunctions(scripts, EngineManager::instance().physicsCallbacks());
    scripts.publishClasses();
}

} // namespace talven
