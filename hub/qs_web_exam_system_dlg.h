#pragma once

// The hub: an invisible window on the UI thread whose modal loop is the program's main loop. It
// owns the five controllers, the start data, the login user record and every program window but
// the modal message windows (one slot per window id), opens and frees those windows in answer to
// WM_OPEN_WINDOW and WM_WINDOW_CLOSED, switches the exam lock and ends the program.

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
    // How long exit waits for the face libraries' start-up thread.
    std::chrono::milliseconds libraryStopWait{3000};

    // The defaults described above (the desktop lock left empty).
    static HubEnvironment Default();
};

// The task-manager titles: the two of the original desktop, then the usual Linux system
// monitors, then those of [LOCK] TASK_MANAGER_TITLES in "config.ini" ("|"-separated).
std::vector<std::string> TaskManagerTitles();

class CQSWebExamSystemDlg : public IWindowProc,
                            public CLoginUIControllerDelegate,
                            public CFloatButtonUIDelegate,
                            public CEasemobControllerDelegate,
                            public CUpdateVersionUIDelegate,
                            public CLogControllerDelegate {
public:
    static constexpr UINT_PTR kTaskManagerTimerId = 2000;
    static constexpr UINT kTaskManagerTimerMs = 500;

    CQSWebExamSystemDlg(HubControllers controllers, HubEnvironment environment);
    ~CQSWebExamSystemDlg() override;
    CQSWebExamSystemDlg(const CQSWebExamSystemDlg&) = delete;
    CQSWebExamSystemDlg& operator=(const CQSWebExamSystemDlg&) = delete;

    void SetAppDelegate(CQSWebExamSystemDlgDelegate* delegate) { app_delegate_ = delegate; }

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

protected:
    // The delegates of the face and check controllers, once the hub answers them.
    virtual CFaceDetectionControllerDelegate* FaceDelegate() { return nullptr; }
    virtual CExamCheckControllerDelegate* ExamCheckDelegate() { return &exam_check_link_; }

private:
    void ShowHideTaskBar(bool hide);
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
    CExamCheckLink exam_check_link_{*this};
};
