#pragma once

// What the front keeper asks of the window manager, as a pager asks it: client messages to the
// root window (EWMH), which every manager obeys from a pager without its focus-stealing rules.

#include <gtk/gtk.h>

struct _XDisplay;

namespace dui {

class XDesktopRequests {
public:
    // EWMH: the request comes from a pager.
    static constexpr long kSourcePager = 2;

    explicit XDesktopRequests(::_XDisplay* display) : display_(display) {}

    // A client message about `window` of type `type` (an atom's name) to the root window.
    void SendRootMessage(unsigned long window, const char* type, long l0, long l1, long l2 = 0,
                         long l3 = 0) const;
    // Asks the manager to activate the window (`active_window`: the one active now).
    static void Activate(GdkWindow* gdk_window, unsigned long active_window);

private:
    ::_XDisplay* display_;
};

} // namespace dui
