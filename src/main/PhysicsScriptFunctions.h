#pragma once
// The global physics functions of the script API: queries, simulation switches, character
// controllers, joints by index, and the trigger and contact registrations.

namespace talven {

class IScriptSystem;

void registerPhysicsScriptFunctions(IScriptSystem& scripts);

} // namespace talven
