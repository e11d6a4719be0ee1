#pragma once

// The WebKitGTK back-end's own types, shared by its source files (webkit_engine.cpp,
// webkit_browser.cpp, webkit_view_signals.cpp, webkit_downloads.cpp, webkit_cookies.cpp) and
// included by no other file: the engine, a browser with its view, its host and its frames, and
// the hooks by which a view's and the web context's signals reach the client.

#include "platform/cef/webkit_engine.h"
#include "platform/win/key_synthesizer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace qs::webkit_backend {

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

inline std::string ToString(const char* text) {
    return text ? text : "";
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
    // The view's window went, and with it the engine's picture of the page: the page is drawn
    // again when the view is shown.
    bool picture_lost_ = false;
    // The address of the main frame's last load when it failed (no page of it is shown).
    std::string failed_uri_;
    // Addresses that frames were asked to load: a resource of one of them that is not the
    // main frame's is a sub-frame's document, whose failure the client hears of.
    std::set<std::string> frame_navigations_;
};

// A main-frame load's request as the client's resource hook sees it (it may set a referrer).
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

// The answer the client gives to a load it lets go on: nothing to do here.
class NoCallback : public CefCallback {
public:
    void Continue() override {}
    void Cancel() override {}
};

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
    bool PostTask(CefThreadId, std::function<void()> task) override;
    bool PostDelayedTask(CefThreadId, std::function<void()> task, int64_t delay_ms) override;
    bool CurrentlyOn(CefThreadId) override { return std::this_thread::get_id() == ui_thread_; }
    // The keyboard's own state (the X server's key map, as the key synthesizer reads it), not
    // the keys the view has seen: a key pressed before the view had the focus, or let go while
    // another window had it, counts as it is now.
    bool IsKeyHeld(int virtual_key) override {
        return qs::win::GetKeySynthesizer().IsKeyDown(virtual_key);
    }
    bool RegisterExtension(const std::string&, const std::string&,
                           CefRefPtr<CefV8Handler>) override {
        return false; // extensions live in the page process
    }
    CefRect GetPrimaryScreenRect() override;
    std::string RunSaveFileDialog(CefWindowHandle owner, const std::string& suggested) override;
    void ShowMessageBox(CefWindowHandle owner, const std::string& text,
                        const std::string& caption) override;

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
    std::map<int, CefRefPtr<WebKitBrowser>> browsers_;
    CefRefPtr<CefCookieManager> cookies_;
    int next_id_ = 1;
    unsigned next_download_id_ = 1;

public:
    unsigned NextDownloadId() { return next_download_id_++; }
};

inline CefRefPtr<WebKitBrowser> Lock(WebKitBrowser* browser) {
    return browser ? browser->shared_from_this() : nullptr;
}

// Connects the view's signals to the browser's client (webkit_view_signals.cpp).
void ConnectViewSignals(WebKitBrowser* browser);
// The web context's "download-started": the client decides where a download goes
// (webkit_downloads.cpp).
void OnDownloadStarted(WebKitWebContext* context, WebKitDownload* download, gpointer engine);
// The engine's cookie store over WebKit's cookie manager (webkit_cookies.cpp).
CefRefPtr<CefCookieManager> MakeWebKitCookies(WebKitCookieManager* manager);

} // namespace qs::webkit_backend
