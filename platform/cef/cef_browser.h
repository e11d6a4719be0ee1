#pragma once

#include "platform/cef/cef_types.h"
#include "platform/cef/cef_values.h"

#include <string>

class CefBrowser;
class CefClient;

// One frame of a page. The main frame is the page's top document.
class CefFrame {
public:
    virtual ~CefFrame() = default;
    virtual int64_t GetIdentifier() = 0;
    virtual bool IsMain() = 0;
    virtual std::string GetURL() = 0;
    virtual void LoadURL(const std::string& url) = 0;
    virtual void ExecuteJavaScript(const std::string& code, const std::string& script_url,
                                   int start_line) = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Render side only: sends the message to the browser side.
    virtual void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
    // The frame that embeds this one; none for the main frame (or when the
    // engine does not know it).
    virtual CefRefPtr<CefFrame> GetParent() { return nullptr; }
};

// The browser-side host of a browser: its native view, focus, zoom, closing.
class CefBrowserHost {
public:
    virtual ~CefBrowserHost() = default;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
    // The title of the view's own window ("DevTools" for an inspector).
    virtual std::string GetWindowTitle() = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual double GetZoomLevel() = 0;
    virtual void SetZoomLevel(double level) = 0;
    // Shows or hides the view inside its parent; moves it when a rectangle is given.
    virtual void SetWindowVisible(bool visible) = 0;
    virtual void SetWindowRect(const CefRect& rect) = 0;
    virtual void CloseBrowser(bool force_close) = 0;
};

class CefBrowser {
public:
    virtual ~CefBrowser() = default;
    virtual int GetIdentifier() = 0;
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual bool IsLoading() = 0;
    virtual bool CanGoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual void StopLoad() = 0;
    virtual void Reload() = 0;
    virtual void ReloadIgnoreCache() = 0;
    // A frame of the browser's page by its identifier; none when unknown.
    virtual CefRefPtr<CefFrame> GetFrame(int64_t /*identifier*/) { return nullptr; }
};

// Where a new browser goes: a child of the given parent (a container of the
// caller's window kit) at the given rectangle.
struct CefWindowInfo {
    CefWindowHandle parent = nullptr;
    CefRect bounds;
};

struct CefBrowserSettings {};

// Creates a browser through the installed engine. Answers false when the
// engine refuses; OnAfterCreated follows on the UI thread otherwise.
bool CefCreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                      const std::string& url, const CefBrowserSettings& settings);
