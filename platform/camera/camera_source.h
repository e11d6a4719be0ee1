#pragma once

#include "platform/camera/camera_device.h"

#include <opencv2/core/mat.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qs::camera {

// A running capture of one device. Frames are 8-bit BGR, top-down, as the
// camera sees the scene (not mirrored). Read never waits for the camera: it
// answers the latest frame that has arrived, or an empty image before the first.
class CameraSource {
public:
    virtual ~CameraSource() = default;
    virtual cv::Mat ReadLatest() = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
};

// The size every capture asks for.
inline constexpr int kCaptureWidth = 640;
inline constexpr int kCaptureHeight = 480;

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Starts capturing the device: V4L2 streaming at 640x480 (YUYV or MJPEG turned
// into BGR), or the file camera. nullptr with the reason in error on failure.
std::unique_ptr<CameraSource> OpenCameraSource(const CameraDevice& device, std::string& error);

// Starts a V4L2 capture of a device node.
std::unique_ptr<CameraSource> OpenV4l2CameraSource(const std::string& node, std::string& error);

// A video or image file played as a camera: frames follow the file's frame
// rate by the clock, the file starts again at its end, every frame is scaled
// to 640x480. A still image is one endless frame.
std::unique_ptr<CameraSource> OpenFileCameraSource(const std::string& file, std::string& error,
                                                   SteadyClock clock = {});

// A picture sequence played as a camera: each step's picture for its frames
// at kSequenceFramesPerSecond by the clock, then the next, and from the first
// again after the last. Every picture is read once, at the open, and scaled
// to 640x480.
std::unique_ptr<CameraSource> OpenSequenceCameraSource(const std::vector<SequenceStep>& steps,
                                                       std::string& error, SteadyClock clock = {});

} // namespace qs::camera
