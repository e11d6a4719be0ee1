#pragma once

// The hub: an invisible window on the UI thread whose modal loop is the program's main loop. It
// owns the five controllers, the start data, the login user record and every program window but
// the modal message windows (one slot per window id), opens and frees those windows in answer to
// WM_OPEN_WINDOW and WM_WINDOW_CLOSED, switches the exam lock and ends the program.

#include "foundation/login_user_detail.h"
#include "hub/browser_link.h"
#include "hub/exam_check_link.h"
#include "hub/face_link.h"
#include "hub/face_windows_link.h"
#include "hub/hub_controllers.h"
#include "hub/hub_environment.h"
#include "hub/hub_link_host.h"
#include "hub/hub_window_table.h"
#include "hub/im_link.h"
#include "hub/window_openers.h"
#include "platform/win/message_loop.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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
    // The program's exit has begun without an end signal (the exam window's "关闭", a start
    // that cannot go on): it is bounded as a signal's exit is. UI thread.
    virtual void OnExitStarted() = 0;
};

// Every report of the controllers and every request of the windows arrives here, at the link
// object of its area (environment check, face controller, face windows, exam browser window, IM),
// which calls back into the hub only through HubLinkHost. Reports from other threads (controller
// workers, IM threads, the engine's callbacks) only post to windows, call controllers, write
// controller fields or store values; what must happen on the UI thread is handed to it in order,
// and no caller ever waits for the UI thread. The hub keeps each delegate operation under its
// own name as a call into its link, for the callers and tests that address the hub.
class CQSWebExamSystemDlg : public IWindowProc, public HubLinkHost {
public:
    static constexpr UINT_PTR kTaskManagerTimerId = 2000;
    static constexpr UINT kTaskManagerTimerMs = 500;
    // How long an orderly exit asked for from outside waits for the exam window to close its
    // pages before the hub ends without it.
    static constexpr UINT_PTR kExitFallbackTimerId = 2001;
    static constexpr UINT kExitFallbackMs = 10000;
    // How long the images already taken may still be sent once the exit has begun (the face
    // controller's StopForExit): a platform that answers only after 15 s still takes one round
    // of them, and of the application's 30 s bound on the exit 12 s are left for what follows
    // (the engine's end, the environment check's and the IM's bounded stops).
    static constexpr std::chrono::milliseconds kExitUploadsBound{18000};

    CQSWebExamSystemDlg(HubControllers controllers, HubEnvironment environment);
    ~CQSWebExamSystemDlg() override;
    CQSWebExamSystemDlg(const CQSWebExamSystemDlg&) = delete;
    CQSWebExamSystemDlg& operator=(const CQSWebExamSystemDlg&) = delete;

    void SetAppDelegate(CQSWebExamSystemDlgDelegate* delegate) { app_delegate_ = delegate; }
    // The application's keyboard filter on or off. UI thread only.
    void SetKeyboardHookNow(bool on) override {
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
    HWND GetSafeHwnd() const override { return hwnd_; }

    // Replaces (or, with nullptr, removes) the opener of a window id.
    void SetWindowOpener(int windowId, WindowOpener opener);

    // Start-up.
    bool OnInitDialog();
    void StartUp();
    void CheckStartData();
    bool IsRun(std::wstring& error);

    int EnterExamMode();
    void LockDesktop(bool on);
    void SetExamLock(bool on, bool notifyPage) override;
    void StopControllers();
    void CloseAllAndExit() override;
    // The exit has begun (once; later calls change nothing): the application bounds it, and the
    // images taken have kExitUploadsBound from now to go. UI thread.
    void BeginExit() override;
    void ShowHint(const std::wstring& text) override;
    // The session asks the program to end (SIGTERM, SIGHUP): the exam window closes as on a
    // confirmed "关闭" and the program ends through its usual exit, putting the desktop back; a
    // message window waiting for the candidate is closed first, and the hub opens none afterwards
    // (ShowHint). A second request, or an exam window that has not closed within kExitFallbackMs,
    // ends the hub without it. UI thread.
    void RequestOrderlyExit();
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

    // For openers and links.
    HubWindowTable& Windows() override { return windows_; }
    HubControllers& Controllers() override { return controllers_; }
    HubEnvironment& Environment() override { return environment_; }
    void OpenWindow(int id, LPARAM lparam) override;
    std::wstring GetSchoolId() const override { return school_id_; }
    std::wstring GetSchoolName() const { return school_name_; }
    std::wstring GetToken() const { return token_; }
    bool GetThirdFlag() const { return third_flag_; }
    LoginUserDetail GetLoginUserDetail() const override;
    void SetLoginUserDetail(LoginUserDetail detail) override;
    std::wstring GetLoginUrl() const;
    void SetLoginUrl(std::wstring url) override;
    bool IsDesktopLocked() const { return desktop_locked_; }

    // The link objects, each the delegate of its area's controller and windows.
    CExamCheckLink* ExamCheckLink() { return &exam_check_link_; }
    CFaceLink* FaceLink() { return &face_link_; }
    CFaceWindowsLink* FaceWindowsLink() { return &face_windows_link_; }
    CBrowserLink* BrowserLink() { return &browser_link_; }
    CImLink* ImLink() { return &im_link_; }

    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;

    // Runs a task on the UI thread later, in the order of the requests; the caller never waits.
    // Safe from any thread; dropped when the hub's window is gone.
    void RunOnUiThread(std::function<void()> task) override;

    // The login controller's reports (its worker threads).
    void OnLoginUserDetail(LoginUserDetail detail) {
        im_link_.OnLoginUserDetail(std::move(detail));
    }
    void OnEasemobLogin() { im_link_.OnEasemobLogin(); }
    // The IM controller's proctor alert and capture command (an IM thread).
    void OnAppAlert(AlertRecord alert) { im_link_.OnAppAlert(std::move(alert)); }
    void OnScreenCaptureCommand(std::string captureConfig) {
        im_link_.OnScreenCaptureCommand(std::move(captureConfig));
    }

    // The face controller's reports (its worker threads).
    void OnNoCamera() { face_link_.OnNoCamera(); }
    void OnCameraReady() { face_link_.OnCameraReady(); }
    void OnCameraOpenResult(bool ok) { face_link_.OnCameraOpenResult(ok); }
    void OnCameraHint(std::wstring text) { face_link_.OnCameraHint(std::move(text)); }
    void OnReadyNotice() { face_link_.OnReadyNotice(); }
    void OnCameraList(std::vector<std::string> names) { face_link_.OnCameraList(std::move(names)); }
    void OnChosenCameraResult(bool ok, std::wstring error) {
        face_link_.OnChosenCameraResult(ok, std::move(error));
    }
    void OnRefreshResult(bool ok) { face_link_.OnRefreshResult(ok); }
    void OnCameraTestResult(bool ok) { face_link_.OnCameraTestResult(ok); }
    void OnCollectTimeOut(int count) { face_link_.OnCollectTimeOut(count); }
    void OnBlinkHint(bool show) { face_link_.OnBlinkHint(show); }
    void OnStopAnimation() { face_link_.OnStopAnimation(); }
    void OnCollectResult(int result) { face_link_.OnCollectResult(result); }
    void OnCloseWindows(bool ok, std::wstring text) {
        face_link_.OnCloseWindows(ok, std::move(text));
    }
    void OnFaceCollectionResult(std::string json) {
        face_link_.OnFaceCollectionResult(std::move(json));
    }
    void OnSnapShotResult(std::string json) { face_link_.OnSnapShotResult(std::move(json)); }
    void OnFormSignResult(std::string json) { face_link_.OnFormSignResult(std::move(json)); }
    void OnFaceLibrariesUnavailable() { face_link_.OnFaceLibrariesUnavailable(); }

    // The face windows' requests (UI thread).
    void OnCollectClosed(int result) { face_windows_link_.OnCollectClosed(result); }
    void OnCollectShown() { face_windows_link_.OnCollectShown(); }
    void OnCollectReopenCamera() { face_windows_link_.OnCollectReopenCamera(); }
    void OnMonitorStart(bool periodic, bool random) {
        face_windows_link_.OnMonitorStart(periodic, random);
    }
    void OnPeriodicCapture() { face_windows_link_.OnPeriodicCapture(); }
    void OnRandomCapture() { face_windows_link_.OnRandomCapture(); }
    void OnManualRefresh() { face_windows_link_.OnManualRefresh(); }
    void OnCameraCheckRetry() { face_windows_link_.OnCameraCheckRetry(); }
    void OnCameraCheckSkip() { face_windows_link_.OnCameraCheckSkip(); }
    void OnCameraCheckClose() { face_windows_link_.OnCameraCheckClose(); }
    void OnCameraSelected(int index) { face_windows_link_.OnCameraSelected(index); }
    void OnCameraListResult(bool ok) { face_windows_link_.OnCameraListResult(ok); }
    void OnCameraListFailed() { face_windows_link_.OnCameraListFailed(); }
    void OnCollectHintCancel() { face_windows_link_.OnCollectHintCancel(); }
    void OnCollectHintReturn() { face_windows_link_.OnCollectHintReturn(); }
    void OnCollectHintRetry() { face_windows_link_.OnCollectHintRetry(); }
    void OnOpenCameraHintClose() { face_windows_link_.OnOpenCameraHintClose(); }
    void OnOpenCameraHintCancel() { face_windows_link_.OnOpenCameraHintCancel(); }
    void OnOpenCameraHintRetry() { face_windows_link_.OnOpenCameraHintRetry(); }
    void OnAnimationStarted() { face_windows_link_.OnAnimationStarted(); }
    void OnAnimationFinished() { face_windows_link_.OnAnimationFinished(); }
    void OnCameraTestSelect(int index) { face_windows_link_.OnCameraTestSelect(index); }
    void OnCameraTestClose() { face_windows_link_.OnCameraTestClose(); }

    // The exam browser window's requests: UI thread, or the engine's callbacks for the page's
    // requests.
    void OnBrowserWindowInit() { browser_link_.OnBrowserWindowInit(); }
    void OnBrowserExitStarted() { browser_link_.OnBrowserExitStarted(); }
    void OnBrowserWindowClosed() { browser_link_.OnBrowserWindowClosed(); }
    void OnBrowserCreateFailed() { browser_link_.OnBrowserCreateFailed(); }
    void OnWebLogout() { browser_link_.OnWebLogout(); }
    void OnFaceRecognitionRequest() { browser_link_.OnFaceRecognitionRequest(); }
    void OnFaceMonitorRequest(std::string json) {
        browser_link_.OnFaceMonitorRequest(std::move(json));
    }
    void OnScreenCuttingRequest(std::string json) {
        browser_link_.OnScreenCuttingRequest(std::move(json));
    }
    void OnScreenCaptureRequest(std::string json) {
        browser_link_.OnScreenCaptureRequest(std::move(json));
    }
    void OnCookiesVisited(std::string uid, std::string text) {
        browser_link_.OnCookiesVisited(std::move(uid), std::move(text));
    }
    void OnStatusChange(bool on) { browser_link_.OnStatusChange(on); }
    void OnUploadUrl(std::string json) { browser_link_.OnUploadUrl(std::move(json)); }
    void OnCourseData(std::string json) { browser_link_.OnCourseData(std::move(json)); }
    void OnFormSignRequest(std::string json, std::string pageUrl) {
        browser_link_.OnFormSignRequest(std::move(json), std::move(pageUrl));
    }
    void OnLogUploadRequest() { browser_link_.OnLogUploadRequest(); }
    void OnUpdateFound() { browser_link_.OnUpdateFound(); }
    // The exam window's popups, the update prompt (UI thread) and the log upload's outcome (its
    // worker thread).
    void OnZoomAction(int action) { browser_link_.OnZoomAction(action); }
    void OnZoomPopupLeft() { browser_link_.OnZoomPopupLeft(); }
    void OnInputHintLeft() { browser_link_.OnInputHintLeft(); }
    void OnUpdateAnswer(int update) { browser_link_.OnUpdateAnswer(update); }
    void OnLogUploadResult(std::wstring error) {
        browser_link_.OnLogUploadResult(std::move(error));
    }

private:
    void ShowHideTaskBar(bool hide);
    void WatchDisplays();
    void CloseOneTaskManager();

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
    bool exit_requested_ = false;
    // From the exit's beginning on: until when the images taken may still be sent.
    std::optional<std::chrono::steady_clock::time_point> exit_uploads_deadline_;
    CExamCheckLink exam_check_link_{*this};
    CFaceLink face_link_{*this};
    CFaceWindowsLink face_windows_link_{*this};
    CBrowserLink browser_link_{*this};
    CImLink im_link_{*this};
};
