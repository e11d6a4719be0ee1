#pragma once

namespace qs::test {

// Sends `window` the request a window manager sends when the user clicks the
// close button of its title bar (WM_DELETE_WINDOW). Kept apart from the tests
// because Xlib's macros clash with GoogleTest's names.
bool RequestWindowClose(unsigned long window);

} // namespace qs::test
