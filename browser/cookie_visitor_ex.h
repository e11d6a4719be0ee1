#pragma once

#include "browser/cookie_snapshot.h"
#include "platform/cef/cef_cookie.h"

#include <cstdint>
#include <memory>
#include <optional>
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

// A sign-in's visit that finds no cookie is tried again after this many milliseconds (the
// page has just set its cookies; the store may not hold them yet), or, when tries visits
// were tried again already, not any more. The delays grow to 2 s and end after about 12 s.
std::optional<int64_t> EmptyCookieVisitRetryDelayMs(int tries);

// Fills the cookie snapshot from one visit of the engine's cookie store. One
// visitor per browser client serves every visit of that client; its fields
// are used only on the engine's UI thread.
class CCookieVisitorEx : public CefCookieVisitor,
                         public std::enable_shared_from_this<CCookieVisitorEx> {
public:
    bool Visit(const CefCookie& cookie, int count, int total, bool& delete_cookie) override;
    // A visit that found nothing is tried again for a while (EmptyCookieVisitRetryDelayMs);
    // after the last try the visit ends as one without cookies, so that what waits for it
    // (the face check) goes on.
    void OnNoCookies() override;

    // A login's visit of address's cookies starts; tries of an earlier visit end.
    void Begin(const std::string& address);
    // Log-out: tries still to come are dropped.
    void Cancel() { ++generation_; }

    void SetDelegate(CCookieVisitorDelegate* delegate) { delegate_ = delegate; }
    CCookieVisitorDelegate* GetDelegate() const { return delegate_; }
    void SetBrowserId(int browser_id) { browser_id_ = browser_id; }
    int GetBrowserId() const { return browser_id_; }
    const std::string& GetUid() const { return uid_; }

private:
    // The end of a visit: the snapshot is complete (possibly empty); the delegate is told.
    void Finish();
    void VisitAgain(uint64_t generation);

    CCookieVisitorDelegate* delegate_ = nullptr;
    std::string address_;
    uint64_t generation_ = 0;
    int tries_ = 0;
    std::string uid_;
    int browser_id_ = -1;
};
