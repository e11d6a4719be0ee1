#pragma once

// Hands the frame pump's preview pictures to a window's video preview control.

#include "platform/dui/video_preview.h"
#include "proctoring/camera_frame.h"

#include <memory>

class VideoPreviewSink : public CameraPreviewSink {
public:
    explicit VideoPreviewSink(std::shared_ptr<dui::VideoFrameSink> sink) : sink_(std::move(sink)) {}
    // Any thread: the control copies the picture and repaints on the UI thread,
    // or refuses it once the window is gone.
    void PresentPreview(const cv::Mat& picture) override {
        if (picture.type() == CV_8UC3 && !picture.empty()) {
            sink_->PushFrame(picture.data, picture.cols, picture.rows,
                             static_cast<int>(picture.step));
        }
    }
    const std::shared_ptr<dui::VideoFrameSink>& Sink() const { return sink_; }

private:
    std::shared_ptr<dui::VideoFrameSink> sink_;
};
