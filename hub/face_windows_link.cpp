// The face windows' requests (UI thread).

#include "hub/face_windows_link.h"

#include "hub/hub_controllers.h"
#include "hub/hub_link_host.h"
#include "hub/hub_window_table.h"
#include "proctoring/face_detection_controller.h"
#include "ui/window_messages.h"

// Face-collection window and its top bar ---------------------------------------------------------

void CFaceWindowsLink::OnCollectClosed(int result) {
    // The top bar closes for every result, including ones that end before the page is told
    // anything.
    hub_.Windows().Close(WND_TOP, 1);
    // FACE_COLLECT_NONE, or a missing face controller, sends no result to the page.
    if (result == FACE_COLLECT_NONE || !hub_.Controllers().face) {
        return;
    }
    std::string json = hub_.Controllers().face->BuildFaceCheckResultJson(result);
    // The controller can answer with an empty JSON string, and then nothing reaches the exam
    // window.
    if (!json.empty()) {
        hub_.Windows().PostRecord(WND_WEB_BROWSER, WM_JS_FACE_RECOGNITION_RESULT, 0,
                                  std::make_unique<std::string>(std::move(json)));
    }
}

void CFaceWindowsLink::OnCollectShown() {
    if (hub_.Controllers().face) {
        hub_.Controllers().face->StartCameraCheck();
    }
}

void CFaceWindowsLink::OnCollectReopenCamera() {
    // The waiting window opens before the camera starts. OnAnimationStarted or the face link's
    // camera-open result closes it again.
    hub_.OpenWindow(WND_LOAD_WAITING, 0);
    if (hub_.Controllers().face) {
        hub_.Controllers().face->StartOpenDefaultCamera();
    }
}

void CFaceWindowsLink::OnAnimationStarted() {
    // The camera is ready once the animation starts, so the waiting window can close before
    // collection begins.
    hub_.Windows().Post(WND_LOAD_WAITING, WM_CLOSE, 0, 0);
    if (hub_.Controllers().face) {
        hub_.Controllers().face->StartCollectData();
    }
}

void CFaceWindowsLink::OnAnimationFinished() {
    if (hub_.Controllers().face) {
        hub_.Controllers().face->SetCollectTimeOut();
    }
}

// Face-monitor window ---------------------------------------------------------------------------

void CFaceWindowsLink::OnMonitorStart(bool periodic, bool random) {
    IFaceDetectionController* face = hub_.Controllers().face.get();
    if (face == nullptr) {
        return;
    }
    if (periodic) {
        face->StartUploadCollectDataByMonitor();
    }
    if (random) {
        face->StartAutoCapture();
    }
    // The preview mode is set whenever a controller exists, even when both flags are false.
    face->SetPreviewMode(2);
}

void CFaceWindowsLink::OnPeriodicCapture() {
    if (hub_.Controllers().face) {
        hub_.Controllers().face->StartUploadCollectDataByMonitor();
    }
}

void CFaceWindowsLink::OnRandomCapture() {
    if (hub_.Controllers().face) {
        hub_.Controllers().face->StartAutoCapture();
    }
}

void CFaceWindowsLink::OnManualRefresh() {
    if (hub_.Controllers().face) {
        hub_.Controllers().face->RequestCameraRefresh();
    }
}

// Camera check and camera list ------------------------------------------------------------------

void CFaceWindowsLink::OnCameraCheckRetry() {
    if (hub_.Controllers().face) {
        hub_.Controllers().face->StartCameraCheck();
    }
}

void CFaceWindowsLink::OnCameraCheckSkip() {
    // The chosen result reaches the collection window as lParam of WM_COLLECT_FINISHED. Skipping
    // gives FACE_COLLECT_NO_CAMERA, while closing gives FACE_COLLECT_NONE.
    hub_.Windows().Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_NO_CAMERA);
}

void CFaceWindowsLink::OnCameraCheckClose() {
    hub_.Windows().Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_NONE);
}

void CFaceWindowsLink::OnCameraSelected(int index) {
    hub_.OpenWindow(WND_LOAD_WAITING, 0);
    if (hub_.Controllers().face) {
        hub_.Controllers().face->StartOpenSelectedCamera(index);
    }
}

void CFaceWindowsLink::OnCameraListResult(bool ok) {
    // A late list result is dropped when the collection window is gone.
    if (!hub_.Windows().IsLive(WND_COLLECT_USER_FACE_INFO)) {
        return;
    }
    if (ok) {
        hub_.Windows().Post(WND_TOP, WM_TOP_ANIMATION_START, 0, 0);
    } else {
        // A failed choice ends collection with FACE_COLLECT_NONE, unlike OnCameraListFailed, which
        // reports FACE_COLLECT_CAMERA_FAILED.
        hub_.Windows().Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_NONE);
    }
}

void CFaceWindowsLink::OnCameraListFailed() {
    hub_.Windows().Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0,
                        FACE_COLLECT_CAMERA_FAILED);
}

// Collect hint and open-camera hint -------------------------------------------------------------

void CFaceWindowsLink::OnCollectHintCancel() {
    // The animation stops before collection ends, so the top bar is not left running.
    hub_.Windows().Post(WND_TOP, WM_TOP_ANIMATION_STOP, 0, 0);
    hub_.Windows().Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_NONE);
}

void CFaceWindowsLink::OnCollectHintReturn() {
    hub_.Windows().Post(WND_TOP, WM_TOP_ANIMATION_STOP, 0, 0);
    // Returning from the hint stops the animation and asks the controller for a new camera choice;
    // the collection window stays open.
    if (hub_.Controllers().face) {
        hub_.Controllers().face->StartCameraRechoice();
    }
}

void CFaceWindowsLink::OnCollectHintRetry() {
    hub_.Windows().Post(WND_LOAD_WAITING, WM_CLOSE, 0, 0);
    if (hub_.Controllers().face) {
        hub_.Controllers().face->StartCollectData();
    }
    // lParam 1: the top bar starts its animation again.
    hub_.Windows().Post(WND_TOP, WM_TOP_ANIMATION_STOP, 0, 1);
}

void CFaceWindowsLink::OnOpenCameraHintClose() {
    hub_.Windows().Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_NONE);
}

void CFaceWindowsLink::OnOpenCameraHintCancel() {
    // Cancelling the hint reports a camera failure, while closing it reports FACE_COLLECT_NONE.
    hub_.Windows().Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0,
                        FACE_COLLECT_CAMERA_FAILED);
}

void CFaceWindowsLink::OnOpenCameraHintRetry() {
    // This matches OnCollectReopenCamera: the waiting window opens first, then the default camera
    // is started.
    hub_.OpenWindow(WND_LOAD_WAITING, 0);
    if (hub_.Controllers().face) {
        hub_.Controllers().face->StartOpenDefaultCamera();
    }
}

// Camera test -----------------------------------------------------------------------------------

void CFaceWindowsLink::OnCameraTestSelect(int index) {
    if (hub_.Controllers().face) {
        // The index goes straight to the controller, with no waiting window and no range check
        // here.
        hub_.Controllers().face->RequestCameraSwitch(index);
    }
}

void CFaceWindowsLink::OnCameraTestClose() {
    // Only the camera test window closes; the camera itself is left to the controller.
    hub_.Windows().Close(WND_CAMERA_TEST, 1);
}
