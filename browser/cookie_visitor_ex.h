#pragma once

#include "browser/cookie_snapshot.h"
#include "platform/cef/cef_cookie.h"

#include <string>

// How the visitor reports the end of a visit (implemented by the exam window).
class CCookieVisitorDelegate {
public:
    virtual ~CCookieVisitorDelegate() = default;
    // The visit ended; uid is the "_uid" cookie's value or empty.
    virtual void OnCookieUid(std::string /*uid*/, std::string /*extra*/) {}
    // The visit asked for by this browser ended.
    virtual void OnCookieVisitDone(int /*browser_id*/) {}
};

// Fills the cookie snapshot from one visit of the engine's cookie store. One
// visitor per browser client serves every visit of that client; its fields
// are used only on the engine's UI thread.
class CCookieVisitorEx : public CefCookieVisitor {
public:
    bool Visit(const CefCookie& cookie, int count, int total, bool& delete_cookie) override;

    void SetDelegate(CCookieVisitorDelegate* delegate) { delegate_ = delegate; }
    CCookieVisitorDelegate* GetDelegate() const { return delegate_; }
    void SetBrowserId(int browser_id) { browser_id_ = browser_id; }
    int GetBrowserId() const { return browser_id_; }
    const std::string& GetUid() const { return uid_; }

private:
    CCookieVisitorDelegate* delegate_ = nullptr;
    std::string uid_;
    int browser_id_ = -1;
};
