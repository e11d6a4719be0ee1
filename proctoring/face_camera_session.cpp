// The camera session: the camera tasks, opening a camera through the
// back-ends in their fallback order, the frame pump with its lost-camera
// reopening, the current frame and the preview drawing.
#include "proctoring/face_camera_session.h"

#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/repeated_log_limiter.h"
#include "foundation/text_helpers.h"
#include "proctoring/camera_device_list.h"
#include "proctoring/camera_device_setup.h"
#include "proctoring/face_detection_controller.h"

#include <opencv2/imgproc.hpp>

#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr const wchar_t* kLogName = L"faceController.txt";

using Delegate = CFaceDetectionControllerDelegate;

} // namespace

// The back-ends for one camera task. Made at the task's start: it waits for
// camera threads left behind to let go of the camera, then ties the
// back-ends' stop flags to the task's token for as long as it lives, so a
// stop of the task ends its open or read early, even one asked for while the
// back-ends were being readied. At its end the flags are cleared again: the
// camera is free for the next user.
class CFaceCameraSession::BackendUse {
public:
    BackendUse(CFaceCameraSession& session, const std::stop_token& stop) : session_(session) {
        // A camera thread left behind by a stop may still be inside a back-end
        // call; it lets go of the device at its end. Until then this task must
        // not touch the shared back-ends: the old thread's close would end
        // this task's camera, and its end would clear this task's stop flags.
        if (!session_.thread_.WaitForAbandoned(stop,
                                               CFaceDetectionController::kCameraHandOverWait)) {
            if (!stop.stop_requested()) {
                WriteLog(kLogName, "AcquireCameraBackends|camera still held by a stopped task\n");
            }
            return;
        }
        if (stop.stop_requested()) {
            return;
        }
        // The flags are clear here: only a task's tie sets them, and every earlier task has
        // cleared them as it let go of the camera.
        tie_.emplace(stop, [&session = session_] { session.SetBackendStops(); });
        acquired_ = !stop.stop_requested();
    }
    ~BackendUse() {
        if (tie_) {
            tie_.reset();
            session_.ClearBackendStops();
        }
    }
    BackendUse(const BackendUse&) = delete;
    BackendUse& operator=(const BackendUse&) = delete;

    bool Acquired() const { return acquired_; }

private:
    CFaceCameraSession& session_;
    std::optional<std::stop_callback<std::function<void()>>> tie_;
    bool acquired_ = false;
};

CFaceCameraSession::CFaceCameraSession(CFaceDetectionController& owner) : owner_(owner) {}

void CFaceCameraSession::Report(const std::stop_token& stop,
                                const std::function<void(Delegate&)>& call) {
    // The camera's reports are dropped while the owner stops everything too.
    owner_.Report(stop, CFaceDetectionController::StopGate::Consult, call);
}

void CFaceCameraSession::CloseAll() {
    backends_.directShow->Close();
    backends_.ffmpeg->Close();
    backends_.openCv->Close();
    openBackend_ = BackendKind::None;
}

void CFaceCameraSession::SetBackendStops() {
    backends_.directShow->RequestStop();
    backends_.openCv->RequestStop();
    backends_.ffmpeg->RequestStop();
}

void CFaceCameraSession::ClearBackendStops() {
    backends_.directShow->ClearStop();
    backends_.openCv->ClearStop();
    backends_.ffmpeg->ClearStop();
}

void CFaceCameraSession::ReplaceBackends(CameraBackends backends) {
    Stop(std::chrono::steady_clock::now() + CFaceDetectionController::kStopWait, std::stop_token());
    // The back-ends of a camera thread left behind must outlive it.
    if (!thread_.WaitForAbandoned(std::stop_token(),
                                  CFaceDetectionController::kCameraHandOverWait)) {
        WriteLog(kLogName, "ReplaceCameraBackends|the camera is still in use\n");
        return;
    }
    backends_ = std::move(backends);
}

void CFaceCameraSession::SetLossPolicy(CameraLossWatch::Policy policy) {
    std::lock_guard lock(lossPolicyLock_);
    lossPolicy_ = policy;
}

// Starts and stops ------------------------------------------------------------

bool CFaceCameraSession::StartTask(const std::stop_token& requester, TaskThreadSlot::Body body) {
    Stop(std::chrono::steady_clock::now() + CFaceDetectionController::kStopWait, requester);
    // Through the report gate: a control task that StopAll stopped starts no
    // camera after it, and a report of the camera task this one replaces is
    // out before the new one starts. That task's thread is not waited for
    // here beyond the stop above (the new task waits for it on its own thread).
    bool started = false;
    owner_.gate_.Stop([&] {
        if (!requester.stop_requested()) {
            started = thread_.Start(std::move(body), TaskThreadSlot::Replace::StopPrevious,
                                    std::chrono::milliseconds(0));
        }
    });
    return started;
}

void CFaceCameraSession::StartOpenDefault() {
    StartTask(std::stop_token(), [this](std::stop_token stop) { OpenDefaultCameraAndRead(stop); });
}

void CFaceCameraSession::StartOpenSelected(int index) {
    StartTask(std::stop_token(),
              [this, index](std::stop_token stop) { OpenSelectedCameraAndRead(stop, index); });
}

void CFaceCameraSession::Refresh(const std::stop_token& requester) {
    StartTask(requester, [this](std::stop_token stop) { RefreshCameraAndRead(stop); });
}

void CFaceCameraSession::Switch(const std::stop_token& requester, int index) {
    StartTask(requester, [this, index](std::stop_token stop) { SwitchCameraAndRead(stop, index); });
}

void CFaceCameraSession::RequestStop() {
    thread_.RequestStop();
    previewMode_ = 0;
}

void CFaceCameraSession::Stop(std::chrono::steady_clock::time_point deadline,
                              const std::stop_token& requester) {
    bool stopped = false;
    owner_.gate_.Stop([&] {
        if (!requester.stop_requested()) {
            RequestStop();
            stopped = true;
        }
    });
    if (!stopped) {
        return;
    }
    // The pump ends within one turn once its task is stopped, and a
    // first-frame wait ends on the back-ends' stop flags, which the stop set.
    // A camera thread that has not ended by the deadline (a driver call that
    // does not return) is left behind: its token is stopped, so it neither
    // reports nor stores, and the next camera task waits for it on its own
    // thread before using the camera.
    thread_.Stop(deadline);
}

void CFaceCameraSession::Reset() {
    state_ = 0;
    index_ = 0;
    std::lock_guard guard(frameLock_);
    currentFrame_.status = 1;
    currentFrame_.image.release();
}

// The current frame -------------------------------------------------------------

CameraFrame CFaceCameraSession::GetCurrentFrame() {
    CameraFrame copy;
    std::lock_guard guard(frameLock_);
    if (currentFrame_.status == 0 &&
        std::chrono::steady_clock::now() - frameTime_ > frameMaxAge_.load()) {
        return copy; // the last picture is no longer the camera's view
    }
    copy.status = currentFrame_.status;
    copy.image = currentFrame_.image.clone();
    return copy;
}

void CFaceCameraSession::StoreFrame(const std::stop_token& stop, const cv::Mat& image) {
    if (image.empty()) {
        return;
    }
    cv::Mat copy = image.clone();
    // Tested under the frame lock: StopAll asks the pump to stop before it
    // empties the frame under the same lock, so a pump left behind can never
    // put a picture back.
    std::lock_guard guard(frameLock_);
    if (stop.stop_requested()) {
        return;
    }
    currentFrame_.status = 0;
    currentFrame_.image = std::move(copy);
    frameTime_ = std::chrono::steady_clock::now();
}

// Opening and pumping ---------------------------------------------------------

bool CFaceCameraSession::OpenByIndex(const std::stop_token& stop, int index, std::wstring& error) {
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
    CloseAll();
    // Closing keeps the back-ends' stop flags; a stop that came meanwhile is
    // seen here, one that comes later ends the open below.
    if (stop.stop_requested()) {
        error = L"启动摄像头失败";
        return false;
    }
    const qs::camera::CameraDevice& device = devices[static_cast<size_t>(index)];
    // By its path, so that of two cameras with one name the chosen one opens.
    const int enumIndex = GetVideoDeviceIndexByPath(device.path);
    auto opened = [&](BackendKind backend) {
        openBackend_ = backend;
        // A task stopped meanwhile leaves the state to the stop's reset; its
        // pump closes the camera at once.
        owner_.StoreUnlessStopped(stop, [&] {
            index_ = index;
            state_ = 2;
        });
        return true;
    };
    if (CPublicFunction::GetIsDirectShow()) {
        if (backends_.directShow->Open(device.name, device.path, enumIndex)) {
            return opened(BackendKind::DirectShow);
        }
        if (backends_.openCv->Open(device.name, device.path, enumIndex)) {
            return opened(BackendKind::OpenCv);
        }
    }
    if (backends_.ffmpeg->Open(device.name, device.path, enumIndex)) {
        return opened(BackendKind::Ffmpeg);
    }
    error = L"启动摄像头失败";
    return false;
}

void CFaceCameraSession::Pump(std::stop_token stop, int32_t mode) {
    // A pump without a preview of its own leaves the mode alone: the stop
    // before this camera task cleared it, so a preview found on now was asked
    // for while the camera opened (the face monitor's start, a collection's)
    // and must not be put out by the pump it was meant for.
    if (mode != 0) {
        owner_.StoreUnlessStopped(stop, [&] { previewMode_ = mode; });
    }
    pumpRunning_ = true;
    CameraLossWatch::Policy lossPolicy;
    {
        std::lock_guard lock(lossPolicyLock_);
        lossPolicy = lossPolicy_;
    }
    CameraLossWatch watch(std::chrono::steady_clock::now(), lossPolicy);
    // A camera that fails on every turn would write its lines 25 times a second.
    RepeatedLogLimiter repeated(kLogName);
    int turn = 0;
    while (!stop.stop_requested()) {
        if (watch.IsLost()) {
            // The camera went away: it is opened again, the same device, as
            // soon as it is back. Nothing is read meanwhile.
            if (watch.ReopenDue(std::chrono::steady_clock::now())) {
                std::wstring error;
                if (OpenByIndex(stop, index_, error)) {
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
        CameraFrame frame = backends_.directShow->Read();
        if (frame.status == 3) {
            frame = backends_.openCv->Read();
            if (frame.status == 3) {
                frame = backends_.ffmpeg->Read();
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
            CloseAll();
            continue;
        }
        if (previewMode_ != 0 && !stop.stop_requested()) {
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
            StoreFrame(stop, frame.image);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    CloseAll();
    pumpRunning_ = false;
}

// Preview -------------------------------------------------------------------

void CFaceCameraSession::SetPaintTarget(PaintTarget target) {
    std::lock_guard lock(paintTargetLock_);
    paintTarget_ = std::move(target);
}

void CFaceCameraSession::ClearPaintTarget(const std::shared_ptr<CameraPreviewSink>& sink) {
    std::lock_guard lock(paintTargetLock_);
    if (paintTarget_.sink == sink) {
        paintTarget_ = PaintTarget();
    }
}

PaintTarget CFaceCameraSession::GetPaintTarget() {
    std::lock_guard lock(paintTargetLock_);
    return paintTarget_;
}

void CFaceCameraSession::ShowMat(cv::Mat image, const PaintTarget& target) {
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

void CFaceCameraSession::OpenDefaultCameraAndRead(std::stop_token stop) {
    // A camera known to be open was closed by the stop before this task: it
    // is opened again, never reported open while it is closed. Without a
    // known camera nothing can be opened and that is what is reported.
    const int32_t state = state_;
    if (state != 1 && state != 2) {
        Report(stop, [](Delegate& delegate) { delegate.OnCameraOpenResult(false); });
        return;
    }
    std::wstring error;
    BackendUse use(*this, stop);
    const bool ok =
        use.Acquired() && OpenByIndex(stop, state == 2 ? static_cast<int>(index_) : 0, error);
    Report(stop, [&](Delegate& delegate) { delegate.OnCameraOpenResult(ok); });
    if (ok) {
        Pump(stop, 0);
    }
}

void CFaceCameraSession::OpenSelectedCameraAndRead(std::stop_token stop, int index) {
    std::wstring error = L"启动摄像头失败";
    BackendUse use(*this, stop);
    const bool ok = use.Acquired() && OpenByIndex(stop, index, error);
    Report(stop, [&](Delegate& delegate) { delegate.OnChosenCameraResult(ok, error); });
    if (ok) {
        Pump(stop, 0);
    }
}

void CFaceCameraSession::RefreshCameraAndRead(std::stop_token stop) {
    BackendUse use(*this, stop);
    if (!use.Acquired()) {
        Report(stop, [](Delegate& delegate) { delegate.OnRefreshResult(false); });
        return;
    }
    const std::vector<std::string> names = CCameraDeviceList::GetInstance().GetCameraNames();
    const int index = index_;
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
    const bool ok = OpenByIndex(stop, index, error);
    if (ok) {
        // The preview is on by the time the window hears of the camera, not a
        // moment later when the pump gets going.
        owner_.StoreUnlessStopped(stop, [this] { previewMode_ = 2; });
    }
    Report(stop, [&](Delegate& delegate) { delegate.OnRefreshResult(ok); });
    if (ok) {
        Pump(stop, 2);
    }
}

void CFaceCameraSession::SwitchCameraAndRead(std::stop_token stop, int index) {
    std::wstring error;
    BackendUse use(*this, stop);
    const bool ok = use.Acquired() && OpenByIndex(stop, index, error);
    if (ok) {
        owner_.StoreUnlessStopped(stop, [this] { previewMode_ = 3; });
    }
    Report(stop, [&](Delegate& delegate) { delegate.OnCameraTestResult(ok); });
    if (ok) {
        Pump(stop, 3);
    }
}
