#pragma once
// The physics methods of TransformGroup and the JointConstructor class. The global physics
// functions need the engine manager's callbacks and are registered by the application layer.

namespace talven {

struct ScriptCallFrame;

void registerPhysicsScriptClasses();

// True when count arguments from first are finite numbers; otherwise logs
// "Error: <function>, <what> must be finite\n" and returns false. Script numbers reach the
// simulation only through this check.
bool finitePhysicsArguments(ScriptCallFrame& frame, int first, int count, const char* function,
                            const char* what);

} // namespace talven
