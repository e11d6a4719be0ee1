// The camera side of the controller: the device list and the three back-ends,
// the camera task starters and tasks, opening a camera through the back-ends
// in their fallback order, the frame pump and the preview drawing.
#include "proctoring/face_detection_controller.h"

#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/repeated_log_limiter.h"
#include "foundation/text_helpers.h"
#include "proctoring/camera_device_list.h"
#include "proctoring/camera_device_setup.h"

#include <opencv2/imgproc.hpp>

#include <optional>
#include <thread>

namespace {

constexpr const wchar_t* kLogName = L"faceController.txt";

// Ties the back-ends' stop flags to a camera task's token for as long as the
// task uses the back-ends: a stop of the task ends its open or read early,
// even one asked for while the back-ends were being readied.
using BackendStop = std::optional<std::stop_callback<std::function<void()>>>;

} // namespace

struct CFaceDetectionController::CameraSide {
    // Replaced only before the first camera task; afterwards only the camera
    // thread opens, reads and closes them, and other threads only set or
    // clear their stop flags.
    CameraBackends backends;
    std::atomic<CameraBackendKind> openBackend{CameraBackendKind::None};
    std::atomic<bool> pumpRunning{false};

    std::mutex paintTargetLock;
    PaintTarget paintTarget;

    std::mutex lossPolicyLock;
    CameraLossWatch::Policy lossPolicy;

    std::vector<std::string> UsableNames() const {
        return CCameraDeviceList::GetInstance().GetCameraNames();
    }

    void CloseAll() {
        backends.directShow->Close();
        backends.ffmpeg->Close();
        backends.openCv->Close();
        openBackend = CameraBackendKind::None;
    }
};

void CFaceDetectionController::CameraSideDeleter::operator()(CameraSide* side) const {
    delete side;
}

void CFaceDetectionController::CreateCameraSide() {
    cameraSide_.reset(new CameraSide);
}

void CFaceDetectionController::ReplaceCameraBackends(CameraBackends backends) {
    StopCamera();
    // The back-ends of a camera thread left behind must outlive it.
    if (!cameraThread_.WaitForAbandoned(std::stop_token(), kCameraHandOverWait)) {
        WriteLog(kLogName, "ReplaceCameraBackends|the camera is still in use\n");
        return;
    }
    cameraSide_->backends = std::move(backends);
}

void CFaceDetectionController::StopCameraBackends() {
    cameraSide_->backends.directShow->RequestStop();
    cameraSide_->backends.openCv->RequestStop();
    cameraSide_->backends.ffmpeg->RequestStop();
}

void CFaceDetectionController::ClearCameraBackendStops() {
    cameraSide_->backends.directShow->ClearStop();
    cameraSide_->backends.openCv->ClearStop();
    cameraSide_->backends.ffmpeg->ClearStop();
}

CFaceDetectionController::CameraBackendKind CFaceDetectionController::GetOpenCameraBackend() const {
    return cameraSide_->openBackend;
}

void CFaceDetectionController::SetCameraLossPolicy(CameraLossWatch::Policy policy) {
    std::lock_guard lock(cameraSide_->lossPolicyLock);
    cameraSide_->lossPolicy = policy;
}

bool CFaceDetectionController::IsFramePumpRunning() const {
    return cameraSide_->pumpRunning;
}

bool CFaceDetectionController::HasMultipleCameras() {
    return cameraSide_->UsableNames().size() > 1;
}

bool CFaceDetectionController::AcquireCameraBackends(const std::stop_token& stop) {
    // A camera thread left behind by a stop may still be inside a back-end
    // call; it lets go of the device at its end. Until then this task must
    // not touch the shared back-ends: the old thread's close would end this
    // task's camera, and its open would clear this task's stop flags.
    if (!cameraThread_.WaitForAbandoned(stop, kCameraHandOverWait)) {
        if (!stop.stop_requested()) {
            WriteLog(kLogName, "AcquireCameraBackends|camera still held by a stopped task\n");
        }
        return false;
    }
    if (stop.stop_requested()) {
        return false;
    }
    // The stops asked of the thread before this one are done with.
    ClearCameraBackendStops();
    return true;
}

bool CFaceDetectionController::StartCameraTask(const std::stop_token& requester,
                                               TaskThreadSlot::Body body) {
    // Through the report gate: a control task that StopAll stopped starts no
    // camera after it, and a report of the camera task this one replaces is
    // out before the new one starts. That task's thread is not waited for
    // here (the new task waits for it on its own thread).
    bool started = false;
    gate_.Stop([&] {
        if (!requester.stop_requested()) {
            started = cameraThread_.Start(std::move(body), TaskThreadSlot::Replace::StopPrevious,
                                          std::chrono::milliseconds(0));
        }
    });
    return started;
}

// Task starters -------------------------------------------------------------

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

void CFaceDetectionController::StartOpenDefaultCamera() {
    StopCamera();
    StartCameraTask(std::stop_token(),
                    [this](std::stop_token stop) { OpenDefaultCameraAndRead(stop); });
}

void CFaceDetectionController::StartOpenSelectedCamera(int index) {
    StopCamera();
    StartCameraTask(std::stop_token(), [this, index](std::stop_token stop) {
        OpenSelectedCameraAndRead(stop, index);
    });
}

void CFaceDetectionController::RequestCameraRefresh() {
    controlThread_.Start(
        [this](std::stop_token control) {
            StopCameraThread(std::chrono::steady_clock::now() + kStopWait, control);
            StartCameraTask(control, [this](std::stop_token stop) { RefreshCameraAndRead(stop); });
        },
        TaskThreadSlot::Replace::RunBeside);
}

void CFaceDetectionController::RequestCameraSwitch(int index) {
    controlThread_.Start(
        [this, index](std::stop_token control) {
            StopCameraThread(std::chrono::steady_clock::now() + kStopWait, control);
            StartCameraTask(
                control, [this, index](std::stop_token stop) { SwitchCameraAndRead(stop, index); });
        },
        TaskThreadSlot::Replace::RunBeside);
}

// Opening and pumping ---------------------------------------------------------

bool CFaceDetectionController::OpenCameraByIndex(int index, std::wstring& error) {
    return OpenCameraByIndex(std::stop_token(), index, error);
}

bool CFaceDetectionController::OpenCameraByIndex(const std::stop_token& stop, int index,
                                                 std::wstring& error) {
    error.clear();
    if (index < 0) {
        error = L"摄像头打开失败,无效参数";
        return false;
    }
    const std::vector<qs::camera::CameraDevice> devices =
        CCameraDeviceList::GetInstance().GetCameraDevices();
    if (static_cast<size_t>(index) >= devices.size()) {
        error = L"摄像头打开失败,无效参数2";
        return false;
    }
    CameraSide& side = *cameraSide_;
    side.CloseAll();
    // Closing clears the back-ends' stop flags: a stop that came meanwhile
    // is seen here, one that comes later sets them again.
    if (stop.stop_requested()) {
        error = L"启动摄像头失败";
        return false;
    }
    const qs::camera::CameraDevice& device = devices[static_cast<size_t>(index)];
    // By its path, so that of two cameras with one name the chosen one opens.
    const int enumIndex = GetVideoDeviceIndexByPath(device.path);
    auto opened = [&](CameraBackendKind backend) {
        side.openBackend = backend;
        // A task stopped meanwhile leaves the state to the stop's reset; its
        // pump closes the camera at once.
        StoreUnlessStopped(stop, [&] {
            cameraIndex_ = index;
            cameraState_ = 2;
        });
        return true;
    };
    if (CPublicFunction::GetIsDirectShow()) {
        if (side.backends.directShow->Open(device.name, device.path, enumIndex)) {
            return opened(CameraBackendKind::DirectShow);
        }
        if (side.backends.openCv->Open(device.name, device.path, enumIndex)) {
            return opened(CameraBackendKind::OpenCv);
        }
    }
    if (side.backends.ffmpeg->Open(device.name, device.path, enumIndex)) {
        return opened(CameraBackendKind::Ffmpeg);
    }
    error = L"启动摄像头失败";
    return false;
}

void CFaceDetectionController::ReadCameraDataDispose(std::stop_token stop, int32_t mode) {
    CameraSide& side = *cameraSide_;
    // A pump without a preview of its own leaves the mode alone: the stop
    // before this camera task cleared it, so a preview found on now was asked
    // for while the camera opened (the face monitor's start, a collection's)
    // and must not be put out by the pump it was meant for.
    if (mode != 0) {
        StoreUnlessStopped(stop, [&] { previewMode = mode; });
    }
    side.pumpRunning = true;
    CameraLossWatch::Policy lossPolicy;
    {
        std::lock_guard lock(side.lossPolicyLock);
        lossPolicy = side.lossPolicy;
    }
    CameraLossWatch watch(std::chrono::steady_clock::now(), lossPolicy);
    // A camera that fails on every turn would write its lines 25 times a second.
    RepeatedLogLimiter repeated(kLogName);
    // The run flag is not raised here: a StopCamera that lowered it while the
    // camera was still opening ends this pump at once instead of being undone.
    int turn = 0;
    while (pumpRun_ && !stop.stop_requested()) {
        if (watch.IsLost()) {
            // The camera went away: it is opened again, the same device, as
            // soon as it is back. Nothing is read meanwhile.
            if (watch.ReopenDue(std::chrono::steady_clock::now())) {
                std::wstring error;
                if (OpenCameraByIndex(stop, cameraIndex_, error)) {
                    watch.OnReopened(std::chrono::steady_clock::now());
                    repeated.Flush();
                    WriteLog(kLogName, "ReadCameraDataDispose|camera back, opened again\n");
                } else if (!stop.stop_requested()) {
                    watch.OnReopenFailed(std::chrono::steady_clock::now());
                    repeated.Write(
                        "ReadCameraDataDispose|camera still missing: " + WideToAnsi(error) + "\n");
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            continue;
        }
        CameraFrame frame = side.backends.directShow->Read();
        if (frame.status == 3) {
            frame = side.backends.openCv->Read();
            if (frame.status == 3) {
                frame = side.backends.ffmpeg->Read();
            }
        }
        if (frame.status == 2) {
            WriteLog(kLogName, "ReadCameraDataDispose|ReadCameraStream返回2\n");
        } else if (frame.status != 0) {
            repeated.Write("ReadCameraDataDispose|读取摄像头数据失败\n");
        }
        if (watch.OnRead(frame.status, !frame.image.empty(), std::chrono::steady_clock::now()) ==
            CameraLossWatch::Verdict::Lost) {
            // The device is let go of, so that it can come back (a file put
            // back, a stream or a device reconnected) and be opened again.
            repeated.Flush();
            WriteLog(
                kLogName,
                FormatString("ReadCameraDataDispose|camera lost (status %d), opening it again\n",
                             frame.status));
            side.CloseAll();
            continue;
        }
        if (previewMode != 0 && !stop.stop_requested()) {
            if (turn % 3 == 0) {
                turn = 0;
                const PaintTarget target = GetPaintTarget();
                if (target.sink && frame.image.empty()) {
                    repeated.Write("CFaceDetectionController::ShowMat|mat is empty");
                } else {
                    ShowMat(frame.image.clone(), target);
                }
            }
            ++turn;
        }
        if (frame.status == 0 && !frame.image.empty()) {
            StoreCurrentFrame(stop, frame.image);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    side.CloseAll();
    side.pumpRunning = false;
}

// Preview -------------------------------------------------------------------

void CFaceDetectionController::SetPaintTarget(PaintTarget target) {
    std::lock_guard lock(cameraSide_->paintTargetLock);
    cameraSide_->paintTarget = std::move(target);
}

void CFaceDetectionController::ClearPaintTarget(const std::shared_ptr<CameraPreviewSink>& sink) {
    std::lock_guard lock(cameraSide_->paintTargetLock);
    if (cameraSide_->paintTarget.sink == sink) {
        cameraSide_->paintTarget = PaintTarget();
    }
}

PaintTarget CFaceDetectionController::GetPaintTarget() {
    std::lock_guard lock(cameraSide_->paintTargetLock);
    return cameraSide_->paintTarget;
}

void CFaceDetectionController::ShowMat(cv::Mat image, const PaintTarget& target) {
    if (!target.sink) {
        return;
    }
    if (image.empty()) {
        WriteLog(kLogName, "CFaceDetectionController::ShowMat|mat is empty");
        return;
    }
    const int64_t width = static_cast<int64_t>(target.rect.right) - target.rect.left;
    const int64_t height = static_cast<int64_t>(target.rect.bottom) - target.rect.top;
    // Nothing fits inside the grey frame of a smaller area; absurd sizes are refused too.
    if (width <= 2 || height <= 2 || width > 16384 || height > 16384) {
        return;
    }
    cv::Mat picture(static_cast<int>(height), static_cast<int>(width), CV_8UC3,
                    cv::Scalar(200, 200, 200));
    cv::Mat bgr = image;
    if (image.channels() == 1) {
        cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
    }
    cv::Mat inner =
        picture(cv::Rect(1, 1, static_cast<int>(width) - 2, static_cast<int>(height) - 2));
    cv::resize(bgr, inner, inner.size(), 0, 0, cv::INTER_LINEAR);
    target.sink->PresentPreview(picture);
}

// Camera tasks --------------------------------------------------------------

namespace {

std::vector<std::string> RefreshDeviceList() {
    std::vector<std::string> ids;
    CCameraDeviceSetup::GetInstance().GetVirtualCameraDeviceIds(ids);
    CCameraDeviceList::GetInstance().Refresh(ids);
    return CCameraDeviceList::GetInstance().GetCameraNames();
}

} // namespace

void CFaceDetectionController::CheckCameraCount(std::stop_token stop) {
    StopCameraThread(std::chrono::steady_clock::now() + kStopWait, stop);
    if (!StoreUnlessStopped(stop, [this] {
            stopFlag = false;
            timeOutCount_ = 0;
            cameraState_ = 0;
        })) {
        return;
    }
    const std::vector<std::string> names = RefreshDeviceList();
    if (!names.empty()) {
        StoreUnlessStopped(stop, [this] { cameraState_ = 1; });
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
    StopCameraThread(std::chrono::steady_clock::now() + kStopWait, stop);
    if (!StoreUnlessStopped(stop, [this] {
            stopFlag = false;
            timeOutCount_ = 0;
            cameraState_ = 1;
        })) {
        return;
    }
    const std::vector<std::string> names = RefreshDeviceList();
    Report(stop, StopGate::Ignore,
           [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnCameraList(names); });
}

void CFaceDetectionController::OpenDefaultCameraAndRead(std::stop_token stop) {
    // A camera known to be open was closed by the StopCamera before this task:
    // it is opened again, never reported open while it is closed. Without a
    // known camera nothing can be opened and that is what is reported.
    const int32_t state = cameraState_;
    if (state != 1 && state != 2) {
        Report(stop, StopGate::Consult, [](CFaceDetectionControllerDelegate& delegate) {
            delegate.OnCameraOpenResult(false);
        });
        return;
    }
    std::wstring error;
    BackendStop backendStop;
    bool ok = AcquireCameraBackends(stop);
    if (ok) {
        backendStop.emplace(stop, [this] { StopCameraBackends(); });
        ok = OpenCameraByIndex(stop, state == 2 ? static_cast<int>(cameraIndex_) : 0, error);
    }
    Report(stop, StopGate::Consult,
           [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnCameraOpenResult(ok); });
    if (ok) {
        ReadCameraDataDispose(stop, 0);
    }
}

void CFaceDetectionController::OpenSelectedCameraAndRead(std::stop_token stop, int index) {
    std::wstring error = L"启动摄像头失败";
    BackendStop backendStop;
    bool ok = AcquireCameraBackends(stop);
    if (ok) {
        backendStop.emplace(stop, [this] { StopCameraBackends(); });
        ok = OpenCameraByIndex(stop, index, error);
    }
    Report(stop, StopGate::Consult, [&](CFaceDetectionControllerDelegate& delegate) {
        delegate.OnChosenCameraResult(ok, error);
    });
    if (ok) {
        ReadCameraDataDispose(stop, 0);
    }
}

void CFaceDetectionController::RefreshCameraAndRead(std::stop_token stop) {
    BackendStop backendStop;
    if (!AcquireCameraBackends(stop)) {
        Report(stop, StopGate::Consult,
               [](CFaceDetectionControllerDelegate& delegate) { delegate.OnRefreshResult(false); });
        return;
    }
    backendStop.emplace(stop, [this] { StopCameraBackends(); });
    const std::vector<std::string> names = cameraSide_->UsableNames();
    const int index = cameraIndex_;
    if (index >= 0 && static_cast<size_t>(index) < names.size()) {
        const std::string& name = names[static_cast<size_t>(index)];
        CCameraDeviceSetup& setup = CCameraDeviceSetup::GetInstance();
        if (!setup.ChangeChangeCamera(name, true)) {
            WriteLog(kLogName, name + ":禁用失败\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (!setup.ChangeChangeCamera(name, false)) {
            WriteLog(kLogName, name + ":启用失败\n");
        }
    }
    std::wstring error;
    const bool ok = OpenCameraByIndex(stop, index, error);
    if (ok) {
        // The preview is on by the time the window hears of the camera, not a
        // moment later when the pump gets going.
        StoreUnlessStopped(stop, [this] { previewMode = 2; });
    }
    Report(stop, StopGate::Consult,
           [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnRefreshResult(ok); });
    if (ok) {
        ReadCameraDataDispose(stop, 2);
    }
}

void CFaceDetectionController::SwitchCameraAndRead(std::stop_token stop, int index) {
    std::wstring error;
    BackendStop backendStop;
    bool ok = AcquireCameraBackends(stop);
    if (ok) {
        backendStop.emplace(stop, [this] { StopCameraBackends(); });
        ok = OpenCameraByIndex(stop, index, error);
    }
    if (ok) {
        StoreUnlessStopped(stop, [this] { previewMode = 3; });
    }
    Report(stop, StopGate::Consult,
           [&](CFaceDetectionControllerDelegate& delegate) { delegate.OnCameraTestResult(ok); });
    if (ok) {
        ReadCameraDataDispose(stop, 3);
    }
}
