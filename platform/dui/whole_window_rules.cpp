#include "platform/dui/whole_window_rules.h"

namespace dui {

WholeWindowRepairs RepairsToKeepWhole(const WholeWindowState& state) {
    WholeWindowRepairs repairs;
    repairs.remove_foreign_inside = state.foreign_inside > 0;
    repairs.withdraw_notifications = state.notifications_above > 0;
    repairs.clear_override_redirect = state.override_redirect;
    repairs.reparent_to_root = state.parent == WindowParent::AnotherProgram;
    // A window that is not the manager's is sized by the program; a managed one is the
    // manager's to size (the front rules ask it for full screen).
    const bool managers = state.parent == WindowParent::ManagersFrame;
    repairs.resize_to_screen = !state.covers_screen && !managers;
    if (state.mapped && state.override_redirect && state.parent == WindowParent::Root) {
        // Shown past the manager: taken off the screen and shown again through it.
        repairs.unmap = true;
        repairs.map_again = true;
    } else if (!state.mapped && !state.managed) {
        // Off the screen and forgotten by the manager (a mapped window that is reparented to
        // the root is mapped again by the X server itself, through the manager).
        repairs.map_again = true;
    }
    // The pointer is taken again once the window is shown (a grab needs a viewable window).
    repairs.grab_pointer =
        !state.holds_pointer && state.mapped && !repairs.unmap && !repairs.reparent_to_root;
    return repairs;
}

} // namespace dui
