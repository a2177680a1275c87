#pragma once
// Script entries whose capability is not built yet. They are registered by nothing: a game that
// calls one gets the script language's usual "attempt to call nil" until the capability lands, and
// the reference lists them as not yet available.

namespace talven {

struct LaterScriptEntry {
    const char* className;  // null for a global function
    const char* name;
    const char* capability;  // what brings it
};

extern const LaterScriptEntry kLaterScriptEntries[];
extern const int kLaterScriptEntryCount;

} // namespace talven
