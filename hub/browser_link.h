#pragma once

// The hub's side of the exam browser window, its two popups, the float button and the update
// prompt, and of the log upload the window asks for. The window's own requests arrive on the UI
// thread; the page's requests come from the engine's callbacks and only hand work on (to the face
// controller, to a window by a posted message, or to the UI thread), never waiting for it.

#include "browser/multi_tab_page_web_browser_ui_delegate.h"
#include "net/log_controller.h"
#include "ui/float_button_ui.h"
#include "ui/update_version_ui.h"

#include <cstdint>
#include <string>

class HubLinkHost;

// The number a cookie's user id begins with: decimal with an optional sign, 0 when it begins with
// none; one beyond the range of a user id saturates.
int32_t LeadingUserId(const std::string& uid);

class CBrowserLink final : public CMultiTabPageWebBrowserUIDelegate,
                           public CInputHintUIDelegate,
                           public CPageChangeUIDelegate,
                           public CFloatButtonUIDelegate,
                           public CUpdateVersionUIDelegate,
                           public CLogControllerDelegate {
public:
    explicit CBrowserLink(HubLinkHost& hub) : hub_(hub) {}
    ~CBrowserLink() = default;
    CBrowserLink(const CBrowserLink&) = delete;
    CBrowserLink& operator=(const CBrowserLink&) = delete;

    // The exam window's requests: UI thread, or the engine's callbacks for the page's requests.
    void OnBrowserWindowInit() override;
    void OnBrowserExitStarted() override;
    void OnBrowserWindowClosed() override;
    void OnBrowserCreateFailed() override;
    void OnWebLogout() override;
    void OnFaceRecognitionRequest() override;
    void OnFaceMonitorRequest(std::string json) override;
    void OnScreenCuttingRequest(std::string json) override;
    void OnScreenCaptureRequest(std::string json) override;
    void OnCookiesVisited(std::string uid, std::string text) override;
    void OnStatusChange(bool on) override;
    void OnUploadUrl(std::string json) override;
    void OnCourseData(std::string json) override;
    void OnFormSignRequest(std::string json, std::string pageUrl) override;
    void OnLogUploadRequest() override;
    void OnUpdateFound() override;
    // The exam window's popups (UI thread).
    void OnZoomAction(int action) override;
    void OnZoomPopupLeft() override;
    void OnInputHintLeft() override;
    // The update prompt's answer (UI thread).
    void OnUpdateAnswer(int update) override;
    // The log upload's outcome (its worker thread).
    void OnLogUploadResult(std::wstring error) override;

private:
    HubLinkHost& hub_;
};
