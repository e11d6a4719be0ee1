#pragma once

// The hub with recording controllers, a recording desktop lock and real windows of the kit on
// the headless host.

#include "foundation/text_helpers.h"
#include "hub/qs_web_exam_system_dlg.h"
#include "platform/shell/process_spawn.h"
#include "net/net_settings.h"
#include "tests/net/net_test_env.h"
#include "tests/ui/ui_test_support.h"
#include "tools/start_data/start_data_writer.h"
#include "platform/dui/video_preview.h"
#include "ui/load_waiting_ui.h"
#include "ui/log_upload_result_view.h"
#include "ui/monitor_settings_change.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace hubtest {

// Every call the fakes see, in order.
inline std::vector<std::string>& Calls() {
    // A function-local static, so every fake and every test in the process share one list, and
    // destructors that run when a hub is destroyed (the "~face" style entries) can still append to
    // it.
    static std::vector<std::string> calls;
    return calls;
}

// Records each call and always answers true to StartCheck, so the hub's check start never fails in
// these tests.
class FakeCheck : public IExamCheckController {
public:
    ~FakeCheck() override { Calls().push_back("~check"); }
    void SetDelegate(CExamCheckControllerDelegate*) override {
        Calls().push_back("check.delegate");
    }
    void SetSchoolId(std::wstring schoolId) override {
        // The id is converted to UTF-8, so L"50001" becomes "check.school 50001", the entry the
        // start-up test expects before the check window opens.
        Calls().push_back("check.school " + WideToUtf8(schoolId));
    }
    bool StartCheck() override {
        Calls().push_back("check.StartCheck");
        return true;
    }
    void StopCheck() override { Calls().push_back("check.StopCheck"); }
    void StartScreenCheck() override { Calls().push_back("check.StartScreenCheck"); }
};

// What the fake face controller answers.
struct FaceScript {
    // Returned unchanged by all three Parse... calls that yield CaptureSettings, whatever text
    // they receive.
    CaptureSettings parsed;
    // Returned by ParseScreenCuttingData for any input.
    bool cuttingOpen = true;
    int32_t cameraState = 0;
    std::string faceCheckJson = "{\"face\":1}";
    // The library start-up reports that a face library cannot start.
    bool librariesUnavailable = false;
};
// Shared like Calls(). HubTest::SetUp copies a default FaceScript over it, so a test's changes,
// such as librariesUnavailable, last only for that test.
inline FaceScript& Script() {
    static FaceScript script;
    return script;
}

class FakeFace : public IFaceDetectionController {
public:
    ~FakeFace() override { Calls().push_back("~face"); }
    void SetDelegate(CFaceDetectionControllerDelegate* delegate) override {
        Calls().push_back("face.delegate");
        // Kept so that StartInitLibraries can report back to the hub.
        delegate_ = delegate;
    }
    void StartInitLibraries() override {
        Calls().push_back("face.StartInitLibraries");
        // The report is made inside the call, before StartInitLibraries returns, and only when a
        // delegate was set. Without one the script flag has no effect.
        if (Script().librariesUnavailable && delegate_ != nullptr) {
            delegate_->OnFaceLibrariesUnavailable();
        }
    }
    // Always answers that the start-up stopped in time, whatever limit the hub passes.
    bool StopInitLibraries(std::chrono::milliseconds) override {
        Calls().push_back("face.StopInitLibraries");
        return true;
    }
    void StopAll() override { Calls().push_back("face.StopAll"); }
    void StopForExit(std::chrono::steady_clock::time_point uploadsDeadline) override {
        Calls().push_back("face.StopForExit");
        // Stored so a test can bound it between two clock readings taken around the call, each
        // plus the hub's kExitUploadsBound.
        exitUploadsDeadline = uploadsDeadline;
    }
    void StopMirrorInit() override { Calls().push_back("face.StopMirrorInit"); }
    CaptureSettings GetFaceMonitorSettings() override { return monitorSettings; }
    CaptureSettings GetScreenCaptureByAutomaticSettings() override { return captureSettings; }
    // Two or more names count as multiple cameras; an empty list or a single name gives false.
    bool HasMultipleCameras() override { return cameras.size() > 1; }
    std::string BuildLifecycleStatusJson(bool locked) override {
        return locked ? "{\"status\":1}" : "{\"status\":0}";
    }
    CaptureSettings ParseFaceMonitor(std::string json) override {
        Calls().push_back("face.ParseFaceMonitor " + json);
        return Script().parsed;
    }
    CaptureSettings ParseScreenCaptureByAutomatic(std::string json) override {
        Calls().push_back("face.ParseScreenCaptureByAutomatic " + json);
        return Script().parsed;
    }
    CaptureSettings ParseScreenCaptureByHand(std::string json) override {
        Calls().push_back("face.ParseScreenCaptureByHand " + json);
        return Script().parsed;
    }
    bool ParseScreenCuttingData(std::string json) override {
        Calls().push_back("face.ParseScreenCuttingData " + json);
        return Script().cuttingOpen;
    }
    void ParseUploadUrl(std::string json) override {
        Calls().push_back("face.ParseUploadUrl " + json);
    }
    void ParseCourseData(std::wstring fid, std::string json) override {
        Calls().push_back("face.ParseCourseData " + WideToUtf8(fid) + " " + json);
    }
    void StartFormSign(std::string json, std::string pageUrl) override {
        Calls().push_back("face.StartFormSign " + json + " " + pageUrl);
    }
    std::string BuildFaceCheckResultJson(int result) override {
        Calls().push_back("face.BuildFaceCheckResultJson " + std::to_string(result));
        return Script().faceCheckJson;
    }
    void StartCameraCheck() override { Calls().push_back("face.StartCameraCheck"); }
    void StartCameraRechoice() override { Calls().push_back("face.StartCameraRechoice"); }
    void StartOpenDefaultCamera() override { Calls().push_back("face.StartOpenDefaultCamera"); }
    void StartOpenSelectedCamera(int index) override {
        Calls().push_back("face.StartOpenSelectedCamera " + std::to_string(index));
    }
    void RequestCameraRefresh() override { Calls().push_back("face.RequestCameraRefresh"); }
    void RequestCameraSwitch(int index) override {
        Calls().push_back("face.RequestCameraSwitch " + std::to_string(index));
    }
    void StartCollectData() override { Calls().push_back("face.StartCollectData"); }
    void StartCollectDataByTimeout() override {
        Calls().push_back("face.StartCollectDataByTimeout");
    }
    void StartUploadCollectDataByMonitor() override {
        Calls().push_back("face.StartUploadCollectDataByMonitor");
    }
    void StartAutoCapture() override { Calls().push_back("face.StartAutoCapture"); }
    void StartHandCapture() override { Calls().push_back("face.StartHandCapture"); }
    void StartCloudInit() override { Calls().push_back("face.StartCloudInit"); }
    void SetPuid(int32_t puid) override { Calls().push_back("face.puid " + std::to_string(puid)); }
    void SetCollectTimeOut() override { Calls().push_back("face.collectTimeOut"); }
    void SetPreviewMode(int32_t mode) override {
        Calls().push_back("face.previewMode " + std::to_string(mode));
    }
    int32_t GetCameraState() override { return Script().cameraState; }
    bool PublishPreview(const std::shared_ptr<dui::VideoFrameSink>& sink, const RECT&) override {
        Calls().push_back("face.PublishPreview");
        // True only when the sink differs from the held one. Publishing the same sink again
        // returns false but still replaces it and records the call.
        const bool taken = preview != sink;
        preview = sink;
        return taken;
    }
    void ClearPreview(const std::shared_ptr<dui::VideoFrameSink>& sink) override {
        Calls().push_back("face.ClearPreview");
        // Clears only when the given sink is the held one, so a late clear from a replaced preview
        // leaves the newer sink in place.
        if (preview == sink) {
            preview.reset();
        }
    }
    std::function<std::vector<std::string>()> MakeCameraLister() override {
        // The lister captures a copy of cameras when it is made, so names added afterwards are not
        // seen by a lister already handed out.
        return [names = cameras] { return names; };
    }

    CaptureSettings monitorSettings;
    CaptureSettings captureSettings;
    std::vector<std::string> cameras;
    std::chrono::steady_clock::time_point exitUploadsDeadline{};
    // The picture the frame pump would draw into.
    std::shared_ptr<dui::VideoFrameSink> preview;

private:
    CFaceDetectionControllerDelegate* delegate_ = nullptr;
};

class FakeLogin : public ILoginController {
public:
    ~FakeLogin() override { Calls().push_back("~login"); }
    void SetDelegate(CLoginUIControllerDelegate*) override { Calls().push_back("login.delegate"); }
    void StopLoginThreads() override { Calls().push_back("login.StopLoginThreads"); }
    void StartEasemobLogout() override { Calls().push_back("login.StartEasemobLogout"); }
    void StopAllThreads() override { Calls().push_back("login.StopAllThreads"); }
    void InitLoginUserDetail(std::string text) override {
        Calls().push_back("login.InitLoginUserDetail " + text);
    }
};

class FakeIm : public IImController {
public:
    ~FakeIm() override { Calls().push_back("~im"); }
    void SetDelegate(CEasemobControllerDelegate*) override { Calls().push_back("im.delegate"); }
    void Register() override { Calls().push_back("im.Register"); }
    void Unregister() override { Calls().push_back("im.Unregister"); }
};

class FakeLog : public ILogController {
public:
    ~FakeLog() override { Calls().push_back("~log"); }
    void SetDelegate(CLogControllerDelegate*) override { Calls().push_back("log.delegate"); }
    void Stop() override { Calls().push_back("log.Stop"); }
    void StartUpload(std::wstring schoolId, int32_t puid) override {
        Calls().push_back("log.StartUpload " + WideToUtf8(schoolId) + " " + std::to_string(puid));
    }
};

// Stands in for the application: "hook on"/"hook off" mark the keyboard filter switching, and
// "exit bound" marks where the hub began bounding its exit. Tests count that entry to check it
// happens once.
class RecordingApp : public CQSWebExamSystemDlgDelegate {
public:
    void SetKeyboardHook(bool on) override { Calls().push_back(on ? "hook on" : "hook off"); }
    void OnExitStarted() override { Calls().push_back("exit bound"); }
};

// Builds five new fakes on every call. The unique_ptrs pass them to whoever takes the
// HubControllers, so each hub gets its own set.
inline HubControllers FakeControllers() {
    HubControllers controllers;
    controllers.check = std::make_unique<FakeCheck>();
    controllers.login = std::make_unique<FakeLogin>();
    controllers.im = std::make_unique<FakeIm>();
    controllers.face = std::make_unique<FakeFace>();
    controllers.log = std::make_unique<FakeLog>();
    return controllers;
}

// Stands in for a window whose real class belongs to another component: a plain base window
// under the id, so the table's rules apply to it as to any window, that records what the hub
// sends it.
class StandInWindow : public CLoadWaitingUI, public CLogUploadResultView {
public:
    explicit StandInWindow(int id) : id_(id) {}

    // Recorded as "1" for success and "0" with the text for a failure.
    void ShowLogUploadResult(const std::wstring& error) override {
        // An empty error counts as success: L"" gives "<id> got log upload 1 -", and L"x" gives
        // "<id> got log upload 0 x".
        Calls().push_back(std::to_string(id_) + " got log upload " +
                          (error.empty() ? "1 -" : "0 " + WideToUtf8(error)));
    }

protected:
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                bool& handled) override {
        // Each message handled below is recorded as "<id> got ..." and marked handled. Any message
        // not listed falls through to the base window's handler unchanged.
        const std::string who = std::to_string(id_) + " got ";
        switch (message) {
        case WM_JS_WEB_LIFECYCLE_RESULT: {
            // TakeRecord takes ownership of the record the lparam carries, and it is freed when
            // the pointer leaves scope. A null record is shown as "-".
            std::unique_ptr<std::string> text = TakeRecord<std::string>(lparam);
            Calls().push_back(who + "lifecycle " + (text ? *text : std::string("-")));
            handled = true;
            return 0;
        }
        case WM_EXAM_LOCK_STATE:
            // lparam is the lock state. A wparam equal to kLockStateWithoutNotice adds " without
            // notice", as in "<id> got lock 0 without notice".
            Calls().push_back(who + "lock " + std::to_string(lparam) +
                              (wparam == kLockStateWithoutNotice ? " without notice" : ""));
            handled = true;
            return 0;
        case WM_ESCAPE_KEY:
            Calls().push_back(who + "escape");
            handled = true;
            return 0;
        case WM_JS_FACE_RECOGNITION_RESULT:
        case WM_JS_FACE_COLLECTION_RESULT:
        case WM_JS_SNAP_SHOT_RESULT:
        case WM_JS_FORM_SIGN_RESULT: {
            // Built once on first use. at() finds every message of this group, because each case
            // label has an entry in the map.
            static const std::map<UINT, std::string> names = {
                {WM_JS_FACE_RECOGNITION_RESULT, "face check "},
                {WM_JS_FACE_COLLECTION_RESULT, "face collection "},
                {WM_JS_SNAP_SHOT_RESULT, "snapshot "},
                {WM_JS_FORM_SIGN_RESULT, "form sign "}};
            std::unique_ptr<std::string> text = TakeRecord<std::string>(lparam);
            Calls().push_back(who + names.at(message) + (text ? *text : std::string("-")));
            handled = true;
            return 0;
        }
        case WM_MONITOR_SETTINGS: {
            // The change says what it is: it is applied to a recorder.
            struct Recorder : IMonitorSettingsTarget {
                // Stays "-" when the record is missing or holds no callable, so a change that
                // applied nothing still leaves a visible entry.
                std::string said = "-";
                void ApplyMonitorInterval(int32_t intervalMs) override {
                    said = "monitor interval " + std::to_string(intervalMs);
                }
                void ApplyCaptureSettings(const CaptureSettings& settings) override {
                    said = "capture settings " + std::to_string(settings.interval);
                }
            } recorder;
            // The change runs only when the record exists and is callable. It calls back on the
            // recorder, and the last Apply... call sets what is recorded.
            if (auto change = TakeRecord<MonitorSettingsChange>(lparam); change && *change) {
                (*change)(recorder);
            }
            Calls().push_back(who + recorder.said);
            handled = true;
            return 0;
        }
        case WM_SCREEN_CUTTING_STATE:
        case WM_ZOOM_ACTION:
        case WM_POPUP_LEFT:
        case WM_COLLECT_FINISHED:
        case WM_COLLECT_CAMERA_READY:
        case WM_TOP_ANIMATION_START:
        case WM_TOP_ANIMATION_STOP:
        case WM_CAMERA_OPEN_RESULT:
        case WM_CAMERA_READY_RESULT: {
            static const std::map<UINT, std::string> names = {
                {WM_SCREEN_CUTTING_STATE, "cutting"},
                {WM_ZOOM_ACTION, "zoom"},
                {WM_POPUP_LEFT, "popup left"},
                {WM_COLLECT_FINISHED, "finished"},
                {WM_COLLECT_CAMERA_READY, "camera ready"},
                {WM_TOP_ANIMATION_START, "animation start"},
                {WM_TOP_ANIMATION_STOP, "animation stop"},
                {WM_CAMERA_OPEN_RESULT, "camera open"},
                {WM_CAMERA_READY_RESULT, "camera ready result"}};
            // Both message parameters are written in decimal, e.g. "<id> got zoom 1 0".
            Calls().push_back(who + names.at(message) + " " + std::to_string(wparam) + " " +
                              std::to_string(lparam));
            handled = true;
            return 0;
        }
        default:
            break;
        }
        return CLoadWaitingUI::HandleCustomMessage(message, wparam, lparam, handled);
    }

    LRESULT OnClose(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override {
        // Recorded before the base close runs, so this entry comes before anything the close sets
        // off.
        Calls().push_back(std::to_string(id_) + " got close " + std::to_string(wparam));
        return CLoadWaitingUI::OnClose(message, wparam, lparam, handled);
    }

private:
    int id_;
};

// Id is a template parameter so that each instantiation fits the hub's opener signature of hub and
// lparam.
template <int Id> void OpenStandInWindow(CQSWebExamSystemDlg& hub, LPARAM lparam) {
    // The four branches that expect a record take it over. Every other id frees it through
    // FreeOpenWindowRecord, so the request's record is released whatever the id.
    if (Id == WND_WEB_BROWSER) {
        std::unique_ptr<std::wstring> address = TakeRecord<std::wstring>(lparam);
        Calls().push_back("open 1014 " + (address ? WideToUtf8(*address) : std::string("-")));
    } else if (Id == WND_CAMERA_LIST) {
        std::unique_ptr<CameraNameList> names = TakeRecord<CameraNameList>(lparam);
        std::string joined;
        // A null record iterates an empty list. Names are joined with commas, e.g. {"cam0","cam1"}
        // gives "open 1007 cam0,cam1".
        for (const std::string& name : names ? *names : CameraNameList{}) {
            joined += (joined.empty() ? "" : ",") + name;
        }
        Calls().push_back("open 1007 " + joined);
    } else if (Id == WND_UPDATE_VERSION) {
        std::unique_ptr<VersionMessagePair> texts = TakeRecord<VersionMessagePair>(lparam);
        Calls().push_back("open 1015 " +
                          (texts ? WideToUtf8(texts->first + L" " + texts->second) : "-"));
    } else if (Id == WND_FACE_MONITOR) {
        // This id's lparam is recorded as a plain number, not taken as a record.
        Calls().push_back("open 1008 " + std::to_string(lparam));
    } else {
        FreeOpenWindowRecord(Id, lparam);
        Calls().push_back("open " + std::to_string(Id));
    }
    auto window = std::make_unique<StandInWindow>(Id);
    window->CreateAndShow(Id, L"LoadWaitingUI", L"LoadWaitingUI.xml", nullptr, L"",
                          hub.GetSafeHwnd());
    hub.Windows().Set(Id, std::move(window));
}

inline int CountWindowsOfClass(const std::wstring& className) {
    int count = 0;
    // Compares class names exactly over every window GetZOrder returns.
    for (HWND hwnd : GetZOrder()) {
        count += GetClassNameW(hwnd) == className ? 1 : 0;
    }
    return count;
}

inline bool Contains(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Both calls were made, the first one's first time before the second one's first time: for the
// orders that matter, where the rest of a sequence is free to change.
inline testing::AssertionResult CalledBefore(const std::vector<std::string>& calls,
                                             const std::string& first, const std::string& second) {
    // Only each name's first occurrence counts, so for ["a","b","a"], CalledBefore("a","b")
    // succeeds. Passing the same name twice also succeeds, since a equals b.
    const auto a = std::find(calls.begin(), calls.end(), first);
    const auto b = std::find(calls.begin(), calls.end(), second);
    if (a == calls.end() || b == calls.end()) {
        // Names the missing call, checking the first name before the second.
        return testing::AssertionFailure()
               << (a == calls.end() ? first : second) << " was not called";
    }
    if (a > b) {
        return testing::AssertionFailure() << first << " came after " << second;
    }
    return testing::AssertionSuccess();
}

// Stopping the controllers stops every one of them, and ends the IM login before its logout, so
// that a login under way cannot outlast the logout.
inline void ExpectControllersStopped(const std::vector<std::string>& calls) {
    // IsSupersetOf ignores order and extra entries; only the one order below is required.
    EXPECT_THAT(calls, testing::IsSupersetOf({"face.StopAll", "face.StopMirrorInit",
                                              "login.StopLoginThreads", "login.StartEasemobLogout",
                                              "im.Unregister"}));
    EXPECT_TRUE(CalledBefore(calls, "login.StopLoginThreads", "login.StartEasemobLogout"));
}

// The same at the program's exit, where the face controller stops for the exit: its images
// already taken still go (StopForExit), and its mirror storage stays for them.
inline void ExpectControllersStoppedForExit(const std::vector<std::string>& calls) {
    EXPECT_THAT(calls, testing::IsSupersetOf({"face.StopForExit", "login.StopLoginThreads",
                                              "login.StartEasemobLogout", "im.Unregister"}));
    // StopAll belongs to the ordinary stop. Its absence shows the exit took its own path.
    EXPECT_FALSE(Contains(calls, "face.StopAll"));
    EXPECT_TRUE(CalledBefore(calls, "login.StopLoginThreads", "login.StartEasemobLogout"));
}

class HubTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Cleared before each test so that entries left by an earlier test cannot satisfy Contains
        // or CalledBefore.
        Calls().clear();
        // Copied from one made once: a script moved in from a temporary sets GCC 12's optimiser
        // reporting an uninitialised read of its text.
        static const FaceScript fresh;
        Script() = fresh;
        // The UI fixture's data folder is replaced by the net folders' (program and data).
        ::setenv("QSEXAM_DATA_DIR", (folders_.Data().string() + "/").c_str(), 1);
    }

    // Each call makes a new recording lock and points lock_ at it, so lock_ names the lock of the
    // most recently built environment. It stays valid only while that lock's owner lives.
    HubEnvironment Environment() {
        HubEnvironment environment;
        // Hints are collected rather than shown, so no dialog waits for an answer. The default
        // spawner below answers false, so no updater starts unless a test replaces it.
        environment.showHint = [this](const std::wstring& text) { hints_.push_back(text); };
        environment.spawnUpdater = [](const std::string&, const std::string&) { return false; };
        environment.apkInfo = [] { return ApkInfo{}; };
        // Recorded so a test can see whether the hub restored DNS and in what order.
        environment.restoreDns = [] { Calls().push_back("restore dns"); };
        auto lock = std::make_unique<qs::win::RecordingDesktopLock>();
        lock_ = lock.get();
        environment.desktopLock = std::move(lock);
        // Both titles are given, so the lock's timer looks for either form of the task manager
        // window.
        environment.taskManagerTitles = {"Windows 任务管理器", "任务管理器"};
        return environment;
    }

    // A valid start data file in the program folder.
    void WriteStartData(const std::vector<qs::tools::StartDataRow>& rows,
                        const std::string& key = qs::net::GetLocalDatabaseKey()) {
        std::string error;
        // ASSERT_TRUE returns from this helper only, not from the test, and streams the writer's
        // error text into the failure.
        ASSERT_TRUE(qs::tools::WriteStartDatabase((folders_.Program() / "UserExamInfo.db").string(),
                                                  key, rows, error))
            << error;
    }
    static qs::tools::StartDataRow GoodRow() {
        // Token "tk-1", school id "50001", a school name and "1". The start-up test reads these
        // back as GetSchoolId L"50001" and a true GetThirdFlag.
        return {std::string("tk-1"), std::string("50001"), std::string("测试大学"),
                std::string("1")};
    }

    qs::test::NetTestFolders folders_;
    // Every hint the hub asked to show, in order.
    std::vector<std::wstring> hints_;
    qs::win::RecordingDesktopLock* lock_ = nullptr;
    // Shared by every hub a test creates, so its entries land in the same Calls() list.
    RecordingApp app_;
};

// The hub's window alone, without the start-up.
class HubTableTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub_ = std::make_unique<CQSWebExamSystemDlg>(FakeControllers(), Environment());
        // The delegate is set before Create, so keyboard filter and exit entries from the first
        // messages on are recorded.
        hub_->SetAppDelegate(&app_);
        ASSERT_TRUE(hub_->Create());
    }
    void TearDown() override {
        // The hub goes before the base teardown, so its windows and fakes are destroyed while the
        // UI fixture still stands.
        hub_.reset();
        HubTest::TearDown();
    }
    void Open(int id, LPARAM lparam = 0) {
        // Posted rather than sent, then pumped, so the open runs through the hub's message
        // handling like any other request. The default lparam of 0 carries no record.
        PostMessage(hub_->GetSafeHwnd(), WM_OPEN_WINDOW, static_cast<WPARAM>(id), lparam);
        PumpPendingMessages();
    }

    std::unique_ptr<CQSWebExamSystemDlg> hub_;
};

} // namespace hubtest
