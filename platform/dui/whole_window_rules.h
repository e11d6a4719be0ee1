#pragma once

// The rule of a window that holds the front, about the window itself rather than the desktop
// around it (see front_rules.h for that): while it holds the front the window is to be mapped, a
// child of the root or of its window manager's frame, not override-redirect, over the whole
// screen, with nothing of another program inside it or stacked over it, and holding the pointer.
// Another program can change each of these with one X request of its own (reparent the window
// into a window of its own, set override-redirect on it, resize it, create or reparent a window
// into it, map a notification over it). The state is read as one snapshot and everything that
// differs is put right at once; a pure function, so the rule is tested as a table.

namespace dui {

// Where the window hangs in the X server's tree of windows.
enum class WindowParent {
    Root,           // a child of the root: unmanaged, or on the way into or out of a frame
    ManagersFrame,  // inside a frame of the window manager (every ancestor is the manager's)
    AnotherProgram, // inside a window of another program
};

struct WholeWindowState {
    // Mapped (by the program, the manager or the X server); an unmapped window with the manager's
    // WM_STATE was minimised or hidden by the manager, which front_rules.h answers.
    bool mapped = true;
    // The manager knows the window (WM_STATE normal or iconic).
    bool managed = true;
    WindowParent parent = WindowParent::ManagersFrame;
    bool override_redirect = false;
    // Its rectangle on the root covers the whole screen.
    bool covers_screen = true;
    // Mapped windows of another program inside it (the allowed input method's aside).
    int foreign_inside = 0;
    // Managed windows of another program of the notification type over it: managers keep those
    // above a full-screen window whatever it asks.
    int notifications_above = 0;
    bool holds_pointer = true;
};

struct WholeWindowRepairs {
    // Foreign windows inside it are unmapped and moved to the root (if their program maps them
    // again there, the manager or the front rules deal with them as with any other window).
    bool remove_foreign_inside = false;
    // Override-redirect is taken away.
    bool clear_override_redirect = false;
    // Reparented to the root: the X server maps it again through the manager, which frames it.
    bool reparent_to_root = false;
    // Unmapped so that the manager hears of it when it is mapped again (a window mapped while
    // override-redirect is shown past the manager, which then never frames it).
    bool unmap = false;
    // Mapped again through the manager with its states (full screen, above, every workspace).
    bool map_again = false;
    // Sized over the whole screen by the program itself (the manager does not manage it now).
    bool resize_to_screen = false;
    // Notification windows over it are taken off the screen and made ordinary windows, which
    // the manager stacks below it when they come again.
    bool withdraw_notifications = false;
    bool grab_pointer = false;

    bool Any() const {
        return remove_foreign_inside || clear_override_redirect || reparent_to_root || unmap ||
               map_again || resize_to_screen || withdraw_notifications || grab_pointer;
    }
};

WholeWindowRepairs RepairsToKeepWhole(const WholeWindowState& state);

} // namespace dui
