#pragma once

// Which X client made a window: the X server gives each connection its own range of resource ids
// (a base and a mask, the same mask for every client), and every window a connection makes has
// an id of that range. No request is made: two windows are of the same connection when their ids
// share the base.

struct _XDisplay;

namespace dui {

// The base of the range the window's id lies in.
unsigned long ClientBaseOf(::_XDisplay* display, unsigned long window);
// The base of this connection's own range.
unsigned long OwnClientBase(::_XDisplay* display);

} // namespace dui
