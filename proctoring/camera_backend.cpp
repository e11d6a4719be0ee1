/*
 * Wraps each of the three camera classes, which have their own open, read and close calls, in an
 * adapter for the one CameraBackend interface, with one factory per adapter. Each adapter owns its
 * camera object by value and passes every call straight through, so the camera lives exactly as
 * long as its adapter.
 */
#include "proctoring/camera_backend.h"

#include "proctoring/camera_ds.h"
#include "proctoring/ffmpeg_manage.h"
#include "proctoring/opencv_camera.h"

namespace {

class DirectShowBackend final : public CameraBackend {
public:
    // Opens by name or device path; the enumeration index is ignored.
    bool Open(const std::string& name, const std::string& devicePath, int) override {
        return camera_.OpenCameraFromDShow(name, devicePath);
    }
    CameraFrame Read() override { return camera_.ReadCameraStreamFromDShow(); }
    void Close() override { camera_.CloseCamera(); }
    void RequestStop() override { camera_.RequestStop(); }
    void ClearStop() override { camera_.ClearStop(); }

private:
    CCameraDS camera_;
};

class OpenCvBackend final : public CameraBackend {
public:
    // Opens by position in the full enumeration only; name and path are unused.
    bool Open(const std::string&, const std::string&, int enumIndex) override {
        return camera_.Open(enumIndex);
    }
    CameraFrame Read() override { return camera_.Read(); }
    void Close() override { camera_.Close(); }
    void RequestStop() override { camera_.RequestStop(); }
    void ClearStop() override { camera_.ClearStop(); }

private:
    COpenCVCamera camera_;
};

class FfmpegBackend final : public CameraBackend {
public:
    // Takes all three, in the camera's own order: name, enumeration index, then device path.
    bool Open(const std::string& name, const std::string& devicePath, int enumIndex) override {
        return camera_.OpenCameraFromFFMpeg(name, enumIndex, devicePath);
    }
    CameraFrame Read() override { return camera_.ReadCameraStream(); }
    void Close() override { camera_.CloseCamera(); }
    void RequestStop() override { camera_.RequestStop(); }
    void ClearStop() override { camera_.ClearStop(); }

private:
    CFFMpegManage camera_;
};

} // namespace

// Each factory makes a new back-end that is not yet open, owned by the caller.
std::unique_ptr<CameraBackend> MakeDirectShowBackend() {
    return std::make_unique<DirectShowBackend>();
}
std::unique_ptr<CameraBackend> MakeOpenCvBackend() {
    return std::make_unique<OpenCvBackend>();
}
std::unique_ptr<CameraBackend> MakeFfmpegBackend() {
    return std::make_unique<FfmpegBackend>();
}
