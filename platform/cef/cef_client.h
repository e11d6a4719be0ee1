/*
 * Declares the browser-side handler interfaces of the engine layer, the callback objects they
 * answer through and the request, download, menu and certificate objects they receive. A CefClient
 * groups the handlers: each getter answers null unless overridden, and every handler method has a
 * default body that does nothing or answers false, RV_CONTINUE or null, so a subclass overrides
 * only the calls it cares about. A handler that defers its answer keeps the callback it was given
 * and later calls Continue or Cancel on it. All the callback and data classes are pure interfaces
 * whose bodies the installed engine supplies.
 */
#pragma once

#include "platform/cef/cef_browser.h"

#include <string>

// Callbacks the handlers answer through.
class CefAuthCallback {
public:
    // The answer to GetAuthCredentials: Continue supplies the username and password, Cancel
    // refuses the challenge.
    virtual ~CefAuthCallback() = default;
    virtual void Continue(const std::string& username, const std::string& password) = 0;
    virtual void Cancel() = 0;
};

// Handed to OnBeforeResourceLoad and OnCertificateError so that a handler can answer them later by
// Continue or Cancel.
class CefCallback {
public:
    virtual ~CefCallback() = default;
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};

// Handed to OnBeforeDownload; Continue gives the path to save to and whether a dialog is shown
// first.
class CefBeforeDownloadCallback {
public:
    virtual ~CefBeforeDownloadCallback() = default;
    virtual void Continue(const std::string& download_path, bool show_dialog) = 0;
};

// Handed to each OnDownloadUpdated call; Cancel stops that download.
class CefDownloadItemCallback {
public:
    virtual ~CefDownloadItemCallback() = default;
    virtual void Cancel() = 0;
};

// The state of one download as both CefDownloadHandler calls see it.
class CefDownloadItem {
public:
    virtual ~CefDownloadItem() = default;
    virtual unsigned GetId() = 0;
    virtual bool IsInProgress() = 0;
    virtual bool IsComplete() = 0;
    virtual bool IsCanceled() = 0;
    // -1 when the size is unknown.
    virtual int GetPercentComplete() = 0;
    virtual int64_t GetTotalBytes() = 0;
    virtual int64_t GetReceivedBytes() = 0;
    virtual std::string GetFullPath() = 0;
    virtual std::string GetURL() = 0;
    virtual std::string GetSuggestedFileName() = 0;
};

// The request of one resource load, passed to GetResourceRequestHandler and OnBeforeResourceLoad;
// SetReferrer changes the referrer sent with it.
class CefRequest {
public:
    virtual ~CefRequest() = default;
    virtual std::string GetURL() = 0;
    virtual CefResourceType GetResourceType() = 0;
    virtual std::string GetReferrerURL() = 0;
    virtual void SetReferrer(const std::string& referrer_url, CefReferrerPolicy policy) = 0;
};

// The menu being built, passed to OnBeforeContextMenu; Clear and GetCount let a handler empty it
// or see how many entries it has.
class CefMenuModel {
public:
    virtual ~CefMenuModel() = default;
    virtual bool Clear() = 0;
    virtual size_t GetCount() = 0;
};

// Has no accessors here, so handlers only pass it along between the two context-menu calls.
class CefContextMenuParams {
public:
    virtual ~CefContextMenuParams() = default;
};

// Certificate details of a failed TLS handshake.
class CefSSLInfo {
public:
    virtual ~CefSSLInfo() = default;
    virtual int GetCertStatus() = 0;
};

// Calls about a browser's life, from a popup request through creation to closing.
class CefLifeSpanHandler {
public:
    virtual ~CefLifeSpanHandler() = default;
    // The default answers false for every popup, whatever its target, disposition or gesture.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                               const std::string& /*target_url*/,
                               const std::string& /*target_frame_name*/, CefWindowOpenDisposition,
                               bool /*user_gesture*/) {
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser>) {}
    // The default answers false.
    virtual bool DoClose(CefRefPtr<CefBrowser>) { return false; }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser>) {}
};

// Load events of a browser and its frames; all default bodies do nothing.
class CefLoadHandler {
public:
    virtual ~CefLoadHandler() = default;
    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool /*is_loading*/,
                                      bool /*can_go_back*/, bool /*can_go_forward*/) {}
    virtual void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) {}
    virtual void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int /*http_status*/) {}
    virtual void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int /*error_code*/,
                             const std::string& /*error_text*/, const std::string& /*failed_url*/) {
    }
};

class CefResourceRequestHandler {
public:
    virtual ~CefResourceRequestHandler() = default;
    // The default answers RV_CONTINUE and leaves the callback unused.
    virtual CefReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                CefRefPtr<CefRequest>, CefRefPtr<CefCallback>) {
        return RV_CONTINUE;
    }
};

// Calls about network requests of a browser: credentials, certificate errors, page-process ends
// and per-resource handlers.
class CefRequestHandler {
public:
    virtual ~CefRequestHandler() = default;
    // Called on the IO thread. is_proxy tells a proxy's challenge from a site's.
    virtual bool GetAuthCredentials(CefRefPtr<CefBrowser>, const std::string& /*origin_url*/,
                                    bool /*is_proxy*/, const std::string& /*host*/, int /*port*/,
                                    const std::string& /*realm*/, const std::string& /*scheme*/,
                                    CefRefPtr<CefAuthCallback>) {
        // The default declines every challenge and leaves the callback unused.
        return false;
    }
    // Answer true and continue the callback to accept; false cancels the request.
    virtual bool OnCertificateError(CefRefPtr<CefBrowser>, int /*cert_error*/,
                                    const std::string& /*request_url*/, CefRefPtr<CefSSLInfo>,
                                    CefRefPtr<CefCallback>) {
        // The default answers false, so every certificate error cancels its request unless a
        // subclass accepts it.
        return false;
    }
    // The page process of the browser ended without being asked to (UI thread).
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, CefTerminationStatus) {}
    // Called on the IO thread.
    virtual CefRefPtr<CefResourceRequestHandler>
    GetResourceRequestHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>) {
        // The default gives no per-resource handler for any request.
        return nullptr;
    }
};

// Download calls; the defaults do nothing, so the callbacks are neither continued nor cancelled.
class CefDownloadHandler {
public:
    virtual ~CefDownloadHandler() = default;
    virtual void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                  const std::string& /*suggested_name*/,
                                  CefRefPtr<CefBeforeDownloadCallback>) {}
    virtual void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                   CefRefPtr<CefDownloadItemCallback>) {}
};

// Changes shown to the user: address, title, full-screen mode and loading progress; all default
// bodies do nothing.
class CefDisplayHandler {
public:
    virtual ~CefDisplayHandler() = default;
    virtual void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                 const std::string& /*url*/) {}
    virtual void OnTitleChange(CefRefPtr<CefBrowser>, const std::string& /*title*/) {}
    virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool /*fullscreen*/) {}
    virtual void OnLoadingProgressChange(CefRefPtr<CefBrowser>, double /*progress*/) {}
};

class CefKeyboardHandler {
public:
    virtual ~CefKeyboardHandler() = default;
    // The default answers false and leaves is_keyboard_shortcut unwritten.
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle,
                               bool* /*is_keyboard_shortcut*/) {
        return false;
    }
    // The event handle points at the native key message, whose message and wParam carry the key
    // down or up state and virtual-key code.
    virtual bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle) {
        return false;
    }
};

class CefFocusHandler {
public:
    virtual ~CefFocusHandler() = default;
    virtual void OnTakeFocus(CefRefPtr<CefBrowser>, bool /*next*/) {}
    // The default answers false for every focus source.
    virtual bool OnSetFocus(CefRefPtr<CefBrowser>, CefFocusSource) { return false; }
    virtual void OnGotFocus(CefRefPtr<CefBrowser>) {}
};

class CefContextMenuHandler {
public:
    virtual ~CefContextMenuHandler() = default;
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                     CefRefPtr<CefContextMenuParams>, CefRefPtr<CefMenuModel>) {}
    // The default answers false for every command id and flag set.
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                      CefRefPtr<CefContextMenuParams>, int /*command_id*/,
                                      int /*event_flags*/) {
        return false;
    }
};

// The browser-side client of a set of browsers. A getter that answers null
// leaves the engine's default behaviour for that group of callbacks.
class CefClient {
public:
    virtual ~CefClient() = default;
    // Each getter here answers null, so a client overrides only the groups it handles.
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    // A message sent by a frame of the browser's render side.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                          CefRefPtr<CefProcessMessage>) {
        // The default answers false for every message.
        return false;
    }
};
