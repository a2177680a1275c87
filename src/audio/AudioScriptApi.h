#pragma once
// The script classes Sample and StreamedSample with their methods and constructors.

namespace talven {

void registerAudioScriptClasses();

} // namespace talven
