/*
 * Tests the no-camera window CCameraCheckUI and the camera choice window CCameraListUI, each run
 * as a modal popup. RecordingCameraChoice turns every delegate call into a string, so the tests
 * check both the order and the count of reports. Each test works through Driver::Later inside
 * ShowModal's loop: it clicks controls or sends WM_CAMERA_OPEN_RESULT, then checks what ShowModal
 * returned and the event list. A window with no delegate shows a message box as it is created.
 */
#include "ui_test_support.h"

#include "ui/camera_check_ui.h"

namespace {

using CameraWindowsTest = UiTest;

// Implements both delegates, so the reports of either window land in one ordered list.
class RecordingCameraChoice : public CCameraCheckUIDelegate, public CCameraListDelegate {
public:
    void OnCameraCheckRetry() override { events.push_back("retry"); }
    void OnCameraCheckSkip() override { events.push_back("skip"); }
    void OnCameraCheckClose() override { events.push_back("close"); }
    void OnCameraSelected(int index) override {
        events.push_back("selected:" + std::to_string(index));
    }
    void OnCameraListResult(bool ok) override { events.push_back(ok ? "result:1" : "result:0"); }
    void OnCameraListFailed() override { events.push_back("failed"); }
    std::vector<std::string> events;
};

TEST_F(CameraWindowsTest, NoCameraWindowReportsItsOneChoiceAndCloses) {
    const std::vector<std::pair<std::wstring, std::string>> cases = {
        {L"retry_btn", "retry"}, {L"jump_btn", "skip"}, {L"hint_close_btn", "close"}};
    // Each button maps to exactly one delegate report.
    for (const auto& [button, answer] : cases) {
        Driver driver;
        RecordingCameraChoice delegate;
        CCameraCheckUI window;
        window.SetDelegate(&delegate);
        ASSERT_NE(window.CreateModalPopup(L"CameraCheckUI", L"CameraCheckUI.xml", nullptr, L""),
                  nullptr);
        driver.Later([&, button = button] {
            // A system close is ignored: the window stays open until a button is clicked.
            SendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_TRUE(IsWindow(window));
            EXPECT_TRUE(ClickControl(window, button));
            // A second click straight after the first must not add a second event to the list
            // checked at 630.
            ClickControl(window, button);
        });
        EXPECT_EQ(window.ShowModal(), 1u);
        EXPECT_EQ(delegate.events, std::vector<std::string>{answer});
    }
}

// Without a delegate the window says so, and each of its buttons only closes it.
TEST_F(CameraWindowsTest, NoCameraWindowWithoutADelegateClosesOnEachButton) {
    // Each wide literal is copied into a std::wstring so it can be captured and converted for the
    // trace.
    for (const std::wstring button : {L"retry_btn", L"jump_btn", L"hint_close_btn"}) {
        SCOPED_TRACE(std::string(button.begin(), button.end()));
        Driver driver;
        CCameraCheckUI window;
        ASSERT_NE(window.CreateModalPopup(L"CameraCheckUI", L"CameraCheckUI.xml", nullptr, L""),
                  nullptr);
        // The box appears during creation, before ShowModal runs.
        ASSERT_FALSE(boxes_->Shown().empty());
        EXPECT_EQ(boxes_->Shown().back().text, L"代理对象没有设置");
        driver.Later([&] {
            EXPECT_TRUE(ClickControl(window, button));
            // Queued after whatever the click posted: a window still open
            // then is closed with another code, so the test cannot hang.
            driver.Later([&] {
                if (IsWindow(window)) {
                    // Close(2) makes ShowModal return 2, so the check at 654 fails instead of the
                    // test hanging.
                    window.Close(2);
                }
            });
        });
        EXPECT_EQ(window.ShowModal(), 1u);
    }
}

// Clicks the option of row `row` of the choice window.
bool ChooseRow(HWND hwnd, int row) {
    // Returns false for a missing list or a row past the end. DeliverClick returns the hit-test
    // result, so HTCLIENT means the click landed on the option.
    auto* list = dynamic_cast<dui::CContainerUI*>(ControlOf(hwnd, L"camera_list_layout"));
    if (list == nullptr || row >= list->GetCount()) {
        return false;
    }
    dui::CControlUI* option = list->GetItemAt(row)->FindControlByName(L"SelectOpt");
    return option != nullptr && dui::DeliverClick(hwnd, CentreOf(option)) == HTCLIENT;
}

// The chosen camera fails, the candidate keeps the window and chooses again; the
// second one opens. The close button does nothing while an open is pending.
TEST_F(CameraWindowsTest, CameraChoiceOpensTheChosenRowAndWaitsForItsResult) {
    Driver driver;
    RecordingCameraChoice delegate;
    CCameraListUI window;
    window.SetDelegate(&delegate);
    // Duplicate names stay as separate rows; choices are reported by index, e.g. selected:1 for
    // the second USB Camera.
    window.SetCameraNames({"USB Camera", "USB Camera", "前置摄像头"});
    std::vector<std::wstring> warnings;
    window.SetWarningShower([&](const std::wstring& text, HWND) {
        warnings.push_back(text);
        // Returning 1 keeps the window open after a failed open; the 0 returned at 716 ends the
        // check with "failed" instead.
        return 1; // the candidate stays
    });
    ASSERT_NE(window.CreateModalPopup(L"CameraListUI", L"CameraListUI.xml", nullptr, L""), nullptr);
    driver.Later([&] {
        auto* list = dynamic_cast<dui::CContainerUI*>(ControlOf(window, L"camera_list_layout"));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetCount(), 3);
        EXPECT_EQ(list->GetItemAt(2)->FindControlByName(L"camera_name_label")->GetText(),
                  L"前置摄像头");
        // With names present the first row starts out selected; with no names the index is -1, as
        // checked at 735.
        EXPECT_EQ(window.GetSelectedIndex(), 0);
        ASSERT_TRUE(ChooseRow(window, 1));
        EXPECT_EQ(window.GetSelectedIndex(), 1);
        ASSERT_TRUE(ClickControl(window, L"camera_ok_btn"));
        // While an open is pending, OK is disabled and the close button does nothing.
        EXPECT_FALSE(ControlOf(window, L"camera_ok_btn")->IsEnabled());
        ClickControl(window, L"camera_list_close_btn");
        EXPECT_TRUE(IsWindow(window));

        // wParam 0 reports a failed open: the warning appears, the window stays, OK is enabled
        // again and no result is reported.
        SendMessage(window, WM_CAMERA_OPEN_RESULT, 0, 0);
        EXPECT_EQ(warnings, std::vector<std::wstring>{L"摄像头打开失败，请确认设备连接"});
        EXPECT_TRUE(IsWindow(window));
        EXPECT_TRUE(ControlOf(window, L"camera_ok_btn")->IsEnabled());

        ASSERT_TRUE(ChooseRow(window, 2));
        ASSERT_TRUE(ClickControl(window, L"camera_ok_btn"));
        PostMessage(window, WM_CAMERA_OPEN_RESULT, 1, 0);
        // Only one result:1 may be recorded even though the result is posted twice.
        PostMessage(window, WM_CAMERA_OPEN_RESULT, 1, 0); // a late duplicate
    });
    EXPECT_EQ(window.ShowModal(), 1u);
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"selected:1", "selected:2", "result:1"}));
}

TEST_F(CameraWindowsTest, CameraChoiceEndsTheCheckWhenTheCandidateSkipsAFailedCamera) {
    Driver driver;
    RecordingCameraChoice delegate;
    CCameraListUI window;
    window.SetDelegate(&delegate);
    window.SetCameraNames({"A", "B"});
    window.SetWarningShower([](const std::wstring&, HWND) { return 0; });
    ASSERT_NE(window.CreateModalPopup(L"CameraListUI", L"CameraListUI.xml", nullptr, L""), nullptr);
    driver.Later([&] {
        ASSERT_TRUE(ClickControl(window, L"camera_ok_btn"));
        // The shower returns 0, so the failed open reports "failed" and ShowModal still returns 1.
        SendMessage(window, WM_CAMERA_OPEN_RESULT, 0, 0);
    });
    EXPECT_EQ(window.ShowModal(), 1u);
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"selected:0", "failed"}));
}

TEST_F(CameraWindowsTest, CameraChoiceWithoutACameraOrADelegateSaysSo) {
    {
        Driver driver;
        RecordingCameraChoice delegate;
        CCameraListUI window;
        window.SetDelegate(&delegate);
        ASSERT_NE(window.CreateModalPopup(L"CameraListUI", L"CameraListUI.xml", nullptr, L""),
                  nullptr);
        driver.Later([&] {
            EXPECT_EQ(window.GetSelectedIndex(), -1);
            // With no cameras, OK shows a message box and reports nothing; closing then reports
            // result:0.
            ASSERT_TRUE(ClickControl(window, L"camera_ok_btn"));
            ASSERT_TRUE(ClickControl(window, L"camera_list_close_btn"));
        });
        EXPECT_EQ(window.ShowModal(), 1u);
        EXPECT_EQ(delegate.events, std::vector<std::string>{"result:0"});
        ASSERT_FALSE(boxes_->Shown().empty());
        EXPECT_EQ(boxes_->Shown().back().text, L"请选择设备");
    }
    // Without a delegate the box appears and the index stays -1 even though one name is set. The
    // window is destroyed directly because ShowModal never runs.
    CCameraListUI orphan;
    orphan.SetCameraNames({"A"});
    const HWND hwnd = orphan.CreateModalPopup(L"CameraListUI", L"CameraListUI.xml", nullptr, L"");
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(boxes_->Shown().back().text, L"代理对象没有设置");
    EXPECT_EQ(orphan.GetSelectedIndex(), -1);
    DestroyWindow(hwnd);
    PumpPendingMessages();
}

} // namespace
