#pragma once

#include <cstdint>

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
