/*
 * Captures from a V4L2 node in memory-mapped streaming mode and turns filled buffers into BGR
 * pictures. Start opens the node, negotiates YUYV or MJPEG, maps and queues the driver's buffers
 * and starts streaming, in that order. ReadLatest never blocks and returns an empty picture once
 * frames have stopped for two seconds.
 */
#include "platform/camera/camera_source.h"

#include "platform/camera/v4l2_fd.h"
#include "platform/jpeg/jpeg_codec.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qs::camera {

namespace {

// Decodes one MJPEG sample into a BGR picture; false for a broken one.
bool DecodeJpeg(const unsigned char* bytes, size_t size, cv::Mat& out) {
    qs::jpeg::DecodedPixels picture;
    std::string error;
    if (!qs::jpeg::Decode(bytes, size, qs::jpeg::PixelLayout::kBgr, picture, error)) {
        return false;
    }
    // The clone copies the pixels out of picture, whose storage goes away when the function
    // returns.
    out = cv::Mat(picture.height, picture.width, CV_8UC3, picture.pixels.data()).clone();
    return true;
}

struct MappedBuffer {
    // MAP_FAILED marks a buffer never mapped, so the destructor skips it after a Start that failed
    // midway.
    void* start = MAP_FAILED;
    size_t length = 0;
};

// A V4L2 capture in memory-mapped streaming mode. Reads take every buffer the
// driver has filled since the last read, keep the newest and give the others
// straight back, so a slow reader always sees the latest picture.
class V4l2CameraSource final : public CameraSource {
public:
    // Also runs for a source whose Start failed: streaming is stopped only if STREAMON succeeded,
    // and only mapped buffers are unmapped.
    ~V4l2CameraSource() override {
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            XIoctl(fd_.get(), VIDIOC_STREAMOFF, &type);
        }
        for (MappedBuffer& buffer : buffers_) {
            if (buffer.start != MAP_FAILED) {
                ::munmap(buffer.start, buffer.length);
            }
        }
    }

    bool Start(const std::string& node, std::string& error) {
        fd_ = OpenV4l2Node(node);
        if (!fd_) {
            error = "cannot open " + node + ": " + std::strerror(errno);
            return false;
        }
        if (!SetFormat(error)) {
            return false;
        }
        v4l2_requestbuffers request{};
        // The driver may grant a different count, which is used as given, but fewer than two is
        // refused.
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (XIoctl(fd_.get(), VIDIOC_REQBUFS, &request) != 0 || request.count < 2) {
            error = "VIDIOC_REQBUFS failed";
            return false;
        }
        buffers_.resize(request.count);
        for (unsigned i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (XIoctl(fd_.get(), VIDIOC_QUERYBUF, &buffer) != 0) {
                error = "VIDIOC_QUERYBUF failed";
                return false;
            }
            buffers_[i].length = buffer.length;
            buffers_[i].start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                                       fd_.get(), buffer.m.offset);
            if (buffers_[i].start == MAP_FAILED) {
                error = "mmap failed";
                return false;
            }
            // Queuing hands the empty buffer to the driver to fill once streaming starts.
            if (XIoctl(fd_.get(), VIDIOC_QBUF, &buffer) != 0) {
                error = "VIDIOC_QBUF failed";
                return false;
            }
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (XIoctl(fd_.get(), VIDIOC_STREAMON, &type) != 0) {
            error = "VIDIOC_STREAMON failed";
            return false;
        }
        streaming_ = true;
        return true;
    }

    cv::Mat ReadLatest() override {
        for (;;) {
            pollfd ready{fd_.get(), POLLIN, 0};
            // A zero timeout makes poll only check readiness, so the loop ends as soon as no
            // filled buffer is waiting.
            if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) {
                break;
            }
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (XIoctl(fd_.get(), VIDIOC_DQBUF, &buffer) != 0) {
                break;
            }
            // Buffers flagged as errors or with an index beyond the mapping are not converted, and
            // bytesused is capped at the mapped length.
            if (buffer.index < buffers_.size() && (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0) {
                Convert(buffers_[buffer.index],
                        std::min<size_t>(buffer.bytesused, buffers_[buffer.index].length));
                lastFrameAt_ = std::chrono::steady_clock::now();
            }
            // Every dequeued buffer goes back to the driver, converted or not, so the pool stays
            // full.
            XIoctl(fd_.get(), VIDIOC_QBUF, &buffer);
        }
        // A camera that stopped delivering has no current picture: its last
        // one is not handed out as if it were new.
        if (std::chrono::steady_clock::now() - lastFrameAt_ > std::chrono::seconds(2)) {
            // lastFrameAt_ starts at the steady clock's epoch, so before the first frame this
            // branch normally returns empty too.
            return {};
        }
        return latest_.clone();
    }

    int Width() const override { return width_; }
    int Height() const override { return height_; }

private:
    bool SetFormat(std::string& error) {
        // The driver may change the size, so the negotiated width and height are kept, and a
        // format counts only if the driver kept the requested pixel format.
        for (__u32 pixel : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
            v4l2_format format{};
            format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            format.fmt.pix.width = kCaptureWidth;
            format.fmt.pix.height = kCaptureHeight;
            format.fmt.pix.pixelformat = pixel;
            format.fmt.pix.field = V4L2_FIELD_ANY;
            if (XIoctl(fd_.get(), VIDIOC_S_FMT, &format) == 0 &&
                format.fmt.pix.pixelformat == pixel) {
                width_ = static_cast<int>(format.fmt.pix.width);
                height_ = static_cast<int>(format.fmt.pix.height);
                stride_ = format.fmt.pix.bytesperline != 0 ? format.fmt.pix.bytesperline
                                                           : format.fmt.pix.width * 2;
                pixel_ = pixel;
                return width_ > 0 && height_ > 0;
            }
        }
        error = "the camera offers neither YUYV nor MJPEG";
        return false;
    }

    // A sample shorter than a whole picture is dropped rather than read past its end.
    void Convert(const MappedBuffer& buffer, size_t used) {
        const auto* bytes = static_cast<const unsigned char*>(buffer.start);
        if (pixel_ == V4L2_PIX_FMT_YUYV) {
            // Example: 480 rows of 1280 bytes need at least 614400 used bytes.
            if (used < static_cast<size_t>(stride_) * static_cast<size_t>(height_)) {
                return;
            }
            // The Mat wraps the mapped memory without copying; cvtColor writes into latest_'s own
            // storage, so latest_ never refers to the buffer once it is requeued.
            const cv::Mat yuyv(height_, width_, CV_8UC2, const_cast<unsigned char*>(bytes),
                               stride_);
            cv::cvtColor(yuyv, latest_, cv::COLOR_YUV2BGR_YUYV);
        } else {
            cv::Mat decoded;
            if (DecodeJpeg(bytes, used, decoded)) {
                // A broken JPEG keeps the previous picture.
                latest_ = decoded;
            }
        }
    }

    V4l2Fd fd_;
    std::vector<MappedBuffer> buffers_;
    bool streaming_ = false;
    int width_ = 0;
    int height_ = 0;
    unsigned stride_ = 0;
    __u32 pixel_ = 0;
    cv::Mat latest_;
    std::chrono::steady_clock::time_point lastFrameAt_{};
};

} // namespace

// Returns null with error set when any step of Start fails; the partly started source is destroyed
// here.
std::unique_ptr<CameraSource> OpenV4l2CameraSource(const std::string& node, std::string& error) {
    auto source = std::make_unique<V4l2CameraSource>();
    if (!source->Start(node, error)) {
        return nullptr;
    }
    return source;
}

} // namespace qs::camera
