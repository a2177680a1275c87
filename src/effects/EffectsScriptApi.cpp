#include "effects/EffectsScriptApi.h"

#include "effects/ParticleSystem.h"
#include "effects/Precipitation.h"
#include "script/ScriptClass.h"
#include "script/ScriptVector.h"

#include <memory>

namespace talven {

namespace {

using namespace script_types;

// Dispatch guarantees the class.
ParticleSystem* particlesOf(void* object) { return static_cast<ParticleSystem*>(static_cast<Entity*>(object)); }
Precipitation* precipitationOf(void* object) { return static_cast<Precipitation*>(static_cast<Entity*>(object)); }

void setEmittingState(void* object, ScriptCallFrame& frame) {
    particlesOf(object)->setEmittingState(argBool(frame.arg(0)));
}

void setTimeScale(void* object, ScriptCallFrame& frame) { particlesOf(object)->setTimeScale(argFloat(frame.arg(0))); }

void setDropCountScale(void* object, ScriptCallFrame& frame) {
    precipitationOf(object)->setDropCountScale(argFloat(frame.arg(0)));
}

void setWindVelocity(void* object, ScriptCallFrame& frame) {
    precipitationOf(object)->setWindVelocity(argVector(frame, 0));
}

} // namespace

void registerEffectsScriptClasses() {
    ClassRegistry& registry = ClassRegistry::instance();
    Class* entity = registry.find("Entity");
    if (Class* particles = registry.add(std::make_unique<Class>("ParticleSystem", nullptr, entity))) {
        particles->addMethod("setEmittingState", setEmittingState, {kBool}, {});
        particles->addMethod("setTimeScale", setTimeScale, {kFloat}, {});
    }
    if (Class* precipitation = registry.add(std::make_unique<Class>("Precipitation", nullptr, entity))) {
        precipitation->addMethod("setDropCountScale", setDropCountScale, {kFloat}, {});
        precipitation->addMethod("setWindVelocity", setWindVelocity, {kFloat, kFloat, kFloat}, {});
    }
}

} // namespace talven
