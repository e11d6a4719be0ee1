#pragma once

// The window in which the candidate takes the exam: the exam site full screen and topmost in at
// most two tabs, each with one browser of the window's client. The window keeps the table of
// which browser receives which page result, hands the pages' requests to the hub, runs the
// hub's results back in the page that asked, keeps itself in front while the exam is locked and
// ends the program when the candidate or the page closes it.
//
// Everything runs on the UI thread; the client's delegate operations arrive on the engine's UI
// thread (the same thread with the WebKit engine) and only post, register callback keys or call
// the hub. Two workers: the update check and the custom-phrase watcher.
//
// The window is made of parts, each a member with its own file: the tabs (ExamWindowTabs), the
// page-result router (PageResultRouter), the machine changes made while it is open
// (ExamMachineChanges) and the update check (ExamUpdateCheck). Its own messages are dispatched
// from one table onto a handler each. What its pages do arrives in
// multi_tab_page_web_browser_ui_page_events.cpp; what its toolbar does (the settings menu, the
// popups over their buttons, the switch-out button, the refresh) is in
// multi_tab_page_web_browser_ui_toolbar.cpp.

#include "browser/browser_client.h"
#include "browser/cookie_visitor_ex.h"
#include "browser/exam_machine_changes.h"
#include "browser/exam_update_check.h"
#include "browser/exam_window_rules.h"
#include "browser/exam_window_tabs.h"
#include "browser/multi_tab_page_web_browser_ui_delegate.h"
#include "browser/page_result_router.h"
#include "browser/single_web_browser_ui.h"
#include "platform/dui/window_wnd.h"
#include "ui/log_upload_result_view.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// The exam browser window's handle while it exists (read by the screen capture, which masks
// the window out of the program's own captures).
HWND GetExamBrowserWindow();

// WM_CLOSE kinds (wParam).
inline constexpr WPARAM kCloseExit = 1;
inline constexpr WPARAM kCloseTab = 2;
inline constexpr WPARAM kCloseBrowser = 3;
inline constexpr WPARAM kCloseSecondTab = 4;
inline constexpr WPARAM kCloseFinal = 5;

inline constexpr UINT_PTR kRefocusTimerId = 2026;

class CMultiTabPageWebBrowserUI : public dui::WindowImplBase,
                                  public CBrowserClientDelegate,
                                  public CCookieVisitorDelegate,
                                  public CLogUploadResultView {
public:
    CMultiTabPageWebBrowserUI();
    ~CMultiTabPageWebBrowserUI() override;

    // Set by the hub's opener before Create.
    void SetHub(CMultiTabPageWebBrowserUIDelegate* hub) { hub_ = hub; }
    void SetStartAddress(std::wstring address) { start_address_ = std::move(address); }
    void SetSkinFile(std::wstring skin) { skin_file_ = std::move(skin); }
    void SetPopups(HWND input_hint, HWND zoom) {
        input_hint_popup_ = input_hint;
        zoom_popup_ = zoom;
    }
    // The help page opened in the second tab; without one, "services.ini" [browser] help_url
    // (https only) is taken, and without either "常见问题" is not shown.
    void SetHelpAddress(std::wstring address) { help_address_ = std::move(address); }
    // The client the window uses; tests give one that posts elsewhere or is watched.
    void SetClient(std::shared_ptr<CBrowserClient> client) { client_ = std::move(client); }

    // Creates the full-screen window owned by the parent (the hub, also told when it closes)
    // and shows it.
    HWND Create(HWND parent);

    std::shared_ptr<CBrowserClient> GetClient() const { return client_; }
    bool IsFaceCheckDelivered() const { return face_check_delivered_.load(); }
    // The log upload's outcome, handed over by the hub: "上传成功" or the error text, in a
    // message window over this one.
    void ShowLogUploadResult(const std::wstring& error) override;
    bool IsLocked() const { return locked_.load(); }
    int GetLastLoadError() const { return last_load_error_; }
    CSingleWebBrowserUI* GetTab(int place) const { return tabs_.Get(place); }
    CSingleWebBrowserUI* GetCurrentTab() const { return tabs_.Current(); }
    // The browser registered for a page-result key (0 when none).
    int CallbackBrowser(const std::string& key) const { return results_.BrowserFor(key); }

    // dui::WindowImplBase
    std::wstring GetWindowClassName() const override { return L"MultiTabPageWebBrowserUI"; }
    std::wstring GetSkinFile() override { return skin_file_; }
    virtual std::wstring GetSkinFolder();
    void InitWindow() override;
    void Notify(dui::TNotifyUI& msg) override;
    void OnClick(dui::TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

    // CBrowserClientDelegate (engine's UI thread)
    void OnBrowserCreated(int tab_id, int browser_id) override;
    void OnOpenUrlInNewTab(std::string address) override;
    void OnTitleChange(int tab_id, std::wstring title) override;
    void OnLoadStart(int tab_id, int browser_id) override;
    void OnLoadingProgress(int tab_id, int percent) override;
    void OnLoadEnd(int tab_id, int browser_id, bool ok) override;
    void OnLoadError(LoadErrorRecord record) override;
    void OnLogout(int browser_id) override;
    void OnFullscreenModeChange(bool fullscreen) override;
    void OnFaceCheck(int browser_id) override;
    void OnFaceMonitor(int browser_id, std::string json) override;
    void OnScreenCutting(int browser_id, std::string json) override;
    void OnAllBrowsersClosed() override;
    void OnScreenAndCapture(int browser_id, std::string json) override;
    void OnExamEnd() override;
    void OnExitKey(bool pressed) override;
    void OnZoomChange(int percent) override;
    void OnRefocus() override;
    void OnInputMethodText(std::wstring text) override;
    void OnUploadConfig(std::string json) override;
    void OnCourseData(std::string json) override;
    void OnFormSign(int browser_id, std::string json) override;

    // CCookieVisitorDelegate
    void OnCookieUid(std::string uid, std::string extra) override;
    void OnCookieVisitDone(int browser_id) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
    void OnFinalMessage(HWND hwnd) override;
    LRESULT OnCreate(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT OnNcHitTest(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT OnMouseMove(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    // A handler of one of the window's own messages (HandleCustomMessage's table).
    using CustomHandler = LRESULT (CMultiTabPageWebBrowserUI::*)(WPARAM, LPARAM);
    struct CustomMessage {
        UINT message;
        CustomHandler handler;
    };
    static const CustomMessage kCustomMessages[];

    // Page results from the hub, each run in the frame that asked for it.
    LRESULT OnFaceRecognitionResult(WPARAM, LPARAM json);
    LRESULT OnFaceCollectionResult(WPARAM, LPARAM json);
    LRESULT OnLifecycleResult(WPARAM, LPARAM json);
    LRESULT OnSnapShotResult(WPARAM, LPARAM json);
    LRESULT OnFormSignResult(WPARAM, LPARAM json);
    // The pages' own events, posted by the delegate operations.
    LRESULT OnWebLogoutMessage(WPARAM flag, LPARAM browser_id);
    LRESULT OnOpenTabMessage(WPARAM, LPARAM address);
    LRESULT OnBrowserCreatedMessage(WPARAM tab_id, LPARAM browser_id);
    LRESULT OnTitleMessage(WPARAM, LPARAM record);
    LRESULT OnFullscreenMessage(WPARAM, LPARAM on);
    LRESULT OnLoadingStateMessage(WPARAM, LPARAM record);
    LRESULT OnLoadStartMessage(WPARAM tab_id, LPARAM browser_id);
    LRESULT OnLoadProgressMessage(WPARAM tab_id, LPARAM percent);
    LRESULT OnLoadEndMessage(WPARAM, LPARAM task);
    LRESULT OnBrowserClosedMessage(WPARAM, LPARAM tab_id);
    LRESULT OnCreateFailedMessage(WPARAM, LPARAM);
    LRESULT OnCookiesReadyMessage(WPARAM, LPARAM shown);
    LRESULT OnInputMethodTextMessage(WPARAM, LPARAM text);
    // The hub's and the popups' messages.
    LRESULT OnLockStateMessage(WPARAM, LPARAM state);
    LRESULT OnZoomActionMessage(WPARAM, LPARAM action);
    LRESULT OnZoomPercentMessage(WPARAM, LPARAM);
    LRESULT OnScreenCuttingStateMessage(WPARAM, LPARAM open);
    LRESULT OnPopupLeftMessage(WPARAM, LPARAM which);
    LRESULT OnRefocusMessage(WPARAM, LPARAM);
    LRESULT OnUpdateAvailableMessage(WPARAM, LPARAM available);
    LRESULT OnUpdateCheckResultMessage(WPARAM, LPARAM found);
    LRESULT OnEscapeKeyMessage(WPARAM, LPARAM);

    void ToFullScreen();
    void HoldFrontWhenLocked();
    void BackToTopmostWhenLocked();
    void OnLoadEndOfTab(int tab_id, int browser_id, bool ok, int error_code);
    void OnLoadErrorMessage(const LoadErrorRecord& record);
    void RunPageResult(const char* key, LPARAM json);
    void OnLockState(int state, bool page_told);
    void OnWindowSize();
    void ShowSettingsMenu();
    void OnMenuClick(const std::wstring& name);
    void StartUpdateCheck(bool silent);
    void StartPhraseWatcher();
    void StopRoutine();
    void SwitchOutRule(bool on);
    void UpdatePopups(POINT client_point);
    void ShowPopup(HWND popup, dui::CControlUI* control, bool show);
    void PageFullscreen(bool on);
    void DnsRepairTest(int code);
    void Refresh(int browser_id);
    void OnExitClicked();
    // A close request of the desktop (the window manager's, Alt+F4) or an exit key of the page.
    void OnCloseRequest();
    bool CloseWindowOfKind(WPARAM kind, LPARAM lparam);

    CMultiTabPageWebBrowserUIDelegate* hub_ = nullptr;
    std::atomic<bool> face_check_delivered_{false};
    std::wstring start_address_;
    std::wstring help_address_;
    std::wstring skin_file_ = L"MultiTabWebBrowerUI.xml";
    HWND input_hint_popup_ = nullptr;
    HWND zoom_popup_ = nullptr;
    int last_load_error_ = 0;
    bool skip_next_size_ = true;
    bool relayout_all_tabs_ = false;
    RECT saved_rect_{};
    std::shared_ptr<CBrowserClient> client_;
    int dpi_;
    HWND notify_wnd_ = nullptr;
    int window_id_ = 1014;
    std::atomic<bool> locked_{true};
    // The switch-out button minimises the window itself while the lock is still on.
    bool switching_out_ = false;
    exam_window::LockStateReport lock_report_;
    PageResultRouter results_;
    ExamWindowTabs tabs_{m_pm};
    // "是否关闭程序？" is being asked: a further request waits for its answer.
    bool exit_asked_ = false;
    dui::CControlUI* zoom_control_ = nullptr;
    dui::CControlUI* input_control_ = nullptr;
    HWND settings_menu_ = nullptr;
    ExamUpdateCheck update_check_;
    TaskThreadSlot watcher_{"exam-phrase"};
    // Present from the start of the window to its final message.
    std::optional<ExamMachineChanges> machine_changes_;
    bool stopped_ = false;
    // Expires with the object: a handler that ran a nested modal loop checks it before it
    // touches the window again, since the window may have been closed and freed meanwhile.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class CInputHintUI;
class CPageChangeUI;

// Opens the exam window as the hub's opener does: the window with its hub and start address,
// owned by the hub's window, then the input-hint and zoom popups owned by the exam window and
// reporting their end to the hub's window (the hub keeps and frees all three objects, each on
// its WM_WINDOW_CLOSED). Answers the exam window's handle, or nullptr when it could not be made.
HWND OpenExamBrowserWindow(CMultiTabPageWebBrowserUI& window, CInputHintUI& input_hint,
                           CPageChangeUI& page_change, HWND hub_window,
                           CMultiTabPageWebBrowserUIDelegate* hub,
                           CInputHintUIDelegate* input_hint_delegate,
                           CPageChangeUIDelegate* page_change_delegate, std::wstring start_address);
