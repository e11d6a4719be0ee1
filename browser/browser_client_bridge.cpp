// The page bridge's browser side, the cookie visits and the scripts run in pages.

#include "browser/browser_client.h"
#include "browser/my_v8_hander.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/server_conf.h"
#include "foundation/text_helpers.h"
#include "net/net_settings.h"
#include "net/secret_redaction.h"
#include "net/url_tools.h"
#include "platform/win/profile_file.h"

#include <algorithm>

namespace {

constexpr const wchar_t* kBrowserLog = L"cefBrowser.txt";
// What a log line takes of a page's argument, and of a result run in a page (which may repeat
// what the page sent). The rest is told by its length only.
constexpr size_t kPageArgumentLogBytes = 1024;
constexpr size_t kPageScriptLogBytes = 4096;
// A message name comes from the page process; it is one of the bridge's short names.
constexpr size_t kMessageNameLogBytes = 64;

// Refused calls are folded by the bridge function they name, whatever page made them: a page
// can make calls from as many origins as it likes. A name that is none of the bridge's is one
// kind of its own.
std::string RefusedCallKind(const std::string& name) {
    const std::vector<std::string>& names = CefBridgeFunctionNames();
    const bool known = std::find(names.begin(), names.end(), name) != names.end();
    return FormatString("name:[%s],refused\r\n", known ? name.c_str() : "another name");
}

std::string MainFrameUrl(const CefRefPtr<CefBrowser>& browser) {
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    return frame ? frame->GetURL() : std::string();
}

} // namespace

std::vector<std::string> LoadBridgeOrigins() {
    std::vector<std::string> origins;
    auto add = [&origins](const std::string& address) {
        const std::string origin = qs::net::OriginText(address);
        if (!origin.empty() && std::find(origins.begin(), origins.end(), origin) == origins.end()) {
            origins.push_back(origin);
        }
    };
    add(qs::net::GetServiceOrigins().examPlatform);
    add(WideToUtf8(GetServerUrlFromConf(L"MainWebURL.ini", true)));
    const std::string extra = qs::win::GetProfileString(
        "browser", "bridge_origins", "", 4096, WideToUtf8(GetExeFolder()) + "services.ini");
    size_t start = 0;
    while (start <= extra.size()) {
        const size_t comma = extra.find(',', start);
        std::string item =
            extra.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        add(item);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return origins;
}

void CBrowserClient::SetBridgeOrigins(std::vector<std::string> origins) {
    std::lock_guard<std::mutex> guard(origins_lock_);
    bridge_origins_.clear();
    for (const std::string& origin : origins) {
        const std::string normalised = qs::net::OriginText(origin);
        if (!normalised.empty()) {
            bridge_origins_.push_back(normalised);
        }
    }
}

std::vector<std::string> CBrowserClient::GetBridgeOrigins() {
    std::lock_guard<std::mutex> guard(origins_lock_);
    return bridge_origins_;
}

bool CBrowserClient::IsBridgeOrigin(const std::string& url) {
    // The program's one origin rule decides, as for cookies, uploads and updates.
    std::lock_guard<std::mutex> guard(origins_lock_);
    return qs::net::UrlOriginIsOneOf(url, bridge_origins_);
}

CefRefPtr<CefFrame> CBrowserClient::FirstRefusedFrame(const CefRefPtr<CefFrame>& frame) {
    if (!frame) {
        return nullptr;
    }
    // Frames nest only so deep; a longer chain is refused as a whole.
    constexpr int kMaxFrameDepth = 64;
    CefRefPtr<CefFrame> current = frame;
    for (int depth = 0; current; ++depth) {
        if (depth >= kMaxFrameDepth || !IsBridgeOrigin(current->GetURL())) {
            return current;
        }
        current = current->GetParent();
    }
    return nullptr;
}

bool CBrowserClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                              CefRefPtr<CefFrame> frame, CefProcessId,
                                              CefRefPtr<CefProcessMessage> message) {
    if (!message) {
        return false;
    }
    const std::string name = message->GetName();
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    const int size = arguments ? static_cast<int>(arguments->GetSize()) : 0;
    int type = 0;
    std::string text;
    if (size == 1) {
        type = arguments->GetType(0);
        if (type == VTYPE_STRING) {
            text = arguments->GetString(0);
        }
    }
    // Only the exam platform's own pages may drive the client: the calling
    // frame and every frame that embeds it, up to the top, must be of an
    // accepted origin. A page of any other origin (a popup, an embedded frame,
    // a page that frames the exam) is refused.
    const CefRefPtr<CefFrame> refused = frame ? FirstRefusedFrame(frame) : nullptr;
    if (!frame || refused) {
        const std::string refused_url = refused ? refused->GetURL() : std::string();
        refused_log_.WriteOfKind(RefusedCallKind(name),
                                 FormatString("name:[%s],origin:[%s],refused\r\n",
                                              LogExcerpt(name, kMessageNameLogBytes).c_str(),
                                              LogField(qs::net::OriginText(refused_url)).c_str()));
        return false;
    }
    // The frame's address is the one its page process reported for the document that ran the
    // call: results for the call go back to that frame and that origin only.
    const BridgeCaller caller{browser ? browser->GetIdentifier() : -1, frame->GetIdentifier(),
                              frame->IsMain() || !frame->GetParent(), frame->GetURL()};
    {
        std::lock_guard<std::mutex> guard(callers_lock_);
        callers_[{caller.browser_id, name}] = caller;
        dispatching_ = caller;
    }
    // Page texts can carry tokens (upload configurations); the log keeps them hidden. The
    // secrets go before the text is cut, so that none is cut in half and left half shown.
    const std::string line =
        FormatString("name:[%s],size:[%d],type:[%d],info:[%s]",
                     LogExcerpt(name, kMessageNameLogBytes).c_str(), size, type,
                     LogExcerpt(qs::net::RedactSecrets(text), kPageArgumentLogBytes).c_str()) +
        "\r\n";
    WriteLog(kBrowserLog, line);
    const bool one_string = size == 1 && type == VTYPE_STRING;
    const bool handled = DispatchBridgeMessage(browser, name, one_string, text, line);
    std::lock_guard<std::mutex> guard(callers_lock_);
    dispatching_.reset();
    return handled;
}

BridgeCaller CBrowserClient::GetBridgeCaller(int browser_id, const std::string& message_name) {
    std::lock_guard<std::mutex> guard(callers_lock_);
    if (dispatching_ && dispatching_->browser_id == browser_id) {
        return *dispatching_;
    }
    const auto it = callers_.find({browser_id, message_name});
    if (it != callers_.end()) {
        return it->second;
    }
    return BridgeCaller{browser_id, 0, true, std::string()};
}

bool CBrowserClient::DispatchBridgeMessage(const CefRefPtr<CefBrowser>& browser,
                                           const std::string& name, bool one_string,
                                           const std::string& text, const std::string& line) {
    const int browser_id = browser ? browser->GetIdentifier() : -1;
    CBrowserClientDelegate* delegate = delegate_;
    if (name == "LoginOutFromWeb") {
        WriteLog(kBrowserLog, "退出登录\n");
        DeleteSnapshotCookies(GetCookieSnapshot());
        ClearCookieSnapshot();
        SetCookieSnapshotAddress(std::string());
        cookie_visitor_->Cancel();
        cookie_visit_pending_ = true;
        if (delegate) {
            delegate->OnLogout(browser_id);
        }
        return true;
    }
    if (name == "OpenFaceCheck") {
        WriteLog(kBrowserLog, "开启人脸识别\n");
        if (delegate) {
            delegate->OnUploadConfig(text);
        }
        if (!VisitPageCookies(MainFrameUrl(browser), browser_id) && delegate) {
            delegate->OnFaceCheck(browser_id);
        }
        return true;
    }
    if (name == "notificationClient") {
        WriteLog(kBrowserLog, "接收到登录成功消息\n");
        VisitPageCookies(MainFrameUrl(browser), -1);
        return true;
    }
    if (name == "ExamEnd") {
        WriteLog(kBrowserLog, "考试页面关闭通知\n");
        if (delegate) {
            delegate->OnScreenCutting(browser_id, text);
            delegate->OnExamEnd();
        }
        return true;
    }
    if (name == "OpenFaceMonitor") {
        if (!one_string) {
            return false;
        }
        if (delegate) {
            delegate->OnFaceMonitor(browser_id, text);
        }
        return true;
    }
    if (name == "OpenScreenCutting") {
        if (!one_string) {
            return false;
        }
        if (delegate) {
            delegate->OnScreenCutting(browser_id, text);
        }
        return true;
    }
    if (name == "ScreenAndCapture") {
        if (!one_string) {
            return false;
        }
        if (delegate) {
            delegate->OnUploadConfig(text);
            delegate->OnScreenAndCapture(browser_id, text);
        }
        return true;
    }
    if (name == "ShowClientTitle") {
        if (!one_string) {
            return false;
        }
        WriteLog(kBrowserLog, "显示客户端标题栏\n");
        if (delegate) {
            delegate->OnShowClientTitle(text);
        }
        return true;
    }
    if (name == "GetCourseData") {
        if (!one_string) {
            return false;
        }
        WriteLog(kBrowserLog, "课程信息\n");
        if (delegate) {
            delegate->OnCourseData(text);
        }
        return true;
    }
    if (name == "CLIENT_FORM_SIGN") {
        if (!one_string) {
            return false;
        }
        WriteLog(kBrowserLog, "sign\n");
        if (delegate) {
            delegate->OnFormSign(browser_id, text);
        }
        return true;
    }
    WriteLog(kBrowserLog, line);
    WriteLog(kBrowserLog, "CBrowserClient::OnProcessMessageReceived|error\n");
    return false;
}

bool CBrowserClient::VisitPageCookies(const std::string& address, int browser_id) {
    cookie_visitor_->SetBrowserId(browser_id);
    bool expected = true;
    if (!cookie_visit_pending_.compare_exchange_strong(expected, false)) {
        return false;
    }
    ClearCookieSnapshot();
    cookie_visitor_->Begin(address);
    if (CefRefPtr<CefCookieManager> store = CefCookieManager::GetGlobalManager()) {
        store->VisitUrlCookies(address, true, cookie_visitor_);
    }
    return true;
}

void CBrowserClient::ExecuteJavaScriptToBrowser(int browser_id, const std::string& script) {
    ExecuteJavaScriptInFrame(BridgeCaller{browser_id, 0, true, std::string()}, script);
}

void CBrowserClient::ExecuteJavaScriptInFrame(const BridgeCaller& caller,
                                              const std::string& script) {
    WriteLog(L"cefjs.txt", "ExecuteJavaScriptToBrowser|enter\n");
    CefRefPtr<CefBrowser> browser = GetBrowserById(caller.browser_id);
    if (!browser) {
        return;
    }
    CefRefPtr<CefFrame> frame =
        caller.main ? browser->GetMainFrame() : browser->GetFrame(caller.frame_id);
    if (!frame) {
        return;
    }
    const std::string shown = frame->GetURL();
    const std::string url = caller.url.empty() ? shown : caller.url;
    // A result never goes to a page of another origin (one that replaced or frames the exam
    // page): neither when the page that asked was one, nor when the frame shows one now (the
    // page that asked has gone; its page process would drop the result unseen). The frame's
    // page process checks the document it shows against url once more before the script
    // runs, since the address known here may already be that of a load still under way.
    const bool shows_other = !shown.empty() && !IsBridgeOrigin(shown);
    if (!IsBridgeOrigin(url) || shows_other) {
        WriteLog(L"cefjs.txt",
                 FormatString("fun:[%s],origin:[%s],refused\n",
                              "CBrowserClient::ExecuteJavaScriptToBrowser",
                              LogField(qs::net::OriginText(shows_other ? shown : url)).c_str()));
        return;
    }
    frame->ExecuteJavaScript(script, url, 0);
    WriteLog(
        L"cefjs.txt",
        FormatString(
            "fun:[%s],\nurl:[%s],\njs:[%s]\n", "CBrowserClient::ExecuteJavaScriptToBrowser",
            url.c_str(),
            LogExcerpt(Utf8ToAnsi(qs::net::RedactSecrets(script)), kPageScriptLogBytes).c_str()));
}

namespace {

void LogResult(const char* function, const PageResultRedelivery::Result& result, const char* what) {
    WriteLog(L"cefjs.txt",
             FormatString("fun:[%s],key:[%s],%s\n", function, result.key.c_str(), what));
}

void LogLost(const char* function, const std::vector<PageResultRedelivery::Result>& results,
             const char* why) {
    for (const PageResultRedelivery::Result& result : results) {
        LogResult(function, result, FormatString("not delivered:[%s]", why).c_str());
    }
}

} // namespace

void CBrowserClient::DeliverPageResult(const BridgeCaller& caller, const std::string& key,
                                       const std::string& script) {
    constexpr const char* kFunction = "CBrowserClient::DeliverPageResult";
    const PageResultRedelivery::Result result{caller, key, script};
    std::vector<PageResultRedelivery::Result> lost;
    const bool send = redelivery_.Send(result, PageResultRedelivery::Clock::now(), lost);
    LogLost(kFunction, lost, "too many results waited for the page to load again");
    if (!send) {
        LogResult(kFunction, result, "held until the page has loaded again");
        return;
    }
    ExecuteJavaScriptInFrame(caller, script);
}

void CBrowserClient::OnPageProcessDied(int browser_id) {
    constexpr const char* kFunction = "CBrowserClient::OnRenderProcessTerminated";
    std::vector<PageResultRedelivery::Result> lost;
    const std::vector<PageResultRedelivery::Result> in_flight =
        redelivery_.ProcessDied(browser_id, PageResultRedelivery::Clock::now(), lost);
    LogLost(kFunction, lost, "too many results waited for the page to load again");
    for (const PageResultRedelivery::Result& result : in_flight) {
        LogResult(kFunction, result,
                  "possibly not delivered, sent again once the page has loaded again");
    }
}

void CBrowserClient::OnPageLoadEnded(int browser_id, bool ok) {
    constexpr const char* kFunction = "CBrowserClient::OnLoadingStateChange";
    PageResultRedelivery::Outcome outcome = redelivery_.LoadEnded(browser_id, ok);
    LogLost(kFunction, outcome.lost, "its frame went with the page's process");
    for (const PageResultRedelivery::Result& result : outcome.deliver) {
        LogResult(kFunction, result, "sent again");
        ExecuteJavaScriptInFrame(result.caller, result.script);
    }
}

void CBrowserClient::OnPageClosed(int browser_id) {
    LogLost("CBrowserClient::OnBeforeClose", redelivery_.Forget(browser_id),
            "the page closed before it had loaded again");
}
