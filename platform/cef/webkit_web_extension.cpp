// The page-process side of the WebKitGTK back-end, built as a module that
// WebKit loads into every page process. It runs the program's render-process
// handler there: registered extensions are installed in every new script
// context, their native functions call the extension's handler, and frames
// send process messages to the browser side as user messages.

#include "platform/cef/cef_engine.h"
#include "platform/cef/web_process_app.h"

#include "platform/cef/webkit_messages.h"

#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

std::string ToString(const char* text) {
    return text ? text : "";
}

// "scheme://host[:port]" in lower case, without a login and without the scheme's default
// port, as the browser side forms it; empty for an address without one.
std::string OriginOf(const std::string& url) {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) {
        return {};
    }
    const size_t end = url.find_first_of("/?#", scheme_end + 3);
    std::string origin = url.substr(0, end);
    for (char& c : origin) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    std::string scheme = origin.substr(0, scheme_end);
    std::string authority = origin.substr(scheme_end + 3);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    if (authority.empty()) {
        return {};
    }
    if ((scheme == "http" && authority.ends_with(":80")) ||
        (scheme == "https" && authority.ends_with(":443"))) {
        authority.erase(authority.rfind(':'));
    }
    return scheme + "://" + authority;
}

// A script world of the program's own, which the pages' scripts cannot reach: what it reads
// of a page (the document's origin, the frames around it) cannot be forged by the page.
WebKitScriptWorld* OwnWorld() {
    static WebKitScriptWorld* world = webkit_script_world_new(); // lives as long as the process
    return world;
}

// A text evaluated in the frame's document through the program's own script world.
std::string ReadInOwnWorld(WebKitFrame* frame, const char* expression) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, OwnWorld());
    if (context == nullptr) {
        return {};
    }
    std::string text;
    JSCValue* value = jsc_context_evaluate(context, expression, -1);
    if (value != nullptr && jsc_value_is_string(value)) {
        gchar* chars = jsc_value_to_string(value);
        text = chars != nullptr ? chars : "";
        g_free(chars);
    }
    if (value != nullptr) {
        g_object_unref(value);
    }
    g_object_unref(context);
    return text;
}

// The origin of the document the frame shows now. The frame's address
// (webkit_frame_get_uri) is not it: that moves to a load's target as soon as the load
// starts, and to each redirect's, while the old document still runs.
std::string DocumentOrigin(WebKitFrame* frame) {
    return ReadInOwnWorld(frame, "location.origin");
}

// Each document a frame shows gets a number of its own, kept on the document's window in the
// program's own script world. A window belongs to one document (or, when a frame's first empty
// document gives way to one of its own origin, to that one's successor as well), and the pages'
// scripts cannot reach the program's world: the number says which document a frame shows now,
// where the page's own world could be given anything.
constexpr const char* kDocumentNumberName = "__qsDocument";

// The number of the document the frame shows now; 0 when it has none yet and none is to be given.
double DocumentNumber(WebKitFrame* frame, bool give) {
    static double last_given = 0;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, OwnWorld());
    if (context == nullptr) {
        return 0;
    }
    double number = 0;
    JSCValue* value = jsc_context_get_value(context, kDocumentNumberName);
    if (value != nullptr && jsc_value_is_number(value)) {
        number = jsc_value_to_double(value);
    } else if (give) {
        number = ++last_given;
        JSCValue* given = jsc_value_new_number(context, number);
        jsc_context_set_value(context, kDocumentNumberName, given);
        g_object_unref(given);
    }
    if (value != nullptr) {
        g_object_unref(value);
    }
    g_object_unref(context);
    return number;
}

// Runs a script in a frame while it shows a document of the expected address's origin.
void RunScriptIfOrigin(WebKitFrame* frame, const std::string& code,
                       const std::string& expected_url) {
    const std::string origin = OriginOf(DocumentOrigin(frame));
    if (origin.empty() || origin != OriginOf(expected_url)) {
        return;
    }
    JSCContext* context = webkit_frame_get_js_context(frame);
    JSCValue* result = jsc_context_evaluate_with_source_uri(
        context, code.c_str(), static_cast<gssize>(code.size()), expected_url.c_str(), 1);
    if (result) {
        g_object_unref(result);
    }
    g_object_unref(context);
}

// The engine as the page process sees it: only extensions and tasks.
class WebProcessEngine : public CefEngine {
public:
    bool Initialize(const CefSettings&, CefRefPtr<CefApp>, CefRefPtr<CefCommandLine>) override {
        return true;
    }
    void Shutdown() override {}
    bool CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient>, const std::string&,
                       const CefBrowserSettings&) override {
        return false;
    }
    CefRefPtr<CefCookieManager> GetCookieManager() override { return nullptr; }
    bool PostTask(CefThreadId, std::function<void()> task) override {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return true;
    }
    bool PostDelayedTask(CefThreadId, std::function<void()> task, int64_t delay_ms) override {
        const guint interval = static_cast<guint>(std::clamp<int64_t>(delay_ms, 0, G_MAXUINT));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, interval,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return true;
    }
    bool CurrentlyOn(CefThreadId) override { return true; }
    bool IsKeyHeld(int) override { return false; }
    CefRefPtr<CefV8Context> GetCurrentV8Context() override;
    bool RegisterExtension(const std::string& name, const std::string& code,
                           CefRefPtr<CefV8Handler> handler) override {
        for (const Extension& extension : extensions) {
            if (extension.name == name) {
                return false;
            }
        }
        extensions.push_back({name, code, std::move(handler)});
        return true;
    }

    struct Extension {
        std::string name;
        std::string code;
        CefRefPtr<CefV8Handler> handler;
    };
    std::vector<Extension> extensions;
};

class JsValue : public CefV8Value {
public:
    explicit JsValue(JSCValue* value) : value_(JSC_VALUE(g_object_ref(value))) {}
    ~JsValue() override { g_object_unref(value_); }
    bool IsUndefined() override { return jsc_value_is_undefined(value_); }
    bool IsNull() override { return jsc_value_is_null(value_); }
    bool IsBool() override { return jsc_value_is_boolean(value_); }
    bool IsInt() override {
        if (!jsc_value_is_number(value_)) {
            return false;
        }
        const double number = jsc_value_to_double(value_);
        return number == static_cast<double>(static_cast<int32_t>(number));
    }
    bool IsDouble() override { return jsc_value_is_number(value_); }
    bool IsString() override { return jsc_value_is_string(value_); }
    bool IsObject() override { return jsc_value_is_object(value_); }
    bool GetBoolValue() override { return IsBool() && jsc_value_to_boolean(value_); }
    int GetIntValue() override {
        return jsc_value_is_number(value_) ? jsc_value_to_int32(value_) : 0;
    }
    double GetDoubleValue() override {
        return jsc_value_is_number(value_) ? jsc_value_to_double(value_) : 0;
    }
    // As in Chromium's binding, only a string has a string value.
    std::string GetStringValue() override {
        if (!jsc_value_is_string(value_)) {
            return {};
        }
        gchar* text = jsc_value_to_string(value_);
        std::string result = ToString(text);
        g_free(text);
        return result;
    }
    bool HasValue(const std::string& key) override {
        return jsc_value_is_object(value_) && jsc_value_object_has_property(value_, key.c_str());
    }
    CefRefPtr<CefV8Value> GetValue(const std::string& key) override {
        JSCValue* property = jsc_value_is_object(value_)
                                 ? jsc_value_object_get_property(value_, key.c_str())
                                 : jsc_value_new_undefined(jsc_value_get_context(value_));
        auto result = std::make_shared<JsValue>(property);
        g_object_unref(property);
        return result;
    }

private:
    JSCValue* value_;
};

// Sends a message to the browser side as the frame's. The origin of the frame's document and
// those of the frames that embed it travel with it, so that the browser side can check where a
// call came from; an empty origin is one the browser side never accepts.
void SendToView(WebKitWebPage* page, const std::string& name, const std::string& origin,
                int64_t frame_id, bool main, const std::vector<std::string>& arguments,
                const std::vector<std::string>& ancestor_origins) {
    GVariantBuilder texts;
    g_variant_builder_init(&texts, G_VARIANT_TYPE("as"));
    for (const std::string& argument : arguments) {
        g_variant_builder_add(&texts, "s", argument.c_str());
    }
    GVariantBuilder ancestors;
    g_variant_builder_init(&ancestors, G_VARIANT_TYPE("as"));
    for (const std::string& ancestor : ancestor_origins) {
        g_variant_builder_add(&ancestors, "s", ancestor.c_str());
    }
    GVariant* parameters = g_variant_new("(sxbasas)", origin.c_str(), static_cast<gint64>(frame_id),
                                         main ? TRUE : FALSE, &texts, &ancestors);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name.c_str(), parameters),
                                         nullptr, nullptr, nullptr);
}

// A frame of the page process. It holds its page and frame weakly: either
// may go away with the document.
class PageFrame : public CefFrame {
public:
    PageFrame(WebKitWebPage* page, WebKitFrame* frame)
        : id_(static_cast<int64_t>(webkit_frame_get_id(frame))),
          main_(webkit_frame_is_main_frame(frame)) {
        g_weak_ref_init(&page_, page);
        g_weak_ref_init(&frame_, frame);
    }
    ~PageFrame() override {
        g_weak_ref_clear(&page_);
        g_weak_ref_clear(&frame_);
    }
    int64_t GetIdentifier() override { return id_; }
    bool IsMain() override { return main_; }
    // The origin of the document the frame shows now (see DocumentOrigin).
    std::string GetURL() override {
        auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&frame_));
        if (!frame) {
            return {};
        }
        std::string origin = DocumentOrigin(frame);
        g_object_unref(frame);
        return origin;
    }
    void LoadURL(const std::string&) override {}
    void ExecuteJavaScript(const std::string&, const std::string&, int) override {}
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> message) override {
        auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&page_));
        if (!page || !message) {
            if (page) {
                g_object_unref(page);
            }
            return;
        }
        std::vector<std::string> arguments;
        CefRefPtr<CefListValue> list = message->GetArgumentList();
        for (size_t i = 0; list && i < list->GetSize(); ++i) {
            arguments.push_back(list->GetString(i));
        }
        SendToView(page, message->GetName(), GetURL(), id_, main_, arguments, AncestorOrigins());
        g_object_unref(page);
    }

    // Whether the frame still shows the document of that number (see DocumentNumber).
    bool ShowsDocument(double number) {
        auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&frame_));
        if (!frame) {
            return false;
        }
        const double shown = DocumentNumber(frame, false);
        g_object_unref(frame);
        return number != 0 && shown == number;
    }

    bool IsMainFrameOf(WebKitWebPage* page) {
        if (!main_) {
            return false;
        }
        auto* own = static_cast<WebKitWebPage*>(g_weak_ref_get(&page_));
        if (!own) {
            return false;
        }
        g_object_unref(own);
        return own == page;
    }

    // Runs a script in this frame while it still shows a page of the origin
    // the browser side expects.
    void RunScript(const std::string& code, const std::string& expected_url) {
        auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&frame_));
        if (!frame) {
            return;
        }
        RunScriptIfOrigin(frame, code, expected_url);
        g_object_unref(frame);
    }

private:
    // The origins of the frames that embed this one, its parent's first and
    // the top's last, as the document's location reports them in the program's
    // own script world (a sandboxed frame's origin is "null"). A sub-frame whose
    // ancestors cannot be read reports one unusable origin, so the browser side
    // refuses its calls.
    std::vector<std::string> AncestorOrigins() {
        std::vector<std::string> origins;
        if (main_) {
            return origins;
        }
        auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&frame_));
        if (!frame) {
            origins.push_back("null");
            return origins;
        }
        JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, OwnWorld());
        JSCValue* list = jsc_context_evaluate(context, "location.ancestorOrigins", -1);
        if (list && jsc_value_is_object(list)) {
            JSCValue* length = jsc_value_object_get_property(list, "length");
            const int count = jsc_value_is_number(length) ? jsc_value_to_int32(length) : 0;
            g_object_unref(length);
            for (int i = 0; i < count && i < 64; ++i) {
                JSCValue* item = jsc_value_object_get_property_at_index(list, i);
                gchar* text = jsc_value_is_string(item) ? jsc_value_to_string(item) : nullptr;
                origins.push_back(text ? text : "null");
                g_free(text);
                g_object_unref(item);
            }
        }
        if (origins.empty()) {
            origins.push_back("null");
        }
        if (list) {
            g_object_unref(list);
        }
        g_object_unref(context);
        g_object_unref(frame);
        return origins;
    }

    int64_t id_;
    bool main_;
    GWeakRef page_;
    GWeakRef frame_;
};

struct ProcessState {
    std::shared_ptr<WebProcessEngine> engine;
    CefRefPtr<CefApp> app;
    CefRefPtr<CefRenderProcessHandler> handler;
    std::map<int64_t, CefRefPtr<PageFrame>> frames;
    std::string secret;
    int64_t calling_frame = -1;
};

ProcessState& State() {
    static ProcessState* state = new ProcessState(); // lives as long as the page process
    return *state;
}

// A native function of the bridge, bound to the frame and to the document it was installed in.
// A script of another document may keep the function (a sibling frame of the same origin can
// read it from the window) and call it after the frame has moved on to a document of the exam
// site; such a call must not count as the new document's.
struct NativeFunction {
    NativeFunction(CefRefPtr<CefV8Handler> function_handler, std::string function_name,
                   WebKitWebPage* page, int64_t id, bool main, double number)
        : handler(std::move(function_handler)), name(std::move(function_name)), frame_id(id),
          main_frame(main), document(number) {
        g_weak_ref_init(&page_ref, page);
    }
    ~NativeFunction() { g_weak_ref_clear(&page_ref); }
    NativeFunction(const NativeFunction&) = delete;
    NativeFunction& operator=(const NativeFunction&) = delete;

    CefRefPtr<CefV8Handler> handler;
    std::string name;
    int64_t frame_id;
    bool main_frame;
    double document;
    GWeakRef page_ref;
};

class FrameContext : public CefV8Context {
public:
    explicit FrameContext(CefRefPtr<CefFrame> frame) : frame_(std::move(frame)) {}
    CefRefPtr<CefFrame> GetFrame() override { return frame_; }

private:
    CefRefPtr<CefFrame> frame_;
};

// A call of a function whose document its frame no longer shows (or whose frame has gone) goes
// to the browser side without its arguments and without an origin: refused there, and logged
// with the other refused calls.
void RefuseStaleCall(NativeFunction& function) {
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&function.page_ref));
    if (!page) {
        return;
    }
    const std::vector<std::string> ancestors =
        function.main_frame ? std::vector<std::string>{} : std::vector<std::string>{"null"};
    SendToView(page, function.name, std::string(), function.frame_id, function.main_frame, {},
               ancestors);
    g_object_unref(page);
}

void CallNative(GPtrArray* arguments, gpointer data) {
    auto* function = static_cast<NativeFunction*>(data);
    ProcessState& state = State();
    const auto frame = state.frames.find(function->frame_id);
    if (frame == state.frames.end() || !frame->second->ShowsDocument(function->document)) {
        RefuseStaleCall(*function);
        return;
    }
    CefV8ValueList list;
    for (guint i = 0; arguments && i < arguments->len; ++i) {
        list.push_back(std::make_shared<JsValue>(JSC_VALUE(g_ptr_array_index(arguments, i))));
    }
    CefRefPtr<CefV8Value> retval;
    std::string exception;
    // While the handler runs, the calling frame's context is the current one.
    state.calling_frame = function->frame_id;
    function->handler->Execute(function->name, nullptr, list, retval, exception);
    state.calling_frame = -1;
}

JSCValue* Evaluate(JSCContext* context, const std::string& code, const char* uri) {
    return jsc_context_evaluate_with_source_uri(context, code.c_str(),
                                                static_cast<gssize>(code.size()), uri, 1);
}

// Installs one extension: "native function X();" becomes a local bound to the
// native function X, reached through a hidden property of the window.
void InstallExtension(JSCContext* context, const WebProcessEngine::Extension& extension,
                      WebKitWebPage* page, WebKitFrame* frame) {
    const auto frame_id = static_cast<int64_t>(webkit_frame_get_id(frame));
    const bool main = webkit_frame_is_main_frame(frame);
    const double document = DocumentNumber(frame, true);
    ProcessState& state = State();
    JSCValue* natives = jsc_value_new_object(context, nullptr, nullptr);
    std::string code = extension.code;
    const std::string marker = "native function ";
    for (size_t at = code.find(marker); at != std::string::npos; at = code.find(marker, at)) {
        const size_t name_end = code.find("();", at + marker.size());
        if (name_end == std::string::npos) {
            break;
        }
        const std::string name = code.substr(at + marker.size(), name_end - at - marker.size());
        auto* function =
            new NativeFunction(extension.handler, name, page, frame_id, main, document);
        JSCValue* native = jsc_value_new_function_variadic(
            context, name.c_str(), G_CALLBACK(CallNative), function,
            [](gpointer data) { delete static_cast<NativeFunction*>(data); }, G_TYPE_NONE);
        jsc_value_object_set_property(natives, name.c_str(), native);
        g_object_unref(native);
        const std::string replacement =
            "var " + name + " = window['" + state.secret + "']['" + name + "'];";
        code.replace(at, name_end + 3 - at, replacement);
        at += replacement.size();
    }
    JSCValue* define = Evaluate(context,
                                "(function(n){Object.defineProperty(window,'" + state.secret +
                                    "',{value:n,enumerable:false,writable:false,"
                                    "configurable:false});})",
                                nullptr);
    if (jsc_value_is_function(define)) {
        JSCValue* result = jsc_value_function_call(define, JSC_TYPE_VALUE, natives, G_TYPE_NONE);
        if (result) {
            g_object_unref(result);
        }
    }
    g_object_unref(define);
    g_object_unref(natives);
    JSCValue* result = Evaluate(context, code, extension.name.c_str());
    if (result) {
        g_object_unref(result);
    }
}

void ReleaseFrame(int64_t id) {
    ProcessState& state = State();
    auto it = state.frames.find(id);
    if (it == state.frames.end()) {
        return;
    }
    CefRefPtr<PageFrame> frame = it->second;
    state.frames.erase(it);
    state.handler->OnContextReleased(nullptr, frame, nullptr);
}

// Focus changes inside a page: a focused frame becomes the render handler's
// focused node's frame, and the browser side learns whether keys now go to an
// editable field (for its key rules).
void OnFocusChanged(gboolean focused, gboolean editable, gpointer data) {
    ProcessState& state = State();
    auto it = state.frames.find(static_cast<int64_t>(reinterpret_cast<intptr_t>(data)));
    if (it == state.frames.end()) {
        return;
    }
    CefRefPtr<PageFrame> frame = it->second;
    if (focused) {
        state.handler->OnFocusedNodeChanged(nullptr, frame, nullptr);
    }
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kFocusMessageName);
    message->GetArgumentList()->SetString(0, editable ? "1" : "0");
    frame->SendProcessMessage(PID_BROWSER, message);
}

void InstallFocusWatch(JSCContext* context, int64_t frame_id) {
    JSCValue* report =
        jsc_value_new_function(context, nullptr, G_CALLBACK(OnFocusChanged),
                               reinterpret_cast<gpointer>(static_cast<intptr_t>(frame_id)), nullptr,
                               G_TYPE_NONE, 2, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN);
    static const char* kWatch =
        "(function(report){"
        "function editable(t){if(!t)return false;if(t.isContentEditable)return true;"
        "var n=(t.tagName||'').toUpperCase();if(n==='TEXTAREA')return !t.readOnly&&!t.disabled;"
        "if(n!=='INPUT')return false;var y=(t.type||'text').toLowerCase();"
        "return ['text','password','search','email','url','tel','number','date',"
        "'datetime-local','month','time','week'].indexOf(y)>=0&&!t.readOnly&&!t.disabled;}"
        "window.addEventListener('focusin',function(e){report(true,editable(e.target));},true);"
        "window.addEventListener('focusout',function(){report(false,false);},true);})";
    JSCValue* watch = Evaluate(context, kWatch, nullptr);
    if (jsc_value_is_function(watch)) {
        JSCValue* result = jsc_value_function_call(watch, JSC_TYPE_VALUE, report, G_TYPE_NONE);
        if (result) {
            g_object_unref(result);
        }
    }
    g_object_unref(watch);
    g_object_unref(report);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
    ProcessState& state = State();
    const auto id = static_cast<int64_t>(webkit_frame_get_id(frame));
    const bool known = state.frames.count(id) != 0;
    // A new document in a known frame replaces its old script context.
    ReleaseFrame(id);
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    for (const auto& extension : state.engine->extensions) {
        InstallExtension(context, extension, page, frame);
    }
    InstallFocusWatch(context, id);
    g_object_unref(context);
    auto entry = std::make_shared<PageFrame>(page, frame);
    state.frames[id] = entry;
    if (!known) {
        g_object_weak_ref(
            G_OBJECT(frame),
            [](gpointer data, GObject*) {
                ReleaseFrame(static_cast<int64_t>(reinterpret_cast<intptr_t>(data)));
            },
            reinterpret_cast<gpointer>(static_cast<intptr_t>(id)));
    }
    state.handler->OnContextCreated(nullptr, entry, nullptr);
}

gboolean OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (ToString(webkit_user_message_get_name(message)) != kRunScriptMessageName) {
        return FALSE;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(xbss)"))) {
        return TRUE;
    }
    gint64 frame_id = 0;
    gboolean main = FALSE;
    const gchar* code = nullptr;
    const gchar* url = nullptr;
    g_variant_get(parameters, "(xb&s&s)", &frame_id, &main, &code, &url);
    ProcessState& state = State();
    for (auto it = state.frames.begin(); it != state.frames.end(); ++it) {
        // The page's main frame, whatever document it shows now, or the sub-frame of the id.
        const bool wanted =
            main ? it->second->IsMainFrameOf(page) : it->first == static_cast<int64_t>(frame_id);
        if (wanted) {
            CefRefPtr<PageFrame> frame = it->second;
            frame->RunScript(ToString(code), ToString(url));
            break;
        }
    }
    return TRUE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(OnPageMessage), nullptr);
}

CefRefPtr<CefV8Context> WebProcessEngine::GetCurrentV8Context() {
    ProcessState& state = State();
    auto it = state.frames.find(state.calling_frame);
    return it == state.frames.end() ? nullptr : std::make_shared<FrameContext>(it->second);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension, const GVariant*) {
    ProcessState& state = State();
    state.engine = std::make_shared<WebProcessEngine>();
    CefInstallEngine(state.engine);
    std::random_device random;
    char secret[32];
    std::snprintf(secret, sizeof secret, "__qs%08x%08x", random(), random());
    state.secret = secret;
    state.app = CefCreateWebProcessApp();
    state.handler = state.app ? state.app->GetRenderProcessHandler() : nullptr;
    if (!state.handler) {
        return;
    }
    state.handler->OnWebKitInitialized();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(OnWindowObjectCleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
