#pragma once

#include "foundation/repeated_log_limiter.h"
#include "proctoring/camera_frame.h"

#include "platform/camera/camera_source.h"

#include <atomic>
#include <memory>
#include <string>

// The first camera back-end: a camera of the device list opened by name (or
// by its device path, which tells identical names apart) through
// platform/camera, V4L2 streaming at 640x480 or a file camera. Reads hand out
// the latest picture without waiting, mirrored left to right.
class CCameraDS {
public:
    CCameraDS() = default;
    virtual ~CCameraDS();
    CCameraDS(const CCameraDS&) = delete;
    CCameraDS& operator=(const CCameraDS&) = delete;

    // Opens the camera and waits for its first frame (at most 51 reads, 40 ms
    // apart). With a device path the device of that path is opened, otherwise
    // the first whose name equals name exactly. Fails at once when a stop is
    // asked for, also after a good first frame.
    bool OpenCameraFromDShow(const std::string& name, const std::string& devicePath = {});
    CameraFrame ReadCameraStreamFromDShow();
    // Closes the camera and clears a stop request.
    void CloseCamera();

    // Asked from another thread to abandon an open.
    void RequestStop() { stop_ = true; }
    void ClearStop() { stop_ = false; }
    bool IsConnected() const { return connected_; }

private:
    void Release();

    std::unique_ptr<qs::camera::CameraSource> source_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stop_{false};
    int width_ = 0;
    int height_ = 0;
    // A camera without pictures fails every read, 25 times a second.
    RepeatedLogLimiter emptyReads_{L"camerads.txt"};
};
