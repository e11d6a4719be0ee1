#include "fixture_window.h"

#include "platform/win/virtual_keys.h"

#include <algorithm>

namespace {

using InputDeliveryTest = DuiTest;

int Count(const std::vector<std::wstring>& notes, const std::wstring& note) {
    return static_cast<int>(std::count(notes.begin(), notes.end(), note));
}

// Records the messages the kit delivers and lets a test filter Alt+F4 as the program's windows
// do, or refuse the system commands that maximise.
class RecordingWindow : public FixtureWindow {
public:
    bool filter_alt_f4 = false;
    bool refuse_maximize = false;
    std::vector<UINT> messages;
    std::vector<WPARAM> wparams;

    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        handled = filter_alt_f4 && message == WM_SYSKEYDOWN && wparam == VK_F4;
        return FixtureWindow::MessageHandler(message, wparam, lparam, handled);
    }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == WM_KEYUP || message == WM_SYSKEYUP || message == WM_MOUSELEAVE ||
            message == WM_RBUTTONDOWN || message == WM_RBUTTONUP || message == WM_LBUTTONDBLCLK ||
            message == WM_NCLBUTTONDBLCLK || message == WM_SYSCOMMAND) {
            messages.push_back(message);
            wparams.push_back(wparam);
        }
        if (message == WM_SYSCOMMAND && refuse_maximize &&
            ((wparam & 0xFFF0u) == SC_MAXIMIZE || (wparam & 0xFFF0u) == SC_RESTORE)) {
            return 0;
        }
        return FixtureWindow::HandleMessage(message, wparam, lparam);
    }
};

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
    dui::DeliverMouseMove(window, {(ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2});
    EXPECT_EQ(Count(window.notes, L"mouseenter:ok"), 1);
    dui::DeliverMouseLeave(window);
    EXPECT_EQ(Count(window.notes, L"mouseleave:ok"), 1);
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
        window.refuse_maximize = c.refuse;
        ASSERT_NE(OpenRecording(window, c.style), nullptr);
        dui::DeliverDoubleClick(window, c.point);
        EXPECT_EQ(IsZoomed(window), c.zoomed_after);
        const bool on_caption = c.point.y < 40;
        EXPECT_EQ(std::count(window.messages.begin(), window.messages.end(), WM_NCLBUTTONDBLCLK),
                  on_caption ? 1 : 0);
        EXPECT_EQ(std::count(window.messages.begin(), window.messages.end(), WM_LBUTTONDBLCLK),
                  on_caption ? 0 : 1);
        if (c.zoomed_after) {
            // A second double click restores.
            dui::DeliverDoubleClick(window, c.point);
            EXPECT_FALSE(IsZoomed(window));
        }
        DestroyWindow(window);
    }
}

TEST_F(InputDeliveryTest, CloseRequestIsDecidedByTheWindowsKeyFilter) {
    RecordingWindow filtered;
    filtered.filter_alt_f4 = true;
    const HWND kept = OpenRecording(filtered);
    ASSERT_NE(kept, nullptr);
    dui::DeliverCloseRequest(kept);
    PumpPendingMessages();
    EXPECT_TRUE(IsWindow(kept)) << "a window that filters Alt+F4 stays open";

    RecordingWindow plain;
    const HWND closed = OpenRecording(plain);
    ASSERT_NE(closed, nullptr);
    dui::DeliverCloseRequest(closed);
    PumpPendingMessages();
    EXPECT_FALSE(IsWindow(closed)) << "by default it closes as Alt+F4 does";
    DestroyWindow(kept);
}

} // namespace
