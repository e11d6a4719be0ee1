#pragma once

// The hub: an invisible window on the UI thread whose modal loop is the program's main loop. It
// owns the five controllers, the start data, the login user record and every program window but
// the modal message windows (one slot per window id), opens and frees those windows in answer to
// WM_OPEN_WINDOW and WM_WINDOW_CLOSED, switches the exam lock and ends the program.

#include "browser/multi_tab_page_web_browser_ui_delegate.h"
#include "foundation/login_user_detail.h"
#include "hub/exam_check_link.h"
#include "hub/hub_controllers.h"
#include "hub/hub_window_table.h"
#include "hub/window_openers.h"
#include "net/easemob_controller.h"
#include "net/log_controller.h"
#include "net/login_ui_controller.h"
#include "net/apk_info.h"
#include "platform/win/desktop_lock.h"
#include "platform/win/message_loop.h"
#include "proctoring/exam_check_controller.h"
#include "proctoring/face_detection_controller_delegate.h"
#include "ui/camera_check_ui.h"
#include "ui/camera_test_ui.h"
#include "ui/collect_hint_ui.h"
#include "ui/collect_user_face_info_ui.h"
#include "ui/exam_check_ui.h"
#include "ui/face_monitor_ui.h"
#include "ui/float_button_ui.h"
#include "ui/update_version_ui.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The hub's window, once it exists: the keyboard filter posts its messages there.
extern std::atomic<HWND> g_hMainDlgWnd;

// The hub's link back to the application object.
class CQSWebExamSystemDlgDelegate {
public:
    virtual ~CQSWebExamSystemDlgDelegate() = default;
    // Installs (on) or removes (off) the keyboard filter. UI thread only.
    virtual void SetKeyboardHook(bool on) = 0;
};

// What the hub reaches outside itself, replaceable by tests.
struct HubEnvironment {
    // Shows a message the candidate must confirm (modal); CHintUI::ShowHint by default.
    std::function<void(const std::wstring&)> showHint;
    // Starts the updater with its one parameter text; answers whether it started.
    std::function<bool(const std::string& program, const std::string& parameters)> spawnUpdater;
    // The update record of the update check; the update singleton's by default.
    std::function<ApkInfo()> apkInfo;
    // Puts the machine's DNS settings back (only called when the proxy setting is on).
    std::function<void()> restoreDns;
    // The desktop part of the lock; nullptr runs without one (logged).
    std::unique_ptr<qs::win::DesktopLock> desktopLock;
    // Titles of the task-manager windows closed while the lock is on.
    std::vector<std::string> taskManagerTitles;
    // Makes the IM client for the signed-in user's account; answers whether it exists.
    std::function<bool()> initImClient;
    // How long exit waits for the face libraries' start-up thread.
    std::chrono::milliseconds libraryStopWait{3000};

    // The defaults described above (the desktop lock left empty).
    static HubEnvironment Default();
};

// The task-manager titles: the two of the original desktop, then the usual Linux system
// monitors, then those of [LOCK] TASK_MANAGER_TITLES in "config.ini" ("|"-separated).
std::vector<std::string> TaskManagerTitles();

// The number a cookie's user id begins with: decimal with an optional sign, 0 when it begins with
// none; one beyond the range of a user id saturates.
int32_t LeadingUserId(const std::string& uid);

// Every report of the controllers and every request of the windows arrives here. Reports from
// other threads (controller workers, IM threads, the engine's callbacks) only post to windows,
// call controllers, write controller fields or store values; what must happen on the UI thread
// is handed to it in order, and no caller ever waits for the UI thread.
class CQSWebExamSystemDlg : public IWindowProc,
                            public CLoginUIControllerDelegate,
                            public CFaceDetectionControllerDelegate,
                            public CCollectUserFaceInfoUIDelegate,
                            public CFaceMonitorUIDelegate,
                            public CFloatButtonUIDelegate,
                            public CCameraCheckUIDelegate,
                            public CCameraListDelegate,
                            public CCollectHintUIDelegate,
                            public COpenCameraHintUIDelegate,
                            public CMultiTabPageWebBrowserUIDelegate,
                            public CInputHintUIDelegate,
                            public CPageChangeUIDelegate,
                            public CEasemobControllerDelegate,
                            public CUpdateVersionUIDelegate,
                            public CTopUIDelegate,
                            public CCameraTestUIDelegate,
                            public CCameraTestTopUIDelegate,
                            public CLogControllerDelegate {
public:
    static constexpr UINT_PTR kTaskManagerTimerId = 2000;
    static constexpr UINT kTaskManagerTimerMs = 500;

    CQSWebExamSystemDlg(HubControllers controllers, HubEnvironment environment);
    ~CQSWebExamSystemDlg() override;
    CQSWebExamSystemDlg(const CQSWebExamSystemDlg&) = delete;
    CQSWebExamSystemDlg& operator=(const CQSWebExamSystemDlg&) = delete;

    void SetAppDelegate(CQSWebExamSystemDlgDelegate* delegate) { app_delegate_ = delegate; }
    // The application's keyboard filter on or off. UI thread only.
    void SetKeyboardHookNow(bool on) {
        if (app_delegate_ != nullptr) {
            app_delegate_->SetKeyboardHook(on);
        }
    }

    // Creates the hub's window, starts up and runs the modal loop until the hub closes; its
    // window is destroyed (OnDestroy) before it returns. UI thread only.
    int DoModal();
    // Creates the hub's (invisible) window alone; DoModal does it first. Answers false when it
    // cannot be created.
    bool Create();
    HWND GetSafeHwnd() const { return hwnd_; }

    // Replaces (or, with nullptr, removes) the opener of a window id.
    void SetWindowOpener(int windowId, WindowOpener opener);

    // Start-up.
    bool OnInitDialog();
    void StartUp();
    void CheckStartData();
    bool IsRun(std::wstring& error);

    int EnterExamMode();
    void LockDesktop(bool on);
    virtual void SetExamLock(bool on, bool notifyPage);
    void StopControllers();
    void CloseAllAndExit();
    bool StartUpdater(const std::wstring& name, const std::wstring& version,
                      const std::wstring& downloadUrl);

    // Message handlers.
    LRESULT OnOpenWindow(WPARAM id, LPARAM lparam);
    LRESULT OnWindowClosed(WPARAM id);
    LRESULT OnStartExamMessage(LPARAM lparam);
    LRESULT OnAppExitMessage();
    LRESULT OnStopControllersMessage();
    LRESULT OnUpdateAnswerMessage(LPARAM lparam);
    LRESULT OnRefocusPageMessage(LPARAM lparam);
    LRESULT OnEscapeKeyMessage();
    LRESULT OnWinKeyReleasedMessage(WPARAM wparam, LPARAM lparam);
    void OnDestroy();

    // For openers and delegates.
    HubWindowTable& Windows() { return windows_; }
    HubControllers& Controllers() { return controllers_; }
    HubEnvironment& Environment() { return environment_; }
    std::wstring GetSchoolId() const { return school_id_; }
    std::wstring GetSchoolName() const { return school_name_; }
    std::wstring GetToken() const { return token_; }
    bool GetThirdFlag() const { return third_flag_; }
    LoginUserDetail GetLoginUserDetail() const;
    void SetLoginUserDetail(LoginUserDetail detail);
    std::wstring GetLoginUrl() const;
    void SetLoginUrl(std::wstring url);
    bool IsDesktopLocked() const { return desktop_locked_; }
    // The check controller's delegate and the check window's, in one.
    CExamCheckLink* ExamCheckLink() { return &exam_check_link_; }

    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;

    // The login controller's reports (its worker threads).
    void OnLoginUserDetail(LoginUserDetail detail) override;
    void OnEasemobLogin() override;
    // The IM controller's proctor alert (an IM thread).
    void OnAppAlert(AlertRecord alert) override;
    // The update prompt's answer (UI thread).
    void OnUpdateAnswer(int update) override;
    // The log upload's outcome (its worker thread).
    void OnLogUploadResult(std::wstring error) override;

    // The face controller's reports (its worker threads).
    void OnNoCamera() override;
    void OnCameraReady() override;
    void OnCameraOpenResult(bool ok) override;
    void OnCameraHint(std::wstring text) override;
    void OnReadyNotice() override {}
    void OnCameraList(std::vector<std::string> names) override;
    void OnChosenCameraResult(bool ok, std::wstring error) override;
    void OnRefreshResult(bool ok) override;
    void OnCameraTestResult(bool ok) override;
    void OnCollectTimeOut(int count) override;
    void OnBlinkHint(bool show) override;
    void OnStopAnimation() override;
    void OnCollectResult(int result) override;
    void OnCloseWindows(bool ok, std::wstring text) override;
    void OnFaceCollectionResult(std::string json) override;
    void OnSnapShotResult(std::string json) override;
    void OnFormSignResult(std::string json) override;
    void OnFaceLibrariesUnavailable() override;

    // The face windows' requests (UI thread).
    void OnCollectClosed(int result) override;
    void OnCollectShown() override;
    void OnCollectReopenCamera() override;
    void OnMonitorStart(bool periodic, bool random) override;
    void OnPeriodicCapture() override;
    void OnRandomCapture() override;
    void OnManualRefresh() override;
    void OnCameraCheckRetry() override;
    void OnCameraCheckSkip() override;
    void OnCameraCheckClose() override;
    void OnCameraSelected(int index) override;
    void OnCameraListResult(bool ok) override;
    void OnCameraListFailed() override;
    void OnCollectHintCancel() override;
    void OnCollectHintReturn() override;
    void OnCollectHintRetry() override;
    void OnOpenCameraHintClose() override;
    void OnOpenCameraHintCancel() override;
    void OnOpenCameraHintRetry() override;
    void OnAnimationStarted() override;
    void OnAnimationFinished() override;
    void OnCameraTestSelect(int index) override;
    void OnCameraTestClose() override;

    // The exam browser window's requests: UI thread, or the engine's callbacks for the page's
    // requests.
    void OnBrowserWindowInit() override;
    void OnBrowserWindowClosed() override;
    void OnBrowserCreateFailed() override;
    void OnWebLogout() override;
    void OnFaceRecognitionRequest() override;
    void OnFaceMonitorRequest(std::string json) override;
    void OnScreenCuttingRequest(std::string json) override;
    void OnScreenCaptureRequest(std::string json) override;
    void OnCookiesVisited(std::string uid, std::string text) override;
    void OnStatusChange(bool on) override;
    void OnUploadUrl(std::string json) override;
    void OnCourseData(std::string json) override;
    void OnFormSignRequest(std::string json, std::string pageUrl) override;
    void OnLogUploadRequest() override;
    void OnUpdateFound() override;
    // The exam window's popups (UI thread).
    void OnZoomAction(int action) override;
    void OnZoomPopupLeft() override;
    void OnInputHintLeft() override;

    // The proctor's capture command (an IM thread).
    void OnScreenCaptureCommand(std::string captureConfig) override;

    // Runs a task on the UI thread later, in the order of the requests; the caller never waits.
    // Safe from any thread; dropped when the hub's window is gone.
    void RunOnUiThread(std::function<void()> task);

protected:
    virtual CFaceDetectionControllerDelegate* FaceDelegate() { return this; }
    virtual CExamCheckControllerDelegate* ExamCheckDelegate() { return &exam_check_link_; }

private:
    void ShowHideTaskBar(bool hide);
    void CloseOneTaskManager();
    // Posts WM_OPEN_WINDOW for the id to the hub.
    void OpenWindow(int id, LPARAM lparam = 0);

    HWND hwnd_ = nullptr;
    HubControllers controllers_;
    HubEnvironment environment_;
    HubWindowTable windows_;
    std::map<int, WindowOpener> openers_;
    CQSWebExamSystemDlgDelegate* app_delegate_ = nullptr;

    LoginUserDetail login_user_detail_;
    std::wstring school_name_;
    std::wstring token_;
    std::wstring school_id_;
    bool third_flag_ = false;
    mutable std::mutex login_url_lock_;
    std::wstring login_url_;
    bool desktop_locked_ = false;
    bool destroyed_ = false;
    CExamCheckLink exam_check_link_{*this};
};
