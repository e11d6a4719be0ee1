/*
 * Opens its own connection to the default display, sends the window a WM_PROTOCOLS client message
 * carrying WM_DELETE_WINDOW, then closes the connection.
 */
#include "tests/launcher/window_close_request.h"

#include <X11/Xlib.h>

namespace qs::test {

bool RequestWindowClose(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // The result is true when XSendEvent reports the event sent; XCloseDisplay then flushes it to
    // the server.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
    return sent != 0;
}

} // namespace qs::test
