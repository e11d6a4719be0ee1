#include "platform/dui/x_desktop_requests.h"

#include <gdk/gdkx.h>

#include <X11/Xlib.h>

namespace dui {

void XDesktopRequests::SendRootMessage(unsigned long window, const char* type, long l0, long l1,
                                       long l2, long l3) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void XDesktopRequests::Activate(GdkWindow* gdk_window, unsigned long active_window) {
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    XDesktopRequests(display).SendRootMessage(
        GDK_WINDOW_XID(gdk_window), "_NET_ACTIVE_WINDOW", kSourcePager,
        static_cast<long>(gdk_x11_get_server_time(gdk_window)), static_cast<long>(active_window));
    XFlush(display);
}

} // namespace dui
