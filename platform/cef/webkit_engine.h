#pragma once

// The WebKitGTK 4.1 back-end: every browser is a WebKitWebView placed in a
// GtkContainer that the caller gives as parent (a GtkFixed is moved and sized
// by the browser's rectangle); everything runs on the default GLib main
// context of the thread that initialised the engine, which is both the
// engine's UI and IO thread. The page side runs in the web-process module
// loaded from CefSettings::web_extension_dir.

#include "platform/cef/cef_engine.h"

// Creates the engine; install it with CefInstallEngine before CefInitialize.
CefRefPtr<CefEngine> CefCreateWebKitEngine();
