#include "proctoring/opencv_camera.h"

#include "platform/camera/camera_device.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <thread>

void COpenCVCamera::Release() {
    if (opened_) {
        capture_.release();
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
        loops_ = device.kind == qs::camera::DeviceKind::File;
        const bool opened = loops_ ? capture_.open(device.path, cv::CAP_FFMPEG) ||
                                         capture_.open(device.path, cv::CAP_IMAGES)
                                   : capture_.open(device.path, cv::CAP_V4L2);
        if (!opened) {
            capture_.release();
            return false;
        }
        opened_ = true;
        // The pause lets a camera settle its exposure; a stop ends it early.
        for (int i = 0; i < 50 && !stop_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        for (int i = 0; i <= 50 && !stop_; ++i) {
            const CameraFrame frame = Read();
            if (frame.status != 1 && !frame.image.empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    } catch (...) {
    }
    Release();
    return false;
}

CameraFrame COpenCVCamera::Read() {
    CameraFrame frame;
    cv::Mat image = cv::Mat::zeros(480, 640, CV_8UC3);
    if (!opened_) {
        frame.status = 3;
        frame.image = image;
        return frame;
    }
    try {
        capture_ >> image;
        if (image.empty() && loops_) {
            // A file camera plays again from its start.
            capture_.set(cv::CAP_PROP_POS_FRAMES, 0);
            capture_ >> image;
        }
    } catch (...) {
        image.release();
    }
    if (!image.empty()) {
        cv::flip(image, image, 1);
    }
    frame.status = 0;
    frame.image = image.clone();
    return frame;
}
