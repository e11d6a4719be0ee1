#pragma once

#include <opencv2/core/mat.hpp>

#include <string>

namespace qs::camera {

// cv::VideoCapture through the program's OpenCV capture module
// (libqs_opencv_capture.so beside the program), loaded on first use.
class OpenCvCapture {
public:
    // OpenCV's capture back-end numbers.
    static constexpr int kV4l2 = 200;
    static constexpr int kFfmpeg = 1900;
    static constexpr int kImages = 2000;

    OpenCvCapture() = default;
    ~OpenCvCapture() { Release(); }
    OpenCvCapture(const OpenCvCapture&) = delete;
    OpenCvCapture& operator=(const OpenCvCapture&) = delete;

    // False when the module cannot be loaded (error says why) or the capture does not open.
    bool Open(const std::string& path, int api, std::string& error);
    bool IsOpened() const { return handle_ != nullptr; }
    // The next frame; false (and an empty image) when none came.
    bool Read(cv::Mat& frame);
    void Rewind();
    void Release();

private:
    void* handle_ = nullptr;
};

} // namespace qs::camera
