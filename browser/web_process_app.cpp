#include "platform/cef/web_process_app.h"

#include "browser/cef_browser_app.h"

// A page process only uses the render-process side of the application object.
CefRefPtr<CefApp> CefCreateWebProcessApp() {
    return std::make_shared<CCefBrowserApp>();
}
