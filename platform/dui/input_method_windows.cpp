#include "platform/dui/input_method_windows.h"

namespace dui {

// Without a way to know the input-method framework's process, no window is one of it.
bool IsAllowedInputMethodWindow(::_XDisplay*, unsigned long) {
    return false;
}

} // namespace dui
