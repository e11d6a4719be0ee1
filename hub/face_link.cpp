/*
 * CFaceLink turns the face controller's reports into hub actions. It posts messages or heap
 * records to the face windows and the exam window, opens windows through the hub, and makes some
 * calls back into the controller. Anything that touches a control directly goes through
 * RunOnUiThread. Its only state is the hub it was built with.
 */
#include "hub/face_link.h"

#include "foundation/public_function.h"
#include "hub/hub_controllers.h"
#include "hub/hub_environment.h"
#include "hub/hub_link_host.h"
#include "hub/hub_window_table.h"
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

void CFaceLink::OnNoCamera() {
    hub_.OpenWindow(WND_CAMERA_CHECK, 0);
}

void CFaceLink::OnCameraReady() {
    hub_.Windows().Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_CAMERA_READY, 0, 0);
}

// On either outcome, the waiting window opened for the camera start is closed.
void CFaceLink::OnCameraOpenResult(bool ok) {
    if (ok) {
        hub_.Windows().Post(WND_TOP, WM_TOP_ANIMATION_START, 0, 0);
    } else {
        hub_.OpenWindow(WND_OPEN_CAMERA_HINT, 0);
    }
    hub_.Windows().Close(WND_LOAD_WAITING, 1);
}

void CFaceLink::OnCameraHint(std::wstring) {
    hub_.OpenWindow(WND_CAMERA_CHECK, 0);
}

// The camera names travel to the hub as a heap record, and the hub opens the camera list with
// them.
void CFaceLink::OnCameraList(std::vector<std::string> names) {
    PostRecord(hub_.GetSafeHwnd(), WM_OPEN_WINDOW, WND_CAMERA_LIST,
               std::make_unique<CameraNameList>(std::move(names)));
}

void CFaceLink::OnChosenCameraResult(bool ok, std::wstring) {
    hub_.Windows().Post(WND_LOAD_WAITING, WM_CLOSE, 0, 0);
    hub_.Windows().Post(WND_CAMERA_LIST, WM_CAMERA_OPEN_RESULT, ok ? 1 : 0, 0);
}

void CFaceLink::OnRefreshResult(bool ok) {
    hub_.Windows().Post(WND_FACE_MONITOR, WM_CAMERA_READY_RESULT, ok ? 1 : 0, 0);
}

void CFaceLink::OnCameraTestResult(bool ok) {
    hub_.Windows().Post(WND_CAMERA_TEST, WM_CAMERA_READY_RESULT, ok ? 1 : 0, 0);
}

void CFaceLink::OnCollectTimeOut(int count) {
    hub_.Windows().Post(WND_TOP, WM_TOP_ANIMATION_STOP, 0, 0);
    IFaceDetectionController* face = hub_.Controllers().face.get();
    // On the mirror site the first time-out already takes the still frame; elsewhere the
    // candidate is asked to try again once, and the second time-out takes it.
    if (CPublicFunction::IsMirrorEnabled()) {
        if (count == 1 && face != nullptr) {
            face->StartCollectDataByTimeout();
        }
        return;
    }
    if (count == 1) {
        hub_.OpenWindow(WND_COLLECT_HINT, 0);
    } else if (count == 2 && face != nullptr) {
        face->StartCollectDataByTimeout();
    }
}

void CFaceLink::OnBlinkHint(bool show) {
    // A control of the top bar: changed on the UI thread only.
    hub_.RunOnUiThread([this, show] {
        if (CTopUI* top = hub_.Windows().GetAs<CTopUI>(WND_TOP); top != nullptr) {
            top->ShowBlinkHint(show);
        }
    });
}

void CFaceLink::OnStopAnimation() {
    hub_.Windows().Post(WND_TOP, WM_TOP_ANIMATION_STOP, 0, 0);
}

void CFaceLink::OnCollectResult(int result) {
    hub_.Windows().Post(WND_COLLECT_USER_FACE_INFO, WM_COLLECT_FINISHED, 0, result);
}

void CFaceLink::OnCloseWindows(bool ok, std::wstring) {
    // The capture windows close only on failure; a success leaves them open.
    if (!ok) {
        hub_.Windows().Close(WND_RESERVED, 1);
        hub_.Windows().Close(WND_FACE_MONITOR, 1);
    }
}

// The JSON is moved into a heap string owned by the post, and the same applies to the next two
// results.
void CFaceLink::OnFaceCollectionResult(std::string json) {
    hub_.Windows().PostRecord(WND_WEB_BROWSER, WM_JS_FACE_COLLECTION_RESULT, 0,
                              std::make_unique<std::string>(std::move(json)));
}

void CFaceLink::OnSnapShotResult(std::string json) {
    hub_.Windows().PostRecord(WND_WEB_BROWSER, WM_JS_SNAP_SHOT_RESULT, 0,
                              std::make_unique<std::string>(std::move(json)));
}

void CFaceLink::OnFormSignResult(std::string json) {
    hub_.Windows().PostRecord(WND_WEB_BROWSER, WM_JS_FORM_SIGN_RESULT, 0,
                              std::make_unique<std::string>(std::move(json)));
}

void CFaceLink::OnFaceLibrariesUnavailable() {
    // The hint is shown from the UI thread, whichever thread reported the missing libraries.
    hub_.RunOnUiThread([this] { hub_.ShowHint(kFaceLibrariesUnavailableText); });
}
