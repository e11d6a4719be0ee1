#include "platform/dui/input_method_sparing.h"

#include "platform/dui/input_method_windows.h"

namespace dui {

bool InputMethodSparing::Spares(::_XDisplay* display, unsigned long window) {
    return IsAllowedInputMethodWindow(display, window);
}

} // namespace dui
