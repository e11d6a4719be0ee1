/*
 * Tests the shared window base through CLoadWaitingUI, CFloatButtonUI, CHintUI and CAppAlertUI. It
 * covers DPI rounding, refusing to hide, key filtering, the close report to a hub, hit tests,
 * swallowed double clicks, layouts that fail to load, full-screen placement, DPI changes and the
 * window table. A window whose close is handled by a ClosedRecorder hub is made with new and
 * deleted in the hub's on_closed. Windows made with no hub live on the stack and are destroyed
 * directly. Modal windows are driven by a Driver, whose Later callbacks run inside ShowModal's
 * loop, and boxes_ records every message box shown.
 */
#include "ui_test_support.h"

#include "platform/dui/dui_text.h"
#include "platform/dui/resource_zip.h"
#include "platform/win/debug_output.h"
#include "platform/win/virtual_keys.h"
#include "tests/support/scoped_restore.h"
#include "ui/app_alert_ui.h"
#include "ui/float_button_ui.h"
#include "ui/load_waiting_ui.h"
#include "ui/message_windows.h"
#include "ui/qs_exam_system_base_ui.h"

#include <optional>

namespace {

using BaseUiTest = UiTest;

// Each row is {monitor dpi, expected}: a value rounds down to 96, 120, 144, 168 or 192, is held at
// 96 below and capped at 192 above, so 150 gives 144 and 480 gives 192.
TEST(BaseUiDpi, QuantizesTheMonitorDpi) {
    const int table[][2] = {{0, 96},    {96, 96},   {110, 96},  {119, 96},  {120, 120},
                            {143, 120}, {144, 144}, {150, 144}, {167, 144}, {168, 168},
                            {191, 168}, {192, 192}, {200, 192}, {480, 192}};
    for (const auto& row : table) {
        EXPECT_EQ(QuantizeDpi(row[0]), row[1]) << row[0];
    }
    // A fake 1280x1024 screen at 150 dpi; a window made on it reports the rounded 144 and not the
    // raw 150.
    InstallScreenInfo(std::make_unique<FakeScreenInfo>(1280, 1024, 150));
    CLoadWaitingUI window;
    EXPECT_EQ(window.GetDpi(), 144);
    InstallScreenInfo(nullptr);
}

TEST_F(BaseUiTest, RefusesToHideAndSaysSoOnTheDebugger) {
    std::vector<std::string> lines;
    // Held in an optional so the sink can be removed at 133 before lines is counted.
    std::optional<qs::test::ScopedDebugOutputSink> sink;
    sink.emplace([&](const std::string& line) { lines.push_back(line); });
    CLoadWaitingUI window;
    ASSERT_NE(window.CreateAndShow(WND_LOAD_WAITING, L"LoadWaitingUI", L"LoadWaitingUI.xml",
                                   nullptr, L"", nullptr),
              nullptr);
    ASSERT_TRUE(IsWindowVisible(window));
    // The hide is refused, so the window stays visible.
    ShowWindow(window, SW_HIDE);
    EXPECT_TRUE(IsWindowVisible(window));
    // Only the hide flag is dropped; the move to (5, 6) in the same call still happens.
    SetWindowPos(window, nullptr, 5, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
    EXPECT_TRUE(IsWindowVisible(window));
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 5) << "the rest of the request still applies";
    sink.reset();
    // One line per refused hide: two hide attempts give exactly two lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CQSExamSystemBaseUI::HandleMessage | 正在隐藏窗口！已拒绝！\r\n");
    DestroyWindow(window);
}

TEST_F(BaseUiTest, FiltersEscapeEnterAndAltF4AndMessageWindowsAlsoAltTab) {
    struct Key {
        UINT message;
        WPARAM key;
        bool base;
        bool message_window;
    };
    // base marks keys every base window eats, message_window marks keys a message window eats.
    // Alt+Tab comes as WM_SYSKEYDOWN with VK_TAB and only message windows eat it; key ups and keys
    // sent with the other message kind pass through.
    const Key table[] = {
        {WM_KEYDOWN, VK_ESCAPE, true, true},      {WM_KEYDOWN, VK_RETURN, true, true},
        {WM_SYSKEYDOWN, VK_F4, true, true},       {WM_SYSKEYDOWN, VK_TAB, false, true},
        {WM_KEYDOWN, VK_TAB, false, false},       {WM_KEYDOWN, VK_F4, false, false},
        {WM_SYSKEYDOWN, VK_ESCAPE, false, false}, {WM_KEYUP, VK_ESCAPE, false, false},
    };
    CLoadWaitingUI base;
    CHintUI hint;
    for (const Key& k : table) {
        // handled starts as the opposite of the expected value, so a handler that never touches it
        // fails the check.
        bool handled = !k.base;
        base.MessageHandler(k.message, k.key, 0, handled);
        EXPECT_EQ(handled, k.base) << k.message << "/" << k.key;
        handled = !k.message_window;
        hint.MessageHandler(k.message, k.key, 0, handled);
        EXPECT_EQ(handled, k.message_window) << k.message << "/" << k.key;
    }

    // Delivered as the desktop does: nothing closes the window.
    auto* window = new CLoadWaitingUI;
    ClosedRecorder hub;
    ASSERT_NE(window->CreateAndShow(WND_LOAD_WAITING, L"LoadWaitingUI", L"LoadWaitingUI.xml",
                                    nullptr, L"", hub.hwnd()),
              nullptr);
    const HWND hwnd = *window;
    dui::DeliverKey(hwnd, VK_ESCAPE, false);
    dui::DeliverKey(hwnd, VK_RETURN, false);
    dui::DeliverKey(hwnd, VK_F4, true);
    // A system close request is ignored too; only the WM_CLOSE posted at 177 destroys the window.
    SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    PumpPendingMessages();
    EXPECT_TRUE(IsWindow(hwnd));
    hub.on_closed = [&](int) { delete window; };
    PostMessage(hwnd, WM_CLOSE, 0, 0);
    PumpPendingMessages();
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(BaseUiTest, PostsWindowClosedOnceWithItsIdAndTheAlertPostsNothing) {
    ClosedRecorder hub;
    auto* waiting = new CLoadWaitingUI;
    hub.on_closed = [&](int) { delete waiting; };
    ASSERT_NE(waiting->CreateAndShow(WND_LOAD_WAITING, L"LoadWaitingUI", L"LoadWaitingUI.xml",
                                     nullptr, L"", hub.hwnd()),
              nullptr);
    // Two closes are posted, yet the hub must record the id only once.
    PostMessage(*waiting, WM_CLOSE, 0, 0);
    PostMessage(*waiting, WM_CLOSE, 0, 0);
    PumpPendingMessages();
    EXPECT_EQ(hub.closed, std::vector<int>{WND_LOAD_WAITING});

    Driver driver;
    CAppAlertUI alert;
    AlertRecord record;
    record.title = L"提示";
    record.msg = L"请保持端正坐姿";
    record.okTitle = L"我知道了";
    alert.SetAlertRecord(record);
    ASSERT_NE(alert.CreateModalPopup(L"AppAlertUI", L"AppAlertUI.xml", nullptr, L""), nullptr);
    // Runs inside ShowModal's loop; clicking exce_btn ends the run with 1.
    driver.Later([&] { EXPECT_TRUE(ClickControl(alert, L"exce_btn")); });
    EXPECT_EQ(alert.ShowModal(), 1u);
    PumpPendingMessages();
    // Closing the modal alert left the hub's list unchanged.
    EXPECT_EQ(hub.closed, std::vector<int>{WND_LOAD_WAITING});
}

TEST_F(BaseUiTest, AnswersCaptionAndSizeBoxHitTests) {
    CLoadWaitingUI waiting;
    ASSERT_NE(waiting.CreateAndShow(WND_LOAD_WAITING, L"LoadWaitingUI", L"LoadWaitingUI.xml",
                                    nullptr, L"", nullptr),
              nullptr);
    CFloatButtonUI floating;
    ASSERT_NE(floating.CreateAndShow(WND_FLOAT_BUTTON, L"FloatButtonUI", L"FloatButtonUI.xml",
                                     nullptr, L"", nullptr),
              nullptr);
    struct Case {
        HWND hwnd;
        POINT client;
        LRESULT hit;
    };
    // Points are relative to the window's top-left corner; the loop adds the window origin because
    // WM_NCHITTEST takes screen coordinates.
    const Case table[] = {
        {waiting, {340, 50}, HTCAPTION}, // over the label: drags the window
        {waiting, {5, 5}, HTCAPTION},    // the white box itself
        {floating, {100, 25}, HTCLIENT}, // the button takes the click
        {floating, {10, 5}, HTCAPTION},  // the bar around it
        {floating, {199, 49}, HTCAPTION},
    };
    for (const Case& c : table) {
        RECT window;
        GetWindowRect(c.hwnd, &window);
        // MAKELPARAM puts x in the low word and y in the high word, the layout WM_NCHITTEST reads.
        const LPARAM screen = MAKELPARAM(static_cast<int>(window.left + c.client.x),
                                         static_cast<int>(window.top + c.client.y));
        EXPECT_EQ(SendMessage(c.hwnd, WM_NCHITTEST, 0, screen), c.hit)
            << dui::ToUtf8(GetClassNameW(c.hwnd)) << " " << c.client.x << "," << c.client.y;
    }
    DestroyWindow(waiting);
    DestroyWindow(floating);
}

TEST_F(BaseUiTest, SwallowsDoubleClicks) {
    CFloatButtonUI floating;
    ASSERT_NE(floating.CreateAndShow(WND_FLOAT_BUTTON, L"FloatButtonUI", L"FloatButtonUI.xml",
                                     nullptr, L"", nullptr),
              nullptr);
    dui::CControlUI* button = ControlOf(floating, L"foward_btn");
    ASSERT_NE(button, nullptr);
    // The tag reads 0 after the double click and its mouse up, and 1 only after the single click
    // at 251.
    dui::DeliverDoubleClick(floating, CentreOf(button));
    dui::DeliverMouseUp(floating, CentreOf(button));
    EXPECT_EQ(button->GetTag(), 0u);
    EXPECT_TRUE(ClickControl(floating, L"foward_btn"));
    EXPECT_EQ(button->GetTag(), 1u);
    DestroyWindow(floating);
}

TEST_F(BaseUiTest, LayoutThatCannotBeBuiltClosesOnlyThatWindow) {
    ClosedRecorder hub;
    auto* waiting = new CLoadWaitingUI;
    hub.on_closed = [&](int) { delete waiting; };
    // With a missing layout CreateAndShow returns nullptr after one error box. The hub still
    // receives the id once messages are pumped, so on_closed deletes the object, which is why it
    // was made with new.
    EXPECT_EQ(waiting->CreateAndShow(WND_LOAD_WAITING, L"LoadWaitingUI", L"NoSuchLayout.xml",
                                     nullptr, L"", hub.hwnd()),
              nullptr);
    ASSERT_EQ(boxes_->Shown().size(), 1u);
    EXPECT_EQ(boxes_->Shown()[0].text, L"加载资源文件失败");
    EXPECT_EQ(boxes_->Shown()[0].caption, L"Duilib");
    EXPECT_EQ(boxes_->Shown()[0].type, MB_OK | MB_ICONERROR);
    PumpPendingMessages();
    EXPECT_EQ(hub.closed, std::vector<int>{WND_LOAD_WAITING}) << "the hub still cleans up";

    // A modal window that cannot be built returns at once.
    CAppAlertUI alert;
    EXPECT_EQ(alert.CreateModalPopup(L"AppAlertUI", L"Missing.xml", nullptr, L""), nullptr);
    // ShowModal returns an unsigned value, so it is cast to compare with -1, the return for a
    // window that was never built.
    EXPECT_EQ(static_cast<int>(alert.ShowModal()), -1);
    // The second box is the alert's own load failure.
    EXPECT_EQ(boxes_->Shown().size(), 2u);
}

TEST_F(BaseUiTest, WithoutTheZipResourceTheWindowStaysEmpty) {
    // The layouts come back however the test ends, for the tests after it.
    struct Reinstall {
        ~Reinstall() { InstallSkinResource(); }
    } reinstall;
    dui::UnregisterResource(L"IDR_ZIPRES", L"ZIPRES");
    CLoadWaitingUI waiting;
    ASSERT_NE(waiting.CreateAndShow(WND_LOAD_WAITING, L"LoadWaitingUI", L"LoadWaitingUI.xml",
                                    nullptr, L"", nullptr),
              nullptr);
    // Without the zip resource the window is still created, but the paint manager has no root and
    // no message box appears.
    EXPECT_EQ(waiting.GetPaintManager().GetRoot(), nullptr);
    EXPECT_TRUE(boxes_->Shown().empty());
    DestroyWindow(waiting);
}

// The hub deletes a modal window when its run returns; a window object freed while its own
// modal loop still runs must not be touched by that loop.
TEST_F(BaseUiTest, WindowFreedDuringItsOwnModalRunIsNotTouched) {
    // Deletes itself in OnFinalMessage, so once ShowModal returns only hwnd is used, never alert.
    class SelfFreeingAlert : public CAppAlertUI {
    protected:
        void OnFinalMessage(HWND hwnd) override {
            CAppAlertUI::OnFinalMessage(hwnd);
            delete this;
        }
    };
    Driver driver;
    auto* alert = new SelfFreeingAlert;
    const HWND hwnd = alert->CreateModalPopup(L"AppAlertUI", L"AppAlertUI.xml", nullptr, L"");
    ASSERT_NE(hwnd, nullptr);
    driver.Later([&] { EXPECT_TRUE(ClickControl(hwnd, L"exce_btn")); });
    EXPECT_EQ(alert->ShowModal(), 1u);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(BaseUiTest, FullScreenCoversThePrimaryScreen) {
    CLoadWaitingUI waiting;
    ASSERT_NE(waiting.CreateAndShow(WND_LOAD_WAITING, L"LoadWaitingUI", L"LoadWaitingUI.xml",
                                    nullptr, L"", nullptr),
              nullptr);
    RECT rect;
    GetWindowRect(waiting, &rect);
    // On the 1280-wide screen a 680-wide window centred by the base starts at (1280 - 680) / 2 =
    // 300.
    EXPECT_EQ(rect.right - rect.left, 680);
    EXPECT_EQ(rect.left, (1280 - 680) / 2) << "centred";
    EXPECT_TRUE(IsTopmost(waiting));
    // After FullScreen the window spans the whole primary screen, from 0 to 1280 across and down
    // to 1024.
    waiting.FullScreen();
    GetWindowRect(waiting, &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.right, 1280);
    EXPECT_EQ(rect.bottom, 1024);
    waiting.EnableControl(L"waiting_label", false);
    EXPECT_FALSE(ControlOf(waiting, L"waiting_label")->IsEnabled());
    // A name no control has changes no control, neither the root nor another.
    waiting.EnableControl(L"no_such_control", false);
    // The root stays enabled, so an unknown name does not fall back to the root control.
    EXPECT_TRUE(waiting.GetPaintManager().GetRoot()->IsEnabled());
    EXPECT_FALSE(ControlOf(waiting, L"waiting_label")->IsEnabled());
    waiting.EnableControl(L"waiting_label", true);
    EXPECT_TRUE(ControlOf(waiting, L"waiting_label")->IsEnabled());
    DestroyWindow(waiting);
}

TEST_F(BaseUiTest, FollowsDpiChanges) {
    CLoadWaitingUI waiting;
    ASSERT_NE(waiting.CreateAndShow(WND_LOAD_WAITING, L"LoadWaitingUI", L"LoadWaitingUI.xml",
                                    nullptr, L"", nullptr),
              nullptr);
    // The suggested rect is 1360x200 at (10, 20); the window takes that rect, and the paint
    // manager takes the DPI from the low word of wParam.
    RECT suggested{10, 20, 10 + 1360, 20 + 200};
    SendMessage(waiting, WM_DPICHANGED, MAKELPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    RECT rect;
    GetWindowRect(waiting, &rect);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.right - rect.left, 1360);
    EXPECT_EQ(waiting.GetPaintManager().GetDPI(), 192);
    // The caption area now ends at 200 pixels after the change to 192 dpi.
    EXPECT_EQ(waiting.GetPaintManager().GetCaptionRect().bottom, 200);
    DestroyWindow(waiting);
}

TEST_F(BaseUiTest, KnowsTheWindowTable) {
    // Ids with no entry, such as WND_WEB_BROWSER and WND_RESERVED, give nullptr, so the lookup
    // must be checked before it is used.
    const BaseWindowEntry* alert = FindBaseWindowEntry(WND_APP_ALERT);
    ASSERT_NE(alert, nullptr);
    EXPECT_STREQ(alert->className, L"AppAlertUI");
    EXPECT_EQ(alert->kind, BaseCreateKind::ModalPopup);
    EXPECT_STREQ(FindBaseWindowEntry(WND_EXAM_CHECK)->skinFile, L"check/ExamCheckUI.xml");
    EXPECT_STREQ(FindBaseWindowEntry(WND_COLLECT_USER_FACE_INFO)->title, L"人脸检测窗口");
    EXPECT_EQ(FindBaseWindowEntry(WND_WEB_BROWSER), nullptr);
    EXPECT_EQ(FindBaseWindowEntry(WND_RESERVED), nullptr);
}

} // namespace
