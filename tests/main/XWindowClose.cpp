#include "main/XWindowClose.h"

#ifdef TALVEN_TEST_X11
#include <X11/Xlib.h>
#endif

namespace talven::test {

#ifdef TALVEN_TEST_X11
bool canRequestWindowClose() { return true; }

bool requestWindowClose(const std::string& display, unsigned long window) {
    ::Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(connection, window, False, NoEventMask, &event) != 0;
    XSync(connection, False);
    XCloseDisplay(connection);
    return sent;
}
#else
bool canRequestWindowClose() { return false; }
bool requestWindowClose(const std::string&, unsigned long) { return false; }
#endif

} // namespace talven::test
