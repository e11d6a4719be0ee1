#pragma once

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>

namespace qs::camera {

// Decodes the video frames of a media file (or a still image) in order, as
// BGR pictures at the file's own size, through FFmpeg.
class MediaFileDecoder {
public:
    MediaFileDecoder();
    ~MediaFileDecoder();
    MediaFileDecoder(const MediaFileDecoder&) = delete;
    MediaFileDecoder& operator=(const MediaFileDecoder&) = delete;

    // A plain path is read as a file (a colon in it is never taken for a
    // protocol); an address with "://" is opened as it is.
    bool Open(const std::string& path, std::string& error);
    // The next frame; false at the end of the file or on a failure.
    bool Next(cv::Mat& bgr);
    // The stream's frame rate, 25 when the file does not say.
    double FramesPerSecond() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qs::camera
