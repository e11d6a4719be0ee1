/*
 * Opens real windows on the X display (a message hint, an app alert, a floating button and an
 * update prompt) and checks them by the pixels read back from the screen. Each test lays the
 * window out and reads the rectangles of named controls. Snapshot is then retaken until a chosen
 * region shows its colour, and the test requires set shares of pixels in those rectangles to pass
 * the colour tests below. Where xdotool can move the pointer, keys, clicks and wheel turns go
 * through the X server. Otherwise the hint falls back to ClickControl, and the later tests skip.
 * For the two modal windows the checks run in a Driver::Later callback, and the test expects that
 * callback to have run by the time the modal call returns.
 */
#include "display_test_support.h"
#include "tests/support/timed_action.h"

#include "ui/app_alert_ui.h"
#include "ui/float_button_ui.h"
#include "ui/read_only_rich_edit_ui.h"
#include "ui/update_version_ui.h"
#include "ui/message_windows.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Passes only when all three channels are below 140, so black text and the grey cover both count:
// (120,120,120) passes, while (150,50,50) fails on red.
bool Dark(Rgb p) {
    return p.r < 140 && p.g < 140 && p.b < 140;
}
// Near-white needs every channel above 235, so light greys such as (230,230,230) do not count.
bool White(Rgb p) {
    return p.r > 235 && p.g > 235 && p.b > 235;
}
// Low red with high green and blue, e.g. (0,160,150) passes.
bool Teal(Rgb p) {
    return p.r < 60 && p.g > 140 && p.b > 130;
}
// The last term keeps greenish greys out: (160,195,180) clears the first three bounds but fails
// because 195 is not above 160 + 40.
bool Turquoise(Rgb p) {
    return p.r < 170 && p.g > 190 && p.b > 170 && p.g > p.r + 40;
}

// Reads g_pHintUI and its handle under g_HintUILock; nullptr while no hint is open.
HWND OpenHintForTest() {
    std::lock_guard lock(g_HintUILock);
    return g_pHintUI != nullptr ? g_pHintUI->GetHWND() : nullptr;
}

// Lays the window out first, so GetPos returns the control's position after layout rather than its
// earlier one; the rectangle is relative to the window.
RECT LaidOutPos(HWND hwnd, const wchar_t* name) {
    dui::CPaintManagerUI::FromWindow(hwnd)->LayoutNow();
    return ControlOf(hwnd, name)->GetPos();
}

// Shrinks the rectangle by the same amount on each side: {10,10,50,30} inset by 3 is
// {13,13,47,27}, leaving pixels at the control's edge out of a share.
RECT Inset(RECT r, long by) {
    return {r.left + by, r.top + by, r.right - by, r.bottom - by};
}

using UiDisplayTest = DisplayUiTest;

TEST_F(UiDisplayTest, MessageWindowShowsItsTextAndButtonOnScreen) {
    Driver driver;
    bool checked = false;
    driver.Later([&] {
        const HWND hwnd = OpenHintForTest();
        ASSERT_NE(hwnd, nullptr);
        const RECT box = LaidOutPos(hwnd, L"hint_box");
        const RECT text = LaidOutPos(hwnd, L"HintContentInfo");
        const RECT button = LaidOutPos(hwnd, L"HintOnlyOkBtn");
        // Retaken until more than 40% of the inset button is teal, which is the sign that the
        // button has been drawn.
        cairo_surface_t* shot = Snapshot(
            hwnd, [&](cairo_surface_t* png) { return Share(png, Inset(button, 3), Teal) > 0.4; });
        ASSERT_NE(shot, nullptr);
        // The message in its label, the button with its white label on teal, the dimmed cover.
        EXPECT_GT(Share(shot, text, Dark), 0.02);
        EXPECT_GT(Share(shot, Inset(button, 3), Teal), 0.4);
        EXPECT_GT(Share(shot, Inset(button, 3), White), 0.01);
        // The top-left 100×100 square lies on the dimmed cover, so nearly all of it must be dark.
        EXPECT_GT(Share(shot, {0, 0, 100, 100}, Dark), 0.99);
        // The box's empty header is white and without ink.
        const RECT header{box.left + 30, box.top + 4, box.right - 40, box.top + 26};
        EXPECT_GT(Share(shot, header, White), 0.99);
        cairo_surface_destroy(shot);
        checked = true;

        // Typed and clicked on the X server with the pointer over the window (keys go to the
        // window under the pointer), after raising it above whatever else is on the display.
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        PumpMessagesFor(200);
        // Centre of the OK button, passed to xdotool as "x y".
        const std::string at = std::to_string((button.left + button.right) / 2) + " " +
                               std::to_string((button.top + button.bottom) / 2);
        // If the pointer cannot be moved, ClickControl presses the button instead, so ShowHint
        // still returns through the OK button.
        if (std::system(("xdotool mousemove --sync " + at + " >/dev/null 2>&1").c_str()) == 0) {
            const int typed =
                std::system("xdotool key Escape Return alt+F4 alt+Tab >/dev/null 2>&1");
            EXPECT_EQ(typed, 0);
            PumpMessagesFor(500);
            EXPECT_TRUE(IsWindow(hwnd)) << "Escape, Enter, Alt+F4 and Alt+Tab close nothing";
            // A left click at the pointer, which sits over the OK button, should end ShowHint.
            const int clicked = std::system("xdotool click 1 >/dev/null 2>&1");
            EXPECT_EQ(clicked, 0);
        } else {
            ClickControl(hwnd, L"HintOnlyOkBtn");
        }
    });
    // A click that never arrives fails the test, not hangs it.
    qs::test::TimedAction timeout([] { CloseOpenHintUI(); }, 20000);
    // Blocks until the hint closes; 2 is expected from the OK button, so closing by the timeout
    // gives a failed test rather than a hang.
    EXPECT_EQ(CHintUI::ShowHint(L"网络异常，请检查网络后重试", 1, 0), 2);
    EXPECT_TRUE(checked);
}

TEST_F(UiDisplayTest, AlertShowsTitleMessageAndButtonTextOnScreen) {
    Driver driver;
    CAppAlertUI alert;
    AlertRecord record;
    record.title = L"监考提醒";
    record.msg = L"请保持端正坐姿，不要离开座位";
    record.okTitle = L"我知道了";
    alert.SetAlertRecord(record);
    // The popup must exist before the checks are queued and before ShowModal runs its loop.
    ASSERT_NE(alert.CreateModalPopup(L"AppAlertUI", L"AppAlertUI.xml", nullptr, L""), nullptr);
    bool checked = false;
    driver.Later([&] {
        const RECT title = LaidOutPos(alert, L"title_label");
        const RECT content = LaidOutPos(alert, L"content_label");
        const RECT button = LaidOutPos(alert, L"exce_btn");
        cairo_surface_t* shot = Snapshot(
            alert, [&](cairo_surface_t* png) { return Share(png, button, Turquoise) > 0.03; });
        ASSERT_NE(shot, nullptr);
        EXPECT_GT(Share(shot, title, Dark), 0.03);
        EXPECT_GT(Share(shot, content, Dark), 0.02);
        EXPECT_GT(Share(shot, button, Turquoise), 0.03);
        // Between the message and the separator the box is empty.
        const RECT gap{content.left, content.bottom + 4, content.right, content.bottom + 20};
        EXPECT_GT(Share(shot, gap, White), 0.99);
        cairo_surface_destroy(shot);
        checked = true;
        // Pressing the button ends the modal loop, which is why ShowModal is expected to return 1.
        EXPECT_TRUE(ClickControl(alert, L"exce_btn"));
    });
    EXPECT_EQ(alert.ShowModal(), 1u);
    EXPECT_TRUE(checked);
}

// Stores each toggle's argument in the order the reports arrive, so the test can check both how
// many there were and their values.
class ToggleCount : public CFloatButtonUIDelegate {
public:
    void OnFloatButtonToggled(bool wasSwitchedOut) override { reports.push_back(wasSwitchedOut); }
    std::vector<bool> reports;
};

// A double click on a real display presses the button once: its second press reaches the window
// as a double click, which the window swallows, not as a second press.
TEST_F(UiDisplayTest, DoubleClickOnTheFloatButtonTogglesItOnce) {
    ToggleCount log;
    CFloatButtonUI floating;
    floating.SetDelegate(&log);
    ASSERT_NE(floating.CreateAndShow(WND_FLOAT_BUTTON, L"FloatButtonUI", L"FloatButtonUI.xml",
                                     nullptr, L"", nullptr),
              nullptr);
    const HWND hwnd = floating.GetHWND();
    const RECT button = LaidOutPos(hwnd, L"foward_btn");
    // Retaken until the button area is no longer plain white, that is, until something is drawn
    // there.
    cairo_surface_t* shot =
        Snapshot(hwnd, [&](cairo_surface_t* png) { return Share(png, button, White) < 0.99; });
    ASSERT_NE(shot, nullptr);
    cairo_surface_destroy(shot);
    RECT window{};
    GetWindowRect(hwnd, &window);
    // Control positions are relative to the window, so the window's screen origin is added to get
    // the point xdotool needs.
    const std::string at = std::to_string(window.left + (button.left + button.right) / 2) + " " +
                           std::to_string(window.top + (button.top + button.bottom) / 2);
    // Without pointer control the test cannot make a real double click, so it destroys the window
    // and skips.
    if (std::system(("xdotool mousemove --sync " + at + " >/dev/null 2>&1").c_str()) != 0) {
        DestroyWindow(hwnd);
        GTEST_SKIP() << "xdotool cannot move the pointer here";
    }
    // Two left clicks 80 ms apart, close enough to reach the window as a double click.
    EXPECT_EQ(std::system("xdotool click --repeat 2 --delay 80 1 >/dev/null 2>&1"), 0);
    // Waits up to 20 × 100 ms = 2 s for the first report.
    for (int i = 0; i < 20 && log.reports.empty(); ++i) {
        PumpMessagesFor(100);
    }
    PumpMessagesFor(800); // a second toggle, if any, has arrived by now
    // Exactly one report, with false.
    EXPECT_EQ(log.reports, std::vector<bool>{false});
    DestroyWindow(hwnd);
    PumpMessagesFor(100);
}

// The wheel over the update prompt's list of changes scrolls it on a real display too.
TEST_F(UiDisplayTest, WheelOverTheUpdatePromptScrollsItsListOfChanges) {
    std::wstring content;
    // Sixty lines are more than the box can show, so it gets a scroll range, which the next checks
    // need.
    for (int i = 1; i <= 60; ++i) {
        content += L"第" + std::to_wstring(i) + L"条:修复了若干问题\n";
    }
    CUpdateVersionUI prompt;
    prompt.SetNewVersion(L"4.3.0.1");
    prompt.SetUpdateContent(content);
    ASSERT_NE(prompt.CreateAndShow(WND_UPDATE_VERSION, L"UpdateVersionUI", L"VersionUpdate.xml",
                                   nullptr, L"", nullptr),
              nullptr);
    const HWND hwnd = prompt.GetHWND();
    auto* box = dynamic_cast<CReadOnlyRichEditUI*>(ControlOf(hwnd, L"content_redit"));
    ASSERT_NE(box, nullptr);
    const RECT pos = LaidOutPos(hwnd, L"content_redit");
    // Without a scroll range the wheel could not move anything, and the test would mean nothing.
    ASSERT_GT(box->GetScrollRange(), 0);
    cairo_surface_t* shot =
        Snapshot(hwnd, [&](cairo_surface_t* png) { return Share(png, pos, Dark) > 0.01; });
    ASSERT_NE(shot, nullptr);
    cairo_surface_destroy(shot);
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    PumpMessagesFor(200);
    RECT window{};
    GetWindowRect(hwnd, &window);
    const std::string at = std::to_string(window.left + (pos.left + pos.right) / 2) + " " +
                           std::to_string(window.top + (pos.top + pos.bottom) / 2);
    if (std::system(("xdotool mousemove --sync " + at + " >/dev/null 2>&1").c_str()) != 0) {
        DestroyWindow(hwnd);
        GTEST_SKIP() << "xdotool cannot move the pointer here";
    }
    // X button 5 is the wheel turned down; three notches, 50 ms apart.
    EXPECT_EQ(std::system("xdotool click --repeat 3 --delay 50 5 >/dev/null 2>&1"), 0);
    // Polls for up to 3 s until the scroll position leaves 0.
    for (int i = 0; i < 30 && box->GetScrollPos() == 0; ++i) {
        PumpMessagesFor(100);
    }
    EXPECT_GT(box->GetScrollPos(), 0) << "turned towards the user, the list moves on";
    DestroyWindow(hwnd);
    PumpMessagesFor(100);
}

} // namespace
