#pragma once

#include "proctoring/camera_frame.h"

#include "platform/camera/opencv_capture.h"

#include <atomic>

// The OpenCV camera back-end: cv::VideoCapture opened by device index (the
// position in the full device enumeration), the V4L2 back-end for a device
// node and FFmpeg for a file camera, which starts again at its end.
class COpenCVCamera {
public:
    bool Open(int index);
    CameraFrame Read();
    void Close();

    // Asked from another thread to abandon an open (its pause and first-frame wait).
    void RequestStop() { stop_ = true; }
    void ClearStop() { stop_ = false; }
    bool IsOpened() const { return opened_; }

private:
    void Release();

    qs::camera::OpenCvCapture capture_;
    std::atomic<bool> opened_{false};
    std::atomic<bool> stop_{false};
    bool loops_ = false;
};
