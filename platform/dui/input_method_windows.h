#pragma once

// The windows of the allowed input method on an X display: the candidate list, the preedit and
// the status windows the input-method framework shows while the candidate types. They stand
// over the locked exam window and stay there (the candidate has to see which characters a key
// commits); every other program's window is still kept off it.
//
// A window is known by the process that owns it, never by what it calls itself: the X server
// names the process of the connection that made the window (the X resource extension, 1.2), and
// the process must run the framework's program from the system's own folders
// (IsInputMethodFrameworkProgram). A program of the candidate's own that names its window
// "fcitx" or gives it the framework's class is another program's window as before.

struct _XDisplay;

namespace dui {

// Whether the window (a child of the root, or any window of a connection) was made by the
// running input-method framework. False when the X server cannot name the window's process (no
// X resource extension, a client over the network) or the window is gone. One round trip to
// the X server; the caller traps the errors of the connection meanwhile.
bool IsAllowedInputMethodWindow(::_XDisplay* display, unsigned long window);

} // namespace dui
