#pragma once

// The hub's side of the face controller: its reports, made on its worker threads, become posts to
// the face windows and the exam window, windows the hub opens, and calls back into the controller.
// What must change a window's controls is handed to the UI thread.

#include "proctoring/face_detection_controller_delegate.h"

#include <string>
#include <vector>

class HubLinkHost;

class CFaceLink final : public CFaceDetectionControllerDelegate {
public:
    explicit CFaceLink(HubLinkHost& hub) : hub_(hub) {}
    CFaceLink(const CFaceLink&) = delete;
    CFaceLink& operator=(const CFaceLink&) = delete;

    void OnNoCamera() override;
    void OnCameraReady() override;
    void OnCameraOpenResult(bool ok) override;
    void OnCameraHint(std::wstring text) override;
    void OnReadyNotice() override {}
    void OnCameraList(std::vector<std::string> names) override;
    void OnChosenCameraResult(bool ok, std::wstring error) override;
    void OnRefreshResult(bool ok) override;
    void OnCameraTestResult(bool ok) override;
    void OnCollectTimeOut(int count) override;
    void OnBlinkHint(bool show) override;
    void OnStopAnimation() override;
    void OnCollectResult(int result) override;
    void OnCloseWindows(bool ok, std::wstring text) override;
    void OnFaceCollectionResult(std::string json) override;
    void OnSnapShotResult(std::string json) override;
    void OnFormSignResult(std::string json) override;
    void OnFaceLibrariesUnavailable() override;

private:
    HubLinkHost& hub_;
};
