#pragma once

#include "platform/cef/cef_types.h"

#include <string>

// A cookie of the engine's store. expires is in seconds since 1970 (UTC) and
// only meaningful when has_expires is set; a cookie without it is a session
// cookie.
struct CefCookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool secure = false;
    bool httponly = false;
    bool has_expires = false;
    int64_t expires = 0;
};

class CefCookieVisitor {
public:
    virtual ~CefCookieVisitor() = default;
    // Called once per cookie on the UI thread with its zero-based index and the
    // total; answer false to stop. Never called when no cookie matches.
    virtual bool Visit(const CefCookie& cookie, int count, int total, bool& delete_cookie) = 0;
    // Called instead, once, on the UI thread when a visit finds no cookie (or the store could
    // not be read): a visitor waiting for its last cookie would otherwise wait for ever.
    virtual void OnNoCookies() {}
};

class CefCookieManager {
public:
    virtual ~CefCookieManager() = default;
    // The engine's global store, or null when the engine has none.
    static CefRefPtr<CefCookieManager> GetGlobalManager();

    virtual bool VisitUrlCookies(const std::string& url, bool include_http_only,
                                 CefRefPtr<CefCookieVisitor> visitor) = 0;
    virtual bool SetCookie(const std::string& url, const CefCookie& cookie) = 0;
    // Deletes the cookies of the url's host (and its parent domains) with the
    // given name; an empty name deletes all of them.
    virtual bool DeleteCookies(const std::string& url, const std::string& cookie_name) = 0;
};
