#pragma once

// What the hub's link objects reach of the hub. Each link answers the delegate interfaces of one
// area (environment check, face controller, face windows, exam browser window, IM) and calls back
// into the hub only through this interface, so that what a link may do to the hub is written in
// one place.

#include "foundation/login_user_detail.h"
#include "platform/win/win_types.h"

#include <functional>
#include <string>

class HubWindowTable;
struct HubControllers;
struct HubEnvironment;

class HubLinkHost {
public:
    // Any thread: the table guards its own reads; the controllers and the environment are set
    // before the links are wired and stay until the hub goes.
    virtual HubWindowTable& Windows() = 0;
    virtual HubControllers& Controllers() = 0;
    virtual HubEnvironment& Environment() = 0;
    virtual HWND GetSafeHwnd() const = 0;
    // Posts WM_OPEN_WINDOW for the id, with the lParam, to the hub.
    virtual void OpenWindow(int id, LPARAM lparam) = 0;
    // Runs a task on the UI thread later, in the order of the requests; the caller never waits.
    virtual void RunOnUiThread(std::function<void()> task) = 0;
    virtual std::wstring GetSchoolId() const = 0;
    // Under the login-record lock.
    virtual LoginUserDetail GetLoginUserDetail() const = 0;
    virtual void SetLoginUserDetail(LoginUserDetail detail) = 0;
    virtual void SetLoginUrl(std::wstring url) = 0;

    // UI thread only.
    virtual void SetExamLock(bool on, bool notifyPage) = 0;
    virtual void SetKeyboardHookNow(bool on) = 0;
    virtual void CloseAllAndExit() = 0;
    // The program's exit has begun (the exam window closes to end it): its bound runs from now.
    virtual void BeginExit() = 0;
    // A message for the candidate, waited for; none once the program is ending.
    virtual void ShowHint(const std::wstring& text) = 0;

protected:
    ~HubLinkHost() = default;
};
