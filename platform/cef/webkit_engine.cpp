#include "platform/cef/webkit_engine.h"

#include "platform/cef/webkit_mapping.h"
#include "platform/cef/webkit_messages.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

class WebKitEngine;
class WebKitBrowser;

template <typename T> struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) {
            g_object_unref(object);
        }
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

std::string ToString(const char* text) {
    return text ? text : "";
}

void RunTask(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
}
gboolean RunTaskOnce(gpointer data) {
    RunTask(data);
    return G_SOURCE_REMOVE;
}
void DeleteTask(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// The browser-side frame: the page's main frame, or a frame as its page process
// reported it (a bridge message's sender: its identifier and the origin of the
// document that made the call; a sub-frame that failed to load: its address).
class WebKitFrame : public CefFrame {
public:
    enum class Address { kView, kReported };
    WebKitFrame(WebKitBrowser* browser, int64_t id, bool main, std::string url,
                Address address = Address::kReported)
        : browser_(browser), id_(id), main_(main), url_(std::move(url)), address_(address) {}
    int64_t GetIdentifier() override { return id_; }
    bool IsMain() override { return main_; }
    std::string GetURL() override;
    void LoadURL(const std::string& url) override;
    void ExecuteJavaScript(const std::string& code, const std::string& script_url,
                           int start_line) override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {}
    CefRefPtr<CefFrame> GetParent() override { return parent_; }
    void SetParent(CefRefPtr<CefFrame> parent) { parent_ = std::move(parent); }
    void Detach() { browser_ = nullptr; }

private:
    WebKitBrowser* browser_;
    int64_t id_;
    bool main_;
    std::string url_;
    Address address_;
    CefRefPtr<CefFrame> parent_;
};

class WebKitHost : public CefBrowserHost {
public:
    explicit WebKitHost(WebKitBrowser* browser) : browser_(browser) {}
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefWindowHandle GetWindowHandle() override;
    std::string GetWindowTitle() override { return {}; }
    void SetFocus(bool focus) override;
    double GetZoomLevel() override { return zoom_level_; }
    void SetZoomLevel(double level) override;
    void SetWindowVisible(bool visible) override;
    void SetWindowRect(const CefRect& rect) override;
    void CloseBrowser(bool force_close) override;
    void Detach() { browser_ = nullptr; }

private:
    WebKitBrowser* browser_;
    double zoom_level_ = 0;
};

class WebKitBrowser : public CefBrowser, public std::enable_shared_from_this<WebKitBrowser> {
public:
    WebKitBrowser(WebKitEngine* engine, int id, CefRefPtr<CefClient> client, WebKitWebView* view,
                  GtkWidget* parent)
        : engine_(engine), id_(id), client_(std::move(client)), view_(view), parent_(parent) {}

    int GetIdentifier() override { return id_; }
    CefRefPtr<CefBrowserHost> GetHost() override { return host_; }
    CefRefPtr<CefFrame> GetMainFrame() override { return main_frame_; }
    // A sub-frame known only by the identifier the page process gave it: its
    // scripts are handed to the page process, which runs them in that frame.
    CefRefPtr<CefFrame> GetFrame(int64_t identifier) override {
        return std::make_shared<WebKitFrame>(this, identifier, false, std::string());
    }
    bool IsLoading() override { return view_ && webkit_web_view_is_loading(view_); }
    bool CanGoBack() override { return view_ && webkit_web_view_can_go_back(view_); }
    bool CanGoForward() override { return view_ && webkit_web_view_can_go_forward(view_); }
    void StopLoad() override {
        if (view_) {
            webkit_web_view_stop_loading(view_);
        }
    }
    // After a failed load the view keeps no page of the failed address (the engine's own
    // error page is not shown): a reload asks for that address again.
    void Reload() override {
        if (!view_) {
            return;
        }
        if (!failed_uri_.empty()) {
            Load(failed_uri_);
        } else {
            webkit_web_view_reload(view_);
        }
    }
    void ReloadIgnoreCache() override {
        if (!view_) {
            return;
        }
        if (!failed_uri_.empty()) {
            Load(failed_uri_);
        } else {
            webkit_web_view_reload_bypass_cache(view_);
        }
    }

    void Attach();
    void Load(const std::string& url);
    void Close(bool force_close);
    // view_destroyed: GTK is already destroying the view (its window went).
    void Destroy(bool view_destroyed = false);

    WebKitEngine* engine_;
    int id_;
    CefRefPtr<CefClient> client_;
    WebKitWebView* view_;
    GtkWidget* parent_;
    CefRefPtr<WebKitHost> host_;
    CefRefPtr<WebKitFrame> main_frame_;
    bool closing_ = false;
    // Whether the page's focused element takes text (reported by the page process).
    bool editable_focus_ = false;
    // The address of the main frame's last load when it failed (no page of it is shown).
    std::string failed_uri_;
    // Addresses that frames were asked to load: a resource of one of them that is not the
    // main frame's is a sub-frame's document, whose failure the client hears of.
    std::set<std::string> frame_navigations_;
};

// ---- callbacks handed to the client -----------------------------------------------------------

class AuthCallback : public CefAuthCallback {
public:
    explicit AuthCallback(WebKitAuthenticationRequest* request)
        : request_(GObjectPtr<WebKitAuthenticationRequest>(
              WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request)))) {}
    ~AuthCallback() override {
        if (!answered_) {
            webkit_authentication_request_cancel(request_.get());
        }
    }
    void Continue(const std::string& username, const std::string& password) override {
        if (answered_) {
            return;
        }
        answered_ = true;
        WebKitCredential* credential = webkit_credential_new(username.c_str(), password.c_str(),
                                                             WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
        webkit_authentication_request_authenticate(request_.get(), credential);
        webkit_credential_free(credential);
    }
    void Cancel() override {
        if (!answered_) {
            answered_ = true;
            webkit_authentication_request_cancel(request_.get());
        }
    }

private:
    GObjectPtr<WebKitAuthenticationRequest> request_;
    bool answered_ = false;
};

class NoCallback : public CefCallback {
public:
    void Continue() override {}
    void Cancel() override {}
};

class TlsInfo : public CefSSLInfo {
public:
    explicit TlsInfo(int status) : status_(status) {}
    int GetCertStatus() override { return status_; }

private:
    int status_;
};

class UriRequest : public CefRequest {
public:
    UriRequest(std::string url, CefResourceType type) : url_(std::move(url)), type_(type) {}
    std::string GetURL() override { return url_; }
    CefResourceType GetResourceType() override { return type_; }
    std::string GetReferrerURL() override { return referrer_; }
    void SetReferrer(const std::string& referrer_url, CefReferrerPolicy) override {
        referrer_ = referrer_url;
    }

private:
    std::string url_;
    CefResourceType type_;
    std::string referrer_;
};

class ContextMenuModel : public CefMenuModel {
public:
    explicit ContextMenuModel(WebKitContextMenu* menu) : menu_(menu) {}
    bool Clear() override {
        webkit_context_menu_remove_all(menu_);
        return true;
    }
    size_t GetCount() override { return webkit_context_menu_get_n_items(menu_); }

private:
    WebKitContextMenu* menu_;
};

class Download : public CefDownloadItem {
public:
    Download(WebKitDownload* download, unsigned id)
        : download_(WEBKIT_DOWNLOAD(g_object_ref(download))), id_(id) {}
    unsigned GetId() override { return id_; }
    bool IsInProgress() override { return !complete && !canceled; }
    bool IsComplete() override { return complete; }
    bool IsCanceled() override { return canceled; }
    int GetPercentComplete() override {
        const int64_t total = GetTotalBytes();
        if (total <= 0) {
            return -1;
        }
        return static_cast<int>(GetReceivedBytes() * 100 / total);
    }
    int64_t GetTotalBytes() override {
        WebKitURIResponse* response = webkit_download_get_response(download_.get());
        return response ? static_cast<int64_t>(webkit_uri_response_get_content_length(response))
                        : -1;
    }
    int64_t GetReceivedBytes() override {
        return static_cast<int64_t>(webkit_download_get_received_data_length(download_.get()));
    }
    std::string GetFullPath() override {
        const char* destination = webkit_download_get_destination(download_.get());
        if (!destination) {
            return {};
        }
        gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
        std::string result = path ? path : destination;
        g_free(path);
        return result;
    }
    std::string GetURL() override {
        WebKitURIRequest* request = webkit_download_get_request(download_.get());
        return request ? ToString(webkit_uri_request_get_uri(request)) : std::string();
    }
    std::string GetSuggestedFileName() override { return suggested; }

    WebKitDownload* Get() { return download_.get(); }
    bool complete = false;
    bool canceled = false;
    std::string suggested;

private:
    GObjectPtr<WebKitDownload> download_;
    unsigned id_;
};

class BeforeDownloadCallback : public CefBeforeDownloadCallback {
public:
    void Continue(const std::string& download_path, bool) override {
        continued = true;
        path = download_path;
    }
    bool continued = false;
    std::string path;
};

class DownloadItemCallback : public CefDownloadItemCallback {
public:
    explicit DownloadItemCallback(WebKitDownload* download) : download_(download) {}
    void Cancel() override { webkit_download_cancel(download_); }

private:
    WebKitDownload* download_;
};

// ---- cookies ----------------------------------------------------------------------------------

class WebKitCookies : public CefCookieManager {
public:
    explicit WebKitCookies(WebKitCookieManager* manager) : manager_(manager) {}

    bool VisitUrlCookies(const std::string& url, bool include_http_only,
                         CefRefPtr<CefCookieVisitor> visitor) override {
        if (!visitor) {
            return false;
        }
        auto* context = new VisitContext{visitor, include_http_only};
        webkit_cookie_manager_get_cookies(manager_, url.c_str(), nullptr, &OnCookies, context);
        return true;
    }

    bool SetCookie(const std::string& url, const CefCookie& cookie) override {
        std::string domain = cookie.domain;
        if (domain.empty()) {
            GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
            if (!uri) {
                return false;
            }
            domain = ToString(g_uri_get_host(uri));
            g_uri_unref(uri);
        }
        SoupCookie* soup =
            soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(),
                            cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
        soup_cookie_set_secure(soup, cookie.secure);
        soup_cookie_set_http_only(soup, cookie.httponly);
        if (cookie.has_expires) {
            GDateTime* expires = g_date_time_new_from_unix_utc(cookie.expires);
            soup_cookie_set_expires(soup, expires);
            g_date_time_unref(expires);
        }
        webkit_cookie_manager_add_cookie(manager_, soup, nullptr, nullptr, nullptr);
        soup_cookie_free(soup);
        return true;
    }

    bool DeleteCookies(const std::string& url, const std::string& cookie_name) override {
        GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
        if (!uri) {
            return false;
        }
        std::string host = ToString(g_uri_get_host(uri));
        g_uri_unref(uri);
        if (host.empty()) {
            return false;
        }
        // Every cookie of the host and its parent domains, whatever its path
        // and scheme: the cookies sent to the address alone would leave out
        // those set for a deeper path or for secure connections only.
        auto* context = new DeleteContext{manager_, cookie_name, std::move(host)};
        webkit_cookie_manager_get_all_cookies(manager_, nullptr, &OnCookiesToDelete, context);
        return true;
    }

private:
    struct VisitContext {
        CefRefPtr<CefCookieVisitor> visitor;
        bool include_http_only;
    };
    struct DeleteContext {
        WebKitCookieManager* manager;
        std::string name;
        std::string host;
    };

    static CefCookie FromSoup(SoupCookie* soup) {
        CefCookie cookie;
        cookie.name = ToString(soup_cookie_get_name(soup));
        cookie.value = ToString(soup_cookie_get_value(soup));
        cookie.domain = ToString(soup_cookie_get_domain(soup));
        cookie.path = ToString(soup_cookie_get_path(soup));
        cookie.secure = soup_cookie_get_secure(soup);
        cookie.httponly = soup_cookie_get_http_only(soup);
        if (GDateTime* expires = soup_cookie_get_expires(soup)) {
            cookie.has_expires = true;
            cookie.expires = g_date_time_to_unix(expires);
        }
        return cookie;
    }

    static void OnCookies(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<VisitContext> context(static_cast<VisitContext*>(data));
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                               result, nullptr);
        std::vector<CefCookie> cookies;
        for (GList* item = list; item; item = item->next) {
            CefCookie cookie = FromSoup(static_cast<SoupCookie*>(item->data));
            if (context->include_http_only || !cookie.httponly) {
                cookies.push_back(cookie);
            }
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        const int total = static_cast<int>(cookies.size());
        for (int i = 0; i < total; ++i) {
            bool delete_cookie = false;
            if (!context->visitor->Visit(cookies[i], i, total, delete_cookie)) {
                break;
            }
        }
    }

    static void OnCookiesToDelete(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DeleteContext> context(static_cast<DeleteContext*>(data));
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                   result, nullptr);
        for (GList* item = list; item; item = item->next) {
            auto* soup = static_cast<SoupCookie*>(item->data);
            if (!soup_cookie_domain_matches(soup, context->host.c_str())) {
                continue;
            }
            if (context->name.empty() || context->name == ToString(soup_cookie_get_name(soup))) {
                webkit_cookie_manager_delete_cookie(context->manager, soup, nullptr, nullptr,
                                                    nullptr);
            }
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    }

    WebKitCookieManager* manager_;
};

// ---- the engine -------------------------------------------------------------------------------

class WebKitEngine : public CefEngine, public std::enable_shared_from_this<WebKitEngine> {
public:
    explicit WebKitEngine(CefWebKitDialogs dialogs) : dialogs_(std::move(dialogs)) {}

    bool Initialize(const CefSettings& settings, CefRefPtr<CefApp>,
                    CefRefPtr<CefCommandLine> command_line) override;
    void Shutdown() override;
    bool Start(const CefSettings& settings, const CefRefPtr<CefCommandLine>& command_line);
    bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                       const std::string& url, const CefBrowserSettings& settings) override;
    CefRefPtr<CefCookieManager> GetCookieManager() override { return cookies_; }
    bool PostTask(CefThreadId, std::function<void()> task) override {
        g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, &RunTaskOnce,
                                   new std::function<void()>(std::move(task)), &DeleteTask);
        return true;
    }
    bool CurrentlyOn(CefThreadId) override { return std::this_thread::get_id() == ui_thread_; }
    bool IsKeyHeld(int virtual_key) override {
        std::lock_guard<std::mutex> guard(keys_lock_);
        return held_keys_.count(virtual_key) != 0;
    }
    bool RegisterExtension(const std::string&, const std::string&,
                           CefRefPtr<CefV8Handler>) override {
        return false; // extensions live in the page process
    }
    CefRect GetPrimaryScreenRect() override;
    std::string RunSaveFileDialog(CefWindowHandle owner, const std::string& suggested) override;
    void ShowMessageBox(CefWindowHandle owner, const std::string& text,
                        const std::string& caption) override;

    void SetKeyHeld(int virtual_key, bool held) {
        std::lock_guard<std::mutex> guard(keys_lock_);
        if (held) {
            held_keys_.insert(virtual_key);
        } else {
            held_keys_.erase(virtual_key);
        }
    }
    void ForgetHeldKeys() {
        std::lock_guard<std::mutex> guard(keys_lock_);
        held_keys_.clear();
    }
    void Forget(int browser_id) { browsers_.erase(browser_id); }
    WebKitBrowser* BrowserOfView(WebKitWebView* view) {
        for (auto& [id, browser] : browsers_) {
            if (browser->view_ == view) {
                return browser.get();
            }
        }
        return nullptr;
    }

    WebKitWebContext* context_ = nullptr;
    WebKitWebsiteDataManager* data_manager_ = nullptr;
    std::string user_agent_;

private:
    CefWebKitDialogs dialogs_;
    std::thread::id ui_thread_ = std::this_thread::get_id();
    std::mutex keys_lock_;
    std::set<int> held_keys_;
    std::map<int, CefRefPtr<WebKitBrowser>> browsers_;
    CefRefPtr<WebKitCookies> cookies_;
    int next_id_ = 1;
    unsigned next_download_id_ = 1;

public:
    unsigned NextDownloadId() { return next_download_id_++; }
};

CefRefPtr<WebKitBrowser> Lock(WebKitBrowser* browser) {
    return browser ? browser->shared_from_this() : nullptr;
}

// ---- frame and host ---------------------------------------------------------------------------

std::string WebKitFrame::GetURL() {
    // The view's address moves to a load's target as soon as the load starts (and to each
    // redirect's), while the old document still runs: a frame reported by its page process
    // keeps the address of the document that was there.
    if (address_ == Address::kView && main_ && browser_ && browser_->view_) {
        return ToString(webkit_web_view_get_uri(browser_->view_));
    }
    return url_;
}

void WebKitFrame::LoadURL(const std::string& url) {
    if (browser_) {
        browser_->Load(url);
    }
}

void WebKitFrame::ExecuteJavaScript(const std::string& code, const std::string& script_url, int) {
    if (!browser_ || !browser_->view_) {
        return;
    }
    if (main_ && script_url.empty()) {
        webkit_web_view_evaluate_javascript(browser_->view_, code.c_str(),
                                            static_cast<gssize>(code.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return;
    }
    // A script given with an address runs only while the frame shows a document of that
    // address's origin, which only the page process knows for sure (the view's address may
    // already be that of a load still under way): the page process runs it, in the main frame
    // or in the sub-frame of this identifier.
    webkit_web_view_send_message_to_page(
        browser_->view_,
        webkit_user_message_new(kRunScriptMessageName,
                                g_variant_new("(xbss)", static_cast<gint64>(id_),
                                              main_ ? TRUE : FALSE, code.c_str(),
                                              script_url.c_str())),
        nullptr, nullptr, nullptr);
}

CefRefPtr<CefBrowser> WebKitFrame::GetBrowser() {
    return Lock(browser_);
}

CefRefPtr<CefBrowser> WebKitHost::GetBrowser() {
    return Lock(browser_);
}

CefWindowHandle WebKitHost::GetWindowHandle() {
    return browser_ ? static_cast<CefWindowHandle>(browser_->view_) : nullptr;
}

void WebKitHost::SetFocus(bool focus) {
    if (browser_ && browser_->view_ && focus) {
        gtk_widget_grab_focus(GTK_WIDGET(browser_->view_));
    }
}

void WebKitHost::SetZoomLevel(double level) {
    zoom_level_ = level;
    if (browser_ && browser_->view_) {
        webkit_web_view_set_zoom_level(browser_->view_, CefZoomLevelToFactor(level));
    }
}

void WebKitHost::SetWindowVisible(bool visible) {
    if (browser_ && browser_->view_) {
        gtk_widget_set_visible(GTK_WIDGET(browser_->view_), visible);
    }
}

void WebKitHost::SetWindowRect(const CefRect& rect) {
    if (!browser_ || !browser_->view_) {
        return;
    }
    GtkWidget* widget = GTK_WIDGET(browser_->view_);
    if (browser_->parent_ && GTK_IS_FIXED(browser_->parent_)) {
        gtk_fixed_move(GTK_FIXED(browser_->parent_), widget, rect.x, rect.y);
    }
    gtk_widget_set_size_request(widget, std::max(rect.width, 1), std::max(rect.height, 1));
}

void WebKitHost::CloseBrowser(bool force_close) {
    if (browser_) {
        browser_->Close(force_close);
    }
}

// ---- signals ----------------------------------------------------------------------------------

WebKitBrowser* From(gpointer data) {
    return static_cast<WebKitBrowser*>(data);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    if (event == WEBKIT_LOAD_COMMITTED) {
        browser->failed_uri_.clear();
    }
    CefRefPtr<CefLoadHandler> handler = browser->client_->GetLoadHandler();
    if (!handler) {
        return;
    }
    if (event == WEBKIT_LOAD_STARTED) {
        handler->OnLoadingStateChange(browser, true, browser->CanGoBack(), browser->CanGoForward());
        handler->OnLoadStart(browser, browser->main_frame_);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
        WebKitURIResponse* response =
            resource ? webkit_web_resource_get_response(resource) : nullptr;
        const int status =
            response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
        handler->OnLoadEnd(browser, browser->main_frame_, status);
        handler->OnLoadingStateChange(browser, false, browser->CanGoBack(),
                                      browser->CanGoForward());
    }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                      gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    const int code = CefChromiumErrorFromWebKit(g_quark_to_string(error->domain), error->code);
    if (code != cef_errorcode::kAborted) {
        browser->failed_uri_ = ToString(failing_uri);
    }
    if (CefRefPtr<CefLoadHandler> handler = browser->client_->GetLoadHandler()) {
        handler->OnLoadError(browser, browser->main_frame_, code, ToString(error->message),
                             ToString(failing_uri));
    }
    // Handled: the engine's own error page would be a second load that ends well, after which
    // the tab would show that page instead of its error panel.
    return TRUE;
}

// A sub-frame's document that failed to load, and any resource of the page whose server
// failed the certificate check, reach the client as a browser does report them.
struct ResourceWatch {
    std::weak_ptr<WebKitBrowser> browser;
    bool frame_document = false;
    // A certificate failure is reported once, as such, not again as a failed load.
    bool certificate_failed = false;
};

void OnResourceFailed(WebKitWebResource* resource, GError* error, gpointer data) {
    auto* watch = static_cast<ResourceWatch*>(data);
    CefRefPtr<WebKitBrowser> browser = watch->browser.lock();
    if (!browser || !browser->view_ || !watch->frame_document || watch->certificate_failed) {
        return;
    }
    if (CefRefPtr<CefLoadHandler> handler = browser->client_->GetLoadHandler()) {
        const std::string uri = ToString(webkit_web_resource_get_uri(resource));
        handler->OnLoadError(
            browser, std::make_shared<WebKitFrame>(browser.get(), -1, false, uri),
            CefChromiumErrorFromWebKit(g_quark_to_string(error->domain), error->code),
            ToString(error->message), uri);
    }
}

void OnResourceTlsFailed(WebKitWebResource* resource, GTlsCertificate*, GTlsCertificateFlags errors,
                         gpointer data) {
    auto* watch = static_cast<ResourceWatch*>(data);
    watch->certificate_failed = true;
    CefRefPtr<WebKitBrowser> browser = watch->browser.lock();
    if (!browser || !browser->view_) {
        return;
    }
    if (CefRefPtr<CefRequestHandler> handler = browser->client_->GetRequestHandler()) {
        handler->OnCertificateError(browser, CefChromiumCertErrorFromTlsFlags(errors),
                                    ToString(webkit_web_resource_get_uri(resource)),
                                    std::make_shared<TlsInfo>(static_cast<int>(errors)),
                                    std::make_shared<NoCallback>());
    }
}

void OnResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                           gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    // The main frame's own document is reported by the view's load signals.
    if (resource == webkit_web_view_get_main_resource(view)) {
        browser->frame_navigations_.erase(ToString(webkit_web_resource_get_uri(resource)));
        return;
    }
    auto* watch = new ResourceWatch{browser, false};
    watch->frame_document =
        browser->frame_navigations_.erase(ToString(webkit_web_resource_get_uri(resource))) != 0;
    g_signal_connect_data(
        resource, "failed", G_CALLBACK(OnResourceFailed), watch,
        [](gpointer p, GClosure*) { delete static_cast<ResourceWatch*>(p); }, GConnectFlags(0));
    g_signal_connect(resource, "failed-with-tls-errors", G_CALLBACK(OnResourceTlsFailed), watch);
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    CefTerminationStatus status = TS_ABNORMAL_TERMINATION;
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        status = TS_PROCESS_CRASHED;
        break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        status = TS_PROCESS_OOM;
        break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        status = TS_PROCESS_WAS_KILLED;
        break;
    }
    if (CefRefPtr<CefRequestHandler> handler = browser->client_->GetRequestHandler()) {
        handler->OnRenderProcessTerminated(browser, status);
    }
}

gboolean OnTlsFailed(WebKitWebView*, gchar* failing_uri, GTlsCertificate*,
                     GTlsCertificateFlags errors, gpointer data) {
    // Certificates are always checked: the client is told, the load stops.
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    browser->failed_uri_ = ToString(failing_uri);
    if (CefRefPtr<CefRequestHandler> handler = browser->client_->GetRequestHandler()) {
        handler->OnCertificateError(
            browser, CefChromiumCertErrorFromTlsFlags(errors), ToString(failing_uri),
            std::make_shared<TlsInfo>(static_cast<int>(errors)), std::make_shared<NoCallback>());
    }
    return TRUE;
}

void OnUriChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    if (CefRefPtr<CefDisplayHandler> handler = browser->client_->GetDisplayHandler()) {
        handler->OnAddressChange(browser, browser->main_frame_,
                                 ToString(webkit_web_view_get_uri(view)));
    }
}

void OnTitleChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    if (CefRefPtr<CefDisplayHandler> handler = browser->client_->GetDisplayHandler()) {
        handler->OnTitleChange(browser, ToString(webkit_web_view_get_title(view)));
    }
}

void OnProgressChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    if (CefRefPtr<CefDisplayHandler> handler = browser->client_->GetDisplayHandler()) {
        handler->OnLoadingProgressChange(browser,
                                         webkit_web_view_get_estimated_load_progress(view));
    }
}

gboolean OnFullscreen(WebKitWebView*, gpointer data, bool fullscreen) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    if (CefRefPtr<CefDisplayHandler> handler = browser->client_->GetDisplayHandler()) {
        handler->OnFullscreenModeChange(browser, fullscreen);
    }
    return FALSE;
}
gboolean OnEnterFullscreen(WebKitWebView* view, gpointer data) {
    return OnFullscreen(view, data, true);
}
gboolean OnLeaveFullscreen(WebKitWebView* view, gpointer data) {
    return OnFullscreen(view, data, false);
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    CefRefPtr<CefContextMenuHandler> handler = browser->client_->GetContextMenuHandler();
    if (!handler) {
        return FALSE;
    }
    auto model = std::make_shared<ContextMenuModel>(menu);
    handler->OnBeforeContextMenu(browser, browser->main_frame_, nullptr, model);
    return model->GetCount() == 0 ? TRUE : FALSE; // an emptied menu is not shown
}

gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    CefRefPtr<CefRequestHandler> handler = browser->client_->GetRequestHandler();
    auto callback = std::make_shared<AuthCallback>(request);
    const char* scheme = "basic";
    switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
        scheme = "digest";
        break;
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
        scheme = "ntlm";
        break;
    case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE:
        scheme = "negotiate";
        break;
    default:
        break;
    }
    const bool answered =
        handler &&
        handler->GetAuthCredentials(
            browser, ToString(webkit_web_view_get_uri(browser->view_)),
            webkit_authentication_request_is_for_proxy(request),
            ToString(webkit_authentication_request_get_host(request)),
            static_cast<int>(webkit_authentication_request_get_port(request)),
            ToString(webkit_authentication_request_get_realm(request)), scheme, callback);
    if (!answered) {
        callback->Cancel();
    }
    return TRUE;
}

// A page's request for a new window goes to the client, which decides where it opens; no
// separate popup windows exist here.
void AskForPopup(WebKitBrowser* browser_data, WebKitNavigationAction* action) {
    CefRefPtr<WebKitBrowser> browser = Lock(browser_data);
    if (!browser || action == nullptr) {
        return;
    }
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string target = ToString(webkit_uri_request_get_uri(request));
    const char* frame_name = webkit_navigation_action_get_frame_name(action);
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    if (CefRefPtr<CefLifeSpanHandler> handler = browser->client_->GetLifeSpanHandler()) {
        handler->OnBeforePopup(browser, browser->main_frame_, target, ToString(frame_name),
                               WOD_NEW_FOREGROUND_TAB, gesture);
    }
}

// Script's window.open() asks for a new view without a new-window decision first: without this
// answer the page's request went nowhere.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    AskForPopup(From(data), action);
    return nullptr;
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // Frames are asked to load only so many addresses at once; a longer list is stale.
        constexpr size_t kMaxFrameNavigations = 64;
        WebKitBrowser* browser = From(data);
        if (browser->frame_navigations_.size() >= kMaxFrameNavigations) {
            browser->frame_navigations_.clear();
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        browser->frame_navigations_.insert(
            ToString(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))));
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        AskForPopup(From(data), webkit_navigation_policy_decision_get_navigation_action(
                                    WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    const bool down = event->type == GDK_KEY_PRESS;
    const int vk = CefVirtualKeyFromKeysym(event->keyval);
    browser->engine_->SetKeyHeld(vk, down);
    // Ctrl may have been let go while another window had the focus; the
    // event's own modifier state says whether it is down now.
    if (vk != cef_vk::kControl) {
        browser->engine_->SetKeyHeld(cef_vk::kControl, (event->state & GDK_CONTROL_MASK) != 0);
    }
    CefRefPtr<CefKeyboardHandler> handler = browser->client_->GetKeyboardHandler();
    if (!handler || vk == 0) {
        return FALSE;
    }
    CefKeyEvent key;
    key.type = down ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
    key.windows_key_code = vk;
    key.native_key_code = event->hardware_keycode;
    key.modifiers = ((event->state & GDK_CONTROL_MASK) ? EVENTFLAG_CONTROL_DOWN : 0) |
                    ((event->state & GDK_SHIFT_MASK) ? EVENTFLAG_SHIFT_DOWN : 0) |
                    ((event->state & GDK_MOD1_MASK) ? EVENTFLAG_ALT_DOWN : 0);
    key.focus_on_editable_field = browser->editable_focus_;
    const CefNativeKeyMessage native{down ? kNativeKeyDown : kNativeKeyUp,
                                     static_cast<uint64_t>(vk), 0};
    bool shortcut = false;
    if (handler->OnPreKeyEvent(browser, key, &native, &shortcut)) {
        return TRUE;
    }
    return handler->OnKeyEvent(browser, key, &native) ? TRUE : FALSE;
}

// A view that goes with its window (the client kept it at DoClose) closes
// its browser too, so the client hears OnBeforeClose for every browser.
void OnViewDestroyed(GtkWidget*, gpointer data) {
    Lock(From(data))->Destroy(true);
}

gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    if (CefRefPtr<CefFocusHandler> handler = browser->client_->GetFocusHandler()) {
        handler->OnSetFocus(browser, FOCUS_SOURCE_SYSTEM);
        handler->OnGotFocus(browser);
    }
    return FALSE;
}

// A key let go while another window has the focus never reaches the view,
// so nothing counts as held once the view has lost the focus.
gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
    Lock(From(data))->engine_->ForgetHeldKeys();
    return FALSE;
}

gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sxbasas)"))) {
        return FALSE;
    }
    const gchar* frame_url = nullptr;
    gint64 frame_id = 0;
    gboolean frame_main = FALSE;
    GVariantIter* arguments = nullptr;
    GVariantIter* ancestors = nullptr;
    g_variant_get(parameters, "(&sxbasas)", &frame_url, &frame_id, &frame_main, &arguments,
                  &ancestors);
    CefRefPtr<CefProcessMessage> process_message =
        CefProcessMessage::Create(ToString(webkit_user_message_get_name(message)));
    const gchar* argument = nullptr;
    size_t index = 0;
    while (g_variant_iter_next(arguments, "&s", &argument)) {
        process_message->GetArgumentList()->SetString(index++, ToString(argument));
    }
    g_variant_iter_free(arguments);
    // The origins of the frames that embed the sender, nearest first: each
    // stands in as a parent frame that knows only its address.
    std::vector<std::string> ancestor_origins;
    const gchar* origin = nullptr;
    while (g_variant_iter_next(ancestors, "&s", &origin)) {
        ancestor_origins.push_back(ToString(origin));
    }
    g_variant_iter_free(ancestors);
    if (process_message->GetName() == kFocusMessageName) {
        browser->editable_focus_ = process_message->GetArgumentList()->GetString(0) == "1";
        return TRUE;
    }
    auto frame = std::make_shared<WebKitFrame>(browser.get(), frame_id, frame_main != FALSE,
                                               ToString(frame_url));
    CefRefPtr<WebKitFrame> child = frame;
    for (size_t i = 0; i < ancestor_origins.size(); ++i) {
        auto parent = std::make_shared<WebKitFrame>(nullptr, -1, i + 1 == ancestor_origins.size(),
                                                    ancestor_origins[i]);
        child->SetParent(parent);
        child = parent;
    }
    browser->client_->OnProcessMessageReceived(browser, frame, PID_RENDERER, process_message);
    frame->Detach();
    return TRUE;
}

// Downloads: the client chooses where a download goes and hears when it ends.
struct DownloadState {
    CefRefPtr<WebKitBrowser> browser;
    CefRefPtr<Download> item;
};

gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    CefRefPtr<CefDownloadHandler> handler = state->browser->client_->GetDownloadHandler();
    auto callback = std::make_shared<BeforeDownloadCallback>();
    state->item->suggested = ToString(suggested);
    if (handler) {
        handler->OnBeforeDownload(state->browser, state->item, state->item->suggested, callback);
    }
    if (!callback->continued) {
        webkit_download_cancel(download);
        return TRUE;
    }
    gchar* uri = g_filename_to_uri(callback->path.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri ? uri : callback->path.c_str());
    g_free(uri);
    return TRUE;
}

void ReportDownload(DownloadState* state, WebKitDownload* download) {
    if (CefRefPtr<CefDownloadHandler> handler = state->browser->client_->GetDownloadHandler()) {
        handler->OnDownloadUpdated(state->browser, state->item,
                                   std::make_shared<DownloadItemCallback>(download));
    }
}

void OnDownloadFinished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    if (!state->item->canceled) {
        state->item->complete = true;
        ReportDownload(state, download);
    }
}

void OnDownloadFailed(WebKitDownload* download, GError*, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    state->item->canceled = true;
    ReportDownload(state, download);
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* engine = static_cast<WebKitEngine*>(data);
    WebKitBrowser* browser = engine->BrowserOfView(webkit_download_get_web_view(download));
    if (!browser) {
        webkit_download_cancel(download);
        return;
    }
    auto* state = new DownloadState{Lock(browser),
                                    std::make_shared<Download>(download, engine->NextDownloadId())};
    g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), state);
    g_signal_connect(download, "failed", G_CALLBACK(OnDownloadFailed), state);
    g_signal_connect(download, "finished", G_CALLBACK(OnDownloadFinished), state);
    g_object_set_data_full(G_OBJECT(download), "qs-download-state", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
}

// ---- browser ----------------------------------------------------------------------------------

void WebKitBrowser::Attach() {
    host_ = std::make_shared<WebKitHost>(this);
    main_frame_ = std::make_shared<WebKitFrame>(
        this, static_cast<int64_t>(webkit_web_view_get_page_id(view_)), true, std::string(),
        WebKitFrame::Address::kView);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(OnTlsFailed), this);
    g_signal_connect(view_, "resource-load-started", G_CALLBACK(OnResourceLoadStarted), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(OnUriChanged), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(OnTitleChanged), this);
    g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(OnProgressChanged), this);
    g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), this);
    g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(OnLeaveFullscreen), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(view_, "authenticate", G_CALLBACK(OnAuthenticate), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(view_, "key-release-event", G_CALLBACK(OnKey), this);
    g_signal_connect(view_, "focus-in-event", G_CALLBACK(OnFocusIn), this);
    g_signal_connect(view_, "focus-out-event", G_CALLBACK(OnFocusOut), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(OnUserMessage), this);
    g_signal_connect(view_, "destroy", G_CALLBACK(OnViewDestroyed), this);
}

void WebKitBrowser::Load(const std::string& url) {
    if (!view_) {
        return;
    }
    failed_uri_.clear();
    // Main-frame loads asked for by the program pass the client's resource
    // hook first, which may give them a referrer.
    auto request = std::make_shared<UriRequest>(url, RT_MAIN_FRAME);
    if (CefRefPtr<CefRequestHandler> handler = client_->GetRequestHandler()) {
        if (auto resource =
                handler->GetResourceRequestHandler(shared_from_this(), main_frame_, request)) {
            resource->OnBeforeResourceLoad(shared_from_this(), main_frame_, request,
                                           std::make_shared<NoCallback>());
        }
    }
    WebKitURIRequest* uri_request = webkit_uri_request_new(url.c_str());
    if (!request->GetReferrerURL().empty()) {
        if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uri_request)) {
            soup_message_headers_replace(headers, "Referer", request->GetReferrerURL().c_str());
        }
    }
    webkit_web_view_load_request(view_, uri_request);
    g_object_unref(uri_request);
}

void WebKitBrowser::Close(bool) {
    if (closing_ || !view_) {
        return;
    }
    CefRefPtr<CefLifeSpanHandler> handler = client_->GetLifeSpanHandler();
    if (handler && handler->DoClose(shared_from_this())) {
        return; // the client keeps the view; it goes with its parent window
    }
    Destroy();
}

void WebKitBrowser::Destroy(bool view_destroyed) {
    if (closing_) {
        return;
    }
    closing_ = true;
    CefRefPtr<WebKitBrowser> self = shared_from_this();
    if (CefRefPtr<CefLifeSpanHandler> handler = client_->GetLifeSpanHandler()) {
        handler->OnBeforeClose(self);
    }
    g_signal_handlers_disconnect_by_data(view_, this);
    if (!view_destroyed) {
        gtk_widget_destroy(GTK_WIDGET(view_));
    }
    g_object_unref(view_);
    view_ = nullptr;
    host_->Detach();
    main_frame_->Detach();
    engine_->Forget(id_);
}

// ---- engine -----------------------------------------------------------------------------------

bool WebKitEngine::Initialize(const CefSettings& settings, CefRefPtr<CefApp>,
                              CefRefPtr<CefCommandLine> command_line) {
    ui_thread_ = std::this_thread::get_id();
    // Chromium's switches for the cache folder, the user agent and the
    // language stand in for the settings when given.
    CefSettings effective = settings;
    if (command_line) {
        if (command_line->HasSwitch("cache-path") && effective.cache_path.empty()) {
            effective.cache_path = command_line->GetSwitchValue("cache-path");
        }
        if (command_line->HasSwitch("user-agent")) {
            effective.user_agent = command_line->GetSwitchValue("user-agent");
        }
        if (command_line->HasSwitch("lang")) {
            effective.accept_language_list = command_line->GetSwitchValue("lang");
        }
    }
    return Start(effective, command_line);
}

bool WebKitEngine::Start(const CefSettings& settings,
                         const CefRefPtr<CefCommandLine>& command_line) {
    if (settings.cache_path.empty()) {
        data_manager_ = webkit_website_data_manager_new_ephemeral();
    } else {
        const std::string cache = settings.cache_path + "/cache";
        const std::string data = settings.cache_path + "/data";
        data_manager_ = webkit_website_data_manager_new(
            "base-cache-directory", cache.c_str(), "base-data-directory", data.c_str(), nullptr);
    }
    webkit_website_data_manager_set_tls_errors_policy(data_manager_, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    if (command_line) {
        // Chromium's proxy switches: the first endpoint of the list is the
        // proxy; WebKit has no fall-back list.
        const std::string proxy = command_line->GetSwitchValue("proxy-server");
        if (command_line->HasSwitch("no-proxy-server") || proxy.empty()) {
            webkit_website_data_manager_set_network_proxy_settings(
                data_manager_, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
        } else {
            const std::string first = proxy.substr(0, proxy.find(','));
            const std::string uri =
                first.find("://") == std::string::npos ? "http://" + first : first;
            WebKitNetworkProxySettings* proxy_settings =
                webkit_network_proxy_settings_new(uri.c_str(), nullptr);
            webkit_website_data_manager_set_network_proxy_settings(
                data_manager_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy_settings);
            webkit_network_proxy_settings_free(proxy_settings);
        }
    }
    context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
    std::string extension_dir = settings.web_extension_dir;
    if (extension_dir.empty()) {
        // The page-process module ships in "web-extensions" beside the program.
        gchar* program = g_file_read_link("/proc/self/exe", nullptr);
        if (program) {
            gchar* folder = g_path_get_dirname(program);
            extension_dir = std::string(folder) + "/web-extensions";
            g_free(folder);
            g_free(program);
        }
    }
    if (!extension_dir.empty()) {
        webkit_web_context_set_web_extensions_directory(context_, extension_dir.c_str());
    }
    std::vector<std::string> languages;
    const std::string list =
        !settings.accept_language_list.empty() ? settings.accept_language_list : settings.locale;
    for (size_t start = 0; start < list.size();) {
        const size_t comma = list.find(',', start);
        std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) {
            languages.push_back(item);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (!languages.empty()) {
        std::vector<const gchar*> pointers;
        for (const std::string& language : languages) {
            pointers.push_back(language.c_str());
        }
        pointers.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context_, pointers.data());
    }
    user_agent_ = settings.user_agent;
    WebKitCookieManager* cookie_manager =
        webkit_website_data_manager_get_cookie_manager(data_manager_);
    if (!settings.cache_path.empty()) {
        const std::string file = settings.cache_path + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(cookie_manager, file.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    webkit_cookie_manager_set_accept_policy(cookie_manager, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
    cookies_ = std::make_shared<WebKitCookies>(cookie_manager);
    g_signal_connect(context_, "download-started", G_CALLBACK(OnDownloadStarted), this);
    return true;
}

void WebKitEngine::Shutdown() {
    auto browsers = browsers_;
    for (auto& [id, browser] : browsers) {
        browser->Destroy();
    }
    cookies_.reset();
    if (context_) {
        g_signal_handlers_disconnect_by_data(context_, this);
        g_object_unref(context_);
        context_ = nullptr;
    }
    if (data_manager_) {
        g_object_unref(data_manager_);
        data_manager_ = nullptr;
    }
}

bool WebKitEngine::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                 const std::string& url, const CefBrowserSettings&) {
    if (!context_ || !client) {
        return false;
    }
    GtkWidget* parent = static_cast<GtkWidget*>(window_info.parent);
    if (parent && !GTK_IS_CONTAINER(parent)) {
        return false;
    }
    WebKitSettings* view_settings = webkit_settings_new();
    if (!user_agent_.empty()) {
        webkit_settings_set_user_agent(view_settings, user_agent_.c_str());
    }
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, TRUE);
    webkit_settings_set_enable_media_stream(view_settings, TRUE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "settings", view_settings, nullptr));
    g_object_unref(view_settings);
    g_object_ref_sink(view);
    const int id = next_id_++;
    auto browser = std::make_shared<WebKitBrowser>(this, id, client, view, parent);
    browser->Attach();
    browsers_[id] = browser;
    if (parent) {
        if (GTK_IS_FIXED(parent)) {
            gtk_fixed_put(GTK_FIXED(parent), GTK_WIDGET(view), window_info.bounds.x,
                          window_info.bounds.y);
        } else {
            gtk_container_add(GTK_CONTAINER(parent), GTK_WIDGET(view));
        }
    }
    browser->host_->SetWindowRect(window_info.bounds);
    gtk_widget_show(GTK_WIDGET(view));
    // As with Chromium, the client hears of the new browser before its first load.
    if (CefRefPtr<CefLifeSpanHandler> handler = client->GetLifeSpanHandler()) {
        handler->OnAfterCreated(browser);
    }
    browser->Load(url);
    return true;
}

CefRect WebKitEngine::GetPrimaryScreenRect() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
        return {};
    }
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) {
        return {};
    }
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    return CefRect{area.x, area.y, area.width, area.height};
}

GtkWindow* ToplevelOf(CefWindowHandle owner) {
    if (!owner) {
        return nullptr;
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(static_cast<GtkWidget*>(owner));
    return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

std::string WebKitEngine::RunSaveFileDialog(CefWindowHandle owner, const std::string& suggested) {
    if (dialogs_.save_file) {
        return dialogs_.save_file(owner, suggested);
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        nullptr, ToplevelOf(owner), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested.c_str());
    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        chosen = ToString(path);
        g_free(path);
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

void WebKitEngine::ShowMessageBox(CefWindowHandle owner, const std::string& text,
                                  const std::string& caption) {
    if (dialogs_.message_box) {
        dialogs_.message_box(owner, text, caption);
        return;
    }
    GtkWidget* dialog = gtk_message_dialog_new(
        ToplevelOf(owner), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

} // namespace

CefRefPtr<CefEngine> CefCreateWebKitEngine(CefWebKitDialogs dialogs) {
    return std::make_shared<WebKitEngine>(std::move(dialogs));
}
