#pragma once
// The physics face of the script API: the physics methods of TransformGroup and the JointConstructor
// class, and the global physics functions (queries, simulation switches, character controllers,
// joints by index, and the trigger and contact registrations).

namespace talven {

class IScriptSystem;
class PhysicsScriptCallbacks;
struct ScriptCallFrame;

void registerPhysicsScriptClasses();

// The trigger and contact registrations go to callbacks, which also answer the queries' hits; it
// must outlive every call of these functions.
void registerPhysicsScriptFunctions(IScriptSystem& scripts, PhysicsScriptCallbacks& callbacks);

// True when count arguments from first are finite numbers; otherwise logs
// "Error: <function>, <what> must be finite\n" and returns false. Script numbers reach the
// simulation only through this check.
bool finitePhysicsArguments(ScriptCallFrame& frame, int first, int count, const char* function,
                            const char* what);

} // namespace talven
