#pragma once

#include "platform/cef/cef_app.h"

// Supplied by the program: the application object of a page process, whose
// render-process handler registers the page's extensions.
CefRefPtr<CefApp> CefCreateWebProcessApp();
