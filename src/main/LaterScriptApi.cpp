#include "main/LaterScriptApi.h"

namespace talven {

// Every capability has landed. The one entry keeps the array well-formed and is not counted.
const LaterScriptEntry kLaterScriptEntries[] = {
    {nullptr, nullptr, nullptr},
};
const int kLaterScriptEntryCount = 0;

} // namespace talven
