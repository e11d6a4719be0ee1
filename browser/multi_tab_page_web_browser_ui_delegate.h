#pragma once

// What the exam browser window asks of the hub. The hub implements it; every operation has an
// empty default, and texts are UTF-8, passed by value.

#include <string>

class CMultiTabPageWebBrowserUIDelegate {
public:
    virtual ~CMultiTabPageWebBrowserUIDelegate() = default;
    // At the end of the window's InitWindow.
    virtual void OnBrowserWindowInit() {}
    // The window has begun to close in order to end the program (its confirmed "关闭", a load
    // error's exit, an accepted update, the session's end): its pages close first.
    virtual void OnBrowserExitStarted() {}
    // From the window's final message.
    virtual void OnBrowserWindowClosed() {}
    // The engine refused to create a browser.
    virtual void OnBrowserCreateFailed() {}
    // A page logged out.
    virtual void OnWebLogout() {}
    virtual void OnFaceRecognitionRequest() {}
    virtual void OnFaceMonitorRequest(std::string /*json*/) {}
    virtual void OnScreenCuttingRequest(std::string /*json*/) {}
    virtual void OnScreenCaptureRequest(std::string /*json*/) {}
    virtual void OnCookiesVisited(std::string /*uid*/, std::string /*extra*/) {}
    // The switch-out button ("切出"/"切入") and the window's restore.
    virtual void OnStatusChange(bool /*on*/) {}
    virtual void OnUploadUrl(std::string /*json*/) {}
    virtual void OnCourseData(std::string /*json*/) {}
    // page_url: the address of the page that asked, so that only the exam site gets signatures.
    virtual void OnFormSignRequest(std::string /*json*/, std::string /*page_url*/) {}
    // The candidate confirmed the log upload.
    virtual void OnLogUploadRequest() {}
    // A manual update check found an update.
    virtual void OnUpdateFound() {}
};

// The delegates of the two popups (implemented by the hub as well).
class CInputHintUIDelegate {
public:
    virtual ~CInputHintUIDelegate() = default;
    virtual void OnInputHintLeft() {}
};

class CPageChangeUIDelegate {
public:
    virtual ~CPageChangeUIDelegate() = default;
    // 0 zoom out, 1 zoom in, 2 reset.
    virtual void OnZoomAction(int /*action*/) {}
    virtual void OnZoomPopupLeft() {}
};
