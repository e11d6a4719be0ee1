#pragma once

// The hub's side of the sign-on and the IM channel: the login controller's reports (its worker
// threads) keep the login record and register the IM listener; the proctor's alerts and capture
// commands (an IM thread) open the alert over the exam or start a capture.

#include "net/easemob_controller.h"
#include "net/login_ui_controller.h"

#include <string>

class HubLinkHost;

class CImLink final : public CLoginUIControllerDelegate, public CEasemobControllerDelegate {
public:
    explicit CImLink(HubLinkHost& hub) : hub_(hub) {}
    CImLink(const CImLink&) = delete;
    CImLink& operator=(const CImLink&) = delete;

    // The login controller's reports (its worker threads).
    void OnLoginUserDetail(LoginUserDetail detail) override;
    void OnEasemobLogin() override;
    // The proctor's alert and capture command (an IM thread).
    void OnAppAlert(AlertRecord alert) override;
    void OnScreenCaptureCommand(std::string captureConfig) override;

private:
    HubLinkHost& hub_;
};
