#include "vegetation/VegetationScriptApi.h"

#include "base/Log.h"
#include "render/Material.h"
#include "script/ScriptClass.h"
#include "terrain/TerrainTransformGroup.h"
#include "vegetation/FoliageTransformGroup.h"

#include <climits>
#include <cmath>
#include <memory>

namespace talven {

namespace {

using namespace script_types;

// Dispatch guarantees the class.
TerrainDetailTransformGroup* layerOf(void* object) {
    return static_cast<TerrainDetailTransformGroup*>(static_cast<Entity*>(object));
}

// Counts reach scripts as 32-bit integers; repeats over a huge region saturate instead of wrapping.
int32_t saturated(int64_t count) { return int32_t(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX)); }

float f(ScriptCallFrame& frame, int i) { return argFloat(frame.arg(i)); }

void getDensityParallelogram(void* object, ScriptCallFrame& frame) {
    frame.result(0).setInt(saturated(layerOf(object)->getDensityParallelogram(
        f(frame, 0), f(frame, 1), f(frame, 2), f(frame, 3), f(frame, 4), f(frame, 5), argInt(frame.arg(6)))));
}

void setDensityParallelogram(void* object, ScriptCallFrame& frame) {
    frame.result(0).setFloat(float(layerOf(object)->setDensityParallelogram(
        f(frame, 0), f(frame, 1), f(frame, 2), f(frame, 3), f(frame, 4), f(frame, 5), argInt(frame.arg(6)), f(frame, 7))));
}

void setDensityMaskedParallelogram(void* object, ScriptCallFrame& frame) {
    Entity* mask = EntityRegistry::instance().find(argInt(frame.arg(7)));
    frame.result(0).setFloat(float(layerOf(object)->setDensityMaskedParallelogram(
        f(frame, 0), f(frame, 1), f(frame, 2), f(frame, 3), f(frame, 4), f(frame, 5), argInt(frame.arg(6)), mask,
        argInt(frame.arg(8)), f(frame, 9))));
}

void getDensityRegion(void* object, ScriptCallFrame& frame) {
    frame.result(0).setInt(saturated(layerOf(object)->getDensityRegion(f(frame, 0), f(frame, 1), f(frame, 2),
                                                                       f(frame, 3), argInt(frame.arg(4)))));
}

void getDensityRegionWorld(void* object, ScriptCallFrame& frame) {
    frame.result(0).setInt(saturated(layerOf(object)->getDensityRegionWorld(f(frame, 0), f(frame, 1), f(frame, 2),
                                                                            f(frame, 3), argInt(frame.arg(4)))));
}

void saveDensityMapToFile(void* object, ScriptCallFrame& frame) {
    const char* name = argString(frame.arg(0));
    layerOf(object)->saveDensityMapToFile(name ? name : "");
}

void getDensityMapFileName(void* object, ScriptCallFrame& frame) {
    static std::string text;  // the frame keeps a pointer until the bridge copies it
    text = layerOf(object)->getDensityMapFileName();
    frame.result(0).setString(text.c_str());
}

void setEnableGrowth(void* object, ScriptCallFrame& frame) {
    static_cast<FoliageTransformGroup*>(static_cast<Entity*>(object))->setEnableGrowth(argBool(frame.arg(0)));
}

// --- FoliageConstructor ---

struct FoliageConstructorObject final : ScriptObject {
    FoliageDesc desc;
    std::string densityMap;
};

FoliageConstructorObject& constructorOf(void* object) {
    return *static_cast<FoliageConstructorObject*>(static_cast<ScriptObject*>(object));
}

void* newFoliageConstructor(ScriptCallFrame&) { return static_cast<ScriptObject*>(new FoliageConstructorObject); }

void fcSetDensityMap(void* object, ScriptCallFrame& frame) {
    const char* file = argString(frame.arg(0));
    constructorOf(object).densityMap = std::string(file ? file : "").substr(0, 256);
    frame.result(0).setBool(true);
}

void fcSetPlantThreshold(void* object, ScriptCallFrame& frame) {
    const float threshold = f(frame, 0);
    if (std::isnan(threshold)) {
        logWrite("Error: Foliage::setPlantThreshold: the threshold must be a number\n");
        return;
    }
    constructorOf(object).desc.plantThreshold = threshold;
}

void fcSetCellSize(void* object, ScriptCallFrame& frame) {
    const int cellSize = argInt(frame.arg(0));
    const float blocksPerUnit = f(frame, 1);
    if (cellSize < 1 || (cellSize & (cellSize - 1)) != 0) {
        logWrite("Error: Foliage::setCellSize: cell size must be power of 2\n");
        return;
    }
    if (!(blocksPerUnit > 0.0f) || !std::isfinite(blocksPerUnit)) {
        logWrite("Error: Foliage::setCellSize: the blocks per unit must be a number above 0\n");
        return;
    }
    constructorOf(object).desc.cellSize = float(cellSize);
    constructorOf(object).desc.numBlocksPerUnit = blocksPerUnit;
}

void fcSetFoliageSize(void* object, ScriptCallFrame& frame) {
    const float width = f(frame, 0), height = f(frame, 1), variance = f(frame, 2);
    if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(variance)) {
        logWrite("Error: Foliage::setFoliageSize: sizes must be finite numbers\n");
        return;
    }
    FoliageDesc& desc = constructorOf(object).desc;
    desc.width = width, desc.height = height, desc.heightVariance = variance;
}

// A script has no way to name a material, so a layer built here draws with the material of the
// terrain's first foliage layer from its scene file; a terrain without one cannot take it.
Material* terrainFoliageMaterial(TerrainTransformGroup& terrain) {
    for (Node* child : terrain.children())
        if (child->getTypeFlags() & kFoliageTransformGroupBit)
            if (const Material* material = static_cast<FoliageTransformGroup*>(child)->material()) return const_cast<Material*>(material);
    return nullptr;
}

void fcFinalize(void* object, ScriptCallFrame& frame) {
    FoliageConstructorObject& constructor = constructorOf(object);
    const char* name = argString(frame.arg(0));
    Entity* entity = EntityRegistry::instance().find(argInt(frame.arg(1)));
    if (!entity || !(entity->getTypeFlags() & kTerrainTransformGroupBit)) {
        logWrite("Error: foliage::finalize: " + std::to_string(argInt(frame.arg(1))) + " is no terrain\n");
        frame.result(0).setInt(0);
        return;
    }
    auto& terrain = *static_cast<TerrainTransformGroup*>(entity);
    Material* material = terrainFoliageMaterial(terrain);
    if (constructor.densityMap.empty() || !material) {
        logWrite("foliage::finalize: not all parameters set!\n");
        frame.result(0).setInt(0);
        return;
    }
    FoliageDesc desc = constructor.desc;
    desc.densityMapPath = desc.densityMapName = constructor.densityMap;
    desc.material = material;
    desc.cellSize *= terrain.terrain().unitsPerPixel();
    auto* layer = new FoliageTransformGroup(name ? name : "", terrain, desc);
    terrain.addChild(layer);
    frame.result(0).setInt(layer->getId());
}

} // namespace

void registerVegetationScriptClasses() {
    ClassRegistry& registry = ClassRegistry::instance();
    Class* detail = registry.add(
        std::make_unique<Class>("TerrainDetailTransformGroup", nullptr, registry.find("TransformGroup")));
    if (detail) {
        detail->addMethod("getDensityParallelogram", getDensityParallelogram,
                          {kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kInt}, {kInt});
        detail->addMethod("setDensityParallelogram", setDensityParallelogram,
                          {kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kInt, kFloat}, {kFloat});
        detail->addMethod("setDensityMaskedParallelogram", setDensityMaskedParallelogram,
                          {kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kInt, kInt, kInt, kFloat}, {kFloat});
        detail->addMethod("getDensityRegion", getDensityRegion, {kFloat, kFloat, kFloat, kFloat, kInt}, {kInt});
        detail->addMethod("getDensityRegionWorld", getDensityRegionWorld, {kFloat, kFloat, kFloat, kFloat, kInt},
                          {kInt});
        detail->addMethod("saveDensityMapToFile", saveDensityMapToFile, {kString}, {});
        detail->addMethod("getDensityMapFileName", getDensityMapFileName, {}, {kString});
        Class* foliage = registry.add(std::make_unique<Class>("FoliageTransformGroup", nullptr, detail));
        if (foliage) foliage->addMethod("setEnableGrowth", setEnableGrowth, {kBool}, {});
    }
    auto constructor = std::make_unique<Class>("FoliageConstructor", newFoliageConstructor, nullptr);
    constructor->setEntityClass(false);
    constructor->addMethod("setDensityMap", fcSetDensityMap, {kString}, {kBool});
    constructor->addMethod("setPlantThreshold", fcSetPlantThreshold, {kFloat}, {});
    constructor->addMethod("setCellSize", fcSetCellSize, {kInt, kFloat}, {});
    constructor->addMethod("setFoliageSize", fcSetFoliageSize, {kFloat, kFloat, kFloat}, {});
    constructor->addMethod("finalize", fcFinalize, {kString, kInt}, {kInt});
    registry.add(std::move(constructor));
}

} // namespace talven
