#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace qs::x11 {

// A window's 32-bit list property of the given type (AnyPropertyType for any): the items as Xlib
// hands them (one unsigned long each), empty when the window has none, has another type or is
// gone (the caller's error trap decides what a missing window means).
std::vector<unsigned long> ReadListProperty(Display* display, Window window, Atom property,
                                            Atom type);

} // namespace qs::x11
