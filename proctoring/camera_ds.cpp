/*
 * Opens one camera of the capture device list as a CameraSource and hands out its latest picture,
 * mirrored. An open finds the device, opens the source, then polls reads until a picture arrives
 * or a stop is asked for. Release drops the source and marks the camera closed; CloseCamera wraps
 * it, raising the stop during the release and clearing it afterwards. connected_ and stop_ are
 * atomic, so another thread can ask for a stop or test the connection while an open runs.
 */
#include "proctoring/camera_ds.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "platform/camera/camera_device.h"

#include <opencv2/core.hpp>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

namespace {

constexpr wchar_t kLog[] = L"camerads.txt";

// With a device path, the path must match exactly; otherwise the first device whose name equals
// name, case included, is taken.
std::optional<qs::camera::CameraDevice> FindDevice(const std::string& name,
                                                   const std::string& devicePath) {
    for (qs::camera::CameraDevice& device : qs::camera::ListCaptureDevices()) {
        if (devicePath.empty() ? device.name == name : device.path == devicePath) {
            return std::move(device);
        }
    }
    return std::nullopt;
}

} // namespace

CCameraDS::~CCameraDS() {
    CloseCamera();
}

void CCameraDS::Release() {
    connected_ = false;
    source_.reset();
    width_ = 0;
    height_ = 0;
}

void CCameraDS::CloseCamera() {
    stop_ = true;
    Release();
    emptyReads_.Flush();
    stop_ = false;
}

bool CCameraDS::OpenCameraFromDShow(const std::string& name, const std::string& devicePath) {
    // A stop asked for before this open began must still end it, so the
    // close at the start keeps the stop request.
    Release();
    if (name.empty() && devicePath.empty()) {
        return false;
    }
    const std::optional<qs::camera::CameraDevice> device = FindDevice(name, devicePath);
    std::string error;
    if (device) {
        source_ = qs::camera::OpenCameraSource(*device, error);
    } else {
        // A missing device leaves source_ empty, so the failure is logged and handled by the same
        // branch as a source that failed to open.
        error = "BindFilter is failed";
    }
    if (!source_) {
        WriteLog(kLog,
                 FormatString("fun:[%s],name:[%s],lastcode:[%d],code:[0x%x],err:[%s]",
                              "CCameraDS::OpenCamera", name.c_str(), errno, 0u, error.c_str()));
        Release();
        return false;
    }
    width_ = source_->Width();
    height_ = source_->Height();
    connected_ = true;

    bool ok = false;
    // i runs from 0 to 50, so there are at most 51 reads, about two seconds with the 40 ms pauses;
    // a stop ends the loop before the next read.
    for (int i = 0; i <= 50 && !stop_; ++i) {
        const CameraFrame frame = ReadCameraStreamFromDShow();
        // A read that has an image always has status 0, so any non-empty picture ends the wait.
        if (frame.status != 1 && !frame.image.empty()) {
            ok = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // A stop that arrives after a good frame still fails the open and releases the source.
    if (!ok || stop_) {
        Release();
        return false;
    }
    WriteLog(kLog, FormatString("fun:[%s],name:[%s],摄像头打开成功\n",
                                "CCameraDS::OpenCameraFromDShow", name.c_str()));
    return true;
}

CameraFrame CCameraDS::ReadCameraStreamFromDShow() {
    CameraFrame frame;
    // Status 3 makes the pump fall through to the next back-end.
    if (!connected_ || !source_) {
        frame.status = 3;
        return frame;
    }
    cv::Mat latest = source_->ReadLatest();
    if (latest.empty()) {
        emptyReads_.Write(FormatString("fun:[%s],lastcode:[%d],code:[0x%x],err:[%s]",
                                       "CCameraDS::ReadCameraStreamFromDShow", 0, 0u,
                                       "返回size是0"));
        // Status 1 with no image: the camera is open but has no picture this time, and the pump
        // carries on.
        frame.status = 1;
        return frame;
    }
    // Every back-end hands out the picture mirrored, as a mirror shows the candidate.
    cv::flip(latest, frame.image, 1);
    frame.status = 0;
    return frame;
}
