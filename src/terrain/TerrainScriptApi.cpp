/*
 * Registers the script class "TerrainTransformGroup", placed below "TransformGroup", with one
 * method that takes three floats as a world point and returns the terrain's height there as a
 * float.
 */
#include "terrain/TerrainScriptApi.h"

#include "script/ScriptClass.h"
#include "terrain/TerrainTransformGroup.h"

#include <memory>

namespace talven {

namespace {

using namespace script_types;

// Dispatch guarantees the class: the object is a TerrainTransformGroup.
void terrainGetHeightAtWorldPos(void* object, ScriptCallFrame& frame) {
    // The object arrives as an Entity pointer, so it is cast to Entity first and only then down to
    // the terrain node.
    auto* terrain = static_cast<TerrainTransformGroup*>(static_cast<Entity*>(object));
    const Vector3 world{argFloat(frame.arg(0)), argFloat(frame.arg(1)), argFloat(frame.arg(2))};
    frame.result(0).setFloat(terrain->heightAtWorldPosition(world));
}

} // namespace

void registerTerrainScriptClasses() {
    ClassRegistry& registry = ClassRegistry::instance();
    Class* terrain = registry.add(std::make_unique<Class>("TerrainTransformGroup", nullptr, registry.find("TransformGroup")));
    // When the registry returns no class, no method is added.
    if (!terrain) return;
    terrain->addMethod("getTerrainHeightAtWorldPos", terrainGetHeightAtWorldPos, {kFloat, kFloat, kFloat}, {kFloat});
}

} // namespace talven
