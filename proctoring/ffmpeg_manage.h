#pragma once

#include "foundation/repeated_log_limiter.h"
#include "proctoring/camera_frame.h"

#include <atomic>
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVIOContext;
struct AVFrame;
struct AVPacket;
struct AVCodecContext;
struct SwsContext;

// The FFmpeg camera back-end: libavdevice's "v4l2" input on the camera's
// device node, found by name (way 1) or by its index in the full device
// enumeration (way 0), or a file camera's file or picture sequence (FFmpeg's
// concat input over the sequence's pictures, one frame per read). Frames come scaled to at most
// 640x480, BGR, mirrored left to right. A read that hangs is abandoned through
// the interrupt callback after FM_TIMEOUT seconds, or at once on a stop request.
class CFFMpegManage {
public:
    CFFMpegManage();
    ~CFFMpegManage();
    CFFMpegManage(const CFFMpegManage&) = delete;
    CFFMpegManage& operator=(const CFFMpegManage&) = delete;

    // name: the camera's name; index: its position in the full enumeration;
    // devicePath, when given, names the device for way 1 instead of the name.
    bool OpenCameraFromFFMpeg(const std::string& name, int index,
                              const std::string& devicePath = {});
    CameraFrame ReadCameraStream();
    void CloseCamera();

    void RequestStop() { stop_ = true; }
    void ClearStop() { stop_ = false; }
    bool IsOpen() const { return formatContext_ != nullptr && codecContext_ != nullptr; }
    int OutputWidth() const { return outputWidth_; }
    int OutputHeight() const { return outputHeight_; }

    // The interrupt callback FFmpeg polls while it waits; answers 1 to abort.
    static int interrupt_cb(void* object);

private:
    bool Init();
    bool InitFormatContext();
    bool OpenInputOperate(int way, const std::string& name, int index,
                          const std::string& devicePath);
    bool OpenCameraByFFMpeg(const std::string& name, int index, const std::string& devicePath);
    void ReleaseAll();
    void CloseInput();

    AVFormatContext* formatContext_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* bgrFrame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int bufferSize_ = 0;
    uint8_t* buffer_ = nullptr;
    AVCodecContext* codecContext_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    int videoStreamIndex_ = -1;
    bool loopsAtEnd_ = false; // a file camera: starts again at its end
    // A picture sequence is read by the concat input from this script, held
    // in memory and served through the input's own reader.
    AVIOContext* scriptIo_ = nullptr;
    std::string script_;
    size_t scriptOffset_ = 0;
    static int ReadScript(void* object, uint8_t* buffer, int size);
    // Gives the open format context the script's reader; false when none can be made.
    bool UseScript(std::string script);
    std::atomic<bool> stop_{false};
    // Read once per open: the interrupt callback must not touch the disk.
    std::atomic<int64_t> timeoutUs_{5000000};
    std::atomic<bool> timedOut_{false};
    // A read runs 25 times a second: its progress lines and a failure that
    // repeats on every read are written once and then counted.
    RepeatedLogLimiter readProgress_{L"ffmpeg_debug.txt"};
    RepeatedLogLimiter readFailures_{L"ffmpeg_err.txt"};
};
