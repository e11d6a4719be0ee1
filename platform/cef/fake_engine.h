#pragma once

// An engine without display for unit tests: browsers and frames are scripted
// objects, UI-thread tasks wait in a queue until the test runs them, IO-thread
// callbacks can be run on a thread of their own, every handler can be raised
// with chosen arguments, and everything the browser code asks of the engine is
// recorded.

#include "platform/cef/cef_engine.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>
#include <vector>

class CefFakeEngine;
class CefFakeBrowser;

class CefFakeFrame : public CefFrame {
public:
    CefFakeFrame(CefFakeEngine* engine, int64_t id, bool main, std::string url)
        : engine_(engine), id_(id), main_(main), url_(std::move(url)) {}

    int64_t GetIdentifier() override { return id_; }
    bool IsMain() override { return main_; }
    std::string GetURL() override;
    void LoadURL(const std::string& url) override;
    void ExecuteJavaScript(const std::string& code, const std::string& script_url,
                           int start_line) override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;

    CefRefPtr<CefFrame> GetParent() override { return parent_; }

    void SetURL(const std::string& url);
    void SetBrowser(const CefRefPtr<CefFakeBrowser>& browser) { browser_ = browser; }
    void SetParent(const CefRefPtr<CefFrame>& parent) { parent_ = parent; }

    struct Script {
        std::string code;
        std::string script_url;
        int start_line = 0;
    };
    std::vector<Script> scripts() const;
    std::vector<std::string> loads() const;

private:
    CefFakeEngine* engine_;
    int64_t id_;
    bool main_;
    mutable std::mutex lock_;
    std::string url_;
    std::vector<Script> scripts_;
    std::vector<std::string> loads_;
    std::weak_ptr<CefFakeBrowser> browser_;
    CefRefPtr<CefFrame> parent_;
};

class CefFakeBrowserHost : public CefBrowserHost {
public:
    explicit CefFakeBrowserHost(CefFakeEngine* engine) : engine_(engine) {}
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefWindowHandle GetWindowHandle() override { return this; }
    std::string GetWindowTitle() override { return window_title; }
    void SetFocus(bool focus) override { focus_calls.push_back(focus); }
    double GetZoomLevel() override { return zoom_level; }
    void SetZoomLevel(double level) override {
        zoom_level = level;
        zoom_calls.push_back(level);
    }
    void SetWindowVisible(bool visible_now) override { visible = visible_now; }
    void SetWindowRect(const CefRect& rect_now) override { rect = rect_now; }
    void CloseBrowser(bool force_close) override;

    CefFakeEngine* engine_;
    std::weak_ptr<CefFakeBrowser> browser;
    std::string window_title;
    std::vector<bool> focus_calls;
    std::vector<double> zoom_calls;
    std::vector<bool> close_calls;
    double zoom_level = 0;
    bool visible = true;
    CefRect rect;
};

class CefFakeBrowser : public CefBrowser {
public:
    int GetIdentifier() override { return id; }
    CefRefPtr<CefBrowserHost> GetHost() override { return host; }
    CefRefPtr<CefFrame> GetMainFrame() override { return main_frame; }
    bool IsLoading() override { return loading; }
    bool CanGoBack() override { return false; }
    bool CanGoForward() override { return false; }
    void StopLoad() override { ++stop_count; }
    void Reload() override { ++reload_count; }
    void ReloadIgnoreCache() override { ++reload_ignore_cache_count; }
    CefRefPtr<CefFrame> GetFrame(int64_t identifier) override {
        if (main_frame && main_frame->GetIdentifier() == identifier) {
            return main_frame;
        }
        for (const auto& frame : sub_frames) {
            if (frame->GetIdentifier() == identifier) {
                return frame;
            }
        }
        return nullptr;
    }

    int id = 0;
    CefRefPtr<CefFakeBrowserHost> host;
    CefRefPtr<CefFakeFrame> main_frame;
    // Frames embedded in the page (each with its parent set), for GetFrame.
    std::vector<CefRefPtr<CefFakeFrame>> sub_frames;
    CefRefPtr<CefClient> client;
    CefWindowInfo window_info;
    bool loading = false;
    bool closed = false;
    int stop_count = 0;
    int reload_count = 0;
    int reload_ignore_cache_count = 0;
};

// A script value of the fake render side.
class CefFakeV8Value : public CefV8Value {
public:
    using Object = std::map<std::string, CefRefPtr<CefV8Value>>;
    using Data =
        std::variant<std::monostate, std::nullptr_t, bool, int, double, std::string, Object>;

    static CefRefPtr<CefV8Value> Undefined() { return std::make_shared<CefFakeV8Value>(); }
    static CefRefPtr<CefV8Value> Int(int value) {
        return std::make_shared<CefFakeV8Value>(std::in_place_type<int>, value);
    }
    static CefRefPtr<CefV8Value> Double(double value) {
        return std::make_shared<CefFakeV8Value>(std::in_place_type<double>, value);
    }
    static CefRefPtr<CefV8Value> String(std::string value) {
        return std::make_shared<CefFakeV8Value>(std::in_place_type<std::string>, std::move(value));
    }
    static CefRefPtr<CefV8Value> MakeObject(Object members) {
        return std::make_shared<CefFakeV8Value>(std::in_place_type<Object>, std::move(members));
    }

    // The value is made where it is kept, never moved in as a whole variant (which GCC 12's
    // optimiser takes for a read of the other alternatives).
    CefFakeV8Value() = default;
    template <typename T>
    CefFakeV8Value(std::in_place_type_t<T> type, T value) : data_(type, std::move(value)) {}

    bool IsUndefined() override { return data_.index() == 0; }
    bool IsNull() override { return data_.index() == 1; }
    bool IsBool() override { return data_.index() == 2; }
    bool IsInt() override { return data_.index() == 3; }
    bool IsDouble() override { return data_.index() == 3 || data_.index() == 4; }
    bool IsString() override { return data_.index() == 5; }
    bool IsObject() override { return data_.index() == 6; }
    bool GetBoolValue() override;
    int GetIntValue() override;
    double GetDoubleValue() override;
    std::string GetStringValue() override;
    bool HasValue(const std::string& key) override;
    CefRefPtr<CefV8Value> GetValue(const std::string& key) override;

private:
    Data data_;
};

class CefFakeCookieManager : public CefCookieManager {
public:
    explicit CefFakeCookieManager(CefFakeEngine* engine) : engine_(engine) {}
    bool VisitUrlCookies(const std::string& url, bool include_http_only,
                         CefRefPtr<CefCookieVisitor> visitor) override;
    bool SetCookie(const std::string& url, const CefCookie& cookie) override;
    bool DeleteCookies(const std::string& url, const std::string& cookie_name) override;

    // Stores a cookie as a page's response would.
    void Seed(const CefCookie& cookie);
    // The next visits find nothing, as a store does that has not yet taken a cookie a page
    // just set.
    void HideFromNextVisits(int visits);
    // Visits started so far.
    std::atomic<int> visits{0};
    std::vector<CefCookie> Cookies() const;

    struct SetCall {
        std::string url;
        CefCookie cookie;
    };
    std::vector<SetCall> set_calls;
    std::vector<std::pair<std::string, std::string>> delete_calls; // url, name

private:
    CefFakeEngine* engine_;
    mutable std::mutex lock_;
    std::vector<CefCookie> cookies_;
    int hidden_visits_ = 0;
};

class CefFakeDownloadItem : public CefDownloadItem {
public:
    unsigned GetId() override { return id; }
    bool IsInProgress() override { return !complete && !canceled; }
    bool IsComplete() override { return complete; }
    bool IsCanceled() override { return canceled; }
    int GetPercentComplete() override { return percent; }
    int64_t GetTotalBytes() override { return total_bytes; }
    int64_t GetReceivedBytes() override { return received_bytes; }
    std::string GetFullPath() override { return full_path; }
    std::string GetURL() override { return url; }
    std::string GetSuggestedFileName() override { return suggested_name; }

    unsigned id = 1;
    bool complete = false;
    bool canceled = false;
    int percent = 0;
    int64_t total_bytes = -1;
    int64_t received_bytes = 0;
    std::string full_path;
    std::string url;
    std::string suggested_name;
};

class CefFakeBeforeDownloadCallback : public CefBeforeDownloadCallback {
public:
    void Continue(const std::string& download_path, bool show_dialog) override {
        continued = true;
        path = download_path;
        dialog = show_dialog;
    }
    bool continued = false;
    bool dialog = false;
    std::string path;
};

class CefFakeDownloadItemCallback : public CefDownloadItemCallback {
public:
    void Cancel() override { canceled = true; }
    bool canceled = false;
};

class CefFakeAuthCallback : public CefAuthCallback {
public:
    void Continue(const std::string& user, const std::string& pass) override {
        continued = true;
        username = user;
        password = pass;
    }
    void Cancel() override { canceled = true; }
    bool continued = false;
    bool canceled = false;
    std::string username;
    std::string password;
};

class CefFakeCallback : public CefCallback {
public:
    void Continue() override { continued = true; }
    void Cancel() override { canceled = true; }
    bool continued = false;
    bool canceled = false;
};

class CefFakeRequest : public CefRequest {
public:
    CefFakeRequest(std::string url_, CefResourceType type_, std::string referrer_ = {})
        : url(std::move(url_)), type(type_), referrer(std::move(referrer_)) {}
    std::string GetURL() override { return url; }
    CefResourceType GetResourceType() override { return type; }
    std::string GetReferrerURL() override { return referrer; }
    void SetReferrer(const std::string& referrer_url, CefReferrerPolicy policy) override {
        referrer = referrer_url;
        referrer_policy = policy;
        referrer_set = true;
    }
    std::string url;
    CefResourceType type;
    std::string referrer;
    CefReferrerPolicy referrer_policy = REFERRER_POLICY_DEFAULT;
    bool referrer_set = false;
};

class CefFakeMenuModel : public CefMenuModel {
public:
    explicit CefFakeMenuModel(size_t items) : count(items) {}
    bool Clear() override {
        count = 0;
        return true;
    }
    size_t GetCount() override { return count; }
    size_t count;
};

class CefFakeEngine : public CefEngine, public std::enable_shared_from_this<CefFakeEngine> {
public:
    CefFakeEngine();

    // CefEngine
    bool Initialize(const CefSettings& settings, CefRefPtr<CefApp> app,
                    CefRefPtr<CefCommandLine> command_line) override;
    void Shutdown() override { shut_down = true; }
    bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                       const std::string& url, const CefBrowserSettings& settings) override;
    CefRefPtr<CefCookieManager> GetCookieManager() override;
    bool PostTask(CefThreadId thread, std::function<void()> task) override;
    // Kept until RunDelayedTasks, as if their time had come then.
    bool PostDelayedTask(CefThreadId thread, std::function<void()> task, int64_t delay_ms) override;
    bool CurrentlyOn(CefThreadId thread) override;
    bool IsKeyHeld(int virtual_key) override;
    void QuitMessageLoop() override { ++quit_calls; }
    bool RegisterExtension(const std::string& name, const std::string& code,
                           CefRefPtr<CefV8Handler> handler) override;
    void LoadCrlSetsFile(const std::string& path) override { crl_sets_paths.push_back(path); }
    CefRect GetPrimaryScreenRect() override { return screen_rect; }
    std::string RunSaveFileDialog(CefWindowHandle owner, const std::string& suggested) override;
    void ShowMessageBox(CefWindowHandle owner, const std::string& text,
                        const std::string& caption) override;

    // Runs the UI-thread tasks queued so far (and those they queue), on the
    // calling thread, which counts as the UI thread meanwhile.
    void RunPendingTasks();
    size_t PendingTaskCount() const;
    // Runs the delayed tasks posted so far (in the order of their delays), then what they queue.
    void RunDelayedTasks();
    // The delays of the delayed tasks not yet run, in the order they were posted.
    std::vector<int64_t> DelayedTaskDelays() const;
    // Runs fn on a thread of its own that counts as the IO thread; returns when done.
    void RunOnIoThread(const std::function<void()>& fn);

    void SetKeyHeld(int virtual_key, bool held);
    void SetCookieStoreAvailable(bool available) { cookie_store_available_ = available; }
    void SetRefuseCreate(bool refuse) { refuse_create_ = refuse; }

    std::vector<CefRefPtr<CefFakeBrowser>> Browsers() const;
    CefRefPtr<CefFakeBrowser> BrowserById(int id) const;
    CefRefPtr<CefFakeCookieManager> FakeCookies() { return cookies_; }

    // Raises a navigation of the main frame: loading state, start, an optional
    // error, end and the final loading state, as the engine reports them.
    void SimulateNavigation(const CefRefPtr<CefFakeBrowser>& browser, const std::string& url,
                            int error_code = 0, const std::string& error_text = {});
    // Closes the browser as the engine does after DoClose answered false.
    void FinishClose(const CefRefPtr<CefFakeBrowser>& browser);

    // Render side: a script context of a frame; bridge calls of the page.
    CefRefPtr<CefFakeFrame> NewRenderFrame(const std::string& url, bool main);
    // Calls the native function of a registered extension as a page would.
    // With a frame, the call runs in that frame's script context.
    bool CallNative(const std::string& name, const CefV8ValueList& arguments,
                    CefRefPtr<CefFrame> calling_frame = nullptr);
    CefRefPtr<CefV8Context> GetCurrentV8Context() override;
    void RouteMessage(CefFakeFrame* frame, CefRefPtr<CefProcessMessage> message);

    struct Extension {
        std::string name;
        std::string code;
        CefRefPtr<CefV8Handler> handler;
    };
    struct SentMessage {
        int64_t frame_id = 0;
        CefProcessId target = PID_BROWSER;
        CefRefPtr<CefProcessMessage> message;
    };

    CefSettings settings;
    CefRefPtr<CefCommandLine> command_line;
    CefRefPtr<CefApp> app;
    bool initialized = false;
    bool shut_down = false;
    int quit_calls = 0;
    std::vector<std::string> crl_sets_paths;
    std::vector<Extension> extensions;
    std::vector<SentMessage> sent_messages;
    CefRect screen_rect{0, 0, 1280, 1024};
    // Answers of the save-as dialog, used in order; an empty answer cancels.
    std::deque<std::string> save_dialog_answers;
    std::vector<std::string> save_dialog_suggestions;
    std::vector<std::pair<std::string, std::string>> message_boxes; // text, caption
    // When set, a message sent from a render frame goes to this browser's client.
    CefRefPtr<CefFakeBrowser> route_messages_to;

private:
    mutable std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::pair<int64_t, std::function<void()>>> delayed_tasks_;
    std::thread::id ui_thread_;
    std::thread::id io_thread_;
    std::set<int> held_keys_;
    bool cookie_store_available_ = true;
    bool refuse_create_ = false;
    int next_browser_id_ = 1;
    int64_t next_frame_id_ = 100;
    std::vector<CefRefPtr<CefFakeBrowser>> browsers_;
    CefRefPtr<CefFakeCookieManager> cookies_;
    CefRefPtr<CefFrame> calling_frame_;
};
