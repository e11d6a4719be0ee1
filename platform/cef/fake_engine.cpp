/*
 * Implements the fake engine's scripted objects for unit tests, and every callback it raises is
 * driven by the test. Frames and browser hosts record what the browser code asks of them. Closing
 * a browser goes through the client's life-span handler and then FinishClose. The cookie manager
 * keeps an in-memory store matched by host and path, and it answers visits through queued UI
 * tasks. The engine holds UI tasks in one queue until RunPendingTasks, keeps delayed tasks until
 * RunDelayedTasks, and uses a single mutex for the queues, thread ids, browser list and held keys.
 */
#include "platform/cef/fake_engine.h"

#include "platform/text/ascii_case.h"

#include <algorithm>

namespace {

// Host and path of an http(s) address; enough for the fake store's matching.
void SplitUrl(const std::string& url, std::string& host, std::string& path) {
    host.clear();
    path.assign(1, '/');
    const size_t scheme = url.find("://");
    // Without "://" the whole string is read as authority and path.
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority =
        url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Everything up to the last '@' is user info and is dropped.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    // With no port, colon is npos and substr keeps the whole authority.
    const size_t colon = authority.find(':');
    host = AsciiLower(authority.substr(0, colon));
    // When the authority ends at '?' or '#', the path stays "/".
    if (end != std::string::npos && url[end] == '/') {
        const size_t path_end = url.find_first_of("?#", end);
        path = url.substr(end, path_end == std::string::npos ? std::string::npos : path_end - end);
    }
}

// A leading dot on the cookie domain is ignored, then the host must equal the domain or end with
// it at a label boundary. "a.example.com" matches ".example.com" because the character before the
// suffix is '.', while "badexample.com" fails on 'd'.
bool DomainMatches(const std::string& host, std::string domain) {
    if (!domain.empty() && domain.front() == '.') {
        domain.erase(0, 1);
    }
    if (host == domain) {
        return true;
    }
    return host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// An empty path or "/" matches every request; otherwise this is a plain prefix comparison, so "/a"
// matches "/a/b" and also "/ab".
bool PathMatches(const std::string& request_path, const std::string& cookie_path) {
    if (cookie_path.empty() || cookie_path == "/") {
        return true;
    }
    return request_path.compare(0, cookie_path.size(), cookie_path) == 0;
}

} // namespace

// ---- frames, hosts, browsers ---------------------------------------------------------------

std::string CefFakeFrame::GetURL() {
    // lock_ guards the URL, scripts and loads because frames can be used from the IO thread as
    // well as the UI thread.
    std::lock_guard<std::mutex> guard(lock_);
    return url_;
}

// Changes the URL without recording a load, unlike LoadURL.
void CefFakeFrame::SetURL(const std::string& url) {
    std::lock_guard<std::mutex> guard(lock_);
    url_ = url;
}

// Records the load and takes the URL at once, so GetURL reports it before any navigation callback.
void CefFakeFrame::LoadURL(const std::string& url) {
    std::lock_guard<std::mutex> guard(lock_);
    loads_.push_back(url);
    url_ = url;
}

// Nothing runs here; the script is only recorded for the test to inspect.
void CefFakeFrame::ExecuteJavaScript(const std::string& code, const std::string& script_url,
                                     int start_line) {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_.push_back({code, script_url, start_line});
}

// The browser is held weakly, so this returns null once the browser object has been released.
CefRefPtr<CefBrowser> CefFakeFrame::GetBrowser() {
    return browser_.lock();
}

// The target is ignored, and every message takes the engine's route as if sent to the browser
// side.
void CefFakeFrame::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
    engine_->RouteMessage(this, std::move(message));
    (void)target;
}

// Returns a copy taken under the lock, so the caller can read it while other threads keep
// recording.
std::vector<CefFakeFrame::Script> CefFakeFrame::scripts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return scripts_;
}

std::vector<std::string> CefFakeFrame::loads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return loads_;
}

CefRefPtr<CefBrowser> CefFakeBrowserHost::GetBrowser() {
    return browser.lock();
}

// Each call is recorded, even one on an already closed browser; force_close only shows up in
// close_calls.
void CefFakeBrowserHost::CloseBrowser(bool force_close) {
    close_calls.push_back(force_close);
    CefRefPtr<CefFakeBrowser> self = browser.lock();
    if (!self || self->closed) {
        return;
    }
    CefRefPtr<CefLifeSpanHandler> life_span =
        self->client ? self->client->GetLifeSpanHandler() : nullptr;
    // As the engine does: the client may keep the view (DoClose true) and
    // close its own window instead; otherwise the browser goes at once.
    if (life_span && life_span->DoClose(self)) {
        // The browser stays listed and is not marked closed; a later FinishClose or CloseBrowser
        // ends it.
        return;
    }
    engine_->FinishClose(self);
}

// ---- script values ------------------------------------------------------------------------

bool CefFakeV8Value::GetBoolValue() {
    // Any non-bool value reads as false.
    const bool* value = std::get_if<bool>(&data_);
    return value && *value;
}

// A double is truncated toward zero (2.9 gives 2, -2.9 gives -2); every other kind reads as 0.
int CefFakeV8Value::GetIntValue() {
    if (const int* value = std::get_if<int>(&data_)) {
        return *value;
    }
    if (const double* value = std::get_if<double>(&data_)) {
        return static_cast<int>(*value);
    }
    return 0;
}

double CefFakeV8Value::GetDoubleValue() {
    if (const int* value = std::get_if<int>(&data_)) {
        return *value;
    }
    if (const double* value = std::get_if<double>(&data_)) {
        return *value;
    }
    return 0;
}

// Any non-string value reads as the empty string.
std::string CefFakeV8Value::GetStringValue() {
    const std::string* value = std::get_if<std::string>(&data_);
    return value ? *value : std::string();
}

bool CefFakeV8Value::HasValue(const std::string& key) {
    const Object* object = std::get_if<Object>(&data_);
    return object && object->count(key) != 0;
}

// A missing key, or a value that is not an object, yields a new undefined value rather than null.
CefRefPtr<CefV8Value> CefFakeV8Value::GetValue(const std::string& key) {
    if (const Object* object = std::get_if<Object>(&data_)) {
        auto it = object->find(key);
        if (it != object->end()) {
            return it->second;
        }
    }
    return Undefined();
}

// ---- cookies ------------------------------------------------------------------------------

bool CefFakeCookieManager::VisitUrlCookies(const std::string& url, bool include_http_only,
                                           CefRefPtr<CefCookieVisitor> visitor) {
    // With no visitor nothing is queued and the visit is not counted.
    if (!visitor) {
        return false;
    }
    std::string host;
    std::string path;
    SplitUrl(url, host, path);
    std::vector<CefCookie> matching;
    // visits is atomic, so it is counted outside the lock.
    ++visits;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // hidden_visits_ counts down one per visit: after HideFromNextVisits(2), the first two
        // visits see an empty store and the third sees the cookies. A count of zero or below hides
        // nothing.
        const bool hidden = hidden_visits_ > 0;
        hidden_visits_ -= hidden ? 1 : 0;
        for (const CefCookie& cookie : hidden ? std::vector<CefCookie>{} : cookies_) {
            if (DomainMatches(host, cookie.domain) && PathMatches(path, cookie.path) &&
                (include_http_only || !cookie.httponly)) {
                matching.push_back(cookie);
            }
        }
    }
    // The visit runs later on the UI thread; when nothing matches, the visitor is told so.
    engine_->PostTask(TID_UI, [matching, visitor] {
        const int total = static_cast<int>(matching.size());
        if (total == 0) {
            visitor->OnNoCookies();
        }
        for (int i = 0; i < total; ++i) {
            bool delete_cookie = false;
            if (!visitor->Visit(matching[i], i, total, delete_cookie)) {
                break;
            }
        }
    });
    // True means a task was queued, even when no cookie matched.
    return true;
}

// Every call is recorded, and a cookie with an empty domain takes the host of the URL.
bool CefFakeCookieManager::SetCookie(const std::string& url, const CefCookie& cookie) {
    std::lock_guard<std::mutex> guard(lock_);
    set_calls.push_back({url, cookie});
    CefCookie stored = cookie;
    if (stored.domain.empty()) {
        std::string path;
        SplitUrl(url, stored.domain, path);
    }
    // A cookie with the same name, domain and path replaces the old one, and the new one moves to
    // the end of the store.
    std::erase_if(cookies_, [&](const CefCookie& existing) {
        return existing.name == stored.name && existing.domain == stored.domain &&
               existing.path == stored.path;
    });
    cookies_.push_back(stored);
    return true;
}

// Matching ignores the path; an empty name removes every cookie whose domain covers the host.
bool CefFakeCookieManager::DeleteCookies(const std::string& url, const std::string& cookie_name) {
    std::lock_guard<std::mutex> guard(lock_);
    delete_calls.emplace_back(url, cookie_name);
    std::string host;
    std::string path;
    SplitUrl(url, host, path);
    std::erase_if(cookies_, [&](const CefCookie& cookie) {
        return DomainMatches(host, cookie.domain) &&
               (cookie_name.empty() || cookie.name == cookie_name);
    });
    return true;
}

// Replaces any remaining count rather than adding to it.
void CefFakeCookieManager::HideFromNextVisits(int count) {
    std::lock_guard<std::mutex> guard(lock_);
    hidden_visits_ = count;
}

// Appends with no replacement and no record in set_calls, so duplicates can coexist.
void CefFakeCookieManager::Seed(const CefCookie& cookie) {
    std::lock_guard<std::mutex> guard(lock_);
    cookies_.push_back(cookie);
}

std::vector<CefCookie> CefFakeCookieManager::Cookies() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cookies_;
}

// ---- engine -------------------------------------------------------------------------------

CefFakeEngine::CefFakeEngine()
    : ui_thread_(std::this_thread::get_id()),
      cookies_(std::make_shared<CefFakeCookieManager>(this)) {}

// Stores the arguments for inspection and always succeeds.
bool CefFakeEngine::Initialize(const CefSettings& settings_in, CefRefPtr<CefApp> app_in,
                               CefRefPtr<CefCommandLine> command_line_in) {
    settings = settings_in;
    app = std::move(app_in);
    command_line = std::move(command_line_in);
    initialized = true;
    return true;
}

bool CefFakeEngine::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                  const std::string& url, const CefBrowserSettings&) {
    // A refusal leaves no browser behind and uses up no ids.
    if (refuse_create_ || !client) {
        return false;
    }
    auto browser = std::make_shared<CefFakeBrowser>();
    {
        // Browser ids start at 1; frame ids start at 100 and are shared with NewRenderFrame.
        std::lock_guard<std::mutex> guard(lock_);
        browser->id = next_browser_id_++;
        browser->main_frame = std::make_shared<CefFakeFrame>(this, next_frame_id_++, true, url);
        browsers_.push_back(browser);
    }
    // The host and client are attached after the browser is listed, and before OnAfterCreated
    // runs, because that runs only from the queue.
    browser->host = std::make_shared<CefFakeBrowserHost>(this);
    browser->host->browser = browser;
    browser->host->rect = window_info.bounds;
    browser->main_frame->SetBrowser(browser);
    browser->client = client;
    browser->window_info = window_info;
    // The engine reports a new browser later, on its UI thread.
    PostTask(TID_UI, [browser] {
        if (CefRefPtr<CefLifeSpanHandler> handler = browser->client->GetLifeSpanHandler()) {
            handler->OnAfterCreated(browser);
        }
    });
    return true;
}

CefRefPtr<CefCookieManager> CefFakeEngine::GetCookieManager() {
    // Null lets tests cover a cookie store that is not available.
    return cookie_store_available_ ? cookies_ : nullptr;
}

// The thread id is ignored, so tasks for every thread share the one queue run by RunPendingTasks.
bool CefFakeEngine::PostTask(CefThreadId, std::function<void()> task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    return true;
}

// Any thread other than TID_UI is compared with io_thread_, which is set only inside
// RunOnIoThread, so TID_IO is false elsewhere.
bool CefFakeEngine::CurrentlyOn(CefThreadId thread) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::this_thread::get_id() == (thread == TID_UI ? ui_thread_ : io_thread_);
}

bool CefFakeEngine::IsKeyHeld(int virtual_key) {
    std::lock_guard<std::mutex> guard(lock_);
    return held_keys_.count(virtual_key) != 0;
}

void CefFakeEngine::SetKeyHeld(int virtual_key, bool held) {
    std::lock_guard<std::mutex> guard(lock_);
    if (held) {
        held_keys_.insert(virtual_key);
    } else {
        held_keys_.erase(virtual_key);
    }
}

// A duplicate name is refused and the first registration is kept.
bool CefFakeEngine::RegisterExtension(const std::string& name, const std::string& code,
                                      CefRefPtr<CefV8Handler> handler) {
    for (const Extension& existing : extensions) {
        if (existing.name == name) {
            return false;
        }
    }
    extensions.push_back({name, code, std::move(handler)});
    return true;
}

std::string CefFakeEngine::RunSaveFileDialog(CefWindowHandle, const std::string& suggested) {
    save_dialog_suggestions.push_back(suggested);
    // With no scripted answers the dialog reads as cancelled.
    if (save_dialog_answers.empty()) {
        return {};
    }
    std::string answer = save_dialog_answers.front();
    save_dialog_answers.pop_front();
    return answer;
}

void CefFakeEngine::ShowMessageBox(CefWindowHandle, const std::string& text,
                                   const std::string& caption) {
    message_boxes.emplace_back(text, caption);
}

// The caller becomes the UI thread for CurrentlyOn from now on.
void CefFakeEngine::RunPendingTasks() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ui_thread_ = std::this_thread::get_id();
    }
    for (;;) {
        std::function<void()> task;
        {
            // The lock is released before running each task, so a task can post more tasks, and
            // those run in this same call. A task that always reposts keeps this loop from
            // returning.
            std::lock_guard<std::mutex> guard(lock_);
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

// The delay is kept only to order the tasks when they are run.
bool CefFakeEngine::PostDelayedTask(CefThreadId, std::function<void()> task, int64_t delay_ms) {
    std::lock_guard<std::mutex> guard(lock_);
    delayed_tasks_.emplace_back(delay_ms, std::move(task));
    return true;
}

void CefFakeEngine::RunDelayedTasks() {
    std::vector<std::pair<int64_t, std::function<void()>>> due;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Swapping the list out means delayed tasks posted by these tasks wait for the next
        // RunDelayedTasks.
        due.swap(delayed_tasks_);
    }
    // The stable sort keeps posting order among equal delays: delays 50, 10, 50 run as 10, then
    // the first 50, then the second.
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [delay_ms, task] : due) {
        // These go behind tasks already pending, which run first.
        PostTask(TID_UI, std::move(task));
    }
    RunPendingTasks();
}

std::vector<int64_t> CefFakeEngine::DelayedTaskDelays() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<int64_t> delays;
    for (const auto& [delay_ms, task] : delayed_tasks_) {
        delays.push_back(delay_ms);
    }
    return delays;
}

size_t CefFakeEngine::PendingTaskCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return tasks_.size();
}

// fn is captured by reference, which holds only because join waits for the thread. io_thread_ is
// cleared afterwards, so later CurrentlyOn(TID_IO) calls are false.
void CefFakeEngine::RunOnIoThread(const std::function<void()>& fn) {
    std::thread io([this, &fn] {
        {
            std::lock_guard<std::mutex> guard(lock_);
            io_thread_ = std::this_thread::get_id();
        }
        fn();
        std::lock_guard<std::mutex> guard(lock_);
        io_thread_ = std::thread::id();
    });
    io.join();
}

std::vector<CefRefPtr<CefFakeBrowser>> CefFakeEngine::Browsers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return browsers_;
}

// Null for an unknown id, and also once FinishClose has removed the browser.
CefRefPtr<CefFakeBrowser> CefFakeEngine::BrowserById(int id) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& browser : browsers_) {
        if (browser->id == id) {
            return browser;
        }
    }
    return nullptr;
}

// The callbacks run at once rather than queued, and the browser must have a client. IsLoading is
// true during the start callbacks and false by OnLoadEnd.
void CefFakeEngine::SimulateNavigation(const CefRefPtr<CefFakeBrowser>& browser,
                                       const std::string& url, int error_code,
                                       const std::string& error_text) {
    CefRefPtr<CefLoadHandler> load = browser->client->GetLoadHandler();
    CefRefPtr<CefDisplayHandler> display = browser->client->GetDisplayHandler();
    browser->main_frame->SetURL(url);
    browser->loading = true;
    if (load) {
        load->OnLoadingStateChange(browser, true, false, false);
        load->OnLoadStart(browser, browser->main_frame);
    }
    if (display) {
        display->OnAddressChange(browser, browser->main_frame, url);
        display->OnLoadingProgressChange(browser, 0.5);
    }
    if (load && error_code != 0) {
        load->OnLoadError(browser, browser->main_frame, error_code, error_text, url);
    }
    browser->loading = false;
    if (load) {
        // A failed load ends with status 0 instead of 200.
        load->OnLoadEnd(browser, browser->main_frame, error_code == 0 ? 200 : 0);
        load->OnLoadingStateChange(browser, false, false, false);
    }
}

void CefFakeEngine::FinishClose(const CefRefPtr<CefFakeBrowser>& browser) {
    // A second close does nothing, so OnBeforeClose fires at most once per browser.
    if (browser->closed) {
        return;
    }
    browser->closed = true;
    // The handler runs before removal and without the lock held, so it can still find the browser
    // and call into the engine.
    if (CefRefPtr<CefLifeSpanHandler> handler = browser->client->GetLifeSpanHandler()) {
        handler->OnBeforeClose(browser);
    }
    std::lock_guard<std::mutex> guard(lock_);
    std::erase(browsers_, browser);
}

// The frame belongs to no browser until the test attaches one.
CefRefPtr<CefFakeFrame> CefFakeEngine::NewRenderFrame(const std::string& url, bool main) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::make_shared<CefFakeFrame>(this, next_frame_id_++, main, url);
}

namespace {

class FakeV8Context : public CefV8Context {
public:
    explicit FakeV8Context(CefRefPtr<CefFrame> frame) : frame_(std::move(frame)) {}
    CefRefPtr<CefFrame> GetFrame() override { return frame_; }

private:
    CefRefPtr<CefFrame> frame_;
};

} // namespace

bool CefFakeEngine::CallNative(const std::string& name, const CefV8ValueList& arguments,
                               CefRefPtr<CefFrame> calling_frame) {
    for (const Extension& extension : extensions) {
        // "native function X();" declares X in the extension's code.
        if (extension.code.find("native function " + name + "()") != std::string::npos) {
            CefRefPtr<CefV8Value> retval;
            std::string exception;
            // The frame is set only for the duration of the handler call, so GetCurrentV8Context
            // answers only inside it. The return value and exception are discarded.
            calling_frame_ = std::move(calling_frame);
            const bool handled =
                extension.handler->Execute(name, nullptr, arguments, retval, exception);
            calling_frame_ = nullptr;
            return handled;
        }
    }
    return false;
}

CefRefPtr<CefV8Context> CefFakeEngine::GetCurrentV8Context() {
    // Null outside CallNative, and also when CallNative was given no frame.
    return calling_frame_ ? std::make_shared<FakeV8Context>(calling_frame_) : nullptr;
}

void CefFakeEngine::RouteMessage(CefFakeFrame* frame, CefRefPtr<CefProcessMessage> message) {
    // Every message is recorded with the sending frame's id and PID_BROWSER as target. When a
    // route target with a client is set, it is delivered at once to that browser's main frame as
    // coming from the renderer.
    sent_messages.push_back({frame->GetIdentifier(), PID_BROWSER, message});
    if (route_messages_to && route_messages_to->client) {
        route_messages_to->client->OnProcessMessageReceived(
            route_messages_to, route_messages_to->main_frame, PID_RENDERER, message);
    }
}
