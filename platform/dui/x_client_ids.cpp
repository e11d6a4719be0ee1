#include "platform/dui/x_client_ids.h"

#include <X11/Xlib.h>
// The connection's own resource range is in the extension writers' interface. It defines min and
// max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace dui {

unsigned long ClientBaseOf(Display* display, unsigned long window) {
    return window & ~display->resource_mask;
}

unsigned long OwnClientBase(Display* display) {
    return display->resource_base & ~display->resource_mask;
}

} // namespace dui
