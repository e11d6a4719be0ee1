/*
 * Sends EWMH client messages to the root window through the x11 helper. Activate builds its own
 * sender on the GDK window's connection.
 */
#include "platform/dui/x_desktop_requests.h"

#include "platform/x11/root_message.h"

#include <gdk/gdkx.h>

#include <X11/Xlib.h>

namespace dui {

void XDesktopRequests::SendRootMessage(unsigned long window, const char* type, long l0, long l1,
                                       long l2, long l3) const {
    qs::x11::SendRootMessage(display_, window, type, l0, l1, l2, l3);
}

void XDesktopRequests::Activate(GdkWindow* gdk_window, unsigned long active_window) {
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    XDesktopRequests(display).SendRootMessage(
        GDK_WINDOW_XID(gdk_window), "_NET_ACTIVE_WINDOW", kSourcePager,
        static_cast<long>(gdk_x11_get_server_time(gdk_window)), static_cast<long>(active_window));
    // No reply is awaited, so the flush sends the message now rather than with a later request.
    XFlush(display);
}

} // namespace dui
