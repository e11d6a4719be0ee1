#pragma once

// The render side of the page bridge: the script extension "v8/cef" that
// defines the page's `cef` object, and the native handler that turns each of
// its ten calls into one text for the application object.

#include "foundation/repeated_log_limiter.h"
#include "platform/cef/cef_app.h"

#include <chrono>
#include <string>

// The ten calls of the bridge, as the application object receives them.
// Texts are UTF-8.
class CMyV8HanderDelegate {
public:
    virtual ~CMyV8HanderDelegate() = default;
    virtual void LoginOutFromWeb() {}
    virtual void OpenFaceCheck(std::string) {}
    virtual void OpenFaceMonitor(std::string) {}
    virtual void OpenScreenCutting(std::string) {}
    virtual void ScreenAndCapture(std::string) {}
    virtual void notificationClient() {}
    virtual void ShowClientTitle(std::string) {}
    virtual void ExamEnd() {}
    virtual void GetCourseData(std::string) {}
    virtual void CLIENT_FORM_SIGN(std::string) {}
};

class CMyV8Hander : public CefV8Handler {
public:
    void SetDelegate(CMyV8HanderDelegate* delegate) { delegate_ = delegate; }

    bool Execute(const std::string& name, CefRefPtr<CefV8Value> object,
                 const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                 std::string& exception) override;

    // Writes the counts of calls not yet written to "v8.txt".
    void FlushLog() { calls_log_.Flush(); }

private:
    bool ExecuteGetCourseData(const CefV8ValueList& arguments);
    CMyV8HanderDelegate* delegate_ = nullptr;
    // Any page, also one whose calls the browser side refuses, can call as fast as it likes:
    // a line repeated within a second is counted, not written again.
    RepeatedLogLimiter calls_log_{L"v8.txt", std::chrono::seconds(1)};
};

// The extension's code: one line that defines cef.LoginOutFromWeb ...
// cef.CLIENT_FORM_SIGN, each logging "<name>|start" and calling its native
// function.
std::string BuildCefExtensionCode();

inline constexpr const char* kCefExtensionName = "v8/cef";

// The names of the ten bridge functions in the order the extension defines them.
const std::vector<std::string>& CefBridgeFunctionNames();

// Escapes a text for use inside a JSON string literal.
std::string EscapeJsonText(const std::string& text);
