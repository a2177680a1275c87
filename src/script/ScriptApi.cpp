#include "script/ScriptApi.h"

#include "script/CoreScriptApi.h"
#include "script/IScriptSystem.h"

namespace talven {

void registerScriptApi(IScriptSystem& scripts) {
    registerCoreScriptClasses();
    registerCoreScriptFunctions(scripts);
    scripts.publishClasses();
}

} // namespace talven
