// The view's signals, turned into the calls a browser's client expects: load progress and
// failures (mapped to Chromium's error codes), title, fullscreen, keys and focus, context menus,
// authentication, popups, page-process messages (the page bridge) and the page process's end;
// and the page drawn again when the view comes back in a window made again.

#include "platform/cef/webkit_engine_internal.h"

#include "platform/cef/webkit_mapping.h"
#include "platform/cef/webkit_messages.h"

#include <cmath>

namespace qs::webkit_backend {

namespace {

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

class TlsInfo : public CefSSLInfo {
public:
    explicit TlsInfo(int status) : status_(status) {}
    int GetCertStatus() override { return status_; }

private:
    int status_;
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

// The view's window went with the window it was in (another program destroyed that, and it was
// made again): with hardware acceleration the engine shows the page through a picture that
// belongs to the view's window, and lets it go with it. The page process draws a new one only
// when something on the page changes, so the page area would stay blank; it is asked for one as
// soon as the view is shown again.
void OnViewUnrealized(GtkWidget*, gpointer data) {
    From(data)->picture_lost_ = true;
}

void OnViewMapped(GtkWidget* widget, gpointer data) {
    WebKitBrowser* browser = From(data);
    if (!browser->picture_lost_) {
        return;
    }
    browser->picture_lost_ = false;
    // A new background colour makes the page process draw the whole page again, and WebKit has no
    // other call that does so without a change the page sees (a new size, a load). The colour is
    // changed by a step too small to see and set back at once: the page is drawn in its own
    // colours.
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
    GdkRGBA colour{};
    webkit_web_view_get_background_color(view, &colour);
    GdkRGBA nudged = colour;
    nudged.red += colour.red >= 0.5 ? -1.0 / 255 : 1.0 / 255;
    webkit_web_view_set_background_color(view, &nudged);
    webkit_web_view_set_background_color(view, &colour);
}

gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    CefRefPtr<WebKitBrowser> browser = Lock(From(data));
    if (CefRefPtr<CefFocusHandler> handler = browser->client_->GetFocusHandler()) {
        handler->OnSetFocus(browser, FOCUS_SOURCE_SYSTEM);
        handler->OnGotFocus(browser);
    }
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

} // namespace

void ConnectViewSignals(WebKitBrowser* browser) {
    g_signal_connect(browser->view_, "load-changed", G_CALLBACK(OnLoadChanged), browser);
    g_signal_connect(browser->view_, "load-failed", G_CALLBACK(OnLoadFailed), browser);
    g_signal_connect(browser->view_, "load-failed-with-tls-errors", G_CALLBACK(OnTlsFailed),
                     browser);
    g_signal_connect(browser->view_, "resource-load-started", G_CALLBACK(OnResourceLoadStarted),
                     browser);
    g_signal_connect(browser->view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated),
                     browser);
    g_signal_connect(browser->view_, "notify::uri", G_CALLBACK(OnUriChanged), browser);
    g_signal_connect(browser->view_, "notify::title", G_CALLBACK(OnTitleChanged), browser);
    g_signal_connect(browser->view_, "notify::estimated-load-progress",
                     G_CALLBACK(OnProgressChanged), browser);
    g_signal_connect(browser->view_, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), browser);
    g_signal_connect(browser->view_, "leave-fullscreen", G_CALLBACK(OnLeaveFullscreen), browser);
    g_signal_connect(browser->view_, "context-menu", G_CALLBACK(OnContextMenu), browser);
    g_signal_connect(browser->view_, "authenticate", G_CALLBACK(OnAuthenticate), browser);
    g_signal_connect(browser->view_, "decide-policy", G_CALLBACK(OnDecidePolicy), browser);
    g_signal_connect(browser->view_, "create", G_CALLBACK(OnCreate), browser);
    g_signal_connect(browser->view_, "key-press-event", G_CALLBACK(OnKey), browser);
    g_signal_connect(browser->view_, "key-release-event", G_CALLBACK(OnKey), browser);
    g_signal_connect(browser->view_, "focus-in-event", G_CALLBACK(OnFocusIn), browser);
    g_signal_connect(browser->view_, "user-message-received", G_CALLBACK(OnUserMessage), browser);
    g_signal_connect(browser->view_, "destroy", G_CALLBACK(OnViewDestroyed), browser);
    g_signal_connect(browser->view_, "unrealize", G_CALLBACK(OnViewUnrealized), browser);
    g_signal_connect(browser->view_, "map", G_CALLBACK(OnViewMapped), browser);
}

} // namespace qs::webkit_backend
