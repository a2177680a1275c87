#pragma once
// The script classes of particle systems and precipitation, reached through getGeometry(shape).

namespace talven {

// Enters "ParticleSystem" and "Precipitation" (below "Entity", which must be registered) with their
// methods.
void registerEffectsScriptClasses();

} // namespace talven
