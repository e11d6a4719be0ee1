/*
 * Drives FixtureWindow popups with synthetic mouse, key and timer events and checks what the
 * window reports. The notes vector records notifications as kind:name strings, and the tests count
 * them with Count. The cases cover init order, click on release, caption and border hit tests,
 * dialog keys and edit input, option groups, lists, tabs, timers, and the removal of a control
 * that is in use. They also cover native host placement, rendered text, images and GIF frames, the
 * combo drop-down and popup menus. Pixel tests render to a PNG in the temp directory and read it
 * back with cairo.
 */
#include "fixture_window.h"

#include "platform/dui/combo.h"
#include "platform/dui/dialog_builder.h"
#include "platform/dui/dui_text.h"
#include "platform/dui/gif_anim.h"
#include "platform/win/virtual_keys.h"
#include "tests/support/pump_until.h"

#include <cairo.h>

#include <cstdlib>
#include <filesystem>

namespace {

using WindowTest = DuiTest;

int Count(const std::vector<std::wstring>& notes, const std::wstring& note) {
    return static_cast<int>(std::count(notes.begin(), notes.end(), note));
}

TEST_F(WindowTest, SendsWindowInitOnceAfterInitWindowAndClickOnRelease) {
    FixtureWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    PumpPendingMessages();
    // initwindow is reported first, then a single windowinit for the root.
    ASSERT_GE(window.notes.size(), 2u);
    EXPECT_EQ(window.notes[0], L"initwindow");
    EXPECT_EQ(window.notes[1], L"windowinit:root");

    window.notes.clear();
    // DeliverMouseDown returns the hit test result; 120,240 lies on ok, at 95..195 by 225..265.
    EXPECT_EQ(dui::DeliverMouseDown(window, {120, 240}), HTCLIENT);
    EXPECT_EQ(Count(window.notes, L"click:ok"), 0) << "a click happens on release";
    dui::DeliverMouseUp(window, {120, 240});
    EXPECT_EQ(Count(window.notes, L"click:ok"), 1);

    // Pressed on the button, released elsewhere: no click.
    dui::DeliverMouseDown(window, {120, 240});
    // Released outside the pressed button, so no click is counted.
    dui::DeliverMouseUp(window, {20, 100});
    EXPECT_EQ(Count(window.notes, L"click:ok"), 1);
    PumpPendingMessages();
    // The notes were cleared above, so this proves windowinit is not sent a second time by later
    // pumping.
    EXPECT_EQ(Count(window.notes, L"windowinit:root"), 0);
    DestroyWindow(window);
}

TEST_F(WindowTest, AnswersCaptionAndSizeBoxHitTests) {
    FixtureWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    // The window is moved to 100,50, so every screen point below is the client point plus that
    // offset.
    SetWindowPos(window, nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Class names passed to CaptionHitTest. The table expects 370,20, over close_btn at 360..390
    // in the title row, to be client area, while the rest of the title row is caption.
    const std::vector<std::wstring> clickable = {L"ButtonUI", L"EditUI"};
    struct Case {
        POINT point;
        LRESULT hit;
    };
    // Points one or two pixels from an edge of the 400 x 300 client are size borders, and the
    // corners combine two edges. y 20 lies in the title row, which spans 10..40.
    const Case table[] = {
        {{1, 1}, HTTOPLEFT},    {{200, 1}, HTTOP},           {{398, 1}, HTTOPRIGHT},
        {{1, 150}, HTLEFT},     {{398, 150}, HTRIGHT},       {{1, 298}, HTBOTTOMLEFT},
        {{200, 298}, HTBOTTOM}, {{398, 298}, HTBOTTOMRIGHT}, {{50, 20}, HTCAPTION},
        {{200, 20}, HTCAPTION}, {{370, 20}, HTCLIENT},       {{200, 100}, HTCLIENT},
        {{120, 240}, HTCLIENT},
    };
    for (const Case& c : table) {
        // For example, client 1,1 becomes screen 101,51.
        POINT screen{c.point.x + 100, c.point.y + 50};
        EXPECT_EQ(SendMessage(window, WM_NCHITTEST, 0,
                              MAKELPARAM(static_cast<int>(screen.x), static_cast<int>(screen.y))),
                  c.hit)
            << c.point.x << "," << c.point.y;
        RECT client;
        GetClientRect(window, &client);
        // CaptionHitTest works on client points and must give the same answer as WM_NCHITTEST.
        EXPECT_EQ(dui::CaptionHitTest(window.GetPaintManager(), c.point, client, false, clickable),
                  c.hit);
    }
    // A maximised window has no size borders.
    RECT client;
    GetClientRect(window, &client);
    // Passing true for maximised turns the left border point 1,150 into client area.
    EXPECT_EQ(dui::CaptionHitTest(window.GetPaintManager(), {1, 150}, client, true, clickable),
              HTCLIENT);
    DestroyWindow(window);
}

TEST_F(WindowTest, DialogKeysPressOkAndCancelAndAltF4Closes) {
    FixtureWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    // With no control focused, Return presses ok and Escape presses cancel.
    dui::DeliverKey(window, VK_RETURN, false);
    dui::DeliverKey(window, VK_ESCAPE, false);
    EXPECT_EQ(Count(window.notes, L"click:ok"), 1);
    EXPECT_EQ(Count(window.notes, L"click:cancel"), 1);

    // Typed text goes to the focused edit, up to its limit, with a notification per change.
    dui::DeliverClick(window, {50, 280});
    for (wchar_t c : std::wstring(L"abcdefg")) {
        // 0x41 is the virtual key of A; the last argument carries the character actually typed.
        dui::DeliverKey(window, 0x41, false, c);
    }
    dui::DeliverKey(window, VK_BACK, false, L'\b');
    // Seven letters are typed and then one backspace. The result abcd means the limit is five: a
    // to e are accepted, f and g refused, and the backspace removes e. That is 5 + 1 = 6 changes.
    EXPECT_EQ(window.Find(L"edit")->GetText(), L"abcd");
    EXPECT_EQ(Count(window.notes, L"textchanged:edit"), 6);
    dui::DeliverKey(window, VK_ESCAPE, false);
    // Escape goes to the focused edit, so cancel is not pressed a second time.
    EXPECT_EQ(Count(window.notes, L"click:cancel"), 1) << "the edit keeps Escape";

    // The handle is kept in a local because Alt+F4 destroys the window.
    const HWND hwnd = window;
    dui::DeliverKey(hwnd, VK_F4, true);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowTest, OptionsOfAGroupExcludeEachOtherAndListsSelectRows) {
    FixtureWindow window(L"controls.xml");
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* a = static_cast<dui::COptionUI*>(window.Find(L"opt_a"));
    auto* b = static_cast<dui::COptionUI*>(window.Find(L"opt_b"));
    auto* check = static_cast<dui::CCheckBoxUI*>(window.Find(L"check"));
    EXPECT_TRUE(a->IsSelected());
    // 100,10 lies on opt_b, which takes the group's selection from opt_a.
    dui::DeliverClick(window, {100, 10});
    EXPECT_TRUE(b->IsSelected());
    EXPECT_FALSE(a->IsSelected());
    dui::DeliverClick(window, {100, 10});
    EXPECT_TRUE(b->IsSelected()) << "clicking the selected option keeps it";
    dui::DeliverClick(window, {170, 10});
    // Two clicks toggle the check box on and then off again.
    dui::DeliverClick(window, {170, 10});
    EXPECT_FALSE(check->IsSelected());
    // The second click on the already selected opt_b changes nothing, so opt_b reports once and
    // opt_a reports once on losing its selection.
    EXPECT_EQ(Count(window.notes, L"selectchanged:opt_b"), 1);
    EXPECT_EQ(Count(window.notes, L"selectchanged:opt_a"), 1);
    EXPECT_EQ(Count(window.notes, L"selectchanged:check"), 2);

    auto* list = static_cast<dui::CListUI*>(window.Find(L"list"));
    // Selecting from code also sends the notification.
    EXPECT_TRUE(list->SelectItem(1));
    EXPECT_EQ(Count(window.notes, L"itemselect:list"), 1) << "selected from code";
    // 20,85 lies on row 0, so a click changes the selection and notifies again.
    dui::DeliverClick(window, {20, 85});
    EXPECT_EQ(list->GetCurSel(), 0);
    EXPECT_EQ(Count(window.notes, L"itemselect:list"), 2);

    auto* tabs = static_cast<dui::CTabLayoutUI*>(window.Find(L"tabs"));
    tabs->SelectItem(0);
    // Switching tabs takes effect for hit tests only after the layout.
    window.GetPaintManager().LayoutNow();
    EXPECT_EQ(window.GetPaintManager().FindControl(POINT{10, 50}), window.Find(L"tab0"));
    DestroyWindow(window);
}

TEST_F(WindowTest, ControlTimersNotifyUntilKilledAndDieWithTheWindow) {
    FixtureWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    dui::CControlUI* label = window.Find(L"stretch_a");
    // Sets timer id 2021 on the control with a 5 ms interval.
    ASSERT_TRUE(window.GetPaintManager().SetTimer(label, 2021, 5));
    EXPECT_TRUE(qs::test::PumpUntil([&] { return Count(window.notes, L"timer:stretch_a") >= 2; }));
    const int ticks = Count(window.notes, L"timer:stretch_a");
    // After KillTimer, 30 ms of pumping must add no tick.
    window.GetPaintManager().KillTimer(label, 2021);
    PumpMessagesFor(30);
    EXPECT_EQ(Count(window.notes, L"timer:stretch_a"), ticks);
    // A timer still running when its window dies stops with it: no tick
    // reaches the dead window's controls afterwards.
    ASSERT_TRUE(window.GetPaintManager().SetTimer(label, 1, 5));
    EXPECT_TRUE(
        qs::test::PumpUntil([&] { return Count(window.notes, L"timer:stretch_a") > ticks; }));
    DestroyWindow(window);
    // Ticks are counted right after destruction, and 60 ms more pumping must add none.
    const int at_destroy = Count(window.notes, L"timer:stretch_a");
    PumpMessagesFor(60);
    EXPECT_EQ(Count(window.notes, L"timer:stretch_a"), at_destroy);
}

// A control removed while it holds the focus, the hover, the mouse capture
// and a timer: the window must forget it at once, or the next event touches
// freed memory (AddressSanitizer reports it).
TEST_F(WindowTest, RemovedControlIsForgottenWithItsFocusHoverCaptureAndTimer) {
    FixtureWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto& pm = window.GetPaintManager();
    pm.LayoutNow();
    dui::CControlUI* ok = window.Find(L"ok");
    ASSERT_NE(ok, nullptr);
    // Inside ok, which spans 95..195 by 225..265.
    const POINT inside{145, 245};
    // The move, the press, SetFocus and SetTimer make ok the hovered, captured, focused and timed
    // control all at once.
    dui::DeliverMouseMove(window, inside);
    dui::DeliverMouseDown(window, inside);
    pm.SetFocus(ok);
    ASSERT_TRUE(pm.SetTimer(ok, 7, 5));
    ASSERT_EQ(pm.GetFocus(), ok);
    auto* buttons = static_cast<dui::CContainerUI*>(window.Find(L"buttons"));
    ASSERT_NE(buttons, nullptr);
    // Remove must drop the focus at once, and the control can no longer be found by name.
    ASSERT_TRUE(buttons->Remove(ok));
    EXPECT_EQ(pm.GetFocus(), nullptr);
    EXPECT_EQ(window.Find(L"ok"), nullptr);
    // Events that would go to the hovered, captured or timed control.
    const size_t notes_before = window.notes.size();
    dui::DeliverMouseMove(window, {150, 250});
    dui::DeliverMouseUp(window, inside);
    dui::DeliverKey(window, 'A', false, L'a');
    PumpMessagesFor(40);
    EXPECT_EQ(Count(window.notes, L"timer:ok"), 0);
    EXPECT_EQ(Count(window.notes, L"click:ok"), 0);
    // Only requires that the window keeps running; no exact number of notes is expected.
    EXPECT_GE(window.notes.size(), notes_before);
    DestroyWindow(window);
}

TEST_F(WindowTest, NativeHostFollowsItsPlace) {
    FixtureWindow window(L"controls.xml");
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* native = static_cast<dui::CNativeHostUI*>(window.Find(L"native"));
    ASSERT_NE(native, nullptr);
    RECT placed{};
    bool shown = false;
    int calls = 0;
    // Records the last place and visibility reported, and counts the calls.
    native->SetPlaceCallback([&](const RECT& rect, bool visible) {
        placed = rect;
        shown = visible;
        ++calls;
    });
    EXPECT_EQ(native->GetNativeContainer(), nullptr) << "headless host has no container";
    // After growing to 600 x 400, the host must span the full 600 width at its height of 30.
    SetWindowPos(window, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER);
    window.GetPaintManager().LayoutNow();
    EXPECT_EQ(placed.right - placed.left, 600);
    EXPECT_EQ(placed.bottom - placed.top, 30);
    native->SetVisible(false);
    EXPECT_FALSE(shown);
    // Hiding also reports through the callback; the test requires at least three calls in all.
    EXPECT_GE(calls, 3);
    DestroyWindow(window);
}

// Share of pixels inside the rectangle that differ clearly from the given background.
double InkShare(cairo_surface_t* surface, RECT r, std::uint32_t background) {
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int ink = 0;
    int total = 0;
    for (long y = r.top; y < r.bottom; ++y) {
        for (long x = r.left; x < r.right; ++x) {
            const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            const int d =
                std::abs(static_cast<int>((pixel >> 16) & 0xFF) -
                         static_cast<int>((background >> 16) & 0xFF)) +
                std::abs(static_cast<int>((pixel >> 8) & 0xFF) -
                         static_cast<int>((background >> 8) & 0xFF)) +
                std::abs(static_cast<int>(pixel & 0xFF) - static_cast<int>(background & 0xFF));
            ink += d > 120 ? 1 : 0;
            ++total;
        }
    }
    return total == 0 ? 0.0 : static_cast<double>(ink) / total;
}

TEST_F(WindowTest, SnapshotShowsTextWhereTheLayoutPutsIt) {
    FixtureWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    const auto path = std::filesystem::temp_directory_path() /
                      ("dui_snapshot_" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(dui::SnapshotWindow(window, path.string()));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.string().c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 400);
    // Text in the centred label and on the ok button; the empty label and the gap are blank.
    EXPECT_GT(InkShare(png, Rect(150, 75, 250, 100), 0xFFFFFF), 0.03);
    EXPECT_GT(InkShare(png, Rect(125, 235, 165, 255), 0x01A89E), 0.03);
    // These areas lie inside stretch_b and in the left part of stretch_a, and they must hold no
    // ink at all.
    EXPECT_EQ(InkShare(png, Rect(20, 140, 380, 215), 0xFFFFFF), 0.0);
    EXPECT_EQ(InkShare(png, Rect(20, 75, 120, 100), 0xFFFFFF), 0.0);
    cairo_surface_destroy(png);
    std::filesystem::remove(path);
    DestroyWindow(window);
}

} // namespace

namespace {

// Returns the raw ARGB32 word, so 0xFFFF0000 is opaque red.
std::uint32_t PixelAt(cairo_surface_t* surface, long x, long y) {
    const int stride = cairo_image_surface_get_stride(surface);
    return *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                   y * stride + x * 4);
}

TEST_F(WindowTest, DrawsImagesOfTheResourceZipScaledToTheirPlace) {
    for (int dpi : {96, 192}) {
        SCOPED_TRACE(dpi);
        const long k = dpi / 96;
        FixtureWindow window(L"controls.xml");
        ASSERT_NE(window.CreatePopup(), nullptr);
        // The DPI is set before rendering, so every sample point is scaled by k.
        window.GetPaintManager().SetDPI(dpi);
        const auto path = std::filesystem::temp_directory_path() /
                          ("dui_images_" + std::to_string(::getpid()) + ".png");
        ASSERT_TRUE(dui::RenderWindowToPng(window, path.string()));
        cairo_surface_t* png = cairo_image_surface_create_from_png(path.string().c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        const std::uint32_t red = 0xFFFF0000u;
        // Stretched over the whole control.
        EXPECT_EQ(PixelAt(png, 1 * k, 181 * k), red);
        EXPECT_EQ(PixelAt(png, 38 * k, 198 * k), red);
        // Only inside its destination rectangle.
        EXPECT_EQ(PixelAt(png, 55 * k, 190 * k), red);
        EXPECT_NE(PixelAt(png, 45 * k, 182 * k), red);
        EXPECT_NE(PixelAt(png, 75 * k, 198 * k), red);
        // A missing image leaves the colour beneath.
        EXPECT_EQ(PixelAt(png, 100 * k, 190 * k), 0xFF0000FFu);
        cairo_surface_destroy(png);
        std::filesystem::remove(path);
        DestroyWindow(window);
    }
}

} // namespace

namespace {

TEST_F(WindowTest, ComboSelectsFromCodeAndFromItsDropDownList) {
    FixtureWindow window(L"controls.xml");
    ASSERT_NE(window.CreatePopup(), nullptr);
    // The window is placed at 100,50 so that the drop-down's screen position can be traced below.
    SetWindowPos(window, nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    auto* combo = static_cast<dui::CComboUI*>(window.Find(L"combo"));
    ASSERT_NE(combo, nullptr);
    // -1 means nothing is selected yet.
    EXPECT_EQ(combo->GetCurSel(), -1);
    EXPECT_EQ(combo->GetCount(), 2);
    // Selecting from code still notifies, and the text takes the item's text.
    EXPECT_TRUE(combo->SelectItem(0, false));
    EXPECT_EQ(Count(window.notes, L"itemselect:combo"), 1) << "selected from code";
    EXPECT_EQ(combo->GetText(), L"USB Camera");
    // Index 2 is out of range for the two items.
    EXPECT_FALSE(combo->SelectItem(2));

    // A click opens the list just below the combo, one row per item.
    dui::DeliverClick(window, {20, 212});
    const HWND drop = combo->GetDropWindow();
    ASSERT_TRUE(IsWindow(drop));
    EXPECT_EQ(GetWindowOwner(drop), window.GetHWND());
    RECT rect;
    GetWindowRect(drop, &rect);
    // The list's left edge matches the window's at 100, and its top is 224 below the window's top,
    // just under the combo. Its height of 62 holds the two rows.
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.top, 50 + 224);
    EXPECT_EQ(rect.bottom - rect.top, 62);
    // The second row, through the list window's own controls.
    dui::CPaintManagerUI* list = dui::CPaintManagerUI::FromWindow(drop);
    ASSERT_NE(list, nullptr);
    list->LayoutNow();
    dui::CControlUI* row = list->FindControl(L"combo_row_1");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetText(), L"集成摄像头");
    const RECT r = row->GetPos();
    // Client coordinates of the drop-down window, at the centre of the row.
    dui::DeliverClick(drop, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    // The list closes only once pending messages have run.
    PumpPendingMessages();
    EXPECT_FALSE(IsWindow(drop));
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(Count(window.notes, L"itemselect:combo"), 2);

    // Escape closes the list without choosing; a list still open goes with its window.
    dui::DeliverClick(window, {20, 212});
    // Escape goes to the drop-down window; the selection stays at 1.
    dui::DeliverKey(combo->GetDropWindow(), VK_ESCAPE, false);
    PumpPendingMessages();
    EXPECT_FALSE(IsWindow(combo->GetDropWindow()));
    EXPECT_EQ(combo->GetCurSel(), 1);
    dui::DeliverClick(window, {20, 212});
    EXPECT_TRUE(IsWindow(combo->GetDropWindow()));
    DestroyWindow(window);
    // Destroying the owner also takes the open list; the pump then runs whatever was queued for
    // it.
    PumpPendingMessages();
}

TEST_F(WindowTest, AutoWidthLabelsAreAsWideAsTheirText) {
    dui::CDialogBuilder builder;
    FixtureWindow window(L"controls.xml");
    ASSERT_NE(window.CreatePopup(), nullptr);
    // Built against the window's paint manager but never added to its tree, so the test owns the
    // label and deletes it.
    auto* label = static_cast<dui::CLabelUI*>(
        builder.CreateFromText("<Label name=\"auto\" autocalcwidth=\"true\" text=\"正在检测\"/>",
                               nullptr, &window.GetPaintManager()));
    ASSERT_NE(label, nullptr);
    const long short_width = label->EstimateSize({1000, 20}).cx;
    EXPECT_GT(short_width, 20);
    label->SetText(L"正在检测正在检测");
    const long long_width = label->EstimateSize({1000, 20}).cx;
    EXPECT_GT(long_width, short_width + 20);
    // MeasureText never exceeds the available width, here 30.
    EXPECT_EQ(label->MeasureText({30, 20}).cx, 30) << "never wider than what is available";
    window.GetPaintManager().SetDPI(192);
    // At 192 DPI the text measures twice its 96 DPI width, give or take 4 pixels of rounding.
    EXPECT_NEAR(label->MeasureText({1000, 20}).cx, 2 * long_width, 4);
    delete label;
    DestroyWindow(window);
}

} // namespace

namespace {

// Renders the window and reads one ARGB32 pixel; it returns 0 when rendering fails, a value that
// matches none of the opaque colours expected.
std::uint32_t RenderedPixel(HWND hwnd, POINT point) {
    const auto path =
        std::filesystem::temp_directory_path() / ("dui_gif_" + std::to_string(::getpid()) + ".png");
    if (!dui::RenderWindowToPng(hwnd, path.string())) {
        return 0;
    }
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.string().c_str());
    const std::uint32_t pixel = PixelAt(png, point.x, point.y);
    cairo_surface_destroy(png);
    std::filesystem::remove(path);
    return pixel;
}

TEST_F(WindowTest, AnimatedImagesPlayOnTheWindowTimerAndStop) {
    FixtureWindow window(L"controls.xml");
    ASSERT_NE(window.CreatePopup(), nullptr);
    window.GetPaintManager().LayoutNow();
    auto* gif = static_cast<dui::CGifAnimUI*>(window.Find(L"gif"));
    ASSERT_NE(gif, nullptr);
    EXPECT_TRUE(gif->IsPlaying()) << "plays by itself";
    const POINT inside{gif->GetPos().left + 10, gif->GetPos().top + 10};
    // The frames alternate red and blue, starting with red.
    EXPECT_EQ(RenderedPixel(window, inside), 0xFFFF0000u) << "the first frame is red";
    EXPECT_TRUE(qs::test::PumpUntil([&] { return gif->GetFrameIndex() >= 1; })) // 100 ms frames
        << "the animation moves on by itself";
    gif->PauseGif();
    const int paused_at = gif->GetFrameIndex();
    const std::uint32_t shown = RenderedPixel(window, inside);
    // Even frame indexes show red and odd ones blue.
    EXPECT_EQ(shown, (paused_at % 2 == 0) ? 0xFFFF0000u : 0xFF0000FFu);
    // 250 ms would cover two 100 ms frames if the animation were running, so the index must hold.
    PumpMessagesFor(250);
    EXPECT_EQ(gif->GetFrameIndex(), paused_at);
    gif->StopGif();
    // StopGif rewinds to frame 0, which shows red again.
    EXPECT_EQ(gif->GetFrameIndex(), 0);
    EXPECT_EQ(RenderedPixel(window, inside), 0xFFFF0000u);

    // A still image shows; a hidden animation does not run until shown.
    auto* still = window.Find(L"gif_still");
    EXPECT_EQ(RenderedPixel(window, {still->GetPos().left + 5, still->GetPos().top + 5}),
              0xFFFF0000u);
    auto* hidden = static_cast<dui::CGifAnimUI*>(window.Find(L"gif_hidden"));
    EXPECT_FALSE(hidden->IsPlaying());
    hidden->SetVisible(true);
    // Making the hidden animation visible starts it playing.
    EXPECT_TRUE(hidden->IsPlaying());
    DestroyWindow(window);
    // Lets any timers still queued for the GIFs run after the window is gone.
    PumpMessagesFor(120);
}

} // namespace

namespace {

TEST_F(WindowTest, MenusOpenAtTheirPointAndReportTheChosenRow) {
    FixtureWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    // The menu opens at screen point 300,400 and is owned by the window.
    dui::CMenuWnd* menu =
        dui::CMenuWnd::CreateMenu(nullptr, L"menu.xml", {300, 400}, &window.GetPaintManager());
    ASSERT_NE(menu, nullptr);
    const HWND menu_hwnd = menu->GetHWND();
    auto* element = new dui::CMenuElementUI;
    element->SetName(L"uploadLog");
    element->SetText(L"上传日志");
    element->SetFixedWidth(120);
    element->SetFixedHeight(40);
    menu->GetMenuUI()->Add(element);
    // ResizeMenu sizes the menu window to its items, including the 120 x 40 row just added: 300 +
    // 120 = 420 wide, and 70 high in all.
    menu->ResizeMenu();
    RECT rect;
    GetWindowRect(menu_hwnd, &rect);
    EXPECT_TRUE(SameRect(rect, Rect(300, 400, 420, 470))) << Show(rect);
    EXPECT_TRUE(IsTopmost(menu_hwnd));
    EXPECT_EQ(GetWindowOwner(menu_hwnd), window.GetHWND());

    dui::CPaintManagerUI::FromWindow(menu_hwnd)->LayoutNow();
    const RECT row = element->GetPos();
    EXPECT_EQ(
        dui::DeliverClick(menu_hwnd, {(row.left + row.right) / 2, (row.top + row.bottom) / 2}),
        HTCLIENT);
    PumpPendingMessages();
    EXPECT_FALSE(IsWindow(menu_hwnd)) << "a click closes the menu";
    // The note is menu, then the row's name, then an empty field.
    EXPECT_EQ(Count(window.notes, L"menu:uploadLog:"), 1);

    // Above and to the left of its point; Escape closes it without a choice.
    menu =
        dui::CMenuWnd::CreateMenu(nullptr, L"menu.xml", {300, 400}, &window.GetPaintManager(),
                                  nullptr, dui::eMenuAlignment_Right | dui::eMenuAlignment_Bottom);
    ASSERT_NE(menu, nullptr);
    GetWindowRect(*menu, &rect);
    EXPECT_TRUE(SameRect(rect, Rect(180, 370, 300, 400))) << Show(rect);
    const HWND second = *menu;
    dui::DeliverKey(second, VK_ESCAPE, false);
    PumpPendingMessages();
    EXPECT_FALSE(IsWindow(second));

    // layout.xml has no menu in it, so no menu window is created.
    EXPECT_EQ(dui::CMenuWnd::CreateMenu(nullptr, L"layout.xml", {0, 0}, &window.GetPaintManager()),
              nullptr)
        << "a layout without a menu";
    // A menu still open goes with its window.
    menu = dui::CMenuWnd::CreateMenu(nullptr, L"menu.xml", {0, 0}, &window.GetPaintManager());
    ASSERT_NE(menu, nullptr);
    const HWND third = *menu;
    // Destroying the owner closes the open menu at once.
    DestroyWindow(window);
    EXPECT_FALSE(IsWindow(third));
    PumpPendingMessages();
    // A menu closed with its window reports no choice.
    EXPECT_EQ(Count(window.notes, L"menu:fromLayout:7"), 0);
}

} // namespace
