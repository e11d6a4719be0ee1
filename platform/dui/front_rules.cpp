#include "platform/dui/front_rules.h"

namespace dui {

FrontRepairs RepairsToHoldFront(const FrontState& state) {
    FrontRepairs repairs;
    repairs.deiconify = state.iconified;
    repairs.fullscreen = !state.fullscreen;
    // Some managers (xfwm4) keep a full-screen window in a layer of its own above the "above"
    // windows and drop the above state: full screen counts as above.
    repairs.above = !state.above && !state.fullscreen;
    repairs.stick = !state.sticky;
    repairs.leave_showing_desktop = state.showing_desktop;
    // A manager that keeps the window to one workspace while another is shown: that workspace
    // comes back (the window asks to be on all of them as well).
    if (state.window_desktop && state.current_desktop && *state.window_desktop != kAllDesktops &&
        *state.window_desktop != *state.current_desktop) {
        repairs.show_desktop = *state.window_desktop;
    }
    // Activation raises the window too; a window that has the focus yet is covered only needs
    // raising. Anything that took the window away (minimised, desktop shown, workspace left) has
    // taken the focus with it.
    const bool taken_away = state.iconified || state.showing_desktop || repairs.show_desktop;
    repairs.activate = !state.active_is_own || taken_away;
    repairs.raise = state.other_above || taken_away;
    repairs.lower_others = state.other_above && state.covered_before >= 1;
    repairs.minimise_others = state.other_above && state.covered_before >= 2;
    repairs.withdraw_others = state.other_above && state.came_back >= 2;
    // A manager may put the window back above its own dialogs when it becomes full screen again
    // or is raised.
    repairs.restack_own = state.own_dialog_below || repairs.raise || repairs.fullscreen;
    return repairs;
}

} // namespace dui
