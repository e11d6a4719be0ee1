#pragma once

// The client of the exam window's browsers: it turns the engine's callbacks
// into calls of CBrowserClientDelegate, keeps the table of its browsers,
// decides what happens to popups, downloads, keys and close requests, answers
// the proxy's credential request, dispatches the page bridge's messages and
// runs the window's results in a page's main frame.

#include "browser/bridge_caller.h"
#include "browser/cookie_visitor_ex.h"
#include "browser/page_result_redelivery.h"
#include "foundation/repeated_log_limiter.h"
#include "platform/cef/cef_client.h"
#include "platform/win/win_types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct BrowserRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct BrowserInfo {
    int tab_id = 0;
    BrowserRect rect;
    std::wstring address; // the address the browser was created with
    double zoom_level = 0;
    CefRefPtr<CefBrowser> browser;
};

struct LoadErrorRecord {
    std::wstring address;
    int error_code = 0;
    std::wstring error_text;
};

// Implemented by the exam browser window. Every operation has an empty
// default; texts are UTF-8 unless wide.
class CBrowserClientDelegate {
public:
    virtual ~CBrowserClientDelegate() = default;
    virtual void OnBrowserCreated(int /*tab_id*/, int /*browser_id*/) {}
    virtual void OnOpenUrlInNewTab(std::string /*address*/) {}
    virtual void OnTitleChange(int /*tab_id*/, std::wstring /*title*/) {}
    virtual void OnLoadingStateChange(int /*tab_id*/, bool /*loading*/, bool /*can_go_back*/,
                                      bool /*can_go_forward*/) {}
    virtual void OnLoadStart(int /*tab_id*/, int /*browser_id*/) {}
    virtual void OnLoadingProgress(int /*tab_id*/, int /*percent*/) {}
    virtual void OnLoadEnd(int /*tab_id*/, int /*browser_id*/, bool /*ok*/) {}
    virtual void OnLoadError(LoadErrorRecord) {}
    virtual void OnLogout(int /*browser_id*/) {}
    virtual void OnFullscreenModeChange(bool /*fullscreen*/) {}
    virtual void OnFaceCheck(int /*browser_id*/) {}
    virtual void OnFaceMonitor(int /*browser_id*/, std::string /*json*/) {}
    virtual void OnScreenCutting(int /*browser_id*/, std::string /*json*/) {}
    virtual void OnAllBrowsersClosed() {}
    virtual void OnScreenAndCapture(int /*browser_id*/, std::string /*json*/) {}
    virtual void OnShowClientTitle(std::string /*text*/) {}
    virtual void OnExamEnd() {}
    virtual void OnExitKey(bool /*pressed*/) {}
    virtual void OnZoomChange(int /*percent*/) {}
    virtual void OnRefocus() {}
    virtual void OnInputMethodText(std::wstring /*text*/) {}
    virtual void OnUploadConfig(std::string /*json*/) {}
    virtual void OnCourseData(std::string /*json*/) {}
    virtual void OnFormSign(int /*browser_id*/, std::string /*json*/) {}
};

// The input-method steps of the client: choosing the default input method
// when the first browser is created, and the text of the current one.
class CBrowserInputMethods {
public:
    virtual ~CBrowserInputMethods() = default;
    // False when the input-method check is switched off; the step then waits
    // for a later browser.
    virtual bool OnFirstBrowserCreated() = 0;
    // "description|name", or the name alone without a description.
    virtual std::wstring CurrentInputMethodText() = 0;
};

// The program's input-method steps, over the input-method manager.
std::shared_ptr<CBrowserInputMethods> CreateDefaultBrowserInputMethods();

// Posts a message to the host window (any thread): message, wParam, lParam.
using CHostMessagePoster = std::function<void(unsigned, uintptr_t, intptr_t)>;

class CBrowserClient : public CefClient,
                       public CefLifeSpanHandler,
                       public CefLoadHandler,
                       public CefRequestHandler,
                       public CefDownloadHandler,
                       public CefContextMenuHandler,
                       public CefDisplayHandler,
                       public CefKeyboardHandler,
                       public CefFocusHandler,
                       public CefResourceRequestHandler,
                       public std::enable_shared_from_this<CBrowserClient> {
public:
    enum CloseMode { kCloseOrdinary = 0, kCloseTab = 1, kCloseAll = 4 };

    CBrowserClient();

    // Set up by the window before the first browser is created.
    void SetDelegate(CBrowserClientDelegate* delegate) { delegate_ = delegate; }
    // The exam window: target of the client's posted messages.
    void SetHostWindow(HWND host_window);
    HWND GetHostWindow() const { return host_window_; }
    // Tests and other hosts may take the messages themselves.
    void SetHostWindow(CHostMessagePoster poster) { host_poster_ = std::move(poster); }
    void SetPopupsAsTabs(bool as_tabs) { popups_as_tabs_ = as_tabs; }
    void SetCloseMode(int mode) { close_mode_ = mode; }
    int GetCloseMode() const { return close_mode_; }
    void SetInputMethods(std::shared_ptr<CBrowserInputMethods> input_methods) {
        input_methods_ = std::move(input_methods);
    }
    // Origins ("scheme://host[:port]") whose pages may use the page bridge.
    // The client starts with the configured exam-platform origins and the
    // program's input-method steps.
    void SetBridgeOrigins(std::vector<std::string> origins);
    std::vector<std::string> GetBridgeOrigins();
    CCookieVisitorEx& GetCookieVisitor() { return *cookie_visitor_; }

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return shared_from_this(); }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return shared_from_this(); }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return shared_from_this(); }
    CefRefPtr<CefFocusHandler> GetFocusHandler() override { return shared_from_this(); }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return shared_from_this(); }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return shared_from_this(); }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return shared_from_this(); }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return shared_from_this(); }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CefLifeSpanHandler
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       const std::string& target_url, const std::string& target_frame_name,
                       CefWindowOpenDisposition disposition, bool user_gesture) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // CefLoadHandler
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                              bool can_go_forward) override;
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   int http_status) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int error_code,
                     const std::string& error_text, const std::string& failed_url) override;

    // CefRequestHandler
    bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const std::string& origin_url,
                            bool is_proxy, const std::string& host, int port,
                            const std::string& realm, const std::string& scheme,
                            CefRefPtr<CefAuthCallback> callback) override;
    bool OnCertificateError(CefRefPtr<CefBrowser> browser, int cert_error,
                            const std::string& request_url, CefRefPtr<CefSSLInfo> ssl_info,
                            CefRefPtr<CefCallback> callback) override;
    CefRefPtr<CefResourceRequestHandler>
    GetResourceRequestHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefRequest> request) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                   CefTerminationStatus status) override;
    // CefResourceRequestHandler
    CefReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefRequest> request,
                                        CefRefPtr<CefCallback> callback) override;

    // CefDownloadHandler
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                          const std::string& suggested_name,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override;
    void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback> callback) override;

    // CefContextMenuHandler
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params,
                             CefRefPtr<CefMenuModel> model) override;
    bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefContextMenuParams> params, int command_id,
                              int event_flags) override;

    // CefDisplayHandler
    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         const std::string& url) override;
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const std::string& title) override;
    void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
    void OnLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) override;

    // CefKeyboardHandler
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                       CefEventHandle os_event, bool* is_keyboard_shortcut) override;
    bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                    CefEventHandle os_event) override;

    // CefFocusHandler
    bool OnSetFocus(CefRefPtr<CefBrowser> browser, CefFocusSource source) override;
    void OnGotFocus(CefRefPtr<CefBrowser> browser) override;

    // Operations of the window.
    void AddPendingBrowser(const BrowserInfo& info);
    void RemovePendingBrowser(int tab_id);
    BrowserInfo GetBrowserInfo(int browser_id);
    CefRefPtr<CefBrowser> GetBrowserById(int browser_id);
    void SetBrowserRect(int browser_id, const BrowserRect& rect);
    void ShowBrowser(int browser_id, bool show);
    void SetBrowserVisible(int browser_id, bool show);
    void LoadUrl(int browser_id, const std::wstring& address);
    void ReloadBrowser(int browser_id);
    void ReloadBrowserIgnoreCache(int browser_id);
    void FocusBrowser(int browser_id);
    void ZoomBrowser(int browser_id, bool zoom_in);
    void ResetBrowserZoom(int browser_id);
    void ReportBrowserZoom(int browser_id);
    void ExitPageFullscreen(int browser_id);
    void CloseBrowserById(int browser_id);
    void CloseAllBrowsers(bool force_close);
    // Runs a script in the browser's main frame, only while it shows a page of an accepted
    // origin (checked again by the page process when the script arrives).
    void ExecuteJavaScriptToBrowser(int browser_id, const std::string& script);
    // Runs a result script in the frame that made a bridge call, only while that frame still
    // shows a document of the origin that made the call (checked here and again by the page
    // process when the script arrives).
    void ExecuteJavaScriptInFrame(const BridgeCaller& caller, const std::string& script);
    // Sends a page's result (the script "key(json)") to the frame that asked, as
    // ExecuteJavaScriptInFrame does. A result sent shortly before the page's process dies, or
    // while the page loads again after that, goes (again) once the page has loaded.
    void DeliverPageResult(const BridgeCaller& caller, const std::string& key,
                           const std::string& script);
    // The frame whose bridge call is being dispatched now (inside a delegate call), else the
    // frame of the browser whose call of the named message was accepted last, else the
    // browser's main frame.
    BridgeCaller GetBridgeCaller(int browser_id, const std::string& message_name);
    // Writes the counts of refused bridge calls not yet written to "cefBrowser.txt" (repeats
    // within a second are counted; the client's end writes them too).
    void FlushRefusedCallLog() { refused_log_.Flush(); }
    // The error code of the browser's last failed load (0 when its last load went well).
    int GetLoadErrorCode(int browser_id);
    bool VisitPageCookies(const std::string& address, int browser_id);

    static int ZoomPercent(double level) { return static_cast<int>(level * 25 + 100); }

private:
    // The load state of one browser: 0 a load is running, 1 a load error was
    // seen in the running load, 2 the last load ended without error; the code of
    // the running load's error, kept until the next load starts.
    struct LoadState {
        int state = 0;
        bool failed = false;
        int error_code = 0;
    };

    void Post(unsigned message, uintptr_t wparam, intptr_t lparam);
    void FocusHost(const CefRefPtr<CefBrowser>& browser);
    LoadState& LoadStateOf(int browser_id); // load lock held
    void SetLoadFailed(int browser_id, bool failed);
    bool IsBridgeOrigin(const std::string& url);
    // The first frame from this one up to the top whose origin the bridge
    // does not accept; none when every one is accepted.
    CefRefPtr<CefFrame> FirstRefusedFrame(const CefRefPtr<CefFrame>& frame);
    bool DispatchBridgeMessage(const CefRefPtr<CefBrowser>& browser, const std::string& name,
                               bool one_string, const std::string& text, const std::string& line);
    // The results of a page whose process died: logged when it dies, sent again once the page
    // has loaded, logged as lost when they cannot be.
    void OnPageProcessDied(int browser_id);
    void OnPageLoadEnded(int browser_id, bool ok);
    void OnPageClosed(int browser_id);

    std::mutex load_lock_;
    std::map<int, LoadState> load_states_;

    std::mutex table_lock_;
    std::map<int, BrowserInfo> browsers_;
    std::mutex pending_lock_;
    std::vector<BrowserInfo> pending_;
    std::atomic<int> close_mode_{kCloseOrdinary};
    std::atomic<bool> first_browser_{true};
    std::atomic<bool> cookie_visit_pending_{true};
    std::mutex popup_lock_;
    std::map<std::string, std::string> popups_; // target address -> opener address
    CBrowserClientDelegate* delegate_ = nullptr;
    CefRefPtr<CCookieVisitorEx> cookie_visitor_;
    CHostMessagePoster host_poster_;
    HWND host_window_ = nullptr;
    bool popups_as_tabs_ = false;
    std::shared_ptr<CBrowserInputMethods> input_methods_;
    std::mutex origins_lock_;
    std::vector<std::string> bridge_origins_;
    // A foreign page can call as fast as it likes: a refusal repeated within a second is
    // counted, not written again.
    RepeatedLogLimiter refused_log_{L"cefBrowser.txt", std::chrono::seconds(1)};
    // Per browser and message, the frame whose call was accepted last; and the call being
    // dispatched now (engine's UI thread only).
    std::mutex callers_lock_;
    std::map<std::pair<int, std::string>, BridgeCaller> callers_;
    std::optional<BridgeCaller> dispatching_;
    PageResultRedelivery redelivery_;
    // Automatic reloads after the page process died, per browser (engine's UI thread).
    std::map<int, std::chrono::steady_clock::time_point> crash_reloads_;
};

// The origins the page bridge accepts by default: the exam platform's origin
// from "services.ini", the origin of the "MainWebURL.ini" address and the
// extra origins listed in "services.ini" [browser] bridge_origins.
std::vector<std::string> LoadBridgeOrigins();
