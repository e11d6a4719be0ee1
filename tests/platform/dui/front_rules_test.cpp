/*
 * Checks that RepairsToHoldFront answers each way a window can lose the front with the expected
 * set of repairs. Each table case starts from InFront, the state that needs no repair, and changes
 * only a few fields. The expected FrontRepairs is built the same way, by setting flags on a
 * default value. Coverings escalate: a first covering raises and restacks, one earlier covering
 * adds lowering the others, two or more add minimising, and a window that came back twice is also
 * withdrawn. The loop compares every field and Any() for each case.
 */
#include "platform/dui/front_rules.h"

#include <gtest/gtest.h>

namespace {

using dui::FrontRepairs;
using dui::FrontState;
using dui::kAllDesktops;

// The window in front as it should be: full screen, above, on every workspace, active.
FrontState InFront() {
    // Only these fields are set; every other field keeps its FrontState default, and the first
    // table case relies on those defaults needing no repair.
    FrontState state;
    state.fullscreen = true;
    state.above = true;
    state.sticky = true;
    // kAllDesktops with current desktop 0 means the window is on every workspace, so a change of
    // the shown workspace alone needs nothing.
    state.window_desktop = kAllDesktops;
    state.current_desktop = 0;
    return state;
}

TEST(FrontRulesTest, EachWayOfLosingTheFrontHasItsRepair) {
    struct Case {
        const char* what;
        FrontState state;
        FrontRepairs expected;
    };
    // Captureless lambdas convert to this function pointer, so each case is a fresh copy of
    // InFront with just its own change applied.
    auto with = [](void (*change)(FrontState&)) {
        FrontState state = InFront();
        change(state);
        return state;
    };
    // Expected repairs start from a default FrontRepairs, which the "in front" case expects to be
    // all off.
    auto repairs = [](void (*change)(FrontRepairs&)) {
        FrontRepairs r;
        change(r);
        return r;
    };
    const Case table[] = {
        {"in front: nothing to do", InFront(), FrontRepairs{}},
        {"another program's window has the focus",
         with([](FrontState& s) { s.active_is_own = false; }),
         repairs([](FrontRepairs& r) { r.activate = true; })},
        {"another window asked to be above and covers it",
         with([](FrontState& s) { s.other_above = true; }), repairs([](FrontRepairs& r) {
             r.raise = true;
             r.restack_own = true;
         })},
        {"still covered after a raise: the other window loses its above state",
         with([](FrontState& s) {
             s.other_above = true;
             // One earlier covering adds lower_others to the raise and restack.
             s.covered_before = 1;
         }),
         repairs([](FrontRepairs& r) {
             r.raise = true;
             r.restack_own = true;
             r.lower_others = true;
         })},
        {"covered whatever is asked: the other window is minimised", with([](FrontState& s) {
             s.other_above = true;
             // Two earlier coverings also add minimise_others.
             s.covered_before = 2;
         }),
         repairs([](FrontRepairs& r) {
             r.raise = true;
             r.restack_own = true;
             r.lower_others = true;
             r.minimise_others = true;
         })},
        {"covered for long by one stay: no more than minimised", with([](FrontState& s) {
             s.other_above = true;
             // At five coverings the result is the same as at two: coverings alone stop at
             // minimising.
             s.covered_before = 5;
         }),
         repairs([](FrontRepairs& r) {
             r.raise = true;
             r.restack_own = true;
             r.lower_others = true;
             r.minimise_others = true;
         })},
        {"a window that keeps coming back over it is taken off the screen", with([](FrontState& s) {
             s.other_above = true;
             s.covered_before = 3;
             // Coming back twice after three coverings is what adds withdraw_others.
             s.came_back = 2;
         }),
         repairs([](FrontRepairs& r) {
             r.raise = true;
             r.restack_own = true;
             r.lower_others = true;
             r.minimise_others = true;
             r.withdraw_others = true;
         })},
        {"minimised by the desktop", with([](FrontState& s) {
             s.iconified = true;
             // A minimised window is restored first, then activated, raised and restacked.
             s.active_is_own = false;
         }),
         repairs([](FrontRepairs& r) {
             r.deiconify = true;
             r.activate = true;
             r.raise = true;
             r.restack_own = true;
         })},
        {"the manager shows the desktop", with([](FrontState& s) {
             // While the desktop is being shown, the repair also leaves that mode before restoring
             // the window.
             s.showing_desktop = true;
             s.iconified = true;
         }),
         repairs([](FrontRepairs& r) {
             r.leave_showing_desktop = true;
             r.deiconify = true;
             r.activate = true;
             r.raise = true;
             r.restack_own = true;
         })},
        {"full screen dropped", with([](FrontState& s) { s.fullscreen = false; }),
         repairs([](FrontRepairs& r) {
             // A dropped full screen is set again and the own windows restacked, with no raise.
             r.fullscreen = true;
             r.restack_own = true;
         })},
        {"a dialog of its own below it", with([](FrontState& s) { s.own_dialog_below = true; }),
         repairs([](FrontRepairs& r) { r.restack_own = true; })},
        {"above dropped by a manager that holds full screen above it",
         with([](FrontState& s) { s.above = false; }), FrontRepairs{}},
        {"above and full screen dropped", with([](FrontState& s) {
             // Above dropped alone needs nothing, as the previous case shows; with full screen
             // dropped too, both are set again.
             s.above = false;
             s.fullscreen = false;
         }),
         repairs([](FrontRepairs& r) {
             r.above = true;
             r.fullscreen = true;
             r.restack_own = true;
         })},
        {"another workspace shown, the window on all of them",
         with([](FrontState& s) { s.current_desktop = 2; }), FrontRepairs{}},
        {"another workspace shown, the window left on its own", with([](FrontState& s) {
             s.sticky = false;
             // Off the shown workspace, the window is made sticky and its own desktop 0 is shown
             // again.
             s.window_desktop = 0;
             s.current_desktop = 1;
             s.active_is_own = false;
         }),
         repairs([](FrontRepairs& r) {
             r.stick = true;
             r.show_desktop = 0;
             r.activate = true;
             r.raise = true;
             r.restack_own = true;
         })},
        {"a manager without workspaces", with([](FrontState& s) {
             // Without workspaces both desktops are empty, and no workspace repair follows.
             s.window_desktop.reset();
             s.current_desktop.reset();
         }),
         FrontRepairs{}},
        {"the focus on nothing", with([](FrontState& s) { s.active_is_own = false; }),
         repairs([](FrontRepairs& r) { r.activate = true; })},
    };
    for (const Case& c : table) {
        // Names the case in any failure message, since all cases share one test.
        SCOPED_TRACE(c.what);
        const FrontRepairs got = dui::RepairsToHoldFront(c.state);
        EXPECT_EQ(got.deiconify, c.expected.deiconify);
        EXPECT_EQ(got.fullscreen, c.expected.fullscreen);
        EXPECT_EQ(got.above, c.expected.above);
        EXPECT_EQ(got.stick, c.expected.stick);
        EXPECT_EQ(got.leave_showing_desktop, c.expected.leave_showing_desktop);
        // The desktop to show is compared as a value, so an empty one must match an empty one.
        EXPECT_EQ(got.show_desktop, c.expected.show_desktop);
        EXPECT_EQ(got.activate, c.expected.activate);
        EXPECT_EQ(got.raise, c.expected.raise);
        EXPECT_EQ(got.restack_own, c.expected.restack_own);
        EXPECT_EQ(got.lower_others, c.expected.lower_others);
        EXPECT_EQ(got.minimise_others, c.expected.minimise_others);
        EXPECT_EQ(got.withdraw_others, c.expected.withdraw_others);
        // Any() is checked as well, so that it agrees with the individual flags.
        EXPECT_EQ(got.Any(), c.expected.Any());
    }
}

} // namespace
