/*
 * Turns a media file, or a list of pictures each held for a number of frames, into a camera that
 * answers with pictures at the capture size. The open functions decode what they need up front and
 * pick one of three sources: a still source, a video source that decodes forward as its clock
 * advances, or a sequence source that steps through pictures. The video and sequence sources read
 * their clock on each call, so a slow caller skips frames instead of falling behind. Every read
 * hands out a clone.
 */
#include "platform/camera/camera_source.h"

#include "platform/camera/media_file_decoder.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace qs::camera {

namespace {

// Converts gray or BGRA input to BGR and scales it to kCaptureWidth by kCaptureHeight; other
// channel counts pass through unconverted, and an empty input gives an empty result.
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
        // When nothing was converted or scaled, bgr still shares the caller's pixels, so the clone
        // makes the result independent of the input.
        return bgr.clone();
    }
    cv::Mat sized;
    cv::resize(bgr, sized, cv::Size(kCaptureWidth, kCaptureHeight), 0, 0, cv::INTER_LINEAR);
    return sized;
}

class StillCameraSource final : public CameraSource {
public:
    explicit StillCameraSource(cv::Mat frame) : frame_(std::move(frame)) {}
    // The clone lets callers draw on the picture without altering the one kept here.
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
    VideoFileCameraSource(std::string file, std::unique_ptr<MediaFileDecoder> decoder,
                          cv::Mat first, SteadyClock clock)
        : file_(std::move(file)), decoder_(std::move(decoder)), clock_(std::move(clock)),
          current_(ToCaptureSize(first)) {
        // The decoder has already given frame 0 (passed in as first), so the next decode yields
        // frame 1.
        fps_ = decoder_->FramesPerSecond();
        start_ = clock_();
        next_ = 1;
    }

    cv::Mat ReadLatest() override {
        const double seconds = std::chrono::duration<double>(clock_() - start_).count();
        // Example: at 25 fps and 2.5 s elapsed, 62.5 floors to frame 62; the epsilon keeps a
        // product a hair below a whole number from falling to the previous frame. Until the file's
        // length is known, wanted is not wrapped.
        long long wanted = static_cast<long long>(std::floor(seconds * fps_ + 1e-6));
        if (frameCount_ > 0) {
            wanted %= frameCount_;
        }
        // current_ holds frame next_ - 1 and the decoder only moves forward, so an earlier frame
        // needs a fresh decoder from the start; if reopening fails, the last picture is shown
        // again.
        if (wanted < next_ - 1 && !Rewind()) {
            return current_.clone();
        }
        // Bounded so a read never decodes more than a second of video at once.
        for (int steps = 0; next_ <= wanted && steps < 1000; ++steps) {
            cv::Mat frame;
            if (!decoder_->Next(frame)) {
                // Example: with 50 frames and wanted at 62, decoding stops at next_ 50, so
                // frameCount_ is 50 and wanted wraps to 12; after the rewind, frames 0 to 12 are
                // decoded and next_ ends at 13.
                frameCount_ = next_;
                wanted %= frameCount_;
                if (!Rewind()) {
                    break;
                }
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
    // A new decoder replaces the old one only if it opens; otherwise the old one is kept.
    bool Rewind() {
        auto decoder = std::make_unique<MediaFileDecoder>();
        std::string error;
        if (!decoder->Open(file_, error)) {
            return false;
        }
        decoder_ = std::move(decoder);
        next_ = 0;
        return true;
    }

    std::string file_;
    std::unique_ptr<MediaFileDecoder> decoder_;
    SteadyClock clock_;
    std::chrono::steady_clock::time_point start_;
    double fps_ = 25.0;
    long long next_ = 0;       // number of the frame the next decode gives
    long long frameCount_ = 0; // learnt at the first end of the file
    cv::Mat current_;
};

// The frame that the elapsed time names, counted through the steps.
class SequenceCameraSource final : public CameraSource {
public:
    // OpenSequenceCameraSource passes at least one step and raises every count to at least 1, so
    // total_ is positive and the modulo in ReadLatest is defined.
    SequenceCameraSource(std::vector<cv::Mat> pictures, std::vector<int> frames, SteadyClock clock)
        : pictures_(std::move(pictures)), frames_(std::move(frames)), clock_(std::move(clock)) {
        for (int count : frames_) {
            total_ += count;
        }
        start_ = clock_();
    }

    cv::Mat ReadLatest() override {
        const double seconds = std::chrono::duration<double>(clock_() - start_).count();
        long long frame =
            static_cast<long long>(std::floor(seconds * kSequenceFramesPerSecond + 1e-6)) % total_;
        // Subtracts each step's count until the remainder falls inside one: with counts 3 and 2,
        // frame 7 wraps to 2 and shows the first picture, while frame 4 becomes 1 in the second
        // step.
        for (size_t i = 0; i < frames_.size(); ++i) {
            if (frame < frames_[i]) {
                return pictures_[i].clone();
            }
            frame -= frames_[i];
        }
        return pictures_.back().clone();
    }
    int Width() const override { return kCaptureWidth; }
    int Height() const override { return kCaptureHeight; }

private:
    std::vector<cv::Mat> pictures_; // one per step; steps of one file share its pixels
    std::vector<int> frames_;
    long long total_ = 0;
    SteadyClock clock_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace

// Returns null with error set when the list is empty, a file cannot be opened or holds no picture,
// or decoding throws.
std::unique_ptr<CameraSource> OpenSequenceCameraSource(const std::vector<SequenceStep>& steps,
                                                       std::string& error, SteadyClock clock) {
    if (!clock) {
        clock = [] { return std::chrono::steady_clock::now(); };
    }
    if (steps.empty()) {
        error = "file camera sequence is empty";
        return nullptr;
    }
    try {
        std::map<std::string, cv::Mat> decoded;
        std::vector<cv::Mat> pictures;
        std::vector<int> frames;
        for (const SequenceStep& step : steps) {
            // Each distinct path is decoded once and kept in decoded.
            auto known = decoded.find(step.picture);
            if (known == decoded.end()) {
                MediaFileDecoder decoder;
                cv::Mat picture;
                if (!decoder.Open(step.picture, error)) {
                    error = "file camera cannot be opened: " + error;
                    return nullptr;
                }
                if (!decoder.Next(picture)) {
                    error = "file camera has no picture: " + step.picture;
                    return nullptr;
                }
                known = decoded.emplace(step.picture, ToCaptureSize(picture)).first;
            }
            // Copying a cv::Mat shares its pixels, so steps naming the same file point at one
            // decoded picture.
            pictures.push_back(known->second);
            frames.push_back(std::max(1, step.frames));
        }
        return std::make_unique<SequenceCameraSource>(std::move(pictures), std::move(frames),
                                                      std::move(clock));
    } catch (const std::exception& e) {
        error = std::string("file camera failed: ") + e.what();
        return nullptr;
    }
}

// Decodes up to two frames to tell a single picture from a video; for a video the file is opened
// again so playback starts at frame 0, whose picture becomes the source's first current picture.
std::unique_ptr<CameraSource> OpenFileCameraSource(const std::string& file, std::string& error,
                                                   SteadyClock clock) {
    if (!clock) {
        clock = [] { return std::chrono::steady_clock::now(); };
    }
    try {
        auto decoder = std::make_unique<MediaFileDecoder>();
        if (!decoder->Open(file, error)) {
            error = "file camera cannot be opened: " + error;
            return nullptr;
        }
        cv::Mat first;
        if (!decoder->Next(first)) {
            error = "file camera has no picture: " + file;
            return nullptr;
        }
        // A file with one picture is a still camera.
        cv::Mat second;
        if (!decoder->Next(second)) {
            return std::make_unique<StillCameraSource>(ToCaptureSize(first));
        }
        auto reopened = std::make_unique<MediaFileDecoder>();
        if (!reopened->Open(file, error)) {
            return nullptr;
        }
        cv::Mat again;
        reopened->Next(again);
        return std::make_unique<VideoFileCameraSource>(file, std::move(reopened), again,
                                                       std::move(clock));
    } catch (const std::exception& e) {
        error = std::string("file camera failed: ") + e.what();
        return nullptr;
    }
}

// File devices with a sequence become sequence sources, other file devices single-file sources,
// and every other device a V4L2 capture at device.path.
std::unique_ptr<CameraSource> OpenCameraSource(const CameraDevice& device, std::string& error) {
    if (device.kind == DeviceKind::File && !device.sequence.empty()) {
        return OpenSequenceCameraSource(device.sequence, error);
    }
    if (device.kind == DeviceKind::File) {
        return OpenFileCameraSource(device.path, error);
    }
    return OpenV4l2CameraSource(device.path, error);
}

} // namespace qs::camera
