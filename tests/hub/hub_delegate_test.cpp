// What the hub does with each report of its controllers and each request of its windows: the
// windows it opens, the messages its windows receive, the controller calls it makes. Reports
// from other threads are made on a thread of their own, as the controllers make them.

#include "tests/foundation/cipher_fixtures.h"
#include "tests/hub/hub_test_support.h"
#include "proctoring/face_detection_controller.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace hubtest {
namespace {

// A log's lines without the time lines and their line ends, each followed by "|".
std::string LogLines(const std::string& log) {
    // Each `getline` line still carries a trailing "\r" when the log was written with CRLF line
    // ends. "(no CR)|" marks a kept line that had none. For example, "cap open1\r" gives end 8,
    // and 9 < 10, so it becomes "cap open1|", while a bare "x" becomes "x(no CR)|". The monitor
    // test's expected string has no such mark, so every kept line of that log must end in "\r".
    std::string lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // `rfind` with start 0 only matches at position 0, so this is a starts-with test: a time
        // line is dropped whatever follows the prefix.
        if (line.rfind("时间:", 0) == 0) {
            continue;
        }
        const size_t end = line.find_last_not_of('\r');
        // `npos` here means the line is empty or only carriage returns; such lines leave no entry
        // at all, not even a bare "|".
        if (end == std::string::npos) {
            continue;
        }
        lines += line.substr(0, end + 1) + (end + 1 < line.size() ? "|" : "(no CR)|");
    }
    return lines;
}

// The comma fold registers `OpenStandInWindow<Id>` for each id in the pack, left to right, one
// opener per id.
template <int... Ids> void SetStandIns(CQSWebExamSystemDlg& hub) {
    (hub.SetWindowOpener(Ids, &OpenStandInWindow<Ids>), ...);
}

class HubDelegateTest : public HubTableTest {
protected:
    void SetUp() override {
        HubTableTest::SetUp();
        SetStandIns<WND_COLLECT_USER_FACE_INFO, WND_CAMERA_CHECK, WND_CAMERA_LIST, WND_FACE_MONITOR,
                    WND_LOAD_WAITING, WND_COLLECT_HINT, WND_OPEN_CAMERA_HINT, WND_WEB_BROWSER,
                    WND_UPDATE_VERSION, WND_TOP, WND_CAMERA_TEST, WND_RESERVED>(*hub_);
    }
    // Opens the stand-ins of the ids not open now; forgets the calls so far.
    void OpenAll(std::initializer_list<int> ids) {
        for (int id : ids) {
            // Ids already live are skipped so a window is never opened twice. Cases in a loop that
            // closed a window get it back here.
            if (!hub_->Windows().IsLive(id)) {
                Open(id);
            }
        }
        // The calls made while opening are cleared so that each expectation lists only what the
        // report itself caused.
        Calls().clear();
    }
    // Runs the report on a thread of its own, then lets the UI thread handle what it posted.
    std::vector<std::string> FromWorker(const std::function<void()>& report) {
        Calls().clear();
        // Joining before pumping ensures the report has finished posting everything before the UI
        // thread handles any of it.
        std::thread worker(report);
        worker.join();
        PumpPendingMessages();
        // The second pump lets messages posted while the first batch was handled also run before
        // the calls are read.
        PumpPendingMessages();
        return Calls();
    }
    // A window request runs directly on the test thread, which is the UI thread, then the same two
    // pumps follow.
    std::vector<std::string> OnUiThread(const std::function<void()>& request) {
        Calls().clear();
        request();
        PumpPendingMessages();
        PumpPendingMessages();
        return Calls();
    }
};

// `what` labels the case in the failure trace, `report` makes one call on the hub, and `expected`
// is the exact ordered list of recorded calls.
struct ReportCase {
    const char* what;
    std::function<void(CQSWebExamSystemDlg&)> report;
    std::vector<std::string> expected;
};

TEST_F(HubDelegateTest, FaceControllerReportsReachTheirWindowsFromItsWorkerThreads) {
    // `ElementsAreArray` checks count and order, so an empty `expected` (as for a successful
    // close) means the report must record nothing.
    const ReportCase table[] = {
        {"no camera", [](auto& h) { h.OnNoCamera(); }, {"open 1006"}},
        {"camera hint", [](auto& h) { h.OnCameraHint(L"无摄像头"); }, {"open 1006"}},
        {"one camera", [](auto& h) { h.OnCameraReady(); }, {"1005 got camera ready 0 0"}},
        {"camera opened",
         [](auto& h) { h.OnCameraOpenResult(true); },
         {"1016 got animation start 0 0", "1010 got close 1"}},
        {"camera failed",
         [](auto& h) { h.OnCameraOpenResult(false); },
         {"open 1012", "1010 got close 1"}},
        {"several cameras",
         [](auto& h) {
             h.OnCameraList({"前置", "USB 2.0"});
         },
         {"open 1007 前置,USB 2.0"}},
        {"chosen camera",
         [](auto& h) { h.OnChosenCameraResult(true, L""); },
         {"1010 got close 0", "1007 got camera open 1 0"}},
        {"refresh",
         [](auto& h) { h.OnRefreshResult(false); },
         {"1008 got camera ready result 0 0"}},
        {"camera test",
         [](auto& h) { h.OnCameraTestResult(true); },
         {"1019 got camera ready result 1 0"}},
        {"blink passed", [](auto& h) { h.OnStopAnimation(); }, {"1016 got animation stop 0 0"}},
        {"collected",
         [](auto& h) { h.OnCollectResult(FACE_COLLECT_LIVE); },
         {"1005 got finished 0 4"}},
        {"close windows on failure",
         [](auto& h) { h.OnCloseWindows(false, L"x"); },
         {"1018 got close 1", "1008 got close 1"}},
        {"close windows on success", [](auto& h) { h.OnCloseWindows(true, L"x"); }, {}},
        {"snapshot for the page",
         [](auto& h) { h.OnFaceCollectionResult(R"({"a":1})"); },
         {R"(1014 got face collection {"a":1})"}},
        {"capture for the page",
         [](auto& h) { h.OnSnapShotResult(R"({"b":2})"); },
         {R"(1014 got snapshot {"b":2})"}},
        {"signature for the page",
         [](auto& h) { h.OnFormSignResult(R"({"c":3})"); },
         {R"(1014 got form sign {"c":3})"}},
    };
    for (const ReportCase& c : table) {
        SCOPED_TRACE(c.what);
        // All eight windows are reopened before each case, because earlier cases close some of
        // them.
        OpenAll({WND_COLLECT_USER_FACE_INFO, WND_TOP, WND_LOAD_WAITING, WND_CAMERA_LIST,
                 WND_FACE_MONITOR, WND_CAMERA_TEST, WND_WEB_BROWSER, WND_RESERVED});
        EXPECT_THAT(FromWorker([&] { c.report(*hub_); }), ElementsAreArray(c.expected));
    }
}

TEST_F(HubDelegateTest, ReportsForWindowsThatAreNotOpenPostNothing) {
    // The leak checker sees a record posted to nobody.
    const auto calls = FromWorker([this] {
        hub_->OnCameraReady();
        hub_->OnCameraOpenResult(true);
        hub_->OnFaceCollectionResult("{}");
        hub_->OnSnapShotResult("{}");
        hub_->OnFormSignResult("{}");
        hub_->OnCollectResult(FACE_COLLECT_LIVE);
        hub_->OnLogUploadResult(L"失败");
    });
    EXPECT_THAT(calls, IsEmpty());
}

// `mirror` picks which cipher fixture goes into config.ini, and `count` is passed straight to
// `OnCollectTimeOut`.
struct TimeOutCase {
    bool mirror;
    int count;
    std::vector<std::string> expected;
};

TEST_F(HubDelegateTest, ACollectionTimeOutAsksAgainOrTakesTheStillFrameByMirrorMode) {
    const auto fixtures = LoadCipherFixtures();
    folders_.InstallSecurity();
    // With mirror off, count 1 opens a window, count 2 restarts collection by timeout and count 3
    // only stops the animation. With mirror on, collection restarts at count 1, and counts 2 and 0
    // only stop the animation.
    const TimeOutCase table[] = {
        {false, 1, {"1016 got animation stop 0 0", "open 1011"}},
        {false, 2, {"face.StartCollectDataByTimeout", "1016 got animation stop 0 0"}},
        {false, 3, {"1016 got animation stop 0 0"}},
        {true, 1, {"face.StartCollectDataByTimeout", "1016 got animation stop 0 0"}},
        {true, 2, {"1016 got animation stop 0 0"}},
        {true, 0, {"1016 got animation stop 0 0"}},
    };
    for (const TimeOutCase& c : table) {
        SCOPED_TRACE(testing::Message() << "mirror " << c.mirror << " count " << c.count);
        // config.ini is rewritten for each case, so each time-out must read the mirror setting
        // afresh rather than keep an earlier one.
        qs::test::NetTestFolders::WriteFile(
            folders_.Program() / "config.ini",
            "[URL]\nmirror=" + fixtures.at(c.mirror ? "mirror_on" : "mirror_off").value + "\n");
        OpenAll({WND_TOP});
        EXPECT_THAT(FromWorker([&] { hub_->OnCollectTimeOut(c.count); }),
                    ElementsAreArray(c.expected));
    }
}

TEST_F(HubDelegateTest, FaceWindowRequestsCallTheControllerAndPostToTheirWindows) {
    const ReportCase table[] = {
        {"collection shown", [](auto& h) { h.OnCollectShown(); }, {"face.StartCameraCheck"}},
        {"reopen camera",
         [](auto& h) { h.OnCollectReopenCamera(); },
         {"face.StartOpenDefaultCamera", "open 1010"}},
        {"animation started",
         [](auto& h) { h.OnAnimationStarted(); },
         {"face.StartCollectData", "1010 got close 0"}},
        {"animation finished", [](auto& h) { h.OnAnimationFinished(); }, {"face.collectTimeOut"}},
        {"monitor start both",
         [](auto& h) { h.OnMonitorStart(true, true); },
         {"face.StartUploadCollectDataByMonitor", "face.StartAutoCapture", "face.previewMode 2"}},
        {"monitor takes the preview back",
         [](auto& h) { h.OnMonitorStart(false, false); },
         {"face.previewMode 2"}},
        {"periodic",
         [](auto& h) { h.OnPeriodicCapture(); },
         {"face.StartUploadCollectDataByMonitor"}},
        {"random", [](auto& h) { h.OnRandomCapture(); }, {"face.StartAutoCapture"}},
        {"refresh", [](auto& h) { h.OnManualRefresh(); }, {"face.RequestCameraRefresh"}},
        {"camera check retry", [](auto& h) { h.OnCameraCheckRetry(); }, {"face.StartCameraCheck"}},
        {"camera check skip", [](auto& h) { h.OnCameraCheckSkip(); }, {"1005 got finished 0 1"}},
        {"camera check close", [](auto& h) { h.OnCameraCheckClose(); }, {"1005 got finished 0 5"}},
        {"camera chosen",
         [](auto& h) { h.OnCameraSelected(1); },
         {"face.StartOpenSelectedCamera 1", "open 1010"}},
        {"camera list ok",
         [](auto& h) { h.OnCameraListResult(true); },
         {"1016 got animation start 0 0"}},
        {"camera list given up",
         [](auto& h) { h.OnCameraListResult(false); },
         {"1005 got finished 0 5"}},
        {"camera list failed", [](auto& h) { h.OnCameraListFailed(); }, {"1005 got finished 0 2"}},
        {"collect hint cancel",
         [](auto& h) { h.OnCollectHintCancel(); },
         {"1016 got animation stop 0 0", "1005 got finished 0 5"}},
        {"collect hint return",
         [](auto& h) { h.OnCollectHintReturn(); },
         {"face.StartCameraRechoice", "1016 got animation stop 0 0"}},
        {"collect hint retry",
         [](auto& h) { h.OnCollectHintRetry(); },
         {"face.StartCollectData", "1010 got close 0", "1016 got animation stop 0 1"}},
        {"open-camera hint close",
         [](auto& h) { h.OnOpenCameraHintClose(); },
         {"1005 got finished 0 5"}},
        {"open-camera hint cancel",
         [](auto& h) { h.OnOpenCameraHintCancel(); },
         {"1005 got finished 0 2"}},
        {"open-camera hint retry",
         [](auto& h) { h.OnOpenCameraHintRetry(); },
         {"face.StartOpenDefaultCamera", "open 1010"}},
        {"camera test select",
         [](auto& h) { h.OnCameraTestSelect(2); },
         {"face.RequestCameraSwitch 2"}},
        {"camera test close",
         [](auto& h) { h.OnCameraTestClose(); },
         {"1019 got close 1", "face.StopAll"}},
        {"zoom", [](auto& h) { h.OnZoomAction(1); }, {"1014 got zoom 0 1"}},
        {"zoom popup left", [](auto& h) { h.OnZoomPopupLeft(); }, {"1014 got popup left 0 0"}},
        {"input hint left", [](auto& h) { h.OnInputHintLeft(); }, {"1014 got popup left 0 1"}},
    };
    for (const ReportCase& c : table) {
        SCOPED_TRACE(c.what);
        // Window requests are made on the UI thread, so they go through `OnUiThread`. The same
        // five windows are reopened for each case.
        OpenAll({WND_COLLECT_USER_FACE_INFO, WND_TOP, WND_LOAD_WAITING, WND_CAMERA_TEST,
                 WND_WEB_BROWSER});
        EXPECT_THAT(OnUiThread([&] { c.report(*hub_); }), ElementsAreArray(c.expected));
    }
    // Without the face collection the camera list's answer goes nowhere.
    DestroyWindow(hub_->Windows().Handle(WND_COLLECT_USER_FACE_INFO));
    PumpPendingMessages();
    // The same request that posted one message in the table now records nothing.
    EXPECT_THAT(OnUiThread([this] { hub_->OnCameraListResult(true); }), IsEmpty());
}

TEST_F(HubDelegateTest, ClosingTheFaceCollectionSendsTheResultToThePageUnlessItIsNone) {
    // `FACE_COLLECT_NONE` closes the window but builds no result JSON and sends nothing to the
    // page.
    OpenAll({WND_TOP, WND_WEB_BROWSER});
    EXPECT_THAT(OnUiThread([this] { hub_->OnCollectClosed(FACE_COLLECT_NONE); }),
                ElementsAre("1016 got close 1"));
    // Only the closed window is reopened here; the other one is still live from the first call.
    OpenAll({WND_TOP});
    EXPECT_THAT(OnUiThread([this] { hub_->OnCollectClosed(FACE_COLLECT_LIVE); }),
                ElementsAre("face.BuildFaceCheckResultJson 4", "1016 got close 1",
                            R"(1014 got face check {"face":1})"));
    // With the scripted JSON emptied, closing with `FACE_COLLECT_CLOSED` only builds the result;
    // neither a close nor a page message follows.
    Script().faceCheckJson.clear();
    EXPECT_THAT(OnUiThread([this] { hub_->OnCollectClosed(FACE_COLLECT_CLOSED); }),
                ElementsAre("face.BuildFaceCheckResultJson 0"));
}

TEST_F(HubDelegateTest, FaceMonitorRequestsUpdateOpenOrRefuseByWindowAndCamera) {
    // Both the face-monitor and the screen-capture parses return these scripted settings;
    // `interval` is the value the open window is shown to receive.
    Script().parsed.enable = true;
    Script().parsed.interval = 30000;

    // No camera: nothing opens.
    EXPECT_THAT(FromWorker([this] { hub_->OnFaceMonitorRequest("{m}"); }),
                ElementsAre("face.ParseFaceMonitor {m}"));
    // A camera: the monitor opens with the face-monitor settings.
    Script().cameraState = 2;
    EXPECT_THAT(FromWorker([this] { hub_->OnFaceMonitorRequest("{m}"); }),
                ElementsAre("face.ParseFaceMonitor {m}", "open 1008 0"));
    // Open: the window takes the new interval.
    EXPECT_THAT(FromWorker([this] { hub_->OnFaceMonitorRequest("{m}"); }),
                ElementsAre("face.ParseFaceMonitor {m}", "1008 got monitor interval 30000"));
    // Screen capture on: the open window takes a copy of the settings.
    EXPECT_THAT(
        FromWorker([this] { hub_->OnScreenCaptureRequest("{s}"); }),
        ElementsAre("face.ParseScreenCaptureByAutomatic {s}", "1008 got capture settings 30000"));
    // Switched off: the monitor closes and every face task stops.
    Script().parsed.enable = false;
    // The switched-off capture request stops all face tasks before the open monitor is told to
    // close.
    EXPECT_THAT(FromWorker([this] { hub_->OnScreenCaptureRequest("{off}"); }),
                ElementsAre("face.ParseScreenCaptureByAutomatic {off}", "face.StopAll",
                            "1008 got close 0"));
    // Face monitoring off changes nothing.
    EXPECT_THAT(FromWorker([this] { hub_->OnFaceMonitorRequest("{off}"); }),
                ElementsAre("face.ParseFaceMonitor {off}"));
    // Screen capture on without the window: it opens with the capture settings.
    Script().parsed.enable = true;
    EXPECT_THAT(FromWorker([this] { hub_->OnScreenCaptureRequest("{s}"); }),
                ElementsAre("face.ParseScreenCaptureByAutomatic {s}", "open 1008 1"));

    // Face-monitor requests log lines ending in "1", while screen-capture requests log them
    // without. The off face-monitor request logs nothing, so the trace is: no camera, create,
    // change time, capture change, capture close, capture create.
    EXPECT_EQ(LogLines(folders_.ReadLog("imgmonitor.txt")),
              "cap open1|no camera1|cap open1|create monitor ui1|cap open1|change time num1|"
              "cap open|change time num|cap close|cap open|create monitor ui|");
}

TEST_F(HubDelegateTest, ScreenCuttingOffLocksWithoutTellingThePageButTellsTheExamWindow) {
    // With cutting reported closed, a request is expected to lock the desktop, but only once the
    // exam window is open.
    Script().cuttingOpen = false;
    // Without the exam window nothing happens.
    EXPECT_THAT(FromWorker([this] { hub_->OnScreenCuttingRequest("{c}"); }),
                ElementsAre("face.ParseScreenCuttingData {c}"));
    // Without the exam window the lock object is never touched, not just the page left uninformed.
    EXPECT_THAT(lock_->calls, IsEmpty());

    OpenAll({WND_WEB_BROWSER});
    const auto calls = FromWorker([this] { hub_->OnScreenCuttingRequest("{c}"); });
    // The lock switches on the UI thread: the keyboard filter comes on, the exam window hears
    // the lock (it holds the front again) without a lifecycle result for the page, which hears
    // only the cutting state.
    EXPECT_THAT(calls, ElementsAre("face.ParseScreenCuttingData {c}", "hook on",
                                   "1014 got cutting 0 0", "1014 got lock 1 without notice"));
    // The lock hides through the lock object, and the hub then reports itself locked.
    EXPECT_THAT(lock_->calls, ElementsAre("hide"));
    EXPECT_TRUE(hub_->IsDesktopLocked());

    // With cutting open the page only hears the new state: no hook switch and no lock message
    // follow.
    Script().cuttingOpen = true;
    EXPECT_THAT(FromWorker([this] { hub_->OnScreenCuttingRequest("{c}"); }),
                ElementsAre("face.ParseScreenCuttingData {c}", "1014 got cutting 0 1"));
}

TEST_F(HubDelegateTest, UiThreadHandOversRunInTheOrderTheyWereAskedFor) {
    OpenAll({WND_WEB_BROWSER});
    Script().cuttingOpen = false;
    // Three hand-overs from one worker: a keyboard restore, a cutting request that locks, then
    // another restore.
    const auto calls = FromWorker([this] {
        hub_->ExamCheckLink()->OnRestoreKeyboardLock();
        hub_->OnScreenCuttingRequest("{1}");
        hub_->ExamCheckLink()->OnRestoreKeyboardLock();
    });
    // The parse comes first because it runs on the worker itself. Every later entry comes from the
    // UI thread, with the three hook switches interleaved with the page messages in the order
    // shown.
    EXPECT_THAT(calls,
                ElementsAre("face.ParseScreenCuttingData {1}", "hook on", "hook on",
                            "1014 got cutting 0 0", "hook on", "1014 got lock 1 without notice"));
}

TEST_F(HubDelegateTest, PageRequestsReachTheControllers) {
    LoginUserDetail detail;
    // The user id is set on the hub so the log-upload case can show it. The school id, printed
    // between the two spaces, is empty here.
    detail.puid = 777;
    hub_->SetLoginUserDetail(detail);
    const ReportCase table[] = {
        {"upload address", [](auto& h) { h.OnUploadUrl("{u}"); }, {"face.ParseUploadUrl {u}"}},
        {"form sign",
         [](auto& h) { h.OnFormSignRequest("{f}", "https://exam.test/a"); },
         {"face.StartFormSign {f} https://exam.test/a"}},
        {"log upload", [](auto& h) { h.OnLogUploadRequest(); }, {"log.StartUpload  777"}},
        {"face check", [](auto& h) { h.OnFaceRecognitionRequest(); }, {"open 1005"}},
        {"screen check", [](auto& h) { h.OnBrowserWindowInit(); }, {"check.StartScreenCheck"}},
    };
    for (const ReportCase& c : table) {
        SCOPED_TRACE(c.what);
        // Page requests are made from a worker thread, as the browser makes them.
        EXPECT_THAT(FromWorker([&] { c.report(*hub_); }), ElementsAreArray(c.expected));
    }
}

TEST_F(HubDelegateTest, VisitedCookiesSetTheUserAndStartTheUserDetailsAfresh) {
    LoginUserDetail old;
    old.puid = 5;
    old.name = L"旧用户";
    hub_->SetLoginUserDetail(old);
    // "12345abc" yields user id 12345 for the face controller, and the stored details are reset,
    // not merged.
    EXPECT_THAT(FromWorker([this] { hub_->OnCookiesVisited("12345abc", "cookie=1"); }),
                ElementsAre("face.puid 12345", "face.StartCloudInit",
                            "login.InitLoginUserDetail cookie=1"));
    EXPECT_EQ(hub_->GetLoginUserDetail().puid, 0);
    EXPECT_EQ(hub_->GetLoginUserDetail().name, L"");
    // Without a user id the user stays; the details still start again.
    EXPECT_THAT(FromWorker([this] { hub_->OnCookiesVisited("", "c"); }),
                ElementsAre("login.InitLoginUserDetail c"));
}

TEST(LeadingUserIdTest, TakesTheLeadingNumberAndSaturatesOutOfRange) {
    // The leading sign and digits are read until the first other character, and values past the
    // `int32_t` range clamp to its ends. For example, "2147483648" gives `INT32_MAX`, while "-"
    // and "" give 0.
    const std::pair<const char*, int32_t> table[] = {
        {"12345", 12345},
        {"-42x", -42},
        {"+7", 7},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999", INT32_MIN},
        {"007", 7},
    };
    for (const auto& [text, expected] : table) {
        EXPECT_EQ(LeadingUserId(text), expected) << text;
    }
}

TEST_F(HubDelegateTest, AProctorCaptureNeedsTheExamWindowAndADeliveredFaceCheck) {
    // No exam window: dropped.
    EXPECT_THAT(FromWorker([this] { hub_->OnScreenCaptureCommand("{cfg}"); }), IsEmpty());
    // A window that is no exam browser (the stand-in) has no face check delivered: dropped.
    OpenAll({WND_WEB_BROWSER});
    EXPECT_THAT(FromWorker([this] { hub_->OnScreenCaptureCommand("{cfg}"); }), IsEmpty());
}

TEST_F(HubDelegateTest, AnUpdateFoundOpensThePromptOnceWithTheUpdateRecord) {
    // The update record is taken from the environment's `apkInfo` callback, and its version and
    // message appear in the open call.
    hub_->Environment().apkInfo = [] {
        ApkInfo info;
        info.version = L"4.3.0";
        info.message = L"修复问题";
        return info;
    };
    EXPECT_THAT(OnUiThread([this] { hub_->OnUpdateFound(); }),
                ElementsAre("open 1015 4.3.0 修复问题"));
    // A second update report opens nothing, so the prompt appears only once per hub.
    EXPECT_THAT(OnUiThread([this] { hub_->OnUpdateFound(); }), IsEmpty());
}

TEST_F(HubDelegateTest, TheExamWindowsEndsReachTheHub) {
    // Logging out from the web page must stop every controller, which is checked by
    // `ExpectControllersStopped`.
    ExpectControllersStopped(OnUiThread([this] { hub_->OnWebLogout(); }));
    hub_->OnBrowserWindowClosed();
    // Closing the exam window starts an exit that completes through posted messages, so both pumps
    // are needed before the hub window is gone.
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_FALSE(IsWindow(hub_->GetSafeHwnd()));
}

} // namespace
} // namespace hubtest
