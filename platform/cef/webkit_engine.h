#pragma once

// The WebKitGTK 4.1 back-end: every browser is a WebKitWebView placed in a
// GtkContainer that the caller gives as parent (a GtkFixed is moved and sized
// by the browser's rectangle); everything runs on the default GLib main
// context of the thread that initialised the engine, which is both the
// engine's UI and IO thread. The page side runs in the web-process module
// loaded from CefSettings::web_extension_dir.

#include "platform/cef/cef_engine.h"

#include <functional>
#include <string>

// The desktop dialogs the engine shows for the browser code: GTK's own by
// default; a host (or a test) may answer them itself.
struct CefWebKitDialogs {
    // The chosen path, or empty for a cancel.
    std::function<std::string(CefWindowHandle owner, const std::string& suggested_name)> save_file;
    std::function<void(CefWindowHandle owner, const std::string& text, const std::string& caption)>
        message_box;
};

// Creates the engine; install it with CefInstallEngine before CefInitialize.
CefRefPtr<CefEngine> CefCreateWebKitEngine(CefWebKitDialogs dialogs = {});
