#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>

// The result of one read of any camera back-end, and the controller's current frame.
struct CameraFrame {
    int32_t status = 1; // 0 a frame; 1 no frame this time; 2 the read failed; 3 not open
    cv::Mat image;      // 8-bit BGR; empty when there is none
};

// A window's picture area that receives the camera preview. The frame pump
// never draws into a window from its own thread: it hands the composed picture
// to the sink, which passes it to the UI thread, where the window draws it if
// it still lives. Held by shared pointer so a sink outlives a closing window
// for as long as the pump still holds a copy of the target.
class CameraPreviewSink {
public:
    virtual ~CameraPreviewSink() = default;
    // picture is exactly the size of the published area (BGR, 8-bit).
    virtual void PresentPreview(const cv::Mat& picture) = 0;
};

struct PreviewRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct PaintTarget {
    std::shared_ptr<CameraPreviewSink> sink; // none = no preview target
    PreviewRect rect;
};
