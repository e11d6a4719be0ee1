// A client of the test's X display for a forked test child; apart from the tests, since
// Xlib's macros clash with GoogleTest's names.
#include <X11/Xlib.h>

void OpenDisplayForChild();

void OpenDisplayForChild() {
    // Left open on purpose: the child is a client of the display until it ends.
    XOpenDisplay(nullptr);
}
