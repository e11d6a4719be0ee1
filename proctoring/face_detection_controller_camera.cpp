// The camera side of the controller: the camera task starters and the camera
// tasks. The device list and the back-ends come with the camera layer; until
// they are wired in here, the list of usable cameras is empty, so a camera
// check reports no camera and every opening fails with the error of an index
// beyond the list.
#include "proctoring/face_detection_controller.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"

#include <thread>

namespace {

constexpr const wchar_t* kLogName = L"faceController.txt";

} // namespace

struct CFaceDetectionController::CameraSide {
    std::vector<std::string> UsableNames() const { return {}; }
};

void CFaceDetectionController::CameraSideDeleter::operator()(CameraSide* side) const {
    delete side;
}

void CFaceDetectionController::CreateCameraSide() {
    cameraSide_.reset(new CameraSide);
}

void CFaceDetectionController::StopCameraBackends() {}

bool CFaceDetectionController::HasMultipleCameras() {
    return cameraSide_->UsableNames().size() > 1;
}

void CFaceDetectionController::StartCameraCheck() {
    controlThread_.Start([this](std::stop_token stop) { CheckCameraCount(stop); });
}

void CFaceDetectionController::StartCameraRechoice() {
    controlThread_.Start([this](std::stop_token stop) { CameraRechoice(stop); });
}

void CFaceDetectionController::StartOpenDefaultCamera() {
    StopCamera();
    cameraThread_.Start([this](std::stop_token stop) { OpenDefaultCameraAndRead(stop); });
}

void CFaceDetectionController::StartOpenSelectedCamera(int index) {
    StopCamera();
    cameraThread_.Start(
        [this, index](std::stop_token stop) { OpenSelectedCameraAndRead(stop, index); });
}

void CFaceDetectionController::RequestCameraRefresh() {
    controlThread_.Start([this](std::stop_token) {
        StopCamera();
        cameraThread_.Start([this](std::stop_token stop) { RefreshCameraAndRead(stop); });
    });
}

void CFaceDetectionController::RequestCameraSwitch(int index) {
    controlThread_.Start([this, index](std::stop_token) {
        StopCamera();
        cameraThread_.Start(
            [this, index](std::stop_token stop) { SwitchCameraAndRead(stop, index); });
    });
}

bool CFaceDetectionController::OpenCameraByIndex(int index, std::wstring& error) {
    error.clear();
    if (index < 0) {
        error = L"摄像头打开失败,无效参数";
        return false;
    }
    const std::vector<std::string> names = cameraSide_->UsableNames();
    if (static_cast<size_t>(index) >= names.size()) {
        error = L"摄像头打开失败,无效参数2";
        return false;
    }
    error = L"启动摄像头失败";
    return false;
}

void CFaceDetectionController::ReadCameraDataDispose(std::stop_token stop, int32_t mode) {
    previewMode = mode;
    pumpRun_ = true;
    while (pumpRun_ && !stop.stop_requested()) {
        // No back-end is open: each turn reads "not open".
        WriteLog(kLogName, "ReadCameraDataDispose|读取摄像头数据失败\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

void CFaceDetectionController::CheckCameraCount(std::stop_token stop) {
    StopCamera();
    stopFlag = false;
    timeOutCount_ = 0;
    cameraState_ = 0;
    const std::vector<std::string> names = cameraSide_->UsableNames();
    if (!names.empty()) {
        cameraState_ = 1;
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
    StopCamera();
    stopFlag = false;
    timeOutCount_ = 0;
    cameraState_ = 1;
    const std::vector<std::string> names = cameraSide_->UsableNames();
    Report(stop, StopGate::Ignore,
           [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnCameraList(names); });
}

void CFaceDetectionController::OpenDefaultCameraAndRead(std::stop_token stop) {
    if (cameraState_ != 1) {
        Report(stop, StopGate::Consult, [](CFaceDetectionControllerDelegate& delegate) {
            delegate.OnCameraOpenResult(true);
        });
        return;
    }
    std::wstring error;
    const bool ok = OpenCameraByIndex(0, error);
    Report(stop, StopGate::Consult,
           [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnCameraOpenResult(ok); });
    if (ok) {
        ReadCameraDataDispose(stop, 0);
    }
}

void CFaceDetectionController::OpenSelectedCameraAndRead(std::stop_token stop, int index) {
    std::wstring error;
    const bool ok = OpenCameraByIndex(index, error);
    Report(stop, StopGate::Consult, [&](CFaceDetectionControllerDelegate& delegate) {
        delegate.OnChosenCameraResult(ok, error);
    });
    if (ok) {
        ReadCameraDataDispose(stop, 0);
    }
}

void CFaceDetectionController::RefreshCameraAndRead(std::stop_token stop) {
    std::wstring error;
    const bool ok = OpenCameraByIndex(cameraIndex_, error);
    Report(stop, StopGate::Consult,
           [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnRefreshResult(ok); });
    if (ok) {
        ReadCameraDataDispose(stop, 2);
    }
}

void CFaceDetectionController::SwitchCameraAndRead(std::stop_token stop, int index) {
    std::wstring error;
    const bool ok = OpenCameraByIndex(index, error);
    Report(stop, StopGate::Consult,
           [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnCameraTestResult(ok); });
    if (ok) {
        ReadCameraDataDispose(stop, 3);
    }
}
