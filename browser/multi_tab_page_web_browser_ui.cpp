/*
 * Runs the exam window from creation to its final message. Create makes a captionless window; the
 * skin loads in OnCreate, and InitWindow then sizes it to the screen, wires the browser client,
 * tabs and result router, and sets which toolbar controls show. The "windowinit" notification
 * opens the start address in the main tab. Closing goes through WM_CLOSE kinds handled in
 * CloseWindowOfKind, and OnFinalMessage undoes the machine changes and tells the hub and parent.
 * The atomic locked_ flag is shared by the front hold, the minimise filter and the window-position
 * filter. Handlers that show a modal box check alive_ before touching the window again.
 */
#include "browser/multi_tab_page_web_browser_ui.h"

#include "browser/page_popups.h"
#include "browser/web_hint_ui.h"
#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/repeated_log_limiter.h"
#include "foundation/server_conf.h"
#include "foundation/text_helpers.h"
#include "net/debug_level_flags.h"
#include "net/proxy_flags.h"
#include "net/url_tools.h"
#include "platform/cef/cef_browser.h"
#include "platform/dui/menu.h"
#include "platform/win/debug_output.h"
#include "platform/win/profile_file.h"
#include "platform/win/screen_info.h"
#include "platform/win/virtual_keys.h"
#include "proctoring/input_method_manage.h"
#include "proctoring/network_check.h"
#include "qs_version.h"
#include "ui/message_windows.h"
#include "ui/qs_exam_system_base_ui.h"
#include "ui/window_handlers.h"
#include "ui/window_messages.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Guards g_hExamBrowserWnd, which InitWindow writes, OnFinalMessage clears and
// GetExamBrowserWindow reads, so every access goes through this one lock.
std::mutex g_ExamBrowserWndLock;
// OnFinalMessage clears this only while it still names the closing window, so a newer window's
// handle stored meanwhile is kept.
HWND g_hExamBrowserWnd = nullptr;

// Each WM_REFOCUS_PAGE kills and restarts the timer, so a burst of requests leads to a single
// focus 500 ms after the last one.
constexpr int kRefocusDelayMs = 500;
// StopRoutine waits this long for the update check's thread before moving on.
constexpr auto kWorkerGrace = std::chrono::milliseconds(500);

// Parses a tab id from a control's user data. std::stoi reads leading digits, so "3" gives 3 and
// "7x" gives 7, while text it rejects ("abc", or digits beyond int range) gives -1 instead of an
// exception escaping into the message loop.
int DecimalOf(const std::wstring& text) {
    try {
        return std::stoi(text);
    } catch (...) {
        return -1;
    }
}

// The help page of "services.ini" [browser] help_url; only an https address is taken.
std::wstring ConfiguredHelpAddress() {
    // The file is looked up in the executable's folder, with an empty text as the default.
    const std::string configured = qs::win::GetProfileString(
        "browser", "help_url", "", 2048, WideToUtf8(GetExeFolder()) + "services.ini");
    return configured.rfind("https://", 0) == 0 ? Utf8ToWide(configured) : std::wstring();
}

} // namespace

HWND GetExamBrowserWindow() {
    // Takes the same lock as the writers in InitWindow and OnFinalMessage.
    std::lock_guard lock(g_ExamBrowserWndLock);
    return g_hExamBrowserWnd;
}

// The main monitor's DPI is quantized once here; InitWindow hands it to the paint manager, and
// WM_DPICHANGED replaces it later.
CMultiTabPageWebBrowserUI::CMultiTabPageWebBrowserUI() : dpi_(QuantizedMainMonitorDpi()) {}

CMultiTabPageWebBrowserUI::~CMultiTabPageWebBrowserUI() {
    // A window taken down without its final routine (its owner went first) still stops its
    // workers and gives back what it changed on the machine.
    StopRoutine();
    // Resetting the optional runs ExamMachineChanges' destructor now. When OnFinalMessage already
    // reset it, this does nothing.
    machine_changes_.reset();
    // The client is shared and can outlive this object, so its delegates are cleared to stop
    // callbacks into a freed window.
    if (client_) {
        client_->SetDelegate(nullptr);
        client_->GetCookieVisitor().SetDelegate(nullptr);
    }
    if (IsWindow(hwnd_)) {
        DestroyWindow(hwnd_);
    }
}

HWND CMultiTabPageWebBrowserUI::Create(HWND parent) {
    // OnFinalMessage posts WM_WINDOW_CLOSED with window_id_ to this parent.
    notify_wnd_ = parent;
    window_id_ = WND_WEB_BROWSER;
    // The window starts at zero size; InitWindow's ToFullScreen gives it the screen's size.
    const HWND hwnd = CWindowWnd::Create(parent, L"", WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                                         WS_EX_APPWINDOW | WS_EX_ACCEPTFILES, 0, 0, 0, 0);
    if (hwnd == nullptr) {
        return nullptr;
    }
    // Clearing WS_CAPTION leaves a borderless window that keeps the rest of WS_OVERLAPPEDWINDOW.
    // The clip flags keep the window's own painting out of its children's areas.
    const auto style = static_cast<std::uint32_t>(GetWindowLong(hwnd, GWL_STYLE));
    SetWindowLong(hwnd, GWL_STYLE,
                  static_cast<long>((style & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    ShowWindow(true, true);
    return hwnd;
}

std::wstring CMultiTabPageWebBrowserUI::GetSkinFolder() {
    return MessageWindowSkinFolder();
}

LRESULT CMultiTabPageWebBrowserUI::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    handled = true;
    return OnCreateFromZipSkin(*this);
}

void CMultiTabPageWebBrowserUI::InitWindow() {
    CPublicFunction::ChangeCustomPhraseByRegedit(0);
    {
        std::lock_guard lock(g_ExamBrowserWndLock);
        // From here GetExamBrowserWindow returns this window's handle.
        g_hExamBrowserWnd = hwnd_;
    }
    // The machine changes begin with the host's native window id, or 0 without a host. They last
    // until OnFinalMessage or the destructor resets the optional.
    machine_changes_.emplace(GetHost() != nullptr ? GetHost()->NativeWindowId() : 0);
    m_pm.SetDPI(dpi_);
    CenterWindow();
    // The window is made full screen and topmost before the front hold starts, so the hold applies
    // to a window already in place.
    ToFullScreen();
    if (GetHost() != nullptr) {
        // What the window did against other programs while the exam is locked is kept; a
        // program that makes window after window takes one line and a count per kind and
        // period, not a line per window.
        auto front_log =
            std::make_shared<RepeatedLogLimiter>(L"mulweb.txt", std::chrono::seconds(10));
        // The lambda holds the limiter by shared_ptr, so the limiter lives as long as the host
        // keeps the callback. The kind string is the limiter's grouping key, and the full line is
        // its text.
        GetHost()->SetFrontReport([front_log](const std::string& line) {
            front_log->WriteOfKind(exam_window::FrontReportKind(line) + "\r\n", line + "\r\n");
        });
    }
    HoldFrontWhenLocked();

    if (dui::CControlUI* label = m_pm.FindControl(L"versionLabel"); label != nullptr) {
        label->SetText(std::wstring(L"版本号:V") + QS_VERSION_WTEXT);
    }
    // Both are null when the skin lacks those names.
    input_control_ = m_pm.FindControl(L"input_ver");
    zoom_control_ = m_pm.FindControl(L"pageChange_ver");

    // A client given through SetClient before creation is kept; only without one does the window
    // make its own.
    if (!client_) {
        client_ = std::make_shared<CBrowserClient>();
    }
    // The client's delegates and host window are set before tabs_.Attach, so every tab is bound to
    // a client that already reports to this window.
    client_->SetPopupsAsTabs(true);
    client_->SetDelegate(this);
    client_->SetHostWindow(hwnd_);
    client_->GetCookieVisitor().SetDelegate(this);
    tabs_.Attach(hwnd_, client_);
    results_.SetClient(client_);
    // The page bridge answers the exam site: the configured platform origins, the start
    // address's origin and, in mirror mode, the mirror site.
    std::vector<std::string> origins = client_->GetBridgeOrigins();
    if (!start_address_.empty()) {
        origins.push_back(qs::net::OriginText(WideToUtf8(start_address_)));
    }
    if (CPublicFunction::IsMirrorEnabled()) {
        origins.push_back(qs::net::OriginText(CPublicFunction::GetMirrorDomainUrl()));
    }
    client_->SetBridgeOrigins(origins);

    // "常见问题" is offered only when there is a help page to open.
    if (help_address_.empty()) {
        // An address given through SetHelpAddress takes priority over the configured one.
        help_address_ = ConfiguredHelpAddress();
    }
    if (dui::CControlUI* help = m_pm.FindControl(L"helpVer"); help != nullptr) {
        help->SetVisible(!help_address_.empty());
    }
    if (dui::CControlUI* bar = m_pm.FindControl(L"WebTitleHorLayout"); bar != nullptr) {
        // The tab bar starts hidden, and ExitControls(true) shows the exit strip, which appears
        // only while the bar is hidden.
        bar->SetVisible(false);
    }
    tabs_.ExitControls(true);
    // In mirror mode, settings and help are hidden here, which overrides the help visibility set
    // above.
    if (CPublicFunction::IsMirrorEnabled()) {
        for (const wchar_t* name :
             {L"setting_ver", L"setting_control", L"helpVer", L"help_control"}) {
            if (dui::CControlUI* control = m_pm.FindControl(name); control != nullptr) {
                control->SetVisible(false);
            }
        }
    }
    // The hub is told last, once the client, tabs and controls are all wired.
    StartUpdateCheck(true);
    if (hub_ != nullptr) {
        hub_->OnBrowserWindowInit();
    }
}

void CMultiTabPageWebBrowserUI::ToFullScreen() {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    // The first call sets position and size without changing z-order or activation. The second
    // call places the window in the topmost band and shows it without moving it again.
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    // The trace is written only when OutputLevelFlag is set. snprintf keeps the line within 256
    // bytes.
    if (OutputLevelFlag.load()) {
        char line[256];
        std::snprintf(line, sizeof line, "fun:[%s],l:[%d],t:[%d],r:[%d],b:[%d]\r\n",
                      "CMultiTabPageWebBrowserUI::ToMaxScreen", 0, 0, width, height);
        qs::win::OutputDebugText(line);
    }
}

void CMultiTabPageWebBrowserUI::HoldFrontWhenLocked() {
    // On a desktop with a window manager, keys and the manager's own actions (switchers,
    // workspaces, "show desktop", other programs asking for the focus) can take the front away;
    // the host takes it back while the exam is locked.
    if (GetHost() != nullptr) {
        // The flag is passed as it stands, so an unlocked state turns the hold off through the
        // same call.
        GetHost()->HoldFront(locked_.load());
    }
}

void CMultiTabPageWebBrowserUI::BackToTopmostWhenLocked() {
    // Called after a modal box closes or a question is declined. It does nothing while unlocked or
    // after the window is gone.
    if (locked_.load() && IsWindow(hwnd_)) {
        SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    }
}

// ---- notifications and clicks ----

void CMultiTabPageWebBrowserUI::Notify(dui::TNotifyUI& msg) {
    // An event without a sender gets an empty name, which matches none of the names below.
    const std::wstring sender = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    if (msg.sType == L"windowinit") {
        if (CPublicFunction::IsCheckItemEnabled(5)) {
            std::vector<std::wstring> allowed;
            std::vector<std::wstring> defaults;
            CPublicFunction::GetInputMethodSettings(allowed, defaults);
            bool default_set = false;
            CInputMethodManage::GetInstance().ChangeInputMethodEnable(allowed, defaults,
                                                                      default_set);
        }
        // When no start address was given, the address comes from the server in MainWebURL.ini
        // with "/exam/test/examcode" appended. It is stored back, so later reads see the same
        // address.
        std::wstring address = start_address_;
        if (address.empty()) {
            address = GetServerUrlFromConf(L"MainWebURL.ini", true) + L"/exam/test/examcode";
            start_address_ = address;
        }
        // The start address always opens in place 0, the main tab.
        tabs_.Open(0, true, address, dpi_);
        return;
    }
    if (msg.sType == L"windowsize") {
        OnWindowSize();
        return;
    }
    // Tab title items carry their tab id as user data. Their selection and hover events are
    // handled here, and their other events fall through to the base class.
    if (sender == L"BookmarkPageOption" && msg.pSender != nullptr &&
        !msg.pSender->GetUserData().empty()) {
        const int tab_id = DecimalOf(msg.pSender->GetUserData());
        if (msg.sType == L"selectchanged") {
            tabs_.Select(tab_id);
            return;
        }
        if (msg.sType == L"mouseenter" || msg.sType == L"mouseleave") {
            tabs_.SetHover(tab_id, msg.sType == L"mouseenter");
            return;
        }
    }
    dui::WindowImplBase::Notify(msg);
}

void CMultiTabPageWebBrowserUI::OnClick(dui::TNotifyUI& msg) {
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    if (name == L"singlewebclose_btn") {
        if (!msg.pSender->GetUserData().empty()) {
            // Closing is posted as kCloseTab with the tab id, so it runs through CloseWindowOfKind
            // after this click handler returns.
            PostMessage(WM_CLOSE, kCloseTab, DecimalOf(msg.pSender->GetUserData()));
        }
        return;
    }
    if (name == L"exit_btn" || name == L"err_close_btn") {
        OnExitClicked();
        return;
    }
    if (name == L"settingBtn") {
        ShowSettingsMenu();
        return;
    }
    if (name == L"refresh_btn" || name == L"err_refresh_btn") {
        CPublicFunction::ForceRefreshKeyboard();
        // DnsRepairTest can show a modal box, so the window may be freed before it returns; the
        // weak pointer shows whether it still exists.
        const std::weak_ptr<int> alive = alive_;
        DnsRepairTest(last_load_error_);
        if (alive.expired()) {
            return;
        }
        // Without a current tab that has a valid id, the refresh only resets the keyboard and
        // tries the DNS repair.
        if (const CSingleWebBrowserUI* tab = tabs_.ValidCurrent(); tab != nullptr) {
            Refresh(tab->GetBrowserId());
        }
        return;
    }
    if (name == L"help_btn") {
        if (!help_address_.empty()) {
            // The help page goes through the same path as a page asking for a new tab.
            OnOpenUrlInNewTab(WideToUtf8(help_address_));
        }
        return;
    }
    if (name == L"status_change_btn") {
        // A nonzero tag on the button selects SwitchOutRule(true).
        SwitchOutRule(msg.pSender->GetTag() != 0);
        return;
    }
    dui::WindowImplBase::OnClick(msg);
}

void CMultiTabPageWebBrowserUI::OnExitClicked() {
    // While the question is open, further exit requests are dropped.
    if (exit_asked_) {
        return;
    }
    const std::weak_ptr<int> alive = alive_;
    // The handle is copied because, after the modal loop, the object may be freed while the handle
    // can still be tested with IsWindow.
    const HWND hwnd = hwnd_;
    exit_asked_ = true;
    const int answer = CHintExUI::ShowHintEx(L"是否关闭程序？", hwnd, 0);
    if (alive.expired() || !IsWindow(hwnd)) {
        return;
    }
    // The guard is cleared only when the window survived; an answer of 2 posts kCloseExit, and any
    // other answer puts a locked window back on top.
    exit_asked_ = false;
    if (answer == 2) {
        PostMessage(WM_CLOSE, kCloseExit, 0);
    } else {
        BackToTopmostWhenLocked();
    }
}

void CMultiTabPageWebBrowserUI::OnCloseRequest() {
    // The way out the page offers, and only while it offers it: a close request of the desktop
    // or an exit key never ends the exam at once, and does nothing while "关闭" is hidden (the
    // candidate has signed in on the page).
    if (!tabs_.ExitControlsShown()) {
        qs::win::OutputDebugText(
            "CMultiTabPageWebBrowserUI::OnCloseRequest | 关闭 is hidden: request refused\r\n");
        return;
    }
    OnExitClicked();
}

// ---- the custom-phrase watcher ----

void CMultiTabPageWebBrowserUI::StartPhraseWatcher() {
    // One watcher at a time: an earlier one is stopped and joined before the next starts.
    watcher_.RequestStop();
    watcher_.Join();
    watcher_.Start([](std::stop_token stop) {
        // Up to 40 rounds 50 ms apart, about two seconds. It ends at the first status of 1 after
        // writing 0, or earlier when a stop is requested.
        for (int round = 0; round < 40 && !stop.stop_requested(); ++round) {
            if (CPublicFunction::GetCustomPhraseStatusFromRegedit() == 1) {
                CPublicFunction::ChangeCustomPhraseByRegedit(0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

// ---- tabs and their layout ----

void CMultiTabPageWebBrowserUI::OnWindowSize() {
    // The exit button is placed on every size event: 60 by 27 at the rectangle derived from the
    // client width and DPI.
    if (dui::CControlUI* exit = m_pm.FindControl(L"exit_btn"); exit != nullptr) {
        RECT client;
        GetClientRect(hwnd_, &client);
        const RECT at = exam_window::ExitButtonRect(static_cast<int>(client.right), dpi_);
        exit->SetFixedWidth(60);
        exit->SetFixedHeight(27);
        exit->SetFloatPos(at);
    }
    // skip_next_size_ starts true, so the first size event after creation places only the exit
    // button and leaves the tabs as they are.
    if (skip_next_size_) {
        skip_next_size_ = false;
        return;
    }
    // The flag is set by a title-bar double click and by the minimise, maximise, size and restore
    // commands. One size event consumes it and lays out every tab's page instead of only the
    // current one.
    const bool all = relayout_all_tabs_;
    relayout_all_tabs_ = false;
    tabs_.Relayout(all);
}

// ---- lock ----

void CMultiTabPageWebBrowserUI::OnLockState(int state, bool page_told) {
    // What the page was told stays as it is when the lock changed without its notice.
    if (page_told) {
        lock_report_.Report(state);
    }
    // Any positive state counts as locked; 0 or a negative state unlocks.
    locked_ = state > 0;
    // Locked again while switched out (the page ended screen cutting): the window comes back.
    if (locked_.load() && IsWindow(hwnd_) && IsIconic(hwnd_)) {
        ::ShowWindow(hwnd_, SW_RESTORE);
    }
    // The front hold and the topmost band then follow the new flag in both directions.
    HoldFrontWhenLocked();
    BackToTopmostWhenLocked();
}

// ---- page fullscreen ----

void CMultiTabPageWebBrowserUI::PageFullscreen(bool on) {
    if (on) {
        if (tabs_.Current() == nullptr) {
            return;
        }
        // The window's rectangle is saved before it grows, so leaving page fullscreen can put it
        // back.
        GetWindowRect(hwnd_, &saved_rect_);
        const RECT content = tabs_.Current()->ContentRect(false);
        const SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        const RECT target = exam_window::PageFullscreenRect(saved_rect_, content, screen);
        // SWP_NOSENDCHANGING skips WM_WINDOWPOSCHANGING, so the locked-position filter in
        // HandleMessage does not see this move.
        SetWindowPos(hwnd_, HWND_TOPMOST, static_cast<int>(target.left),
                     static_cast<int>(target.top), static_cast<int>(target.right - target.left),
                     static_cast<int>(target.bottom - target.top),
                     SWP_NOACTIVATE | SWP_NOSENDCHANGING);
        return;
    }
    // saved_rect_ starts zeroed, so leaving without an earlier enter moves nothing.
    if (saved_rect_.right - saved_rect_.left > 0 && saved_rect_.bottom - saved_rect_.top > 0) {
        // Back in place; while the exam is locked the window stays in the topmost band.
        SetWindowPos(hwnd_, locked_.load() ? HWND_TOPMOST : HWND_NOTOPMOST,
                     static_cast<int>(saved_rect_.left), static_cast<int>(saved_rect_.top),
                     static_cast<int>(saved_rect_.right - saved_rect_.left),
                     static_cast<int>(saved_rect_.bottom - saved_rect_.top), SWP_NOACTIVATE);
    }
}

// ---- load errors and the DNS repair ----

void CMultiTabPageWebBrowserUI::OnLoadErrorMessage(const LoadErrorRecord& record) {
    // Kept so the refresh button can later try the DNS repair for this error.
    last_load_error_ = record.error_code;
    // The tab that failed is reloaded on refresh, whichever tab is current.
    const int failed_browser = tabs_.BrowserOfFailedAddress(record.address);
    const std::weak_ptr<int> alive = alive_;
    const int answer = CWebHintUI::ShowWebHint(record, hwnd_);
    if (alive.expired() || !IsWindow(hwnd_)) {
        return;
    }
    // Answer 2 exits the program. Answer 1 tries the DNS repair and reloads the failed browser,
    // and any other answer puts a locked window back on top.
    if (answer == 2) {
        PostMessage(WM_CLOSE, kCloseExit, 0);
    } else if (answer == 1) {
        DnsRepairTest(record.error_code);
        if (alive.expired()) {
            return;
        }
        // A failed browser of 0 means none was found, so nothing is reloaded.
        if (failed_browser != 0 && client_) {
            client_->ReloadBrowser(failed_browser);
        }
    } else {
        BackToTopmostWhenLocked();
    }
}

void CMultiTabPageWebBrowserUI::DnsRepairTest(int code) {
    // Whether a repair is offered depends on the error code and on the proxy, direct-connect and
    // NDS flags.
    if (!exam_window::WantsDnsRepair(code, UseProxyFlag.load(), DirectConnectFlag.load(),
                                     CPublicFunction::GetIsNds())) {
        return;
    }
    // The stored error is cleared before the question, so a later refresh does not ask again about
    // the same failure.
    last_load_error_ = 0;
    // The system's name servers change only on the candidate's word.
    const std::weak_ptr<int> alive = alive_;
    const int answer =
        CHintExUI::ShowHintEx(L"无法解析考试网站的地址，是否切换到公共DNS后重试？", hwnd_, 0);
    if (alive.expired() || answer != 2) {
        return;
    }
    WriteLog(L"mulweb.txt", "change dns");
    std::vector<DnsEntry> entries;
    CNetworkCheck::GetInstance().GetAdapterDnsServers(entries);
    // Public DNS is set only when the adapters' current servers could be read.
    if (!entries.empty()) {
        CNetworkCheck::GetInstance().SetPublicDns(entries);
    }
}

// ---- closing ----

bool CMultiTabPageWebBrowserUI::CloseWindowOfKind(WPARAM kind, LPARAM lparam) {
    // Returns true when the close is handled here; HandleMessage then answers 0 and the window
    // stays. Only kCloseFinal returns false, which passes WM_CLOSE on to the base class.
    switch (kind) {
    case kCloseExit:
        // The program ends with this window: from here its exit is bounded, however long the
        // pages take to close.
        if (hub_ != nullptr) {
            hub_->OnBrowserExitStarted();
        }
        if (client_) {
            client_->SetCloseMode(CBrowserClient::kCloseAll);
            client_->CloseAllBrowsers(true);
        }
        return true;
    case kCloseTab: {
        // The tab id is mapped to its browser; an unknown id closes nothing.
        CSingleWebBrowserUI* tab = tabs_.Find(static_cast<int>(lparam));
        if (tab != nullptr && client_) {
            client_->SetCloseMode(CBrowserClient::kCloseTab);
            client_->CloseBrowserById(tab->GetBrowserId());
        }
        return true;
    }
    case kCloseBrowser:
        if (client_) {
            client_->SetCloseMode(CBrowserClient::kCloseTab);
            // This kind carries a browser id directly, not a tab id.
            client_->CloseBrowserById(static_cast<int>(lparam));
        }
        return true;
    case kCloseSecondTab:
        // Closes whatever tab sits in place 1, if there is one.
        if (tabs_.Get(1) != nullptr && client_) {
            client_->SetCloseMode(CBrowserClient::kCloseTab);
            client_->CloseBrowserById(tabs_.Get(1)->GetBrowserId());
        }
        return true;
    case kCloseFinal:
        StopRoutine();
        return false; // the kit closes the window
    default:
        return true; // a plain close (kind 0) leaves the exam open
    }
}

void CMultiTabPageWebBrowserUI::StopRoutine() {
    // The destructor and kCloseFinal both call this, and the flag makes the second call return at
    // once.
    if (stopped_) {
        return;
    }
    stopped_ = true;
    face_check_delivered_ = false;
    CloseOpenWebHintUI();
    CloseOpenHintUI();
    CloseOpenHintExUI();
    if (IsWindow(hwnd_)) {
        // The refocus timer is killed only while the handle still names a window.
        KillTimer(hwnd_, kRefocusTimerId);
    }
    // The update check's request ends on the stop; the window waits half a second for its
    // thread, and one that needs longer is joined when the window object goes.
    update_check_.Stop(kWorkerGrace);
    watcher_.RequestStop();
    watcher_.Join();
}

void CMultiTabPageWebBrowserUI::OnFinalMessage(HWND hwnd) {
    // The order matters: machine changes are undone and tabs destroyed before the hub hears the
    // window closed. The global handle is cleared and the delegates detached before the parent is
    // told and the base class finishes.
    machine_changes_.reset();
    tabs_.DestroyAll();
    if (hub_ != nullptr) {
        hub_->OnBrowserWindowClosed();
    }
    {
        std::lock_guard lock(g_ExamBrowserWndLock);
        if (g_hExamBrowserWnd == hwnd) {
            g_hExamBrowserWnd = nullptr;
        }
    }
    if (client_) {
        client_->SetDelegate(nullptr);
        client_->GetCookieVisitor().SetDelegate(nullptr);
    }
    if (notify_wnd_ != nullptr) {
        ::PostMessage(notify_wnd_, WM_WINDOW_CLOSED, static_cast<WPARAM>(window_id_), 0);
    }
    dui::WindowImplBase::OnFinalMessage(hwnd);
}

// ---- message routing ----

LRESULT CMultiTabPageWebBrowserUI::MessageHandler(UINT message, WPARAM wparam, LPARAM lparam,
                                                  bool& handled) {
    return dui::WindowImplBase::MessageHandler(message, wparam, lparam, handled);
}

LRESULT CMultiTabPageWebBrowserUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    // The double click is consumed here without the default handling, so it only marks the next
    // size event to lay out every tab.
    case WM_NCLBUTTONDBLCLK:
        relayout_all_tabs_ = true;
        return 0;
    case WM_TIMER:
        if (wparam == kRefocusTimerId) {
            // The timer is killed on its first tick, which makes it fire once.
            KillTimer(hwnd_, kRefocusTimerId);
            if (const CSingleWebBrowserUI* tab = tabs_.ValidCurrent(); tab != nullptr && client_) {
                client_->FocusBrowser(tab->GetBrowserId());
            }
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        // LOWORD holds the new horizontal DPI, which is quantized before it is stored.
        const int dpi = static_cast<int>(LOWORD(wparam));
        dpi_ = QuantizeDpi(dpi);
        MessageWindowDpiChanged(*this, wparam, lparam);
        return 0;
    }
    case WM_CLOSE:
        if (CloseWindowOfKind(wparam, lparam)) {
            return 0;
        }
        break;
    case WM_WINDOWPOSCHANGING:
        // While locked, FilterLockedWindowPos may rewrite or reject the move. When it returns
        // true, the message is consumed here and its trace line, if any, is written.
        if (locked_.load() && lparam != 0) {
            std::string line;
            const SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
            if (exam_window::FilterLockedWindowPos(*reinterpret_cast<WINDOWPOS*>(lparam), screen,
                                                   line)) {
                if (!line.empty()) {
                    qs::win::OutputDebugText(line);
                }
                return 0;
            }
        }
        break;
    case dui::WM_MENUCLICK: {
        // TakeRecord takes ownership of the heap record in lparam, so it is freed even when there
        // is no command to run.
        std::unique_ptr<dui::MenuCmd> command = TakeRecord<dui::MenuCmd>(lparam);
        if (command) {
            OnMenuClick(command->szName);
        }
        return 0;
    }
    default:
        break;
    }
    return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
}

LRESULT CMultiTabPageWebBrowserUI::OnNcHitTest(UINT, WPARAM, LPARAM lparam, bool& handled) {
    handled = true;
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ScreenToClient(hwnd_, &point);
    RECT client;
    GetClientRect(hwnd_, &client);
    // Which points count as caption or client comes from the skin's controls and the exam window's
    // class list.
    return dui::CaptionHitTest(m_pm, point, client, IsZoomed(hwnd_),
                               exam_window::CaptionClickClasses());
}

LRESULT CMultiTabPageWebBrowserUI::OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam,
                                                bool& handled) {
    // The system uses the low four bits of a system-command wParam, so they are masked off before
    // comparing.
    const WPARAM command = wparam & 0xFFF0u;
    if (command == SC_CLOSE) {
        // The close goes through OnCloseRequest and is marked handled, so the default close never
        // runs.
        OnCloseRequest();
        handled = true;
        return 1;
    }
    // switching_out_ lets the switch-out button's own minimise through while the lock holds.
    if (command == SC_MINIMIZE && locked_.load() && !switching_out_) {
        // While the exam is locked only the switch-out button minimises the window; the
        // desktop's own minimising ("show desktop", the window manager's keys) is undone.
        handled = true;
        return 0;
    }
    if (command == SC_MINIMIZE || command == SC_MAXIMIZE || command == SC_SIZE) {
        relayout_all_tabs_ = true;
    } else if (command == SC_RESTORE) {
        relayout_all_tabs_ = true;
        StartPhraseWatcher();
        SwitchOutRule(true);
    }
    return dui::WindowImplBase::OnSysCommand(message, wparam, lparam, handled);
}

LRESULT CMultiTabPageWebBrowserUI::OnMouseMove(UINT message, WPARAM wparam, LPARAM lparam,
                                               bool& handled) {
    // The popups follow the mouse in client coordinates.
    UpdatePopups({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    return dui::WindowImplBase::OnMouseMove(message, wparam, lparam, handled);
}

// Every message of the window's own, with its handler. A handler frees the record its message
// carries, also when it does nothing with it.
const CMultiTabPageWebBrowserUI::CustomMessage CMultiTabPageWebBrowserUI::kCustomMessages[] = {
    {WM_JS_FACE_RECOGNITION_RESULT, &CMultiTabPageWebBrowserUI::OnFaceRecognitionResult},
    {WM_JS_FACE_COLLECTION_RESULT, &CMultiTabPageWebBrowserUI::OnFaceCollectionResult},
    {WM_JS_WEB_LIFECYCLE_RESULT, &CMultiTabPageWebBrowserUI::OnLifecycleResult},
    {WM_JS_SNAP_SHOT_RESULT, &CMultiTabPageWebBrowserUI::OnSnapShotResult},
    {WM_JS_FORM_SIGN_RESULT, &CMultiTabPageWebBrowserUI::OnFormSignResult},
    {WM_EXAM_LOCK_STATE, &CMultiTabPageWebBrowserUI::OnLockStateMessage},
    {WM_WEB_LOGOUT, &CMultiTabPageWebBrowserUI::OnWebLogoutMessage},
    {WM_WEB_OPEN_TAB, &CMultiTabPageWebBrowserUI::OnOpenTabMessage},
    {WM_WEB_BROWSER_CREATED, &CMultiTabPageWebBrowserUI::OnBrowserCreatedMessage},
    {WM_WEB_TITLE, &CMultiTabPageWebBrowserUI::OnTitleMessage},
    {WM_WEB_FULLSCREEN, &CMultiTabPageWebBrowserUI::OnFullscreenMessage},
    {WM_WEB_LOADING_STATE, &CMultiTabPageWebBrowserUI::OnLoadingStateMessage},
    {WM_WEB_LOAD_START, &CMultiTabPageWebBrowserUI::OnLoadStartMessage},
    {WM_WEB_LOAD_PROGRESS, &CMultiTabPageWebBrowserUI::OnLoadProgressMessage},
    {WM_WEB_LOAD_END, &CMultiTabPageWebBrowserUI::OnLoadEndMessage},
    {WM_WEB_BROWSER_CLOSED, &CMultiTabPageWebBrowserUI::OnBrowserClosedMessage},
    {WM_WEB_CREATE_FAILED, &CMultiTabPageWebBrowserUI::OnCreateFailedMessage},
    {WM_WEB_COOKIES_READY, &CMultiTabPageWebBrowserUI::OnCookiesReadyMessage},
    {WM_ZOOM_ACTION, &CMultiTabPageWebBrowserUI::OnZoomActionMessage},
    {WM_ZOOM_PERCENT, &CMultiTabPageWebBrowserUI::OnZoomPercentMessage},
    {WM_SCREEN_CUTTING_STATE, &CMultiTabPageWebBrowserUI::OnScreenCuttingStateMessage},
    {WM_POPUP_LEFT, &CMultiTabPageWebBrowserUI::OnPopupLeftMessage},
    {WM_INPUT_METHOD_TEXT, &CMultiTabPageWebBrowserUI::OnInputMethodTextMessage},
    {WM_REFOCUS_PAGE, &CMultiTabPageWebBrowserUI::OnRefocusMessage},
    {WM_UPDATE_AVAILABLE, &CMultiTabPageWebBrowserUI::OnUpdateAvailableMessage},
    {WM_UPDATE_CHECK_RESULT, &CMultiTabPageWebBrowserUI::OnUpdateCheckResultMessage},
    {WM_ESCAPE_KEY, &CMultiTabPageWebBrowserUI::OnEscapeKeyMessage},
};

LRESULT CMultiTabPageWebBrowserUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                                       bool& handled) {
    // The table is searched in order. A message not in it is marked unhandled and passed to the
    // base class.
    for (const CustomMessage& entry : kCustomMessages) {
        if (entry.message == message) {
            handled = true;
            return (this->*entry.handler)(wparam, lparam);
        }
    }
    handled = false;
    return dui::WindowImplBase::HandleCustomMessage(message, wparam, lparam, handled);
}

// ---- the hub's messages ----

LRESULT CMultiTabPageWebBrowserUI::OnLockStateMessage(WPARAM notice, LPARAM state) {
    // kLockStateWithoutNotice marks a lock change the page was not told about, so OnLockState
    // leaves the report as it is.
    OnLockState(static_cast<int>(state), notice != kLockStateWithoutNotice);
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnRefocusMessage(WPARAM, LPARAM) {
    // Killing before setting restarts the delay on each request.
    KillTimer(hwnd_, kRefocusTimerId);
    SetTimer(hwnd_, kRefocusTimerId, kRefocusDelayMs);
    return 0;
}

// ---- the hub's opener ----

HWND OpenExamBrowserWindow(CMultiTabPageWebBrowserUI& window, CInputHintUI& input_hint,
                           CPageChangeUI& page_change, HWND hub_window,
                           CMultiTabPageWebBrowserUIDelegate* hub,
                           CInputHintUIDelegate* input_hint_delegate,
                           CPageChangeUIDelegate* page_change_delegate,
                           std::wstring start_address) {
    // InitWindow reads the hub and the start address during Create, so both are set first.
    window.SetHub(hub);
    window.SetStartAddress(std::move(start_address));
    window.SetSkinFile(L"MultiTabWebBrowerUI.xml");
    const HWND hwnd = window.Create(hub_window);
    if (hwnd == nullptr) {
        return nullptr;
    }
    // The popups are made only after the exam window exists, because it owns them; their close
    // notices go to the hub's window.
    input_hint.SetDelegate(input_hint_delegate);
    page_change.SetDelegate(page_change_delegate);
    const HWND hint = input_hint.CreateOwned(WND_INPUT_HINT, L"InputHintUI", L"InputHintUI.xml",
                                             hwnd, L"", hub_window);
    const HWND zoom = page_change.CreateOwned(WND_PAGE_CHANGE, L"PageChangeUI", L"PageChangeUI.xml",
                                              hwnd, L"", hub_window);
    window.SetPopups(hint, zoom);
    return hwnd;
}
