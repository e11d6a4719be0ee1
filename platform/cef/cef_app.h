#pragma once

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_command_line.h"

#include <string>
#include <vector>

// Script values as a native function of a registered extension sees them.
class CefV8Value {
public:
    virtual ~CefV8Value() = default;
    virtual bool IsUndefined() = 0;
    virtual bool IsNull() = 0;
    virtual bool IsBool() = 0;
    virtual bool IsInt() = 0;
    virtual bool IsDouble() = 0;
    virtual bool IsString() = 0;
    virtual bool IsObject() = 0;
    virtual bool GetBoolValue() = 0;
    virtual int GetIntValue() = 0;
    virtual double GetDoubleValue() = 0;
    virtual std::string GetStringValue() = 0;
    virtual bool HasValue(const std::string& key) = 0;
    // An undefined value when the object has no such property.
    virtual CefRefPtr<CefV8Value> GetValue(const std::string& key) = 0;
};
using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

class CefV8Handler {
public:
    virtual ~CefV8Handler() = default;
    virtual bool Execute(const std::string& name, CefRefPtr<CefV8Value> object,
                         const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                         std::string& exception) = 0;
};

class CefV8Context {
public:
    virtual ~CefV8Context() = default;
    // The frame whose script context this is.
    virtual CefRefPtr<CefFrame> GetFrame() { return nullptr; }
    // Render side: the context of the script that is running now (inside a
    // native function, the caller's), or null.
    static CefRefPtr<CefV8Context> GetCurrentContext();
};

class CefDOMNode {
public:
    virtual ~CefDOMNode() = default;
};

// Registers a script extension in the render side: code runs in every new
// script context before the page's own scripts; "native function X();"
// declares X as a call of handler->Execute("X", ...). Render side only.
bool CefRegisterExtension(const std::string& extension_name, const std::string& javascript_code,
                          CefRefPtr<CefV8Handler> handler);

class CefBrowserProcessHandler {
public:
    virtual ~CefBrowserProcessHandler() = default;
    virtual void OnContextInitialized() {}
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine>) {}
    virtual void OnScheduleMessagePumpWork(int64_t /*delay_ms*/) {}
};

class CefRenderProcessHandler {
public:
    virtual ~CefRenderProcessHandler() = default;
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser>) {}
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser>) {}
    virtual void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                  CefRefPtr<CefV8Context>) {}
    virtual void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                   CefRefPtr<CefV8Context>) {}
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                      CefRefPtr<CefDOMNode>) {}
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                          CefRefPtr<CefProcessMessage>) {
        return false;
    }
};

class CefSchemeRegistrar {
public:
    virtual ~CefSchemeRegistrar() = default;
};

class CefApp {
public:
    virtual ~CefApp() = default;
    // process_type is empty in the browser process.
    virtual void OnBeforeCommandLineProcessing(const std::string& /*process_type*/,
                                               CefRefPtr<CefCommandLine>) {}
    virtual void OnRegisterCustomSchemes(CefSchemeRegistrar*) {}
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};
