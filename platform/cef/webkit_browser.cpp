// A browser of the WebKitGTK back-end: its frames, its host and the browser itself over one
// WebKitWebView.

#include "platform/cef/webkit_engine_internal.h"

#include "platform/cef/webkit_mapping.h"
#include "platform/cef/webkit_messages.h"

#include <libsoup/soup.h>

#include <algorithm>

namespace qs::webkit_backend {

// ---- frame and host ---------------------------------------------------------------------------

std::string WebKitFrame::GetURL() {
    // The view's address moves to a load's target as soon as the load starts (and to each
    // redirect's), while the old document still runs: a frame reported by its page process
    // keeps the address of the document that was there.
    if (address_ == Address::kView && main_ && browser_ && browser_->view_) {
        return ToString(webkit_web_view_get_uri(browser_->view_));
    }
    return url_;
}

void WebKitFrame::LoadURL(const std::string& url) {
    if (browser_) {
        browser_->Load(url);
    }
}

void WebKitFrame::ExecuteJavaScript(const std::string& code, const std::string& script_url, int) {
    if (!browser_ || !browser_->view_) {
        return;
    }
    if (main_ && script_url.empty()) {
        webkit_web_view_evaluate_javascript(browser_->view_, code.c_str(),
                                            static_cast<gssize>(code.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return;
    }
    // A script given with an address runs only while the frame shows a document of that
    // address's origin, which only the page process knows for sure (the view's address may
    // already be that of a load still under way): the page process runs it, in the main frame
    // or in the sub-frame of this identifier.
    webkit_web_view_send_message_to_page(
        browser_->view_,
        webkit_user_message_new(kRunScriptMessageName,
                                g_variant_new("(xbss)", static_cast<gint64>(id_),
                                              main_ ? TRUE : FALSE, code.c_str(),
                                              script_url.c_str())),
        nullptr, nullptr, nullptr);
}

CefRefPtr<CefBrowser> WebKitFrame::GetBrowser() {
    return Lock(browser_);
}

CefRefPtr<CefBrowser> WebKitHost::GetBrowser() {
    return Lock(browser_);
}

CefWindowHandle WebKitHost::GetWindowHandle() {
    return browser_ ? static_cast<CefWindowHandle>(browser_->view_) : nullptr;
}

void WebKitHost::SetFocus(bool focus) {
    if (browser_ && browser_->view_ && focus) {
        gtk_widget_grab_focus(GTK_WIDGET(browser_->view_));
    }
}

void WebKitHost::SetZoomLevel(double level) {
    zoom_level_ = level;
    if (browser_ && browser_->view_) {
        webkit_web_view_set_zoom_level(browser_->view_, CefZoomLevelToFactor(level));
    }
}

void WebKitHost::SetWindowVisible(bool visible) {
    if (browser_ && browser_->view_) {
        gtk_widget_set_visible(GTK_WIDGET(browser_->view_), visible);
    }
}

void WebKitHost::SetWindowRect(const CefRect& rect) {
    if (!browser_ || !browser_->view_) {
        return;
    }
    GtkWidget* widget = GTK_WIDGET(browser_->view_);
    if (browser_->parent_ && GTK_IS_FIXED(browser_->parent_)) {
        gtk_fixed_move(GTK_FIXED(browser_->parent_), widget, rect.x, rect.y);
    }
    gtk_widget_set_size_request(widget, std::max(rect.width, 1), std::max(rect.height, 1));
}

void WebKitHost::CloseBrowser(bool force_close) {
    if (browser_) {
        browser_->Close(force_close);
    }
}

// ---- browser ----------------------------------------------------------------------------------

void WebKitBrowser::Attach() {
    host_ = std::make_shared<WebKitHost>(this);
    main_frame_ = std::make_shared<WebKitFrame>(
        this, static_cast<int64_t>(webkit_web_view_get_page_id(view_)), true, std::string(),
        WebKitFrame::Address::kView);
    ConnectViewSignals(this);
}

void WebKitBrowser::Load(const std::string& url) {
    if (!view_) {
        return;
    }
    failed_uri_.clear();
    // Main-frame loads asked for by the program pass the client's resource
    // hook first, which may give them a referrer.
    auto request = std::make_shared<UriRequest>(url, RT_MAIN_FRAME);
    if (CefRefPtr<CefRequestHandler> handler = client_->GetRequestHandler()) {
        if (auto resource =
                handler->GetResourceRequestHandler(shared_from_this(), main_frame_, request)) {
            resource->OnBeforeResourceLoad(shared_from_this(), main_frame_, request,
                                           std::make_shared<NoCallback>());
        }
    }
    WebKitURIRequest* uri_request = webkit_uri_request_new(url.c_str());
    if (!request->GetReferrerURL().empty()) {
        if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uri_request)) {
            soup_message_headers_replace(headers, "Referer", request->GetReferrerURL().c_str());
        }
    }
    webkit_web_view_load_request(view_, uri_request);
    g_object_unref(uri_request);
}

void WebKitBrowser::Close(bool) {
    if (closing_ || !view_) {
        return;
    }
    CefRefPtr<CefLifeSpanHandler> handler = client_->GetLifeSpanHandler();
    if (handler && handler->DoClose(shared_from_this())) {
        return; // the client keeps the view; it goes with its parent window
    }
    Destroy();
}

void WebKitBrowser::Destroy(bool view_destroyed) {
    if (closing_) {
        return;
    }
    closing_ = true;
    CefRefPtr<WebKitBrowser> self = shared_from_this();
    if (CefRefPtr<CefLifeSpanHandler> handler = client_->GetLifeSpanHandler()) {
        handler->OnBeforeClose(self);
    }
    g_signal_handlers_disconnect_by_data(view_, this);
    if (!view_destroyed) {
        gtk_widget_destroy(GTK_WIDGET(view_));
    }
    g_object_unref(view_);
    view_ = nullptr;
    host_->Detach();
    main_frame_->Detach();
    engine_->Forget(id_);
}

} // namespace qs::webkit_backend
