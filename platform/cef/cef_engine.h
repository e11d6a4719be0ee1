#pragma once

// The engine behind the layer, installed once at start-up: the WebKitGTK
// back-end in the program, the fake engine in unit tests. The free functions
// below (CefInitialize, CefPostTask, ...) forward to it.

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_cookie.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct CefSettings {
    std::string cache_path;           // the engine's data and cache folder; empty: in memory
    std::string user_agent;           // empty: the engine's own
    std::string locale;               // e.g. "zh-CN"
    std::string accept_language_list; // e.g. "zh-CN,zh"
    // Folder of the page-process module (WebKitGTK back-end); empty: the
    // "web-extensions" folder beside the program.
    std::string web_extension_dir;
    // Kept for the settings the start-up code fills in; the back-ends always
    // verify certificates and report failures through OnCertificateError.
    bool ignore_certificate_errors = false;
};

class CefEngine {
public:
    virtual ~CefEngine() = default;

    // Applies the settings and the prepared command line (proxy, cache folder,
    // user agent, language) and starts the browser context.
    virtual bool Initialize(const CefSettings& settings, CefRefPtr<CefApp> app,
                            CefRefPtr<CefCommandLine> command_line) = 0;
    virtual void Shutdown() = 0;
    virtual bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                               const std::string& url, const CefBrowserSettings& settings) = 0;
    virtual CefRefPtr<CefCookieManager> GetCookieManager() = 0;
    virtual bool PostTask(CefThreadId thread, std::function<void()> task) = 0;
    // Runs task on the thread once delay_ms milliseconds have passed.
    virtual bool PostDelayedTask(CefThreadId thread, std::function<void()> task,
                                 int64_t delay_ms) = 0;
    virtual bool CurrentlyOn(CefThreadId thread) = 0;
    // The current physical state of a key (virtual-key code) as the engine's
    // views have seen it.
    virtual bool IsKeyHeld(int virtual_key) = 0;
    virtual void QuitMessageLoop() {}
    // Render side: registers a script extension with its native handler.
    virtual bool RegisterExtension(const std::string& name, const std::string& code,
                                   CefRefPtr<CefV8Handler> handler) = 0;
    virtual void LoadCrlSetsFile(const std::string& /*path*/) {}
    // Render side: the script context that is running now, or null.
    virtual CefRefPtr<CefV8Context> GetCurrentV8Context() { return nullptr; }

    // Desktop services the browser code needs around its browsers: the
    // primary screen's size, a save-as choice and a modal message. The owner
    // is a view of one of the engine's browsers, or null.
    virtual CefRect GetPrimaryScreenRect() { return {}; }
    // The chosen path, or empty when the user cancelled. Overwriting an
    // existing file is confirmed by the dialog itself.
    virtual std::string RunSaveFileDialog(CefWindowHandle /*owner*/,
                                          const std::string& /*suggested_name*/) {
        return {};
    }
    virtual void ShowMessageBox(CefWindowHandle /*owner*/, const std::string& /*text*/,
                                const std::string& /*caption*/) {}
};

// Installs the engine of this process (replacing any earlier one).
void CefInstallEngine(CefRefPtr<CefEngine> engine);
CefRefPtr<CefEngine> CefGetEngine();

// Process start: the engine runs its own helper processes, so no process of
// ours is a sub-process and this always answers -1.
int CefExecuteProcess(int argc, const char* const* argv, CefRefPtr<CefApp> app);
// Fills the global command line from argv, lets the application prepare it
// (OnBeforeCommandLineProcessing with an empty process type), starts the
// engine and then posts OnContextInitialized to the UI thread.
bool CefInitialize(int argc, const char* const* argv, const CefSettings& settings,
                   CefRefPtr<CefApp> app);
void CefShutdown();

bool CefPostTask(CefThreadId thread, std::function<void()> task);
bool CefPostDelayedTask(CefThreadId thread, std::function<void()> task, int64_t delay_ms);
bool CefCurrentlyOn(CefThreadId thread);
void CefQuitMessageLoop();
bool CefIsKeyHeld(int virtual_key);
CefRect CefGetPrimaryScreenRect();
std::string CefRunSaveFileDialog(CefWindowHandle owner, const std::string& suggested_name);
void CefShowMessageBox(CefWindowHandle owner, const std::string& text, const std::string& caption);

// Crash keys and certificate revocation sets. This layer has no crash
// reporter of its own; keys are kept so that a report writer can read them.
bool cef_crash_reporting_enabled();
void cef_set_crash_key_value(const std::string& key, const std::string& value);
std::map<std::string, std::string> CefGetCrashKeys();
void cef_load_crlsets_file(const std::string& path);
