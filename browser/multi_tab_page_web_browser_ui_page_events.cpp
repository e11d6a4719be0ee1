// The page side of the exam window: the client's and the cookie visitor's delegate operations,
// which arrive on the engine's UI thread and only post, register callback keys or call the hub,
// and the handlers of what they post, which run on the window's UI thread.

#include "browser/multi_tab_page_web_browser_ui.h"

#include "foundation/text_helpers.h"
#include "platform/cef/cef_browser.h"
#include "ui/window_messages.h"

// ---- the pages' events on the window's thread ----

LRESULT CMultiTabPageWebBrowserUI::OnWebLogoutMessage(WPARAM flag, LPARAM browser_id) {
    // Only flag 0, which is what OnLogout posts, goes on; any other flag returns without touching
    // the tabs, the page or the hub.
    if (flag != 0) {
        return 0;
    }
    // The exit controls are marked shown and applied. Then the page that logged out, whose browser
    // id arrives in LPARAM, is sent back to start_address_ before the hub hears of it.
    tabs_.SetExitControlsShown(true);
    tabs_.ExitControls();
    if (client_) {
        client_->LoadUrl(static_cast<int>(browser_id), start_address_);
    }
    if (hub_ != nullptr) {
        hub_->OnWebLogout();
    }
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnOpenTabMessage(WPARAM, LPARAM address) {
    // TakeRecord takes ownership of the string that OnOpenUrlInNewTab posted with PostNewRecord;
    // the unique_ptr frees it on every path.
    const std::unique_ptr<std::string> text = TakeRecord<std::string>(address);
    // The tab bar is shown and the exit controls applied even when no address arrived. The UTF-8
    // address is widened before the tab opens.
    tabs_.SetTabBarVisible(true);
    tabs_.ExitControls();
    if (text) {
        tabs_.Open(1, false, Utf8ToWide(*text), dpi_);
    }
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnBrowserCreatedMessage(WPARAM tab_id, LPARAM browser_id) {
    tabs_.OnBrowserCreated(static_cast<int>(tab_id), static_cast<int>(browser_id));
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnTitleMessage(WPARAM, LPARAM record) {
    // The record pairs the tab id with the title posted by OnTitleChange. A tab closed in the
    // meantime is not found, and the title is dropped.
    const std::unique_ptr<WebTitleRecord> title = TakeRecord<WebTitleRecord>(record);
    if (title) {
        if (CSingleWebBrowserUI* tab = tabs_.Find(title->tab_id); tab != nullptr) {
            tab->SetTitle(title->title);
        }
    }
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnFullscreenMessage(WPARAM, LPARAM on) {
    PageFullscreen(on != 0);
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnLoadingStateMessage(WPARAM, LPARAM record) {
    // The loading-state record is taken only so that it is freed; nothing in it is shown.
    TakeRecord<LoadingStateRecord>(record);
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnLoadStartMessage(WPARAM tab_id, LPARAM browser_id) {
    tabs_.ShowLoadStart(static_cast<int>(tab_id), static_cast<int>(browser_id));
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnLoadProgressMessage(WPARAM tab_id, LPARAM percent) {
    // Progress for a tab already removed is dropped.
    if (CSingleWebBrowserUI* tab = tabs_.Find(static_cast<int>(tab_id)); tab != nullptr) {
        tab->SetProgress(static_cast<int>(percent));
    }
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnLoadEndMessage(WPARAM, LPARAM task) {
    // LPARAM carries the task posted by OnLoadEnd or OnLoadError; both post under WM_WEB_LOAD_END,
    // so this one handler runs either kind.
    RunWindowTask(task);
    return 0;
}

void CMultiTabPageWebBrowserUI::OnLoadEndOfTab(int tab_id, int browser_id, bool ok,
                                               int error_code) {
    // A load end for a tab removed between the post and this run, or arriving with no client,
    // changes neither the remembered error nor the panel.
    if (tabs_.Find(tab_id) == nullptr || !client_) {
        return;
    }
    // The error behind the tab's error panel is remembered too, so that its refresh button
    // repairs the name servers when a name did not resolve.
    if (!ok && error_code != 0) {
        last_load_error_ = error_code;
    }
    tabs_.ShowLoadEnd(tab_id, browser_id, ok);
}

LRESULT CMultiTabPageWebBrowserUI::OnBrowserClosedMessage(WPARAM, LPARAM tab_id) {
    tabs_.Remove(static_cast<int>(tab_id));
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnCreateFailedMessage(WPARAM, LPARAM) {
    if (hub_ != nullptr) {
        hub_->OnBrowserCreateFailed();
    }
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnCookiesReadyMessage(WPARAM, LPARAM shown) {
    tabs_.SetExitControlsShown(shown != 0);
    tabs_.ExitControls();
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnInputMethodTextMessage(WPARAM, LPARAM text) {
    // The wide text posted by OnInputMethodText becomes both the label's text and its tooltip;
    // without the label the record is still freed.
    const std::unique_ptr<std::wstring> record = TakeRecord<std::wstring>(text);
    if (dui::CControlUI* label = m_pm.FindControl(L"defaultInputLabel");
        label != nullptr && record) {
        label->SetText(*record);
        label->SetToolTip(*record);
    }
    return 0;
}

// ---- results for the pages and actions on the page shown ----

void CMultiTabPageWebBrowserUI::RunPageResult(const char* key, LPARAM json) {
    // A missing record runs the key with an empty string, so whatever is registered under the key
    // still gets an answer.
    const std::unique_ptr<std::string> text = TakeRecord<std::string>(json);
    results_.Run(key, text ? *text : std::string());
}

LRESULT CMultiTabPageWebBrowserUI::OnFaceRecognitionResult(WPARAM, LPARAM json) {
    RunPageResult("CLIENT_FACE_RECOGNITION_BLINK", json);
    // The flag is set after the result is delivered; OnExamEnd clears it.
    face_check_delivered_ = true;
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnFaceCollectionResult(WPARAM, LPARAM json) {
    RunPageResult("CLIENT_FACE_COLLECTION", json);
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnLifecycleResult(WPARAM, LPARAM json) {
    // lock_report_ decides whether this lifecycle result reaches the page; when it does not, the
    // record is still taken so that it is freed.
    if (lock_report_.PassNextResult()) {
        RunPageResult("CLIENT_WEB_LIFECYCLE", json);
    } else {
        TakeRecord<std::string>(json);
    }
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnSnapShotResult(WPARAM, LPARAM json) {
    RunPageResult("CLIENT_SNAP_SHOT", json);
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnFormSignResult(WPARAM, LPARAM json) {
    RunPageResult("CLIENT_FORM_SIGN", json);
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnZoomActionMessage(WPARAM, LPARAM action) {
    // Action 2 resets the zoom, action 1 zooms in and any other value zooms out, all on the
    // current valid tab only.
    if (const CSingleWebBrowserUI* tab = tabs_.ValidCurrent(); tab != nullptr && client_) {
        if (action == 2) {
            client_->ResetBrowserZoom(tab->GetBrowserId());
        } else {
            client_->ZoomBrowser(tab->GetBrowserId(), action == 1);
        }
    }
    return 0;
}

LRESULT CMultiTabPageWebBrowserUI::OnEscapeKeyMessage(WPARAM, LPARAM) {
    if (const CSingleWebBrowserUI* tab = tabs_.ValidCurrent(); tab != nullptr && client_) {
        client_->ExitPageFullscreen(tab->GetBrowserId());
    }
    return 0;
}

// ---- the client's delegate (engine's UI thread) ----

void CMultiTabPageWebBrowserUI::OnBrowserCreated(int tab_id, int browser_id) {
    // The engine-thread operations that carry only ids pack them into WPARAM and LPARAM and leave
    // all UI work to the handlers above.
    PostMessage(WM_WEB_BROWSER_CREATED, static_cast<WPARAM>(tab_id), browser_id);
}

void CMultiTabPageWebBrowserUI::OnOpenUrlInNewTab(std::string address) {
    // A string cannot fit in a message parameter, so PostNewRecord sends a heap record that
    // OnOpenTabMessage takes back.
    PostNewRecord<std::string>(hwnd_, WM_WEB_OPEN_TAB, 0, std::move(address));
}

void CMultiTabPageWebBrowserUI::OnTitleChange(int tab_id, std::wstring title) {
    PostNewRecord<WebTitleRecord>(hwnd_, WM_WEB_TITLE, 0, WebTitleRecord{tab_id, std::move(title)});
}

void CMultiTabPageWebBrowserUI::OnLoadStart(int tab_id, int browser_id) {
    PostMessage(WM_WEB_LOAD_START, static_cast<WPARAM>(tab_id), browser_id);
}

void CMultiTabPageWebBrowserUI::OnLoadingProgress(int tab_id, int percent) {
    PostMessage(WM_WEB_LOAD_PROGRESS, static_cast<WPARAM>(tab_id), percent);
}

void CMultiTabPageWebBrowserUI::OnLoadEnd(int tab_id, int browser_id, bool ok) {
    // The error code is read now, on the engine's thread, and captured by value, so the task never
    // asks the client later; a successful load carries 0.
    const int error_code = !ok && client_ ? client_->GetLoadErrorCode(browser_id) : 0;
    // The task runs only while the window lives: the loop frees it unrun with the window.
    PostWindowTask(hwnd_, WM_WEB_LOAD_END, [this, tab_id, browser_id, ok, error_code] {
        OnLoadEndOfTab(tab_id, browser_id, ok, error_code);
    });
}

void CMultiTabPageWebBrowserUI::OnLoadError(LoadErrorRecord record) {
    // The load error record is moved into the task and shares WM_WEB_LOAD_END with the load end.
    PostWindowTask(hwnd_, WM_WEB_LOAD_END,
                   [this, record = std::move(record)] { OnLoadErrorMessage(record); });
}

void CMultiTabPageWebBrowserUI::OnLogout(int browser_id) {
    PostMessage(WM_WEB_LOGOUT, 0, browser_id);
}

void CMultiTabPageWebBrowserUI::OnFullscreenModeChange(bool fullscreen) {
    // The bool travels as 1 or 0 in LPARAM, and the handler tests it against zero.
    PostMessage(WM_WEB_FULLSCREEN, 0, fullscreen ? 1 : 0);
}

void CMultiTabPageWebBrowserUI::OnFaceCheck(int browser_id) {
    // The key is registered before the hub is asked. It is the same key that
    // OnFaceRecognitionResult later runs through RunPageResult.
    results_.Register("CLIENT_FACE_RECOGNITION_BLINK", browser_id, "OpenFaceCheck");
    if (hub_ != nullptr) {
        hub_->OnFaceRecognitionRequest();
    }
}

void CMultiTabPageWebBrowserUI::OnFaceMonitor(int browser_id, std::string json) {
    results_.Register("CLIENT_FACE_COLLECTION", browser_id, "OpenFaceMonitor");
    if (hub_ != nullptr) {
        hub_->OnFaceMonitorRequest(std::move(json));
    }
}

void CMultiTabPageWebBrowserUI::OnScreenCutting(int browser_id, std::string json) {
    // Screen cutting registers under the lifecycle key, so its answer comes through
    // OnLifecycleResult and passes the lock_report_ filter.
    results_.Register("CLIENT_WEB_LIFECYCLE", browser_id, "OpenScreenCutting");
    if (hub_ != nullptr) {
        hub_->OnScreenCuttingRequest(std::move(json));
    }
}

void CMultiTabPageWebBrowserUI::OnAllBrowsersClosed() {
    // kCloseFinal in WPARAM marks this as the close that follows the last browser's close.
    PostMessage(WM_CLOSE, kCloseFinal, 0);
}

void CMultiTabPageWebBrowserUI::OnScreenAndCapture(int browser_id, std::string json) {
    results_.Register("CLIENT_SNAP_SHOT", browser_id, "ScreenAndCapture");
    if (hub_ != nullptr) {
        hub_->OnScreenCaptureRequest(std::move(json));
    }
}

void CMultiTabPageWebBrowserUI::OnExamEnd() {
    // The flag is cleared before the window is asked to close with kCloseSecondTab.
    face_check_delivered_ = false;
    PostMessage(WM_CLOSE, kCloseSecondTab, 0);
}

void CMultiTabPageWebBrowserUI::OnExitKey(bool pressed) {
    // From the engine's thread: the request is the window's own close request, handled on its
    // thread by the rule of "关闭".
    if (pressed) {
        PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    }
}

void CMultiTabPageWebBrowserUI::OnZoomChange(int percent) {
    // The percent is posted to the popup window itself, not to this window; without a popup it is
    // dropped.
    if (zoom_popup_ != nullptr) {
        ::PostMessage(zoom_popup_, WM_ZOOM_PERCENT, 0, percent);
    }
}

void CMultiTabPageWebBrowserUI::OnRefocus() {
    PostMessage(WM_REFOCUS_PAGE, 0, 0);
}

void CMultiTabPageWebBrowserUI::OnInputMethodText(std::wstring text) {
    PostNewRecord<std::wstring>(hwnd_, WM_INPUT_METHOD_TEXT, 0, std::move(text));
}

void CMultiTabPageWebBrowserUI::OnUploadConfig(std::string json) {
    if (hub_ != nullptr) {
        hub_->OnUploadUrl(std::move(json));
    }
}

void CMultiTabPageWebBrowserUI::OnCourseData(std::string json) {
    if (hub_ != nullptr) {
        hub_->OnCourseData(std::move(json));
    }
}

void CMultiTabPageWebBrowserUI::OnFormSign(int browser_id, std::string json) {
    // Both the key and the name registered are "CLIENT_FORM_SIGN", and registration happens even
    // when no hub is set.
    results_.Register("CLIENT_FORM_SIGN", browser_id, "CLIENT_FORM_SIGN");
    if (hub_ == nullptr) {
        return;
    }
    // The signer checks the address of the document that asked, as its page process reported
    // it: the browser's own address moves to a load's target while the old page still runs.
    std::string page_url;
    if (client_) {
        // The caller's address from the bridge is preferred; the main frame's current URL is used
        // only when that address is empty.
        page_url = client_->GetBridgeCaller(browser_id, "CLIENT_FORM_SIGN").url;
        CefRefPtr<CefBrowser> browser = client_->GetBrowserById(browser_id);
        if (page_url.empty() && browser && browser->GetMainFrame()) {
            page_url = browser->GetMainFrame()->GetURL();
        }
    }
    hub_->OnFormSignRequest(std::move(json), std::move(page_url));
}

void CMultiTabPageWebBrowserUI::OnCookieUid(std::string uid, std::string extra) {
    if (hub_ != nullptr) {
        hub_->OnCookiesVisited(std::move(uid), std::move(extra));
    }
    // The post happens with or without a hub. It carries LPARAM 0, which makes
    // OnCookiesReadyMessage hide the exit controls.
    PostMessage(WM_WEB_COOKIES_READY, 0, 0);
}

void CMultiTabPageWebBrowserUI::OnCookieVisitDone(int browser_id) {
    // The end of the cookie visit starts the face check: its key is registered and the hub is
    // asked.
    OnFaceCheck(browser_id);
}
