#pragma once

// The rules of a window that holds the front of the desktop (the exam window while the exam is
// locked, see IWindowHost::HoldFront): from what the desktop reports about the window and the
// screen, what the window has to ask the window manager for to be in front again. A pure
// function, so the rules are tested as a table; the GTK host reads the state and applies them.

#include <optional>

namespace dui {

// All workspaces, as EWMH writes it in _NET_WM_DESKTOP.
inline constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;

struct FrontState {
    bool iconified = false;
    bool fullscreen = false;
    bool above = false;
    // On every workspace (_NET_WM_STATE_STICKY, or _NET_WM_DESKTOP of all workspaces).
    bool sticky = false;
    // The window's workspace and the one shown; none where the manager has no workspaces.
    std::optional<unsigned long> window_desktop;
    std::optional<unsigned long> current_desktop;
    // The manager hides every window to show the desktop.
    bool showing_desktop = false;
    // The active window is one of the program's own (the window itself, a dialog of it).
    bool active_is_own = true;
    // A window of another program stands above it, and how many times lately that window (of
    // those above it, the one seen most) was found over it before this look (a manager may keep
    // another program's "above" window over a full-screen one whatever the window asks, and a
    // program may ask for the front again and again).
    bool other_above = false;
    int covered_before = 0;
    // How many times that window came back over it after it had been put below it lately (a
    // program asking for the front again and again, not a manager slow to carry out a raise).
    int came_back = 0;
    // One of the program's own windows that belong above it (its dialogs) lies below it.
    bool own_dialog_below = false;
};

struct FrontRepairs {
    bool deiconify = false;
    bool fullscreen = false;
    bool above = false;
    bool stick = false;
    // Leave the "show desktop" mode the manager is in.
    bool leave_showing_desktop = false;
    // Show this workspace again (where the window cannot be on all of them).
    std::optional<unsigned long> show_desktop;
    bool activate = false;
    bool raise = false;
    // The windows of other programs that cover it: their "above" state taken away, and if that
    // does not help either, minimised, and when they still come back, taken off the screen
    // (unmapped: the manager forgets them, and their requests for the front with them).
    bool lower_others = false;
    bool minimise_others = false;
    bool withdraw_others = false;
    // Put the program's own windows back in their order above it.
    bool restack_own = false;

    bool Any() const {
        return deiconify || fullscreen || above || stick || leave_showing_desktop ||
               show_desktop.has_value() || activate || raise || lower_others || minimise_others ||
               withdraw_others || restack_own;
    }
};

FrontRepairs RepairsToHoldFront(const FrontState& state);

} // namespace dui
