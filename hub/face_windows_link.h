#pragma once

// The hub's side of the face windows (the face collection with its top bar, the camera check, the
// camera list, the two collection hints, the face monitor and the camera test with its close
// button): their requests, made on the UI thread, become calls of the face controller and posts
// to the other face windows.

#include "ui/camera_check_ui.h"
#include "ui/camera_test_ui.h"
#include "ui/collect_hint_ui.h"
#include "ui/collect_user_face_info_ui.h"
#include "ui/face_monitor_ui.h"

class HubLinkHost;

class CFaceWindowsLink final : public CCollectUserFaceInfoUIDelegate,
                               public CTopUIDelegate,
                               public CFaceMonitorUIDelegate,
                               public CCameraCheckUIDelegate,
                               public CCameraListDelegate,
                               public CCollectHintUIDelegate,
                               public COpenCameraHintUIDelegate,
                               public CCameraTestUIDelegate,
                               public CCameraTestTopUIDelegate {
public:
    explicit CFaceWindowsLink(HubLinkHost& hub) : hub_(hub) {}
    CFaceWindowsLink(const CFaceWindowsLink&) = delete;
    CFaceWindowsLink& operator=(const CFaceWindowsLink&) = delete;

    // The face collection and its top bar.
    void OnCollectClosed(int result) override;
    void OnCollectShown() override;
    void OnCollectReopenCamera() override;
    void OnAnimationStarted() override;
    void OnAnimationFinished() override;
    // The face monitor.
    void OnMonitorStart(bool periodic, bool random) override;
    void OnPeriodicCapture() override;
    void OnRandomCapture() override;
    void OnManualRefresh() override;
    // The camera check and the camera list.
    void OnCameraCheckRetry() override;
    void OnCameraCheckSkip() override;
    void OnCameraCheckClose() override;
    void OnCameraSelected(int index) override;
    void OnCameraListResult(bool ok) override;
    void OnCameraListFailed() override;
    // The collect hint and the open-camera hint.
    void OnCollectHintCancel() override;
    void OnCollectHintReturn() override;
    void OnCollectHintRetry() override;
    void OnOpenCameraHintClose() override;
    void OnOpenCameraHintCancel() override;
    void OnOpenCameraHintRetry() override;
    // The camera test and its close button.
    void OnCameraTestSelect(int index) override;
    void OnCameraTestClose() override;

private:
    HubLinkHost& hub_;
};
