// The controller's camera control tasks: listing the cameras, and the
// refresh and switch that the control thread hands to the camera session.
#include "proctoring/face_detection_controller.h"

#include "foundation/log_writer.h"
#include "proctoring/camera_device_list.h"
#include "proctoring/camera_device_setup.h"

namespace {

constexpr const wchar_t* kLogName = L"faceController.txt";

// Every camera log line in this file goes to this file name.
std::vector<std::string> RefreshDeviceList() {
    // Virtual camera ids are gathered first and passed to the list's refresh, so the names read
    // afterwards come from that refresh.
    std::vector<std::string> ids;
    CCameraDeviceSetup::GetInstance().GetVirtualCameraDeviceIds(ids);
    CCameraDeviceList::GetInstance().Refresh(ids);
    return CCameraDeviceList::GetInstance().GetCameraNames();
}

} // namespace

bool CFaceDetectionController::HasMultipleCameras() {
    // Reads the list as it was last refreshed and does not refresh it; true only for two or more
    // names.
    return CCameraDeviceList::GetInstance().GetCameraNames().size() > 1;
}

// The control thread's tasks (these four and the time-out collection) each
// start beside one still running: none cancels another, so every one of them
// reports. StopAll reaches them all.
void CFaceDetectionController::StartCameraCheck() {
    controlThread_.Start([this](std::stop_token stop) { CheckCameraCount(stop); },
                         TaskThreadSlot::Replace::RunBeside);
}

void CFaceDetectionController::StartCameraRechoice() {
    controlThread_.Start([this](std::stop_token stop) { CameraRechoice(stop); },
                         TaskThreadSlot::Replace::RunBeside);
}

void CFaceDetectionController::RequestCameraRefresh() {
    controlThread_.Start([this](std::stop_token control) { camera_.Refresh(control); },
                         TaskThreadSlot::Replace::RunBeside);
}

void CFaceDetectionController::RequestCameraSwitch(int index) {
    // The index is captured by value because the switch runs later, on the control thread.
    controlThread_.Start([this, index](std::stop_token control) { camera_.Switch(control, index); },
                         TaskThreadSlot::Replace::RunBeside);
}

void CFaceDetectionController::CheckCameraCount(std::stop_token stop) {
    // The camera is stopped before anything else, waiting at most until kStopWait from now or
    // until stop is requested.
    camera_.Stop(std::chrono::steady_clock::now() + kStopWait, stop);
    // If the task was stopped, the reset is skipped and nothing is reported.
    if (!StoreUnlessStopped(stop, [this] {
            stopping_ = false;
            timeOutCount_ = 0;
            camera_.SetState(0);
        })) {
        return;
    }
    const std::vector<std::string> names = RefreshDeviceList();
    // Three cases: one name reports ready, two or more report the list, and none reports no
    // camera.
    if (!names.empty()) {
        // State 1 is set only when a name exists; with no names it keeps the 0 set by the reset.
        StoreUnlessStopped(stop, [this] { camera_.SetState(1); });
        if (names.size() == 1) {
            WriteLog(kLogName, "camera only one\r\n");
            Report(stop, StopGate::Ignore,
                   [](CFaceDetectionControllerDelegate& delegate) { delegate.OnCameraReady(); });
        } else {
            WriteLog(kLogName, "more camera\r\n");
            Report(stop, StopGate::Ignore, [&](CFaceDetectionControllerDelegate& delegate) {
                delegate.OnCameraList(names);
            });
        }
        return;
    }
    WriteLog(kLogName, "no camera\r\n");
    Report(stop, StopGate::Ignore,
           [](CFaceDetectionControllerDelegate& delegate) { delegate.OnNoCamera(); });
}

void CFaceDetectionController::CameraRechoice(std::stop_token stop) {
    camera_.Stop(std::chrono::steady_clock::now() + kStopWait, stop);
    if (!StoreUnlessStopped(stop, [this] {
            stopping_ = false;
            timeOutCount_ = 0;
            // Unlike CheckCameraCount, the state goes to 1 before the device list is read.
            camera_.SetState(1);
        })) {
        return;
    }
    const std::vector<std::string> names = RefreshDeviceList();
    // The list is reported whatever its size, including one name or none.
    Report(stop, StopGate::Ignore,
           [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnCameraList(names); });
}
