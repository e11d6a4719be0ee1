#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

// The result of one read of a camera back-end, and the controller's current
// frame.
struct CameraFrame {
    // 0 the image holds a frame; 1 no frame this time; 2 the read failed;
    // 3 the back-end is not open.
    int32_t status = 1;
    // 8-bit BGR, three channels; empty when there is none.
    cv::Mat image;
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

// The preview target a camera window publishes: where the pump draws.
struct PaintTarget {
    std::shared_ptr<CameraPreviewSink> sink; // none = no preview target
    PreviewRect rect;
};
