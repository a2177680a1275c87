#pragma once
// Asks an X11 window to close the way a window manager's close button does: a WM_DELETE_WINDOW
// message of the WM_PROTOCOLS kind. False when the test build has no X11 client library or the
// display cannot be opened.

#include <string>

namespace talven::test {

bool canRequestWindowClose();
bool requestWindowClose(const std::string& display, unsigned long window);

} // namespace talven::test
