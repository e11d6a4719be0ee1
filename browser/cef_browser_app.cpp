/*
 * Implements the application object for both process roles. In the browser process, command-line
 * processing appends the conditional switches, the first half of the fixed switches, the proxy
 * choice and then the second half, before handing on to the base class's delegates. In a render
 * process, WebKit start registers the V8 extension whose handler has this object as its delegate.
 * Context and focus events keep a frame list and a current frame under frame_lock_, and each
 * bridge call sends a named process message to the browser from the calling or current frame.
 */
#include "browser/cef_browser_app.h"

#include "browser/cef_switches.h"
#include "foundation/log_writer.h"
#include "net/proxy_flags.h"
#include "platform/cef/cef_engine.h"
#include "platform/win/debug_output.h"

#include <algorithm>

namespace {

constexpr const wchar_t* kAppLog = L"cefBApp.txt";

// An entry with a null value becomes a bare switch; one with a value becomes name=value.
void AppendEntries(CefCommandLine& command_line, const std::vector<CefSwitchEntry>& entries) {
    for (const CefSwitchEntry& entry : entries) {
        if (entry.value) {
            command_line.AppendSwitchWithValue(entry.name, entry.value);
        } else {
            command_line.AppendSwitch(entry.name);
        }
    }
}

} // namespace

CCefBrowserApp::CCefBrowserApp(std::shared_ptr<CCefAppEnvironment> environment)
    : environment_(std::move(environment)) {}

void CCefBrowserApp::OnBeforeCommandLineProcessing(const std::string& process_type,
                                                   CefRefPtr<CefCommandLine> command_line) {
    // Other process roles return here and never reach the base class's delegates either.
    if (!process_type.empty()) {
        return;
    }
    if (command_line) {
        AppendConditionalSwitches(*command_line);
        AppendEntries(*command_line, FixedSwitchesBeforeProxy());
        MakeProxyDecision(*command_line);
        AppendEntries(*command_line, FixedSwitchesAfterProxy());
    }
    client::ClientAppBrowser::OnBeforeCommandLineProcessing(process_type, command_line);
}

void CCefBrowserApp::MakeProxyDecision(CefCommandLine& command_line) {
    // Without an environment the settings cannot be read; no proxy is used.
    const bool proxy_enabled = environment_ && environment_->GetProxyEnabled();
    // Left empty when PROXY is off, so DecideProxy can tell an unasked check from a failed one;
    // the DNS restore also runs only in that case.
    std::optional<bool> hosts_reachable;
    if (proxy_enabled) {
        environment_->RestoreDns();
        hosts_reachable = environment_->CheckServiceHosts();
    }
    const ProxyDecision decision = DecideProxy(proxy_enabled, hosts_reachable);
    UseProxyFlag = decision.use_proxy_flag;
    DirectConnectFlag = decision.direct_connect_flag;
    if (decision.use_proxy_server) {
        // Reached only when proxy_enabled was true, so environment_ is non-null here; for example,
        // hosts {"a","b"} give "a:10128,b:10128".
        command_line.AppendSwitchWithValue("proxy-server",
                                           BuildProxyServerValue(environment_->GetProxyHosts()));
    } else {
        command_line.AppendSwitch("no-proxy-server");
    }
    WriteLog(kAppLog, decision.log_text);
}

void CCefBrowserApp::OnRegisterCustomSchemes(CefSchemeRegistrar*) {}

// One object serves as the app and as both handlers, so every role gets the same shared reference.
CefRefPtr<CefBrowserProcessHandler> CCefBrowserApp::GetBrowserProcessHandler() {
    return shared_from_this();
}

CefRefPtr<CefRenderProcessHandler> CCefBrowserApp::GetRenderProcessHandler() {
    return shared_from_this();
}

void CCefBrowserApp::OnWebKitInitialized() {
    const std::string code = BuildCefExtensionCode();
    // The handler is given this object as its delegate, whose bridge methods below send the
    // process messages; a failed registration is only reported to the debugger output.
    v8_handler_ = std::make_shared<CMyV8Hander>();
    v8_handler_->SetDelegate(this);
    if (!CefRegisterExtension(kCefExtensionName, code, v8_handler_)) {
        qs::win::OutputDebugText("registerExtension v8 failed!\r\n");
    }
}

void CCefBrowserApp::OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefV8Context>) {
    if (!frame) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(frame_lock_);
    // Each new script context is appended and becomes the current frame, so the most recently
    // created context is the default sender.
    frames_.push_back(frame);
    current_frame_ = frame;
}

void CCefBrowserApp::OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefV8Context>) {
    if (!frame) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(frame_lock_);
    const int64_t id = frame->GetIdentifier();
    auto it = std::find_if(frames_.begin(), frames_.end(), [id](const CefRefPtr<CefFrame>& entry) {
        return entry->GetIdentifier() == id;
    });
    if (it == frames_.end()) {
        return;
    }
    // When the released frame was current, the frame before it takes over, or else the one after
    // it. For example, in [A,B,C] with B current, releasing B leaves A current; with A current,
    // releasing A leaves B current; a lone frame leaves none.
    if (current_frame_ && current_frame_->GetIdentifier() == id) {
        if (it != frames_.begin()) {
            current_frame_ = *(it - 1);
        } else if (frames_.size() > 1) {
            current_frame_ = *(it + 1);
        } else {
            current_frame_ = nullptr;
        }
    }
    frames_.erase(it);
}

void CCefBrowserApp::OnFocusedNodeChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefDOMNode>) {
    if (!frame) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(frame_lock_);
    const int64_t id = frame->GetIdentifier();
    for (const CefRefPtr<CefFrame>& entry : frames_) {
        // Focus moves the current frame only to a frame already known from a live context; focus
        // in an unknown frame is ignored.
        if (entry->GetIdentifier() == id) {
            current_frame_ = frame;
            return;
        }
    }
}

bool CCefBrowserApp::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                              CefProcessId, CefRefPtr<CefProcessMessage>) {
    return false;
}

void CCefBrowserApp::SendJsBridgeMessage(const std::string& name, const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(frame_lock_);
    // The message goes from the frame whose script made the call, so that the
    // browser side answers the right page and checks the right origin; the
    // current frame stands in when the caller is not known.
    CefRefPtr<CefFrame> sender = current_frame_;
    // The search keeps the last list entry with the calling frame's identifier; if none matches,
    // current_frame_ remains the sender.
    if (CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext()) {
        if (CefRefPtr<CefFrame> calling = context->GetFrame()) {
            const int64_t id = calling->GetIdentifier();
            for (const CefRefPtr<CefFrame>& entry : frames_) {
                if (entry->GetIdentifier() == id) {
                    sender = entry;
                }
            }
        }
    }
    if (!sender) {
        return;
    }
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    // An empty text sends the message with no arguments at all.
    if (!text.empty()) {
        message->GetArgumentList()->SetString(0, text);
    }
    sender->SendProcessMessage(PID_BROWSER, message);
}

std::vector<int64_t> CCefBrowserApp::FrameIdentifiers() {
    std::lock_guard<std::recursive_mutex> guard(frame_lock_);
    std::vector<int64_t> ids;
    for (const CefRefPtr<CefFrame>& frame : frames_) {
        ids.push_back(frame->GetIdentifier());
    }
    return ids;
}

int64_t CCefBrowserApp::CurrentFrameIdentifier() {
    std::lock_guard<std::recursive_mutex> guard(frame_lock_);
    return current_frame_ ? current_frame_->GetIdentifier() : -1;
}

void CCefBrowserApp::LoginOutFromWeb() {
    // Each bridge method below only forwards to SendJsBridgeMessage, using its own name as the
    // message name.
    SendJsBridgeMessage("LoginOutFromWeb", "");
}
void CCefBrowserApp::OpenFaceCheck(std::string text) {
    SendJsBridgeMessage("OpenFaceCheck", text);
}
void CCefBrowserApp::OpenFaceMonitor(std::string text) {
    SendJsBridgeMessage("OpenFaceMonitor", text);
}
void CCefBrowserApp::OpenScreenCutting(std::string text) {
    SendJsBridgeMessage("OpenScreenCutting", text);
}
void CCefBrowserApp::ScreenAndCapture(std::string text) {
    SendJsBridgeMessage("ScreenAndCapture", text);
}
void CCefBrowserApp::notificationClient() {
    SendJsBridgeMessage("notificationClient", "");
}
void CCefBrowserApp::ShowClientTitle(std::string text) {
    SendJsBridgeMessage("ShowClientTitle", text);
}
void CCefBrowserApp::ExamEnd() {
    SendJsBridgeMessage("ExamEnd", "");
}
void CCefBrowserApp::GetCourseData(std::string text) {
    SendJsBridgeMessage("GetCourseData", text);
}
void CCefBrowserApp::CLIENT_FORM_SIGN(std::string text) {
    SendJsBridgeMessage("CLIENT_FORM_SIGN", text);
}
