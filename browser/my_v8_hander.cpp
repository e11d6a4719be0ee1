/*
 * Defines the JavaScript bridge between a page and native code, and dispatches the page's calls to
 * a delegate. kBridgeFunctions is the single table behind both the name list and the generated
 * script, and it marks which functions take a parameter. The script defines a cef object whose
 * wrappers log a start line, declare a native function of the same name and call it.
 * CMyV8Hander::Execute logs each call's name and argument count. It then routes no-argument calls,
 * GetCourseData and the single-string calls to the delegate, and returns false for unknown names
 * or ill-formed arguments.
 */
#include "browser/my_v8_hander.h"

#include "foundation/text_helpers.h"

#include <cstdio>

namespace {

// has_parameter decides whether the generated wrapper takes a "val" parameter and forwards it to
// the native function.
struct BridgeFunction {
    const char* name;
    bool has_parameter;
};

constexpr BridgeFunction kBridgeFunctions[] = {
    {"LoginOutFromWeb", false},    {"OpenFaceCheck", true},     {"OpenFaceMonitor", true},
    {"notificationClient", false}, {"OpenScreenCutting", true}, {"ScreenAndCapture", true},
    {"ShowClientTitle", true},     {"ExamEnd", false},          {"GetCourseData", true},
    {"CLIENT_FORM_SIGN", true},
};

// This holds only for exactly one argument that is a string, so a call with no arguments, with two
// arguments or with a number fails.
bool IsOneString(const CefV8ValueList& arguments) {
    return arguments.size() == 1 && arguments[0] && arguments[0]->IsString();
}

// A property counts as present when the object has it with a defined value.
CefRefPtr<CefV8Value> Property(const CefRefPtr<CefV8Value>& object, const char* key) {
    // The key is checked first, and a key whose value is undefined also yields nullptr, so callers
    // test one pointer for both cases.
    if (!object->HasValue(key)) {
        return nullptr;
    }
    CefRefPtr<CefV8Value> value = object->GetValue(key);
    if (!value || value->IsUndefined()) {
        return nullptr;
    }
    return value;
}

} // namespace

const std::vector<std::string>& CefBridgeFunctionNames() {
    // The list is built once, on the first call, from the same table the script uses, so the names
    // and the wrappers cannot drift apart; C++ makes this static initialization run only once.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const BridgeFunction& function : kBridgeFunctions) {
            list.emplace_back(function.name);
        }
        return list;
    }();
    return names;
}

std::string BuildCefExtensionCode() {
    // The "if (!cef)" guard keeps a cef object that already exists. For {"ExamEnd", false} the
    // loop appends roughly: cef.ExamEnd = function() { console.log('ExamEnd|start'); native
    // function ExamEnd(); return ExamEnd(); };
    std::string code = "var cef;if (!cef)  cef = {};(function() {";
    for (const BridgeFunction& function : kBridgeFunctions) {
        const std::string name = function.name;
        const char* parameter = function.has_parameter ? "val" : "";
        code += "  cef." + name + " = function(" + parameter + ") {    console.log('" + name +
                "|start');    native function " + name + "();    return " + name + "(" + parameter +
                ");  };";
    }
    code += "})();";
    return code;
}

// The text is built for insertion between JSON quotes. Quotes, backslashes and the common control
// characters get their short escapes, and bytes 0x80 and above are copied unchanged so that UTF-8
// passes through.
std::string EscapeJsonText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            escaped += "\\\"";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                escaped += buffer;
            } else {
                escaped += static_cast<char>(c);
            }
        }
    }
    return escaped;
}

bool CMyV8Hander::Execute(const std::string& name, CefRefPtr<CefV8Value>,
                          const CefV8ValueList& arguments, CefRefPtr<CefV8Value>&, std::string&) {
    // Only the browser side knows whether the calling page may use the bridge, so nothing the
    // page passes is written here; the browser side logs the argument once it has accepted the
    // call.
    calls_log_.Write(FormatString("v8-name:[%s],iszie:[%d]\n", name.c_str(),
                                  static_cast<int>(arguments.size())));
    // The no-argument functions ignore whatever the page passes, and they return true even when no
    // delegate is set.
    if (name == "LoginOutFromWeb") {
        if (delegate_) {
            delegate_->LoginOutFromWeb();
        }
        return true;
    }
    if (name == "OpenFaceCheck") {
        // Unlike the functions in the table below, a missing or non-string argument here still
        // counts as handled and passes an empty string.
        const std::string text = IsOneString(arguments) ? arguments[0]->GetStringValue() : "";
        if (delegate_) {
            delegate_->OpenFaceCheck(text);
        }
        return true;
    }
    if (name == "notificationClient") {
        if (delegate_) {
            delegate_->notificationClient();
        }
        return true;
    }
    if (name == "ExamEnd") {
        if (delegate_) {
            delegate_->ExamEnd();
        }
        return true;
    }
    if (name == "GetCourseData") {
        return ExecuteGetCourseData(arguments);
    }
    using Operation = void (CMyV8HanderDelegate::*)(std::string);
    // These pointers to members let a single loop check the argument and call the matching
    // delegate operation.
    static const std::pair<const char*, Operation> kOneString[] = {
        {"OpenFaceMonitor", &CMyV8HanderDelegate::OpenFaceMonitor},
        {"OpenScreenCutting", &CMyV8HanderDelegate::OpenScreenCutting},
        {"ScreenAndCapture", &CMyV8HanderDelegate::ScreenAndCapture},
        {"ShowClientTitle", &CMyV8HanderDelegate::ShowClientTitle},
        {"CLIENT_FORM_SIGN", &CMyV8HanderDelegate::CLIENT_FORM_SIGN},
    };
    for (const auto& [function, operation] : kOneString) {
        if (name == function) {
            // A malformed call returns false before the delegate is consulted.
            if (!IsOneString(arguments)) {
                return false;
            }
            if (delegate_) {
                (delegate_->*operation)(arguments[0]->GetStringValue());
            }
            return true;
        }
    }
    // Names not handled above end here, so a function listed in kBridgeFunctions but missing from
    // these branches would be refused.
    return false;
}

bool CMyV8Hander::ExecuteGetCourseData(const CefV8ValueList& arguments) {
    // GetCourseData needs exactly one non-null argument, either an object or a string.
    if (arguments.size() != 1 || !arguments[0]) {
        return false;
    }
    const CefRefPtr<CefV8Value>& argument = arguments[0];
    std::string text;
    if (argument->IsObject()) {
        CefRefPtr<CefV8Value> course_id = Property(argument, "courseId");
        CefRefPtr<CefV8Value> is_mirror = Property(argument, "isMirror");
        // The page's values are escaped so that they stay values of the JSON text.
        if (course_id && is_mirror) {
            text = FormatString("{\"courseId\":\"%s\",\"isMirror\":%d}",
                                EscapeJsonText(course_id->GetStringValue()).c_str(),
                                is_mirror->GetIntValue());
            calls_log_.Write("object all--\n");
        } else if (course_id) {
            text = FormatString("{\"courseId\":\"%s\"}",
                                EscapeJsonText(course_id->GetStringValue()).c_str());
            calls_log_.Write("object courseId--\n");
        } else if (is_mirror) {
            // A number needs no escaping, so isMirror alone is formatted directly.
            text = FormatString("{\"isMirror\":%d}", is_mirror->GetIntValue());
            calls_log_.Write("object isMirror--\n");
        } else {
            // An object with neither property is refused, and the delegate is not called.
            return false;
        }
    } else if (argument->IsString()) {
        // A string argument is passed on as it is, without any check that it is JSON.
        text = argument->GetStringValue();
        calls_log_.Write("string--\n");
    } else {
        return false;
    }
    // Once the text is built the call counts as handled, even when no delegate is set.
    if (delegate_) {
        delegate_->GetCourseData(text);
    }
    return true;
}
