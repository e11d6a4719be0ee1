/*
 * Checks RepairsToKeepWhole, which maps a snapshot of the window's state to the set of repairs it
 * needs. Each case starts from a default WholeWindowState, which must describe a window needing
 * nothing because the first case expects no repairs. The case then applies its change and compares
 * the repairs by name. Describe turns the repair flags into a space-separated list, so a failing
 * case shows every flag at once.
 */
#include "platform/dui/whole_window_rules.h"

#include <gtest/gtest.h>

namespace {

using dui::RepairsToKeepWhole;
using dui::WholeWindowRepairs;
using dui::WholeWindowState;
using dui::WindowParent;

// Flags are listed in a fixed order and nothing means none is set, so two results compare equal
// exactly when these eight flags match.
std::string Describe(const WholeWindowRepairs& r) {
    std::string text;
    auto add = [&](bool on, const char* name) {
        if (on) {
            text += std::string(text.empty() ? "" : " ") + name;
        }
    };
    add(r.remove_foreign_inside, "remove_foreign_inside");
    add(r.clear_override_redirect, "clear_override_redirect");
    add(r.reparent_to_root, "reparent_to_root");
    add(r.unmap, "unmap");
    add(r.map_again, "map_again");
    add(r.resize_to_screen, "resize_to_screen");
    add(r.withdraw_notifications, "withdraw_notifications");
    add(r.grab_pointer, "grab_pointer");
    return text.empty() ? "nothing" : text;
}

TEST(WholeWindowRulesTest, EachWayAnotherProgramChangesTheWindowItselfHasItsRepair) {
    // change alters a default state and expected sets flags on default repairs; both are
    // captureless lambdas, so they convert to plain function pointers.
    struct Case {
        const char* what;
        void (*change)(WholeWindowState&);
        void (*expected)(WholeWindowRepairs&);
    };
    const Case table[] = {
        {"whole: nothing to do", [](WholeWindowState&) {}, [](WholeWindowRepairs&) {}},
        {"unmapped by another program, forgotten by the manager",
         [](WholeWindowState& s) {
             // Unmapped, unmanaged and already at the root: the only repair is mapping it again,
             // and the lost pointer is not grabbed in the same pass.
             s.mapped = false;
             s.managed = false;
             s.parent = WindowParent::Root;
             s.holds_pointer = false;
         },
         [](WholeWindowRepairs& r) { r.map_again = true; }},
        {"unmapped, the manager still busy forgetting it (still in its frame)",
         [](WholeWindowState& s) {
             // The parent keeps its default value, and still the only repair expected is mapping
             // again, with no reparenting.
             s.mapped = false;
             s.managed = false;
         },
         [](WholeWindowRepairs& r) { r.map_again = true; }},
        {"minimised by the manager: the front rules' (it is still the manager's)",
         [](WholeWindowState& s) {
             // Still managed, so an unmapped window gets no repair at all.
             s.mapped = false;
             s.holds_pointer = false;
         },
         [](WholeWindowRepairs&) {}},
        {"reparented into a 400x300 window of another program",
         [](WholeWindowState& s) {
             // Inside another program's window and not covering the screen, it is moved back to
             // the root and resized.
             s.parent = WindowParent::AnotherProgram;
             s.managed = false;
             s.covers_screen = false;
         },
         [](WholeWindowRepairs& r) {
             r.reparent_to_root = true;
             r.resize_to_screen = true;
         }},
        {"reparented into another program's window while unmapped",
         [](WholeWindowState& s) {
             // covers_screen keeps its default, so there is no resize here, but mapping again
             // comes together with the reparent.
             s.parent = WindowParent::AnotherProgram;
             s.managed = false;
             s.mapped = false;
             s.holds_pointer = false;
         },
         [](WholeWindowRepairs& r) {
             r.reparent_to_root = true;
             r.map_again = true;
         }},
        {"a window another program created inside it",
         [](WholeWindowState& s) { s.foreign_inside = 1; },
         [](WholeWindowRepairs& r) { r.remove_foreign_inside = true; }},
        {"another program's terminal reparented into it",
         [](WholeWindowState& s) { s.foreign_inside = 2; },
         [](WholeWindowRepairs& r) { r.remove_foreign_inside = true; }},
        {"override-redirect set while managed: taken away, nothing else yet",
         [](WholeWindowState& s) { s.override_redirect = true; },
         [](WholeWindowRepairs& r) { r.clear_override_redirect = true; }},
        {"override-redirect set, unmapped and sized 200x200",
         [](WholeWindowState& s) {
             // Not mapped, so no unmap is due before mapping again; the 200 x 200 size brings the
             // resize.
             s.override_redirect = true;
             s.mapped = false;
             s.managed = false;
             s.parent = WindowParent::Root;
             s.covers_screen = false;
             s.holds_pointer = false;
         },
         [](WholeWindowRepairs& r) {
             r.clear_override_redirect = true;
             r.resize_to_screen = true;
             r.map_again = true;
         }},
        {"override-redirect and shown past the manager at 200x200",
         [](WholeWindowState& s) {
             // Unlike the unmapped case above, the window is mapped, so it must be unmapped before
             // it is mapped again.
             s.override_redirect = true;
             s.managed = false;
             s.parent = WindowParent::Root;
             s.covers_screen = false;
         },
         [](WholeWindowRepairs& r) {
             r.clear_override_redirect = true;
             r.unmap = true;
             r.map_again = true;
             r.resize_to_screen = true;
         }},
        {"managed but not over the whole screen: the manager's to size (front rules)",
         [](WholeWindowState& s) { s.covers_screen = false; }, [](WholeWindowRepairs&) {}},
        {"a notification of another program over it",
         [](WholeWindowState& s) { s.notifications_above = 1; },
         [](WholeWindowRepairs& r) { r.withdraw_notifications = true; }},
        {"the pointer taken", [](WholeWindowState& s) { s.holds_pointer = false; },
         [](WholeWindowRepairs& r) { r.grab_pointer = true; }},
        {"all at once",
         [](WholeWindowState& s) {
             // Mapped stays at its default, so neither unmap nor map_again is expected. Although
             // holds_pointer is false, no grab_pointer is expected while other repairs are due, as
             // in every case that combines a lost pointer with another change.
             s.parent = WindowParent::AnotherProgram;
             s.override_redirect = true;
             s.managed = false;
             s.covers_screen = false;
             s.foreign_inside = 1;
             s.notifications_above = 1;
             s.holds_pointer = false;
         },
         [](WholeWindowRepairs& r) {
             r.remove_foreign_inside = true;
             r.clear_override_redirect = true;
             r.reparent_to_root = true;
             r.resize_to_screen = true;
             r.withdraw_notifications = true;
         }},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        // Default-constructed: the whole window, as the first case shows.
        WholeWindowState state;
        c.change(state);
        WholeWindowRepairs expected;
        c.expected(expected);
        const WholeWindowRepairs got = RepairsToKeepWhole(state);
        EXPECT_EQ(Describe(got), Describe(expected));
        // Any must agree with whether at least one flag is set.
        EXPECT_EQ(got.Any(), expected.Any());
    }
}

} // namespace
