/*
 * Runs at most one camera thread, which opens a chosen camera through one of three back-ends and
 * pumps its frames into a shared current frame and, in preview modes, to a paint target. Every
 * Start or Request call first runs StopCamera, which clears the run flag, asks every back-end to
 * stop, joins the thread and only then clears the stops, before a new thread runs one
 * open-and-read task. cameraState_ goes from 0 (no camera) to 1 (cameras listed) to 2 (one
 * opened), and cameraIndex_ keeps the opened camera's position in the usable list. The delegate
 * hears each task's result unless stop_ is set.
 */
#include "proctoring/camera_frame_pump.h"

#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/text_helpers.h"
#include "proctoring/camera_device_list.h"
#include "proctoring/camera_device_setup.h"

#include <opencv2/imgproc.hpp>

namespace {

constexpr wchar_t kLog[] = L"faceController.txt";

// Each adapter owns its camera by value and gives the pump the one CameraBackend interface.
class DirectShowBackend final : public CameraBackend {
public:
    bool Open(const std::string& name, const std::string& devicePath, int) override {
        return camera_.OpenCameraFromDShow(name, devicePath);
    }
    CameraFrame Read() override { return camera_.ReadCameraStreamFromDShow(); }
    void Close() override { camera_.CloseCamera(); }
    void RequestStop() override { camera_.RequestStop(); }
    void ClearStop() override { camera_.ClearStop(); }

private:
    CCameraDS camera_;
};

class OpenCvBackend final : public CameraBackend {
public:
    bool Open(const std::string&, const std::string&, int enumIndex) override {
        return camera_.Open(enumIndex);
    }
    CameraFrame Read() override { return camera_.Read(); }
    void Close() override { camera_.Close(); }
    void RequestStop() override { camera_.RequestStop(); }
    void ClearStop() override { camera_.ClearStop(); }

private:
    COpenCVCamera camera_;
};

class FfmpegBackend final : public CameraBackend {
public:
    bool Open(const std::string& name, const std::string& devicePath, int enumIndex) override {
        return camera_.OpenCameraFromFFMpeg(name, enumIndex, devicePath);
    }
    CameraFrame Read() override { return camera_.ReadCameraStream(); }
    void Close() override { camera_.CloseCamera(); }
    void RequestStop() override { camera_.RequestStop(); }
    void ClearStop() override { camera_.ClearStop(); }

private:
    CFFMpegManage camera_;
};

} // namespace

std::unique_ptr<CameraBackend> MakeDirectShowBackend() {
    return std::make_unique<DirectShowBackend>();
}
std::unique_ptr<CameraBackend> MakeOpenCvBackend() {
    return std::make_unique<OpenCvBackend>();
}
std::unique_ptr<CameraBackend> MakeFfmpegBackend() {
    return std::make_unique<FfmpegBackend>();
}

CCameraFramePump::CCameraFramePump(Backends backends) : backends_(std::move(backends)) {}

CCameraFramePump::~CCameraFramePump() {
    // Raising stop_ first keeps the delegate from hearing about the task that is being ended.
    stop_ = true;
    StopCamera();
}

template <typename Task> void CCameraFramePump::StartCameraThread(Task task) {
    std::lock_guard lock(threadLock_);
    cameraThread_ = std::thread([this, task] {
        // Thread names are limited to 15 characters; "camera-pump" has 11.
        pthread_setname_np(pthread_self(), "camera-pump");
        task();
    });
}

void CCameraFramePump::StopCamera() {
    // Setting the preview mode to 0 stops drawing at once, before the thread is joined.
    previewMode_ = 0;
    // Clearing the run flag ends the read loop at its next test; the stop requests end an open
    // that is still under way.
    pumpRun_ = false;
    backends_.directShow->RequestStop();
    backends_.openCv->RequestStop();
    backends_.ffmpeg->RequestStop();
    std::thread thread;
    {
        std::lock_guard lock(threadLock_);
        thread = std::move(cameraThread_);
    }
    if (thread.joinable()) {
        thread.join();
    }
    // Only now, with the camera thread gone, may the stop requests be
    // forgotten: none can be lost by an open that was about to begin.
    backends_.directShow->ClearStop();
    backends_.openCv->ClearStop();
    backends_.ffmpeg->ClearStop();
    // The flag is set again for the next pump; the old pump has already exited.
    pumpRun_ = true;
}

void CCameraFramePump::StopAll() {
    // Like the destructor, but the pump stays usable: state and index go back to 0 and the current
    // frame is emptied (status 1).
    stop_ = true;
    StopCamera();
    stop_ = false;
    cameraState_ = 0;
    cameraIndex_ = 0;
    std::lock_guard lock(frameLock_);
    currentFrame_ = CameraFrame();
}

void CCameraFramePump::CloseAllBackends() {
    // All three are closed whichever one was open, so only the back-end opened next holds a
    // camera.
    backends_.directShow->Close();
    backends_.ffmpeg->Close();
    backends_.openCv->Close();
    openBackend_ = Backend::None;
}

void CCameraFramePump::RefreshDeviceList(std::vector<std::string>& names) {
    std::vector<std::string> ids;
    // Virtual camera ids are gathered first so that Refresh keeps those cameras out of the usable
    // names.
    CCameraDeviceSetup::GetInstance().GetVirtualCameraDeviceIds(ids);
    CCameraDeviceList::GetInstance().Refresh(ids);
    names = CCameraDeviceList::GetInstance().GetCameraNames();
}

void CCameraFramePump::CheckCameraCount() {
    StopCamera();
    stop_ = false;
    cameraState_ = 0;
    std::vector<std::string> names;
    RefreshDeviceList(names);
    if (!names.empty()) {
        // State 1 whether one or several cameras are found, which lets OpenDefaultCameraAndRead
        // open index 0.
        cameraState_ = 1;
        if (names.size() == 1) {
            WriteLog(kLog, "camera only one\r\n");
            if (delegate_ != nullptr) {
                delegate_->OnCameraReady();
            }
        } else {
            WriteLog(kLog, "more camera\r\n");
            if (delegate_ != nullptr) {
                delegate_->OnCameraList(names);
            }
        }
        return;
    }
    WriteLog(kLog, "no camera\r\n");
    if (delegate_ != nullptr) {
        delegate_->OnNoCamera();
    }
}

void CCameraFramePump::CameraRechoice() {
    StopCamera();
    stop_ = false;
    // State 1 even when the list comes back empty; the later open then fails its index check.
    cameraState_ = 1;
    std::vector<std::string> names;
    RefreshDeviceList(names);
    if (delegate_ != nullptr) {
        delegate_->OnCameraList(names);
    }
}

bool CCameraFramePump::OpenCameraByIndex(int index, std::wstring& error) {
    error.clear();
    // index is a position in the usable list from the last Refresh, not in the full enumeration.
    if (index < 0) {
        error = L"摄像头打开失败,无效参数";
        return false;
    }
    const std::vector<qs::camera::CameraDevice> devices =
        CCameraDeviceList::GetInstance().GetCameraDevices();
    if (index >= static_cast<int>(devices.size())) {
        error = L"摄像头打开失败,无效参数2";
        return false;
    }
    CloseAllBackends();
    const qs::camera::CameraDevice& device = devices[static_cast<size_t>(index)];
    // By path, so that of two cameras with one name the chosen one opens.
    const int enumIndex = GetVideoDeviceIndexByPath(device.path);
    auto opened = [&](Backend backend) {
        openBackend_ = backend;
        cameraIndex_ = index;
        cameraState_ = 2;
        return true;
    };
    // With the flag off only FFmpeg is tried; with it on, the order is DirectShow, then OpenCV,
    // then FFmpeg.
    if (CPublicFunction::GetIsDirectShow()) {
        if (backends_.directShow->Open(device.name, device.path, enumIndex)) {
            return opened(Backend::DirectShow);
        }
        if (backends_.openCv->Open(device.name, device.path, enumIndex)) {
            return opened(Backend::OpenCv);
        }
    }
    if (backends_.ffmpeg->Open(device.name, device.path, enumIndex)) {
        return opened(Backend::Ffmpeg);
    }
    error = L"启动摄像头失败";
    return false;
}

void CCameraFramePump::ReadCameraDataDispose(int previewMode) {
    previewMode_ = previewMode;
    pumpRunning_ = true;
    // The run flag is not set here: a StopCamera that cleared it while the
    // camera was still opening must end this pump at once, not be undone.
    int turn = 0;
    while (pumpRun_) {
        // The DirectShow back-end answers 3 when it is not open, which moves the chain on to the
        // back-end that opened.
        CameraFrame frame = backends_.directShow->Read();
        if (frame.status == 3) {
            frame = backends_.openCv->Read();
            if (frame.status == 3) {
                frame = backends_.ffmpeg->Read();
            }
        }
        // Status 2 ends the pump; the back-ends are closed after the loop.
        if (frame.status == 2) {
            WriteLog(kLog, "ReadCameraDataDispose|ReadCameraStream返回2\n");
            break;
        }
        if (frame.status != 0) {
            WriteLog(kLog, "ReadCameraDataDispose|读取摄像头数据失败\n");
        }
        // Preview draws one frame in three (turns 0, 3, 6, ...), about every 120 ms at 40 ms a
        // turn; resetting turn to 0 keeps it from growing.
        if (previewMode_ != 0) {
            if (turn % 3 == 0) {
                turn = 0;
                // The clone gives the sink a buffer of its own; an empty image is logged and
                // dropped in ShowMat.
                ShowMat(frame.image.clone(), GetPaintTarget());
            }
            ++turn;
        }
        // Only good frames replace the current one; after failed reads the last picture stays
        // until GetCurrentFrame finds it too old.
        if (frame.status == 0 && !frame.image.empty()) {
            std::lock_guard lock(frameLock_);
            currentFrame_.status = 0;
            currentFrame_.image = frame.image.clone();
            frameTime_ = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // However the loop ends, the back-ends are closed on this thread before pumpRunning_ is
    // cleared.
    CloseAllBackends();
    pumpRunning_ = false;
}

CameraFrame CCameraFramePump::GetCurrentFrame() const {
    std::lock_guard lock(frameLock_);
    CameraFrame copy;
    if (currentFrame_.status == 0 &&
        std::chrono::steady_clock::now() - frameTime_ > frameMaxAge_.load()) {
        return copy; // status 1, no image: the last picture is no longer the camera's view
    }
    copy.status = currentFrame_.status;
    // Cloned under the lock, so the caller never shares a buffer with the pump.
    copy.image = currentFrame_.image.clone();
    return copy;
}

void CCameraFramePump::SetPaintTarget(PaintTarget target) {
    std::lock_guard lock(paintTargetLock_);
    paintTarget_ = std::move(target);
}

void CCameraFramePump::ClearPaintTarget(const std::shared_ptr<CameraPreviewSink>& sink) {
    std::lock_guard lock(paintTargetLock_);
    // Only the target that is still published is cleared, so a closing window cannot remove a
    // newer window's target.
    if (paintTarget_.sink == sink) {
        paintTarget_ = PaintTarget();
    }
}

PaintTarget CCameraFramePump::GetPaintTarget() const {
    std::lock_guard lock(paintTargetLock_);
    // The copy holds its own shared pointer, so the sink lives for as long as ShowMat uses it.
    return paintTarget_;
}

void CCameraFramePump::ShowMat(cv::Mat image, const PaintTarget& target) {
    if (!target.sink) {
        return;
    }
    if (image.empty()) {
        WriteLog(kLog, "CFaceDetectionController::ShowMat|mat is empty");
        return;
    }
    // Computed in 64 bits so that right minus left cannot overflow.
    const int64_t width = static_cast<int64_t>(target.rect.right) - target.rect.left;
    const int64_t height = static_cast<int64_t>(target.rect.bottom) - target.rect.top;
    // Nothing fits inside the grey frame of a smaller area; very large ones are refused too.
    if (width <= 2 || height <= 2 || width > 16384 || height > 16384) {
        return;
    }
    // Example: a 322x242 area gets a grey (200,200,200) picture with a 1-pixel border around a
    // 320x240 inner area that the frame is scaled into.
    cv::Mat picture(static_cast<int>(height), static_cast<int>(width), CV_8UC3,
                    cv::Scalar(200, 200, 200));
    cv::Mat bgr = image;
    if (image.channels() == 1) {
        // Grey images become three channels; any other image goes in as it is.
        cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
    }
    cv::Mat inner =
        picture(cv::Rect(1, 1, static_cast<int>(width) - 2, static_cast<int>(height) - 2));
    // inner is a view into picture with the target size and type, so the frame is scaled into
    // picture's pixels inside the border; the aspect ratio is not kept.
    cv::resize(bgr, inner, inner.size(), 0, 0, cv::INTER_LINEAR);
    target.sink->PresentPreview(picture);
}

void CCameraFramePump::OpenDefaultCameraAndRead() {
    // A camera that is already known to be open was closed by the StopCamera
    // that came before this task: it is opened again, never reported open while closed.
    const int index = cameraState_ == 2 ? static_cast<int>(cameraIndex_) : 0;
    if (cameraState_ != 1 && cameraState_ != 2) {
        if (!stop_ && delegate_ != nullptr) {
            delegate_->OnCameraOpenResult(false);
        }
        return;
    }
    std::wstring error;
    const bool ok = OpenCameraByIndex(index, error);
    // stop_ is set only by the destructor and StopAll, which keeps the delegate from hearing about
    // a task they interrupted.
    if (!stop_ && delegate_ != nullptr) {
        delegate_->OnCameraOpenResult(ok);
    }
    if (ok) {
        // Mode 0 fills the current frame without drawing a preview.
        ReadCameraDataDispose(0);
    }
}

void CCameraFramePump::OpenSelectedCameraAndRead(int index) {
    std::wstring error;
    const bool ok = OpenCameraByIndex(index, error);
    if (!stop_ && delegate_ != nullptr) {
        delegate_->OnChosenCameraResult(ok, error);
    }
    if (ok) {
        ReadCameraDataDispose(0);
    }
}

void CCameraFramePump::RefreshCameraAndRead() {
    const std::vector<std::string> names = CCameraDeviceList::GetInstance().GetCameraNames();
    // The position in the usable list of the camera opened last.
    const int index = cameraIndex_;
    if (index >= 0 && index < static_cast<int>(names.size())) {
        const std::string& name = names[static_cast<size_t>(index)];
        CCameraDeviceSetup& setup = CCameraDeviceSetup::GetInstance();
        // The camera is switched off and on again by name, with 30 ms between; failures are only
        // logged, and the open is tried either way.
        if (!setup.ChangeChangeCamera(name, true)) {
            WriteLog(kLog, name + ":禁用失败\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (!setup.ChangeChangeCamera(name, false)) {
            WriteLog(kLog, name + ":启用失败\n");
        }
    }
    std::wstring error;
    const bool ok = OpenCameraByIndex(index, error);
    if (!stop_ && delegate_ != nullptr) {
        delegate_->OnRefreshResult(ok);
    }
    if (ok) {
        // Modes 2 and 3 are both non-zero, so the pump draws a preview.
        ReadCameraDataDispose(2);
    }
}

void CCameraFramePump::SwitchCameraAndRead(int index) {
    std::wstring error;
    const bool ok = OpenCameraByIndex(index, error);
    if (!stop_ && delegate_ != nullptr) {
        delegate_->OnCameraTestResult(ok);
    }
    if (ok) {
        ReadCameraDataDispose(3);
    }
}

void CCameraFramePump::StartOpenDefaultCamera() {
    // Each start waits for the previous camera thread to end, so only one thread at a time uses
    // the back-ends.
    StopCamera();
    StartCameraThread([this] { OpenDefaultCameraAndRead(); });
}

void CCameraFramePump::StartOpenSelectedCamera(int index) {
    StopCamera();
    StartCameraThread([this, index] { OpenSelectedCameraAndRead(index); });
}

void CCameraFramePump::RequestCameraRefresh() {
    StopCamera();
    StartCameraThread([this] { RefreshCameraAndRead(); });
}

void CCameraFramePump::RequestCameraSwitch(int index) {
    StopCamera();
    StartCameraThread([this, index] { SwitchCameraAndRead(index); });
}
