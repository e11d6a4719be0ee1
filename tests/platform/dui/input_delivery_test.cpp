/*
 * Drives the kit's input delivery helpers (dui::Deliver*) at real windows and checks what each
 * window hears. RecordingWindow logs a chosen set of messages together with their wparams, and it
 * can filter Alt+F4 or refuse the maximise, restore, minimise and close system commands.
 * PlacedWindow adds the ability to correct or refuse position changes. Each test opens its window
 * through OpenRecording, so pending messages are pumped and layout is done before control
 * positions are read. It then delivers input and compares the logged messages, the window's notes
 * and its Win32 state with the expected outcome, often row by row from a table.
 */
#include "fixture_window.h"

#include "platform/win/virtual_keys.h"

#include <algorithm>

namespace {

using InputDeliveryTest = DuiTest;

// std::count compares whole strings, so only notes equal to the given text are counted.
int Count(const std::vector<std::wstring>& notes, const std::wstring& note) {
    return static_cast<int>(std::count(notes.begin(), notes.end(), note));
}

// Records the messages the kit delivers and lets a test filter Alt+F4 as the program's windows
// do, or refuse the system commands that maximise.
class RecordingWindow : public FixtureWindow {
public:
    bool filter_alt_f4 = false;
    bool refuse_maximize = false;
    bool refuse_minimize = false;
    bool swallow_close = false;
    // messages and wparams are always pushed together, so wparams[i] belongs to messages[i]; both
    // hold only the message kinds listed in HandleMessage.
    std::vector<UINT> messages;
    std::vector<WPARAM> wparams;

    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        // handled is overwritten on every call, so it is true only for an Alt+F4 key-down while
        // the filter is on; that flag is what FixtureWindow::MessageHandler receives.
        handled = filter_alt_f4 && message == WM_SYSKEYDOWN && wparam == VK_F4;
        return FixtureWindow::MessageHandler(message, wparam, lparam, handled);
    }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
        // Only these kinds are logged, so the tests can compare whole vectors without painting,
        // hit testing or other traffic getting in the way.
        if (message == WM_KEYUP || message == WM_SYSKEYUP || message == WM_MOUSELEAVE ||
            message == WM_RBUTTONDOWN || message == WM_RBUTTONUP || message == WM_LBUTTONDBLCLK ||
            message == WM_NCLBUTTONDBLCLK || message == WM_SYSCOMMAND) {
            messages.push_back(message);
            wparams.push_back(wparam);
        }
        // The low four bits of a system command's wparam are masked off before comparing, so
        // SC_MAXIMIZE with low bits set still matches. Restore is refused along with maximise, so
        // a refusing window can't be restored either.
        if (message == WM_SYSCOMMAND && refuse_maximize &&
            ((wparam & 0xFFF0u) == SC_MAXIMIZE || (wparam & 0xFFF0u) == SC_RESTORE)) {
            // Returning here keeps the command from FixtureWindow::HandleMessage, although it has
            // already been logged above.
            return 0;
        }
        if (message == WM_SYSCOMMAND && ((refuse_minimize && (wparam & 0xFFF0u) == SC_MINIMIZE) ||
                                         (swallow_close && (wparam & 0xFFF0u) == SC_CLOSE))) {
            return 0;
        }
        return FixtureWindow::HandleMessage(message, wparam, lparam);
    }
};

// WS_CLIPCHILDREN is always added to the caller's style. Pumping and LayoutNow run only when
// creation succeeds, so positions read afterwards are the laid-out ones; a null return skips both.
HWND OpenRecording(RecordingWindow& window, std::uint32_t style = WS_POPUP) {
    const HWND hwnd = window.Create(nullptr, L"rec", style | WS_CLIPCHILDREN, 0);
    if (hwnd != nullptr) {
        PumpPendingMessages();
        window.GetPaintManager().LayoutNow();
    }
    return hwnd;
}

TEST_F(InputDeliveryTest, PointerLeavingTheWindowLeavesTheHoveredControl) {
    RecordingWindow window;
    ASSERT_NE(OpenRecording(window), nullptr);
    const RECT ok = window.Find(L"ok")->GetPos();
    // Aims at the control's centre; for example, a box of {20, 40, 100, 70} gives the point (60,
    // 55).
    dui::DeliverMouseMove(window, {(ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2});
    EXPECT_EQ(Count(window.notes, L"mouseenter:ok"), 1);
    dui::DeliverMouseLeave(window);
    EXPECT_EQ(Count(window.notes, L"mouseleave:ok"), 1);
    // The leave has to reach the window as a real WM_MOUSELEAVE, exactly once.
    EXPECT_EQ(std::count(window.messages.begin(), window.messages.end(), WM_MOUSELEAVE), 1);
    // Coming back over the same control is a new enter.
    dui::DeliverMouseMove(window, {(ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2});
    EXPECT_EQ(Count(window.notes, L"mouseenter:ok"), 2);
    DestroyWindow(window);
}

TEST_F(InputDeliveryTest, RightButtonAndKeyReleasesReachTheWindow) {
    RecordingWindow window;
    ASSERT_NE(OpenRecording(window), nullptr);
    const RECT ok = window.Find(L"ok")->GetPos();
    dui::DeliverRightClick(window, {(ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2});
    EXPECT_EQ(Count(window.notes, L"menu:ok"), 1);
    EXPECT_EQ(Count(window.notes, L"click:ok"), 0) << "the right button is not a click";
    dui::DeliverKeyUp(window, VK_ESCAPE, false);
    dui::DeliverKeyUp(window, VK_F4, true);
    // Logged in delivery order: the right button's down and up, then the key-up delivered with
    // false as WM_KEYUP, then the one with true as WM_SYSKEYUP.
    const std::vector<UINT> expected = {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_KEYUP, WM_SYSKEYUP};
    EXPECT_EQ(window.messages, expected);
    DestroyWindow(window);
}

TEST_F(InputDeliveryTest, CaptionDoubleClickMaximisesThroughTheSystemCommand) {
    struct Case {
        const char* what;
        std::uint32_t style;
        bool refuse;
        POINT point;
        bool zoomed_after;
    };
    const Case table[] = {
        {"caption, maximise box", WS_POPUP | WS_MAXIMIZEBOX, false, {50, 20}, true},
        {"caption, window refuses", WS_POPUP | WS_MAXIMIZEBOX, true, {50, 20}, false},
        {"caption, no maximise box", WS_POPUP, false, {50, 20}, false},
        {"client area", WS_POPUP | WS_MAXIMIZEBOX, false, {200, 100}, false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        RecordingWindow window;
        // Set before the window opens, so the refusal holds from the window's first message.
        window.refuse_maximize = c.refuse;
        ASSERT_NE(OpenRecording(window, c.style), nullptr);
        dui::DeliverDoubleClick(window, c.point);
        EXPECT_EQ(IsZoomed(window), c.zoomed_after);
        // The test treats y below 40 as the caption: {50, 20} must give a non-client double click,
        // and {200, 100} a client one.
        const bool on_caption = c.point.y < 40;
        EXPECT_EQ(std::count(window.messages.begin(), window.messages.end(), WM_NCLBUTTONDBLCLK),
                  on_caption ? 1 : 0);
        EXPECT_EQ(std::count(window.messages.begin(), window.messages.end(), WM_LBUTTONDBLCLK),
                  on_caption ? 0 : 1);
        // Only rows that end zoomed try the second double click, and none of them refuses, since
        // refuse_maximize also blocks SC_RESTORE.
        if (c.zoomed_after) {
            // A second double click restores.
            dui::DeliverDoubleClick(window, c.point);
            EXPECT_FALSE(IsZoomed(window));
        }
        DestroyWindow(window);
    }
}

TEST_F(InputDeliveryTest, CloseRequestIsTheTaskBarsCloseOrElseTheAltF4ItStandsFor) {
    struct Case {
        const char* what;
        std::uint32_t ex_style;
        bool owned;
        bool filter_alt_f4;
        bool swallow_close;
        bool task_bar_button;
        bool system_close; // the window hears SC_CLOSE
        bool closes;
    };
    const Case table[] = {
        {"task bar button (WS_EX_APPWINDOW), Alt+F4 filtered", WS_EX_APPWINDOW, true, true, false,
         true, true, true},
        {"unowned ordinary window, Alt+F4 filtered", 0, false, true, false, true, true, true},
        {"task bar button, the close command refused", WS_EX_APPWINDOW, false, true, true, true,
         true, false},
        {"owned window, Alt+F4 filtered", 0, true, true, false, false, false, false},
        {"tool window, Alt+F4 filtered", WS_EX_TOOLWINDOW, false, true, false, false, false, false},
        {"tool window, Alt+F4 let through", WS_EX_TOOLWINDOW, false, false, false, false, true,
         true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        // A fresh owner is opened for every row, even rows that create an unowned window, and it
        // is destroyed at the end of the row.
        RecordingWindow owner;
        ASSERT_NE(OpenRecording(owner), nullptr);
        RecordingWindow window;
        window.filter_alt_f4 = c.filter_alt_f4;
        window.swallow_close = c.swallow_close;
        // Created directly rather than through OpenRecording, so no pumping or layout happens
        // before the task bar check.
        const HWND hwnd = window.Create(c.owned ? owner.GetHWND() : nullptr, L"rec",
                                        WS_POPUP | WS_CLIPCHILDREN, c.ex_style);
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(dui::HasTaskBarButton(hwnd), c.task_bar_button);
        dui::DeliverCloseRequest(hwnd);
        // Whatever the close request posted is processed here, before IsWindow is read.
        PumpPendingMessages();
        EXPECT_EQ(IsWindow(hwnd), !c.closes);
        // Looks for an exact SC_CLOSE among the logged wparams. In the table, every row with a
        // task bar button hears it. Of the other rows, only the tool window with Alt+F4 let
        // through hears it, and that window closes. The filtered owned window and the filtered
        // tool window neither hear it nor close.
        const bool heard_close = std::find(window.wparams.begin(), window.wparams.end(),
                                           SC_CLOSE) != window.wparams.end();
        EXPECT_EQ(heard_close, c.system_close);
        DestroyWindow(hwnd);
        DestroyWindow(owner);
    }
}

// A window that keeps itself on the screen, as the face monitor does, or refuses every move.
class PlacedWindow : public RecordingWindow {
public:
    bool keep_on_screen = false;
    bool refuse_moves = false;
    int changed = 0;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
        // lparam points at the WINDOWPOS the system is about to apply, so edits here change the
        // outcome; a zero lparam is left alone.
        if (message == WM_WINDOWPOSCHANGING && lparam != 0) {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
            if (refuse_moves) {
                // With both flags set, the proposed position and size are ignored and the window
                // stays where it was.
                pos->flags |= SWP_NOMOVE | SWP_NOSIZE;
            }
            if (keep_on_screen) {
                // Only the origin is clamped, not cx or cy. So {-50, -20, 350, 280} keeps its
                // 400x300 size and lands at {0, 0, 400, 300}.
                pos->x = std::max(pos->x, 0);
                pos->y = std::max(pos->y, 0);
            }
        }
        if (message == WM_WINDOWPOSCHANGED) {
            // Counts completed changes; the move test expects exactly one for each new place.
            ++changed;
        }
        return RecordingWindow::HandleMessage(message, wparam, lparam);
    }
};

TEST_F(InputDeliveryTest, DesktopMovesReachTheWindowWhichMayCorrectOrRefuseThem) {
    struct Case {
        const char* what;
        bool keep_on_screen;
        bool refuse_moves;
        RECT moved_to;
        RECT held;
    };
    const Case table[] = {
        {"followed", false, false, {300, 200, 700, 500}, {300, 200, 700, 500}},
        {"resized too", false, false, {300, 200, 900, 700}, {300, 200, 900, 700}},
        {"kept on the screen", true, false, {-50, -20, 350, 280}, {0, 0, 400, 300}},
        {"refused", false, true, {300, 200, 700, 500}, {10, 10, 410, 310}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        PlacedWindow window;
        ASSERT_NE(OpenRecording(window), nullptr);
        // Placed at {10, 10, 410, 310} before the flags are set, so this move is never refused or
        // clamped. The counter is then reset, so only the delivered move counts.
        MoveWindow(window, 10, 10, 400, 300, true);
        window.keep_on_screen = c.keep_on_screen;
        window.refuse_moves = c.refuse_moves;
        window.changed = 0;
        const RECT held = dui::DeliverDesktopMove(window, c.moved_to);
        RECT rect{};
        GetWindowRect(window, &rect);
        EXPECT_EQ(rect.left, c.held.left);
        EXPECT_EQ(rect.top, c.held.top);
        EXPECT_EQ(rect.right, c.held.right);
        EXPECT_EQ(rect.bottom, c.held.bottom);
        // The rect that DeliverDesktopMove returns must match where the window really ended up,
        // corrected or not.
        EXPECT_EQ(held.left, rect.left);
        EXPECT_EQ(held.bottom, rect.bottom);
        EXPECT_EQ(window.changed, 1) << "companions follow WM_WINDOWPOSCHANGED";
        // The same place again is no news.
        dui::DeliverDesktopMove(window, rect);
        EXPECT_EQ(window.changed, 1);
        DestroyWindow(window);
    }
}

TEST_F(InputDeliveryTest, DesktopMinimiseAndRestoreArriveAsTheSystemCommands) {
    RecordingWindow window;
    ASSERT_NE(OpenRecording(window), nullptr);
    ShowWindow(window, SW_SHOW);
    // In this test each result matches IsIconic after the call: true, true, then false for both
    // restores.
    EXPECT_TRUE(dui::DeliverDesktopMinimize(window));
    EXPECT_TRUE(IsIconic(window));
    // Said twice, heard once.
    EXPECT_TRUE(dui::DeliverDesktopMinimize(window));
    EXPECT_FALSE(dui::DeliverDesktopRestore(window));
    EXPECT_FALSE(IsIconic(window));
    EXPECT_FALSE(dui::DeliverDesktopRestore(window));
    // The repeated minimise and restore add nothing, so exactly one of each system command is
    // logged.
    const std::vector<WPARAM> expected = {SC_MINIMIZE, SC_RESTORE};
    EXPECT_EQ(window.wparams, expected);

    // A window that refuses to be minimised stays as it is, and the host puts the desktop back.
    RecordingWindow stubborn;
    stubborn.refuse_minimize = true;
    ASSERT_NE(OpenRecording(stubborn), nullptr);
    ShowWindow(stubborn, SW_SHOW);
    // The refusal returns 0 for SC_MINIMIZE, so the window never goes iconic and the delivery
    // reports false.
    EXPECT_FALSE(dui::DeliverDesktopMinimize(stubborn));
    EXPECT_FALSE(IsIconic(stubborn));
    DestroyWindow(window);
    DestroyWindow(stubborn);
}

} // namespace
