#pragma once
// The script functions the application registers after start-up: process control and files.

namespace talven {

class IScriptSystem;

void registerApplicationScriptFunctions(IScriptSystem& scripts);

} // namespace talven
