#include "platform/camera/camera_source.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>

namespace qs::camera {

namespace {

cv::Mat ToCaptureSize(const cv::Mat& frame) {
    if (frame.empty()) {
        return {};
    }
    cv::Mat bgr = frame;
    if (frame.channels() == 1) {
        cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
    } else if (frame.channels() == 4) {
        cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
    }
    if (bgr.cols == kCaptureWidth && bgr.rows == kCaptureHeight) {
        return bgr.clone();
    }
    cv::Mat sized;
    cv::resize(bgr, sized, cv::Size(kCaptureWidth, kCaptureHeight), 0, 0, cv::INTER_LINEAR);
    return sized;
}

class StillCameraSource final : public CameraSource {
public:
    explicit StillCameraSource(cv::Mat frame) : frame_(std::move(frame)) {}
    cv::Mat ReadLatest() override { return frame_.clone(); }
    int Width() const override { return frame_.cols; }
    int Height() const override { return frame_.rows; }

private:
    cv::Mat frame_;
};

// Decodes the video in order and picks, at each read, the frame that the
// elapsed time since the start names, wrapping at the end of the file.
class VideoFileCameraSource final : public CameraSource {
public:
    VideoFileCameraSource(std::string file, cv::VideoCapture capture, SteadyClock clock)
        : file_(std::move(file)), capture_(std::move(capture)), clock_(std::move(clock)) {
        fps_ = capture_.get(cv::CAP_PROP_FPS);
        if (!(fps_ > 0.0 && fps_ < 1000.0)) {
            fps_ = 25.0;
        }
        start_ = clock_();
    }

    cv::Mat ReadLatest() override {
        const double seconds = std::chrono::duration<double>(clock_() - start_).count();
        long long wanted = static_cast<long long>(std::floor(seconds * fps_ + 1e-6));
        if (frameCount_ > 0) {
            wanted %= frameCount_;
        }
        if (wanted < next_ - 1) {
            Rewind();
        }
        // Bounded so a read never decodes more than a second of video at once.
        for (int steps = 0; next_ <= wanted && steps < 1000; ++steps) {
            cv::Mat frame;
            if (!capture_.read(frame) || frame.empty()) {
                if (next_ == 0) {
                    break; // a file without a single frame
                }
                frameCount_ = next_;
                wanted %= frameCount_;
                Rewind();
                continue;
            }
            current_ = ToCaptureSize(frame);
            ++next_;
        }
        return current_.clone();
    }
    int Width() const override { return kCaptureWidth; }
    int Height() const override { return kCaptureHeight; }

private:
    void Rewind() {
        capture_.release();
        capture_.open(file_, cv::CAP_FFMPEG);
        next_ = 0;
    }

    std::string file_;
    cv::VideoCapture capture_;
    SteadyClock clock_;
    std::chrono::steady_clock::time_point start_;
    double fps_ = 25.0;
    long long next_ = 0;       // number of the frame the next decode gives
    long long frameCount_ = 0; // learnt at the first end of the file
    cv::Mat current_;
};

} // namespace

std::unique_ptr<CameraSource> OpenFileCameraSource(const std::string& file, std::string& error,
                                                   SteadyClock clock) {
    if (!clock) {
        clock = [] { return std::chrono::steady_clock::now(); };
    }
    try {
        if (cv::haveImageReader(file)) {
            cv::Mat image = ToCaptureSize(cv::imread(file, cv::IMREAD_COLOR));
            if (!image.empty()) {
                return std::make_unique<StillCameraSource>(std::move(image));
            }
        }
        cv::VideoCapture capture(file, cv::CAP_FFMPEG);
        if (!capture.isOpened()) {
            error = "file camera cannot be opened: " + file;
            return nullptr;
        }
        return std::make_unique<VideoFileCameraSource>(file, std::move(capture), std::move(clock));
    } catch (const std::exception& e) {
        error = std::string("file camera failed: ") + e.what();
        return nullptr;
    }
}

std::unique_ptr<CameraSource> OpenCameraSource(const CameraDevice& device, std::string& error) {
    if (device.kind == DeviceKind::File) {
        return OpenFileCameraSource(device.path, error);
    }
    return OpenV4l2CameraSource(device.path, error);
}

} // namespace qs::camera
