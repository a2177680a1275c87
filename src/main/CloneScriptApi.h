#pragma once
// The node method `clone`: copying lives in the scene graph, registering the copy's physics objects
// with the physics context here, where both are seen.

namespace talven {

void registerCloneScriptMethods();

} // namespace talven
