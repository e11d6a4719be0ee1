#pragma once

#include "proctoring/camera_frame.h"

#include <memory>
#include <string>

// One camera back-end as the frame pump drives it. The three back-ends keep
// their own interfaces; these adapters give the pump one way to open, read,
// close and stop them (and tests a way to put one in front of another).
class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    // name and devicePath name the camera; enumIndex is its position in the full enumeration.
    virtual bool Open(const std::string& name, const std::string& devicePath, int enumIndex) = 0;
    virtual CameraFrame Read() = 0;
    virtual void Close() = 0;
    // Any thread: ends an open under way (and every open until ClearStop).
    virtual void RequestStop() = 0;
    virtual void ClearStop() = 0;
};

std::unique_ptr<CameraBackend> MakeDirectShowBackend();
std::unique_ptr<CameraBackend> MakeOpenCvBackend();
std::unique_ptr<CameraBackend> MakeFfmpegBackend();

// The three back-ends in the order the pump reads them.
struct CameraBackends {
    std::unique_ptr<CameraBackend> directShow = MakeDirectShowBackend();
    std::unique_ptr<CameraBackend> openCv = MakeOpenCvBackend();
    std::unique_ptr<CameraBackend> ffmpeg = MakeFfmpegBackend();
};
