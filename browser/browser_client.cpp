/*
 * Carries out CBrowserClient's engine callbacks and window operations. Each created browser is
 * paired with the oldest pending BrowserInfo and kept in browsers_ under its engine id; many
 * callbacks look up that entry's tab id and reach the delegate only when it is positive.
 * load_states_ records each browser's running, failed or finished load, so that the end of loading
 * can report success and an error that arrives after a clean end can be reported on its own. Every
 * table has its own mutex, and engine and delegate calls run after the lock is released. Closing
 * goes through the engine's UI thread, and the last close quits the message loop.
 */
#include "browser/browser_client.h"

#include "net/debug_level_flags.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "net/url_tools.h"
#include "platform/cef/cef_engine.h"
#include "platform/win/debug_output.h"
#include "platform/win/message_loop.h"
#include "ui/window_messages.h"

#include <cmath>

namespace {

// Turns edges into origin and size, e.g. {10,20,110,220} becomes x 10, y 20, width 100, height
// 200.
CefRect ToCefRect(const BrowserRect& rect) {
    return CefRect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// Empty for a null browser or a browser without a main frame, so log lines and popup keys never
// dereference null.
std::string MainFrameUrl(const CefRefPtr<CefBrowser>& browser) {
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    return frame ? frame->GetURL() : std::string();
}

} // namespace

// The cookie snapshot reader is installed once here, before any browser exists, so OnAfterCreated
// can restore cookies for the first browser.
CBrowserClient::CBrowserClient()
    : cookie_visitor_(std::make_shared<CCookieVisitorEx>()),
      input_methods_(CreateDefaultBrowserInputMethods()), bridge_origins_(LoadBridgeOrigins()) {
    InstallCookieSnapshotReader();
}

// Passing null clears the poster, and Post then drops every message.
void CBrowserClient::SetHostWindow(HWND host_window) {
    host_window_ = host_window;
    if (host_window) {
        // The handle is captured by value, so a later SetHostWindow does not change a poster
        // already copied elsewhere.
        host_poster_ = [host_window](unsigned message, uintptr_t wparam, intptr_t lparam) {
            PostMessage(host_window, message, wparam, lparam);
        };
    } else {
        host_poster_ = nullptr;
    }
}

// Without a poster the message is silently lost; nothing is queued for a later window.
void CBrowserClient::Post(unsigned message, uintptr_t wparam, intptr_t lparam) {
    if (host_poster_) {
        host_poster_(message, wparam, lparam);
    }
}

void CBrowserClient::FocusHost(const CefRefPtr<CefBrowser>& browser) {
    if (browser && browser->GetHost()) {
        browser->GetHost()->SetFocus(true);
    }
}

// operator[] creates a default entry (state 0, not failed, code 0) for an unknown id, so callers
// always get a record; load_lock_ must be held.
CBrowserClient::LoadState& CBrowserClient::LoadStateOf(int browser_id) {
    return load_states_[browser_id];
}

void CBrowserClient::SetLoadFailed(int browser_id, bool failed) {
    std::lock_guard<std::mutex> guard(load_lock_);
    LoadStateOf(browser_id).failed = failed;
}

// ---- life span ----------------------------------------------------------------------------

bool CBrowserClient::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                   const std::string& target_url, const std::string&,
                                   CefWindowOpenDisposition disposition, bool) {
    // Every other disposition is left to the engine by answering false.
    if (disposition != WOD_NEW_FOREGROUND_TAB && disposition != WOD_NEW_BACKGROUND_TAB &&
        disposition != WOD_NEW_POPUP && disposition != WOD_NEW_WINDOW) {
        return false;
    }
    // Answering true below cancels the engine's own popup; the target opens either as a new tab
    // through the delegate or in the opener itself.
    if (popups_as_tabs_) {
        const std::string opener = MainFrameUrl(browser);
        {
            std::lock_guard<std::mutex> guard(popup_lock_);
            // emplace keeps an existing entry, so a target opened twice keeps its first opener.
            popups_.emplace(target_url, opener);
        }
        if (delegate_) {
            delegate_->OnOpenUrlInNewTab(target_url);
        }
    } else if (browser && browser->GetMainFrame()) {
        browser->GetMainFrame()->LoadURL(target_url);
    }
    return true;
}

void CBrowserClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    // first_browser_ is cleared only when the input-method step reports success; otherwise the
    // step runs again for the next browser created.
    if (first_browser_ && input_methods_ && input_methods_->OnFirstBrowserCreated()) {
        first_browser_ = false;
    }
    BrowserInfo info;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(pending_lock_);
        // Pending entries are used first in, first out, so AddPendingBrowser calls must come in
        // the same order as the engine creates the browsers.
        if (!pending_.empty()) {
            info = pending_.front();
            pending_.erase(pending_.begin());
            found = true;
        }
    }
    // A browser with no pending entry never enters the table, so later lookups give it tab id 0
    // and most delegate reports skip it.
    if (!found || !browser) {
        return;
    }
    info.browser = browser;
    const int browser_id = browser->GetIdentifier();
    {
        std::lock_guard<std::mutex> guard(table_lock_);
        browsers_[browser_id] = info;
    }
    // Cookies are restored for the address the browser was created with, not its current address.
    RestoreSnapshotCookies(WideToUtf8(info.address), GetCookieSnapshot());
    if (delegate_) {
        delegate_->OnBrowserCreated(info.tab_id, browser_id);
    }
}

bool CBrowserClient::DoClose(CefRefPtr<CefBrowser> browser) {
    // Ordinary mode answers true for every view except one titled "DevTools".
    switch (close_mode_) {
    case kCloseOrdinary: {
        const std::string title =
            browser && browser->GetHost() ? browser->GetHost()->GetWindowTitle() : std::string();
        return title != "DevTools";
    }
    case kCloseTab:
    case kCloseAll:
        // The engine goes on closing the view itself once this answers false;
        // the view has no window message queue of its own to close through.
        return false;
    default:
        return false;
    }
}

void CBrowserClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    if (!browser) {
        return;
    }
    // Cleanup below runs even for browsers that never entered the table, so no load, crash or
    // redelivery state outlives a browser.
    const int browser_id = browser->GetIdentifier();
    bool found = false;
    bool now_empty = false;
    int tab_id = 0;
    {
        std::lock_guard<std::mutex> guard(table_lock_);
        auto it = browsers_.find(browser_id);
        if (it != browsers_.end()) {
            found = true;
            tab_id = it->second.tab_id;
            browsers_.erase(it);
            // Checked under the same lock as the erase, so only the close that empties the table
            // sees true.
            now_empty = browsers_.empty();
        }
    }
    {
        std::lock_guard<std::mutex> guard(load_lock_);
        load_states_.erase(browser_id);
    }
    crash_reloads_.erase(browser_id);
    OnPageClosed(browser_id);
    if (!found) {
        return;
    }
    // Closing the last browser quits the engine's message loop before the delegate hears of it.
    if (now_empty) {
        CefQuitMessageLoop();
        if (delegate_) {
            delegate_->OnAllBrowsersClosed();
        }
    } else if (close_mode_ == kCloseTab && tab_id >= 0) {
        Post(WM_WEB_BROWSER_CLOSED, 0, tab_id);
    }
}

// ---- load reporting -----------------------------------------------------------------------

void CBrowserClient::OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading,
                                          bool can_go_back, bool can_go_forward) {
    if (!browser) {
        return;
    }
    if (OutputLevelFlag) {
        qs::win::OutputDebugText(
            FormatString("func:[%s],url:[%s],loading:[%d],goback:[%d],goForward:[%d]",
                         "CBrowserClient::OnLoadingStateChange", MainFrameUrl(browser).c_str(),
                         is_loading, can_go_back, can_go_forward) +
            "\r\n");
    }
    const int browser_id = browser->GetIdentifier();
    // Unknown browsers give tab id 0, which skips every delegate report below.
    const int tab_id = GetBrowserInfo(browser_id).tab_id;
    if (tab_id > 0 && delegate_) {
        // A new load clears the state and error code, so GetLoadErrorCode reads 0 while it runs;
        // this reset happens only for browsers with a positive tab id and a delegate.
        if (is_loading) {
            {
                std::lock_guard<std::mutex> guard(load_lock_);
                LoadState& state = LoadStateOf(browser_id);
                state.state = 0;
                state.error_code = 0;
            }
            delegate_->OnLoadStart(tab_id, browser_id);
        } else {
            bool ok = true;
            {
                std::lock_guard<std::mutex> guard(load_lock_);
                LoadState& state = LoadStateOf(browser_id);
                // Only a load without an error becomes state 2; a load that saw an error stays at
                // 1.
                if (state.state == 0) {
                    state.state = 2;
                }
                ok = !state.failed;
            }
            delegate_->OnLoadEnd(tab_id, browser_id, ok);
        }
        delegate_->OnLoadingStateChange(tab_id, is_loading, can_go_back, can_go_forward);
    }
    // Redelivery learns of every load, whether or not the browser has a tab.
    if (is_loading) {
        redelivery_.LoadStarted(browser_id);
    } else {
        // Read before the failed flag is cleared below, so a page that failed to load is reported
        // as not ok.
        bool ok = true;
        {
            std::lock_guard<std::mutex> guard(load_lock_);
            ok = !LoadStateOf(browser_id).failed;
        }
        OnPageLoadEnded(browser_id, ok);
    }
    // Clearing the flag at every change keeps one load's failure from marking the next.
    SetLoadFailed(browser_id, false);
    FocusHost(browser);
}

void CBrowserClient::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>) {
    if (OutputLevelFlag) {
        qs::win::OutputDebugText(FormatString("func:[%s],url:[%s]", "CBrowserClient::OnLoadStart",
                                              MainFrameUrl(browser).c_str()) +
                                 "\r\n");
    }
}

void CBrowserClient::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int) {
    FocusHost(browser);
}

void CBrowserClient::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 int error_code, const std::string& error_text,
                                 const std::string& failed_url) {
    // Every error is logged, including those ignored below and those for unknown or null browsers.
    const std::string line =
        FormatString("func:[%s],url:[%s],errcode:[%d],errmsg:[%s],furl:[%s]",
                     "CBrowserClient::OnLoadError", frame ? frame->GetURL().c_str() : "",
                     error_code, error_text.c_str(), failed_url.c_str()) +
        "\r\n";
    qs::win::OutputDebugText(line);
    WriteLog(L"cef_OnLoadErrorOut.txt", line);
    if (!browser) {
        return;
    }
    const int browser_id = browser->GetIdentifier();
    bool report = false;
    {
        std::lock_guard<std::mutex> guard(load_lock_);
        LoadState& state = LoadStateOf(browser_id);
        // Errors with codes -3 and -302 do not mark the load as failed and leave its error code
        // alone.
        if (error_code != -3 && error_code != -302) {
            if (state.state == 0) {
                state.state = 1;
            }
            state.failed = true;
            state.error_code = error_code;
        }
        // An error arriving after a clean end (state 2) is reported once by itself; during a load
        // it only turns OnLoadEnd's ok to false. Example: state 2, code -105 arrives: failed is
        // set and then cleared, and the delegate gets the record.
        if (state.state == 2 && state.failed) {
            state.failed = false;
            report = true;
        }
    }
    FocusHost(browser);
    if (report && delegate_) {
        delegate_->OnLoadError(
            LoadErrorRecord{Utf8ToWide(failed_url), error_code, Utf8ToWide(error_text)});
    }
}

bool CBrowserClient::OnCertificateError(CefRefPtr<CefBrowser> browser, int cert_error,
                                        const std::string& request_url, CefRefPtr<CefSSLInfo>,
                                        CefRefPtr<CefCallback>) {
    const std::string line =
        FormatString("func:[%s],url:[%s],errcode:[%d],errmsg:[%s],furl:[%s]",
                     "CBrowserClient::OnCertificateError", MainFrameUrl(browser).c_str(),
                     cert_error, "Certificate Error", request_url.c_str()) +
        "\r\n";
    qs::win::OutputDebugText(line);
    WriteLog(L"cef_OnLoadErrorOut.txt", line);
    // The certificate error goes through the same state machine as a load error, charged to the
    // main frame.
    OnLoadError(browser, browser ? browser->GetMainFrame() : nullptr, cert_error,
                "Certificate Error", request_url);
    // Answering false without the callback makes the engine cancel the request at once.
    return false;
}

// Unknown browsers give 0, the same as a clean load.
int CBrowserClient::GetLoadErrorCode(int browser_id) {
    std::lock_guard<std::mutex> guard(load_lock_);
    const auto it = load_states_.find(browser_id);
    return it == load_states_.end() ? 0 : it->second.error_code;
}

void CBrowserClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                               CefTerminationStatus status) {
    if (!browser) {
        return;
    }
    const int browser_id = browser->GetIdentifier();
    const BrowserInfo info = GetBrowserInfo(browser_id);
    // A page whose process died is loaded again, so the exam goes on where the candidate was
    // and the page's results have a page to go to. A page that takes its process down again
    // at once is not reloaded in a loop: its tab shows the failed load, whose refresh button
    // tries again.
    constexpr auto kReloadAgainAfter = std::chrono::seconds(10);
    const auto now = std::chrono::steady_clock::now();
    const auto last = crash_reloads_.find(browser_id);
    // A browser missing from the table, or one closed along with all the others, is not reloaded
    // and keeps its redelivery state untouched.
    const bool closing = !info.browser || close_mode_ == kCloseAll;
    // Example: reloaded at 0 s, dies again at 4 s: not reloaded; dies again at 15 s instead:
    // reloaded, and the time is recorded again.
    const bool died_again_at_once =
        last != crash_reloads_.end() && now - last->second < kReloadAgainAfter;
    const bool reload = !closing && !died_again_at_once;
    const std::string line =
        FormatString("func:[%s],url:[%s],status:[%d],%s",
                     "CBrowserClient::OnRenderProcessTerminated",
                     qs::net::OriginText(MainFrameUrl(browser)).c_str(), static_cast<int>(status),
                     reload ? "reload" : "not reloaded") +
        "\r\n";
    qs::win::OutputDebugText(line);
    WriteLog(L"cef_OnLoadErrorOut.txt", line);
    if (closing) {
        return;
    }
    // Whether reloaded now or by the candidate's refresh, the page gets its lost results back
    // once it has loaded.
    OnPageProcessDied(browser_id);
    // The tab is shown a failed load end so its refresh button can try again.
    if (!reload) {
        if (info.tab_id > 0 && delegate_) {
            delegate_->OnLoadEnd(info.tab_id, browser_id, false);
        }
        return;
    }
    // Only automatic reloads are recorded, so a crash after the candidate's own refresh is
    // measured from the last automatic reload.
    crash_reloads_[browser_id] = now;
    // Reloaded once the engine is done telling of the process's end.
    auto self = shared_from_this();
    // The shared pointer keeps the client alive until the posted reload runs.
    CefPostTask(TID_UI, [self, browser_id] { self->ReloadBrowser(browser_id); });
}

// ---- context menu, display, keys, focus ---------------------------------------------------

void CBrowserClient::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         CefRefPtr<CefContextMenuParams>,
                                         CefRefPtr<CefMenuModel> model) {
    // Clearing the model means no context menu items are shown.
    if (model) {
        model->Clear();
    }
}

bool CBrowserClient::OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                          CefRefPtr<CefContextMenuParams>, int command_id, int) {
    // Answers handled only for command id 1.
    return command_id == 1;
}

void CBrowserClient::OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                     const std::string&) {
    if (!browser) {
        return;
    }
    // The table's zoom level is applied again on each address change and reported, e.g. level 1 as
    // 125 percent; unknown browsers get level 0.
    const double level = GetBrowserInfo(browser->GetIdentifier()).zoom_level;
    if (browser->GetHost()) {
        browser->GetHost()->SetZoomLevel(level);
    }
    FocusHost(browser);
    if (delegate_) {
        delegate_->OnZoomChange(ZoomPercent(level));
    }
}

void CBrowserClient::OnTitleChange(CefRefPtr<CefBrowser> browser, const std::string& title) {
    if (!browser) {
        return;
    }
    const BrowserInfo info = GetBrowserInfo(browser->GetIdentifier());
    // An empty creation address (including a browser missing from the table) suppresses title
    // reports.
    if (info.address.empty()) {
        return;
    }
    std::wstring wide_title = Utf8ToWide(title);
    // A title that only repeats the creation address is sent as empty.
    if (wide_title == info.address) {
        wide_title.clear();
    }
    if (delegate_) {
        delegate_->OnTitleChange(info.tab_id, wide_title);
    }
    FocusHost(browser);
}

void CBrowserClient::OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool fullscreen) {
    if (delegate_) {
        delegate_->OnFullscreenModeChange(fullscreen);
    }
}

void CBrowserClient::OnLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) {
    if (!browser) {
        return;
    }
    const int tab_id = GetBrowserInfo(browser->GetIdentifier()).tab_id;
    if (tab_id > 0 && delegate_) {
        // Progress from 0 to 1 becomes a truncated percent, e.g. 0.456 gives 45.
        delegate_->OnLoadingProgress(tab_id, static_cast<int>(progress * 100));
    }
}

bool CBrowserClient::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                                   CefEventHandle os_event, bool*) {
    // Without a native event the key is left to the page.
    if (!os_event) {
        return false;
    }
    // Backspace outside editable fields is swallowed, so it cannot navigate back.
    if (event.windows_key_code == cef_vk::kBack && !event.focus_on_editable_field) {
        return true;
    }
    const int browser_id = browser ? browser->GetIdentifier() : -1;
    // With Control held, only Q is handled here; other keys skip the function-key checks and fall
    // through to the Escape check.
    if (CefIsKeyHeld(cef_vk::kControl)) {
        // The letter Q in either case; the code of q is also F2's.
        if (os_event->wParam == 'Q' || os_event->wParam == 'q') {
            if (delegate_) {
                delegate_->OnExitKey(true);
            }
            return true;
        }
    } else if (CefIsKeyHeld(cef_vk::kF1)) {
        return true;
    } else if (CefIsKeyHeld(cef_vk::kF5)) {
        // F5 clears the failed flag and reloads; an unknown browser id gives -1 and nothing
        // happens.
        ReloadBrowser(browser_id);
        return true;
    } else if (CefIsKeyHeld(cef_vk::kF10) || CefIsKeyHeld(cef_vk::kF12)) {
        return true;
    }
    // Escape is swallowed on both key down and key up, whether or not the page was fullscreen.
    if ((os_event->message == kNativeKeyDown || os_event->message == kNativeKeyUp) &&
        event.windows_key_code == cef_vk::kEscape) {
        ExitPageFullscreen(browser_id);
        return true;
    }
    return false;
}

bool CBrowserClient::OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle) {
    return false;
}

bool CBrowserClient::OnSetFocus(CefRefPtr<CefBrowser>, CefFocusSource) {
    // Each focus request reports the current input method's text to the delegate; the answer is
    // true for every source.
    if (input_methods_ && delegate_) {
        delegate_->OnInputMethodText(input_methods_->CurrentInputMethodText());
    }
    return true;
}

void CBrowserClient::OnGotFocus(CefRefPtr<CefBrowser>) {
    // The window does the refocusing when it handles the posted message.
    Post(WM_REFOCUS_PAGE, 0, 0);
}

// ---- operations of the window -------------------------------------------------------------

void CBrowserClient::AddPendingBrowser(const BrowserInfo& info) {
    std::lock_guard<std::mutex> guard(pending_lock_);
    BrowserInfo entry = info;
    // Pending entries hold no browser reference; OnAfterCreated fills it in.
    entry.browser = nullptr;
    pending_.push_back(entry);
}

void CBrowserClient::RemovePendingBrowser(int tab_id) {
    std::lock_guard<std::mutex> guard(pending_lock_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        // Only the first entry with a matching positive tab id is removed; entries with tab id 0
        // or below stay.
        if (it->tab_id > 0 && it->tab_id == tab_id) {
            pending_.erase(it);
            return;
        }
    }
}

BrowserInfo CBrowserClient::GetBrowserInfo(int browser_id) {
    std::lock_guard<std::mutex> guard(table_lock_);
    auto it = browsers_.find(browser_id);
    // A copy is returned; for unknown ids it has tab id 0 and a null browser, which callers treat
    // as "not in the table".
    return it == browsers_.end() ? BrowserInfo{} : it->second;
}

CefRefPtr<CefBrowser> CBrowserClient::GetBrowserById(int browser_id) {
    return GetBrowserInfo(browser_id).browser;
}

// The rectangle is only stored; ShowBrowser applies it when showing.
void CBrowserClient::SetBrowserRect(int browser_id, const BrowserRect& rect) {
    std::lock_guard<std::mutex> guard(table_lock_);
    auto it = browsers_.find(browser_id);
    if (it != browsers_.end()) {
        it->second.rect = rect;
    }
}

void CBrowserClient::ShowBrowser(int browser_id, bool show) {
    const BrowserInfo info = GetBrowserInfo(browser_id);
    if (!info.browser || !info.browser->GetHost()) {
        return;
    }
    CefRefPtr<CefBrowserHost> host = info.browser->GetHost();
    host->SetWindowVisible(show);
    // Showing also moves the view to its stored rectangle; hiding also takes focus away.
    if (show) {
        host->SetWindowRect(ToCefRect(info.rect));
    }
    host->SetFocus(show);
}

void CBrowserClient::SetBrowserVisible(int browser_id, bool show) {
    CefRefPtr<CefBrowser> browser = GetBrowserById(browser_id);
    if (browser && browser->GetHost()) {
        browser->GetHost()->SetWindowVisible(show);
    }
}

void CBrowserClient::LoadUrl(int browser_id, const std::wstring& address) {
    // Clearing the flag first keeps an earlier failure from marking this load.
    SetLoadFailed(browser_id, false);
    CefRefPtr<CefBrowser> browser = GetBrowserById(browser_id);
    if (browser && browser->GetMainFrame()) {
        browser->GetMainFrame()->LoadURL(WideToUtf8(address));
    }
}

void CBrowserClient::ReloadBrowser(int browser_id) {
    SetLoadFailed(browser_id, false);
    if (CefRefPtr<CefBrowser> browser = GetBrowserById(browser_id)) {
        browser->Reload();
    }
}

void CBrowserClient::ReloadBrowserIgnoreCache(int browser_id) {
    SetLoadFailed(browser_id, false);
    if (CefRefPtr<CefBrowser> browser = GetBrowserById(browser_id)) {
        browser->ReloadIgnoreCache();
    }
}

void CBrowserClient::FocusBrowser(int browser_id) {
    FocusHost(GetBrowserById(browser_id));
}

// Levels move in steps of 0.5 between -2 and 4, i.e. 50 to 200 percent. Example: 3.5 truncates to
// 3, below 4, so it becomes 4.0; at 4.0 zooming in stops. Going down, -1.5 truncates to -1, above
// -2, so it becomes -2.0.
void CBrowserClient::ZoomBrowser(int browser_id, bool zoom_in) {
    int tab_id = 0;
    double old_level = 0;
    double new_level = 0;
    CefRefPtr<CefBrowser> browser;
    {
        std::lock_guard<std::mutex> guard(table_lock_);
        auto it = browsers_.find(browser_id);
        BrowserInfo missing;
        BrowserInfo& info = it == browsers_.end() ? missing : it->second;
        old_level = info.zoom_level;
        new_level = old_level;
        // For an unknown id the step is written to a local placeholder and tab id 0 below blocks
        // any report.
        const int truncated = static_cast<int>(std::trunc(old_level));
        if (zoom_in && truncated < 4) {
            new_level = old_level + 0.5;
        } else if (!zoom_in && truncated > -2) {
            new_level = old_level - 0.5;
        }
        info.zoom_level = new_level;
        tab_id = info.tab_id;
        browser = info.browser;
    }
    // Nothing is applied or reported when the level is at its limit or the tab id is not positive.
    if (tab_id > 0 && new_level != old_level) {
        if (browser && browser->GetHost()) {
            browser->GetHost()->SetZoomLevel(new_level);
        }
        if (delegate_) {
            delegate_->OnZoomChange(ZoomPercent(new_level));
        }
    }
}

void CBrowserClient::ResetBrowserZoom(int browser_id) {
    int tab_id = 0;
    double old_level = 0;
    CefRefPtr<CefBrowser> browser;
    {
        std::lock_guard<std::mutex> guard(table_lock_);
        auto it = browsers_.find(browser_id);
        if (it != browsers_.end()) {
            old_level = it->second.zoom_level;
            // Reports 100 percent only when the level was not 0 already.
            it->second.zoom_level = 0;
            tab_id = it->second.tab_id;
            browser = it->second.browser;
        }
    }
    if (tab_id > 0 && old_level != 0) {
        if (browser && browser->GetHost()) {
            browser->GetHost()->SetZoomLevel(0);
        }
        if (delegate_) {
            delegate_->OnZoomChange(100);
        }
    }
}

void CBrowserClient::ReportBrowserZoom(int browser_id) {
    const BrowserInfo info = GetBrowserInfo(browser_id);
    if (info.tab_id > 0 && delegate_) {
        delegate_->OnZoomChange(ZoomPercent(info.zoom_level));
    }
}

void CBrowserClient::ExitPageFullscreen(int browser_id) {
    const BrowserInfo info = GetBrowserInfo(browser_id);
    // Exiting page fullscreen is tried only when the stored rectangle is exactly the primary
    // screen's size, e.g. 1920 by 1080 on a 1920 by 1080 screen.
    const CefRect screen = CefGetPrimaryScreenRect();
    if (!info.browser || info.rect.right - info.rect.left != screen.width ||
        info.rect.bottom - info.rect.top != screen.height) {
        return;
    }
    if (CefRefPtr<CefFrame> frame = info.browser->GetMainFrame()) {
        frame->ExecuteJavaScript("{document.webkitExitFullscreen()}", frame->GetURL(), 0);
    }
}

void CBrowserClient::CloseBrowserById(int browser_id) {
    // Calls from other threads are posted to the UI thread and rerun there; the shared pointer
    // keeps the client alive until then.
    if (!CefCurrentlyOn(TID_UI)) {
        auto self = shared_from_this();
        CefPostTask(TID_UI, [self, browser_id] { self->CloseBrowserById(browser_id); });
        return;
    }
    CefRefPtr<CefBrowser> browser = GetBrowserById(browser_id);
    if (!browser) {
        return;
    }
    // The address is read before closing, while the main frame is still there.
    const std::string address = MainFrameUrl(browser);
    browser->StopLoad();
    if (browser->GetHost()) {
        // Closing without force lets the page's unload handlers run first.
        browser->GetHost()->CloseBrowser(false);
    }
    // The popup entry whose target is this browser's current address is dropped, if there is one.
    std::lock_guard<std::mutex> guard(popup_lock_);
    popups_.erase(address);
}

void CBrowserClient::CloseAllBrowsers(bool force_close) {
    if (!CefCurrentlyOn(TID_UI)) {
        auto self = shared_from_this();
        CefPostTask(TID_UI, [self, force_close] { self->CloseAllBrowsers(force_close); });
        return;
    }
    // Working on a copy keeps table_lock_ released while the engine runs, so a close callback that
    // takes the lock, such as OnBeforeClose, cannot deadlock on it or change the map being
    // iterated.
    std::map<int, BrowserInfo> copy;
    {
        std::lock_guard<std::mutex> guard(table_lock_);
        copy = browsers_;
    }
    for (auto& [id, info] : copy) {
        if (info.browser) {
            info.browser->StopLoad();
            if (info.browser->GetHost()) {
                info.browser->GetHost()->CloseBrowser(force_close);
            }
        }
    }
}
