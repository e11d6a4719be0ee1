// The hub's openers of the face check's, camera and face-monitor windows: parents, companions,
// reuse, the records they carry and the objects freed when the windows close.

#include "hub_test_support.h"

#include "hub/camera_preview_link.h"
#include "platform/dui/combo.h"
#include "platform/dui/containers.h"
#include "proctoring/face_detection_controller.h"
#include "ui/camera_check_ui.h"
#include "ui/camera_preview_sink.h"
#include "ui/camera_test_ui.h"
#include "ui/collect_hint_ui.h"
#include "ui/collect_user_face_info_ui.h"
#include "ui/face_monitor_ui.h"

namespace hubtest {
namespace {

using testing::ElementsAre;

class HubFaceWindowsTest : public HubTableTest {
protected:
    void SetUp() override {
        HubTableTest::SetUp();
        hub_->SetWindowOpener(WND_WEB_BROWSER, &OpenStandInWindow<WND_WEB_BROWSER>);
        hub_->SetWindowOpener(WND_EXAM_CHECK, &OpenStandInWindow<WND_EXAM_CHECK>);
    }
    // Closes the window of the id as its own close would, and lets the hub hear of it.
    void CloseWindow(int id) {
        DestroyWindow(hub_->Windows().Handle(id));
        PumpPendingMessages();
    }
    HWND Handle(int id) const { return hub_->Windows().Handle(id); }
    FakeFace& Face() { return static_cast<FakeFace&>(*hub_->Controllers().face); }
};

TEST_F(HubFaceWindowsTest, OpensTheFaceCollectionWithItsTopBarOverThePictureAndKeepsALiveOne) {
    Open(WND_WEB_BROWSER);
    LoginUserDetail detail;
    detail.name = L"张三";
    hub_->SetLoginUserDetail(detail);

    Open(WND_COLLECT_USER_FACE_INFO);
    ASSERT_TRUE(hub_->Windows().IsLive(WND_COLLECT_USER_FACE_INFO));
    ASSERT_TRUE(hub_->Windows().IsLive(WND_TOP));
    const HWND collect = Handle(WND_COLLECT_USER_FACE_INFO);
    const HWND top = Handle(WND_TOP);
    EXPECT_EQ(GetWindowOwner(collect), Handle(WND_WEB_BROWSER));
    EXPECT_EQ(GetWindowOwner(top), collect);
    EXPECT_EQ(GetClassNameW(top), L"TopUI");
    EXPECT_EQ(ControlOf(collect, L"uname_label")->GetText(), L"张三");
    // The top bar lies over the picture, and the picture is the camera's preview target.
    RECT window{};
    RECT bar{};
    GetWindowRect(collect, &window);
    GetWindowRect(top, &bar);
    const RECT picture = ControlOf(collect, L"show_face_hlayout")->GetPos();
    EXPECT_EQ(bar.left, window.left + picture.left);
    EXPECT_EQ(bar.top, window.top + picture.top);
    EXPECT_TRUE(IsWindowVisible(top));
    ASSERT_NE(Face().preview, nullptr);

    // A second request leaves the window and its top bar as they are.
    Open(WND_COLLECT_USER_FACE_INFO);
    EXPECT_EQ(Handle(WND_COLLECT_USER_FACE_INFO), collect);
    EXPECT_EQ(Handle(WND_TOP), top);
    EXPECT_EQ(CountWindowsOfClass(L"CollectUserFaceInfoUI"), 1);
    EXPECT_EQ(CountWindowsOfClass(L"TopUI"), 1);

    // Both report to the hub: the top bar's animation starts the collection, and the window's
    // result goes to the page.
    Calls().clear();
    PostMessage(top, WM_TOP_ANIMATION_START, 0, 0);
    PostMessage(collect, WM_COLLECT_FINISHED, 0, FACE_COLLECT_LIVE);
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_TRUE(Contains(Calls(), "face.StartCollectData"));
    EXPECT_TRUE(Contains(Calls(), "1014 got face check {\"face\":1}"));
    // The window went with its top bar; both objects are freed and the preview is given up.
    EXPECT_FALSE(IsWindow(collect));
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(hub_->Windows().Exists(WND_COLLECT_USER_FACE_INFO));
    EXPECT_FALSE(hub_->Windows().Exists(WND_TOP));
    EXPECT_EQ(Face().preview, nullptr);
}

TEST_F(HubFaceWindowsTest, TheHintsAndTheMonitorTakeTheParentThatExists) {
    struct Case {
        int id;
        int parentWithWindows; // their parent once the exam and collection windows exist
    };
    const Case cases[] = {{WND_COLLECT_HINT, WND_COLLECT_USER_FACE_INFO},
                          {WND_OPEN_CAMERA_HINT, WND_COLLECT_USER_FACE_INFO},
                          {WND_FACE_MONITOR, WND_WEB_BROWSER}};
    // Alone, each window hangs on the hub.
    for (const Case& c : cases) {
        Open(c.id);
        ASSERT_TRUE(hub_->Windows().IsLive(c.id)) << c.id;
        EXPECT_EQ(GetWindowOwner(Handle(c.id)), hub_->GetSafeHwnd()) << c.id;
        CloseWindow(c.id);
        EXPECT_FALSE(hub_->Windows().Exists(c.id)) << c.id;
    }
    hub_->SetWindowOpener(WND_COLLECT_USER_FACE_INFO,
                          &OpenStandInWindow<WND_COLLECT_USER_FACE_INFO>);
    Open(WND_WEB_BROWSER);
    Open(WND_COLLECT_USER_FACE_INFO);
    for (const Case& c : cases) {
        Open(c.id);
        ASSERT_TRUE(hub_->Windows().IsLive(c.id)) << c.id;
        EXPECT_EQ(GetWindowOwner(Handle(c.id)), Handle(c.parentWithWindows)) << c.id;
        CloseWindow(c.id);
    }
    // A parent already gone, its close report not yet handled, is passed over for the hub.
    DestroyWindow(Handle(WND_COLLECT_USER_FACE_INFO));
    DestroyWindow(Handle(WND_WEB_BROWSER));
    for (const Case& c : cases) {
        hub_->OnOpenWindow(c.id, 0);
        ASSERT_TRUE(hub_->Windows().IsLive(c.id)) << c.id;
        EXPECT_EQ(GetWindowOwner(Handle(c.id)), hub_->GetSafeHwnd()) << c.id;
    }
}

TEST_F(HubFaceWindowsTest, TheTimeOutWindowOffersAnotherCameraOnlyWithSeveralCameras) {
    struct Case {
        std::vector<std::string> cameras;
        bool cancel;
        bool another;
        const wchar_t* button; // pressed at the end
        const char* call;      // what the hub then asks of the controller
    };
    const Case cases[] = {
        {{"USB Camera"}, true, false, L"collect_retry_btn", "face.StartCollectData"},
        {{"USB Camera", "Integrated Camera"},
         false,
         true,
         L"collect_return_btn",
         "face.StartCameraRechoice"}};
    for (const Case& c : cases) {
        Face().cameras = c.cameras;
        Open(WND_COLLECT_HINT);
        const HWND hint = Handle(WND_COLLECT_HINT);
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(ControlOf(hint, L"collect_cancle_btn")->IsVisible(), c.cancel);
        EXPECT_EQ(ControlOf(hint, L"collect_return_btn")->IsVisible(), c.another);
        // A live one is kept.
        Open(WND_COLLECT_HINT);
        EXPECT_EQ(Handle(WND_COLLECT_HINT), hint);
        EXPECT_EQ(CountWindowsOfClass(L"CollectHintUI"), 1);
        Calls().clear();
        EXPECT_TRUE(ClickControl(hint, c.button));
        PumpPendingMessages();
        EXPECT_TRUE(Contains(Calls(), c.call)) << c.call;
        EXPECT_FALSE(hub_->Windows().Exists(WND_COLLECT_HINT));
    }
}

TEST_F(HubFaceWindowsTest, TheCameraFailureWindowIsNewEachTimeAndTheSlotNamesTheNewest) {
    Open(WND_OPEN_CAMERA_HINT);
    const HWND earlier = Handle(WND_OPEN_CAMERA_HINT);
    Open(WND_OPEN_CAMERA_HINT);
    const HWND newer = Handle(WND_OPEN_CAMERA_HINT);
    ASSERT_NE(earlier, newer);
    EXPECT_EQ(CountWindowsOfClass(L"OpenCameraHintUI"), 2);
    DestroyWindow(earlier);
    PumpPendingMessages();
    EXPECT_EQ(Handle(WND_OPEN_CAMERA_HINT), newer);
    // Retrying opens the camera again behind the waiting window.
    Calls().clear();
    EXPECT_TRUE(ClickControl(newer, L"collect_retry_btn"));
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_TRUE(Contains(Calls(), "face.StartOpenDefaultCamera"));
    EXPECT_TRUE(hub_->Windows().IsLive(WND_LOAD_WAITING));
    EXPECT_FALSE(hub_->Windows().Exists(WND_OPEN_CAMERA_HINT));
}

TEST_F(HubFaceWindowsTest, TheCameraChoiceRunsModallyOverTheCollectionAndFreesEveryNameList) {
    Open(WND_CAMERA_LIST, 0); // no list: nothing
    EXPECT_EQ(CountWindowsOfClass(L"CameraListUI"), 0);

    hub_->SetWindowOpener(WND_COLLECT_USER_FACE_INFO,
                          &OpenStandInWindow<WND_COLLECT_USER_FACE_INFO>);
    Open(WND_COLLECT_USER_FACE_INFO);
    const HWND collect = Handle(WND_COLLECT_USER_FACE_INFO);
    PostRecord(hub_->GetSafeHwnd(), WM_OPEN_WINDOW, WND_CAMERA_LIST,
               std::make_unique<CameraNameList>(CameraNameList{"USB Camera", "Integrated Camera"}));
    Driver driver;
    int checks = 0;
    driver.Later([&] {
        // Inside the choice's modal run.
        ASSERT_TRUE(hub_->Windows().IsLive(WND_CAMERA_LIST));
        const HWND list = Handle(WND_CAMERA_LIST);
        EXPECT_EQ(GetWindowOwner(list), collect);
        EXPECT_FALSE(IsWindowEnabled(collect));
        auto* rows = dynamic_cast<dui::CContainerUI*>(ControlOf(list, L"camera_list_layout"));
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->GetCount(), 2);
        // A second list while the choice is open is dropped (and freed).
        PostRecord(hub_->GetSafeHwnd(), WM_OPEN_WINDOW, WND_CAMERA_LIST,
                   std::make_unique<CameraNameList>(CameraNameList{"x", "y", "z"}));
        driver.Later([&, list] {
            EXPECT_EQ(CountWindowsOfClass(L"CameraListUI"), 1);
            EXPECT_EQ(Handle(WND_CAMERA_LIST), list);
            ++checks;
            EXPECT_TRUE(ClickControl(list, L"camera_list_close_btn"));
        });
    });
    Calls().clear();
    PumpPendingMessages();
    EXPECT_EQ(checks, 1);
    // Closing the choice ends the face check without a result.
    PumpPendingMessages();
    EXPECT_TRUE(Contains(Calls(), "1005 got finished 0 5"));
    // The run is over: the opener freed the window, the collection is usable again.
    EXPECT_FALSE(hub_->Windows().Exists(WND_CAMERA_LIST));
    EXPECT_EQ(CountWindowsOfClass(L"CameraListUI"), 0);
    EXPECT_TRUE(IsWindowEnabled(collect));
}

TEST_F(HubFaceWindowsTest, TheNoCameraWindowRunsModallyOnTheHubAndIsFreedByItsOpener) {
    PostMessage(hub_->GetSafeHwnd(), WM_OPEN_WINDOW, WND_CAMERA_CHECK, 0);
    Driver driver;
    int checks = 0;
    driver.Later([&] {
        ASSERT_TRUE(hub_->Windows().IsLive(WND_CAMERA_CHECK));
        const HWND check = Handle(WND_CAMERA_CHECK);
        EXPECT_EQ(GetWindowOwner(check), hub_->GetSafeHwnd());
        // Asked again while it runs: the open one stays alone.
        PostMessage(hub_->GetSafeHwnd(), WM_OPEN_WINDOW, WND_CAMERA_CHECK, 0);
        driver.Later([&, check] {
            EXPECT_EQ(CountWindowsOfClass(L"CameraCheckUI"), 1);
            ++checks;
            EXPECT_TRUE(ClickControl(check, L"retry_btn"));
        });
    });
    Calls().clear();
    PumpPendingMessages();
    EXPECT_TRUE(Contains(Calls(), "face.StartCameraCheck"));
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(hub_->Windows().Exists(WND_CAMERA_CHECK));
    EXPECT_EQ(CountWindowsOfClass(L"CameraCheckUI"), 0);
}

TEST_F(HubFaceWindowsTest, TheFaceMonitorStartsWithBothSettingsAndTakesLaterOnesWhileOpen) {
    Face().monitorSettings.interval = 300000;
    Face().captureSettings.interval = 120000;
    Open(WND_FACE_MONITOR, 0);
    auto* monitor = hub_->Windows().GetAs<CFaceMonitorUI>(WND_FACE_MONITOR);
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(hub_->Windows().IsLive(WND_FACE_MONITOR));
    EXPECT_EQ(monitor->GetMonitorInterval(), 300000);
    EXPECT_EQ(monitor->MonitorTimerPeriod(), 300000u);
    EXPECT_EQ(monitor->CaptureTimerDelay(), 120000u);
    ASSERT_NE(Face().preview, nullptr);
    // It reports its start to the hub, which switches the preview on.
    EXPECT_TRUE(Contains(Calls(), "face.previewMode 2"));

    // Mode 0 sends the monitoring interval alone, mode 1 the capture settings alone.
    Face().monitorSettings.interval = 60000;
    Face().captureSettings.interval = 30000;
    Open(WND_FACE_MONITOR, 0);
    EXPECT_EQ(monitor->MonitorTimerPeriod(), 60000u);
    EXPECT_EQ(monitor->CaptureTimerDelay(), 120000u);
    Open(WND_FACE_MONITOR, 1);
    EXPECT_EQ(monitor->CaptureTimerDelay(), 30000u);
    // Any other mode sends nothing.
    Face().monitorSettings.interval = 10000;
    Open(WND_FACE_MONITOR, 7);
    EXPECT_EQ(monitor->MonitorTimerPeriod(), 60000u);
    EXPECT_EQ(hub_->Windows().GetAs<CFaceMonitorUI>(WND_FACE_MONITOR), monitor);
    EXPECT_EQ(CountWindowsOfClass(L"FaceMonitorUI"), 1);

    CloseWindow(WND_FACE_MONITOR);
    EXPECT_FALSE(hub_->Windows().Exists(WND_FACE_MONITOR));
    EXPECT_EQ(Face().preview, nullptr);
}

TEST_F(HubFaceWindowsTest, OpensTheCameraTestBesideTheCheckWindowWithItsCloseButton) {
    Face().cameras = {"USB Camera", "Integrated Camera"};
    Open(WND_EXAM_CHECK);
    Open(WND_CAMERA_TEST);
    ASSERT_TRUE(hub_->Windows().IsLive(WND_CAMERA_TEST));
    ASSERT_TRUE(hub_->Windows().IsLive(WND_CAMERA_TEST_TOP));
    const HWND test = Handle(WND_CAMERA_TEST);
    const HWND top = Handle(WND_CAMERA_TEST_TOP);
    EXPECT_EQ(GetWindowOwner(test), Handle(WND_EXAM_CHECK));
    EXPECT_EQ(GetWindowOwner(top), test);
    RECT window{};
    RECT button{};
    GetWindowRect(test, &window);
    GetWindowRect(top, &button);
    EXPECT_EQ(button.right, window.right);
    EXPECT_EQ(button.top, window.top);
    EXPECT_NE(Face().preview, nullptr);
    // The controller's lister fills the selector, from a thread of the window's own.
    auto* combo = dynamic_cast<dui::CComboUI*>(ControlOf(test, L"input_combo"));
    ASSERT_NE(combo, nullptr);
    for (int i = 0; i < 50 && combo->GetCount() == 0; ++i) {
        PumpMessagesFor(20);
    }
    EXPECT_EQ(combo->GetCount(), 2);
    EXPECT_TRUE(Contains(Calls(), "face.RequestCameraSwitch 0"));

    Open(WND_CAMERA_TEST);
    EXPECT_EQ(Handle(WND_CAMERA_TEST), test);
    EXPECT_EQ(Handle(WND_CAMERA_TEST_TOP), top);

    // The close button closes the test; its camera stops with it and both objects are freed.
    Calls().clear();
    EXPECT_TRUE(ClickControl(top, L"testCloseBtn"));
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_FALSE(IsWindow(test));
    EXPECT_TRUE(Contains(Calls(), "face.StopAll"));
    EXPECT_FALSE(hub_->Windows().Exists(WND_CAMERA_TEST));
    EXPECT_FALSE(hub_->Windows().Exists(WND_CAMERA_TEST_TOP));
    EXPECT_EQ(Face().preview, nullptr);
}

TEST_F(HubFaceWindowsTest, ALateCloseReportOfAnEarlierCameraTestLeavesTheNewerOnesCamera) {
    Open(WND_CAMERA_TEST);
    // The window goes and the test is asked for again before the hub hears of the close: the
    // opener stops the camera and frees the earlier objects itself.
    DestroyWindow(Handle(WND_CAMERA_TEST));
    Calls().clear();
    hub_->OnOpenWindow(WND_CAMERA_TEST, 0);
    ASSERT_TRUE(hub_->Windows().IsLive(WND_CAMERA_TEST));
    ASSERT_TRUE(hub_->Windows().IsLive(WND_CAMERA_TEST_TOP));
    EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "face.StopAll"), 1);
    const HWND newer = Handle(WND_CAMERA_TEST);

    // The earlier window's report arrives now: the newer test keeps its camera and windows.
    PumpPendingMessages();
    EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "face.StopAll"), 1);
    EXPECT_EQ(Handle(WND_CAMERA_TEST), newer);
    EXPECT_TRUE(hub_->Windows().IsLive(WND_CAMERA_TEST_TOP));
    EXPECT_EQ(CountWindowsOfClass(L"CameraTestUI"), 1);
    EXPECT_EQ(CountWindowsOfClass(L"CameraTestTopUI"), 1);
}

} // namespace
} // namespace hubtest

namespace hubtest {
namespace {

// The real controller's preview target as the camera windows hand it on and take it back.
TEST(CameraPreviewLinkTest, TheNewestWindowHoldsThePreviewAndAnOlderOnesClearLeavesIt) {
    CFaceDetectionController controller;
    dui::CVideoPreviewUI monitorControl;
    dui::CVideoPreviewUI collectControl;
    const std::shared_ptr<dui::VideoFrameSink> monitor = monitorControl.GetSink();
    const std::shared_ptr<dui::VideoFrameSink> collect = collectControl.GetSink();
    auto shownSink = [&controller]() -> std::shared_ptr<dui::VideoFrameSink> {
        const auto* shown =
            dynamic_cast<const VideoPreviewSink*>(controller.GetPaintTarget().sink.get());
        return shown != nullptr ? shown->Sink() : nullptr;
    };

    // The first window takes the empty target; publishing again keeps it and moves the box.
    EXPECT_TRUE(PublishCameraPreview(controller, monitor, RECT{0, 0, 267, 200}));
    const std::shared_ptr<CameraPreviewSink> first = controller.GetPaintTarget().sink;
    EXPECT_FALSE(PublishCameraPreview(controller, monitor, RECT{0, 0, 267, 190}));
    EXPECT_EQ(controller.GetPaintTarget().sink, first);
    EXPECT_EQ(controller.GetPaintTarget().rect.bottom, 190);

    // The face collection takes it over; the monitor's clear then changes nothing.
    EXPECT_TRUE(PublishCameraPreview(controller, collect, RECT{0, 0, 600, 450}));
    ClearCameraPreview(controller, monitor);
    EXPECT_EQ(shownSink(), collect);
    // The collection gives it up: the monitor hears, on its next publish, that it was taken.
    ClearCameraPreview(controller, collect);
    EXPECT_EQ(controller.GetPaintTarget().sink, nullptr);
    EXPECT_TRUE(PublishCameraPreview(controller, monitor, RECT{0, 0, 267, 190}));
    EXPECT_EQ(shownSink(), monitor);
}

} // namespace
} // namespace hubtest
