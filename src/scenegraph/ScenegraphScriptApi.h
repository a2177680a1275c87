#pragma once
// The script classes of the scene graph (Node ... Shape, AudioSource, Overlay) with their methods
// and construction functions.

namespace talven {

// Creates the classes in their fixed order after the core classes and enters them in the registry.
void registerScenegraphScriptClasses();

} // namespace talven
