#pragma once

// Which windows of other programs the front keeper spares: the allowed input method's candidate
// list, preedit and status windows stay over the window (IsAllowedInputMethodWindow); every other
// program's window is kept off it.

struct _XDisplay;

namespace dui {

class InputMethodSparing {
public:
    // Whether the window (a child of the root, or any window of a connection) is spared.
    bool Spares(::_XDisplay* display, unsigned long window);
};

} // namespace dui
