/*
 * Opens a capture device chosen by its position in the platform's device list and hands out
 * horizontally mirrored frames from it. Open releases any earlier capture and tries FFmpeg, then
 * an image sequence, for a file device, or V4L2 otherwise. It then waits and polls Read until a
 * non-empty frame arrives. Read rewinds a file device when it runs dry. The stop flag, set from
 * another thread, cuts both waits short, and opened_ decides whether Read touches the capture at
 * all.
 */
#include "proctoring/opencv_camera.h"

#include "platform/camera/camera_device.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <thread>

void COpenCVCamera::Release() {
    if (opened_) {
        capture_.Release();
    }
    opened_ = false;
}

void COpenCVCamera::Close() {
    Release();
}

bool COpenCVCamera::Open(int index) {
    Release();
    if (index < 0) {
        return false;
    }
    try {
        const std::vector<qs::camera::CameraDevice> devices = qs::camera::ListCaptureDevices();
        if (index >= static_cast<int>(devices.size())) {
            return false;
        }
        const qs::camera::CameraDevice& device = devices[static_cast<size_t>(index)];
        // Set before opening so that Read knows whether a failed read should rewind.
        loops_ = device.kind == qs::camera::DeviceKind::File;
        std::string error;
        using qs::camera::OpenCvCapture;
        const bool opened = loops_ ? capture_.Open(device.path, OpenCvCapture::kFfmpeg, error) ||
                                         capture_.Open(device.path, OpenCvCapture::kImages, error)
                                   : capture_.Open(device.path, OpenCvCapture::kV4l2, error);
        if (!opened) {
            capture_.Release();
            return false;
        }
        opened_ = true;
        // The pause lets a camera settle its exposure; a stop ends it early.
        for (int i = 0; i < 50 && !stop_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        // At most 51 reads 40 ms apart follow the 2 s pause (50 × 40 ms), so an open that never
        // sees a frame gives up after about 4 s.
        for (int i = 0; i <= 50 && !stop_; ++i) {
            const CameraFrame frame = Read();
            if (frame.status != 1 && !frame.image.empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    } catch (...) {
    }
    // Reached when a stop ended the waits, no frame came, or the enumeration or open threw;
    // opened_ ends false.
    Release();
    return false;
}

CameraFrame COpenCVCamera::Read() {
    CameraFrame frame;
    // A closed camera returns this black 640×480 image with status 3.
    cv::Mat image = cv::Mat::zeros(480, 640, CV_8UC3);
    if (!opened_) {
        frame.status = 3;
        frame.image = image;
        return frame;
    }
    try {
        if (!capture_.Read(image) && loops_) {
            // A file camera plays again from its start.
            capture_.Rewind();
            capture_.Read(image);
        }
    } catch (...) {
        // A throwing read leaves an empty image, which is still returned with status 0.
        image.release();
    }
    if (!image.empty()) {
        cv::flip(image, image, 1);
    }
    frame.status = 0;
    // Cloned so the returned frame holds its own pixel buffer.
    frame.image = image.clone();
    return frame;
}
