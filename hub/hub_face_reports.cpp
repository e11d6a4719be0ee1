// The hub's answers to the face controller's reports (its worker threads) and to the requests of
// the face-collection, camera and face-monitor windows (UI thread).

#include "foundation/public_function.h"
#include "hub/qs_web_exam_system_dlg.h"
#include "proctoring/face_detection_controller.h"
#include "ui/collect_user_face_info_ui.h"
#include "ui/window_messages.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Shown once at start when a face library cannot start.
constexpr const wchar_t* kFaceLibrariesUnavailableText =
    L"人脸识别组件未能启动：程序文件夹中缺少人脸模型文件。人脸识别无法通过眨眼检测，"
    L"请联系管理员重新安装程序。";

} // namespace

// Posting lets a controller's worker thread ask for a window. The hub's own thread handles
// WM_OPEN_WINDOW, with the window id in wParam and lparam passed through.
void CQSWebExamSystemDlg::OpenWindow(int id, LPARAM lparam) {
    PostMessage(hwnd_, WM_OPEN_WINDOW, static_cast<WPARAM>(id), lparam);
}

// Face controller -------------------------------------------------------------------------------

void CQSWebExamSystemDlg::OnNoCamera() {
    // With no camera, the camera check window opens; its Retry and Skip come back as
    // OnCameraCheckRetry and OnCameraCheckSkip.
    OpenWindow(WND_CAMERA_CHECK);
}

void CQSWebExamSystemDlg::OnCameraReady() {
    windows_.Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_CAMERA_READY, 0, 0);
}

// An open camera starts the top bar's animation, and its start (OnAnimationStarted) begins the
// collection. A failure opens the open-camera hint instead. The waiting window is closed in both
// cases.
void CQSWebExamSystemDlg::OnCameraOpenResult(bool ok) {
    if (ok) {
        windows_.Post(WND_TOP, WM_TOP_ANIMATION_START, 0, 0);
    } else {
        OpenWindow(WND_OPEN_CAMERA_HINT);
    }
    windows_.Close(WND_LOAD_WAITING, 1);
}

void CQSWebExamSystemDlg::OnCameraHint(std::wstring) {
    OpenWindow(WND_CAMERA_CHECK);
}

// The names go in a heap record attached to WM_OPEN_WINDOW for WND_CAMERA_LIST. The worker thread
// gives the list up, and the hub's thread opens the camera list with it.
void CQSWebExamSystemDlg::OnCameraList(std::vector<std::string> names) {
    PostRecord(hwnd_, WM_OPEN_WINDOW, WND_CAMERA_LIST,
               std::make_unique<CameraNameList>(std::move(names)));
}

void CQSWebExamSystemDlg::OnChosenCameraResult(bool ok, std::wstring) {
    // This closes the waiting window that OnCameraSelected opened. The camera list then gets the
    // result as wParam 1 or 0.
    windows_.Post(WND_LOAD_WAITING, WM_CLOSE, 0, 0);
    windows_.Post(WND_CAMERA_LIST, WM_CAMERA_OPEN_RESULT, ok ? 1 : 0, 0);
}

void CQSWebExamSystemDlg::OnRefreshResult(bool ok) {
    windows_.Post(WND_FACE_MONITOR, WM_CAMERA_READY_RESULT, ok ? 1 : 0, 0);
}

void CQSWebExamSystemDlg::OnCameraTestResult(bool ok) {
    windows_.Post(WND_CAMERA_TEST, WM_CAMERA_READY_RESULT, ok ? 1 : 0, 0);
}

void CQSWebExamSystemDlg::OnCollectTimeOut(int count) {
    // The animation stops on every time-out, whatever the count.
    windows_.Post(WND_TOP, WM_TOP_ANIMATION_STOP, 0, 0);
    IFaceDetectionController* face = controllers_.face.get();
    // On the mirror site the first time-out already takes the still frame; elsewhere the
    // candidate is asked to try again once, and the second time-out takes it.
    if (CPublicFunction::IsMirrorEnabled()) {
        if (count == 1 && face != nullptr) {
            face->StartCollectDataByTimeout();
        }
        return;
    }
    // Outside the mirror site, count 1 opens the collect hint, whose Retry starts the collection
    // again. Count 2 takes the still frame, and a count of 3 or more does nothing here.
    if (count == 1) {
        OpenWindow(WND_COLLECT_HINT);
    } else if (count == 2 && face != nullptr) {
        face->StartCollectDataByTimeout();
    }
}

void CQSWebExamSystemDlg::OnBlinkHint(bool show) {
    // A control of the top bar: changed on the UI thread only.
    RunOnUiThread([this, show] {
        if (CTopUI* top = windows_.GetAs<CTopUI>(WND_TOP); top != nullptr) {
            top->ShowBlinkHint(show);
        }
    });
}

void CQSWebExamSystemDlg::OnStopAnimation() {
    windows_.Post(WND_TOP, WM_TOP_ANIMATION_STOP, 0, 0);
}

void CQSWebExamSystemDlg::OnCollectResult(int result) {
    windows_.Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, result);
}

// Only a failure closes the reserved and face-monitor windows; on success they stay open.
void CQSWebExamSystemDlg::OnCloseWindows(bool ok, std::wstring) {
    if (!ok) {
        windows_.Close(WND_RESERVED, 1);
        windows_.Close(WND_FACE_MONITOR, 1);
    }
}

void CQSWebExamSystemDlg::OnFaceCollectionResult(std::string json) {
    // The json is moved into a heap record posted to the browser window; the two result handlers
    // below pass their text the same way.
    windows_.PostRecord(WND_WEB_BROWSER, WM_JS_FACE_COLLECTION_RESULT, 0,
                        std::make_unique<std::string>(std::move(json)));
}

void CQSWebExamSystemDlg::OnSnapShotResult(std::string json) {
    windows_.PostRecord(WND_WEB_BROWSER, WM_JS_SNAP_SHOT_RESULT, 0,
                        std::make_unique<std::string>(std::move(json)));
}

void CQSWebExamSystemDlg::OnFormSignResult(std::string json) {
    windows_.PostRecord(WND_WEB_BROWSER, WM_JS_FORM_SIGN_RESULT, 0,
                        std::make_unique<std::string>(std::move(json)));
}

void CQSWebExamSystemDlg::OnFaceLibrariesUnavailable() {
    RunOnUiThread([this] {
        // showHint may be empty in a test environment, so it is checked first. The modal hint runs
        // on the UI thread rather than on the reporting thread.
        if (environment_.showHint) {
            environment_.showHint(kFaceLibrariesUnavailableText);
        }
    });
}

// Face-collection window and its top bar ---------------------------------------------------------

void CQSWebExamSystemDlg::OnCollectClosed(int result) {
    // The top bar closes with the collection window whatever the result. FACE_COLLECT_NONE sends
    // nothing to the page, and neither does an empty json from the controller.
    windows_.Close(WND_TOP, 1);
    if (result == FACE_COLLECT_NONE || !controllers_.face) {
        return;
    }
    std::string json = controllers_.face->BuildFaceCheckResultJson(result);
    if (!json.empty()) {
        windows_.PostRecord(WND_WEB_BROWSER, WM_JS_FACE_RECOGNITION_RESULT, 0,
                            std::make_unique<std::string>(std::move(json)));
    }
}

void CQSWebExamSystemDlg::OnCollectShown() {
    if (controllers_.face) {
        controllers_.face->StartCameraCheck();
    }
}

void CQSWebExamSystemDlg::OnCollectReopenCamera() {
    // The waiting window stays open until OnCameraOpenResult closes it.
    OpenWindow(WND_LOAD_WAITING);
    if (controllers_.face) {
        controllers_.face->StartOpenDefaultCamera();
    }
}

void CQSWebExamSystemDlg::OnAnimationStarted() {
    // The animation's span is the collection's time. Its start closes the waiting window and
    // begins collecting, and its end (OnAnimationFinished) tells the controller the time is up.
    windows_.Post(WND_LOAD_WAITING, WM_CLOSE, 0, 0);
    if (controllers_.face) {
        controllers_.face->StartCollectData();
    }
}

void CQSWebExamSystemDlg::OnAnimationFinished() {
    if (controllers_.face) {
        controllers_.face->SetCollectTimeOut();
    }
}

// Face-monitor window ---------------------------------------------------------------------------

void CQSWebExamSystemDlg::OnMonitorStart(bool periodic, bool random) {
    IFaceDetectionController* face = controllers_.face.get();
    if (face == nullptr) {
        return;
    }
    // Each flag starts its own task. The preview mode is set to 2, the monitor window's picture,
    // even when neither flag is set.
    if (periodic) {
        face->StartUploadCollectDataByMonitor();
    }
    if (random) {
        face->StartAutoCapture();
    }
    face->SetPreviewMode(2);
}

void CQSWebExamSystemDlg::OnPeriodicCapture() {
    if (controllers_.face) {
        controllers_.face->StartUploadCollectDataByMonitor();
    }
}

void CQSWebExamSystemDlg::OnRandomCapture() {
    if (controllers_.face) {
        controllers_.face->StartAutoCapture();
    }
}

void CQSWebExamSystemDlg::OnManualRefresh() {
    if (controllers_.face) {
        controllers_.face->RequestCameraRefresh();
    }
}

// Camera check and camera list ------------------------------------------------------------------

void CQSWebExamSystemDlg::OnCameraCheckRetry() {
    if (controllers_.face) {
        controllers_.face->StartCameraCheck();
    }
}

void CQSWebExamSystemDlg::OnCameraCheckSkip() {
    // Skipping posts FACE_COLLECT_NO_CAMERA, while closing posts FACE_COLLECT_NONE and a
    // camera-list failure posts FACE_COLLECT_CAMERA_FAILED.
    windows_.Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_NO_CAMERA);
}

void CQSWebExamSystemDlg::OnCameraCheckClose() {
    windows_.Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_NONE);
}

void CQSWebExamSystemDlg::OnCameraSelected(int index) {
    // The waiting window opens before the request; OnChosenCameraResult closes it.
    OpenWindow(WND_LOAD_WAITING);
    if (controllers_.face) {
        controllers_.face->StartOpenSelectedCamera(index);
    }
}

void CQSWebExamSystemDlg::OnCameraListResult(bool ok) {
    // A result that comes after the collection window is gone is dropped, so neither the start
    // message nor the finish message is posted.
    if (!windows_.IsLive(WND_COLLECT_USER_FACE_INFO)) {
        return;
    }
    if (ok) {
        windows_.Post(WND_TOP, WM_TOP_ANIMATION_START, 0, 0);
    } else {
        windows_.Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_NONE);
    }
}

void CQSWebExamSystemDlg::OnCameraListFailed() {
    windows_.Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_CAMERA_FAILED);
}

// Collect hint and open-camera hint -------------------------------------------------------------

void CQSWebExamSystemDlg::OnCollectHintCancel() {
    windows_.Post(WND_TOP, WM_TOP_ANIMATION_STOP, 0, 0);
    windows_.Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_NONE);
}

void CQSWebExamSystemDlg::OnCollectHintReturn() {
    windows_.Post(WND_TOP, WM_TOP_ANIMATION_STOP, 0, 0);
    if (controllers_.face) {
        // The camera is chosen again rather than the collection being retried on the same camera.
        controllers_.face->StartCameraRechoice();
    }
}

void CQSWebExamSystemDlg::OnCollectHintRetry() {
    // The waiting window is closed and the collection restarted before the top bar gets its stop
    // message with restart.
    windows_.Post(WND_LOAD_WAITING, WM_CLOSE, 0, 0);
    if (controllers_.face) {
        controllers_.face->StartCollectData();
    }
    // lParam 1: the top bar starts its animation again.
    windows_.Post(WND_TOP, WM_TOP_ANIMATION_STOP, 0, 1);
}

void CQSWebExamSystemDlg::OnOpenCameraHintClose() {
    windows_.Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_NONE);
}

void CQSWebExamSystemDlg::OnOpenCameraHintCancel() {
    // Cancel posts FACE_COLLECT_CAMERA_FAILED, whereas Close posts FACE_COLLECT_NONE.
    windows_.Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, FACE_COLLECT_CAMERA_FAILED);
}

void CQSWebExamSystemDlg::OnOpenCameraHintRetry() {
    // This takes the same path as OnCollectReopenCamera: first the waiting window, then the
    // default camera, with the outcome in OnCameraOpenResult.
    OpenWindow(WND_LOAD_WAITING);
    if (controllers_.face) {
        controllers_.face->StartOpenDefaultCamera();
    }
}

// Camera test -----------------------------------------------------------------------------------

void CQSWebExamSystemDlg::OnCameraTestSelect(int index) {
    if (controllers_.face) {
        // The index follows the order of the list made by MakeCameraLister.
        controllers_.face->RequestCameraSwitch(index);
    }
}

void CQSWebExamSystemDlg::OnCameraTestClose() {
    windows_.Close(WND_CAMERA_TEST, 1);
}
