#pragma once
// The script functions the application registers after start-up: process control and files.

namespace talven {

class IScriptSystem;
struct FrameRateMeter;

// frameRate is the loop's meter that getFrameRate reads; it outlives the script system.
void registerApplicationScriptFunctions(IScriptSystem& scripts, const FrameRateMeter* frameRate);

} // namespace talven
