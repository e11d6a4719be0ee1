#include "hub/qs_web_exam_system_dlg.h"

#include "foundation/file_helpers.h"
#include "hub/hub_locks.h"
#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "net/debug_level_flags.h"
#include "net/net_settings.h"
#include "net/operate_db.h"
#include "net/proxy_flags.h"
#include "net/update_server_interface.h"
#include "platform/win/debug_output.h"
#include "platform/win/message_box.h"
#include "platform/win/screen_info.h"
#include "proctoring/display_watch.h"
#include "qs_version.h"
#include "ui/message_windows.h"
#include "ui/window_messages.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

std::atomic<HWND> g_hMainDlgWnd{nullptr};

namespace {

// The hub's own message: lParam is a heap std::function<void()> to run on the UI thread.
constexpr UINT WM_HUB_RUN_TASK = WM_APP + 1;

constexpr const wchar_t* kPermissionText = L"权限不足，请将客户端文件夹更换至其他存储盘或更改权限";
constexpr const wchar_t* kMissingDatabaseText = L"缺失数据库文件！";
constexpr const wchar_t* kStartDataText = L"获取初始化数据错误！";

// The windows still open when the hub goes, in the order they are destroyed: the exam browser's
// popups before it, owned windows before their owners where the owner is listed later.
const std::vector<int> kExitDestroyOrder = {WND_PAGE_CHANGE,
                                            WND_INPUT_HINT,
                                            WND_WEB_BROWSER,
                                            WND_APP_ALERT,
                                            WND_OPEN_CAMERA_HINT,
                                            WND_COLLECT_HINT,
                                            WND_FLOAT_BUTTON,
                                            WND_FACE_MONITOR,
                                            WND_RESERVED,
                                            WND_TOP,
                                            WND_COLLECT_USER_FACE_INFO,
                                            WND_CAMERA_LIST,
                                            WND_CAMERA_CHECK,
                                            WND_LOAD_WAITING,
                                            WND_UPDATE_VERSION,
                                            WND_EXAM_CHECK,
                                            WND_CAMERA_TEST_TOP,
                                            WND_CAMERA_TEST};

// About one camera photo.
constexpr size_t kProbeFileBytes = 64 * 1024;

// Makes the probe folder and writes a file of a photo's size into it; both are removed again. A
// folder alone proves little: a full file system still lets one be made, and the exam would
// start without room for its identity photo.
bool DataFolderTakesFiles(const std::wstring& probe) {
    CreateDirectoryTree(probe);
    if (!PathExists(probe)) {
        return false;
    }
    const std::filesystem::path folder(WideToUtf8(probe));
    bool written = false;
    if (std::FILE* file = std::fopen((folder / "probe.tmp").c_str(), "wb")) {
        const std::string bytes(kProbeFileBytes, 'q');
        written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                  std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
        written = std::fclose(file) == 0 && written;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return written;
}

} // namespace

CQSWebExamSystemDlg::CQSWebExamSystemDlg(HubControllers controllers, HubEnvironment environment)
    : controllers_(std::move(controllers)), environment_(std::move(environment)) {
    for (const WindowOpenerEntry& entry : DefaultWindowOpeners()) {
        openers_[entry.windowId] = entry.open;
    }
}

CQSWebExamSystemDlg::~CQSWebExamSystemDlg() {
    // Windows still open are taken down before the controllers they may report to.
    windows_.DestroyAll(kExitDestroyOrder);
    controllers_.face.reset();
    controllers_.im.reset();
    if (controllers_.login) {
        controllers_.login->StopAllThreads();
    }
    controllers_.login.reset();
    controllers_.check.reset();
    controllers_.log.reset();
    if (hwnd_ != nullptr && IsWindow(hwnd_)) {
        DestroyWindow(hwnd_);
    }
    if (g_hMainDlgWnd.load() == hwnd_) {
        g_hMainDlgWnd = nullptr;
    }
}

void CQSWebExamSystemDlg::SetWindowOpener(int windowId, WindowOpener opener) {
    if (opener == nullptr) {
        openers_.erase(windowId);
    } else {
        openers_[windowId] = opener;
    }
}

int CQSWebExamSystemDlg::DoModal() {
    if (!Create()) {
        return -1;
    }
    OnInitDialog();
    if (!IsWindow(hwnd_)) {
        return 0;
    }
    return RunModalLoop(hwnd_);
}

bool CQSWebExamSystemDlg::Create() {
    if (hwnd_ != nullptr) {
        return IsWindow(hwnd_);
    }
    WindowCreateParams params;
    params.class_name = L"QSWebExamSystemDlg";
    params.title = L"QSWebExamSystem";
    params.style = WS_POPUP;
    params.ex_style = WS_EX_TOOLWINDOW;
    hwnd_ = CreateWindowEx(this, params);
    return hwnd_ != nullptr;
}

bool CQSWebExamSystemDlg::OnInitDialog() {
    g_hMainDlgWnd = hwnd_;
    // The hub stays invisible: no size, no task-bar entry.
    MoveWindow(hwnd_, 0, 0, 0, 0, false);
    WriteLog(L"base.txt", FormatString("ipath:[%s],v:[%s]\r\n", WideToUtf8(GetExeFolder()).c_str(),
                                       QS_VERSION_TEXT));
    const int dpi = ScreenInfo().MainMonitorDpi();
    WriteLog(L"base.txt", FormatString("dpi:[%d],dpiScale:[%d]\r\n", dpi, dpi * 100 / 96));

    // The data folder must be writable: every log, image and package goes there.
    if (DataFolderTakesFiles(GetDataFolder() + Utf8ToWide(GetCurrentTimeMsText()) + L"/")) {
        StartUp();
        return true;
    }
    ShowHint(kPermissionText);
    PostMessage(hwnd_, WM_CLOSE, 0, 0);
    return false;
}

void CQSWebExamSystemDlg::StartUp() {
    if (controllers_.login) {
        controllers_.login->SetDelegate(&im_link_);
    }
    if (controllers_.im) {
        controllers_.im->SetDelegate(&im_link_);
    }
    if (controllers_.face) {
        controllers_.face->SetDelegate(&face_link_);
    }
    if (controllers_.check) {
        controllers_.check->SetDelegate(&exam_check_link_);
    }
    if (controllers_.log) {
        controllers_.log->SetDelegate(&browser_link_);
    }
    if (controllers_.face) {
        controllers_.face->StartInitLibraries();
    }
    CheckStartData();
}

void CQSWebExamSystemDlg::CheckStartData() {
    std::wstring error;
    if (!IsRun(error)) {
        ShowHint(error);
        PostMessage(hwnd_, WM_CLOSE, 0, 0);
        return;
    }
    if (controllers_.check) {
        controllers_.check->SetSchoolId(school_id_);
    }
    PostMessage(hwnd_, WM_OPEN_WINDOW, WND_EXAM_CHECK, 0);
}

bool CQSWebExamSystemDlg::IsRun(std::wstring& error) {
    error.clear();
    const std::wstring dbPath = GetExeFolder() + L"UserExamInfo.db";
    if (!PathExists(dbPath)) {
        error = kMissingDatabaseText;
        return false;
    }
    std::wstring dbError;
    if (!COperateDb::GetInstance().GetUserBaseInfo(school_id_, school_name_, token_, third_flag_,
                                                   dbError)) {
        error = kStartDataText;
        return false;
    }
    if (OutputLevelFlag) {
        qs::win::OutputDebugText(FormatString(
            "fun:[%s],file:[%s],fid:[%s],fname:[%s],isthird:[%d]\r\n", "CQSWebExamSystemDlg::IsRun",
            WideToUtf8(dbPath).c_str(), WideToUtf8(school_id_).c_str(),
            WideToUtf8(school_name_).c_str(), third_flag_ ? 1 : 0));
    }
    return true;
}

int CQSWebExamSystemDlg::EnterExamMode() {
    LockDesktop(true);
    PostRecord(hwnd_, WM_OPEN_WINDOW, WND_WEB_BROWSER,
               std::make_unique<std::wstring>(GetLoginUrl()));
    return 1;
}

void CQSWebExamSystemDlg::LockDesktop(bool on) {
    if (on) {
        ShowHideTaskBar(true);
        if (environment_.displayWatch) {
            environment_.displayWatch->Start();
        }
        KillTimer(hwnd_, kTaskManagerTimerId);
        SetTimer(hwnd_, kTaskManagerTimerId, kTaskManagerTimerMs);
    } else {
        KillTimer(hwnd_, kTaskManagerTimerId);
        ShowHideTaskBar(false);
    }
    desktop_locked_ = on;
}

void CQSWebExamSystemDlg::ShowHideTaskBar(bool hide) {
    if (!environment_.desktopLock) {
        if (hide) {
            WriteLog(L"errinfo.txt",
                     FormatString("fun:[%s],查找到的任务栏窗口Shell_TrayWnd为空\r\n",
                                  "CQSWebExamSystemDlg::gShowHideTaskBar"));
        }
        return;
    }
    if (hide) {
        switch (environment_.desktopLock->HidePanels()) {
        case qs::win::PanelsHidden::Hidden:
            break;
        case qs::win::PanelsHidden::NoPanel:
            WriteLog(L"errinfo.txt",
                     FormatString("fun:[%s],查找到的任务栏窗口Shell_TrayWnd为空\r\n",
                                  "CQSWebExamSystemDlg::gShowHideTaskBar"));
            break;
        case qs::win::PanelsHidden::NotKept:
            WriteLog(L"errinfo.txt",
                     FormatString("fun:[%s],the panels stay shown: the data folder cannot keep "
                                  "the way back\r\n",
                                  "CQSWebExamSystemDlg::gShowHideTaskBar"));
            break;
        }
    } else {
        environment_.desktopLock->ShowPanels();
    }
}

void CQSWebExamSystemDlg::CloseOneTaskManager() {
    if (environment_.desktopLock) {
        environment_.desktopLock->CloseOneWindowTitled(environment_.taskManagerTitles);
    }
}

void CQSWebExamSystemDlg::WatchDisplays() {
    // A display added or the screen divided while locked: the watch takes the extra monitors
    // off again and logs it (the window manager, told of the screen's change, fits the
    // full-screen exam window to the whole screen again); panels the desktop shows again for
    // the new layout are hidden again.
    if (desktop_locked_ && environment_.displayWatch && environment_.displayWatch->Look()) {
        ShowHideTaskBar(true);
    }
}

void CQSWebExamSystemDlg::SetExamLock(bool on, bool notifyPage) {
    // The exam window follows every change of the lock (it holds the front and refuses to be
    // minimised while locked); the page hears of it only when asked.
    if (windows_.IsLive(WND_WEB_BROWSER)) {
        windows_.Post(WND_WEB_BROWSER, WM_EXAM_LOCK_STATE, notifyPage ? 0 : kLockStateWithoutNotice,
                      on ? 1 : 0);
    }
    if (notifyPage && windows_.IsLive(WND_WEB_BROWSER)) {
        if (controllers_.face) {
            windows_.PostRecord(
                WND_WEB_BROWSER, WM_JS_WEB_LIFECYCLE_RESULT, 0,
                std::make_unique<std::string>(controllers_.face->BuildLifecycleStatusJson(on)));
        }
    }
    LockDesktop(on);
    if (app_delegate_ != nullptr) {
        app_delegate_->SetKeyboardHook(on);
    }
}

void CQSWebExamSystemDlg::StopControllers() {
    if (controllers_.face) {
        controllers_.face->StopAll();
        controllers_.face->StopMirrorInit();
    }
    if (controllers_.login) {
        controllers_.login->StopLoginThreads();
        controllers_.login->StartEasemobLogout();
    }
    if (controllers_.im) {
        controllers_.im->Unregister();
    }
    for (int id :
         {WND_OPEN_CAMERA_HINT, WND_LOAD_WAITING, WND_COLLECT_HINT, WND_RESERVED, WND_FACE_MONITOR,
          WND_CAMERA_CHECK, WND_CAMERA_LIST, WND_COLLECT_USER_FACE_INFO, WND_FLOAT_BUTTON}) {
        windows_.Post(id, WM_CLOSE, 0, 0);
    }
}

void CQSWebExamSystemDlg::BeginExit() {
    if (exit_uploads_deadline_) {
        return;
    }
    exit_uploads_deadline_ = std::chrono::steady_clock::now() + kExitUploadsBound;
    WriteLog(L"base.txt", "the program's exit begins\r\n");
    if (app_delegate_ != nullptr) {
        app_delegate_->OnExitStarted();
    }
}

void CQSWebExamSystemDlg::CloseAllAndExit() {
    BeginExit();
    for (int id :
         {WND_INPUT_HINT, WND_PAGE_CHANGE, WND_CAMERA_TEST_TOP, WND_CAMERA_TEST, WND_EXAM_CHECK}) {
        windows_.Close(id, 1);
    }
    LockDesktop(false);
    PostMessage(hwnd_, WM_CLOSE, 0, 0);
}

void CQSWebExamSystemDlg::RequestOrderlyExit() {
    if (destroyed_ || hwnd_ == nullptr || !IsWindow(hwnd_)) {
        return;
    }
    if (exit_requested_) {
        KillTimer(hwnd_, kExitFallbackTimerId);
        CloseAllAndExit();
        return;
    }
    exit_requested_ = true;
    BeginExit();
    // Nobody is there to answer a message window: its modal run ends, so the exit can go on.
    CloseOpenHintUI();
    CloseOpenHintExUI();
    CloseOpenExamCheckHintUI();
    DismissOpenMessageBoxes();
    if (windows_.IsLive(WND_WEB_BROWSER)) {
        // The exit mode of the exam window, as when an update is accepted: its pages close, then
        // it asks the hub to exit.
        windows_.Post(WND_WEB_BROWSER, WM_CLOSE, 1, 0);
        SetTimer(hwnd_, kExitFallbackTimerId, kExitFallbackMs);
        return;
    }
    CloseAllAndExit();
}

void CQSWebExamSystemDlg::ShowHint(const std::wstring& text) {
    // A hint waits for the candidate in a loop of its own. Once the session's end has asked the
    // program to go (or the hub has gone), nobody is there to answer it: one opened now would keep
    // the program from ending, so it is only logged.
    if (exit_requested_ || destroyed_) {
        WriteLog(L"base.txt",
                 "hint not shown, the program is ending: " + WideToUtf8(text) + "\r\n");
        return;
    }
    if (environment_.showHint) {
        environment_.showHint(text);
    }
}

bool CQSWebExamSystemDlg::StartUpdater(const std::wstring& name, const std::wstring& version,
                                       const std::wstring& downloadUrl) {
    // The values come from the update service and are joined into the updater's one parameter
    // text: a plain name, a dotted version and an https address on the update service's origin,
    // or the updater is not started.
    if (!CUpdateServerInterface::IsSafeForUpdater(name, version, downloadUrl,
                                                  qs::net::GetServiceOrigins().appInfo)) {
        WriteLog(L"update.txt",
                 "updater not started: the update record is not one the updater may take\r\n");
        return false;
    }
    const std::string updater = WideToUtf8(GetExeFolder()) + "QSWebExamSystemUpdate";
    if (!PathExists(Utf8ToWide(updater))) {
        return false;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string parameters =
        FormatString("%s|%s|%s|%s", WideToUtf8(name).c_str(), WideToUtf8(version).c_str(),
                     WideToUtf8(downloadUrl).c_str(), error ? "" : self.c_str());
    return environment_.spawnUpdater && environment_.spawnUpdater(updater, parameters);
}

LRESULT CQSWebExamSystemDlg::OnOpenWindow(WPARAM id, LPARAM lparam) {
    auto it = openers_.find(static_cast<int>(id));
    if (it == openers_.end()) {
        FreeOpenWindowRecord(static_cast<int>(id), lparam);
        if (id == WND_WEB_BROWSER) {
            // Without an exam window the exam cannot go on: the run ends as when the window
            // cannot be created, rather than leaving a locked desktop without a window.
            WriteLog(L"base.txt", "no exam window can be opened: the program ends\r\n");
            CloseAllAndExit();
        }
        return 1;
    }
    it->second(*this, lparam);
    return 1;
}

LRESULT CQSWebExamSystemDlg::OnWindowClosed(WPARAM wparam) {
    const int id = static_cast<int>(wparam);
    switch (id) {
    case WND_CAMERA_TEST:
        // The camera test's camera stops with its window; never under the table's guard. A late
        // report of an earlier test window leaves alone the camera of a newer one that is open
        // (its opener stopped the earlier camera when it found that window gone).
        if (controllers_.face && !windows_.IsLive(WND_CAMERA_TEST)) {
            controllers_.face->StopAll();
        }
        windows_.DeleteClosed(id);
        break;
    case WND_COLLECT_USER_FACE_INFO:
    case WND_FACE_MONITOR:
    case WND_FLOAT_BUTTON:
    case WND_LOAD_WAITING:
    case WND_COLLECT_HINT:
    case WND_OPEN_CAMERA_HINT:
    case WND_WEB_BROWSER:
    case WND_UPDATE_VERSION:
    case WND_TOP:
    case WND_EXAM_CHECK:
    case WND_RESERVED:
    case WND_CAMERA_TEST_TOP:
    case WND_INPUT_HINT:
    case WND_PAGE_CHANGE:
        windows_.DeleteClosed(id);
        break;
    default:
        // The modal windows are freed by their openers.
        break;
    }
    return 0;
}

LRESULT CQSWebExamSystemDlg::OnStartExamMessage(LPARAM lparam) {
    if (lparam == 0) {
        CloseAllAndExit();
        return 1;
    }
    EnterExamMode();
    for (int id : {WND_CAMERA_TEST_TOP, WND_CAMERA_TEST, WND_EXAM_CHECK}) {
        windows_.Close(id, 1);
    }
    return 1;
}

LRESULT CQSWebExamSystemDlg::OnAppExitMessage() {
    CloseAllAndExit();
    return 1;
}

LRESULT CQSWebExamSystemDlg::OnStopControllersMessage() {
    StopControllers();
    return 1;
}

LRESULT CQSWebExamSystemDlg::OnUpdateAnswerMessage(LPARAM lparam) {
    if (lparam != 1) {
        // Declining leaves the running session as it is: the start-up ran once and does not run
        // again (a second library start-up and check window would follow).
        return 1;
    }
    const ApkInfo info = environment_.apkInfo ? environment_.apkInfo() : ApkInfo{};
    if (!StartUpdater(info.name, info.version, info.downloadurl)) {
        MessageBoxW(hwnd_, L"启动更新程序失败", L"提示", MB_OK);
    }
    if (!windows_.Post(WND_WEB_BROWSER, WM_CLOSE, 1, 0)) {
        PostMessage(hwnd_, WM_CLOSE, 0, 0);
    }
    return 1;
}

LRESULT CQSWebExamSystemDlg::OnRefocusPageMessage(LPARAM lparam) {
    return windows_.Post(WND_WEB_BROWSER, WM_REFOCUS_PAGE, 0, lparam) ? 1 : 0;
}

LRESULT CQSWebExamSystemDlg::OnEscapeKeyMessage() {
    windows_.Post(WND_WEB_BROWSER, WM_ESCAPE_KEY, 0, 0);
    return 1;
}

LRESULT CQSWebExamSystemDlg::OnWinKeyReleasedMessage(WPARAM wparam, LPARAM lparam) {
    CPublicFunction::CorrectWinkeyDispose(static_cast<int>(wparam), static_cast<int>(lparam));
    return 1;
}

void CQSWebExamSystemDlg::OnDestroy() {
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    KillTimer(hwnd_, kTaskManagerTimerId);
    KillTimer(hwnd_, kExitFallbackTimerId);
    // The keyboard filter runs on this thread: it goes before anything below may wait, so that
    // no key of the desktop waits for a busy UI thread.
    if (app_delegate_ != nullptr) {
        app_delegate_->SetKeyboardHook(false);
    }
    CPublicFunction::WriteDebugLevelFlag(L"0");
    if (UseProxyFlag && environment_.restoreDns) {
        environment_.restoreDns();
    }
    // Whatever ended the hub, its end is the program's exit.
    BeginExit();
    if (controllers_.face) {
        controllers_.face->StopInitLibraries(environment_.libraryStopWait);
        // The images already taken go on being sent while the rest of the exit runs; the
        // controller's destruction waits for them until the deadline at the latest.
        controllers_.face->StopForExit(*exit_uploads_deadline_);
    }
    if (controllers_.log) {
        controllers_.log->Stop();
    }
    if (controllers_.login) {
        controllers_.login->StopLoginThreads();
        controllers_.login->StartEasemobLogout();
    }
    if (controllers_.im) {
        controllers_.im->Unregister();
    }
}

LoginUserDetail CQSWebExamSystemDlg::GetLoginUserDetail() const {
    std::lock_guard lock(LoginUserDetailLock());
    return login_user_detail_;
}

void CQSWebExamSystemDlg::SetLoginUserDetail(LoginUserDetail detail) {
    std::lock_guard lock(LoginUserDetailLock());
    login_user_detail_ = std::move(detail);
}

std::wstring CQSWebExamSystemDlg::GetLoginUrl() const {
    std::lock_guard lock(login_url_lock_);
    return login_url_;
}

void CQSWebExamSystemDlg::SetLoginUrl(std::wstring url) {
    std::lock_guard lock(login_url_lock_);
    login_url_ = std::move(url);
}

LRESULT CQSWebExamSystemDlg::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_TIMER:
        // The loop dispatches timers in nested modal loops too, so the task managers keep
        // closing while an alert or a message window runs.
        if (wparam == kTaskManagerTimerId) {
            CloseOneTaskManager();
            WatchDisplays();
            return 0;
        }
        if (wparam == kExitFallbackTimerId) {
            KillTimer(hwnd_, kExitFallbackTimerId);
            WriteLog(L"base.txt", "the exam window did not close in time: the program ends\r\n");
            CloseAllAndExit();
            return 0;
        }
        break;
    case WM_OPEN_WINDOW:
        return OnOpenWindow(wparam, lparam);
    case WM_WINDOW_CLOSED:
        return OnWindowClosed(wparam);
    case WM_APP_EXIT:
        return OnAppExitMessage();
    case WM_UPDATE_ANSWER:
        return OnUpdateAnswerMessage(lparam);
    case WM_START_EXAM:
        return OnStartExamMessage(lparam);
    case WM_STOP_CONTROLLERS:
        return OnStopControllersMessage();
    case WM_REFOCUS_PAGE:
        return OnRefocusPageMessage(lparam);
    case WM_WIN_KEY_RELEASED:
        return OnWinKeyReleasedMessage(wparam, lparam);
    case WM_ESCAPE_KEY:
        return OnEscapeKeyMessage();
    case WM_HUB_RUN_TASK:
        if (auto task = TakeRecord<std::function<void()>>(lparam); task && *task) {
            (*task)();
        }
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    default:
        break;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

void CQSWebExamSystemDlg::RunOnUiThread(std::function<void()> task) {
    PostRecord(hwnd_, WM_HUB_RUN_TASK, 0, std::make_unique<std::function<void()>>(std::move(task)));
}

void CQSWebExamSystemDlg::OpenWindow(int id, LPARAM lparam) {
    PostMessage(hwnd_, WM_OPEN_WINDOW, static_cast<WPARAM>(id), lparam);
}
