/*
 * Checks the hub-owned windows that need no camera: the alert popup, the camera-opening wait
 * window and the floating switch button. Each window is built from its layout file, then its
 * texts, placement and topmost state are checked. The close commands a candidate could use are
 * sent, and the window must end only through its own route. Alert records travel as heap objects
 * posted in messages, and one test checks that a record posted to a window that is then destroyed
 * is not kept. One test swaps in a small window host that records the tooltip the window asks to
 * show.
 */
#include "ui_test_support.h"

#include "platform/win/virtual_keys.h"
#include "ui/app_alert_ui.h"
#include "ui/float_button_ui.h"
#include "ui/load_waiting_ui.h"

namespace {

using HubWindowsTest = UiTest;

// Fills only the four fields the alert shows or reports.
AlertRecord Alert(const wchar_t* title, const wchar_t* msg, const wchar_t* ok, int id) {
    AlertRecord record;
    record.title = title;
    record.msg = msg;
    record.okTitle = ok;
    record.id = id;
    return record;
}

TEST_F(HubWindowsTest, AlertShowsItsRecordAndTakesNewerAlertsInPlace) {
    Driver driver;
    CAppAlertUI alert;
    alert.SetAlertRecord(Alert(L"监考提醒", L"请勿离开座位", L"我知道了", 7));
    ASSERT_NE(alert.CreateModalPopup(L"AppAlertUI", L"AppAlertUI.xml", nullptr, L""), nullptr);
    // The checks are queued with Later because ShowModal at the end blocks in its loop until the
    // button inside the nested callback is clicked.
    driver.Later([&] {
        EXPECT_EQ(ControlOf(alert, L"title_label")->GetText(), L"监考提醒");
        EXPECT_EQ(ControlOf(alert, L"content_label")->GetText(), L"请勿离开座位");
        EXPECT_EQ(ControlOf(alert, L"content_label")->GetToolTip(), L"请勿离开座位");
        EXPECT_EQ(ControlOf(alert, L"exce_btn")->GetText(), L"我知道了");
        RECT rect;
        GetWindowRect(alert, &rect);
        // The alert's right edge meets the right edge of the 1280-pixel-wide screen.
        EXPECT_EQ(rect.right, 1280);
        EXPECT_FALSE(IsTopmost(alert)) << "on top, but not in the topmost band";

        // Neither the system menu nor Alt+F4 nor Escape ends it.
        SendMessage(alert, WM_SYSCOMMAND, SC_CLOSE, 0);
        dui::DeliverKey(alert, VK_F4, true);
        dui::DeliverKey(alert, VK_ESCAPE, false);
        PostMessage(alert, WM_APP_ALERT, 0, 0); // no record: nothing changes
        // The newer record replaces the shown alert in the same window rather than opening a
        // second one.
        EXPECT_TRUE(PostRecord(
            alert, WM_APP_ALERT, 0,
            std::make_unique<AlertRecord>(Alert(L"第二条", L"请调整摄像头", L"好的", 8))));
        // Nested so the messages posted above are handled before these checks run.
        driver.Later([&] {
            EXPECT_TRUE(IsWindow(alert));
            EXPECT_EQ(ControlOf(alert, L"title_label")->GetText(), L"第二条");
            EXPECT_EQ(ControlOf(alert, L"content_label")->GetText(), L"请调整摄像头");
            EXPECT_EQ(ControlOf(alert, L"exce_btn")->GetText(), L"好的");
            EXPECT_EQ(alert.GetAlertRecord().id, 8);
            EXPECT_TRUE(ClickControl(alert, L"exce_btn"));
        });
    });
    // The button ends the modal loop with result 1.
    EXPECT_EQ(alert.ShowModal(), 1u);
}

TEST_F(HubWindowsTest, AlertRecordsPostedToAClosedAlertAreFreed) {
    CAppAlertUI alert;
    ASSERT_NE(alert.CreateModalPopup(L"AppAlertUI", L"AppAlertUI.xml", nullptr, L""), nullptr);
    const HWND hwnd = alert;
    // The record is posted first, so it is still queued when the window is destroyed.
    EXPECT_TRUE(PostRecord(hwnd, WM_APP_ALERT, 0, std::make_unique<AlertRecord>()));
    DestroyWindow(hwnd);
    // Posting to a destroyed window fails, and the record PostNewRecord made must not be left
    // behind.
    EXPECT_FALSE(PostNewRecord<AlertRecord>(hwnd, WM_APP_ALERT, 0));
    PumpPendingMessages(); // the leak checker sees any record left behind
}

// Remembers the tooltip the window asks its host to show.
class TooltipHost : public dui::IWindowHost {
public:
    TooltipHost(HWND hwnd, std::wstring* tooltip) : hwnd_(hwnd), tooltip_(tooltip) {}
    void Sync(const dui::HostState&) override {}
    void Invalidate() override {}
    void* NativeContainer() override { return nullptr; }
    void SetCursorShape(int) override {}
    // Writes through the pointer, so the string must outlive the host.
    void SetToolTip(const std::wstring& text) override { *tooltip_ = text; }
    bool Snapshot(const std::string& path) override { return dui::RenderWindowToPng(hwnd_, path); }

private:
    HWND hwnd_;
    std::wstring* tooltip_;
};

TEST_F(HubWindowsTest, LongAlertTextEndsInAnEllipsisWithTheWholeTextAsTooltip) {
    // 400 wide characters, far more than the label shows on one line.
    const std::wstring long_text(400, L'长');
    std::wstring tooltip;
    dui::InstallWindowHostFactory([&](HWND hwnd, dui::IHostClient*) {
        return std::make_unique<TooltipHost>(hwnd, &tooltip);
    });
    CAppAlertUI alert;
    alert.SetAlertRecord(Alert(L"t", long_text.c_str(), L"ok", 1));
    ASSERT_NE(alert.CreateModalPopup(L"AppAlertUI", L"AppAlertUI.xml", nullptr, L""), nullptr);
    dui::CControlUI* content = ControlOf(alert, L"content_label");
    // The label cuts the text with an ellipsis while its tooltip keeps the whole text.
    EXPECT_EQ(content->GetAttribute(L"endellipsis"), L"true");
    EXPECT_EQ(content->GetToolTip(), long_text);
    // Layout is forced so CentreOf finds the label's real position before the mouse moves there.
    alert.GetPaintManager().LayoutNow();
    dui::DeliverMouseMove(alert, CentreOf(content));
    EXPECT_EQ(tooltip, long_text) << "hovering shows the whole text";
    // A point near the corner lies outside the label, so the host's tooltip is cleared.
    dui::DeliverMouseMove(alert, {2, 2});
    EXPECT_TRUE(tooltip.empty());
    DestroyWindow(alert);
    // Resetting the factory gives later tests the default host again.
    dui::InstallWindowHostFactory(nullptr);
}

TEST_F(HubWindowsTest, WaitingWindowIsCentredTopmostAndClosedByTheHub) {
    ClosedRecorder hub;
    auto* waiting = new CLoadWaitingUI;
    hub.on_closed = [&](int) { delete waiting; };
    ASSERT_NE(waiting->CreateAndShow(WND_LOAD_WAITING, L"LoadWaitingUI", L"LoadWaitingUI.xml",
                                     nullptr, L"", hub.hwnd()),
              nullptr);
    const HWND hwnd = *waiting;
    EXPECT_TRUE(IsTopmost(hwnd));
    EXPECT_EQ(ControlOf(hwnd, L"waiting_label")->GetText(), L"正在打开摄像头,请稍侯。。。。");
    // SC_CLOSE is ignored; a plain WM_CLOSE, as the hub sends, is what ends it.
    SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(hwnd));
    PostMessage(hwnd, WM_CLOSE, 0, 0);
    PumpPendingMessages();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(hub.closed, std::vector<int>{WND_LOAD_WAITING});
}

class ToggleLog : public CFloatButtonUIDelegate {
public:
    void OnFloatButtonToggled(bool wasSwitchedOut) override { reports.push_back(wasSwitchedOut); }
    std::vector<bool> reports;
};

TEST_F(HubWindowsTest, FloatButtonTogglesAndReportsEachPress) {
    ToggleLog log;
    ClosedRecorder hub;
    CFloatButtonUI floating;
    floating.SetDelegate(&log);
    ASSERT_NE(floating.CreateAndShow(WND_FLOAT_BUTTON, L"FloatButtonUI", L"FloatButtonUI.xml",
                                     nullptr, L"", hub.hwnd()),
              nullptr);
    dui::CControlUI* button = ControlOf(floating, L"foward_btn");
    EXPECT_EQ(button->GetText(), L"切出");
    // Each press flips the text, and the delegate's flag alternates false, true from the first
    // press.
    const wchar_t* texts[] = {L"切入", L"切出", L"切入", L"切出"};
    for (const wchar_t* text : texts) {
        EXPECT_TRUE(ClickControl(floating, L"foward_btn"));
        EXPECT_EQ(button->GetText(), text);
    }
    EXPECT_EQ(log.reports, (std::vector<bool>{false, true, false, true}));
    // Hiding is refused, so the button stays visible.
    ShowWindow(floating, SW_HIDE);
    EXPECT_TRUE(IsWindowVisible(floating));
    DestroyWindow(floating);
    PumpPendingMessages();
    EXPECT_EQ(hub.closed, std::vector<int>{WND_FLOAT_BUTTON});
}

TEST_F(HubWindowsTest, FloatButtonSitsByTheDpi) {
    // x is 100 * dpi / 96: 100 at 96 DPI, 150 at 144, 200 at 192. Width follows the same rule from
    // 200, so 300 at 144.
    for (const auto& [dpi, x] : {std::pair{96, 100}, std::pair{144, 150}, std::pair{192, 200}}) {
        InstallScreenInfo(std::make_unique<FakeScreenInfo>(1280, 1024, dpi));
        CFloatButtonUI floating;
        ASSERT_NE(floating.CreateAndShow(WND_FLOAT_BUTTON, L"FloatButtonUI", L"FloatButtonUI.xml",
                                         nullptr, L"", nullptr),
                  nullptr);
        RECT rect;
        GetWindowRect(floating, &rect);
        EXPECT_EQ(rect.left, x) << dpi;
        EXPECT_EQ(rect.top, 0);
        EXPECT_EQ(rect.right - rect.left, 200 * dpi / 96) << "the layout scales with the DPI";
        EXPECT_TRUE(IsTopmost(floating));
        DestroyWindow(floating);
    }
}

} // namespace
