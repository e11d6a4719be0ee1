#pragma once

// A request to the window manager as EWMH has it: a client message about a window, sent to the
// root window where the manager listens for them (SubstructureRedirect) and where pagers watch
// them go by (SubstructureNotify).

#include <X11/Xlib.h>

namespace qs::x11 {

// Sends a 32-bit client message of type `type` (an atom's name) about `window` to the root of
// the display's default screen. The message is only queued: the caller flushes or syncs when it
// needs the manager to have it.
void SendRootMessage(Display* display, Window window, const char* type, long l0, long l1 = 0,
                     long l2 = 0, long l3 = 0, long l4 = 0);

} // namespace qs::x11
