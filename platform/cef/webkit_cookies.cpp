// The engine's cookie store over WebKit's cookie manager: visits, sets and deletes cookies the
// way the client expects of a browser's cookie manager.

#include "platform/cef/webkit_engine_internal.h"

#include <libsoup/soup.h>

#include <vector>

namespace qs::webkit_backend {

namespace {

// The client's cookie manager over one WebKitCookieManager, whose pointer it keeps without taking
// a reference; every call that reads the store answers later, on the main context, through a
// static callback.
class WebKitCookies : public CefCookieManager {
public:
    explicit WebKitCookies(WebKitCookieManager* manager) : manager_(manager) {}

    // Returns true as soon as the query is started and false only for a null visitor; the visitor
    // hears the cookies later, from OnCookies.
    bool VisitUrlCookies(const std::string& url, bool include_http_only,
                         CefRefPtr<CefCookieVisitor> visitor) override {
        if (!visitor) {
            return false;
        }
        // The context goes to GLib as user data, and OnCookies takes it back into a unique_ptr, so
        // it lives until that callback ends.
        auto* context = new VisitContext{visitor, include_http_only};
        webkit_cookie_manager_get_cookies(manager_, url.c_str(), nullptr, &OnCookies, context);
        return true;
    }

    bool SetCookie(const std::string& url, const CefCookie& cookie) override {
        std::string domain = cookie.domain;
        if (domain.empty()) {
            GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
            if (!uri) {
                return false;
            }
            domain = ToString(g_uri_get_host(uri));
            g_uri_unref(uri);
        }
        // A max-age of -1 makes a session cookie unless an expiry is set below, and an empty path
        // becomes "/".
        SoupCookie* soup =
            soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(),
                            cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
        soup_cookie_set_secure(soup, cookie.secure);
        soup_cookie_set_http_only(soup, cookie.httponly);
        if (cookie.has_expires) {
            // cookie.expires is read as seconds since the Unix epoch, in UTC.
            GDateTime* expires = g_date_time_new_from_unix_utc(cookie.expires);
            soup_cookie_set_expires(soup, expires);
            g_date_time_unref(expires);
        }
        // No callback is passed, so the true returned below means only that the cookie was handed
        // to WebKit.
        webkit_cookie_manager_add_cookie(manager_, soup, nullptr, nullptr, nullptr);
        soup_cookie_free(soup);
        return true;
    }

    // Returns true once the delete pass is started, and the deletions happen later in
    // OnCookiesToDelete; it returns false for a url that does not parse or has no host.
    bool DeleteCookies(const std::string& url, const std::string& cookie_name) override {
        GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
        if (!uri) {
            return false;
        }
        std::string host = ToString(g_uri_get_host(uri));
        g_uri_unref(uri);
        if (host.empty()) {
            return false;
        }
        // Every cookie of the host and its parent domains, whatever its path
        // and scheme: the cookies sent to the address alone would leave out
        // those set for a deeper path or for secure connections only.
        auto* context = new DeleteContext{manager_, cookie_name, std::move(host)};
        webkit_cookie_manager_get_all_cookies(manager_, nullptr, &OnCookiesToDelete, context);
        return true;
    }

private:
    struct VisitContext {
        CefRefPtr<CefCookieVisitor> visitor;
        bool include_http_only;
    };
    // A static callback has no object, so the manager travels with the name and the host.
    struct DeleteContext {
        WebKitCookieManager* manager;
        std::string name;
        std::string host;
    };

    // has_expires stays false for a session cookie, which has no expiry; expires is in Unix
    // seconds.
    static CefCookie FromSoup(SoupCookie* soup) {
        CefCookie cookie;
        cookie.name = ToString(soup_cookie_get_name(soup));
        cookie.value = ToString(soup_cookie_get_value(soup));
        cookie.domain = ToString(soup_cookie_get_domain(soup));
        cookie.path = ToString(soup_cookie_get_path(soup));
        cookie.secure = soup_cookie_get_secure(soup);
        cookie.httponly = soup_cookie_get_http_only(soup);
        if (GDateTime* expires = soup_cookie_get_expires(soup)) {
            cookie.has_expires = true;
            cookie.expires = g_date_time_to_unix(expires);
        }
        return cookie;
    }

    static void OnCookies(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<VisitContext> context(static_cast<VisitContext*>(data));
        GError* error = nullptr;
        GList* list =
            webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        // The error is dropped, and the list is then empty, so the visit ends in OnNoCookies
        // below.
        if (error) {
            g_error_free(error);
        }
        std::vector<CefCookie> cookies;
        for (GList* item = list; item; item = item->next) {
            CefCookie cookie = FromSoup(static_cast<SoupCookie*>(item->data));
            // HttpOnly cookies are left out unless the caller asked for them, and they are not
            // counted in total either.
            if (context->include_http_only || !cookie.httponly) {
                cookies.push_back(cookie);
            }
        }
        // The cookies were already copied into CefCookie values, so the list and its SoupCookies
        // can go before the visitor runs.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        const int total = static_cast<int>(cookies.size());
        if (total == 0) {
            // Also when the store could not be read: the visitor must learn that the visit
            // ended, or it waits for its last cookie for ever.
            context->visitor->OnNoCookies();
            return;
        }
        // Each cookie comes with its index and the count, so three cookies give (0,3), (1,3) and
        // (2,3); a false return from Visit ends the visit early.
        for (int i = 0; i < total; ++i) {
            bool delete_cookie = false;
            if (!context->visitor->Visit(cookies[i], i, total, delete_cookie)) {
                break;
            }
        }
    }

    static void OnCookiesToDelete(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DeleteContext> context(static_cast<DeleteContext*>(data));
        // With no error out-parameter, a failed read gives an empty list and deletes nothing.
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                   result, nullptr);
        for (GList* item = list; item; item = item->next) {
            auto* soup = static_cast<SoupCookie*>(item->data);
            if (!soup_cookie_domain_matches(soup, context->host.c_str())) {
                continue;
            }
            // An empty name deletes every cookie that matched the host.
            if (context->name.empty() || context->name == ToString(soup_cookie_get_name(soup))) {
                webkit_cookie_manager_delete_cookie(context->manager, soup, nullptr, nullptr,
                                                    nullptr);
            }
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    }

    WebKitCookieManager* manager_;
};

} // namespace

CefRefPtr<CefCookieManager> MakeWebKitCookies(WebKitCookieManager* manager) {
    return std::make_shared<WebKitCookies>(manager);
}

} // namespace qs::webkit_backend
